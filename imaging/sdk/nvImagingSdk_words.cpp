// Words of pages: the structured text of a PDF page cut into words with boxes, fonts and
// sizes, and the word rows of the recognition engine's tab-separated output.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "foundation/nvUnicode.h"

#include <mupdf/fitz.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

namespace nv::sdk::detail {

namespace {

// A word being collected from characters.
struct WordsUnderway {
    std::string Text; // UTF-8
    fz_rect Box = fz_empty_rect;
    // Borrowed from the characters of the text page without taking a reference, so it may be used
    // only while that page is alive.
    fz_font *Font = nullptr;
    float Size = 0;
};

// The font's name without the subset tag ("ABCDEF+Name").
String words_font_name(fz_context *Ctx, fz_font *Font) {
    const char *name = Font ? fz_font_name(Ctx, Font) : "";
    const char *plus = std::strchr(name, '+');
    // The tag counts only when the plus stands at index 6: "ABCDEF+Name" becomes "Name", while
    // "A+Name" stays whole.
    if (plus && plus - name == 6)
        name = plus + 1;
    return Utf8ToString(name);
}

// The name of the font last met: the words of a page mostly share a few fonts.
struct WordsFontName {
    fz_font *Font = nullptr;
    String Name;
    // Tells "nothing cached yet" from a cached null font, since both have a null Font.
    bool Valid = false;
    const String &Of(fz_context *Ctx, fz_font *F) {
        if (!Valid || F != Font) {
            Name = words_font_name(Ctx, F);
            Font = F;
            Valid = true;
        }
        return Name;
    }
};

// Appends the collected word and resets W for the next one. With no text it does nothing, so runs
// of spaces and blank lines give no empty words.
void words_flush(fz_context *Ctx, WordsUnderway &W, int32_t Line, WordsFontName &Fonts,
                 std::vector<SdkWord> &Out) {
    if (W.Text.empty())
        return;
    SdkWord &word = Out.emplace_back();
    word.Text = Utf8ToString(W.Text);
    word.Box.Left = W.Box.x0;
    word.Box.Top = W.Box.y0;
    word.Box.Width = W.Box.x1 - W.Box.x0;
    word.Box.Height = W.Box.y1 - W.Box.y0;
    word.Line = Line;
    word.FontName = Fonts.Of(Ctx, W.Font);
    word.FontSize = W.Size;
    W.Text.clear();
    // The box grows by union, so it must restart empty or the next word would also cover this one.
    W.Box = fz_empty_rect;
    W.Font = nullptr;
    W.Size = 0;
}

// The test below 32 also takes line breaks and other control characters as separators.
bool words_is_space(int C) {
    return C == ' ' || C == '\t' || C == 0xA0 || C == 0x2002 || C == 0x2003 || C == 0x2009 ||
           C == 0x3000 || C < 32;
}

// Cuts the text page into words; C++ objects are built outside fz_try.
void words_collect(fz_context *Ctx, fz_stext_page *Text, std::vector<SdkWord> &Out) {
    WordsFontName fonts;
    WordsUnderway w;
    int32_t line = 0;
    for (fz_stext_block *b = Text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line *l = b->u.t.first_line; l; l = l->next) {
            bool any = false;
            for (fz_stext_char *ch = l->first_char; ch; ch = ch->next) {
                if (words_is_space(ch->c)) {
                    words_flush(Ctx, w, line, fonts, Out);
                    continue;
                }
                char utf8[8];
                const int n = fz_runetochar(utf8, ch->c);
                if (w.Text.empty()) {
                    // The first character decides font and size for the whole word; a change
                    // inside the word doesn't split it.
                    w.Font = ch->font;
                    w.Size = ch->size;
                }
                w.Text.append(utf8, size_t(n));
                w.Box = fz_union_rect(w.Box, fz_rect_from_quad(ch->quad));
                any = true;
            }
            // The end of a line also ends a word, so text never joins across lines. This must come
            // before the increment, so that the last word gets its own line's number.
            words_flush(Ctx, w, line, fonts, Out);
            // Lines holding only spaces take no number, and the count runs on across blocks.
            if (any)
                ++line;
        }
    }
}

// The structured text of a page (nullptr on failure).
fz_stext_page *words_text_page(fz_context *Ctx, fz_page *Page) {
    // MuPDF's fz_try is built on setjmp, so a local changed inside it must be volatile to have a
    // reliable value after an error.
    fz_stext_page *volatile text = nullptr;
    fz_try(Ctx) {
        text = fz_new_stext_page_from_page(Ctx, Page, nullptr);
    }
    fz_catch(Ctx) {
        text = nullptr;
    }
    return text;
}

} // namespace

// False means the text could not be extracted, and Words is then empty. A page without text gives
// true with no words.
bool PdfPageWords(fz_context *Ctx, fz_page *Page, std::vector<SdkWord> &Words) {
    Words.clear();
    fz_stext_page *text = words_text_page(Ctx, Page);
    if (!text)
        return false;
    try {
        words_collect(Ctx, text, Words);
    } catch (...) {
        // The text page is not owned by a C++ object, so it must be dropped by hand before the
        // exception travels on.
        fz_drop_stext_page(Ctx, text);
        throw;
    }
    fz_drop_stext_page(Ctx, text);
    return true;
}

// Null or empty input gives an empty list.
std::vector<SdkWord> ParseRecognitionTsv(const char *Tsv) {
    // level page block par line word left top width height conf text
    std::vector<SdkWord> words;
    // No row has been accepted yet; the first one normally differs from this and moves the line
    // from -1 to 0.
    std::tuple<long, long, long> lastLine{-1, -1, -1};
    int32_t line = -1;
    const char *p = Tsv;
    while (p && *p) {
        const char *end = std::strchr(p, '\n');
        const std::string row(p, end ? size_t(end - p) : std::strlen(p));
        p = end ? end + 1 : nullptr;
        std::vector<std::string> cols;
        size_t start = 0;
        // Only the first eleven tabs cut the row; whatever follows is the text, even if it
        // contains tabs.
        for (int i = 0; i < 11; ++i) {
            const size_t tab = row.find('\t', start);
            if (tab == std::string::npos)
                break;
            cols.push_back(row.substr(start, tab - start));
            start = tab + 1;
        }
        // Level 5 marks a word row. This also skips the header, the rows of larger units and rows
        // with too few columns.
        if (cols.size() != 11 || cols[0] != "5")
            continue;
        std::string text = row.substr(start);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos)
            continue;
        const std::tuple<long, long, long> id{
            std::atol(cols[2].c_str()), std::atol(cols[3].c_str()), std::atol(cols[4].c_str())};
        if (id != lastLine) {
            lastLine = id;
            ++line;
        }
        SdkWord w;
        w.Text = Utf8ToString(text);
        w.Box.Left = float(std::atof(cols[6].c_str()));
        w.Box.Top = float(std::atof(cols[7].c_str()));
        w.Box.Width = float(std::atof(cols[8].c_str()));
        w.Box.Height = float(std::atof(cols[9].c_str()));
        // A negative confidence such as -1 becomes 0.
        w.Confidence = std::clamp(float(std::atof(cols[10].c_str())), 0.0f, 100.0f);
        w.Line = line;
        w.FontSize = 0;
        words.push_back(std::move(w));
    }
    return words;
}

} // namespace nv::sdk::detail
