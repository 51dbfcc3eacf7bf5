// Shared pieces of the imaging benchmarks: a scratch folder, pages of text made with gs, and
// running the tools measured beside our calls.
#pragma once

#include "imaging/tests/nvImaging_shell.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace nv::imaging_bench {

// Runs a tool with its output thrown away; its exit status.
inline int Run(const std::string &Cmd) {
    return imaging_test::Shell(Cmd + " >/dev/null");
}

// A folder of its own in the temporary folder, removed with its files; Dir is empty when it
// could not be made.
struct ScratchDir {
    std::string Dir;
    explicit ScratchDir(const std::string &Prefix) {
        std::string tmpl = (std::filesystem::temp_directory_path() / (Prefix + "XXXXXX")).string();
        if (mkdtemp(tmpl.data()))
            Dir = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!Dir.empty())
            std::filesystem::remove_all(Dir, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
};

// PostScript of Pages A4 pages, each PageHeader followed by Lines lines of 11 pt Helvetica from
// Top down in 12 pt steps.
inline std::string TextPagesPs(int Pages, int Lines, int Top, const std::string &PageHeader = {}) {
    std::string ps = "%!PS\n/Helvetica findfont 11 scalefont setfont\n";
    for (int page = 0; page < Pages; ++page) {
        ps += PageHeader;
        for (int line = 0; line < Lines; ++line)
            ps += "50 " + std::to_string(Top - line * 12) +
                  " moveto (The quick brown fox jumps over the lazy dog, line " +
                  std::to_string(line) + ") show\n";
        ps += "showpage\n";
    }
    return ps;
}

// Writes Ps into Dir/Name.ps; the name of the file, empty when it could not be written.
inline std::string WritePs(const std::string &Dir, const std::string &Name, const std::string &Ps) {
    const std::string path = Dir + "/" + Name + ".ps";
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return {};
    const bool ok = std::fwrite(Ps.data(), 1, Ps.size(), f) == Ps.size();
    return std::fclose(f) == 0 && ok ? path : std::string();
}

// Turns the PostScript file Ps into the A4 PDF Pdf with gs.
inline bool PsToPdf(const std::string &Ps, const std::string &Pdf) {
    return !Ps.empty() && Run("gs -q -dBATCH -dNOPAUSE -dSAFER -sPAPERSIZE=a4 -sDEVICE=pdfwrite "
                              "-sOutputFile=" +
                              Pdf + " " + Ps) == 0;
}

} // namespace nv::imaging_bench
