// Helpers of the compiler call, result and cache tests: a scratch folder, files, a small PDF.
#pragma once

#include "foundation/nvUnicode.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace nv::compile_test {

// A fresh folder, removed with everything in it at the end of the test.
class CompileTempDir {
public:
    CompileTempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nvcmpXXXXXX").string();
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~CompileTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // The folder as the tools take it, with a trailing separator.
    String Folder() const { return Utf8ToString(path_ + "/"); }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (auto &e : std::filesystem::directory_iterator(path_))
            out.push_back(e.path().filename().string());
        return out;
    }

private:
    std::string path_;
};

inline void WriteText(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline std::string ReadText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<std::string> ReadLines(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(f, line);)
        out.push_back(line);
    return out;
}

inline bool Exists(const std::string &path) {
    return std::filesystem::exists(path);
}

// A one-page PDF (A4) with the words "Hello compiler" in Helvetica; MuPDF mends its offsets.
inline std::string SmallPdf() {
    return "%PDF-1.4\n"
           "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
           "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
           "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >> endobj\n"
           "4 0 obj << /Length 48 >> stream\n"
           "BT /F1 24 Tf 72 720 Td (Hello compiler) Tj ET\n"
           "endstream endobj\n"
           "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
           "trailer << /Root 1 0 R >>\n%%EOF\n";
}

} // namespace nv::compile_test
