// The pages of a PDF as the PDF library alone gives them: its page count, and each page's text
// as its own text extraction gives it (a page it cannot load gives none). The oracle of what is
// a page for the tests of our page tree walk. The file is read from a copy of its own: what
// the SDK layer keeps per file (the allowance of damaged object streams) is not shared.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "imaging/sdk/nvImagingSdk_internal.h"

#include <filesystem>
#include <string>
#include <vector>

namespace nv::imaging_test {

namespace detail {

inline void library_quiet(void *, const char *) {}

// The text of page Index of Doc; Loaded is cleared when the page does not load.
inline std::string library_page_text(fz_context *ctx, fz_document *doc, int Index, bool &Loaded) {
    fz_page *volatile page = nullptr;
    fz_stext_page *volatile text = nullptr;
    fz_buffer *volatile buf = nullptr;
    char *volatile out = nullptr;
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, Index);
        text = fz_new_stext_page_from_page(ctx, page, nullptr);
        buf = fz_new_buffer_from_stext_page(ctx, text);
        out = fz_strdup(ctx, fz_string_from_buffer(ctx, buf));
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        out = nullptr;
    }
    Loaded = Loaded && out;
    std::string s = out ? out : "";
    fz_free(ctx, out);
    return s;
}

inline fz_document *library_open(fz_context *ctx, const char *Path) {
    fz_document *volatile doc = nullptr;
    fz_try(ctx) {
        doc = fz_open_document(ctx, Path);
    }
    fz_catch(ctx) {
        doc = nullptr;
    }
    return doc;
}

} // namespace detail

// A page's text as one line: the blanks and line ends around and between its words as one blank
// (the library's text and the compiler's join words differently).
inline std::string PageWords(const std::string &Text) {
    std::string out;
    for (const char c : Text)
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The texts of the pages of the PDF at Path by the PDF library alone, in order; Drawn is false
// when the library cannot open the file, count its pages or load one of them; Repaired (when
// given) is set when it rebuilt the file's table meanwhile (its pages may then be others than
// those the file's tree names).
inline std::vector<std::string> LibraryPageTexts(const std::string &Path, bool &Drawn,
                                                 bool *Repaired = nullptr) {
    std::vector<std::string> texts;
    Drawn = false;
    if (Repaired)
        *Repaired = false;
    const std::string copy = Path + ".library.pdf";
    std::error_code error;
    if (!std::filesystem::copy_file(Path, copy, std::filesystem::copy_options::overwrite_existing,
                                    error))
        return texts;
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (ctx) {
        fz_set_warning_callback(ctx, detail::library_quiet, nullptr);
        fz_set_error_callback(ctx, detail::library_quiet, nullptr);
        fz_register_document_handlers(ctx);
        if (fz_document *doc = detail::library_open(ctx, copy.c_str())) {
            const int n = nv::sdk::detail::countPages(ctx, doc);
            Drawn = n >= 0;
            for (int i = 0; i < n; ++i)
                texts.push_back(detail::library_page_text(ctx, doc, i, Drawn));
            pdf_document *pdf = pdf_document_from_fz_document(ctx, doc);
            if (Repaired && pdf)
                *Repaired = pdf_was_repaired(ctx, pdf) != 0;
            fz_drop_document(ctx, doc);
        }
        fz_drop_context(ctx);
    }
    std::filesystem::remove(copy, error);
    return texts;
}

} // namespace nv::imaging_test
