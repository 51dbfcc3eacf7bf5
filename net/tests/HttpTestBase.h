// The fixture base of the HTTP tests: a private registry file, no proxy variables and a fresh
// process-wide factory.
#pragma once

#include "net/nvClassFactory.h"
#include "net/tests/HttpPeers.h"
#include "system/nvRegistry.h"

#include <gtest/gtest.h>

namespace nvtest {

class HttpTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("NORVIK_REGISTRY", (dir / "registry").c_str(), 1);
        for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy",
                              "NO_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        nv::TnvClassFactory::ResetGlobal();
    }
    void TearDown() override {
        nv::TnvClassFactory::ResetGlobal();
        ::unsetenv("NORVIK_REGISTRY");
    }
    // Writes a value of HKLM "SOFTWARE\norvik\System\HTTP\" and rebuilds the factory.
    void setHttpValue(const char16_t *Name, const nv::Variant &Value) {
        ASSERT_TRUE(nv::TnvRegistry::SetValue(nv::HKEY_LOCAL_MACHINE,
                                              u"SOFTWARE\\norvik\\System\\HTTP\\", Name, Value));
        nv::TnvClassFactory::ResetGlobal();
    }
    TempDir dir;
};

} // namespace nvtest
