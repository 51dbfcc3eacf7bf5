// The objects a PDF file writes at or beyond the end of its cross-reference table.
//
// A reference to a number beyond the table is a reference to an object the file never had only
// when the file writes no object of that number: a table may end early (a short /Size) and
// leave out objects written after it, or those of object streams. So the file's bytes are read
// for top-level objects ("N G obj"), and the headers of its object streams for the objects
// they hold. Only asked for when a page names a number beyond the table (a stale annotation).
#include "imaging/sdk/nvImagingSdk_internal.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace nv::sdk::detail {

namespace {

// More numbers than this beyond the table: any number may be one of them.
constexpr size_t kBeyondNumbers = 65536;
// The header of an object stream read at most this far.
constexpr int64_t kBeyondHeaderBytes = 1 << 20;
// The file is read in windows of this many bytes, each with the bytes before it that an object's
// number and generation may take and the bytes after it that the test for an object stream
// looks at (4 KB and its keywords).
constexpr size_t kBeyondWindow = size_t(4) << 20;
constexpr size_t kBeyondBack = 4096;
constexpr size_t kBeyondAhead = 4096 + 64;

bool beyond_space(unsigned char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f' || C == '\0';
}

bool beyond_delimiter(unsigned char C) {
    return beyond_space(C) || std::strchr("()<>[]{}/%", C) != nullptr;
}

// Lines of a comment between an object's number and its "obj" looked at, and their bytes:
// far more than any writer puts there, and a bounded cost for every "obj" in the file.
constexpr int kBeyondCommentLines = 4;
constexpr size_t kBeyondCommentBytes = 128;

// The number of the object whose "obj" keyword starts at At ("N G obj"), or -1; with Comments,
// comments may stand between them too: a comment runs from the first "%" of a line to its end,
// so a line before a place is searched back for its first "%" (a "%" in a string of that line
// would mislead this, so blanks alone are tried first).
long beyond_object_at(const unsigned char *Data, size_t Size, size_t At, bool Comments) {
    if (At + 3 < Size && !beyond_delimiter(Data[At + 3]))
        return -1;
    size_t i = At;
    const auto skipSpace = [&] {
        const size_t from = i;
        for (int lines = 0; lines < kBeyondCommentLines; ++lines) {
            while (i > 0 && beyond_space(Data[i - 1]))
                --i;
            if (!Comments)
                break;
            size_t percent = i;
            for (size_t k = i; k > 0 && i - k < kBeyondCommentBytes; --k) {
                if (Data[k - 1] == '\n' || Data[k - 1] == '\r')
                    break;
                if (Data[k - 1] == '%')
                    percent = k - 1;
            }
            if (percent == i)
                break;
            i = percent;
        }
        return i < from;
    };
    const auto digits = [&](long &Value) {
        size_t end = i;
        while (i > 0 && std::isdigit(Data[i - 1]) && end - i < 10)
            --i;
        if (i == end)
            return false;
        Value = 0;
        for (size_t k = i; k < end; ++k)
            Value = Value * 10 + (Data[k] - '0');
        return true;
    };
    long gen = 0, num = 0;
    if (!skipSpace() || !digits(gen) || !skipSpace() || !digits(num))
        return -1;
    if (i > 0 && !beyond_delimiter(Data[i - 1]))
        return -1;
    return num;
}

long beyond_object_at(const unsigned char *Data, size_t Size, size_t At) {
    const long num = beyond_object_at(Data, Size, At, false);
    return num >= 0 ? num : beyond_object_at(Data, Size, At, true);
}

// The next place of a keyword in the file at or after a place, for places asked in increasing
// order: each part of the file is searched once, however many objects ask.
class BeyondKeyword {
public:
    BeyondKeyword(const unsigned char *Data, size_t Size, const char *Key)
        : data_(Data), size_(Size), key_(Key), length_(std::strlen(Key)) {}
    // The place of the first whole keyword at or after From (the file's size: none).
    size_t From(size_t From) {
        if (known_ && at_ >= From)
            return at_;
        known_ = true;
        const void *hit =
            From < size_ ? ::memmem(data_ + From, size_ - From, key_, length_) : nullptr;
        at_ = hit ? size_t(static_cast<const unsigned char *>(hit) - data_) : size_;
        return at_;
    }
    size_t Length() const { return length_; }

private:
    const unsigned char *data_;
    size_t size_;
    const char *key_;
    size_t length_;
    size_t at_ = 0;
    bool known_ = false;
};

// Whether the object whose "obj" keyword starts at At may be an object stream: the object, up
// to its "endobj" (or the file's end), names /ObjStm anywhere, its dictionary however long. (A
// "/ObjStm" in a string or in stream data makes an object read for nothing: its header gives no
// objects.) Asked in increasing order of At.
struct BeyondStreamTest {
    BeyondKeyword End, ObjStm;
    BeyondStreamTest(const unsigned char *Data, size_t Size)
        : End(Data, Size, "endobj"), ObjStm(Data, Size, "/ObjStm") {}
    bool Of(size_t Size, size_t At) {
        const size_t from = At + 3;
        const size_t close = End.From(from);
        const size_t cut = close < Size ? close : Size;
        return ObjStm.From(from) + ObjStm.Length() <= cut;
    }
};

// Adds the objects object stream Num lists at or beyond Length; false when its header cannot
// be read.
bool beyond_stream_header(fz_context *ctx, pdf_document *doc, int Num, int Length,
                          std::vector<int> &Out) {
    pdf_obj *volatile dict = nullptr;
    fz_stream *volatile stm = nullptr;
    volatile bool ok = true;
    // Collected inside the try as plain numbers, added outside.
    int *volatile found = nullptr;
    volatile int count = 0;
    fz_try(ctx) {
        dict = pdf_load_object(ctx, doc, Num);
        const int n = pdf_dict_get_int(ctx, dict, PDF_NAME(N));
        const int64_t first = pdf_to_int64(ctx, pdf_dict_get(ctx, dict, PDF_NAME(First)));
        if (n < 0 || first < 0 || first > kBeyondHeaderBytes)
            fz_throw(ctx, FZ_ERROR_GENERIC, "object stream header out of bounds");
        // The header is read up to /First: each pair of numbers there takes two bytes at
        // least, whatever /N claims.
        const int64_t cap = std::min<int64_t>(n, first / 2 + 1);
        found = static_cast<int *>(fz_malloc(ctx, sizeof(int) * size_t(cap > 0 ? cap : 1)));
        stm = pdf_open_stream_number(ctx, doc, Num);
        pdf_lexbuf buf;
        pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);
        fz_try(ctx) {
            for (int i = 0; i < n; ++i) {
                if (pdf_lex(ctx, stm, &buf) != PDF_TOK_INT)
                    fz_throw(ctx, FZ_ERROR_GENERIC, "object stream header damaged");
                const int64_t number = buf.i;
                if (pdf_lex(ctx, stm, &buf) != PDF_TOK_INT)
                    fz_throw(ctx, FZ_ERROR_GENERIC, "object stream header damaged");
                if (number >= Length && number <= INT32_MAX) {
                    if (count >= cap)
                        fz_throw(ctx, FZ_ERROR_GENERIC, "object stream header longer than /First");
                    found[count] = int(number);
                    count = count + 1;
                }
                if (fz_tell(ctx, stm) > first)
                    break;
            }
        }
        fz_always(ctx) {
            pdf_lexbuf_fin(ctx, &buf);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx) {
        ok = false;
    }
    if (ok)
        Out.insert(Out.end(), found, found + count);
    fz_free(ctx, found);
    return ok;
}

} // namespace

bool PdfObjectsBeyondTable::Holds(int Num) const {
    return Unknown || std::binary_search(Numbers.begin(), Numbers.end(), Num);
}

PdfObjectsBeyondTable FindObjectsBeyondTable(fz_context *ctx, pdf_document *doc,
                                             const InputFile &File) {
    PdfObjectsBeyondTable out;
    out.Unknown = true;
    volatile int length = 0;
    fz_try(ctx) {
        length = pdf_xref_len(ctx, doc);
    }
    fz_catch(ctx) {
        return out;
    }
    // The file the document was loaded from, read through its descriptor (never by its name
    // again) a window at a time with pread: never mapped, as its owner may cut it short while
    // it is read (a mapped page past the new end would stop the process with SIGBUS).
    struct stat st;
    if (!File.IsOpen() || ::fstat(File.Fd(), &st) != 0 || st.st_size <= 0)
        return out;
    std::vector<unsigned char> window(kBeyondBack + kBeyondWindow + kBeyondAhead);
    std::vector<int> streams;
    bool many = false, whole = false;
    for (off_t start = 0; !many && !whole;) {
        // Each "obj" whose first byte lies in [start, start + kBeyondWindow) is judged with
        // up to kBeyondBack bytes before it and kBeyondAhead after the window.
        const size_t back = size_t(std::min<off_t>(start, off_t(kBeyondBack)));
        const size_t got = File.ReadAt(window.data(), window.size(), start - off_t(back));
        if (got <= back)
            break; // cut short while it was read
        const unsigned char *data = window.data();
        const size_t end = std::min(got, back + kBeyondWindow);
        BeyondStreamTest objectStream(data, got);
        for (const unsigned char *at = data + back; !many;) {
            at =
                static_cast<const unsigned char *>(::memmem(at, size_t(data + got - at), "obj", 3));
            if (!at || size_t(at - data) >= end)
                break;
            const size_t offset = size_t(at - data);
            const long num = beyond_object_at(data, got, offset);
            if (num >= length && num <= INT32_MAX)
                out.Numbers.push_back(int(num));
            if (num > 0 && objectStream.Of(got, offset))
                streams.push_back(int(num));
            many = out.Numbers.size() > kBeyondNumbers || streams.size() > kBeyondNumbers;
            at += 3;
        }
        // The end of the file, when it is where it was: a file cut short while it was read
        // may hold numbers in what went.
        whole = got < window.size() && start - off_t(back) + off_t(got) >= st.st_size;
        if (got < window.size() && !whole)
            break;
        start += off_t(kBeyondWindow);
    }
    if (many || !whole)
        return out;
    std::sort(streams.begin(), streams.end());
    streams.erase(std::unique(streams.begin(), streams.end()), streams.end());
    for (const int stream : streams)
        if (stream >= length || !beyond_stream_header(ctx, doc, stream, length, out.Numbers))
            return out; // an object stream not read: it may hold any number
    if (out.Numbers.size() > kBeyondNumbers)
        return out;
    std::sort(out.Numbers.begin(), out.Numbers.end());
    out.Unknown = false;
    return out;
}

} // namespace nv::sdk::detail
