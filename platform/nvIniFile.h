// Ini files in the Windows format: [sections] with key=value lines, case-insensitive section
// and key names, comments (';' or '#') kept. Lines end at LF, CR LF or a lone CR. Files in UTF-8
// (with or without byte-order mark), UTF-16 with byte-order mark, or Windows-1252 are read; a saved
// file keeps its encoding.
#pragma once

#include "platform/nvHeldFolder.h"
#include "platform/nvText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nv::platform {

class IniFile {
public:
    // An ini file at path. The content is read at once when the file exists (a missing file is
    // an empty ini file); read_answer() fails when it exists but cannot be read, is no regular
    // file (a FIFO or a device is refused without waiting or reading) or holds more than
    // max_bytes (read_regular_file's answer, platform/nvFileIO.h): the ini file is then empty.
    explicit IniFile(std::string path, size_t max_bytes = SIZE_MAX);

    const std::string &path() const { return path_; }
    const FileResult &read_answer() const { return read_; }
    // The value of key in section, trimmed of blanks; def when section or key is missing.
    std::u16string read_string(std::u16string_view section, std::u16string_view key,
                               std::u16string_view def = {}) const;
    bool section_exists(std::u16string_view section) const;
    bool value_exists(std::u16string_view section, std::u16string_view key) const;
    // Section names in file order; keys of a section in file order (empty when missing).
    std::vector<std::u16string> sections() const;
    std::vector<std::u16string> keys(std::u16string_view section) const;

    // The first line that makes the file no ini file: a line that is neither blank, a comment
    // (';' or '#'), a [section] nor key=value, one holding a NUL character, or a [section]
    // header followed by text that is no comment (the text would be dropped unseen). number
    // counts from 1; 0 when every line is sound.
    struct ForeignLine {
        size_t number = 0;
        bool nul = false;
        // For a header followed by text: the section's name and the text after its ']'.
        std::u16string section;
        std::u16string trailing;
    };
    ForeignLine first_foreign_line() const;

    // Every section named section (a name may be given more than once; the other functions
    // see the first only): the line numbers of their headers and their key lines, in file
    // order, lines counted from 1. One walk over the file.
    struct KeyLine {
        std::u16string key;
        std::u16string value;
        size_t number = 0;
    };
    struct SectionKeys {
        std::vector<size_t> headers;
        std::vector<KeyLine> keys;
    };
    SectionKeys section_keys(std::u16string_view section) const;

    // Sets a value (adding the section or key at its end when missing); call save() to keep it.
    void write_string(std::u16string_view section, std::u16string_view key,
                      std::u16string_view value);
    bool erase_key(std::u16string_view section, std::u16string_view key);
    bool erase_section(std::u16string_view section);

    // Writes the file atomically in the encoding it was read in (UTF-8 for a new file), lines
    // ending in CR LF. Should the text not read back the same in that encoding (a character
    // Windows-1252 lacks, or new bytes that would be taken for another encoding), it is written
    // as UTF-8 with byte-order mark instead, so nothing is lost. Failed: the file is as it was.
    Replaced save() const;
    TextEncoding encoding() const { return encoding_; }
    void set_encoding(TextEncoding e) { encoding_ = e; }

private:
    // Lines keep their text as read and are written back unchanged until they are changed, so
    // that saving does not alter what the next read finds (blanks, text after a section's ']').
    struct Line {
        std::u16string key; // empty for comment and other lines
        std::u16string value;
        std::u16string raw; // the line as read; empty for a key line set by write_string
    };
    struct Section {
        std::u16string name;
        bool header = false; // false only for the lines before the first section
        std::vector<Line> lines;
        std::u16string raw; // the header line as read; empty for a new section
    };
    const Section *find_section(std::u16string_view name) const;
    Section *find_section(std::u16string_view name);

    std::string path_;
    FileResult read_;
    TextEncoding encoding_ = TextEncoding::Utf8;
    std::vector<Section> sections_;
};

// A value as the Windows profile functions give it: one pair of enclosing double or single
// quotes removed (a value of one quote character alone stays).
std::u16string_view profile_value(std::u16string_view value);

// Reads one value the way the Windows profile functions do: trimmed, one pair of enclosing
// double or single quotes removed; def when the file, section or key is missing or unreadable.
std::u16string read_profile_string(const std::string &path, std::u16string_view section,
                                   std::u16string_view key, std::u16string_view def = {});

} // namespace nv::platform
