// The labelled OCR set of testdata/extraction/dates: forty invoice-like texts read by OCR and
// their true dates. A regression fixture: the dates found in each text must stay those
// recorded in found.tsv; recall and precision are printed, with every miss and every false
// date. NV_UPDATE_DATES_FOUND=1 rewrites found.tsv from the current results.
#include "extraction/nvDateFinder.h"
#include "extraction/nvPluvexTools.h"

#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

using namespace nv;

namespace {

const std::string kLabelledDir = std::string(NV_TESTDATA_DIR) + "/extraction/dates/";

// Noon on 15 June 2024: the whole part of a TDateTime is the day and 0.5 is half of it. A fixed
// time keeps results that depend on today the same from run to run.
TDateTime labelled_now() {
    return EncodeDate(2024, 6, 15) + 0.5;
}

// A file that cannot be opened reads as an empty string, with no error. The callers notice it only
// by what follows: an empty label table, or a sample in which no date is found.
std::string labelled_read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// name -> comma list, from a file of "name<TAB>list" lines ("#" lines are comments).
std::map<std::string, std::string> labelled_table(const std::string &path) {
    // Lines are cut at the line feed only, and the file is read in binary, so a carriage return
    // would stay at the end of the list. If a name occurs twice, the later line wins.
    std::map<std::string, std::string> r;
    std::istringstream in(labelled_read(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tab = line.find('\t');
        // Without a tab, substr(0, npos) takes the whole line as the name, and the list is empty.
        r[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
    }
    return r;
}

// Empty items are dropped and repeats fall together: "2023-01-01,,2023-01-01" gives one date, and
// an empty list gives an empty set.
std::set<std::string> labelled_split(const std::string &list) {
    std::set<std::string> r;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            r.insert(item);
    return r;
}

// Keeps the finder's order and any repeats, so the comparison with found.tsv is stricter than the
// scores, which work on sets. The date format must match that of labels.tsv, since dates are
// compared as text.
std::string labelled_found(const std::string &ocrText) {
    std::string r;
    for (const Variant &v : TnvPluvexTools::TryGetDatesFromText(Utf8ToString(ocrText))) {
        if (!r.empty())
            r += ",";
        r += StringToUtf8(FormatDateTime(u"yyyy-mm-dd", v.AsDateTime()));
    }
    return r;
}

} // namespace

TEST(DateFinderLabelled, RegressionAndScores) {
    ScopedTextMiningClock clock(labelled_now);
    const auto labels = labelled_table(kLabelledDir + "labels.tsv");
    // Ends the test before anything is scored or written, so a missing or shortened labels.tsv
    // cannot lead to found.tsv being overwritten.
    ASSERT_EQ(labels.size(), 40u);
    const bool update = std::getenv("NV_UPDATE_DATES_FOUND") != nullptr;
    // In update mode the old file is not read, so it need not exist.
    const auto recorded =
        update ? std::map<std::string, std::string>() : labelled_table(kLabelledDir + "found.tsv");
    std::string newFound = "# sample\tdates found in ocr/<sample>.txt, in the finder's order\n";
    size_t truth = 0, hits = 0, reported = 0, correct = 0;
    for (const auto &[name, list] : labels) {
        const std::string found =
            labelled_found(labelled_read(kLabelledDir + "ocr/" + name + ".txt"));
        newFound += name + "\t" + found + "\n";
        if (!update) {
            // A sample without a recorded line fails even if no date was found in it, because
            // "<missing>" differs from the empty string.
            EXPECT_EQ(found, recorded.count(name) ? recorded.at(name) : "<missing>") << name;
        }
        // The counts are summed over all samples before dividing. With labels {a, b} and found {b,
        // c}, truth and reported grow by 2, hits and correct by 1; a is printed as a miss and c as
        // false.
        const std::set<std::string> want = labelled_split(list), got = labelled_split(found);
        truth += want.size();
        reported += got.size();
        for (const std::string &d : want) {
            if (got.count(d))
                ++hits;
            else
                std::printf("miss  %s %s\n", name.c_str(), d.c_str());
        }
        for (const std::string &d : got) {
            if (want.count(d))
                ++correct;
            else
                std::printf("false %s %s\n", name.c_str(), d.c_str());
        }
    }
    std::printf("ocr/: recall %zu/%zu = %.3f, precision %zu/%zu = %.3f\n", hits, truth,
                truth ? double(hits) / double(truth) : 0.0, correct, reported,
                reported ? double(correct) / double(reported) : 0.0);
    if (update)
        std::ofstream(kLabelledDir + "found.tsv", std::ios::binary) << newFound;
}

// The length filter of the approximate month search changes nothing on any text of the set.
TEST(DateFinderLabelled, LengthFilterKeepsTheOutcome) {
    for (const auto &[name, list] : labelled_table(kLabelledDir + "labels.tsv")) {
        for (const char *dir : {"texts/", "ocr/"}) {
            const String text = Utf8ToString(labelled_read(kLabelledDir + dir + name + ".txt"));
            // The replacement rewrites its argument in place, so each run needs its own copy.
            String a = text, b = text;
            const bool ra = TnvDateFinder::ReplaceMonthLablesEx(a, u".", u"", true);
            const bool rb = TnvDateFinder::ReplaceMonthLablesEx(b, u".", u"", false);
            EXPECT_EQ(a, b) << dir << name;
            EXPECT_EQ(ra, rb) << dir << name;
        }
    }
}

// The written texts, before OCR: printed beside the OCR scores to show what OCR costs.
TEST(DateFinderLabelled, WrittenTextsScores) {
    ScopedTextMiningClock clock(labelled_now);
    size_t truth = 0, hits = 0, reported = 0, correct = 0;
    for (const auto &[name, list] : labelled_table(kLabelledDir + "labels.tsv")) {
        const std::set<std::string> want = labelled_split(list),
                                    got = labelled_split(labelled_found(
                                        labelled_read(kLabelledDir + "texts/" + name + ".txt")));
        truth += want.size();
        reported += got.size();
        for (const std::string &d : want)
            if (got.count(d))
                ++hits;
            else
                std::printf("miss  %s %s\n", name.c_str(), d.c_str());
        for (const std::string &d : got)
            if (want.count(d))
                ++correct;
            else
                std::printf("false %s %s\n", name.c_str(), d.c_str());
    }
    std::printf("texts/: recall %zu/%zu, precision %zu/%zu\n", hits, truth, correct, reported);
    // The scores are only printed; this check fails when no labels were read.
    EXPECT_GT(truth, 0u);
}
