// Text direction of a PDF page over MuPDF: which clockwise turn makes most of its text read
// from left to right. Every MuPDF call runs inside fz_try in a plain function.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <mupdf/fitz.h>

#include <cmath>

namespace nv::sdk::detail {

namespace {

// Characters per reading direction as displayed (y grows downwards): 0 upright, 1 running
// upwards, 2 upside down, 3 running downwards.
int countDirections(fz_context *ctx, fz_page *page, long *counts) {
    fz_stext_page *volatile text = nullptr;
    volatile int ok = 1;
    fz_try(ctx) {
        text = fz_new_stext_page_from_page(ctx, page, nullptr);
        for (fz_stext_block *b = text->first_block; b; b = b->next) {
            if (b->type != FZ_STEXT_BLOCK_TEXT)
                continue;
            for (fz_stext_line *l = b->u.t.first_line; l; l = l->next) {
                long chars = 0;
                for (fz_stext_char *c = l->first_char; c; c = c->next)
                    if (c->c > ' ')
                        ++chars;
                const float x = l->dir.x, y = l->dir.y;
                const int dir = std::fabs(x) >= std::fabs(y) ? (x >= 0 ? 0 : 2) : (y < 0 ? 1 : 3);
                counts[dir] += chars;
            }
        }
    }
    fz_always(ctx) {
        fz_drop_stext_page(ctx, text);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

} // namespace

int32_t GuessTextTurn(fz_context *ctx, fz_page *page, bool &Ok) {
    long counts[4] = {0, 0, 0, 0};
    Ok = countDirections(ctx, page, counts) != 0;
    int best = 0;
    for (int d = 1; d < 4; ++d)
        if (counts[d] > counts[best])
            best = d;
    // Text running upwards needs a quarter turn clockwise, running downwards three quarters.
    static constexpr int32_t kTurn[4] = {0, 90, 180, 270};
    return Ok ? kTurn[best] : 0;
}

} // namespace nv::sdk::detail
