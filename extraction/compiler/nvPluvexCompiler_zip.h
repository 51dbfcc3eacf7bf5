// The zip archive of a compiler result, written member by member to an open file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct z_stream_s;

namespace nv::pluvexcompiler {

// A zip archive written to a file descriptor, each member deflated (zlib's fastest level) and
// written piece by piece as it is added (its packed size put in its header afterwards). No archive
// library: libzip brings libcrypto along, which was a third of the memory a compile of a few empty
// pages took. The end records are those of ZIP64 from 65,535 members on (a result may hold
// 100,000 pages); an archive stays below 4 GB (a result's members hold 2 GB at most), an Add past
// that fails.
class CompilerZipWriter {
public:
    // Takes the descriptor (closed by Close, or when the writer goes).
    explicit CompilerZipWriter(int Fd);
    ~CompilerZipWriter();
    CompilerZipWriter(const CompilerZipWriter &) = delete;
    CompilerZipWriter &operator=(const CompilerZipWriter &) = delete;

    // Adds member Name; false when it cannot be written.
    bool Add(const std::string &Name, std::string_view Data);
    // Writes the central directory and the end records and closes the file; false when they
    // cannot be written (or an Add failed before).
    bool Close();

private:
    struct Entry {
        std::string Name;
        uint32_t Crc = 0, Packed = 0, Size = 0, Offset = 0;
    };
    // The fields a member's local header and its directory entry share, from the version
    // needed to the length of the extra field.
    void putFields(std::string &Out, const Entry &E) const;
    bool write(std::string_view Bytes);
    bool flush();
    // Puts Value at byte At of the archive (written out already, or in the buffer).
    bool patch(uint64_t At, uint32_t Value);

    // One deflate stream for every member, reset between them (setting one up takes a quarter
    // of a megabyte, which dominated a result of many small pages).
    struct Deflater {
        void operator()(z_stream_s *Z) const;
    };
    std::unique_ptr<z_stream_s, Deflater> z_;

    int fd_;
    bool failed_ = false;
    uint64_t written_ = 0; // bytes of the archive so far (flushed or not)
    uint16_t time_ = 0, date_ = 0;
    std::string buffer_;
    std::vector<Entry> entries_;
};

} // namespace nv::pluvexcompiler
