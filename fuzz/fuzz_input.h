// Helpers shared by the fuzz targets: reading the input as bytes, texts and choices, a scratch
// file for readers that take a path, and a stop that every sanitizer and the replay report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace nv::fuzz {

// The input, consumed from the front.
class Input {
public:
    Input(const uint8_t *data, size_t size) : rest_(reinterpret_cast<const char *>(data), size) {}
    // The next byte (0 when none is left).
    uint8_t byte() {
        if (rest_.empty())
            return 0;
        const auto b = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    // Bytes up to the next line feed (or the end), the line feed consumed.
    std::string_view line() {
        const size_t n = rest_.find('\n');
        const std::string_view out = rest_.substr(0, n);
        rest_.remove_prefix(n == std::string_view::npos ? rest_.size() : n + 1);
        return out;
    }
    bool empty() const { return rest_.empty(); }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

// Bytes taken as UTF-16LE code units (a trailing odd byte is dropped): every code unit,
// unpaired surrogates included, can reach the wide-text readers this way.
inline std::u16string utf16le(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                            static_cast<uint8_t>(bytes[i + 1]) << 8));
    return out;
}

// A folder of this process for readers that take a path; removed at exit.
class ScratchDir {
public:
    ScratchDir() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nvfuzz.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    // Writes the bytes to the named file and gives its path.
    std::string write(std::string_view name, std::string_view bytes) const {
        const std::string p = file(name);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            std::abort();
        return p;
    }

private:
    std::string path_;
};

inline const ScratchDir &scratch() {
    static const ScratchDir dir;
    return dir;
}

// A broken promise of the reader under test (not a refusal of bad input): reported and
// stopped, so that the fuzzer keeps the input.
[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace nv::fuzz
