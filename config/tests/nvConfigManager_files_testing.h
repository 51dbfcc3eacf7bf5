// A configuration tree test with its own installation folder, registry and temporary folder
// (the backup files, package files and extracted archives of a test go there).
#pragma once

#include "nvConfigManager_testing.h"

#include "foundation/nvUnicode.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cfgtest {

class FilesTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        char tmpl[] = "/tmp/nv-pkg-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        work_ = tmpl;
        std::filesystem::create_directories(work_ / "sys");
        std::filesystem::create_directories(work_ / "tmp");
        ::setenv("NORVIK_REGISTRY", (work_ / "registry").c_str(), 1);
        ::setenv("ZUDUVOVEV", (work_ / "sys").c_str(), 1);
        ::setenv("TMPDIR", (work_ / "tmp").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("NORVIK_REGISTRY");
        ::unsetenv("ZUDUVOVEV");
        ::unsetenv("TMPDIR");
        std::filesystem::remove_all(work_);
        BackendTest::TearDown();
    }
    // The installation's backup folder.
    std::filesystem::path backups() const { return work_ / "sys" / "sys" / "backup"; }
    // File names in a folder (empty when it does not exist).
    static std::vector<std::string> files_in(const std::filesystem::path &dir) {
        std::vector<std::string> r;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(dir, ec))
            r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }
    static std::string read(const std::filesystem::path &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const std::filesystem::path &p, const std::string &data) {
        std::ofstream(p, std::ios::binary) << data;
    }
    // True when xmllint reads the file as well-formed XML.
    static bool well_formed(const std::filesystem::path &p) {
        const std::string cmd = "xmllint --noout '" + p.string() + "' 2>/dev/null";
        return std::system(cmd.c_str()) == 0;
    }
    nv::String path(const std::string &name) const {
        return nv::Utf8ToString((work_ / name).string());
    }

    std::filesystem::path work_;
};

} // namespace cfgtest
