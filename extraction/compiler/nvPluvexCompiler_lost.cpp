// The pages a PDF's page tree names that could not be read: where they go in the result (page
// by page in their places, a run as one page, or left out when the result could not hold them
// beside every page read), and what the log says of them.
#include "extraction/compiler/nvPluvexCompiler.h"

#include "foundation/nvUnicode.h"

#include <algorithm>

namespace nv::pluvexcompiler {

namespace {

using nv::sdk::SdkLostPages;

// Runs named one by one in the log; the others are counted.
constexpr size_t kLostRunsNamed = 20;

// Digits only, without grouping, so that the numbers read like those of the page lists beside
// them.
String lost_number(int64_t N) {
    return Utf8ToString(std::to_string(N));
}

// Only exactly 1 takes the singular; 0 gives "0 pages".
String lost_pages_text(int64_t N) {
    return lost_number(N) + (N == 1 ? u" page" : u" pages");
}

} // namespace

String LostPagesWhere(const CompilerSourceReport &Report) {
    String where = Report.Lost.empty() ? String() : PageRuns(Report.Lost);
    // The loop goes one step past the twenty named stretches on purpose: with 25 of them, steps 0
    // to 19 name one each, step 20 adds "..." and the loop ends.
    for (size_t s = 0; s < Report.Unplaced.size() && s <= kLostRunsNamed; ++s) {
        const CompilerUnplacedPages &u = Report.Unplaced[s];
        where += where.empty() ? u"" : u", ";
        where += s == kLostRunsNamed
                     ? String(u"...")
                     : lost_number(u.Lost) + u" of " + PageRuns({{u.First, u.Last}}) +
                           u" (their order is not known)";
    }
    return where;
}

// Settles the ways in passes that each give up more. With 19 readable pages, runs of 8 and 5, a
// Bound of 20 and a larger Paid, the total starts at 32; folding the runs gives 25, then 21;
// leaving out the last run gives 20. Both passes stop as soon as the total fits, so with 10
// readable pages only the first run is folded (23 to 16).
CompilerLostLayout LayOutLostPages(const std::vector<SdkLostPages> &Lost, int32_t Readable,
                                   int64_t Bound, int64_t Paid) {
    CompilerLostLayout out;
    out.Ways.assign(Lost.size(), CompilerLostWay::OneByOne);
    out.First.resize(Lost.size());
    // A run with no page counts as 0, so it changes no total and moves no number; 64 bits keep the
    // sums of many long runs from overflowing.
    const auto pages = [&](size_t i) { return int64_t(std::max(Lost[i].Count, 0)); };
    int64_t written = std::max(Readable, 0), named = written;
    for (size_t i = 0; i < Lost.size(); ++i) {
        named += pages(i);
        // A run above Paid is folded even when the result has room, so a small file claiming a
        // huge run cannot make that many empty pages.
        if (pages(i) > Paid) {
            out.Ways[i] = CompilerLostWay::OnePage;
            written += 1;
        } else {
            written += pages(i);
        }
    }
    // Past the result's bound every run is one page, then the last runs are left out: never a
    // page read.
    for (size_t i = 0; i < Lost.size() && written > Bound; ++i)
        if (out.Ways[i] == CompilerLostWay::OneByOne && pages(i) > 1) {
            out.Ways[i] = CompilerLostWay::OnePage;
            written -= pages(i) - 1;
        }
    // Goes from the end so that the earlier pages keep their places longest. Readable pages are
    // never taken off the total, which can therefore stay above Bound when they alone pass it.
    for (size_t i = Lost.size(); i-- > 0 && written > Bound;)
        if (pages(i) > 0) {
            written -= out.Ways[i] == CompilerLostWay::OnePage ? 1 : pages(i);
            out.Ways[i] = CompilerLostWay::LeftOut;
        }
    int64_t before = 0; // lost pages before the run
    for (size_t i = 0; i < Lost.size(); ++i) {
        // After counts only readable pages, so the lost ones before the run are added to get a
        // number in the source: a run of 2 with After 3 starts at 4, and a next one with After 7
        // starts at 7 + 2 + 1 = 10. Runs folded or left out count in full here, as the source
        // still has their pages.
        out.First[i] = int64_t(std::max(Lost[i].After, 0)) + before + 1;
        before += pages(i);
    }
    out.Written = written;
    out.Named = named;
    out.Paid = Paid;
    return out;
}

// Layout must have been made from this Tree's Lost, as both are read by the same index. Report is
// filled before the first line is logged, because LostPagesWhere builds its words from it.
void SayLostPages(const nv::sdk::SdkPageTree &Tree, const CompilerLostLayout &Layout,
                  int32_t Readable, int64_t Bound, const CompilerLog &Log,
                  CompilerSourceReport &Report) {
    const std::vector<SdkLostPages> &lost = Tree.Lost;
    Report.Named = Layout.Named;
    // The stretches whose order is not known, by the numbers in the source: from the first
    // page of their first run.
    Report.Unplaced.assign(Tree.Unplaced.size(), CompilerUnplacedPages{});
    for (size_t i = lost.size(); i-- > 0;) // the first run of each last
        if (lost[i].Unplaced >= 0 && size_t(lost[i].Unplaced) < Report.Unplaced.size())
            Report.Unplaced[size_t(lost[i].Unplaced)].First = Layout.First[i];
    for (size_t s = 0; s < Tree.Unplaced.size(); ++s) {
        const nv::sdk::SdkUnplacedPages &u = Tree.Unplaced[s];
        CompilerUnplacedPages &out = Report.Unplaced[s];
        out.Read = u.Read;
        out.Objects = u.Objects;
        out.Lost = u.Lost;
        // The stretch covers its read and lost pages together: from 21 with 30 read and 20 lost it
        // ends at 21 + 30 + 20 - 1 = 70.
        out.Last = out.First + u.Read + u.Lost - 1;
    }
    std::vector<std::pair<int64_t, int64_t>> onePage, leftOut;
    bool paidCut = false;
    const SdkLostPages *first = nullptr; // the first run of pages: its cause in the first line
    for (size_t i = 0; i < lost.size(); ++i) {
        const SdkLostPages &l = lost[i];
        Report.AtLeast = Report.AtLeast || l.Cut;
        // A loss that stands for no page goes to the object count, at least one each, and must not
        // reach the run below, whose last page would come before its first.
        if (l.Count <= 0) {
            Report.LostObjects += std::max(l.Objects, 1);
            continue;
        }
        const std::pair<int64_t, int64_t> run{Layout.First[i], Layout.First[i] + l.Count - 1};
        Report.LostPages += l.Count;
        if (!first)
            first = &l;
        // Runs inside a stretch of unknown order are left to Report.Unplaced; listed here too,
        // they would be named twice and with places nobody knows.
        if (l.Unplaced < 0)
            Report.Lost.push_back(run);
        if (Layout.Ways[i] == CompilerLostWay::OnePage) {
            onePage.push_back(run);
            // Tells the two reasons for folding apart, so the line mentions what the file pays for
            // only when that applied to a run still written as one page.
            paidCut = paidCut || l.Count > Layout.Paid;
        } else if (Layout.Ways[i] == CompilerLostWay::LeftOut) {
            leftOut.push_back(run);
        }
    }
    const String bound = u"a result holds at most " + lost_pages_text(Bound);
    // Without a run of pages there is no such line; lost objects alone are told by the loop over
    // the causes below.
    if (first) {
        String line = u"the page tree names " + String(Report.AtLeast ? u"at least " : u"") +
                      lost_pages_text(Layout.Named) + u", " +
                      (Readable > 0 ? lost_number(Readable) + u" of them" : String(u"none")) +
                      u" could be read: " + LostPagesWhere(Report) + u" lost (" +
                      Utf8ToString(first->Cause) + u")";
        if (Readable > 0) {
            line += u", kept as empty pages in their places";
            if (!onePage.empty())
                line += u", " + PageRuns(onePage) +
                        u" as one page a run that says how many pages it stands for (" +
                        (paidCut ? u"a run longer than what the file pays for, one page for "
                                   u"every " +
                                       lost_number(nv::sdk::kPdfBytesPerPaidPage) + u" bytes; "
                                 : u"") +
                        bound + u")";
            if (!leftOut.empty())
                line += u", " + PageRuns(leftOut) + u" not written as pages of their own (" +
                        bound + u" and keeps every page read): the pages after page " +
                        lost_number(leftOut.front().first) +
                        u" stand earlier in the result than in the PDF";
        }
        Log(Readable > 0 ? nvLog_Warning : nvLog_Error, line);
    }
    for (size_t s = 0; s < Report.Unplaced.size() && s < kLostRunsNamed; ++s) {
        const CompilerUnplacedPages &u = Report.Unplaced[s];
        Log(nvLog_Warning, PageRuns({{u.First, u.Last}}) + u": " + lost_number(u.Read) +
                               u" read pages and " + lost_number(u.Objects) +
                               u" lost kids standing for " + lost_pages_text(u.Lost) +
                               u"; their order is not known");
    }
    if (Report.Unplaced.size() > kLostRunsNamed)
        Log(nvLog_Warning, u"and " + lost_number(int64_t(Report.Unplaced.size() - kLostRunsNamed)) +
                               u" more stretches of pages whose order is not known");
    // The causes of the other runs, and the losses that stand for no page.
    size_t named = 0, unnamed = 0;
    for (size_t i = 0; i < lost.size(); ++i) {
        const SdkLostPages &l = lost[i];
        // The cause of this run already stands in the first line. Comparing addresses works
        // because both refer to elements of the same vector.
        if (&l == first)
            continue;
        // Past twenty causes the rest is only counted, so a badly damaged tree gives one closing
        // line instead of thousands.
        if (named == kLostRunsNamed) {
            ++unnamed;
            continue;
        }
        ++named;
        const String cause = Utf8ToString(l.Cause);
        if (l.Count <= 0)
            Log(nvLog_Warning, cause + u"; it stands for no page (the claims above it are met)");
        else if (l.Unplaced >= 0)
            Log(nvLog_Warning, lost_pages_text(l.Count) + u" lost among " +
                                   PageRuns({{Report.Unplaced[size_t(l.Unplaced)].First,
                                              Report.Unplaced[size_t(l.Unplaced)].Last}}) +
                                   u": " + cause);
        else
            Log(nvLog_Warning,
                PageRuns({{Layout.First[i], Layout.First[i] + l.Count - 1}}) + u" lost: " + cause);
    }
    if (unnamed > 0)
        Log(nvLog_Warning, u"and " + lost_number(int64_t(unnamed)) +
                               u" more runs of lost pages or objects of the page tree");
}

} // namespace nv::pluvexcompiler
