// The PDF object of the real SDK over MuPDF: loading, pages, page text and rendering.
// MuPDF reports failures by setjmp/longjmp: every MuPDF call runs inside fz_try in a plain
// function that holds no C++ object with a destructor, so no unwinding crosses a longjmp.
#include "imaging/sdk/nvImagingSdk_internal.h"
#include "imaging/sdk/nvImagingSdk_pdfcensus.h"
#include "imaging/sdk/nvImagingSdk_pdfprint.h"
#include "imaging/sdk/nvImagingSdk_pdftree.h"
#include "imaging/sdk/nvImagingSdk_pdfwrite.h"

#include "foundation/nvUnicode.h"

#include <fontconfig/fontconfig.h>
#include <leptonica/allheaders.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace nv::sdk::detail {

namespace {

// The object number a MuPDF message names right after Prefix ("... (N 0 R)"), or -1.
long mupdfMessageObject(const char *message, const char *prefix, size_t length) {
    if (std::strncmp(message, prefix, length) != 0)
        return -1;
    long num = -1;
    const char *end = message + std::strlen(message);
    const auto [at, ec] = std::from_chars(message + length, end, num);
    return ec == std::errc() && at != message + length ? num : -1;
}

// The object MuPDF last refused as beyond the document's cross-reference table, on this thread.
thread_local long t_outOfRange = -1;

// A page being loaded on this thread: what MuPDF said meanwhile of objects beyond the table
// (the number and the message), judged once the page is loaded (RealPDF::judgeBeyondTable).
struct PageReading;
thread_local PageReading *t_reading = nullptr;
struct PageReading {
    std::vector<std::pair<long, std::string>> Beyond;
    PageReading *Previous = t_reading;
    PageReading() { t_reading = this; }
    ~PageReading() { Stop(); }
    PageReading(const PageReading &) = delete;
    PageReading &operator=(const PageReading &) = delete;
    void Stop() {
        if (t_reading == this)
            t_reading = Previous;
    }
};

// MuPDF's warnings and errors. That an object a reference leads to did not load (damaged, in a
// compressed object stream given up, or beyond the cross-reference table) is counted as an
// object lost to the page being read. While a page loads, one beyond the table (MuPDF says so
// just before, as an error) is put aside: it may be a stale reference of an annotation, which
// loses nothing drawn (judged when the page is loaded).
void mupdfMessage(void *, const char *message) {
    static constexpr char kLost[] = "cannot load object (";
    static constexpr char kBeyond[] = "object out of range (";
    if (!message) {
        AddWarning("");
        return;
    }
    const long lost = mupdfMessageObject(message, kLost, sizeof kLost - 1);
    if (lost >= 0) {
        const bool beyond = lost == t_outOfRange;
        t_outOfRange = -1;
        if (beyond && t_reading) {
            try {
                t_reading->Beyond.emplace_back(lost, message);
                return;
            } catch (const std::bad_alloc &) {
                // counted as lost below
            }
        }
        AddPageEvent(PageEventKind::Lost, message);
        return;
    }
    t_outOfRange = mupdfMessageObject(message, kBeyond, sizeof kBeyond - 1);
    // MuPDF's lookup of what a page inherits (its box, rotation, resources) follows /Parent
    // some hundred levels at most: a page deeper in its tree cannot be drawn or read.
    if (std::strcmp(message, "too much recursion in tree (parents)") == 0 ||
        std::strcmp(message, "cycle in tree (parents)") == 0 ||
        std::strcmp(message, "cycle in page tree (parents)") == 0) {
        AddPageEvent(PageEventKind::Lost,
                     std::string("the page tree is too deep: the page lies deeper below its root "
                                 "than the PDF library reads, or its /Parent chain loops (") +
                         message + ")");
        return;
    }
    AddWarning(message);
}

// ---- Plain wrappers: C types only inside fz_try ----

// Documents of different PDF objects (each with a clone of the base context) share its resource
// store and may be combined; the contexts of every base share one set of locks.
std::mutex g_mupdfLocks[FZ_LOCK_MAX];
void lockMupdf(void *, int lock) {
    g_mupdfLocks[lock].lock();
}
void unlockMupdf(void *, int lock) {
    g_mupdfLocks[lock].unlock();
}

fz_context *newBaseContext() {
    static fz_locks_context locks{nullptr, lockMupdf, unlockMupdf};
    fz_context *ctx = fz_new_context(nullptr, &locks, FZ_STORE_DEFAULT);
    if (!ctx)
        return nullptr;
    fz_set_warning_callback(ctx, mupdfMessage, nullptr);
    fz_set_error_callback(ctx, mupdfMessage, nullptr);
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
    }
    fz_catch(ctx) {
        fz_drop_context(ctx);
        return static_cast<fz_context *>(nullptr);
    }
    return ctx;
}

// The process's own base (never dropped), and the base in use.
ProcessSlot<PdfBase> g_pdfBases;

// A clone of the base in use for a PDF object, which keeps the base in Base meanwhile.
fz_context *newContext(std::shared_ptr<PdfBase> &Base) {
    Base = CurrentPdfBase();
    fz_context *base = Base ? Base->Context() : nullptr;
    if (!base)
        return nullptr;
    fz_context *ctx = fz_clone_context(base);
    if (ctx) {
        fz_set_warning_callback(ctx, mupdfMessage, nullptr);
        fz_set_error_callback(ctx, mupdfMessage, nullptr);
    }
    return ctx;
}

// The first n pages of src (the pages it holds) at the end of dst.
int graftAll(fz_context *ctx, pdf_document *dst, pdf_document *src, int n) {
    volatile int ok = 1;
    fz_try(ctx) {
        for (int i = 0; i < n; ++i)
            pdf_graft_page(ctx, dst, -1, src, i);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// The first n pages of src at the end of dst, through one graft map, so that resources the
// pages share are copied once.
int graftAllMapped(fz_context *ctx, pdf_document *dst, pdf_document *src, int n) {
    pdf_graft_map *volatile map = nullptr;
    volatile int ok = 1;
    fz_try(ctx) {
        map = pdf_new_graft_map(ctx, dst);
        for (int i = 0; i < n; ++i)
            pdf_graft_mapped_page(ctx, map, -1, src, i);
    }
    fz_always(ctx) {
        pdf_drop_graft_map(ctx, map);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// What opening a PDF file came to; *out is set only for Opened.
enum class PdfOpenResult { Opened, CannotOpen, PasswordNeeded };

// Drops a document MuPDF opened for us.
void dropDocument(fz_context *ctx, fz_document *doc) {
    if (pdf_document *pdf = doc ? pdf_document_from_fz_document(ctx, doc) : nullptr)
        ForgetObjectStreams(pdf);
    fz_drop_document(ctx, doc);
}

// Opens the document of the file through a stream over its descriptor; the file's name says
// its kind, as it does for the library's own opening by name. Why (of WhySize bytes) gets the
// library's message when it cannot be opened.
PdfOpenResult openDocument(fz_context *ctx, const InputFile &input, const FileIdentity *file,
                           fz_document **out, char *why, size_t whySize) {
    fz_document *volatile doc = nullptr;
    fz_stream *volatile stm = nullptr;
    volatile PdfOpenResult rc = PdfOpenResult::Opened;
    BeginDocumentOpen(file);
    fz_try(ctx) {
        stm = OpenInputStream(ctx, input);
        doc = fz_open_document_with_stream(ctx, input.Path().c_str(), stm);
        if (fz_needs_password(ctx, doc))
            rc = PdfOpenResult::PasswordNeeded;
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm); // the document keeps its own reference
    }
    fz_catch(ctx) {
        rc = PdfOpenResult::CannotOpen;
        std::snprintf(why, whySize, "%s", fz_caught_message(ctx));
    }
    EndDocumentOpen(ctx, doc);
    if (rc == PdfOpenResult::Opened)
        *out = doc;
    else
        dropDocument(ctx, doc);
    return rc;
}

int pageBounds(fz_context *ctx, fz_page *page, fz_rect *r) {
    int ok = 1;
    fz_try(ctx) {
        *r = fz_bound_page(ctx, page);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// Whether the page names content that does not load (a reference that leads to nothing or to
// no stream, also in an array of parts); Num gets the first such part's object number.
int pageContentMissing(fz_context *ctx, fz_page *page, int *num) {
    volatile int missing = 0;
    fz_try(ctx) {
        pdf_page *pp = pdf_page_from_fz_page(ctx, page);
        pdf_obj *contents = pp ? pdf_dict_get(ctx, pp->obj, PDF_NAME(Contents)) : nullptr;
        const int parts = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
        for (int i = 0; contents && i < parts && !missing; ++i) {
            pdf_obj *part =
                pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
            if (!pdf_is_stream(ctx, part)) {
                missing = 1;
                *num = pdf_to_num(ctx, part);
            }
        }
    }
    fz_catch(ctx) {
        missing = 1;
    }
    return missing;
}

// UTF-8 text of the page in a new malloc'ed buffer (nullptr on failure).
char *pageText(fz_context *ctx, fz_page *page) {
    fz_stext_page *volatile text = nullptr;
    fz_buffer *volatile buf = nullptr;
    char *volatile out = nullptr;
    fz_try(ctx) {
        text = fz_new_stext_page_from_page(ctx, page, nullptr);
        buf = fz_new_buffer_from_stext_page(ctx, text);
        unsigned char *data = nullptr;
        size_t len = fz_buffer_storage(ctx, buf, &data);
        char *o = static_cast<char *>(malloc(len + 1));
        if (o) {
            if (len)
                memcpy(o, data, len);
            o[len] = 0;
        }
        out = o;
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_drop_stext_page(ctx, text);
    }
    fz_catch(ctx) {
        out = nullptr;
    }
    return out;
}

pdf_document *createDocument(fz_context *ctx) {
    pdf_document *volatile doc = nullptr;
    fz_try(ctx) {
        doc = pdf_create_document(ctx);
    }
    fz_catch(ctx) {
        doc = nullptr;
    }
    return doc;
}

// MuPDF's own lookup of an entry a page inherits (pdf_dict_get_inheritable) reads the node and
// at most this many nodes above it through /Parent; a longer chain, or one that leads back to a
// node seen before, it refuses as a damaged tree. MuPDF loads no page deeper than that either.
constexpr int kMaxInheritedLevels = 101;

// The entry `key` of a page object, or of the nearest node above it through /Parent that has
// one: at most kMaxInheritedLevels levels up, each node once. A /Parent chain that loops or
// goes on beyond that is damage: nothing is inherited (nullptr) and *damaged is set. Throws as
// pdf_dict_get does.
pdf_obj *inheritedEntry(fz_context *ctx, pdf_obj *node, pdf_obj *key, int *damaged) {
    // The nodes walked so far, by object number (a node written directly in its child cannot
    // lead back to itself).
    int seen[kMaxInheritedLevels + 1];
    int walked = 0;
    for (int level = 0; node; ++level) {
        if (pdf_is_indirect(ctx, node)) {
            const int num = pdf_to_num(ctx, node);
            if (std::find(seen, seen + walked, num) != seen + walked)
                break;
            seen[walked++] = num;
        }
        if (pdf_obj *value = pdf_dict_get(ctx, node, key))
            return value;
        node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
        if (node && level == kMaxInheritedLevels)
            break;
    }
    if (node)
        *damaged = 1;
    return nullptr;
}

// A page being built: its size, resources and content stream.
struct PageUnderConstruction {
    float Width = 0, Height = 0;
    pdf_obj *Resources = nullptr; // with an XObject dictionary
    fz_buffer *Contents = nullptr;
};

int beginPage(fz_context *ctx, pdf_document *doc, PageUnderConstruction *pg, float w, float h) {
    volatile int ok = 1;
    fz_try(ctx) {
        pg->Resources = pdf_new_dict(ctx, doc, 2);
        pdf_dict_put_drop(ctx, pg->Resources, PDF_NAME(XObject), pdf_new_dict(ctx, doc, 4));
        pg->Contents = fz_new_buffer(ctx, 256);
        pg->Width = w;
        pg->Height = h;
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

void dropPage(fz_context *ctx, PageUnderConstruction *pg) {
    pdf_drop_obj(ctx, pg->Resources);
    fz_drop_buffer(ctx, pg->Contents);
    pg->Resources = nullptr;
    pg->Contents = nullptr;
}

int finishPage(fz_context *ctx, pdf_document *doc, PageUnderConstruction *pg) {
    volatile int ok = 1;
    fz_try(ctx) {
        fz_rect box = fz_make_rect(0, 0, pg->Width, pg->Height);
        pdf_obj *page = pdf_add_page(ctx, doc, box, 0, pg->Resources, pg->Contents);
        pdf_insert_page(ctx, doc, -1, page);
        pdf_drop_obj(ctx, page);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    dropPage(ctx, pg);
    return ok;
}

// Adds an image (kind 1: MMR coded one-bit data; 2: a JPEG file; 3: 8-bit grey samples) as
// an XObject of the page under the name `name`.
int addImage(fz_context *ctx, pdf_document *doc, PageUnderConstruction *pg, const char *name,
             int kind, const unsigned char *data, size_t size, int w, int h, int xres, int yres) {
    fz_buffer *volatile buf = nullptr;
    fz_image *volatile image = nullptr;
    fz_pixmap *volatile pix = nullptr;
    pdf_obj *volatile ref = nullptr;
    volatile int ok = 1;
    fz_try(ctx) {
        if (kind == 1) {
            buf = fz_new_buffer_from_copied_data(ctx, data, size);
            fz_compressed_buffer *cb = fz_malloc_struct(ctx, fz_compressed_buffer);
            cb->params.type = FZ_IMAGE_FAX;
            cb->params.u.fax.columns = w;
            cb->params.u.fax.rows = h;
            cb->params.u.fax.k = -1;
            cb->params.u.fax.end_of_block = 1;
            cb->buffer = fz_keep_buffer(ctx, buf);
            image = fz_new_image_from_compressed_buffer(ctx, w, h, 1, fz_device_gray(ctx), xres,
                                                        yres, 0, 0, nullptr, nullptr, cb, nullptr);
        } else if (kind == 2) {
            buf = fz_new_buffer_from_copied_data(ctx, data, size);
            image = fz_new_image_from_buffer(ctx, buf);
        } else {
            pix = fz_new_pixmap(ctx, fz_device_gray(ctx), w, h, nullptr, 0);
            for (int y = 0; y < h; ++y)
                memcpy(fz_pixmap_samples(ctx, pix) + fz_pixmap_stride(ctx, pix) * y,
                       data + size_t(y) * size_t(w), size_t(w));
            fz_set_pixmap_resolution(ctx, pix, xres, yres);
            image = fz_new_image_from_pixmap(ctx, pix, nullptr);
        }
        ref = pdf_add_image(ctx, doc, image);
        pdf_dict_puts(ctx, pdf_dict_get(ctx, pg->Resources, PDF_NAME(XObject)), name, ref);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, ref);
        fz_drop_image(ctx, image);
        fz_drop_pixmap(ctx, pix);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// Adds page `index` of src as a form XObject of the page under construction under the name
// `name` (its resources grafted into dst); box gets the page's media box.
int addPageForm(fz_context *ctx, pdf_document *dst, PageUnderConstruction *pg, const char *name,
                pdf_document *src, int index, fz_rect *box) {
    pdf_graft_map *volatile map = nullptr;
    fz_buffer *volatile content = nullptr;
    fz_buffer *volatile part = nullptr;
    pdf_obj *volatile res = nullptr;
    pdf_obj *volatile form = nullptr;
    pdf_obj *volatile page = nullptr;
    volatile int ok = 1;
    fz_try(ctx) {
        page = PdfKeepPageObject(ctx, src, index);
        int damaged = 0;
        const fz_rect mb =
            pdf_to_rect(ctx, inheritedEntry(ctx, page, PDF_NAME(MediaBox), &damaged));
        if (fz_is_empty_rect(mb))
            fz_throw(ctx, FZ_ERROR_GENERIC, "page without media box");
        content = fz_new_buffer(ctx, 1024);
        pdf_obj *c = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        const int n = pdf_is_array(ctx, c) ? pdf_array_len(ctx, c) : (c ? 1 : 0);
        for (int i = 0; i < n; ++i) {
            pdf_obj *stream = pdf_is_array(ctx, c) ? pdf_array_get(ctx, c, i) : c;
            part = pdf_load_stream(ctx, stream);
            fz_append_buffer(ctx, content, part);
            fz_append_byte(ctx, content, '\n');
            fz_drop_buffer(ctx, part);
            part = nullptr;
        }
        map = pdf_new_graft_map(ctx, dst);
        pdf_obj *srcRes = inheritedEntry(ctx, page, PDF_NAME(Resources), &damaged);
        res = srcRes ? pdf_graft_mapped_object(ctx, map, srcRes) : pdf_new_dict(ctx, dst, 1);
        form = pdf_new_xobject(ctx, dst, mb, fz_identity, res, content);
        pdf_dict_puts(ctx, pdf_dict_get(ctx, pg->Resources, PDF_NAME(XObject)), name, form);
        *box = mb;
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, page);
        pdf_drop_obj(ctx, form);
        pdf_drop_obj(ctx, res);
        pdf_drop_graft_map(ctx, map);
        fz_drop_buffer(ctx, part);
        fz_drop_buffer(ctx, content);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

int appendContent(fz_context *ctx, PageUnderConstruction *pg, const char *text) {
    volatile int ok = 1;
    fz_try(ctx) {
        fz_append_string(ctx, pg->Contents, text);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

int putInfo(fz_context *ctx, pdf_document *doc, const char *const *keys, const char *const *values,
            int n) {
    volatile int ok = 1;
    fz_try(ctx) {
        pdf_obj *info = pdf_add_new_dict(ctx, doc, n);
        for (int i = 0; i < n; ++i)
            if (values[i] && values[i][0])
                pdf_dict_puts_drop(ctx, info, keys[i], pdf_new_text_string(ctx, values[i]));
        pdf_dict_put_drop(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info), info);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// Sets the entries with a value in the document's information dictionary and keeps the
// others: a loaded document keeps what the caller did not set.
int updateInfo(fz_context *ctx, pdf_document *doc, const char *const *keys,
               const char *const *values, int n) {
    volatile int ok = 1;
    fz_try(ctx) {
        pdf_obj *trailer = pdf_trailer(ctx, doc);
        pdf_obj *info = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
        if (!pdf_is_dict(ctx, info)) {
            info = pdf_add_new_dict(ctx, doc, n);
            pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), info);
        }
        for (int i = 0; i < n; ++i)
            if (values[i] && values[i][0])
                pdf_dict_puts_drop(ctx, info, keys[i], pdf_new_text_string(ctx, values[i]));
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// MuPDF's garbage collection while writing (markobj) marks the objects in use from the trailer
// by a recursion one call deeper for every dictionary or array it enters, following references
// through any key and taking each object once, in the order the entries are stored. A long
// chain of objects (an outline's /Next, a field's /Kids, a private key) takes that many calls:
// MuPDF alone overflows a stack of 8 MB from about 80,000. Beyond this depth a document is
// written without garbage collection; a real document nests a few dozen levels.
// (Tests lower the bound, SetMaxCollectedDepth, to check the same on smaller documents.)
constexpr int kMaxCollectedDepth = 10000;
std::atomic<int> g_maxCollectedDepth{kMaxCollectedDepth};
// MuPDF's parser nests at most a few hundred arrays and dictionaries in one object (deeper, the
// object is not read): a document of fewer objects than the bound / 256 cannot nest beyond it.
constexpr int kMaxParsedNesting = 256;

// The objects of a document (its cross-reference length; INT_MAX when unknown).
int pdfObjectCount(fz_context *ctx, pdf_document *doc) {
    volatile int n = 0;
    fz_try(ctx) {
        n = pdf_xref_len(ctx, doc);
    }
    fz_catch(ctx) {
        n = INT_MAX;
    }
    return n;
}

// The object a reference names, nullptr when it does not load.
pdf_obj *resolveOrNull(fz_context *ctx, pdf_obj *ref) {
    pdf_obj *volatile obj = nullptr;
    fz_try(ctx) {
        obj = pdf_resolve_indirect(ctx, ref);
    }
    fz_catch(ctx) {
        obj = nullptr;
    }
    return obj;
}

// The deepest nesting MuPDF's marking from the trailer reaches in the document as it is now,
// measured by the same walk without recursion (each object taken once, entries in stored
// order); the walk stops as soon as it passes `limit` (the result is then limit + 1). -1 when
// the document cannot be walked.
int markingDepth(fz_context *ctx, pdf_document *doc, int limit) {
    struct Frame {
        pdf_obj *Obj;
        int Next, Len, Dict;
    };
    Frame *volatile stack = nullptr;
    unsigned char *volatile used = nullptr;
    volatile int deepest = 0;
    fz_try(ctx) {
        size_t cap = 64, top = 0, usedLen = 0;
        stack = static_cast<Frame *>(fz_malloc(ctx, cap * sizeof(Frame)));
        pdf_obj *next = pdf_trailer(ctx, doc);
        for (;;) {
            // As markobj: references followed to the object they name, each object once (a
            // number out of range or an object that does not load is not entered).
            while (next && pdf_is_indirect(ctx, next)) {
                const int num = pdf_to_num(ctx, next);
                const int objects = pdf_xref_len(ctx, doc);
                if (num <= 0 || num >= objects) {
                    next = nullptr;
                    break;
                }
                if (size_t(num) >= usedLen) {
                    const size_t grown = std::max(size_t(objects), size_t(num) + 1);
                    used = static_cast<unsigned char *>(fz_realloc(ctx, used, grown));
                    memset(used + usedLen, 0, grown - usedLen);
                    usedLen = grown;
                }
                if (used[num]) {
                    next = nullptr;
                    break;
                }
                used[num] = 1;
                pdf_obj *resolved = resolveOrNull(ctx, next);
                if (!resolved || pdf_is_null(ctx, resolved))
                    used[num] = 0;
                next = resolved;
            }
            const int dict = next && pdf_is_dict(ctx, next);
            if (dict || (next && pdf_is_array(ctx, next))) {
                if (top == cap) {
                    cap *= 2;
                    stack = static_cast<Frame *>(fz_realloc(ctx, stack, cap * sizeof(Frame)));
                }
                stack[top++] =
                    Frame{next, 0, dict ? pdf_dict_len(ctx, next) : pdf_array_len(ctx, next), dict};
                if (int(top) > deepest)
                    deepest = int(top);
                if (deepest > limit)
                    break;
            }
            next = nullptr;
            while (top > 0 && stack[top - 1].Next >= stack[top - 1].Len)
                --top;
            if (top == 0)
                break;
            Frame &at = stack[top - 1];
            const int i = at.Next++;
            next = at.Dict ? pdf_dict_get_val(ctx, at.Obj, i) : pdf_array_get(ctx, at.Obj, i);
        }
    }
    fz_always(ctx) {
        fz_free(ctx, stack);
        fz_free(ctx, used);
    }
    fz_catch(ctx) {
        deepest = -1;
    }
    return deepest;
}

// MuPDF's output over a descriptor the door opened (its offset is the output's): MuPDF's own
// output by a name removes the name and makes a new file there, or opens it to append to, by the
// name again, following whatever link is put there meanwhile.
void fdOutputWrite(fz_context *ctx, void *state, const void *data, size_t n) {
    if (!platform::write_all(*static_cast<int *>(state), static_cast<const char *>(data), n))
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write the document");
}
void fdOutputSeek(fz_context *ctx, void *state, int64_t offset, int whence) {
    if (::lseek(*static_cast<int *>(state), static_cast<off_t>(offset), whence) < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek in the document");
}
int64_t fdOutputTell(fz_context *ctx, void *state) {
    const off_t at = ::lseek(*static_cast<int *>(state), 0, SEEK_CUR);
    if (at < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot tell the document's length");
    return at;
}
// The file cut where the output stands (an incremental update that drops its own last one).
void fdOutputTruncate(fz_context *ctx, void *state) {
    const int fd = *static_cast<int *>(state);
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(fd, at) != 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot cut the document");
}
// An incremental update reads what the file holds through the output: a stream over the same
// file.
fz_stream *fdOutputStream(fz_context *ctx, void *state) {
    const int fd = ::fcntl(*static_cast<int *>(state), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot read the document back");
    return OpenFdStream(ctx, fd);
}

// Writes the document into the descriptor Fd: whole, or with incremental an update appended to
// what Fd holds (the file it was loaded from).
int saveDocumentTo(fz_context *ctx, pdf_document *doc, int fd, int collect, int incremental = 0) {
    volatile int ok = 1;
    fz_output *volatile out = nullptr;
    fz_var(out);
    if (incremental && ::lseek(fd, 0, SEEK_END) < 0)
        return 0;
    fz_try(ctx) {
        pdf_write_options opts = pdf_default_write_options;
        opts.do_compress = 1;
        opts.do_garbage = collect && !incremental ? 1 : 0;
        opts.do_incremental = incremental;
        out = fz_new_output(ctx, 8192, &fd, fdOutputWrite, nullptr, nullptr);
        out->seek = fdOutputSeek;
        out->tell = fdOutputTell;
        out->as_stream = fdOutputStream;
        out->truncate = fdOutputTruncate;
        pdf_write_document(ctx, doc, out, &opts);
        fz_close_output(ctx, out);
    }
    fz_always(ctx) {
        fz_drop_output(ctx, out);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// The page with its annotations and form fields recorded once, for the census and the
// rendering to share (nullptr on failure).
fz_display_list *recordPage(fz_context *ctx, fz_page *page) {
    fz_display_list *volatile list = nullptr;
    fz_try(ctx) {
        list = fz_new_display_list_from_page(ctx, page);
    }
    fz_catch(ctx) {
        list = nullptr;
    }
    return list;
}

// RGB or grey samples of an image (the caller drops the pixmap).
fz_pixmap *imagePixmap(fz_context *ctx, fz_image *img) {
    fz_pixmap *volatile pix = nullptr;
    fz_pixmap *volatile rgb = nullptr;
    fz_try(ctx) {
        pix = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
        rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr,
                                fz_default_color_params, 0);
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        return nullptr;
    }
    return rgb;
}

// The page's rotation (its own /Rotate or one it inherits). A page whose /Parent chain loops
// or is too long keeps rotation 0; *damaged is set then.
int pageRotation(fz_context *ctx, fz_page *page, int *rotation, int *damaged) {
    volatile int ok = 1;
    fz_try(ctx) {
        pdf_page *p = pdf_page_from_fz_page(ctx, page);
        *rotation = p ? pdf_to_int(ctx, inheritedEntry(ctx, p->obj, PDF_NAME(Rotate), damaged)) : 0;
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

int setPageRotation(fz_context *ctx, fz_page *page, int rotation) {
    volatile int ok = 1;
    fz_try(ctx) {
        pdf_page *p = pdf_page_from_fz_page(ctx, page);
        if (!p)
            ok = 0;
        else
            pdf_dict_put_int(ctx, p->obj, PDF_NAME(Rotate), rotation);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

int deletePage(fz_context *ctx, pdf_document *doc, int index) {
    volatile int ok = 1;
    fz_try(ctx) {
        pdf_delete_page(ctx, doc, index);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// ---- Text on pages ----

// The file of the font fontconfig chooses for a family and style (empty when none).
std::string fontFile(const std::string &family, bool bold, bool italic) {
    FcPattern *pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcPattern *match = FcFontMatch(nullptr, pat, &result);
    std::string file;
    FcChar8 *path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
        file = reinterpret_cast<const char *>(path);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pat);
    return file;
}

fz_font *loadFont(fz_context *ctx, const char *path) {
    fz_font *volatile font = nullptr;
    fz_try(ctx) {
        font = fz_new_font_from_file(ctx, nullptr, path, 0, 0);
    }
    fz_catch(ctx) {
        font = nullptr;
    }
    return font;
}

// Glyph identifiers (Identity-H) of a text as hexadecimal; the advance in text-space units.
int encodeText(fz_context *ctx, fz_font *font, const int *codepoints, int n, char *hexOut,
               double *advance) {
    volatile int ok = 1;
    fz_try(ctx) {
        double adv = 0;
        for (int i = 0; i < n; ++i) {
            const int gid = fz_encode_character(ctx, font, codepoints[i]);
            snprintf(hexOut + 4 * i, 5, "%04X", unsigned(gid & 0xFFFF));
            adv += fz_advance_glyph(ctx, font, gid, 0);
        }
        *advance = adv;
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// Adds the font (once per document) and the alpha state to a resource dictionary.
int addTextResources(fz_context *ctx, pdf_document *doc, pdf_obj *resources, const char *fontName,
                     fz_font *font, pdf_obj **fontRef, const char *gsName, float alpha) {
    volatile int ok = 1;
    fz_try(ctx) {
        if (!*fontRef)
            *fontRef = pdf_add_cid_font(ctx, doc, font);
        pdf_obj *fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
        if (!fonts)
            fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 2);
        pdf_dict_puts(ctx, fonts, fontName, *fontRef);
        pdf_obj *states = pdf_dict_get(ctx, resources, PDF_NAME(ExtGState));
        if (!states)
            states = pdf_dict_put_dict(ctx, resources, PDF_NAME(ExtGState), 2);
        pdf_obj *gs = pdf_new_dict(ctx, doc, 2);
        pdf_dict_put_real(ctx, gs, PDF_NAME(ca), alpha);
        pdf_dict_puts_drop(ctx, states, gsName, gs);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// Appends a content stream to a loaded page, the old contents wrapped in q ... Q; the page
// gets resources of its own when it inherited them. Returns the page's resources.
pdf_obj *appendToPage(fz_context *ctx, pdf_document *doc, fz_page *page, const char *ops) {
    pdf_obj *volatile resources = nullptr;
    fz_buffer *volatile before = nullptr;
    fz_buffer *volatile after = nullptr;
    fz_try(ctx) {
        pdf_page *pp = pdf_page_from_fz_page(ctx, page);
        if (!pp)
            fz_throw(ctx, FZ_ERROR_GENERIC, "not a PDF page");
        pdf_obj *res = pdf_dict_get(ctx, pp->obj, PDF_NAME(Resources));
        if (!res) {
            int damaged = 0;
            pdf_obj *inherited = inheritedEntry(ctx, pp->obj, PDF_NAME(Resources), &damaged);
            res = inherited ? pdf_copy_dict(ctx, inherited) : pdf_new_dict(ctx, doc, 2);
            pdf_dict_put_drop(ctx, pp->obj, PDF_NAME(Resources), res);
        }
        before =
            fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>("q\n"), 2);
        after = fz_new_buffer(ctx, 256);
        fz_append_string(ctx, after, "\nQ\n");
        fz_append_string(ctx, after, ops);
        pdf_obj *first = pdf_add_stream(ctx, doc, before, nullptr, 0);
        pdf_obj *last = pdf_add_stream(ctx, doc, after, nullptr, 1);
        pdf_obj *contents = pdf_dict_get(ctx, pp->obj, PDF_NAME(Contents));
        pdf_obj *arr = pdf_new_array(ctx, doc, 4);
        pdf_array_push_drop(ctx, arr, first);
        if (pdf_is_array(ctx, contents)) {
            for (int i = 0; i < pdf_array_len(ctx, contents); ++i)
                pdf_array_push(ctx, arr, pdf_array_get(ctx, contents, i));
        } else if (contents) {
            pdf_array_push(ctx, arr, contents);
        }
        pdf_array_push_drop(ctx, arr, last);
        pdf_dict_put_drop(ctx, pp->obj, PDF_NAME(Contents), arr);
        resources = res;
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, before);
        fz_drop_buffer(ctx, after);
    }
    fz_catch(ctx) {
        resources = nullptr;
    }
    return resources;
}

class RealPDF final : public IGdPicturePDF, private CallState {
public:
    RealPDF() { InstallMessageHandlers(); }
    ~RealPDF() override { closeAll(); }

    void Dispose() override { closeAll(); }
    GdPictureStatus GetStat() override { return stat_; }
    std::vector<std::string> LastWarnings() override { return warnings_; }
    std::string LastFileError() override { return fileError_; }

    GdPictureStatus LoadFromFile(const String &Path, bool) override {
        Call c(*this);
        c.CountEvents = false; // the first page's are counted by its selection
        closeDocument();
        const std::string path = PathOf(Path);
        // Opened once; the library reads it through its descriptor.
        auto input = std::make_unique<InputFile>(path);
        if (!input->IsOpen())
            return refuseFile(*input);
        const FileIdentity file = FileIdentity::Of(input->Stat());
        if (!ctx_ && !(ctx_ = newContext(base_)))
            return set(GdPictureStatus::OutOfMemory);
        char why[256] = "";
        switch (openDocument(ctx_, *input, &file, &doc_, why, sizeof why)) {
        case PdfOpenResult::Opened:
            break;
        case PdfOpenResult::PasswordNeeded:
            return set(GdPictureStatus::PdfPasswordNeeded);
        case PdfOpenResult::CannotOpen:
            return refuseFile(GdPictureStatus::PdfCannotOpenFile,
                              "'" + path + "' " +
                                  (input->Size() == 0 ? std::string("is empty: no PDF document")
                                                      : "cannot be read as a PDF document (" +
                                                            std::string(why) + ")"));
        }
        fileSize_ = int64_t(file.Size);
        path_ = path;
        input_ = std::move(input);
        pdf_document *pdf = pdf_specifics(ctx_, doc_);
        if (!pdf) {
            pages_ = countPages(ctx_, doc_);
        } else if (lastTree_.Of(path, file)) {
            pages_ = int32_t(lastTree_.Leaves.size()); // the same file opened anew
            tree_ = lastTree_.Tree;
            treeRepairDue_ = lastTree_.RepairDue;
        } else {
            lastTree_ = {};
            PdfPageTree tree = PdfWalkPageTree(ctx_, pdf, fileSize_);
            // Pages written directly in /Kids are made objects of their own (an edit) and the
            // tree walked again: the page map holds objects only.
            const bool direct = tree.Pages > 0 && tree.Direct > 0;
            const int miscounted = tree.Miscounted; // as the file has them
            if (direct && PdfRepairPageTree(ctx_, pdf) > 0) {
                PdfReleasePageTree(ctx_, tree);
                tree = PdfWalkPageTree(ctx_, pdf, fileSize_);
            }
            pages_ = tree.Pages;
            tree_ = pageTreeOf(tree);
            tree_.Miscounted = std::max(tree_.Miscounted, int32_t(miscounted));
            treeRepairDue_ = tree.Miscounted > 0 || tree.DirectNodes > 0;
            // A tree whose pages are not all objects is walked (and repaired) on every load.
            if (pages_ >= 0)
                lastTree_.Keep(path, file, tree.Leaves, pages_, !direct, tree_, treeRepairDue_);
            PdfReleasePageTree(ctx_, tree);
        }
        if (pages_ < 0) {
            closeDocument();
            return set(GdPictureStatus::PdfGenericError);
        }
        if (pdf)
            PdfKeepPageCount(ctx_, pdf, pages_);
        // Read page by page: each page found through the page map, not a walk of the tree.
        if (pdf && pages_ > 0 && int32_t(lastTree_.Leaves.size()) == pages_ &&
            PdfInstallPageMap(ctx_, pdf, lastTree_.Leaves.data(), pages_))
            pageTree_ = pdf;
        if (pages_ == 0 || SelectPage(1) == GdPictureStatus::OK)
            return ok();
        // A first page that lacks what it needs to be read (its /Parent chain loops or runs
        // deeper than the PDF library reads) is lost in its place, as any other page: the
        // document opens, and selecting the page says why. Any other failure is named.
        const GdPictureStatus failed = stat_;
        String lost;
        if (pageEventsOf(PageEventKind::Lost, lost) > 0)
            return ok();
        return refuseFile(failed,
                          "'" + path + "': its first page cannot be read" +
                              (warnings_.empty() ? std::string() : " (" + warnings_.back() + ")"));
    }
    int64_t GetSizeOfFile() override {
        if (!doc_)
            return fail(GdPictureStatus::WrongState);
        ok();
        return fileSize_;
    }
    GdPictureStatus CloseDocument() override {
        closeDocument();
        return ok();
    }
    GdPictureStatus ReleaseEventsTarget() override { return ok(); }

    int32_t GetPageCount() override {
        if (!doc_)
            return fail(GdPictureStatus::WrongState);
        if (writing_) // pages are added while the document is built
            pages_ = countPages(ctx_, doc_) + (open_.Contents ? 1 : 0);
        ok();
        return pages_;
    }
    GdPictureStatus SelectPage(int32_t Page) override {
        Call c(*this);
        if (!doc_)
            return set(GdPictureStatus::WrongState);
        // The page under construction of a new document (it has no page object yet).
        if (writing_ && open_.Contents && Page == countPages(ctx_, doc_) + 1) {
            dropPageState();
            clearPageEvents();
            current_ = Page;
            return ok();
        }
        if (Page < 1 || Page > pages_)
            return set(GdPictureStatus::InvalidParameter);
        if (page_ && Page == current_)
            return ok();
        dropPageState();
        clearPageEvents();
        PageReading reading;
        int stale = 0;
        page_ = pageTree_ ? PdfLoadMappedPage(ctx_, pageTree_, Page - 1, &stale) : nullptr;
        if (stale) { // the map does not fit the file: found by a walk of the tree from now on
            releasePageTree();
            lastTree_ = {};
        }
        if (!pageTree_)
            page_ = PdfLoadPage(ctx_, doc_, Page - 1);
        current_ = page_ ? Page : 0;
        judgeBeyondTable(reading);
        int part = 0;
        if (page_ && pageContentMissing(ctx_, page_, &part))
            AddPageEvent(PageEventKind::Lost,
                         "the page's content " + std::to_string(part) + " 0 R is missing");
        return page_ ? ok() : set(GdPictureStatus::PdfGenericError);
    }
    int32_t GetPageMissingObjects(String &First) override {
        return pageEventsOf(PageEventKind::Lost, First);
    }
    int32_t GetPageAbsentObjects(String &First) override {
        return pageEventsOf(PageEventKind::Absent, First);
    }
    int32_t GetPageFontFallbacks(String &First) override {
        return pageEventsOf(PageEventKind::FontFallback, First);
    }
    std::vector<SdkLostPages> GetLostPages() override {
        if (!doc_) {
            stat_ = GdPictureStatus::WrongState;
            return {};
        }
        ok();
        return tree_.Lost;
    }
    SdkPageTree GetPageTree() override {
        if (!doc_) {
            stat_ = GdPictureStatus::WrongState;
            return {};
        }
        ok();
        return tree_;
    }
    bool PageDrawsNothing() override {
        Call call(*this);
        auto *c = census();
        return c && c->Marks == 0;
    }
    bool GetPageScan(SdkPageScan &Scan) override {
        Call call(*this);
        const PdfScanLayout layout = scanLayout();
        if (!layout.Valid)
            return false;
        Scan.Width = layout.Width;
        Scan.Height = layout.Height;
        Scan.Dpi = layout.Dpi;
        Scan.Bitonal = layout.Bitonal;
        return true;
    }
    int32_t ExtractPageScan() override {
        Call call(*this);
        const PdfScanLayout layout = scanLayout();
        if (!layout.Valid)
            return fail(stat_ == GdPictureStatus::OK ? GdPictureStatus::InvalidParameter : stat_);
        GdPictureStatus st;
        PixPtr pix = PdfDecodeScan(ctx_, *census_, layout, st);
        if (!pix)
            return fail(st);
        auto rec = std::make_shared<ImageRecord>();
        rec->Pixels = std::move(pix);
        rec->XRes = rec->YRes = float(layout.Dpi);
        const int32_t id = ImageStore::Instance().Add(std::move(rec));
        stat_ = id ? GdPictureStatus::OK : GdPictureStatus::OutOfMemory;
        return id;
    }
    // In the measurement unit chosen (points unless SetMeasurementUnit chose millimetres).
    float GetPageWidth() override { return float(bounds().Width / unitToPoints()); }
    float GetPageHeight() override { return float(bounds().Height / unitToPoints()); }
    String GetPageText() override {
        Call c(*this);
        if (!page_) {
            stat_ = GdPictureStatus::WrongState;
            return {};
        }
        char *text = pageText(ctx_, page_);
        if (!text) {
            stat_ = GdPictureStatus::PdfGenericError;
            return {};
        }
        String out = Utf8ToString(text);
        free(text);
        ok();
        return out;
    }
    std::vector<SdkWord> GetPageWords() override {
        Call c(*this);
        std::vector<SdkWord> words;
        if (!page_) {
            stat_ = GdPictureStatus::WrongState;
            return words;
        }
        if (!PdfPageWords(ctx_, page_, words))
            stat_ = GdPictureStatus::PdfGenericError;
        else
            ok();
        return words;
    }
    std::unique_ptr<IGdPicturePDF> Merge2Documents(IGdPicturePDF &First,
                                                   IGdPicturePDF &Second) override {
        Call c(*this);
        auto *a = dynamic_cast<RealPDF *>(&First);
        auto *b = dynamic_cast<RealPDF *>(&Second);
        pdf_document *pa = a && a->doc_ ? pdf_specifics(a->ctx_, a->doc_) : nullptr;
        pdf_document *pb = b && b->doc_ ? pdf_specifics(b->ctx_, b->doc_) : nullptr;
        if (!pa || !pb) {
            stat_ = GdPictureStatus::WrongState;
            return nullptr;
        }
        a->releasePageTree(); // grafting looks the pages up through MuPDF's lookup
        b->releasePageTree();
        auto merged = std::make_unique<RealPDF>();
        if (merged->NewPDF() != GdPictureStatus::OK ||
            !graftAll(merged->ctx_, merged->writing_, pa, a->storedPages()) ||
            !graftAll(merged->ctx_, merged->writing_, pb, b->storedPages())) {
            stat_ = GdPictureStatus::PdfGenericError;
            return nullptr;
        }
        merged->pages_ = countPages(merged->ctx_, merged->doc_);
        ok();
        return merged;
    }

    GdPictureStatus AppendPagesFrom(IGdPicturePDF &Source) override {
        Call c(*this);
        auto *b = dynamic_cast<RealPDF *>(&Source);
        pdf_document *pb = b && b->doc_ ? pdf_specifics(b->ctx_, b->doc_) : nullptr;
        if (!writing_ || !pb || open_.Contents)
            return set(GdPictureStatus::WrongState);
        dropPageState();
        b->releasePageTree(); // grafting looks the pages up through MuPDF's lookup
        if (!graftAllMapped(ctx_, writing_, pb, b->storedPages()))
            return set(GdPictureStatus::PdfGenericError);
        pages_ = countPages(ctx_, doc_);
        return ok();
    }

    // ---- Text ----
    String AddTrueTypeFontU(const String &FontName, bool Bold, bool Italic, bool) override {
        Call c(*this);
        if (!ctx_ && !(ctx_ = newContext(base_))) {
            stat_ = GdPictureStatus::OutOfMemory;
            return {};
        }
        const std::string file = fontFile(PathOf(FontName), Bold, Italic);
        fz_font *font = file.empty() ? nullptr : loadFont(ctx_, file.c_str());
        if (!font) {
            stat_ = GdPictureStatus::FontFamilyNotFound;
            return {};
        }
        const std::string name = "NvF" + std::to_string(fonts_.size() + 1);
        fonts_.push_back({name, font, nullptr, {}});
        ok();
        return Utf8ToString(name);
    }
    String AddTrueTypeFontU_2(const String &FontName, bool Bold, bool Italic, bool Embedded,
                              bool) override {
        return AddTrueTypeFontU(FontName, Bold, Italic, Embedded);
    }
    GdPictureStatus SetTextMode(uint32_t Mode) override {
        textMode_ = Mode > 7 ? 0 : Mode;
        return ok();
    }
    GdPictureStatus SetFillAlpha(uint8_t Alpha) override {
        fillAlpha_ = Alpha;
        return ok();
    }
    GdPictureStatus SetFillColor(uint8_t Red, uint8_t Green, uint8_t Blue) override {
        fill_[0] = Red, fill_[1] = Green, fill_[2] = Blue;
        return ok();
    }
    GdPictureStatus SetOrigin(uint32_t Origin) override {
        topLeft_ = Origin == 1;
        return ok();
    }
    GdPictureStatus SetMeasurementUnit(uint32_t Unit) override {
        if (Unit > 1)
            return set(GdPictureStatus::InvalidParameter);
        millimetres_ = Unit == 1;
        return ok();
    }
    GdPictureStatus SetTextSize(float Size) override {
        if (!(Size > 0) || Size > 10000)
            return set(GdPictureStatus::InvalidParameter);
        textSize_ = Size;
        return ok();
    }
    float GetTextWidth(const String &FontResName, const String &Text, float FontSize) override {
        Font *f = font(FontResName);
        std::string hex;
        double advance = 0;
        if (!f || !encode(*f, Text, hex, advance))
            return 0;
        ok();
        return float(advance * FontSize / unitToPoints());
    }
    GdPictureStatus DrawRotatedText(const String &FontResName, float Angle, float Left, float Top,
                                    const String &Text) override {
        Call c(*this);
        Font *f = font(FontResName);
        if (!f)
            return set(GdPictureStatus::InvalidParameter);
        if (!page_ && !open_.Contents)
            return set(GdPictureStatus::WrongState);
        std::string hex;
        double advance = 0;
        if (!encode(*f, Text, hex, advance))
            return set(GdPictureStatus::GenericError);
        const double pageH = open_.Contents ? open_.Height : bounds().Height;
        const double x = Left * unitToPoints(), y0 = Top * unitToPoints();
        const double y = topLeft_ ? pageH - y0 : y0;
        const double a = Angle * M_PI / 180.0, co = std::cos(a), si = std::sin(a);
        const std::string gs = "NvGS" + std::to_string(++lastState_);
        auto num = [](double v) { return RealPDF::num(float(v)); };
        std::string ops = "q /" + gs + " gs BT " + std::to_string(textMode_) + " Tr " +
                          num(fill_[0] / 255.0) + " " + num(fill_[1] / 255.0) + " " +
                          num(fill_[2] / 255.0) + " rg /" + f->Name + " " + num(textSize_) +
                          " Tf " + num(co) + " " + num(si) + " " + num(-si) + " " + num(co) + " " +
                          num(x) + " " + num(y) + " Tm <" + hex + "> Tj ET Q\n";
        pdf_document *pdf = writing_ ? writing_ : pdf_specifics(ctx_, doc_);
        if (!pdf)
            return set(GdPictureStatus::WrongState);
        pdf_obj *resources = nullptr;
        if (open_.Contents) {
            resources = open_.Resources;
            if (!appendContent(ctx_, &open_, ops.c_str()))
                return set(GdPictureStatus::OutOfMemory);
        } else {
            forgetPageContent();
            releasePageTree();
            resources = appendToPage(ctx_, pdf, page_, ops.c_str());
        }
        if (!resources || !addTextResources(ctx_, pdf, resources, f->Name.c_str(), f->Handle,
                                            &f->Ref, gs.c_str(), fillAlpha_ / 255.0f))
            return set(GdPictureStatus::PdfGenericError);
        return ok();
    }

    // ---- What a page holds ----
    bool PageHasText() override {
        auto *c = census();
        return c && (c->VisibleText + c->HiddenText) > 0;
    }
    bool PageHasShape() override {
        auto *c = census();
        return c && c->Paths > 0;
    }
    bool IsPageImage_3(bool IgnoreHiddenText) override {
        // A scanned page: images and no text (hidden text of an OCR layer may be ignored).
        auto *c = census();
        return c && c->Images > 0 && c->VisibleText == 0 &&
               (IgnoreHiddenText || c->HiddenText == 0);
    }
    int32_t GetPageImageCount() override {
        auto *c = census();
        return c ? c->Images : 0;
    }
    int32_t ExtractPageImage(int32_t ImageNo) override {
        Call call(*this);
        auto *c = census();
        if (!c)
            return 0;
        if (ImageNo < 1 || ImageNo > c->Images)
            return fail(GdPictureStatus::InvalidParameter);
        fz_image *img = c->Image[ImageNo - 1];
        if (!WithinBudget(uint64_t(std::max(img->w, 0)), uint64_t(std::max(img->h, 0))))
            return fail(GdPictureStatus::OutOfMemory);
        fz_pixmap *pm = imagePixmap(ctx_, img);
        if (!pm)
            return fail(GdPictureStatus::PdfGenericError);
        float xr = 0, yr = 0;
        imageResolution(ImageNo, xr, yr);
        const bool bitonal = img->bpc == 1 && img->n == 1;
        int32_t id = store(pm, xr, yr);
        fz_drop_pixmap(ctx_, pm);
        // A one-bit image stays one-bit (it is decoded into colour pixels above).
        if (id && bitonal) {
            auto rec = ImageStore::Instance().Find(id);
            PixPtr one = rec ? BinarizeThreshold(rec->Pixels.get(), 128) : nullptr;
            if (one) {
                pixCopyResolution(one.get(), rec->Pixels.get());
                rec->Pixels = std::move(one);
            }
        }
        return id;
    }
    GdPictureStatus GetPageImageResolution(int32_t ImageNo, float &HorzRes,
                                           float &VertRes) override {
        auto *c = census();
        if (!c)
            return stat_;
        if (ImageNo < 1 || ImageNo > c->Images)
            return set(GdPictureStatus::InvalidParameter);
        imageResolution(ImageNo, HorzRes, VertRes);
        return ok();
    }
    GdPictureStatus GetPageImageSize(int32_t ImageNo, float &Width, float &Height) override {
        auto *c = census();
        if (!c)
            return stat_;
        if (ImageNo < 1 || ImageNo > c->Images)
            return set(GdPictureStatus::InvalidParameter);
        const fz_matrix &m = c->Ctm[ImageNo - 1];
        Width = float(std::hypot(m.a, m.b));
        Height = float(std::hypot(m.c, m.d));
        return ok();
    }
    GdPictureStatus GetPageImageCoordinates(int32_t ImageNo, float &X0, float &Y0, float &X1,
                                            float &Y1, float &X2, float &Y2) override {
        auto *c = census();
        if (!c)
            return stat_;
        if (ImageNo < 1 || ImageNo > c->Images)
            return set(GdPictureStatus::InvalidParameter);
        // Image corners (0,0), (1,0), (0,1) in page points, counted from the bottom.
        const fz_matrix &m = c->Ctm[ImageNo - 1];
        const float h = bounds().Height;
        const fz_point p0 = fz_transform_point(fz_make_point(0, 0), m);
        const fz_point p1 = fz_transform_point(fz_make_point(1, 0), m);
        const fz_point p2 = fz_transform_point(fz_make_point(0, 1), m);
        X0 = p0.x, Y0 = h - p0.y, X1 = p1.x, Y1 = h - p1.y, X2 = p2.x, Y2 = h - p2.y;
        return ok();
    }
    int32_t GetPageRotation() override {
        Call c(*this);
        int r = 0, damaged = 0;
        if (!page_)
            return fail(GdPictureStatus::WrongState);
        if (!pageRotation(ctx_, page_, &r, &damaged))
            return fail(GdPictureStatus::PdfGenericError);
        if (damaged)
            AddWarning("page " + std::to_string(current_) +
                       ": its /Parent chain loops or is more than " +
                       std::to_string(kMaxInheritedLevels) + " levels long: rotation 0");
        ok();
        return ((r % 360) + 360) % 360;
    }
    GdPictureStatus RotatePage(int32_t Angle) override {
        if (Angle % 90 != 0)
            return set(GdPictureStatus::InvalidParameter);
        const int32_t now = GetPageRotation();
        if (stat_ != GdPictureStatus::OK)
            return stat_;
        forgetPageContent();
        releasePageTree();
        return setPageRotation(ctx_, page_, (((now + Angle) % 360) + 360) % 360)
                   ? ok()
                   : set(GdPictureStatus::PdfGenericError);
    }
    // Pages are rendered and read in their displayed orientation already: nothing to fold in.
    GdPictureStatus NormalizePage() override {
        return page_ ? ok() : set(GdPictureStatus::WrongState);
    }
    // The page rotation under which most of the page's text reads upright.
    int32_t GuessPageTextRotation() override {
        Call c(*this);
        const int32_t now = GetPageRotation();
        if (stat_ != GdPictureStatus::OK)
            return 0;
        bool done = false;
        const int32_t turn = GuessTextTurn(ctx_, page_, done);
        if (!done)
            return fail(GdPictureStatus::PdfGenericError);
        ok();
        return (now + turn) % 360;
    }
    GdPictureStatus DeletePage(int32_t Page) override {
        pdf_document *pdf = doc_ ? pdf_specifics(ctx_, doc_) : nullptr;
        if (!pdf)
            return set(GdPictureStatus::WrongState);
        if (Page < 1 || Page > pages_)
            return set(GdPictureStatus::InvalidParameter);
        dropPageState();
        releasePageTree();
        if (!deletePage(ctx_, pdf, Page - 1))
            return set(GdPictureStatus::PdfGenericError);
        --pages_;
        return ok();
    }

    int32_t RenderPageToGdPictureImage(float Dpi, bool RenderFormFields) override {
        return render(Dpi, RenderFormFields);
    }
    int32_t RenderPageToGdPictureImage_2(float Dpi, bool RenderFormFields, uint32_t) override {
        return render(Dpi, RenderFormFields);
    }
    int32_t RenderPageToGdPictureImageEx_2(float Dpi, bool RenderFormFields, uint32_t) override {
        return render(Dpi, RenderFormFields);
    }

    // ---- Writing ----
    GdPictureStatus NewPDF() override { return NewPDF_3(0); }
    GdPictureStatus NewPDF_3(uint32_t Conformance) override {
        Call c(*this);
        closeDocument();
        if (!ctx_ && !(ctx_ = newContext(base_)))
            return set(GdPictureStatus::OutOfMemory);
        pdf_document *doc = createDocument(ctx_);
        if (!doc)
            return set(GdPictureStatus::PdfGenericError);
        doc_ = reinterpret_cast<fz_document *>(doc);
        writing_ = doc;
        conformance_ = Conformance;
        return ok();
    }
    uint32_t GetPDFAConformance() override {
        ok();
        return conformance_;
    }
    GdPictureStatus NewPage(float Width, float Height) override {
        Call c(*this);
        if (!writing_)
            return set(GdPictureStatus::WrongState);
        if (!(Width > 0) || !(Height > 0) || Width > 14400 || Height > 14400)
            return set(GdPictureStatus::InvalidParameter);
        dropPageState();
        if (open_.Contents && !finishPage(ctx_, writing_, &open_))
            return set(GdPictureStatus::PdfGenericError);
        return beginPage(ctx_, writing_, &open_, Width, Height) ? ok()
                                                                : set(GdPictureStatus::OutOfMemory);
    }
    String AddImageFromGdPictureImage(int32_t ImageID, bool ImageMask, bool Draw) override {
        return AddImageFromGdPictureImage_2(ImageID, ImageMask, Draw, 1);
    }
    String AddImageFromGdPictureImage_2(int32_t ImageID, bool, bool Draw,
                                        int32_t AdvancedCompression) override {
        Call c(*this);
        if (!writing_) {
            stat_ = GdPictureStatus::WrongState;
            return {};
        }
        // A page whose pixels were never produced keeps its Group 4 data: it goes in as it
        // stands, without decoding and coding it again.
        auto rec = ImageStore::Instance().Peek(ImageID);
        std::vector<uint8_t> data;
        bool blackIs1 = false;
        const bool coded = rec && !rec->Pixels && rec->Lazy && rec->Lazy->CodedG4(data, blackIs1);
        // An unchanged baseline JPEG goes in as its file, unless it is to be split into mixed
        // raster content or coded as JPEG 2000.
        const bool jp2 = colourCompression_ == 5 && DescribePdfConformance(conformance_).Part != 1;
        const std::vector<uint8_t> *jpeg = !coded && rec && !rec->Pixels && rec->Lazy &&
                                                   !(AdvancedCompression == 2 && Draw) &&
                                                   !(jp2 && rec->Lazy->Depth() == 32)
                                               ? rec->Lazy->CodedJpeg()
                                               : nullptr;
        if (!coded && !jpeg) {
            data.clear();
            rec = ImageStore::Instance().Find(ImageID);
        }
        if (!rec || (!coded && !jpeg && !rec->Pixels)) {
            stat_ = GdPictureStatus::InvalidParameter;
            return {};
        }
        Pix *p = rec->Pixels.get();
        const float xres = rec->XRes > 0 ? rec->XRes : DefaultResolution;
        const float yres = rec->YRes > 0 ? rec->YRes : DefaultResolution;
        const int w = coded || jpeg ? rec->Lazy->Width() : pixGetWidth(p);
        const int h = coded || jpeg ? rec->Lazy->Height() : pixGetHeight(p);
        if (Draw && NewPage(w * 72.0f / xres, h * 72.0f / yres) != GdPictureStatus::OK)
            return {};
        if (!open_.Contents) {
            stat_ = GdPictureStatus::WrongState;
            return {};
        }
        if (coded)
            return addCoded(data, w, h, blackIs1, Draw);
        if (jpeg)
            return addJpeg(*jpeg, w, h, int(xres), int(yres), Draw);
        // Mixed raster content: a one-bit mask of the dark parts over a reduced background.
        if (AdvancedCompression == 2 && Draw && pixGetDepth(p) > 1)
            return addMixedRaster(p);
        // One-bit pages as G4, colour as JPEG, grey losslessly.
        int kind = 0;
        if (pixGetDepth(p) == 1) {
            kind = 1;
            if (!EncodeMMR(p, data)) {
                stat_ = GdPictureStatus::PdfErrorAddingImage;
                return {};
            }
        } else if (pixGetDepth(p) == 32) {
            kind = 2;
            PixPtr rgb(pixCopy(nullptr, p));
            l_uint8 *jpeg = nullptr;
            size_t size = 0;
            if (rgb) {
                pixSetSpp(rgb.get(), 3);
                pixSetResolution(rgb.get(), int(xres), int(yres));
            }
            // JPEG 2000 at a rate (1 lossless) as the JPEG 2000 writer of the imaging object.
            int snr = 100;
            if (jp2Quality_ > 1)
                snr = int(std::lround(
                    45.0 - 18.0 * std::log2(std::min(512.0, double(jp2Quality_))) / 9.0));
            // The first archive part does not allow JPEG 2000.
            if (!rgb || (jp2 ? pixWriteMemJp2k(&jpeg, &size, rgb.get(), snr, 5, 0, 0)
                             : pixWriteMemJpeg(&jpeg, &size, rgb.get(), jpegQuality_, 0)) != 0) {
                stat_ = GdPictureStatus::PdfErrorAddingImage;
                return {};
            }
            data.assign(jpeg, jpeg + size);
            lept_free(jpeg);
        } else {
            kind = 3;
            PixPtr g(pixConvertTo8(p, 0));
            if (!g) {
                stat_ = GdPictureStatus::OutOfMemory;
                return {};
            }
            data.resize(size_t(w) * size_t(h));
            const l_uint32 *d = pixGetData(g.get());
            const int wpl = pixGetWpl(g.get());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    data[size_t(y) * size_t(w) + size_t(x)] =
                        uint8_t(GET_DATA_BYTE(d + size_t(y) * size_t(wpl), x));
        }
        const std::string name = "Im" + std::to_string(++lastImage_);
        // Group 4 data goes in as it stands (the general image path would decode it again).
        return placed(name,
                      kind == 1 ? AddCcittImage(ctx_, writing_, open_.Resources, name.c_str(),
                                                data.data(), data.size(), w, h, false)
                                : addImage(ctx_, writing_, &open_, name.c_str(), kind, data.data(),
                                           data.size(), w, h, int(xres), int(yres)),
                      Draw);
    }
    // Group 4 data added as it stands, drawn over the whole page when Draw is set.
    String addCoded(const std::vector<uint8_t> &g4, int w, int h, bool blackIs1, bool Draw) {
        const std::string name = "Im" + std::to_string(++lastImage_);
        return placed(name,
                      AddCcittImage(ctx_, writing_, open_.Resources, name.c_str(), g4.data(),
                                    g4.size(), w, h, false, blackIs1),
                      Draw);
    }
    // A JPEG file added as it stands, drawn over the whole page when Draw is set.
    String addJpeg(const std::vector<uint8_t> &jpeg, int w, int h, int xres, int yres, bool Draw) {
        const std::string name = "Im" + std::to_string(++lastImage_);
        return placed(name,
                      addImage(ctx_, writing_, &open_, name.c_str(), 2, jpeg.data(), jpeg.size(), w,
                               h, xres, yres),
                      Draw);
    }
    // The resource name of an image just added (added: whether that worked), drawn over the
    // whole page when Draw is set; empty with the status set when something failed.
    String placed(const std::string &name, bool added, bool Draw) {
        if (!added) {
            stat_ = GdPictureStatus::PdfErrorAddingImage;
            return {};
        }
        const String res = Utf8ToString(name);
        if (Draw && DrawImage(res, 0, 0, open_.Width, open_.Height) != GdPictureStatus::OK)
            return {};
        ok();
        return res;
    }
    GdPictureStatus DrawImage(const String &ImageResName, float Left, float Top, float Width,
                              float Height) override {
        Call c(*this);
        if (!open_.Contents)
            return set(GdPictureStatus::WrongState);
        const std::string name = PathOf(ImageResName);
        if (name.empty() || name.find_first_of(" /()<>[]{}%\r\n") != std::string::npos)
            return set(GdPictureStatus::InvalidParameter);
        // Top-left page coordinates in points; PDF counts from the bottom. Numbers are written
        // without the locale's decimal separator.
        std::string op = "q " + num(Width) + " 0 0 " + num(Height) + " " + num(Left) + " " +
                         num(open_.Height - Top - Height) + " cm /" + name + " Do Q\n";
        return appendContent(ctx_, &open_, op.c_str()) ? ok() : set(GdPictureStatus::OutOfMemory);
    }
    // Draws page SourcePage of Source scaled into the rectangle (top-left page coordinates in
    // points, as DrawImage) of the page under construction.
    GdPictureStatus DrawPage(IGdPicturePDF &Source, int32_t SourcePage, float Left, float Top,
                             float Width, float Height) override {
        Call c(*this);
        if (!open_.Contents)
            return set(GdPictureStatus::WrongState);
        auto *src = dynamic_cast<RealPDF *>(&Source);
        pdf_document *ps = src && src->doc_ ? pdf_specifics(src->ctx_, src->doc_) : nullptr;
        if (!ps)
            return set(GdPictureStatus::WrongState);
        if (SourcePage < 1 || SourcePage > src->pages_ || !(Width > 0) || !(Height > 0))
            return set(GdPictureStatus::InvalidParameter);
        const std::string name = "Pg" + std::to_string(++lastImage_);
        fz_rect box;
        if (!addPageForm(ctx_, writing_, &open_, name.c_str(), ps, SourcePage - 1, &box))
            return set(GdPictureStatus::PdfGenericError);
        const float sx = Width / (box.x1 - box.x0), sy = Height / (box.y1 - box.y0);
        std::string op = "q " + num(sx) + " 0 0 " + num(sy) + " " + num(Left - box.x0 * sx) + " " +
                         num(open_.Height - Top - Height - box.y0 * sy) + " cm /" + name +
                         " Do Q\n";
        return appendContent(ctx_, &open_, op.c_str()) ? ok() : set(GdPictureStatus::OutOfMemory);
    }
    GdPictureStatus SetJpegQuality(int32_t Quality) override {
        if (Quality < 1 || Quality > 100)
            return set(GdPictureStatus::InvalidParameter);
        jpegQuality_ = Quality;
        return ok();
    }
    GdPictureStatus SetJpeg2000Quality(int32_t Quality) override {
        if (Quality < 0 || Quality > 512)
            return set(GdPictureStatus::InvalidParameter);
        jp2Quality_ = Quality;
        return ok();
    }
    GdPictureStatus SetCompressionForColorImage(uint32_t Compression) override {
        if (Compression != 3 && Compression != 5)
            return set(GdPictureStatus::InvalidParameter);
        colourCompression_ = Compression;
        return ok();
    }
    GdPictureStatus SaveToFile(const String &Path) override { return save(Path, false); }
    GdPictureStatus SaveToFileInc(const String &Path) override { return save(Path, true); }

    // Document information, stored when the document is saved.
    GdPictureStatus SetTitle(const String &V) override { return keep(title_, V); }
    GdPictureStatus SetAuthor(const String &V) override { return keep(author_, V); }
    GdPictureStatus SetSubject(const String &V) override { return keep(subject_, V); }
    GdPictureStatus SetKeywords(const String &V) override { return keep(keywords_, V); }
    GdPictureStatus SetCreator(const String &V) override { return keep(creator_, V); }
    GdPictureStatus SetProducer(const String &V) override { return keep(producer_, V); }
    String GetTitle() override { return title_; }
    String GetAuthor() override { return author_; }
    String GetSubject() override { return subject_; }
    String GetKeywords() override { return keywords_; }
    String GetCreator() override { return creator_; }
    String GetProducer() override { return producer_; }

    // ---- Bookmarks (written as the outline tree when the document is saved) ----
    // Bookmarks are offered while a new document is built.
    int32_t NewBookmark(int32_t ParentID, const String &Title) override {
        if (!writing_)
            return fail(GdPictureStatus::WrongState);
        if (ParentID != 0 && std::none_of(marks_.begin(), marks_.end(),
                                          [&](const PdfBookmark &m) { return m.Id == ParentID; }))
            return fail(GdPictureStatus::InvalidParameter);
        PdfBookmark m;
        m.Id = ++lastMark_;
        m.Parent = ParentID;
        m.Title = StringToUtf8(Title);
        marks_.push_back(std::move(m));
        ok();
        return lastMark_;
    }
    // Destination type 0 (a position and zoom on the page) is the one offered; Page is 1-based.
    int32_t NewActionGoTo(uint32_t DestinationType, int32_t Page, float Left, float, float,
                          float Top, float Zoom) override {
        if (!writing_)
            return fail(GdPictureStatus::WrongState);
        if (DestinationType != 0 || Page < 1 || !(Zoom >= 0))
            return fail(GdPictureStatus::InvalidParameter);
        PdfBookmark a;
        a.Id = ++lastMark_;
        a.Page = Page;
        a.Left = Left;
        a.Top = Top;
        a.Zoom = Zoom;
        actions_.push_back(a);
        ok();
        return lastMark_;
    }
    GdPictureStatus SetBookmarkAction(int32_t BookmarkID, int32_t ActionID) override {
        auto m = std::find_if(marks_.begin(), marks_.end(),
                              [&](const PdfBookmark &b) { return b.Id == BookmarkID; });
        auto a = std::find_if(actions_.begin(), actions_.end(),
                              [&](const PdfBookmark &b) { return b.Id == ActionID; });
        if (m == marks_.end() || a == actions_.end())
            return set(GdPictureStatus::InvalidParameter);
        m->Page = a->Page;
        m->Left = a->Left;
        m->Top = a->Top;
        m->Zoom = a->Zoom;
        return ok();
    }

    // ---- Printing (through the print system, of the file the document was loaded from) ----
    GdPictureStatus PrintSetColorMode(uint32_t Mode) override {
        print_.ColorMode = Mode;
        return ok();
    }
    GdPictureStatus PrintSetQuality(int32_t Quality) override {
        print_.Quality = Quality;
        return ok();
    }
    GdPictureStatus PrintSetAutoRotation(bool AutoRotation) override {
        print_.AutoRotation = AutoRotation;
        return ok();
    }
    GdPictureStatus PrintSetShowPrintingProgress(bool) override { return ok(); }
    GdPictureStatus PrintSetFromToPage(int32_t From, int32_t To) override {
        if (From < 1 || To < From)
            return set(GdPictureStatus::InvalidParameter);
        print_.From = From;
        print_.To = To;
        return ok();
    }
    GdPictureStatus PrintSetDocumentName(const String &Name) override {
        print_.DocumentName = StringToUtf8(Name);
        return ok();
    }
    GdPictureStatus PrintSetActivePrinter(const String &PrinterName) override {
        std::string name = StringToUtf8(PrinterName);
        if (!PdfPrinterExists(name))
            return set(GdPictureStatus::InvalidParameter);
        print_.Printer = std::move(name);
        return ok();
    }
    GdPictureStatus PrintFit() override {
        Call c(*this);
        if (!input_)
            return set(GdPictureStatus::WrongState);
        print_.Fit = true;
        return set(PrintPdfFile(*input_, print_, lastPrintJob_));
    }
    // No dialog on this platform: the default printer is used.
    bool PrintDialogFit() override {
        print_.Printer.clear();
        return PrintFit() == GdPictureStatus::OK;
    }
    int32_t LastPrintJob() const noexcept { return lastPrintJob_; }

protected:
    GdPictureStatus Unhandled(const char *) override {
        return set(GdPictureStatus::NotImplemented);
    }

private:
    GdPictureStatus keep(String &field, const String &v) {
        field = v;
        return ok();
    }

    SdkRectF bounds() {
        SdkRectF r;
        fz_rect b;
        if (!page_ && open_.Contents && current_ > 0) {
            r.Width = open_.Width;
            r.Height = open_.Height;
            ok();
            return r;
        }
        if (!page_ || !pageBounds(ctx_, page_, &b)) {
            stat_ = GdPictureStatus::WrongState;
            return r;
        }
        r.Left = b.x0;
        r.Top = b.y0;
        r.Width = b.x1 - b.x0;
        r.Height = b.y1 - b.y0;
        ok();
        return r;
    }

    static std::string num(float v) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, double(v), std::chars_format::fixed, 4);
        return std::string(buf, r.ptr);
    }

    GdPictureStatus save(const String &Path, bool incremental) {
        Call c(*this);
        pdf_document *pdf = writing_ ? writing_ : (doc_ ? pdf_specifics(ctx_, doc_) : nullptr);
        if (!pdf)
            return set(GdPictureStatus::WrongState);
        releasePageTree();
        if (open_.Contents && !finishPage(ctx_, pdf, &open_))
            return set(GdPictureStatus::PdfGenericError);
        const std::string t = StringToUtf8(title_), a = StringToUtf8(author_),
                          su = StringToUtf8(subject_), k = StringToUtf8(keywords_),
                          cr = StringToUtf8(creator_), pr = StringToUtf8(producer_);
        const char *keys[] = {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"};
        const char *values[] = {t.c_str(), a.c_str(),  su.c_str(),
                                k.c_str(), cr.c_str(), pr.c_str()};
        if (!(writing_ ? putInfo(ctx_, pdf, keys, values, 6)
                       : updateInfo(ctx_, pdf, keys, values, 6)))
            return set(GdPictureStatus::PdfGenericError);
        if (!finishDocument(pdf))
            return set(GdPictureStatus::PdfGenericError);
        const std::string path = PathOf(Path);
        if (incremental) { // appends to the file the document was loaded from
            // Opened by the door's rule: a regular file of one name, never through a link
            // another user could have put in its place.
            const platform::OpenedFile file = platform::open_file_in_folder(path, O_RDWR);
            if (file.failed())
                return set(GdPictureStatus::CanNotCreateFile);
            return saveDocumentTo(ctx_, pdf, file.fd(), 0, 1)
                       ? ok()
                       : set(GdPictureStatus::PdfGenericError);
        }
        // A document whose objects nest too deep for MuPDF's garbage collection is written
        // without it (a few objects cannot nest that deep: no walk then).
        const int bound = g_maxCollectedDepth.load(std::memory_order_relaxed);
        bool collect = pdfObjectCount(ctx_, pdf) < bound / kMaxParsedNesting;
        if (!collect) {
            const int depth = markingDepth(ctx_, pdf, bound);
            collect = depth >= 0 && depth <= bound;
        }
        if (!collect)
            AddWarning("objects nested more than " + std::to_string(bound) +
                       " levels deep: saved without removing unused objects");
        WorkFile work(path);
        if (!work.Open())
            return set(GdPictureStatus::CanNotCreateFile);
        if (!saveDocumentTo(ctx_, pdf, work.Fd(), collect ? 1 : 0))
            return set(GdPictureStatus::PdfGenericError);
        return work.Commit() ? ok() : set(GdPictureStatus::CanNotCreateFile);
    }

    // The page image as a JPEG background at a third of its resolution with the dark parts
    // (text, lines) on top as a Group 4 stencil mask at full resolution; both cover the page.
    String addMixedRaster(Pix *p) {
        PixPtr grey(pixConvertTo8(p, 0));
        PixPtr mask = grey ? BinarizeThreshold(grey.get(), 128) : nullptr;
        const bool rgb = pixGetDepth(p) == 32;
        PixPtr colour(rgb ? pixConvertTo32(p) : pixConvertTo8(p, 0));
        PixPtr small = colour ? PixPtr(pixScaleAreaMap(colour.get(), 1.0f / 3, 1.0f / 3)) : nullptr;
        std::vector<uint8_t> mmr;
        l_uint8 *jpeg = nullptr;
        size_t size = 0;
        if (!mask || !small || !EncodeMMR(mask.get(), mmr)) {
            stat_ = GdPictureStatus::PdfErrorAddingImage;
            return {};
        }
        if (rgb)
            pixSetSpp(small.get(), 3);
        if (pixWriteMemJpeg(&jpeg, &size, small.get(), jpegQuality_, 0) != 0) {
            stat_ = GdPictureStatus::PdfErrorAddingImage;
            return {};
        }
        std::vector<uint8_t> back(jpeg, jpeg + size);
        lept_free(jpeg);
        const std::string bg = "Im" + std::to_string(++lastImage_);
        const std::string fg = "Im" + std::to_string(++lastImage_);
        if (!addImage(ctx_, writing_, &open_, bg.c_str(), 2, back.data(), back.size(),
                      pixGetWidth(small.get()), pixGetHeight(small.get()), 0, 0) ||
            !AddCcittImage(ctx_, writing_, open_.Resources, fg.c_str(), mmr.data(), mmr.size(),
                           pixGetWidth(mask.get()), pixGetHeight(mask.get()), true)) {
            stat_ = GdPictureStatus::PdfErrorAddingImage;
            return {};
        }
        // The mask paints in the fill colour of a fresh graphics state: black.
        if (DrawImage(Utf8ToString(bg), 0, 0, open_.Width, open_.Height) != GdPictureStatus::OK ||
            DrawImage(Utf8ToString(fg), 0, 0, open_.Width, open_.Height) != GdPictureStatus::OK)
            return {};
        ok();
        return Utf8ToString(bg);
    }

    // Outlines, font subsets and the archive profile, just before the document is written.
    bool finishDocument(pdf_document *pdf) {
        for (auto &f : fonts_)
            if (f.Ref && !f.Glyphs.empty() && !SubsetPdfFont(ctx_, pdf, f.Ref, f.Handle, f.Glyphs))
                AddWarning("font " + f.Name + " embedded whole: subsetting failed");
        if (!writing_)
            return true;
        if (!WritePdfOutlines(ctx_, pdf, marks_))
            return false;
        const PdfConformanceInfo c = DescribePdfConformance(conformance_);
        if (c.Part > 0) {
            PdfArchiveInfo info;
            info.Part = c.Part;
            // Without a tagged structure the accessible level cannot be claimed.
            info.Conformance = c.Level == 'u' ? 'U' : 'B';
            info.Title = StringToUtf8(title_);
            info.Author = StringToUtf8(author_);
            info.Subject = StringToUtf8(subject_);
            info.Keywords = StringToUtf8(keywords_);
            info.Creator = StringToUtf8(creator_);
            info.Producer = StringToUtf8(producer_);
            return WritePdfArchiveProfile(ctx_, pdf, info);
        }
        if (c.Version > 0)
            pdf->version = c.Version;
        return true;
    }

    struct Font {
        std::string Name;
        fz_font *Handle;
        pdf_obj *Ref;              // in the current document, added on first use
        std::set<uint32_t> Glyphs; // used in the current document (for the subset)
    };

    Font *font(const String &resName) {
        const std::string n = PathOf(resName);
        for (auto &f : fonts_)
            if (f.Name == n)
                return &f;
        stat_ = GdPictureStatus::InvalidParameter;
        return nullptr;
    }

    bool encode(Font &f, const String &text, std::string &hex, double &advance) {
        std::vector<int> cps;
        for (size_t i = 0; i < text.size(); ++i) {
            uint32_t c = text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            cps.push_back(int(c));
        }
        hex.assign(cps.size() * 4 + 1, '\0');
        if (!encodeText(ctx_, f.Handle, cps.data(), int(cps.size()), hex.data(), &advance)) {
            stat_ = GdPictureStatus::GenericError;
            return false;
        }
        hex.resize(cps.size() * 4);
        for (size_t i = 0; i + 4 <= hex.size(); i += 4)
            f.Glyphs.insert(uint32_t(std::stoul(hex.substr(i, 4), nullptr, 16)));
        return true;
    }

    double unitToPoints() const { return millimetres_ ? 72.0 / 25.4 : 1.0; }

    int32_t pageEventsOf(PageEventKind Kind, String &First) {
        const PageEventSet &events = pageEvents(Kind);
        First = Utf8ToString(events.First);
        ok();
        return int32_t(std::min<size_t>(events.Count(), INT32_MAX));
    }

    // What a hole of the page tree lost, in words.
    static std::string holeCause(const PdfTreeHole &H) {
        const auto ref = [](int Num) { return std::to_string(Num) + " 0 R"; };
        const std::string node =
            H.Node ? "node " + ref(H.Node) : "a node written in object " + ref(H.Home);
        std::string cause;
        switch (H.Cause) {
        case PdfHoleCause::KidLost:
            cause = "object " + ref(H.Object) + " of the page tree cannot be read";
            break;
        case PdfHoleCause::KidBeyondTable:
            cause = "object " + ref(H.Object) +
                    " of the page tree cannot be read: its number lies beyond the file's "
                    "cross-reference table";
            break;
        case PdfHoleCause::KidNotPage:
            cause =
                "kid " + std::to_string(H.Kid) + " of " + node + " is not a page (" + H.What + ")";
            break;
        case PdfHoleCause::KidsLost:
            cause = H.Object ? "object " + ref(H.Object) +
                                   " of the page tree cannot be read: the /Kids of " + node
                             : "the /Kids of page tree " + node + " cannot be read";
            break;
        case PdfHoleCause::KidsNotArray:
            cause = "the /Kids of page tree " + node + " is not an array";
            break;
        case PdfHoleCause::KidsMissing:
            cause = "page tree " + node + " has no /Kids, though it counts pages";
            break;
        }
        if (H.Claimed >= 0)
            cause += "; its node " + (H.ClaimNode ? ref(H.ClaimNode) : std::string("(direct)")) +
                     " counts " + std::to_string(H.Claimed) + " pages, " + std::to_string(H.Found) +
                     " found";
        if (H.Cut)
            cause += "; the claim is cut to what the file pays for (one page for every " +
                     std::to_string(kPdfBytesPerPaidPage) +
                     " bytes at most), so later pages may stand earlier";
        return cause;
    }

    // What a walk of the page tree found besides the pages read: the runs of pages lost, with
    // their causes (holes one after another, no page found between them and in the same
    // stretch or none, make one run, named by its first hole's cause), the stretches of pages
    // whose order is not known, and the notes in words.
    static SdkPageTree pageTreeOf(const PdfPageTree &Tree) {
        SdkPageTree out;
        const auto more = [&] {
            if (!out.Lost.empty() && out.Lost.back().Objects > 1)
                out.Lost.back().Cause += "; and " + std::to_string(out.Lost.back().Objects - 1) +
                                         " more lost kids after it";
        };
        for (int i = 0; i < Tree.HoleCount; ++i) {
            const PdfTreeHole &h = Tree.Holes[i];
            if (!out.Lost.empty() && out.Lost.back().After == h.After &&
                out.Lost.back().Unplaced == h.Unplaced) {
                SdkLostPages &run = out.Lost.back();
                run.Count = int32_t(std::min<int64_t>(int64_t(run.Count) + h.Count, INT32_MAX));
                ++run.Objects;
                run.Cut = run.Cut || h.Cut;
                continue;
            }
            more();
            SdkLostPages run;
            run.After = h.After;
            run.Count = h.Count;
            run.Unplaced = h.Unplaced;
            run.Cut = h.Cut;
            run.Cause = holeCause(h);
            out.Lost.push_back(std::move(run));
        }
        more();
        for (int i = 0; i < Tree.StretchCount; ++i) {
            const PdfTreeStretch &t = Tree.Stretches[i];
            out.Unplaced.push_back(SdkUnplacedPages{t.After, t.Read, t.HoleCount, t.Lost});
        }
        const auto ref = [](int Num) { return std::to_string(Num) + " 0 R"; };
        for (int i = 0; i < std::min(Tree.NoteCount, kPdfTreeNotesKept); ++i) {
            const PdfTreeNote &n = Tree.Notes[i];
            const std::string kid =
                "kid " + std::to_string(n.Kid) + " of " +
                (n.Node ? "node " + ref(n.Node) : "a node written in object " + ref(n.Home));
            if (n.Kind == PdfTreeNoteKind::Miscounted)
                out.Notes.push_back(
                    (n.Node ? "page tree node " + ref(n.Node)
                            : "a page tree node written in object " + ref(n.Home)) +
                    (n.Claimed == kPdfTreeNoCount ? std::string(" has no /Count")
                     : n.Claimed == kPdfTreeBadCount
                         ? std::string(" has a /Count that is no whole number")
                         : " counts " + std::to_string(n.Claimed) +
                               (n.Claimed == 1 ? " page" : " pages")) +
                    ", " + std::to_string(n.Found) + " found" +
                    (n.Lost > 0 ? " and " + std::to_string(n.Lost) + " lost" : std::string()) +
                    " below it: its pages are read in the order of the tree (the PDF library, "
                    "which goes by the counts, may number them otherwise)");
            else if (n.Kind == PdfTreeNoteKind::NotPageType)
                out.Notes.push_back(kid + " is not a page (" + n.What +
                                    "), read as one as the PDF library draws it");
            else if (n.What[0])
                out.Notes.push_back(kid + " names /Kids " + ref(n.Object) +
                                    " walked before (a loop or a shared part of the page "
                                    "tree): read once");
            else
                out.Notes.push_back(kid + " names object " + ref(n.Object) +
                                    " again (a loop or a shared part of the page tree): read "
                                    "once");
        }
        if (Tree.NoteCount > kPdfTreeNotesKept)
            out.Notes.push_back("and " + std::to_string(Tree.NoteCount - kPdfTreeNotesKept) +
                                " more such notes of the page tree");
        out.Repeated = Tree.Repeated;
        out.Miscounted = Tree.Miscounted;
        const std::string root =
            Tree.RootObject > 0 ? ", object " + ref(Tree.RootObject) + "," : "";
        switch (Tree.RootLoss) {
        case PdfRootLoss::None:
            break;
        case PdfRootLoss::Missing:
            out.RootLost = "the document's catalog names no page tree (/Pages)";
            break;
        case PdfRootLoss::Lost:
            out.RootLost = "the root of the page tree" + root + " cannot be read";
            break;
        case PdfRootLoss::BeyondTable:
            out.RootLost = "the root of the page tree" + root +
                           " cannot be read: its number lies beyond the file's cross-reference "
                           "table";
            break;
        case PdfRootLoss::NotNode:
            out.RootLost = "the root of the page tree" + root + " is not a page tree node (" +
                           Tree.RootWhat + ")";
            break;
        }
        return out;
    }

    // The references beyond the table met while the page loaded: one of the page's annotations
    // (its /Annots or an entry) loses nothing drawn, when the table was not rebuilt and the file
    // holds no object of that number (a stale reference, counted apart); any other is lost.
    void judgeBeyondTable(PageReading &Reading) {
        pdf_document *pdf = doc_ ? pdf_specifics(ctx_, doc_) : nullptr;
        int annots[64];
        int n = 0;
        if (!Reading.Beyond.empty() && pdf && page_)
            if (pdf_page *pp = pdf_page_from_fz_page(ctx_, page_))
                n = PdfPageAnnotationRefs(ctx_, pdf, pp->obj, annots, 64);
        Reading.Stop();
        for (const auto &[num, message] : Reading.Beyond) {
            const bool annotation = std::find(annots, annots + n, int(num)) != annots + n;
            const bool absent =
                annotation && !pdf_was_repaired(ctx_, pdf) && !objectsBeyondTable().Holds(int(num));
            AddPageEvent(absent ? PageEventKind::Absent : PageEventKind::Lost, message);
        }
    }

    // The objects the file writes beyond its table, found when first asked for.
    PdfObjectsBeyondTable &objectsBeyondTable() {
        if (!beyond_) {
            beyond_ = std::make_unique<PdfObjectsBeyondTable>();
            if (pdf_document *pdf = doc_ ? pdf_specifics(ctx_, doc_) : nullptr)
                *beyond_ = FindObjectsBeyondTable(ctx_, pdf, *input_);
        }
        return *beyond_;
    }

    void dropPageState() {
        if (ctx_) {
            PdfDropCensus(ctx_, census_);
            fz_drop_display_list(ctx_, list_);
            fz_drop_page(ctx_, page_);
        }
        census_ = nullptr;
        list_ = nullptr;
        page_ = nullptr;
        current_ = 0;
    }

    // The current page is about to change: what was recorded of it is recorded again on demand.
    void forgetPageContent() {
        if (ctx_) {
            PdfDropCensus(ctx_, census_);
            fz_drop_display_list(ctx_, list_);
        }
        census_ = nullptr;
        list_ = nullptr;
    }

    PdfPageCensus *census() {
        if (!page_) {
            stat_ = GdPictureStatus::WrongState;
            return nullptr;
        }
        fz_rect page;
        if (!census_ && (list_ || (list_ = recordPage(ctx_, page_))) &&
            pageBounds(ctx_, page_, &page))
            census_ = PdfTakeCensus(ctx_, list_, page);
        stat_ = census_ ? GdPictureStatus::OK : GdPictureStatus::PdfGenericError;
        return census_;
    }

    // How the current page's image lies on it when the page is a scan (Valid false otherwise,
    // the status set on failure).
    PdfScanLayout scanLayout() {
        PdfPageCensus *c = census();
        fz_rect page;
        if (!c || !pageBounds(ctx_, page_, &page))
            return {};
        ok();
        return PdfLayOutScan(*c, page);
    }

    void imageResolution(int32_t n, float &xr, float &yr) {
        const fz_image *img = census_->Image[n - 1];
        const fz_matrix &m = census_->Ctm[n - 1];
        const double w = std::hypot(m.a, m.b), h = std::hypot(m.c, m.d);
        xr = w > 0 ? float(img->w * 72.0 / w) : 0;
        yr = h > 0 ? float(img->h * 72.0 / h) : 0;
    }

    // A new store image from an RGB pixmap.
    int32_t store(fz_pixmap *pm, float xr, float yr) {
        const int pw = fz_pixmap_width(ctx_, pm), ph = fz_pixmap_height(ctx_, pm);
        const int n = fz_pixmap_components(ctx_, pm);
        const ptrdiff_t stride = fz_pixmap_stride(ctx_, pm);
        const unsigned char *samples = fz_pixmap_samples(ctx_, pm);
        if (n < 3)
            return fail(GdPictureStatus::UnsupportedPixelFormat);
        PixPtr pix(pixCreate(pw, ph, 32));
        if (!pix)
            return fail(GdPictureStatus::OutOfMemory);
        l_uint32 *d = pixGetData(pix.get());
        const int wpl = pixGetWpl(pix.get());
        for (int y = 0; y < ph; ++y) {
            const unsigned char *s = samples + stride * y;
            l_uint32 *row = d + size_t(y) * size_t(wpl);
            for (int x = 0; x < pw; ++x, s += n)
                row[x] = l_uint32(s[0]) << 24 | l_uint32(s[1]) << 16 | l_uint32(s[2]) << 8 | 255u;
        }
        pixSetSpp(pix.get(), 3);
        auto rec = std::make_shared<ImageRecord>();
        rec->Pixels = std::move(pix);
        rec->XRes = xr;
        rec->YRes = yr;
        int32_t id = ImageStore::Instance().Add(std::move(rec));
        stat_ = id ? GdPictureStatus::OK : GdPictureStatus::OutOfMemory;
        return id;
    }

    int32_t render(float dpi, bool forms) {
        Call c(*this);
        if (!page_)
            return fail(GdPictureStatus::WrongState);
        if (!(dpi > 0) || dpi > 10000)
            return fail(GdPictureStatus::InvalidParameter);
        // Drawn on first use of the pixels (nvImagingSdk_render.cpp).
        GdPictureStatus st;
        auto rec = std::make_shared<ImageRecord>();
        rec->Lazy = PdfPageRender(ctx_, page_, dpi, forms, st, forms ? list_ : nullptr);
        if (!rec->Lazy)
            return fail(st);
        rec->XRes = rec->YRes = dpi;
        const int32_t id = ImageStore::Instance().Add(std::move(rec));
        stat_ = id ? GdPictureStatus::OK : GdPictureStatus::OutOfMemory;
        return id;
    }

    // The pages in the document's page tree: those read from the file, or for a document
    // being built those finished so far (its tree is our own).
    int storedPages() const { return writing_ ? countPages(ctx_, doc_) : pages_; }

    // The page map holds while a loaded document is only read: any change drops it first, so
    // that no edit of the page tree leaves it stale; and MuPDF's own lookup, used from then on,
    // needs the tree to agree with our walk (repaired, and the page count the root's again).
    void releasePageTree() {
        dropPageMap();
        pdf_document *pdf = doc_ && !writing_ ? pdf_specifics(ctx_, doc_) : nullptr;
        if (!pdf)
            return;
        if (treeRepairDue_) {
            bool repaired = true;
            {
                // What the repair's walk meets again (kids lost) belongs to no page.
                WarningScope quiet;
                repaired = PdfRepairPageTree(ctx_, pdf) >= 0;
            }
            if (!repaired)
                AddWarning("page tree not repaired");
        }
        treeRepairDue_ = false;
        PdfForgetPageCount(pdf);
    }
    void dropPageMap() {
        if (pageTree_)
            pdf_drop_page_tree(ctx_, pageTree_);
        pageTree_ = nullptr;
    }

    void closeDocument() {
        dropPageMap();
        if (ctx_ && open_.Contents)
            dropPage(ctx_, &open_);
        writing_ = nullptr; // the same object as doc_
        dropPageState();
        for (auto &f : fonts_) { // font objects belong to the document
            pdf_drop_obj(ctx_, f.Ref);
            f.Ref = nullptr;
            f.Glyphs.clear();
        }
        marks_.clear();
        actions_.clear();
        path_.clear();
        if (ctx_)
            dropDocument(ctx_, doc_);
        input_.reset();
        page_ = nullptr;
        doc_ = nullptr;
        pages_ = 0;
        tree_ = {};
        treeRepairDue_ = false;
        beyond_.reset();
        current_ = 0;
    }
    void closeAll() {
        closeDocument();
        for (auto &f : fonts_)
            fz_drop_font(ctx_, f.Handle);
        fonts_.clear();
        if (ctx_)
            fz_drop_context(ctx_);
        ctx_ = nullptr;
        base_.reset();
    }

    std::shared_ptr<PdfBase> base_; // the base context ctx_ is a clone of
    fz_context *ctx_ = nullptr;
    fz_document *doc_ = nullptr;
    fz_page *page_ = nullptr;
    int32_t pages_ = 0, current_ = 0;
    SdkPageTree tree_;                    // what the walk of the loaded document's page tree found
    PdfPageCensus *census_ = nullptr;     // of the current page, taken on demand
    fz_display_list *list_ = nullptr;     // the current page recorded for the census
    std::vector<Font> fonts_;
    uint32_t textMode_ = 0;
    uint8_t fillAlpha_ = 255;
    uint8_t fill_[3] = {0, 0, 0};
    bool topLeft_ = false, millimetres_ = false;
    float textSize_ = 12;
    int lastState_ = 0;
    int64_t fileSize_ = 0;
    uint32_t colourCompression_ = 3; // 3 JPEG, 5 JPEG 2000
    int jp2Quality_ = 0;
    pdf_document *writing_ = nullptr;  // a new document being built
    pdf_document *pageTree_ = nullptr; // a loaded document whose page map is loaded
    // The loaded document's page tree disagrees with our walk (its /Count entries): it is
    // repaired before MuPDF's own lookup of pages is used (releasePageTree).
    bool treeRepairDue_ = false;
    std::unique_ptr<PdfObjectsBeyondTable> beyond_; // of the loaded document, when asked for
    // The pages (leaf objects) of the page tree of the file last loaded, so that opening the
    // same file again, unchanged, walks no tree.
    struct LoadedTree {
        std::string Path;
        FileIdentity File;
        std::vector<int> Leaves;
        bool Reusable = false; // the same file opened anew needs no walk
        bool RepairDue = false;
        SdkPageTree Tree; // what the walk found besides the pages read
        bool Of(const std::string &path, const FileIdentity &file) const {
            return Reusable && Path == path && File == file;
        }
        void Keep(const std::string &path, const FileIdentity &file, const int *leaves, int n,
                  bool reusable, SdkPageTree tree, bool repairDue) {
            Tree = std::move(tree);
            Path = path;
            File = file;
            Leaves.assign(leaves, leaves + n);
            Reusable = reusable;
            RepairDue = repairDue;
        }
    } lastTree_;
    PageUnderConstruction open_;
    uint32_t conformance_ = 0;
    int jpegQuality_ = 75;
    int lastImage_ = 0;
    std::vector<PdfBookmark> marks_;
    std::vector<PdfBookmark> actions_; // go-to targets by identifier (Id), not yet placed
    int32_t lastMark_ = 0;
    std::string path_; // the file a loaded document came from
    std::unique_ptr<InputFile> input_; // and its descriptor
    int32_t lastPrintJob_ = 0;
    PdfPrintSettings print_;
    String title_, author_, subject_, keywords_, creator_, producer_;
};

} // namespace

int countPages(fz_context *ctx, fz_document *doc) {
    volatile int n = -1;
    fz_try(ctx) {
        n = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        n = -1;
    }
    return n;
}

PdfBase::PdfBase() : ctx_(newBaseContext()) {}

PdfBase::~PdfBase() {
    if (ctx_)
        fz_drop_context(ctx_);
}

std::shared_ptr<PdfBase> NewPdfBase() {
    return std::make_shared<PdfBase>();
}

std::shared_ptr<PdfBase> CurrentPdfBase() noexcept {
    return g_pdfBases.Current();
}

std::shared_ptr<PdfBase> SetPdfBase(std::shared_ptr<PdfBase> Base) noexcept {
    return g_pdfBases.Exchange(std::move(Base));
}

std::unique_ptr<IGdPicturePDF> CreateRealPDF() {
    return std::make_unique<RealPDF>();
}

int MaxCollectedDepth() noexcept {
    return g_maxCollectedDepth.load(std::memory_order_relaxed);
}

int SetMaxCollectedDepth(int Depth) noexcept {
    return g_maxCollectedDepth.exchange(Depth > 0 ? Depth : kMaxCollectedDepth,
                                        std::memory_order_relaxed);
}

} // namespace nv::sdk::detail
