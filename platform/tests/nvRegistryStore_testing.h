// What the registry store's tests share: a registry folder of the test's own (and another user
// to act as: platform/tests/other_user.h).
#pragma once

#include "platform/tests/other_user.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nv::platform::test {

// NORVIK_REGISTRY names a fresh folder while the test runs.
class RegistryFolderTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("NORVIK_REGISTRY", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("NORVIK_REGISTRY"); }
    TempDir dir;
};

} // namespace nv::platform::test
