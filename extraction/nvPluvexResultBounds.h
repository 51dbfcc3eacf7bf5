// What a document compiler's result may hold: the bounds the results reader refuses beyond and
// our compiler writes within, and the markup count both of them measure a result's XML by.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nv {

// The exit code of our document compiler when it wrote a result of which some pages lack
// objects the PDF could not give (0: a whole result, 1: none). The compiler call puts the
// compiler's warnings, which name those pages, into the run's log.
constexpr int kCompilerIncomplete = 2;

// Zones of one page of a document compiler's result, and of the whole result: a dense page of
// a real result holds a few thousand words, and the whole twenty pages of the most (4,000 pages
// of 1,000 words, about 1.3 GB once read).
constexpr uint64_t kPluvexResultMaxPageZones = 200000;
constexpr uint64_t kPluvexResultMaxZones = 4000000;

// The bounds of a result (a zip of a font table member and page documents, or one XML file).
// The defaults are the reader's and the compiler's; tests lower them to try a bound on a small
// input.
struct TnvPluvexResultBounds {
    // Zones of one page document, and of the whole result.
    uint64_t PageZones = kPluvexResultMaxPageZones;
    uint64_t Zones = kPluvexResultMaxZones;
    // Markup (TnvPluvexResultMarkup) of the font table, of one page document and of the whole
    // result: what parsing may cost. A zone of a page is seven, a barcode's eight.
    uint64_t FontMarkup = 1000000;
    uint64_t MemberMarkup = 16000000;
    uint64_t Markup = 64000000;
    // Bytes of one member (inflated) and of all members together.
    uint64_t MemberBytes = 256ull << 20;
    uint64_t Bytes = 2ull << 30;
    // Page documents of a zip, and the page count one may give.
    int64_t Pages = 100000;
};

// Counts the markup of a result's XML text, fed piece by piece: every "<" (an element, an end
// tag, a comment, ...) and every "=" that a quote follows, blanks between at most, as each
// attribute's does. The parser builds no attribute without such an "=": a text's "=" (the
// separator lines of a printed report) is no markup, an attribute never goes uncounted.
class TnvPluvexResultMarkup {
public:
    // The markup of the next n bytes.
    uint64_t Count(const char *From, size_t n);
    // A new text begins.
    void Reset() { equals_ = false; }

private:
    bool equals_ = false; // the last piece ended in an "=" and blanks
};

} // namespace nv
