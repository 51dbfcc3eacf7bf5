// Helpers of the document tests: a private installation folder for the queue tools, and the
// queue fixture (SQLite and MariaDB) with document objects on the test's queue.
#pragma once

#include "document/nvDocument.h"
#include "queue/tests/nvQueueManager_testing.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace documenttest {

using queuetest::ReadFile;
using queuetest::S;
inline nv::String U(const std::string &s) {
    return nv::Utf8ToString(s);
}
inline void WriteFile(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

// Points the installation's folders into Dir (the queue tools create theirs there).
inline void UsePrivateInstallation(const std::string &Dir) {
    std::filesystem::create_directories(Dir + "/registry");
    std::filesystem::create_directories(Dir + "/sys");
    ::setenv("NORVIK_REGISTRY", (Dir + "/registry").c_str(), 1);
    ::setenv("ZUDUVOVEV", (Dir + "/sys/").c_str(), 1);
}
inline void DropPrivateInstallation() {
    ::unsetenv("NORVIK_REGISTRY");
    ::unsetenv("ZUDUVOVEV");
}

class DocumentFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nv-document-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        UsePrivateInstallation(dir_);
        doc_ = std::make_unique<nv::TnvDocument>();
    }
    void TearDown() override {
        doc_.reset();
        DropPrivateInstallation();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    std::unique_ptr<nv::TnvDocument> doc_;
};

// The queue fixture with document objects whose managers use the test's queue.
class DocumentQueueTest : public queuetest::QueueTest {
protected:
    void SetUp() override {
        queuetest::QueueTest::SetUp();
        if (HasFatalFailure())
            return;
        UsePrivateInstallation(dir_);
    }
    void TearDown() override {
        DropPrivateInstallation();
        queuetest::QueueTest::TearDown();
    }
    std::unique_ptr<nv::TnvDocument> NewDocument() {
        auto d = std::make_unique<nv::TnvDocument>();
        d->QueueSettings = settings();
        nv::TnvQueueManager &m = d->GetQueueManager();
        m.ConsoleTools->WriteDocLogDatabase = false;
        m.ConsoleTools->WriteDocMetaDatabase = false;
        return d;
    }
};

} // namespace documenttest
