// What loading a PDF resource met of objects that did not come whole, kept with the resource.
//
// The PDF library keeps a loaded font or image in its store by its dictionary: the next page
// that uses it is handed the kept one, reads nothing again, and so meets none of the objects
// the first load lost (a font's /ToUnicode map or /Widths, an image's mask). A resource whose
// load added page events (an object lost, one the file never had, a font past the page's
// bound) is therefore kept by us instead: an item of the library's store keyed by the same
// dictionary that holds the resource and the events, in place of the library's own item. Every
// later use is handed the resource from it with the events added again, so each page that uses
// it counts what it lacks. When the store lets the item go, the next use loads the resource
// anew, meeting the same losses. Items go with their document, as the library's own do.
#include "imaging/sdk/nvImagingSdk_internal.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <atomic>
#include <memory>
#include <new>
#include <vector>

extern "C" {
decltype(pdf_load_image) __real_pdf_load_image;
fz_image *__wrap_pdf_load_image(fz_context *Ctx, pdf_document *Doc, pdf_obj *Dict);
}

namespace nv::sdk::detail {

namespace {

// An item of the store: the resource (a reference of ours) and the events its load added;
// Serial tells items apart (an address may be used again).
struct ResourceLosses {
    fz_storable storable; // first: the store hands this back
    PdfResourceKind Kind;
    void *Resource;
    std::vector<PageEvent> *Events;
    uint64_t Serial;
};
std::atomic<uint64_t> g_resourceSerials{0};
// Whether an item was ever kept under a dictionary written directly in another object: the
// store finds those by a walk of all its items, which the library already pays for its own
// resources, so it is spared while there are none.
std::atomic<bool> g_directKeys{false};

void resources_drop_resource(fz_context *Ctx, PdfResourceKind Kind, void *Resource) {
    if (Kind == PdfResourceKind::Font)
        pdf_drop_font(Ctx, static_cast<pdf_font_desc *>(Resource));
    else
        fz_drop_image(Ctx, static_cast<fz_image *>(Resource));
}

void *resources_keep_resource(fz_context *Ctx, PdfResourceKind Kind, void *Resource) {
    if (Kind == PdfResourceKind::Font)
        return pdf_keep_font(Ctx, static_cast<pdf_font_desc *>(Resource));
    return fz_keep_image(Ctx, static_cast<fz_image *>(Resource));
}

void resources_drop_losses(fz_context *Ctx, fz_storable *Item) {
    auto *losses = reinterpret_cast<ResourceLosses *>(Item);
    resources_drop_resource(Ctx, losses->Kind, losses->Resource);
    delete losses->Events;
    delete losses;
}

// The item kept for Dict (a reference of the caller's), or null.
ResourceLosses *resources_find(fz_context *Ctx, pdf_obj *Dict) {
    ResourceLosses *volatile found = nullptr;
    fz_try(Ctx) {
        found = static_cast<ResourceLosses *>(pdf_find_item(Ctx, resources_drop_losses, Dict));
    }
    fz_catch(Ctx) {
        found = nullptr;
    }
    return found;
}

// Puts Item into the store under Dict in place of the library's item of the resource (whose
// store entry goes by LibraryDrop); the caller keeps its reference. False when that failed.
bool resources_store(fz_context *Ctx, pdf_obj *Dict, ResourceLosses *Item, size_t Size,
                     fz_store_drop_fn *LibraryDrop) {
    volatile bool stored = true;
    fz_try(Ctx) {
        pdf_store_item(Ctx, Dict, Item, Size);
        pdf_remove_item(Ctx, LibraryDrop, Dict);
    }
    fz_catch(Ctx) {
        stored = false;
    }
    return stored;
}

} // namespace

void *FindLossyResource(fz_context *Ctx, pdf_obj *Dict, PdfResourceKind Kind) {
    if (!Dict || (!pdf_is_indirect(Ctx, Dict) && !g_directKeys.load(std::memory_order_relaxed)))
        return nullptr;
    ResourceLosses *losses = resources_find(Ctx, Dict);
    if (!losses)
        return nullptr;
    void *out = nullptr;
    if (losses->Kind == Kind) {
        AddPageEvents(*losses->Events, losses->Serial);
        out = resources_keep_resource(Ctx, Kind, losses->Resource);
    }
    fz_drop_storable(Ctx, &losses->storable);
    return out;
}

void StoreLossyResource(fz_context *Ctx, pdf_obj *Dict, PdfResourceKind Kind, void *Resource,
                        size_t Mark) {
    if (!Dict || !Resource || PageEventMark() <= Mark)
        return;
    size_t size = 0;
    fz_store_drop_fn *libraryDrop = nullptr;
    if (Kind == PdfResourceKind::Font) {
        const auto *font = static_cast<const pdf_font_desc *>(Resource);
        size = font->size;
        libraryDrop = font->storable.drop;
    } else {
        auto *image = static_cast<fz_image *>(Resource);
        size = fz_image_size(Ctx, image);
        libraryDrop = image->key_storable.storable.drop;
    }
    ResourceLosses *losses = nullptr;
    try {
        auto events = std::make_unique<std::vector<PageEvent>>(PageEventsSince(Mark));
        losses = new ResourceLosses{};
        losses->Events = events.release();
    } catch (const std::bad_alloc &) {
        // Called from the PDF library's C code: no exception may pass; the resource stays the
        // library's, and a later page that uses it does not count what it lacks.
        AddWarning("what a resource lost is not kept with it (out of memory)");
        return;
    }
    FZ_INIT_STORABLE(losses, 1, resources_drop_losses);
    losses->Serial = g_resourceSerials.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!pdf_is_indirect(Ctx, Dict))
        g_directKeys.store(true, std::memory_order_relaxed);
    losses->Kind = Kind;
    losses->Resource = resources_keep_resource(Ctx, Kind, Resource);
    if (!resources_store(Ctx, Dict, losses, size, libraryDrop))
        AddWarning("what a resource lost is not kept with it");
    fz_drop_storable(Ctx, &losses->storable);
}

} // namespace nv::sdk::detail

using nv::sdk::detail::PdfResourceKind;

// The library loads an image XObject and keeps it by its dictionary (pdf-interpret.c).
fz_image *__wrap_pdf_load_image(fz_context *Ctx, pdf_document *Doc, pdf_obj *Dict) {
    if (void *kept = nv::sdk::detail::FindLossyResource(Ctx, Dict, PdfResourceKind::Image))
        return static_cast<fz_image *>(kept);
    const size_t mark = nv::sdk::detail::PageEventMark();
    fz_image *image = __real_pdf_load_image(Ctx, Doc, Dict);
    nv::sdk::detail::StoreLossyResource(Ctx, Dict, PdfResourceKind::Image, image, mark);
    return image;
}
