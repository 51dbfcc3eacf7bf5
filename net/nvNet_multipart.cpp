// TnvNet: splitting a multipart/form-data body into its parts, in one pass over the body.
#include "net/nvNet.h"
#include "net/nvNet_internal.h"

#include "foundation/nvCase.h"
#include "foundation/nvUnicode.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace nv {

using namespace net_detail;

namespace {

bool isWordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '_';
}

// The quoted value of the parameter key (`name="` / `filename="`, any case) in a
// Content-Disposition value; the key must start a word, so "name" is not found inside
// "filename". Backslash escapes inside the quotes are undone. False when absent.
bool quotedParam(std::string_view value, std::string_view key, AnsiString &out) {
    size_t pos = 0;
    for (;;) {
        size_t hit = FindNoCase(value, key, pos);
        if (hit == std::string_view::npos)
            return false;
        if (hit == 0 || !isWordChar(value[hit - 1])) {
            out.clear();
            for (size_t i = hit + key.size(); i < value.size(); ++i) {
                char c = value[i];
                if (c == '"')
                    return true;
                if (c == '\\' && i + 1 < value.size())
                    c = value[++i];
                out += c;
            }
            return true; // unclosed: the rest of the line
        }
        pos = hit + 1;
    }
}

// Horspool search for the boundary: it is long (typically 40 to 70 characters), so most of
// the content is skipped without looking at every byte.
class BoundarySearch {
public:
    explicit BoundarySearch(std::string_view needle) : needle_(needle) {
        const size_t m = needle.size();
        skip_.fill(m);
        for (size_t i = 0; i + 1 < m; ++i)
            skip_[static_cast<unsigned char>(needle[i])] = m - 1 - i;
    }
    // Position of the first occurrence in hay at or after from; npos when none.
    size_t operator()(std::string_view hay, size_t from) const {
        const size_t m = needle_.size();
        if (m == 0 || hay.size() < m || from > hay.size() - m)
            return std::string_view::npos;
        const char *base = hay.data();
        const char last = needle_[m - 1];
        for (size_t pos = from; pos <= hay.size() - m;) {
            const char c = base[pos + m - 1];
            if (c == last && std::memcmp(base + pos, needle_.data(), m - 1) == 0)
                return pos;
            pos += skip_[static_cast<unsigned char>(c)];
        }
        return std::string_view::npos;
    }

private:
    std::string_view needle_;
    std::array<size_t, 256> skip_;
};

String fileNameText(const AnsiString &bytes) {
    String s;
    if (TryUtf8ToString(bytes, s))
        return s;
    return AnsiToString(bytes);
}

// Fills the header fields of part from its header block (lines separated by CR LF).
void readPartHeaders(std::string_view block, bool lowerCaseType, TMultiPart &part) {
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\n', start);
        if (end == std::string_view::npos)
            end = block.size();
        std::string_view line = TrimBytes(block.substr(start, end - start));
        start = end + 1;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue; // a line without ":" names nothing
        std::string_view name = TrimBytes(line.substr(0, colon));
        if (name.empty())
            continue;
        std::string_view value = TrimBytes(line.substr(colon + 1));
        String key = UpperCaseW(AnsiToString(name));
        part.Header.push_back({key, AnsiToString(value)});
        if (key == u"CONTENT-DISPOSITION") {
            AnsiString v;
            if (quotedParam(value, "name=\"", v)) {
                part.Name = v;
                part.SORTL = UpperAscii(v);
            }
            if (quotedParam(value, "filename=\"", v))
                part.FileName = fileNameText(v);
        } else if (key == u"CONTENT-TYPE") {
            part.CType = lowerCaseType ? LowerAscii(value) : AnsiString(value);
        }
    }
}

} // namespace

bool TnvNet::ParseMultiPartData(AnsiString &Data, TMultiParts &MultiParts,
                                bool LowerCaseContentType) {
    try {
        MultiParts.clear();
        const std::string_view data = Data;
        if (data.empty())
            return false;
        const size_t firstLf = data.find('\n');
        const std::string_view boundary = TrimBytes(
            data.substr(0, firstLf == std::string_view::npos ? data.size() : firstLf + 1));
        if (boundary.empty())
            return false;
        const BoundarySearch findBoundary(boundary);
        const size_t m = boundary.size();
        // Content is searched and copied block by block, so each block is read from memory
        // once; a part's buffer is reserved up front (untouched pages cost nothing), within
        // a budget that keeps bodies of many parts from reserving without bound.
        constexpr size_t kBlock = size_t(256) << 10;
        size_t reserveBudget = data.size() * 4;
        size_t pos = 0;
        while (pos + m < data.size()) {
            // The header block starts on the line after the boundary and ends at the blank
            // line, before any further boundary; without a further boundary the body is done.
            const size_t lf = data.find('\n', pos);
            if (lf == std::string_view::npos)
                break;
            const size_t headerStart = lf + 1;
            const size_t searchFrom = headerStart >= 2 ? headerStart - 2 : 0;
            const size_t blank = data.find("\r\n\r\n", searchFrom);
            if (blank == std::string_view::npos) {
                if (findBoundary(data, headerStart) == std::string_view::npos)
                    break;
                return false;
            }
            const size_t headerLimit = std::min(data.size(), blank + 4 + m - 1);
            if (findBoundary(data.substr(0, headerLimit), headerStart) != std::string_view::npos)
                return false; // the next boundary comes before the blank line
            const size_t contentStart = blank + 4;
            TMultiPart &part = MultiParts.emplace_back();
            if (blank + 2 > headerStart)
                readPartHeaders(data.substr(headerStart, blank + 2 - headerStart),
                                LowerCaseContentType, part);
            const size_t remaining = data.size() - contentStart;
            if (remaining <= reserveBudget) {
                part.Data.reserve(remaining);
                reserveBudget -= remaining;
            }
            size_t scan = contentStart;
            size_t following = std::string_view::npos;
            for (;;) {
                const size_t blockEnd = std::min(data.size(), scan + kBlock);
                following =
                    findBoundary(data.substr(0, std::min(data.size(), blockEnd + m - 1)), scan);
                if (following != std::string_view::npos || blockEnd == data.size())
                    break;
                part.Data.append(data.data() + scan, blockEnd - scan);
                scan = blockEnd;
            }
            if (following == std::string_view::npos) {
                MultiParts.pop_back(); // a part without a closing boundary is not taken
                break;
            }
            // The content ends before the CR LF that precedes the next boundary.
            const size_t contentEnd = following >= contentStart + 2 ? following - 2 : contentStart;
            if (contentEnd >= scan)
                part.Data.append(data.data() + scan, contentEnd - scan);
            else
                part.Data.resize(contentEnd - contentStart);
            pos = following + m;
        }
        return true;
    } catch (const std::exception &) {
        // A body that does not split answers False; the parts found so far stay.
        return false;
    }
}

int32_t TnvNet::GetMultiPartId(TMultiParts &MultiParts, const AnsiString &Param) {
    const AnsiString key = UpperAscii(Param);
    for (size_t i = 0; i < MultiParts.size(); ++i)
        if (MultiParts[i].SORTL == key)
            return int32_t(i);
    return -1;
}

AnsiString TnvNet::GetMultiPartData(TMultiParts &MultiParts, const AnsiString &Param,
                                    const AnsiString &Default) {
    int32_t i = GetMultiPartId(MultiParts, Param);
    return i < 0 ? Default : MultiParts[size_t(i)].Data;
}

String TnvNet::GetMultiPartHeaderValue(TMultiPart &MultiPart, const String &HeaderKey,
                                       const String &Default) {
    const String key = UpperCaseW(HeaderKey);
    for (auto &h : MultiPart.Header)
        if (h.Key == key)
            return h.Value;
    return Default;
}

} // namespace nv
