// Bounded reading of a PDF document's compressed object streams.
//
// MuPDF reads the objects of a compressed object stream (/Type /ObjStm) all at once, from the
// stream's start, when one of them is first asked for, and keeps them. When an object in the
// middle of the stream does not parse, the reading stops there and the objects behind it are
// not kept: each of them, when asked for, makes MuPDF read the stream again from its start, and
// fail again at the same place. A file whose cross-reference data is rebuilt asks for every
// object (to find the catalog), so one damaged stream of N objects costs about (N/2)^2 object
// reads on opening: an hour at 1 MB. MuPDF reaches each object by a seek from the header, and on
// a deflated stream a seek inflates everything in between: a stream of a few KB whose objects
// lie 64 MB into its inflated data costs 64 MB a reading.
//
// The program is linked with MuPDF's calls of pdf_open_stream_number wrapped (-Wl,--wrap, see
// imaging/CMakeLists.txt): MuPDF makes them from its cross-reference code only (reading an
// object stream's objects, and its header while rebuilding). Each object stream so opened is
// read through a stream of ours that counts what a reading costs: the bytes it passes on and
// those a seek of it inflates to reach an object. The bound is kept per stream and per
// cross-reference table: MuPDF keeps what a reading gave, so a sound stream is read once for a
// table (after its header alone, twice, when the table is rebuilt, which drops what was kept
// and starts the counts afresh). A reading that reaches the stream's objects gives all of them
// that parse, and a reading again gives no more; so a stream is read again for the same table
// only while the most one reading of it cost fits what is left of one allowance of the
// document's file (shared by the documents opened of that file in the process, as the document
// compiler opens a file anew every so many pages). Past that it is not read again for that
// table: the call fails as the reading would have, with a warning, and every object the reading
// would not have given stays missing. A damaged stream thus costs about its first reading, and
// never takes the reading of another stream away.
#include "imaging/sdk/nvImagingSdk_internal.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>

extern "C" {
decltype(pdf_open_stream_number) __real_pdf_open_stream_number;
fz_stream *__wrap_pdf_open_stream_number(fz_context *Ctx, pdf_document *Doc, int Num);
}

static_assert(
    std::is_same_v<decltype(&__wrap_pdf_open_stream_number), decltype(&pdf_open_stream_number)>);

namespace nv::sdk::detail {
namespace objstream_detail {

// What the readings again of one file's object streams may cost in all (the documents opened
// of it in the process together). Each reading counts at least kReadingBytes (opening one costs
// something even when it gives nothing).
constexpr uint64_t kAllowance = uint64_t(1) << 20;
constexpr uint64_t kReadingBytes = 256;
// Readings of a stream for one table that stop before its objects and are not taken as
// readings again (MuPDF reads each header alone twice while it rebuilds the table): beyond
// these, a stream whose objects no reading reached is read again as one whose were.
constexpr int kHeaderReadings = 2;
// The files whose allowance is remembered (the most recently opened).
constexpr size_t kRememberedFiles = 256;

// One object stream of a document, for the current cross-reference table.
struct Stream {
    uint64_t Size = 0;    // the most one reading cost
    int Readings = 0;     // begun for this table
    bool Reached = false; // a reading reached the objects
    bool Refused = false; // not read again for this table
};

// The allowance spent by the readings again of one document, or of all documents of one file.
struct Spent {
    uint64_t Bytes = 0;
};

// What one document has read from its object streams.
struct Reads {
    uint64_t Opening = 0; // the open of ours it was first seen in
    int Table = 0;        // MuPDF's mark of a rebuilt table (repair_attempted) counted for
    std::unordered_map<int, Stream> Streams;
    std::shared_ptr<Spent> Allowance = std::make_shared<Spent>();
};

// The allowance of the files opened last, so that a file opened anew (the document compiler
// does so every so many pages) does not read its damaged streams again at the cost of a new
// allowance each time. The least recently opened file is forgotten first.
class FileAllowances {
public:
    std::shared_ptr<Spent> Of(const FileIdentity &Key) {
        const auto it = index_.find(Key);
        if (it != index_.end()) {
            order_.splice(order_.begin(), order_, it->second);
            return it->second->second;
        }
        if (order_.size() >= kRememberedFiles) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(Key, std::make_shared<Spent>());
        index_.emplace(Key, order_.begin());
        return order_.front().second;
    }

private:
    using Entry = std::pair<FileIdentity, std::shared_ptr<Spent>>;
    std::list<Entry> order_; // the most recently opened first
    std::unordered_map<FileIdentity, std::list<Entry>::iterator, FileIdentityHash> index_;
};

struct Registry {
    std::mutex Mutex;
    std::unordered_map<const pdf_document *, Reads> Docs;
    FileAllowances Files;
};

Registry &registry() {
    static Registry *r = new Registry; // outlives every document, also at exit
    return *r;
}

std::atomic<uint64_t> g_openings{0};
// The open of ours under way on this thread (0: none), the document it reads and its file.
thread_local uint64_t t_opening = 0;
thread_local const pdf_document *t_openingDoc = nullptr;
thread_local std::optional<FileIdentity> t_openingFile;

// The document's record, made anew when an open of ours meets a record of an earlier document
// at the same address, its stream counts started afresh when MuPDF has rebuilt the table since.
// Called with the registry's lock held.
Reads &readsOf(Registry &R, const pdf_document *Doc) {
    Reads &r = R.Docs[Doc];
    if (t_opening && r.Opening != t_opening) {
        r = Reads{};
        r.Opening = t_opening;
        t_openingDoc = Doc;
    }
    if (r.Table != Doc->repair_attempted) {
        r.Streams.clear();
        r.Table = Doc->repair_attempted;
    }
    return r;
}

std::atomic<uint64_t> g_givenUp{0}, g_bytesRead{0};

enum class Reading { Free, Again, Refused, RefusedFirst };

// Whether object stream Num of the document may be read (once more) for its current table.
Reading mayRead(const pdf_document *Doc, int Num) {
    Registry &R = registry();
    std::lock_guard<std::mutex> lock(R.Mutex);
    Reads &r = readsOf(R, Doc);
    Stream &stream = r.Streams[Num];
    if (stream.Refused)
        return Reading::Refused;
    const bool free =
        stream.Readings == 0 || (!stream.Reached && stream.Readings <= kHeaderReadings);
    ++stream.Readings;
    if (free)
        return Reading::Free;
    // A reading again costs what the readings before it did: it is not begun past the allowance.
    if (r.Allowance->Bytes + std::max(stream.Size, kReadingBytes) <= kAllowance)
        return Reading::Again;
    stream.Refused = true;
    return Reading::RefusedFirst;
}

// Counts a reading of stream Num that cost Bytes (Again: drawn on the allowance) and whether it
// reached the stream's objects.
void counted(const pdf_document *Doc, int Num, bool Again, bool Reached, uint64_t Bytes) {
    Registry &R = registry();
    std::lock_guard<std::mutex> lock(R.Mutex);
    Reads &r = readsOf(R, Doc);
    const auto it = r.Streams.find(Num);
    if (it == r.Streams.end()) // the table was rebuilt while the stream was read
        return;
    Stream &stream = it->second;
    Bytes = std::max(Bytes, kReadingBytes);
    g_bytesRead.fetch_add(Bytes, std::memory_order_relaxed);
    stream.Size = std::max(stream.Size, Bytes);
    stream.Reached = stream.Reached || Reached;
    if (Again)
        r.Allowance->Bytes += Bytes;
}

// An object stream read through MuPDF's own stream, what the reading costs counted.
struct Counted {
    fz_stream *Inner;
    const pdf_document *Doc;
    int Num;
    bool Again;
    bool Reached; // sought: MuPDF reaches the objects behind the header by seeks
    uint64_t Bytes;
    unsigned char Buffer[4096];
};

int nextCounted(fz_context *Ctx, fz_stream *Stm, size_t Max) {
    auto *s = static_cast<Counted *>(Stm->state);
    size_t n = fz_available(Ctx, s->Inner, Max);
    if (n == 0)
        return EOF;
    if (n > sizeof s->Buffer)
        n = sizeof s->Buffer;
    std::memcpy(s->Buffer, s->Inner->rp, n);
    s->Inner->rp += n;
    s->Bytes += n;
    Stm->rp = s->Buffer;
    Stm->wp = s->Buffer + n;
    Stm->pos += int64_t(n);
    return *Stm->rp++;
}

// Reads MuPDF's stream forward by Length bytes (to the end at most, with MuPDF's own warning,
// as its seek on a stream that cannot seek does), counting them.
void skipCounted(fz_context *Ctx, Counted *S, int64_t Length) {
    while (Length > 0) {
        size_t n = fz_available(Ctx, S->Inner, size_t(std::min<int64_t>(Length, 1 << 16)));
        if (n == 0) {
            fz_warn(Ctx, "seek failed");
            return;
        }
        n = std::min(n, size_t(Length));
        S->Inner->rp += n;
        S->Bytes += n;
        Length -= int64_t(n);
    }
}

// A position within the bytes taken last is reached in them; a later one of a stream that
// cannot seek (a filter's) by reading up to it, counted; any other is asked of MuPDF's stream
// (which has given exactly the bytes taken so far), as MuPDF would have asked it.
void seekCounted(fz_context *Ctx, fz_stream *Stm, int64_t Offset, int Whence) {
    auto *s = static_cast<Counted *>(Stm->state);
    s->Reached = true;
    const int64_t start = Stm->pos - (Stm->wp - s->Buffer);
    if (Whence == SEEK_SET && Offset >= start && Offset <= Stm->pos) {
        Stm->rp = s->Buffer + (Offset - start);
        return;
    }
    if (Whence == SEEK_SET && Offset > Stm->pos && !s->Inner->seek)
        skipCounted(Ctx, s, Offset - Stm->pos);
    else
        fz_seek(Ctx, s->Inner, Offset, Whence);
    Stm->pos = fz_tell(Ctx, s->Inner);
    Stm->rp = Stm->wp = s->Buffer;
}

void dropCounted(fz_context *Ctx, void *State) {
    auto *s = static_cast<Counted *>(State);
    counted(s->Doc, s->Num, s->Again, s->Reached, s->Bytes);
    fz_drop_stream(Ctx, s->Inner);
    fz_free(Ctx, s);
}

// Whether object Num of the document is a compressed object stream.
bool objectStream(fz_context *Ctx, pdf_document *Doc, int Num) {
    pdf_obj *volatile obj = nullptr;
    volatile bool is = false;
    fz_try(Ctx) {
        obj = pdf_load_object(Ctx, Doc, Num);
        is = pdf_name_eq(Ctx, pdf_dict_get(Ctx, obj, PDF_NAME(Type)), PDF_NAME(ObjStm));
    }
    fz_always(Ctx) {
        pdf_drop_obj(Ctx, obj);
    }
    fz_catch(Ctx) {
        is = false;
    }
    return is;
}

} // namespace objstream_detail

void BeginDocumentOpen(const FileIdentity *File) noexcept {
    using namespace objstream_detail;
    t_opening = ++g_openings;
    t_openingDoc = nullptr;
    t_openingFile.reset();
    if (File)
        t_openingFile = *File;
}

void EndDocumentOpen(fz_context *Ctx, fz_document *Doc) noexcept {
    using namespace objstream_detail;
    pdf_document *pdf = Doc ? pdf_document_from_fz_document(Ctx, Doc) : nullptr;
    Registry &R = registry();
    std::lock_guard<std::mutex> lock(R.Mutex);
    if (!Doc && t_openingDoc) { // MuPDF has dropped the document
        const auto it = R.Docs.find(t_openingDoc);
        if (it != R.Docs.end() && it->second.Opening == t_opening)
            R.Docs.erase(it);
    }
    if (pdf && t_openingFile) { // the document's readings again draw on its file's allowance
        Reads &r = readsOf(R, pdf);
        std::shared_ptr<Spent> file = R.Files.Of(*t_openingFile);
        if (r.Allowance != file) {
            file->Bytes += r.Allowance->Bytes;
            r.Allowance = std::move(file);
        }
    }
    t_opening = 0;
    t_openingDoc = nullptr;
    t_openingFile.reset();
}

uint64_t ObjectStreamsGivenUp() noexcept {
    return objstream_detail::g_givenUp.load(std::memory_order_relaxed);
}

uint64_t ObjectStreamBytesRead() noexcept {
    return objstream_detail::g_bytesRead.load(std::memory_order_relaxed);
}

void ForgetObjectStreams(const pdf_document *Doc) noexcept {
    using namespace objstream_detail;
    Registry &R = registry();
    std::lock_guard<std::mutex> lock(R.Mutex);
    R.Docs.erase(Doc);
}

} // namespace nv::sdk::detail

extern "C" fz_stream *__wrap_pdf_open_stream_number(fz_context *Ctx, pdf_document *Doc, int Num) {
    using namespace nv::sdk::detail::objstream_detail;
    if (!objectStream(Ctx, Doc, Num))
        return __real_pdf_open_stream_number(Ctx, Doc, Num);
    const Reading reading = mayRead(Doc, Num);
    if (reading == Reading::RefusedFirst) {
        fz_warn(Ctx,
                "compressed object stream %d 0 R read again too often (damaged): the objects it "
                "did not give are taken as missing",
                Num);
        g_givenUp.fetch_add(1, std::memory_order_relaxed);
    }
    if (reading == Reading::Refused || reading == Reading::RefusedFirst)
        fz_throw(Ctx, FZ_ERROR_GENERIC, "compressed object stream %d 0 R not read again", Num);
    fz_stream *inner = __real_pdf_open_stream_number(Ctx, Doc, Num);
    Counted *volatile state = nullptr;
    fz_stream *volatile stm = nullptr;
    fz_try(Ctx) {
        state = static_cast<Counted *>(fz_calloc(Ctx, 1, sizeof(Counted)));
        state->Inner = inner;
        state->Doc = Doc;
        state->Num = Num;
        state->Again = reading == Reading::Again;
        stm = fz_new_stream(Ctx, state, nextCounted, dropCounted);
        stm->seek = seekCounted;
    }
    fz_catch(Ctx) {
        // fz_new_stream drops the state it was given when it fails
        if (!state)
            fz_drop_stream(Ctx, inner);
        fz_rethrow(Ctx);
    }
    return stm;
}
