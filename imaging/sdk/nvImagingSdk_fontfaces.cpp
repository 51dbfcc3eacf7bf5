// Shared faces for the PDF library's built-in fonts.
//
// A PDF font that is not embedded (a Type 1 or TrueType font naming, say, Helvetica or a font
// the library does not know) is drawn with one of the PDF library's built-in font programs, and
// the library opens a FreeType face of its own for every such font it loads: its character
// maps, the glyph-name lookups of the font's encoding, the advance of every code and the box
// of every glyph shown, each time anew. A document whose pages each carry a font of their own
// paid that per page (eight times the cost of the same pages with one shared font).
//
// The program is linked with the library's calls of these FreeType and PDF functions wrapped
// (-Wl,--wrap, see imaging/CMakeLists.txt). When the process asks for it (ShareBuiltinFontFaces;
// the library calls FreeType on a font's face without its lock in places, so only a process
// that reads PDFs on one thread may), while a simple font loads, a face for a built-in
// font program (bytes in the read-only data of a loaded object, never a document's embedded
// font) is opened once per FreeType library and handed out with a reference of its own; its
// unscaled advances, glyph-name lookups and glyph boxes are remembered. Simple fonts read the
// face's character map only while they load, each sets it itself, and a built-in program in
// the Type 1 or CFF format always gets the same one, so fonts sharing a face see what they
// would see alone. CID fonts, which keep using the face's character map after loading, and
// faces of other formats keep faces of their own.
//
// Many font dictionaries may name one embedded font program (through one font descriptor or
// several): the library loads each dictionary on its own, with its own copy of the program and
// its own face (a page of 2,000 such dictionaries held 1.8 GB), and on some routes reads the
// program twice in one load. Unless turned off (ShareEmbeddedFontPrograms), what is read of a
// program stream is recorded: the stream object read, the library's read of it, and the first
// simple font whose bytes are what the library makes of that read (the read itself, or the CFF
// table it takes out of an OpenType program). Every later reading of the stream, in any font's
// load and however often, is handed those bytes without reading, and a simple font opening a
// face of them is handed that font's face: each keeps its own font with what it sets itself
// (name, flags, box, widths; its encoding is its descriptor's), only the program's bytes and
// face are one. A face handed out is given the character map a face just opened has, each load
// selects its own map, and after a load the shared face is given back the map a face just
// opened has: simple fonts use the map only while they load, and the library's reading of some
// Chinese simple fonts uses the one a face of their own would have. A record stands for the
// stream object it was read from only: when the reference leads to another object (the table
// rebuilt), the stream is read anew and compared, and the record kept when the bytes are the
// same, replaced when not. Once a simple font has loaded, its font is also exchanged for one
// loaded before from the same stream when the two agree in everything the glyphs, metrics and
// name depend on (name, flags, box, widths, the program's bytes, the face's glyph count, flags
// and the character map its load chose), so that dictionaries alike share one font and its
// glyph caches; the one just loaded then goes. Records live in the library's store, keyed by the
// program's stream as the library keeps its own fonts and images: they go with the document, or
// when the store needs room. Whatever route the library loads fonts on, and whether programs
// are shared or not, the embedded programs the fonts of one page use are bounded: a program is
// read no further than the page's room, and past it its font is drawn with a built-in program,
// which the page says (a page event).
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H
#include FT_MODULE_H

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

extern "C" {
decltype(FT_New_Memory_Face) __real_FT_New_Memory_Face;
decltype(FT_Done_Library) __real_FT_Done_Library;
decltype(FT_Get_Advance) __real_FT_Get_Advance;
decltype(FT_Get_Name_Index) __real_FT_Get_Name_Index;
decltype(pdf_load_font) __real_pdf_load_font;
decltype(fz_bound_glyph) __real_fz_bound_glyph;
decltype(fz_unicode_from_glyph_name) __real_fz_unicode_from_glyph_name;
decltype(pdf_load_stream) __real_pdf_load_stream;

FT_Error __wrap_FT_New_Memory_Face(FT_Library Library, const FT_Byte *Data, FT_Long Size,
                                   FT_Long Index, FT_Face *Face);
FT_Error __wrap_FT_Done_Library(FT_Library Library);
FT_Error __wrap_FT_Get_Advance(FT_Face Face, FT_UInt Glyph, FT_Int32 Flags, FT_Fixed *Advance);
FT_UInt __wrap_FT_Get_Name_Index(FT_Face Face, const FT_String *Name);
pdf_font_desc *__wrap_pdf_load_font(fz_context *Ctx, pdf_document *Doc, pdf_obj *Rdb,
                                    pdf_obj *Dict);
fz_rect __wrap_fz_bound_glyph(fz_context *Ctx, fz_font *Font, int Glyph, fz_matrix Trm);
int __wrap_fz_unicode_from_glyph_name(const char *Name);
fz_buffer *__wrap_pdf_load_stream(fz_context *Ctx, pdf_obj *Ref);
}

static_assert(std::is_same_v<decltype(&__wrap_FT_New_Memory_Face), decltype(&FT_New_Memory_Face)>);
static_assert(std::is_same_v<decltype(&__wrap_FT_Done_Library), decltype(&FT_Done_Library)>);
static_assert(std::is_same_v<decltype(&__wrap_FT_Get_Advance), decltype(&FT_Get_Advance)>);
static_assert(std::is_same_v<decltype(&__wrap_FT_Get_Name_Index), decltype(&FT_Get_Name_Index)>);
static_assert(std::is_same_v<decltype(&__wrap_pdf_load_font), decltype(&pdf_load_font)>);
static_assert(std::is_same_v<decltype(&__wrap_fz_bound_glyph), decltype(&fz_bound_glyph)>);
static_assert(std::is_same_v<decltype(&__wrap_fz_unicode_from_glyph_name),
                             decltype(&fz_unicode_from_glyph_name)>);
static_assert(std::is_same_v<decltype(&__wrap_pdf_load_stream), decltype(&pdf_load_stream)>);

namespace {

// What is remembered of glyph names and boxes comes from documents, so it is bounded.
constexpr size_t kFaceMaxNames = 4096;
constexpr size_t kFaceMaxBoxes = 65536;
constexpr FT_Fixed kFaceNoAdvance = std::numeric_limits<FT_Fixed>::min();

// A glyph's untransformed box depends on the face, the glyph, the font's flags (synthetic bold
// and italic among them), the font's box and, for a font stretched to the document's widths,
// that width.
struct GlyphBoxKey {
    int Glyph = 0;
    uint32_t Flags = 0;
    int Width = 0;
    float Box[4] = {};
    bool operator==(const GlyphBoxKey &O) const {
        return Glyph == O.Glyph && Flags == O.Flags && Width == O.Width &&
               std::memcmp(Box, O.Box, sizeof Box) == 0;
    }
};

struct GlyphBoxHash {
    size_t operator()(const GlyphBoxKey &K) const {
        size_t h = std::hash<int>()(K.Glyph);
        h = h * 31 + K.Flags;
        h = h * 31 + std::hash<int>()(K.Width);
        for (const float v : K.Box)
            h = h * 31 + std::hash<float>()(v);
        return h;
    }
};

// Answers by glyph name, found by the name's address (encodings name their glyphs from the
// library's constant tables) and confirmed by its text, as an address may be reused.
template <typename V> class NameMemo {
public:
    bool Find(const char *Name, V &Value) const {
        const auto it = memo_.find(Name);
        if (it == memo_.end() || it->second.first != Name)
            return false;
        Value = it->second.second;
        return true;
    }
    void Put(const char *Name, V Value) {
        if (memo_.size() >= kFaceMaxNames)
            memo_.clear();
        memo_.insert_or_assign(Name, std::make_pair(std::string(Name), Value));
    }

private:
    std::unordered_map<const char *, std::pair<std::string, V>> memo_;
};

// A face handed out to simple fonts; the registry below owns one reference to it.
struct SharedFace {
    FT_Library Library = nullptr;
    const FT_Byte *Data = nullptr;
    FT_Long Size = 0;
    FT_Long Index = 0;
    FT_Face Face = nullptr;
};

struct FontFaces {
    std::mutex Mutex;
    std::vector<SharedFace> Faces; // a few: one per built-in program used

    // The shared face at Face's address, if there is one.
    bool Find(FT_Face Face, SharedFace &Found) {
        std::lock_guard<std::mutex> lock(Mutex);
        for (const SharedFace &f : Faces)
            if (f.Face == Face) {
                Found = f;
                return true;
            }
        return false;
    }
};

FontFaces &fontFaces() {
    static FontFaces *faces = new FontFaces; // outlives every context, also at exit
    return *faces;
}

std::atomic<bool> g_shareFaces{false};
std::atomic<uint64_t> g_faceShares{0};
std::atomic<bool> g_sharePrograms{true};
std::atomic<uint64_t> g_programShares{0};
std::atomic<uint64_t> g_programFaceShares{0};

using nv::sdk::detail::FontFaceWrap;
using nv::sdk::detail::PdfResourceKind;

// Entries into each wrap on this thread (per thread: the counts cost no shared cache line).
thread_local uint64_t t_wrapCalls[size_t(FontFaceWrap::Count)] = {};
thread_local uint64_t t_nameMemoAnswers = 0;

inline void countWrap(FontFaceWrap Wrap) noexcept {
    ++t_wrapCalls[size_t(Wrap)];
}
// Changes whenever a face joins or leaves the registry, so that what a thread remembers of a
// face's address is known to be current.
std::atomic<uint64_t> g_faceGeneration{1};

// What one thread remembers of one built-in font program: it holds for every face of the
// program, also after the library that opened a face is gone (a document read in parts drops
// all its fonts, and with them the library, between the parts).
struct ProgramMemo {
    const FT_Byte *Data = nullptr;
    FT_Long Size = 0;
    FT_Long Index = 0;
    // Unscaled advances by glyph, one table per set of load flags; the last one used first.
    std::vector<std::pair<FT_Int32, std::vector<FT_Fixed>>> Advances;
    FT_Int32 LastFlags = 0;
    std::vector<FT_Fixed> *LastAdvances = nullptr;
    NameMemo<FT_UInt> Names;
    std::unordered_map<GlyphBoxKey, fz_rect, GlyphBoxHash> Boxes;
};

// Kept per thread, so that the many calls per font take no lock.
struct ThreadMemos {
    // The faces of the current generation asked about so far.
    std::vector<std::pair<FT_Face, ProgramMemo *>> Faces;
    uint64_t FacesGeneration = 0;
    std::vector<std::unique_ptr<ProgramMemo>> Programs; // built-in programs only: a few
};

thread_local ThreadMemos t_memos;

// The face asked about last on this thread, in which generation, and its program (null: not
// shared); plain data, so that reading it costs no more than a load.
struct LastFace {
    FT_Face Face;
    uint64_t Generation;
    ProgramMemo *Memo;
};
thread_local LastFace t_lastFace{nullptr, 0, nullptr};

ProgramMemo *faceMemoOf(FT_Face Face, uint64_t generation) {
    constexpr size_t kMaxFaces = 64;
    ThreadMemos &t = t_memos;
    if (t.FacesGeneration != generation || t.Faces.size() >= kMaxFaces) {
        t.Faces.clear();
        t.FacesGeneration = generation;
    }
    ProgramMemo *memo = nullptr;
    bool known = false;
    for (const auto &[face, m] : t.Faces)
        if (face == Face) {
            memo = m;
            known = true;
        }
    SharedFace shared;
    if (!known && fontFaces().Find(Face, shared)) {
        for (const std::unique_ptr<ProgramMemo> &p : t.Programs)
            if (p->Data == shared.Data && p->Size == shared.Size && p->Index == shared.Index)
                memo = p.get();
        if (!memo) {
            auto p = std::make_unique<ProgramMemo>();
            p->Data = shared.Data;
            p->Size = shared.Size;
            p->Index = shared.Index;
            memo = t.Programs.emplace_back(std::move(p)).get();
        }
    }
    if (!known)
        t.Faces.emplace_back(Face, memo);
    t_lastFace = LastFace{Face, generation, memo};
    return memo;
}

// This thread's memo of the program of Face, or null when the face is not a shared one.
inline ProgramMemo *faceMemo(FT_Face Face) {
    const uint64_t generation = g_faceGeneration.load(std::memory_order_acquire);
    const LastFace &last = t_lastFace;
    if (last.Face == Face && last.Generation == generation)
        return last.Memo;
    return faceMemoOf(Face, generation);
}

// Set while the PDF library loads a simple font on this thread.
thread_local bool t_simpleFont = false;

bool simpleFontDict(fz_context *Ctx, pdf_obj *Dict) {
    pdf_obj *subtype = pdf_dict_get(Ctx, Dict, PDF_NAME(Subtype));
    if (pdf_name_eq(Ctx, subtype, PDF_NAME(Type1)) ||
        pdf_name_eq(Ctx, subtype, PDF_NAME(MMType1)) ||
        pdf_name_eq(Ctx, subtype, PDF_NAME(TrueType)))
        return true;
    return !pdf_name_eq(Ctx, subtype, PDF_NAME(Type0)) &&
           !pdf_name_eq(Ctx, subtype, PDF_NAME(Type3)) &&
           !pdf_dict_get(Ctx, Dict, PDF_NAME(CharProcs)) &&
           !pdf_dict_get(Ctx, Dict, PDF_NAME(DescendantFonts));
}

// Bytes that stay for the process: the read-only data of a loaded object.
bool builtinProgram(const FT_Byte *Data) {
    Dl_info info;
    return Data && dladdr(Data, &info) != 0;
}

// The fonts loaded for one page may use embedded font programs of this many bytes, each program
// counted once a page however many fonts use it, and twice (its bytes and a face of them),
// whatever route the library loads them on and whether programs are shared or not (so that
// both give one result): past it a font is drawn with a built-in program, as the library draws
// a font whose program it cannot read, and the page says so (a page event). A program is read
// only as far as the page's room (readProgram): one beyond it is never read whole. Counted on
// the thread since its page was loaded (BeginPageFonts).
constexpr uint64_t kPageFontBytes = uint64_t(256) << 20;
std::atomic<uint64_t> g_pageFontBytes{kPageFontBytes};
thread_local uint64_t t_pageFonts = 0;

// A program counted for the page: its document and stream object number.
struct PageProgram {
    const void *Doc;
    int Num;
    bool operator==(const PageProgram &) const = default;
};
struct PageProgramHash {
    size_t operator()(const PageProgram &P) const {
        return std::hash<const void *>()(P.Doc) * 31 + std::hash<int>()(P.Num);
    }
};
thread_local std::unordered_set<PageProgram, PageProgramHash> t_pagePrograms;

// The bytes a program not counted yet may have on the page (half its room: bytes and face).
uint64_t pageProgramRoom() {
    const uint64_t bound = g_pageFontBytes.load(std::memory_order_relaxed);
    return bound > t_pageFonts ? (bound - t_pageFonts) / 2 : 0;
}

bool pageProgramCounted(const void *Doc, int Num) {
    return Num && t_pagePrograms.count(PageProgram{Doc, Num}) != 0;
}

// "12 MB", "300 KB" or "80 bytes" (to the nearest).
std::string fontBytesText(uint64_t Bytes) {
    if (Bytes >= (uint64_t(1) << 20))
        return std::to_string((Bytes + (uint64_t(1) << 19)) >> 20) + " MB";
    if (Bytes >= 1024)
        return std::to_string((Bytes + 512) >> 10) + " KB";
    return std::to_string(Bytes) + " bytes";
}

// The page event of a program (Num 0: bytes no program stream names) of Size bytes (or more,
// with AtLeast) that did not fit the page.
void pageFontFallback(int Num, uint64_t Size, bool AtLeast) {
    const std::string program =
        Num ? "embedded font program " + std::to_string(Num) + " 0 R" : "an embedded font program";
    nv::sdk::detail::AddPageEvent(
        nv::sdk::detail::PageEventKind::FontFallback,
        program + " (" + (AtLeast ? "over " : "") + fontBytesText(Size) + ") passes the page's " +
            fontBytesText(g_pageFontBytes.load(std::memory_order_relaxed)) +
            " of embedded font programs: its font is drawn with a built-in one");
}

// Whether a program of Size bytes (Num: its stream in Doc; 0: bytes no stream names) fits the
// page: counted when new to the page, a page event when it does not fit.
bool pageFontRoom(const void *Doc, int Num, uint64_t Size) {
    if (pageProgramCounted(Doc, Num))
        return true;
    if (Size <= pageProgramRoom()) {
        t_pageFonts += 2 * Size;
        if (Num)
            t_pagePrograms.insert(PageProgram{Doc, Num});
        return true;
    }
    pageFontFallback(Num, Size, false);
    return false;
}

bool sharableFormat(FT_Face Face) {
    const char *format = FT_Get_Font_Format(Face);
    return format && (std::strcmp(format, "CFF") == 0 || std::strcmp(format, "Type 1") == 0);
}

// Gives a face the character map a face just opened has (a Unicode map when there is one).
void openedCharmap(FT_Face Face) {
    if (FT_Select_Charmap(Face, FT_ENCODING_UNICODE) != 0)
        Face->charmap = nullptr;
}

// ---- Embedded font programs ----

// The object a stream reference leads to now, where its table entry places it and its data,
// and the bytes the entry holds in memory (an edited stream): together they say which stream a
// reading of it reads (a rebuilt table may keep the object read before and place the data
// elsewhere).
struct StreamIdentity {
    pdf_obj *Stream = nullptr;
    int64_t Offset = 0, DataOffset = 0;
    const fz_buffer *Edited = nullptr;
    size_t EditedLen = 0;

    bool operator==(const StreamIdentity &) const = default;
};

// What is kept of one embedded font program stream, an item of the library's store keyed by
// the stream's reference: the stream object it was read from and the library's read of it, the
// first simple font whose bytes are what the library makes of that read (the source of the
// bytes and face handed to later loads), and the simple fonts loaded from it that differ from
// each other (a few). A record stands for the stream it was read from only: a reference that
// now leads to another object (the table rebuilt, the stream edited) is read anew, and its
// bytes compared with the record's.
constexpr int kProgramMaxFonts = 4;
struct ProgramRecord {
    fz_storable storable;    // first: the store hands this back
    StreamIdentity Identity; // the stream as read (Identity.Stream: a reference of ours)
    fz_buffer *Read;         // the library's read of the stream
    fz_font *Source;         // see above; null: none yet
    int Count;
    fz_font *Fonts[kProgramMaxFonts];
};
// Guards Identity, Source, Count and Fonts of every ProgramRecord.
std::mutex g_programsMutex;

void dropProgramRecord(fz_context *Ctx, fz_storable *Item) {
    auto *p = reinterpret_cast<ProgramRecord *>(Item);
    for (int i = 0; i < p->Count; ++i)
        fz_drop_font(Ctx, p->Fonts[i]);
    fz_drop_font(Ctx, p->Source);
    fz_drop_buffer(Ctx, p->Read);
    pdf_drop_obj(Ctx, p->Identity.Stream);
    fz_free(Ctx, p);
}

int charmapIndex(FT_Face Face) {
    return Face->charmap ? FT_Get_Charmap_Index(Face->charmap) : -1;
}

// Whether two fonts loaded from one program stream give the same glyphs, metrics and name:
// what the library set while loading them is the same, and so are the program's bytes.
bool alikeFonts(fz_context *Ctx, fz_font *A, fz_font *B) {
    const auto a = static_cast<FT_Face>(A->ft_face), b = static_cast<FT_Face>(B->ft_face);
    if (!a || !b || A->t3procs || B->t3procs || !A->buffer || !B->buffer)
        return false;
    if (std::strncmp(A->name, B->name, sizeof A->name) != 0 ||
        std::memcmp(&A->flags, &B->flags, sizeof A->flags) != 0 ||
        std::memcmp(&A->bbox, &B->bbox, sizeof A->bbox) != 0 || A->glyph_count != B->glyph_count ||
        A->use_glyph_bbox != B->use_glyph_bbox || A->width_count != B->width_count ||
        A->width_default != B->width_default || !A->width_table != !B->width_table ||
        (A->width_table &&
         std::memcmp(A->width_table, B->width_table, sizeof(short) * size_t(A->width_count)) != 0))
        return false;
    if (a->num_glyphs != b->num_glyphs || a->face_flags != b->face_flags ||
        a->style_flags != b->style_flags || a->face_index != b->face_index ||
        a->units_per_EM != b->units_per_EM || charmapIndex(a) != charmapIndex(b))
        return false;
    unsigned char *da = nullptr, *db = nullptr;
    const size_t na = fz_buffer_storage(Ctx, A->buffer, &da);
    const size_t nb = fz_buffer_storage(Ctx, B->buffer, &db);
    return na == nb && (da == db || std::memcmp(da, db, na) == 0);
}

// The font descriptor of a font dictionary: its own, or a Type 0 font's descendant's.
pdf_obj *fontDescriptor(fz_context *Ctx, pdf_obj *Dict) {
    pdf_obj *descriptor = pdf_dict_get(Ctx, Dict, PDF_NAME(FontDescriptor));
    if (!descriptor &&
        pdf_name_eq(Ctx, pdf_dict_get(Ctx, Dict, PDF_NAME(Subtype)), PDF_NAME(Type0)))
        descriptor = pdf_dict_get(
            Ctx, pdf_array_get(Ctx, pdf_dict_get(Ctx, Dict, PDF_NAME(DescendantFonts)), 0),
            PDF_NAME(FontDescriptor));
    return descriptor;
}

// The embedded program stream a font dictionary's descriptor names, as the library looks for
// it; null when there is none.
pdf_obj *programStream(fz_context *Ctx, pdf_obj *Dict) {
    pdf_obj *descriptor = fontDescriptor(Ctx, Dict);
    if (!descriptor)
        return nullptr;
    pdf_obj *program = pdf_dict_get(Ctx, descriptor, PDF_NAME(FontFile));
    if (!program)
        program = pdf_dict_get(Ctx, descriptor, PDF_NAME(FontFile2));
    if (!program)
        program = pdf_dict_get(Ctx, descriptor, PDF_NAME(FontFile3));
    return pdf_is_indirect(Ctx, program) && pdf_is_stream(Ctx, program) ? program : nullptr;
}

StreamIdentity identityOf(fz_context *Ctx, pdf_document *Doc, pdf_obj *Ref) {
    StreamIdentity id;
    fz_try(Ctx) {
        id.Stream = pdf_resolve_indirect(Ctx, Ref);
        const pdf_xref_entry *entry = pdf_get_xref_entry(Ctx, Doc, pdf_to_num(Ctx, Ref));
        if (entry) {
            id.Offset = entry->ofs;
            id.DataOffset = entry->stm_ofs;
        }
        if (entry && entry->stm_buf) {
            id.Edited = entry->stm_buf;
            id.EditedLen = entry->stm_buf->len;
        }
    }
    fz_catch(Ctx) {
        id = StreamIdentity{};
    }
    return id;
}

bool sameStream(const ProgramRecord *Record, const StreamIdentity &Id) {
    std::lock_guard<std::mutex> lock(g_programsMutex);
    return Id.Stream && Record->Identity == Id;
}

bool sameBytes(const fz_buffer *A, const fz_buffer *B) {
    return A == B || (A->len == B->len && std::memcmp(A->data, B->data, A->len) == 0);
}

// A font loading over an embedded program stream (its descriptor's, or its descendant's): the
// record of the stream (kept for the load), found when the load starts or made by its first
// reading of the stream, and the record's source font when it has one (kept).
struct ProgramLoad {
    pdf_document *Doc;
    int Num;     // the program stream's object number; 0: no program, nothing to hand
    bool Simple; // a simple font: it may be handed the source's face
    bool Share;  // programs are shared: the load records and is handed what is recorded
    ProgramRecord *Record;
    fz_font *Source;
};
// Loads nest (a Type 3 font's glyphs may use fonts of their own); deeper ones hand nothing.
constexpr int kMaxLoadDepth = 8;
thread_local ProgramLoad t_loads[kMaxLoadDepth];
thread_local int t_loadDepth = 0;

inline ProgramLoad *currentLoad() {
    const int depth = t_loadDepth;
    return depth > 0 && depth <= kMaxLoadDepth ? &t_loads[depth - 1] : nullptr;
}

// Takes Record (and its source font) for Load; Record is kept by the caller already.
void takeRecord(fz_context *Ctx, ProgramLoad *Load, ProgramRecord *Record) {
    fz_drop_font(Ctx, Load->Source);
    Load->Source = nullptr;
    if (Load->Record)
        fz_drop_storable(Ctx, &Load->Record->storable);
    Load->Record = Record;
    std::lock_guard<std::mutex> lock(g_programsMutex);
    if (Record->Source)
        Load->Source = fz_keep_font(Ctx, Record->Source);
}

// Fills Load for a font about to load from Dict: its program stream and, when programs are
// shared (Share), the record of it, when the record stands for the stream the reference leads
// to now. Errors leave it handing nothing.
void prepareProgramLoad(fz_context *Ctx, pdf_document *Doc, pdf_obj *Dict, bool Simple, bool Share,
                        ProgramLoad *Load) {
    *Load = ProgramLoad{};
    fz_try(Ctx) {
        pdf_obj *program = programStream(Ctx, Dict);
        if (program) {
            Load->Doc = Doc;
            Load->Num = pdf_to_num(Ctx, program);
            Load->Simple = Simple;
            Load->Share = Share;
        }
        if (program && Share) {
            auto *known =
                static_cast<ProgramRecord *>(pdf_find_item(Ctx, dropProgramRecord, program));
            if (known && sameStream(known, identityOf(Ctx, Doc, program)))
                takeRecord(Ctx, Load, known);
            else if (known)
                fz_drop_storable(Ctx, &known->storable);
        }
    }
    fz_catch(Ctx) {
        fz_drop_font(Ctx, Load->Source);
        if (Load->Record)
            fz_drop_storable(Ctx, &Load->Record->storable);
        *Load = ProgramLoad{};
    }
}

void finishProgramLoad(fz_context *Ctx, ProgramLoad *Load) {
    fz_drop_font(Ctx, Load->Source);
    if (Load->Record)
        fz_drop_storable(Ctx, &Load->Record->storable);
    *Load = ProgramLoad{};
}

// Reads the stream Ref whole when it holds at most Limit bytes (as the library reads it:
// through its filters, an error ending it as the end of its data); null when it holds more,
// which are not kept: *Size then gets the bytes it holds, counted on (not kept) up to Measure,
// or Measure + 1 when it holds more.
fz_buffer *readStreamWithin(fz_context *Ctx, pdf_obj *Ref, uint64_t Limit, uint64_t Measure,
                            uint64_t *Size) {
    fz_stream *volatile stm = nullptr;
    fz_buffer *volatile buf = nullptr;
    volatile bool over = false;
    volatile uint64_t counted = 0;
    fz_try(Ctx) {
        stm = pdf_open_stream(Ctx, Ref);
        buf = fz_new_buffer(Ctx, 16384);
        for (;;) {
            // Doubled, never beyond the first byte past the limit: few copies of a large
            // program, and none of a program refused.
            if (buf->len == buf->cap)
                fz_resize_buffer(Ctx, buf, size_t(std::min<uint64_t>(2 * buf->cap, Limit + 1)));
            const size_t n = fz_read(Ctx, stm, buf->data + buf->len, buf->cap - buf->len);
            if (n == 0)
                break;
            buf->len += n;
            if (buf->len > Limit) {
                over = true;
                break;
            }
        }
        if (over) {
            // The program's size for the page's event, read on without keeping it.
            counted = buf->len;
            fz_drop_buffer(Ctx, buf);
            buf = nullptr;
            while (counted <= Measure) {
                const size_t n = fz_skip(Ctx, stm, size_t(1) << 20);
                if (n == 0)
                    break;
                counted = counted + n;
            }
        } else {
            fz_trim_buffer(Ctx, buf);
        }
    }
    fz_always(Ctx) {
        fz_drop_stream(Ctx, stm);
    }
    fz_catch(Ctx) {
        fz_drop_buffer(Ctx, buf);
        if (!over)
            fz_rethrow(Ctx);
        buf = nullptr; // an error while counting ends the count
    }
    if (over) {
        *Size = std::min<uint64_t>(uint64_t(counted), Measure + 1);
        return nullptr;
    }
    return buf;
}

// A reading of Load's program stream Ref, for the page: one read before for the page is read
// as the library reads it; a new one only as far as the page's room, and counted. Past the
// room it throws (nothing kept), so that the library draws the font with a built-in program.
// Throws as the library's reading does.
fz_buffer *readProgram(fz_context *Ctx, const ProgramLoad *Load, pdf_obj *Ref) {
    if (pageProgramCounted(Load->Doc, Load->Num))
        return __real_pdf_load_stream(Ctx, Ref);
    const uint64_t room = pageProgramRoom();
    // A program stored without a filter has the length its dictionary gives: one beyond the
    // room is refused before a byte is read.
    pdf_obj *stream = pdf_resolve_indirect(Ctx, Ref);
    const int64_t stored = pdf_dict_get(Ctx, stream, PDF_NAME(Filter))
                               ? -1
                               : pdf_to_int64(Ctx, pdf_dict_get(Ctx, stream, PDF_NAME(Length)));
    if (stored > 0 && uint64_t(stored) > room) {
        pageFontFallback(Load->Num, uint64_t(stored), false);
        fz_throw(Ctx, FZ_ERROR_GENERIC, "embedded font program beyond the page's bound");
    }
    const uint64_t bound = g_pageFontBytes.load(std::memory_order_relaxed);
    uint64_t size = 0;
    fz_buffer *bytes = readStreamWithin(Ctx, Ref, room, bound, &size);
    if (!bytes) {
        pageFontFallback(Load->Num, std::min(size, bound), size > bound);
        fz_throw(Ctx, FZ_ERROR_GENERIC, "embedded font program beyond the page's bound");
    }
    pageFontRoom(Load->Doc, Load->Num, bytes->len);
    return bytes;
}

// The bytes a reading of the program stream Ref in Load is handed without reading it: the
// source font's bytes, else the record's read; null when the stream must be read.
fz_buffer *handedBytes(fz_context *Ctx, const ProgramLoad *Load) {
    if (!Load->Record)
        return nullptr;
    return fz_keep_buffer(Ctx, Load->Source ? Load->Source->buffer : Load->Record->Read);
}

// After a reading of the program stream Ref in Load gave Bytes (kept by the caller): when the
// load's record (or the store's, for a stream the reference now leads to anew) holds the same
// bytes, it stands for the stream now and Bytes are exchanged for what it hands; else a record
// of this reading replaces it. Returns the bytes to give the library. Errors leave Bytes.
fz_buffer *recordReading(fz_context *Ctx, ProgramLoad *Load, pdf_obj *Ref, fz_buffer *Bytes) {
    ProgramRecord *volatile created = nullptr;
    fz_buffer *volatile out = Bytes;
    fz_try(Ctx) {
        const StreamIdentity id = identityOf(Ctx, Load->Doc, Ref);
        auto *known = static_cast<ProgramRecord *>(pdf_find_item(Ctx, dropProgramRecord, Ref));
        if (known && id.Stream && sameBytes(known->Read, Bytes)) {
            // The same program under a reference that now leads to another object.
            pdf_keep_obj(Ctx, id.Stream);
            pdf_obj *before = nullptr;
            {
                std::lock_guard<std::mutex> lock(g_programsMutex);
                before = std::exchange(known->Identity, id).Stream;
            }
            pdf_drop_obj(Ctx, before);
            takeRecord(Ctx, Load, known);
            out = handedBytes(Ctx, Load);
            fz_drop_buffer(Ctx, Bytes);
        } else {
            if (known) {
                fz_drop_storable(Ctx, &known->storable);
                pdf_remove_item(Ctx, dropProgramRecord, Ref);
            }
            if (id.Stream) {
                created = static_cast<ProgramRecord *>(fz_calloc(Ctx, 1, sizeof(ProgramRecord)));
                FZ_INIT_STORABLE(created, 1, dropProgramRecord);
                created->Identity = id;
                pdf_keep_obj(Ctx, id.Stream);
                created->Read = fz_keep_buffer(Ctx, Bytes);
                pdf_store_item(Ctx, Ref, created, sizeof(ProgramRecord) + Bytes->len);
                takeRecord(Ctx, Load, created);
                created = nullptr; // the load's now
            }
        }
    }
    fz_catch(Ctx) {
        if (created)
            fz_drop_storable(Ctx, &created->storable);
        fz_warn(Ctx, "font program not shared: %s", fz_caught_message(Ctx));
    }
    return out;
}

// The font of Known alike Font, or null after Font joins Known (when there is room).
fz_font *programFontLike(fz_context *Ctx, ProgramRecord *Known, fz_font *Font) {
    std::lock_guard<std::mutex> lock(g_programsMutex);
    for (int i = 0; i < Known->Count; ++i)
        if (Known->Fonts[i] == Font || alikeFonts(Ctx, Known->Fonts[i], Font))
            return Known->Fonts[i];
    if (Known->Count < kProgramMaxFonts)
        Known->Fonts[Known->Count++] = fz_keep_font(Ctx, Font);
    return nullptr;
}

// Whether Font's bytes are what the library makes of Read, the bytes of an embedded program
// stream, before it opens a face of them: Read itself (or bytes alike), or the CFF table of an
// OpenType program ("OTTO"), which the library copies out. Handed to a later load instead of
// the stream's bytes, they give it what its own read would have.
bool bytesOfRead(const fz_buffer *Read, const fz_buffer *Font) {
    if (sameBytes(Read, Font))
        return true;
    const unsigned char *d = Read->data;
    const size_t n = Read->len;
    if (n <= 12 || std::memcmp(d, "OTTO", 4) != 0)
        return false;
    auto u32 = [d](size_t at) {
        return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 |
               uint32_t(d[at + 3]);
    };
    const size_t tables = size_t(d[4]) << 8 | d[5];
    for (size_t i = 0; i < tables && 12 + 16 * i + 16 <= n; ++i) {
        const size_t at = 12 + 16 * i;
        if (std::memcmp(d + at, "CFF ", 4) != 0)
            continue;
        const size_t offset = u32(at + 8), length = u32(at + 12);
        return offset <= n && length <= n - offset && Font->len == length &&
               std::memcmp(d + offset, Font->data, length) == 0;
    }
    return false;
}

// After a simple font loaded from Dict: the record of its program gets the font as its source
// when it has none and the font's bytes are what the library makes of the record's read; the
// font is exchanged for one alike loaded before from the program, or kept for those that
// follow. Only a font no one else holds yet is exchanged. Errors leave the font as it was
// loaded.
void shareProgramFont(fz_context *Ctx, pdf_font_desc *Desc, const ProgramLoad *Load) {
    fz_font *mine = Desc->font;
    ProgramRecord *record = Load ? Load->Record : nullptr;
    if (!record || !Desc->is_embedded || !mine || !mine->ft_face || mine->t3procs || !mine->buffer)
        return;
    {
        std::lock_guard<std::mutex> lock(g_programsMutex);
        if (!record->Source && bytesOfRead(record->Read, mine->buffer))
            record->Source = fz_keep_font(Ctx, mine);
    }
    fz_font *same = programFontLike(Ctx, record, mine);
    if (same && same != mine && mine->refs == 1) {
        Desc->font = fz_keep_font(Ctx, same);
        fz_drop_font(Ctx, mine);
        g_programShares.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

namespace nv::sdk {

bool ShareBuiltinFontFaces(bool On) noexcept {
    return g_shareFaces.exchange(On, std::memory_order_relaxed);
}

bool ShareEmbeddedFontPrograms(bool On) noexcept {
    return g_sharePrograms.exchange(On, std::memory_order_relaxed);
}

namespace detail {

void BeginPageFonts() noexcept {
    t_pageFonts = 0;
    t_pagePrograms.clear();
}

uint64_t SetPageFontBytes(uint64_t Bytes) noexcept {
    return g_pageFontBytes.exchange(Bytes ? Bytes : kPageFontBytes, std::memory_order_relaxed);
}

uint64_t FontFaceShares() noexcept {
    return g_faceShares.load(std::memory_order_relaxed);
}

uint64_t FontProgramShares() noexcept {
    return g_programShares.load(std::memory_order_relaxed);
}

uint64_t FontProgramFaceShares() noexcept {
    return g_programFaceShares.load(std::memory_order_relaxed);
}

uint64_t FontFaceWrapCalls(FontFaceWrap Wrap) noexcept {
    return Wrap < FontFaceWrap::Count ? t_wrapCalls[size_t(Wrap)] : 0;
}

uint64_t GlyphNameMemoAnswers() noexcept {
    return t_nameMemoAnswers;
}

const char *FontFaceWrapName(FontFaceWrap Wrap) noexcept {
    static const char *const names[] = {
        "FT_New_Memory_Face",         "FT_Done_Library", "FT_Get_Advance",
        "FT_Get_Name_Index",          "pdf_load_font",   "fz_bound_glyph",
        "fz_unicode_from_glyph_name", "pdf_load_stream"};
    static_assert(std::size(names) == size_t(FontFaceWrap::Count));
    return Wrap < FontFaceWrap::Count ? names[size_t(Wrap)] : "";
}

} // namespace detail
} // namespace nv::sdk

extern "C" {

FT_Error __wrap_FT_New_Memory_Face(FT_Library Library, const FT_Byte *Data, FT_Long Size,
                                   FT_Long Index, FT_Face *Face) {
    countWrap(FontFaceWrap::NewMemoryFace);
    // The face of the source font of an embedded program, when a simple font's load opens
    // one of the bytes it was handed, given the character map a face just opened has.
    if (const ProgramLoad *load = currentLoad(); load && load->Simple && load->Source) {
        const auto face = static_cast<FT_Face>(load->Source->ft_face);
        const fz_buffer *bytes = load->Source->buffer;
        if (face && Data == bytes->data && size_t(Size) == bytes->len &&
            Index == face->face_index && face->glyph && Library == face->glyph->library) {
            const FT_Error err = FT_Reference_Face(face);
            if (!err) {
                openedCharmap(face);
                *Face = face;
                g_programFaceShares.fetch_add(1, std::memory_order_relaxed);
            }
            return err;
        }
    }
    const bool shareBuiltin = t_simpleFont && g_shareFaces.load(std::memory_order_relaxed);
    if (!shareBuiltin && t_loadDepth == 0)
        return __real_FT_New_Memory_Face(Library, Data, Size, Index, Face);
    FontFaces &faces = fontFaces();
    std::unique_lock<std::mutex> lock(faces.Mutex, std::defer_lock);
    if (shareBuiltin) {
        lock.lock();
        // A face already shared was opened from a built-in program: the address check (a
        // search of the loaded objects) is needed only for a new one.
        for (const SharedFace &f : faces.Faces)
            if (f.Library == Library && f.Data == Data && f.Size == Size && f.Index == Index) {
                const FT_Error err = FT_Reference_Face(f.Face);
                if (!err) {
                    *Face = f.Face;
                    g_faceShares.fetch_add(1, std::memory_order_relaxed);
                }
                return err;
            }
    }
    if (!builtinProgram(Data)) {
        // A face of a program read for the page counts nothing more; one of bytes no program
        // stream of the load names counts here.
        const ProgramLoad *load = currentLoad();
        if (t_loadDepth > 0 && !pageFontRoom(load ? load->Doc : nullptr, load ? load->Num : 0,
                                             uint64_t(Size > 0 ? Size : 0)))
            return FT_Err_Out_Of_Memory;
        return __real_FT_New_Memory_Face(Library, Data, Size, Index, Face);
    }
    const FT_Error err = __real_FT_New_Memory_Face(Library, Data, Size, Index, Face);
    if (!shareBuiltin || err || !sharableFormat(*Face) || FT_Reference_Face(*Face) != 0)
        return err;
    faces.Faces.push_back(SharedFace{Library, Data, Size, Index, *Face});
    g_faceGeneration.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

// A library that goes destroys its faces, the shared ones too.
FT_Error __wrap_FT_Done_Library(FT_Library Library) {
    countWrap(FontFaceWrap::DoneLibrary);
    {
        FontFaces &faces = fontFaces();
        std::lock_guard<std::mutex> lock(faces.Mutex);
        const size_t removed =
            std::erase_if(faces.Faces, [&](const SharedFace &f) { return f.Library == Library; });
        if (removed)
            g_faceGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
    return __real_FT_Done_Library(Library);
}

// Unscaled advances depend on the glyph and the flags only.
FT_Error __wrap_FT_Get_Advance(FT_Face Face, FT_UInt Glyph, FT_Int32 Flags, FT_Fixed *Advance) {
    countWrap(FontFaceWrap::GetAdvance);
    ProgramMemo *memo = (Flags & FT_LOAD_NO_SCALE) && Face && FT_Long(Glyph) < Face->num_glyphs
                            ? faceMemo(Face)
                            : nullptr;
    if (!memo)
        return __real_FT_Get_Advance(Face, Glyph, Flags, Advance);
    if (!memo->LastAdvances || memo->LastFlags != Flags) {
        memo->LastAdvances = nullptr;
        for (auto &[flags, advances] : memo->Advances)
            if (flags == Flags)
                memo->LastAdvances = &advances;
        if (!memo->LastAdvances)
            memo->LastAdvances =
                &memo->Advances
                     .emplace_back(Flags,
                                   std::vector<FT_Fixed>(size_t(Face->num_glyphs), kFaceNoAdvance))
                     .second;
        memo->LastFlags = Flags;
    }
    std::vector<FT_Fixed> &table = *memo->LastAdvances;
    if (Glyph < table.size() && table[Glyph] != kFaceNoAdvance) {
        *Advance = table[Glyph];
        return 0;
    }
    const FT_Error err = __real_FT_Get_Advance(Face, Glyph, Flags, Advance);
    if (!err && Glyph < table.size())
        table[Glyph] = *Advance;
    return err;
}

FT_UInt __wrap_FT_Get_Name_Index(FT_Face Face, const FT_String *Name) {
    countWrap(FontFaceWrap::GetNameIndex);
    ProgramMemo *memo = Name && Face ? faceMemo(Face) : nullptr;
    if (!memo)
        return __real_FT_Get_Name_Index(Face, Name);
    FT_UInt glyph = 0;
    if (memo->Names.Find(Name, glyph))
        return glyph;
    glyph = __real_FT_Get_Name_Index(Face, Name);
    memo->Names.Put(Name, glyph);
    return glyph;
}

// Each simple font maps its 256 codes' glyph names to Unicode through a search of the
// library's name list; the answer depends on the name only. Remembered only while faces are
// shared, like everything else here.
int __wrap_fz_unicode_from_glyph_name(const char *Name) {
    countWrap(FontFaceWrap::UnicodeFromGlyphName);
    thread_local NameMemo<int> memo;
    int unicode = 0;
    if (!Name || !g_shareFaces.load(std::memory_order_relaxed))
        return __real_fz_unicode_from_glyph_name(Name);
    if (memo.Find(Name, unicode)) {
        ++t_nameMemoAnswers;
        return unicode;
    }
    unicode = __real_fz_unicode_from_glyph_name(Name);
    memo.Put(Name, unicode);
    return unicode;
}

pdf_font_desc *__wrap_pdf_load_font(fz_context *Ctx, pdf_document *Doc, pdf_obj *Rdb,
                                    pdf_obj *Dict) {
    countWrap(FontFaceWrap::LoadFont);
    // A font whose load lost objects (or fell back past the page's bound) comes with them.
    if (void *kept = nv::sdk::detail::FindLossyResource(Ctx, Dict, PdfResourceKind::Font))
        return static_cast<pdf_font_desc *>(kept);
    const size_t mark = nv::sdk::detail::PageEventMark();
    const bool outer = t_simpleFont;
    const volatile int depth = t_loadDepth;
    ProgramLoad *const volatile load = depth < kMaxLoadDepth ? &t_loads[depth] : nullptr;
    if (load)
        *load = ProgramLoad{};
    t_loadDepth = depth + 1;
    pdf_font_desc *volatile font = nullptr;
    volatile bool simple = false;
    const volatile bool share = g_sharePrograms.load(std::memory_order_relaxed);
    fz_try(Ctx) {
        simple = simpleFontDict(Ctx, Dict);
        t_simpleFont = simple;
        if (load)
            prepareProgramLoad(Ctx, Doc, Dict, simple, share, load);
        font = __real_pdf_load_font(Ctx, Doc, Rdb, Dict);
        if (font && simple && share && load) {
            shareProgramFont(Ctx, font, load);
            // A face of the program's source font is left with the map a face just opened
            // has, as every font that uses it after loading (the library's reading of some
            // Chinese simple fonts does) would find a face of its own.
            if (load->Record && font->font && font->font->ft_face) {
                std::lock_guard<std::mutex> lock(g_programsMutex);
                const fz_font *source = load->Record->Source;
                if (source && source->ft_face == font->font->ft_face)
                    openedCharmap(static_cast<FT_Face>(font->font->ft_face));
            }
        }
    }
    fz_always(Ctx) {
        t_simpleFont = outer;
        if (load)
            finishProgramLoad(Ctx, load);
        t_loadDepth = depth;
    }
    fz_catch(Ctx) {
        fz_rethrow(Ctx);
    }
    nv::sdk::detail::StoreLossyResource(Ctx, Dict, PdfResourceKind::Font, font, mark);
    return font;
}

// The library reads a font's embedded program (pdf_load_embedded_font), once or more in one
// load (a simple font on its route for Chinese fonts reads it twice). Every reading of a
// program a record stands for is handed the record's bytes without reading; another reading
// is compared with the record and exchanged for its bytes when alike, else recorded.
fz_buffer *__wrap_pdf_load_stream(fz_context *Ctx, pdf_obj *Ref) {
    countWrap(FontFaceWrap::LoadStream);
    ProgramLoad *load = currentLoad();
    if (!load || !load->Num || !pdf_is_indirect(Ctx, Ref) || pdf_to_num(Ctx, Ref) != load->Num ||
        pdf_get_indirect_document(Ctx, Ref) != load->Doc)
        return __real_pdf_load_stream(Ctx, Ref);
    if (load->Record) {
        // Handed what the record holds, counted for the page as its reading would be.
        if (!pageFontRoom(load->Doc, load->Num, load->Record->Read->len))
            fz_throw(Ctx, FZ_ERROR_GENERIC, "embedded font program beyond the page's bound");
        return handedBytes(Ctx, load);
    }
    fz_buffer *bytes = readProgram(Ctx, load, Ref);
    return load->Share ? recordReading(Ctx, load, Ref, bytes) : bytes;
}

// The library keeps glyph boxes per font (its table made on the first box asked for); fonts of
// one shared face compute each box once. The box is taken untransformed and transformed here,
// as the library does with its own; the font's own box, which the library falls back on, is
// part of the key.
fz_rect __wrap_fz_bound_glyph(fz_context *Ctx, fz_font *Font, int Glyph, fz_matrix Trm) {
    countWrap(FontFaceWrap::BoundGlyph);
    ProgramMemo *memo = Font && Font->ft_face && Glyph >= 0
                            ? faceMemo(static_cast<FT_Face>(Font->ft_face))
                            : nullptr;
    if (!memo)
        return __real_fz_bound_glyph(Ctx, Font, Glyph, Trm);
    GlyphBoxKey key;
    key.Glyph = Glyph;
    static_assert(sizeof(Font->flags) <= sizeof(key.Flags));
    std::memcpy(&key.Flags, &Font->flags, sizeof(Font->flags));
    key.Width = !Font->flags.ft_stretch || !Font->width_table ? -1
                : Glyph < Font->width_count                   ? Font->width_table[Glyph]
                                                              : Font->width_default;
    key.Box[0] = Font->bbox.x0;
    key.Box[1] = Font->bbox.y0;
    key.Box[2] = Font->bbox.x1;
    key.Box[3] = Font->bbox.y1;
    const auto known = memo->Boxes.find(key);
    if (known != memo->Boxes.end())
        return fz_transform_rect(known->second, Trm);
    const fz_rect box = __real_fz_bound_glyph(Ctx, Font, Glyph, fz_identity);
    if (memo->Boxes.size() >= kFaceMaxBoxes)
        memo->Boxes.clear();
    memo->Boxes.emplace(key, box);
    return fz_transform_rect(box, Trm);
}

} // extern "C"
