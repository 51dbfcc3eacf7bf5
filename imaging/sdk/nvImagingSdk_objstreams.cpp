// Bounded reading of a PDF document's compressed object streams.
//
// MuPDF reads the objects of a compressed object stream (/Type /ObjStm) all at once, from the
// stream's start, when one of them is first asked for, and keeps them. When an object in the
// middle of the stream does not parse, the reading stops there and the objects behind it are
// not kept: each of them, when asked for, makes MuPDF read the stream again from its start, and
// fail again at the same place. A file whose cross-reference data is rebuilt asks for every
// object (to find the catalog), so one damaged stream of N objects costs about (N/2)^2 object
// reads on opening: an hour at 1 MB.
//
// The program is linked with MuPDF's calls of pdf_open_stream_number wrapped (-Wl,--wrap, see
// imaging/CMakeLists.txt): MuPDF makes them from its cross-reference code only (reading an
// object stream's objects, and its header while rebuilding). Each object stream so opened is
// read through a stream of ours that counts the bytes taken from it. The bound is kept per
// stream and per cross-reference table: MuPDF keeps what a reading gave, so a sound stream is
// read once for a table (its header and once more when the table is rebuilt, which drops what
// was kept and starts the counts afresh). A stream read again for the same table has lost
// objects to damage: its readings again may take kReadsPerSize times its size, and beyond that
// draw on one allowance of the document; past both it is not read again for that table: the
// call fails as the reading would have, with a warning, and every object the reading would
// not have given stays missing. A damaged stream thus costs a few times its size, and never
// takes the reading of another stream away.
#include "imaging/sdk/nvImagingSdk_internal.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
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

// What a stream read again for one table may take beyond its first reading: kReadsPerSize
// times the most one reading of it took; past that, readings again of any stream of the
// document draw on kAllowance.
constexpr uint64_t kReadsPerSize = 4;
constexpr uint64_t kAllowance = uint64_t(1) << 20;
// Each reading is counted as at least this many bytes (opening one costs something even when
// it gives nothing).
constexpr uint64_t kReadingBytes = 256;

// One object stream of a document, for the current cross-reference table.
struct Stream {
    uint64_t Size = 0;    // the most one reading took
    uint64_t Again = 0;   // the bytes of its readings after the first
    bool Read = false;    // read once for this table
    bool Refused = false; // read again too often: not read again for this table
};

// What one document has read from its object streams.
struct Reads {
    uint64_t Opening = 0; // the open of ours it was first seen in
    int Table = 0;        // MuPDF's mark of a rebuilt table (repair_attempted) counted for
    std::unordered_map<int, Stream> Streams;
    uint64_t Allowance = 0; // the bytes of the document's allowance spent
};

struct Registry {
    std::mutex Mutex;
    std::unordered_map<const pdf_document *, Reads> Docs;
};

Registry &registry() {
    static Registry *r = new Registry; // outlives every document, also at exit
    return *r;
}

std::atomic<uint64_t> g_openings{0};
// The open of ours under way on this thread (0: none), and the document it reads.
thread_local uint64_t t_opening = 0;
thread_local const pdf_document *t_openingDoc = nullptr;

// The document's record, made anew when an open of ours meets a record of an earlier document
// at the same address, its counts started afresh when MuPDF has rebuilt the table since.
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
        r.Allowance = 0;
        r.Table = Doc->repair_attempted;
    }
    return r;
}

// The bytes of a stream's readings again beyond its own share.
uint64_t beyondShare(const Stream &S) {
    const uint64_t share = kReadsPerSize * S.Size;
    return S.Again > share ? S.Again - share : 0;
}

enum class Reading { First, Again, Refused, RefusedFirst };

// Whether object stream Num of the document may be read (once more) for its current table.
Reading mayRead(const pdf_document *Doc, int Num) {
    Registry &R = registry();
    std::lock_guard<std::mutex> lock(R.Mutex);
    Reads &r = readsOf(R, Doc);
    Stream &stream = r.Streams[Num];
    if (stream.Refused)
        return Reading::Refused;
    if (!stream.Read) {
        stream.Read = true;
        return Reading::First;
    }
    if (stream.Again <= kReadsPerSize * stream.Size || r.Allowance <= kAllowance)
        return Reading::Again;
    stream.Refused = true;
    return Reading::RefusedFirst;
}

// Counts a reading of Bytes of stream Num (Again: not its first for the table).
void counted(const pdf_document *Doc, int Num, bool Again, uint64_t Bytes) {
    Registry &R = registry();
    std::lock_guard<std::mutex> lock(R.Mutex);
    Reads &r = readsOf(R, Doc);
    const auto it = r.Streams.find(Num);
    if (it == r.Streams.end()) // the table was rebuilt while the stream was read
        return;
    Stream &stream = it->second;
    Bytes = std::max(Bytes, kReadingBytes);
    const uint64_t before = beyondShare(stream);
    stream.Size = std::max(stream.Size, Bytes);
    if (Again)
        stream.Again += Bytes;
    const uint64_t after = beyondShare(stream);
    if (after > before)
        r.Allowance += after - before;
}

std::atomic<uint64_t> g_givenUp{0};

// An object stream read through MuPDF's own stream, the bytes taken counted.
struct Counted {
    fz_stream *Inner;
    const pdf_document *Doc;
    int Num;
    bool Again;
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

// A position within the bytes taken last is reached in them; any other is asked of MuPDF's
// stream (which has given exactly the bytes taken so far), as MuPDF would have asked it.
void seekCounted(fz_context *Ctx, fz_stream *Stm, int64_t Offset, int Whence) {
    auto *s = static_cast<Counted *>(Stm->state);
    const int64_t start = Stm->pos - (Stm->wp - s->Buffer);
    if (Whence == SEEK_SET && Offset >= start && Offset <= Stm->pos) {
        Stm->rp = s->Buffer + (Offset - start);
        return;
    }
    fz_seek(Ctx, s->Inner, Offset, Whence);
    Stm->pos = fz_tell(Ctx, s->Inner);
    Stm->rp = Stm->wp = s->Buffer;
}

void dropCounted(fz_context *Ctx, void *State) {
    auto *s = static_cast<Counted *>(State);
    counted(s->Doc, s->Num, s->Again, s->Bytes);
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

void BeginDocumentOpen() noexcept {
    objstream_detail::t_opening = ++objstream_detail::g_openings;
    objstream_detail::t_openingDoc = nullptr;
}

void EndDocumentOpen(bool Opened) noexcept {
    using namespace objstream_detail;
    if (!Opened && t_openingDoc) { // MuPDF has dropped the document
        Registry &R = registry();
        std::lock_guard<std::mutex> lock(R.Mutex);
        const auto it = R.Docs.find(t_openingDoc);
        if (it != R.Docs.end() && it->second.Opening == t_opening)
            R.Docs.erase(it);
    }
    t_opening = 0;
    t_openingDoc = nullptr;
}

uint64_t ObjectStreamsGivenUp() noexcept {
    return objstream_detail::g_givenUp.load(std::memory_order_relaxed);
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
