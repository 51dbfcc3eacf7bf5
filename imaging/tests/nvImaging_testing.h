// Helpers of the imaging tests: a scratch folder, running the Debian tools, the fake SDK.
#pragma once

#include "foundation/nvStringList.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImagingErrors.h"
#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/sdk/nvImagingSdkFake.h"
#include "imaging/tests/nvImaging_pdfobjects.h"
#include "imaging/tests/nvImaging_shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace nv::imaging_test {

// Whether the fake SDK's call list holds Call.
inline bool has(const std::vector<std::string> &calls, const std::string &call) {
    for (const std::string &c : calls)
        if (c == call)
            return true;
    return false;
}

// How often What occurs in Text.
inline size_t countOf(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size())
        ++n;
    return n;
}

// The message of the imaging error f raises; "(no error)" when it raises none.
inline std::string errorOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const EImagingError &e) {
        return StringToUtf8(e.Message());
    }
    return "(no error)";
}

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nvimgXXXXXX").string();
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &Path() const { return path_; }
    // Names in the folder (work files included).
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (auto &e : std::filesystem::directory_iterator(path_))
            out.push_back(e.path().filename().string());
        return out;
    }

private:
    std::string path_;
};

inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline String W(const std::string &s) {
    return Utf8ToString(s);
}

// Ghostscript's PDF of the PostScript program Ps, written to Pdf (the program beside it as
// Pdf + ".ps"), A4 pages unless Options say otherwise or the program sets its own size.
// Shell's exit code.
inline int PdfFromPostScript(const std::string &Pdf, const std::string &Ps,
                             const std::string &Options = "-sPAPERSIZE=a4") {
    WriteBytes(Pdf + ".ps", std::vector<uint8_t>(Ps.begin(), Ps.end()));
    return Shell("gs -q -dBATCH -dNOPAUSE -dSAFER " + Options +
                 " -sDEVICE=pdfwrite -sOutputFile=" + Pdf + " " + Pdf + ".ps");
}

// A string list of the given names.
inline std::unique_ptr<TStringList> listOf(std::initializer_list<std::string> names) {
    auto l = std::make_unique<TStringList>();
    for (const auto &n : names)
        l->Add(W(n));
    return l;
}

// Installs the recording fake for one test and restores the SDK in use before afterwards.
class FakeSdkScope {
public:
    FakeSdkScope() : fake_(std::make_shared<sdk::TnvRecordingSdk>()), scope_(fake_) {}
    sdk::TnvRecordingSdk &operator*() const { return *fake_; }
    sdk::TnvRecordingSdk *operator->() const { return fake_.get(); }
    std::shared_ptr<sdk::TnvRecordingSdk> Ptr() const { return fake_; }

private:
    std::shared_ptr<sdk::TnvRecordingSdk> fake_;
    sdk::ScopedGdPictureSdk scope_;
};

} // namespace nv::imaging_test
