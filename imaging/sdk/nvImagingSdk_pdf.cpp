// The PDF object of the real SDK over MuPDF: loading, pages, page text and rendering.
// MuPDF reports failures by setjmp/longjmp: every MuPDF call runs inside fz_try in a plain
// function that holds no C++ object with a destructor, so no unwinding crosses a longjmp.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "foundation/nvUnicode.h"

#include <leptonica/allheaders.h>
#include <mupdf/fitz.h>

#include <cmath>
#include <cstring>
#include <unistd.h>

namespace nv::sdk::detail {

namespace {

void mupdfMessage(void *, const char *message) {
    AddWarning(message ? message : "");
}

// ---- Plain wrappers: C types only inside fz_try ----

fz_context *newContext() {
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        return nullptr;
    fz_set_warning_callback(ctx, mupdfMessage, nullptr);
    fz_set_error_callback(ctx, mupdfMessage, nullptr);
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
    }
    fz_catch(ctx) {
        fz_drop_context(ctx);
        return nullptr;
    }
    return ctx;
}

// 0 ok, 1 cannot open, 2 password needed.
int openDocument(fz_context *ctx, const char *path, fz_document **out) {
    fz_document *volatile doc = nullptr;
    volatile int rc = 0;
    fz_try(ctx) {
        doc = fz_open_document(ctx, path);
        if (fz_needs_password(ctx, doc))
            rc = 2;
    }
    fz_catch(ctx) {
        rc = 1;
    }
    if (rc == 0)
        *out = doc;
    else
        fz_drop_document(ctx, doc);
    return rc;
}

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

fz_page *loadPage(fz_context *ctx, fz_document *doc, int index) {
    fz_page *volatile page = nullptr;
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, index);
    }
    fz_catch(ctx) {
        page = nullptr;
    }
    return page;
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

fz_pixmap *renderPage(fz_context *ctx, fz_page *page, float zoom, int withAnnotations) {
    fz_pixmap *volatile pix = nullptr;
    fz_try(ctx) {
        fz_matrix m = fz_scale(zoom, zoom);
        pix = withAnnotations
                  ? fz_new_pixmap_from_page(ctx, page, m, fz_device_rgb(ctx), 0)
                  : fz_new_pixmap_from_page_contents(ctx, page, m, fz_device_rgb(ctx), 0);
    }
    fz_catch(ctx) {
        pix = nullptr;
    }
    return pix;
}

class RealPDF final : public IGdPicturePDF {
public:
    RealPDF() { InstallMessageHandlers(); }
    ~RealPDF() override { closeAll(); }

    void Dispose() override { closeAll(); }
    GdPictureStatus GetStat() override { return stat_; }
    std::vector<std::string> LastWarnings() override { return warnings_; }

    GdPictureStatus LoadFromFile(const String &Path, bool) override {
        Call c(*this);
        closeDocument();
        const std::string path = PathOf(Path);
        if (::access(path.c_str(), F_OK) != 0)
            return set(GdPictureStatus::FileNotFound);
        if (!ctx_ && !(ctx_ = newContext()))
            return set(GdPictureStatus::OutOfMemory);
        switch (openDocument(ctx_, path.c_str(), &doc_)) {
        case 0:
            break;
        case 2:
            return set(GdPictureStatus::PdfPasswordNeeded);
        default:
            return set(GdPictureStatus::PdfCannotOpenFile);
        }
        pages_ = countPages(ctx_, doc_);
        if (pages_ < 0) {
            closeDocument();
            return set(GdPictureStatus::PdfGenericError);
        }
        return SelectPage(1) == GdPictureStatus::OK || pages_ == 0 ? ok() : stat_;
    }
    GdPictureStatus CloseDocument() override {
        closeDocument();
        return ok();
    }
    GdPictureStatus ReleaseEventsTarget() override { return ok(); }

    int32_t GetPageCount() override {
        if (!doc_)
            return fail(GdPictureStatus::WrongState);
        ok();
        return pages_;
    }
    GdPictureStatus SelectPage(int32_t Page) override {
        Call c(*this);
        if (!doc_)
            return set(GdPictureStatus::WrongState);
        if (Page < 1 || Page > pages_)
            return set(GdPictureStatus::InvalidParameter);
        if (page_ && Page == current_)
            return ok();
        fz_drop_page(ctx_, page_);
        page_ = loadPage(ctx_, doc_, Page - 1);
        current_ = page_ ? Page : 0;
        return page_ ? ok() : set(GdPictureStatus::PdfGenericError);
    }
    float GetPageWidth() override { return bounds().Width; }
    float GetPageHeight() override { return bounds().Height; }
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
    int32_t RenderPageToGdPictureImage(float Dpi, bool RenderFormFields) override {
        return render(Dpi, RenderFormFields);
    }
    int32_t RenderPageToGdPictureImage_2(float Dpi, bool RenderFormFields, uint32_t) override {
        return render(Dpi, RenderFormFields);
    }
    int32_t RenderPageToGdPictureImageEx_2(float Dpi, bool RenderFormFields, uint32_t) override {
        return render(Dpi, RenderFormFields);
    }

    // Document information is kept for the writer of the PDF back end.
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

protected:
    GdPictureStatus Unhandled(const char *) override {
        return set(GdPictureStatus::NotImplemented);
    }

private:
    struct Call {
        explicit Call(RealPDF &o) : owner(o) {}
        ~Call() { owner.warnings_ = scope.Take(); }
        RealPDF &owner;
        WarningScope scope;
    };

    GdPictureStatus set(GdPictureStatus s) { return stat_ = s; }
    GdPictureStatus ok() { return stat_ = GdPictureStatus::OK; }
    int32_t fail(GdPictureStatus s) {
        stat_ = s;
        return 0;
    }
    GdPictureStatus keep(String &field, const String &v) {
        field = v;
        return ok();
    }

    SdkRectF bounds() {
        SdkRectF r;
        fz_rect b;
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

    int32_t render(float dpi, bool forms) {
        Call c(*this);
        if (!page_)
            return fail(GdPictureStatus::WrongState);
        if (!(dpi > 0) || dpi > 10000)
            return fail(GdPictureStatus::InvalidParameter);
        fz_rect b;
        if (!pageBounds(ctx_, page_, &b))
            return fail(GdPictureStatus::PdfRenderingPageError);
        const double zoom = dpi / 72.0;
        const double w = std::ceil((b.x1 - b.x0) * zoom), h = std::ceil((b.y1 - b.y0) * zoom);
        if (!(w >= 1 && h >= 1) || !WithinBudget(uint64_t(w), uint64_t(h)))
            return fail(GdPictureStatus::OutOfMemory);
        fz_pixmap *pm = renderPage(ctx_, page_, float(zoom), forms ? 1 : 0);
        if (!pm)
            return fail(GdPictureStatus::PdfRenderingPageError);
        const int pw = fz_pixmap_width(ctx_, pm), ph = fz_pixmap_height(ctx_, pm);
        const int n = fz_pixmap_components(ctx_, pm);
        const ptrdiff_t stride = fz_pixmap_stride(ctx_, pm);
        const unsigned char *samples = fz_pixmap_samples(ctx_, pm);
        PixPtr pix(pixCreate(pw, ph, 32));
        if (pix && n >= 3) {
            l_uint32 *d = pixGetData(pix.get());
            const int wpl = pixGetWpl(pix.get());
            for (int y = 0; y < ph; ++y) {
                const unsigned char *s = samples + stride * y;
                l_uint32 *row = d + size_t(y) * size_t(wpl);
                for (int x = 0; x < pw; ++x, s += n)
                    row[x] =
                        l_uint32(s[0]) << 24 | l_uint32(s[1]) << 16 | l_uint32(s[2]) << 8 | 255u;
            }
        }
        fz_drop_pixmap(ctx_, pm);
        if (!pix || n < 3)
            return fail(GdPictureStatus::OutOfMemory);
        pixSetSpp(pix.get(), 3);
        auto rec = std::make_shared<ImageRecord>();
        rec->Pixels = std::move(pix);
        rec->XRes = rec->YRes = dpi;
        int32_t id = ImageStore::Instance().Add(std::move(rec));
        stat_ = id ? GdPictureStatus::OK : GdPictureStatus::OutOfMemory;
        return id;
    }

    void closeDocument() {
        if (ctx_) {
            fz_drop_page(ctx_, page_);
            fz_drop_document(ctx_, doc_);
        }
        page_ = nullptr;
        doc_ = nullptr;
        pages_ = 0;
        current_ = 0;
    }
    void closeAll() {
        closeDocument();
        if (ctx_)
            fz_drop_context(ctx_);
        ctx_ = nullptr;
    }

    fz_context *ctx_ = nullptr;
    fz_document *doc_ = nullptr;
    fz_page *page_ = nullptr;
    int32_t pages_ = 0, current_ = 0;
    GdPictureStatus stat_ = GdPictureStatus::OK;
    std::vector<std::string> warnings_;
    String title_, author_, subject_, keywords_, creator_, producer_;
};

} // namespace

std::unique_ptr<IGdPicturePDF> CreateRealPDF() {
    return std::make_unique<RealPDF>();
}

} // namespace nv::sdk::detail
