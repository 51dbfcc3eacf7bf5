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
// read through a stream of ours that counts the bytes taken from it. A healthy document reads
// each object stream once, or twice when rebuilt. Once a document has read its object streams
// more than a few times their size over, plus a fixed allowance, a stream it asks to read
// again is not: the objects of that stream no reading has given are marked free in the
// cross-reference table (nothing is what every reading gave them), with a warning, and the
// call fails as the reading would have. The document then reads as MuPDF reads it, without the
// repeated readings. (The object asked for at that moment cannot be marked: asking for it
// again fails again, without a reading.)
#include "imaging/sdk/nvImagingSdk_internal.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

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

// Bytes of object streams a document may read beyond kReadsPerSize times the bytes their
// largest single readings took, before a stream is no longer read again.
constexpr uint64_t kAllowance = uint64_t(1) << 20;
constexpr uint64_t kReadsPerSize = 4;

// One object stream of a document.
struct Stream {
    uint64_t Size = 0;    // the most one reading took
    bool Refused = false; // read again too often: not read again
};

// What one document has read from its object streams.
struct Reads {
    uint64_t Opening = 0; // the open of ours it was first seen in
    std::unordered_map<int, Stream> Streams;
    uint64_t Size = 0;  // the sum of their sizes
    uint64_t Total = 0; // all readings so far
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
// at the same address. Called with the registry's lock held.
Reads &readsOf(Registry &R, const pdf_document *Doc) {
    Reads &r = R.Docs[Doc];
    if (t_opening && r.Opening != t_opening) {
        r = Reads{};
        r.Opening = t_opening;
        t_openingDoc = Doc;
    }
    return r;
}

enum class Reading { Allowed, Refused, RefusedFirst };

// Whether object stream Num of the document may be read (once more): a stream read before is
// not once the document has gone beyond the bound.
Reading mayRead(const pdf_document *Doc, int Num) {
    Registry &R = registry();
    std::lock_guard<std::mutex> lock(R.Mutex);
    Reads &r = readsOf(R, Doc);
    const auto it = r.Streams.find(Num);
    if (it == r.Streams.end())
        return Reading::Allowed;
    if (it->second.Refused)
        return Reading::Refused;
    if (r.Total <= kReadsPerSize * r.Size + kAllowance)
        return Reading::Allowed;
    it->second.Refused = true;
    return Reading::RefusedFirst;
}

void counted(const pdf_document *Doc, int Num, uint64_t Bytes) {
    Registry &R = registry();
    std::lock_guard<std::mutex> lock(R.Mutex);
    Reads &r = readsOf(R, Doc);
    Stream &stream = r.Streams[Num];
    if (Bytes > stream.Size) {
        r.Size += Bytes - stream.Size;
        stream.Size = Bytes;
    }
    r.Total += Bytes;
}

std::atomic<uint64_t> g_givenUp{0};

// Marks the objects that the cross-reference table places in object stream Num, and that no
// reading has given, as free: asking for them gives nothing, as every reading did, without a
// reading. Returns how many. The object MuPDF reads the stream for now (its entry marked 'O'
// meanwhile) stays as it is. The table's sections are walked as they are stored (asking for
// each number would make a sparse table whole).
int forgetUnread(fz_context *Ctx, pdf_document *Doc, int Num) {
    volatile int forgotten = 0;
    fz_try(Ctx) {
        for (int j = 0; j < Doc->num_xref_sections; ++j)
            for (pdf_xref_subsec *sub = Doc->xref_sections[j].subsec; sub; sub = sub->next)
                for (int i = 0; i < sub->len; ++i) {
                    pdf_xref_entry *e = &sub->table[i];
                    // Only the entry a lookup of the number finds (the newest section's).
                    if (e->type == 'o' && e->ofs == Num && !e->obj &&
                        pdf_get_xref_entry(Ctx, Doc, sub->start + i) == e) {
                        e->type = 'f';
                        forgotten = forgotten + 1;
                    }
                }
    }
    fz_catch(Ctx) {}
    return forgotten;
}

// An object stream read through MuPDF's own stream, the bytes taken counted.
struct Counted {
    fz_stream *Inner;
    const pdf_document *Doc;
    int Num;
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
    counted(s->Doc, s->Num, s->Bytes);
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
    switch (mayRead(Doc, Num)) {
    case Reading::Allowed:
        break;
    case Reading::RefusedFirst:
        fz_warn(Ctx,
                "compressed object stream %d 0 R read again too often (damaged): %d objects it "
                "did not give taken as missing",
                Num, forgetUnread(Ctx, Doc, Num));
        g_givenUp.fetch_add(1, std::memory_order_relaxed);
        [[fallthrough]];
    case Reading::Refused:
        for (int j = 0; j < Doc->num_xref_sections; ++j)
            for (pdf_xref_subsec *sub = Doc->xref_sections[j].subsec; sub; sub = sub->next)
                fz_throw(Ctx, FZ_ERROR_GENERIC, "compressed object stream %d 0 R not read again",
                         Num);
    }
    fz_stream *inner = __real_pdf_open_stream_number(Ctx, Doc, Num);
    Counted *volatile state = nullptr;
    fz_stream *volatile stm = nullptr;
    fz_try(Ctx) {
        state = static_cast<Counted *>(fz_calloc(Ctx, 1, sizeof(Counted)));
        state->Inner = inner;
        state->Doc = Doc;
        state->Num = Num;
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
