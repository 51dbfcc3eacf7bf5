/*
 * Checks word stemming, stop-word removal and the stop-word cache. The reference vocabulary test
 * compares the stemmer with recorded word pairs; the other tests mostly compute their expected
 * stems with SnowballStem, so they cover splitting, folding and language selection. The cache is a
 * process-wide singleton shared by the cache tests, which remove their ids at the end because a
 * list left behind would make a later SetListForLanguage for that id return false.
 */
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"
#include "foundation/nvStrings_stem.h"
#include "foundation/nvUnicode.h"
#include "nvStrings_testing.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace nv;
using namespace nv::test;
using TS = TnvStrings;
using V = std::vector<String>;

namespace {
// The last argument switches stop words off, so the folder can be a missing path and no list is
// read.
V stems(const String &text, const String &lang, bool removeNumerical, int minSize) {
    TStringList l;
    TS::StemStringW(text, Utf8ToString(nv::platform::test::MissingPath("stems")), lang, true,
                    removeNumerical, minSize, l, false);
    return itemsOf(l);
}
// Goes straight to the stemmer, so the word must already be folded as StemStringW would do it:
// haeuser, not Häuser.
String de(const char *w) {
    return SnowballStem("german", U(w));
}
} // namespace

// Every word of the committed sample of the Snowball reference vocabularies; pure ASCII
// words also go through the public single-word operation.
TEST(StringsStem, SnowballReferenceVocabularies) {
    // The first name selects both algorithm and sample file, the second is the code StemStringW
    // takes. Spanish is sp and Swedish sw here.
    const std::pair<const char *, const char16_t *> langs[] = {
        {"english", u"en"},   {"french", u"fr"},     {"spanish", u"sp"},  {"italian", u"it"},
        {"hungarian", u"hu"}, {"danish", u"da"},     {"finnish", u"fi"},  {"norwegian", u"no"},
        {"porter", u"po"},    {"portuguese", u"pt"}, {"romanian", u"ro"}, {"russian", u"ru"},
        {"swedish", u"sw"},   {"german", u"de"}};
    for (const auto &[alg, code] : langs) {
        std::ifstream in(std::string(NV_TESTDATA_DIR) + "/foundation/snowball/" + alg + ".txt");
        ASSERT_TRUE(in) << alg;
        std::string line;
        int words = 0, wrong = 0, ascii = 0;
        while (std::getline(in, line)) {
            // Each line holds word, tab and expected stem. Without the tab check, npos + 1 would
            // wrap to 0 and the whole line would pass as the stem.
            const size_t tab = line.find('\t');
            ASSERT_NE(tab, std::string::npos);
            const String word = U(line.substr(0, tab)), expected = U(line.substr(tab + 1));
            ++words;
            // The counter runs on each mismatch, but the limit reports just the first three per
            // language.
            if (SnowballStem(alg, word) != expected && ++wrong <= 3)
                ADD_FAILURE() << alg << ": " << line;
            if (std::all_of(word.begin(), word.end(),
                            [](char16_t c) { return c >= u'a' && c <= u'z'; })) {
                ++ascii;
                EXPECT_EQ(TS::StemStringW(word, code, false, false, 0), expected) << line;
            }
        }
        // An empty sample would otherwise pass with zero wrong words.
        EXPECT_GT(words, 100) << alg;
        EXPECT_EQ(wrong, 0) << alg;
    }
}

TEST(StringsStem, StemmingOperations) {
    // The language code is trimmed and its case ignored.
    EXPECT_EQ(stems(u"Häuser, 12 Bäume", u" DE ", false, 2),
              (V{de("haeuser"), u"12", de("baeume")}));
    EXPECT_EQ(stems(u"Häuser, 12 Bäume", u"de", true, 2), (V{de("haeuser"), de("baeume")}));
    // Length is measured after folding: Häuser has six characters but haeuser seven, so it stays,
    // while baeume with six goes.
    EXPECT_EQ(stems(u"Häuser, 12 Bäume", u"de", false, 7), (V{de("haeuser")}));
    // For an unknown language the words are folded but not stemmed, and the minimum size is not
    // applied, so 12 stays.
    EXPECT_EQ(stems(u"Häuser, 12 Bäume", u"xx", false, 7), (V{u"haeuser", u"12", u"baeume"}));
    EXPECT_EQ(stems(u"Дом Ελλάδα", u"ru", false, 1), V{});
    EXPECT_EQ(stems(u"flickorna", u"sw", false, 1), V{SnowballStem("swedish", u"flickorna")});
    EXPECT_EQ(stems(u"corriendo", u"sp", false, 1), V{SnowballStem("spanish", u"corriendo")});
    EXPECT_EQ(stems(u"flickorna", u"sv", false, 1), V{u"flickorna"}); // not a file code

    EXPECT_EQ(TS::StemStringW(u"Häuser!", u"de", true, false, 0), de("haeuser"));
    EXPECT_EQ(TS::StemStringW(u"ab", u"de", true, false, 3), u"");
    EXPECT_EQ(TS::StemStringW(u"Ab", u"xx", true, false, 3), u"ab");

    TStringList frags;
    // The blanks at both ends give an empty fragment each, the double blank in the middle gives
    // none.
    TS::GetEachFragment(u" a  b ", false, u"", frags);
    EXPECT_EQ(itemsOf(frags), (V{u"", u"a", u"b", u""}));
}

TEST(StringsStem, StopWords) {
    // A stop word needs a blank on both sides, so das at the very start of the next text stays.
    EXPECT_EQ(TS::DeleteStopWords(u" das ist der Test ", u"", u"der\r\ndas", false, false, false),
              u" ist Test ");
    EXPECT_EQ(TS::DeleteStopWords(u"das ist der Test", u"", u"der\r\ndas", false, false, false),
              u"das ist Test");
    // The first match uses up the blank before the second a, which therefore stays.
    EXPECT_EQ(TS::DeleteStopWords(u" a a b ", u"", u"a", false, false, false), u" a b ");
    // Ignoring case also lower-cases the text that is kept.
    EXPECT_EQ(TS::DeleteStopWords(u" DER Test ", u"", u"der", false, true, false), u" test ");

    // files: exact names, either separator; a missing file raises
    const auto dir =
        std::filesystem::temp_directory_path() / ("nv_stop_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "stopList_de.txt") << "der\ndie\n";
    const String folder = Utf8ToString(dir.string());
    EXPECT_EQ(TS::DeleteStopWords(u" die Katze ", folder + u"\\stopList_de.txt"), u" Katze ");
    EXPECT_THROW(TS::DeleteStopWords(u"x", folder + u"/stopList_xx.txt"), EStreamError);
    TStringList l;
    // The file name is built from the language code, and the folder works with or without a
    // closing separator.
    TS::StemStringW(u" der Hund und die Katze ", folder, u"de", true, false, 1, l, true);
    EXPECT_EQ(itemsOf(l), (V{de("hund"), de("und"), de("katze")}));
    TStringList l2;
    TS::StemStringW(u" der Hund ", folder + u"/", u"de", true, false, 1, l2, false);
    EXPECT_EQ(itemsOf(l2), (V{de("der"), de("hund")}));
    std::filesystem::remove_all(dir);
}

TEST(StringsStem, Cache) {
    auto &cache = TnvStopwordCache::GetInstance();
    EXPECT_EQ(&cache, &TnvStopwordCache::GetInstance());
    cache.RemoveListForLanguage(u"tst");
    EXPECT_FALSE(cache.IsInCache(u"tst"));
    EXPECT_FALSE(cache.SetListForLanguage(u"  \r\n ", u"tst"));
    EXPECT_TRUE(cache.SetListForLanguage(u"der\r\ndas", u"tst"));
    EXPECT_FALSE(cache.SetListForLanguage(u"other", u"TST")); // ids ignore case
    // Still holds two entries: the refused second call did not replace the first list.
    auto snapshot = cache.GetListForLanguage(u"tst");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->Count(), 2);
    EXPECT_TRUE(cache.RemoveListForLanguage(u"tst"));
    // Removing an id that is already gone also reports true.
    EXPECT_TRUE(cache.RemoveListForLanguage(u"tst"));
    EXPECT_EQ(snapshot->Get(1), u"das"); // the snapshot outlives the removal
    EXPECT_TRUE(cache.SetListForLanguage(u"und", u"tst"));
    // With the last flag set, the second argument is a cache id instead of a folder.
    EXPECT_EQ(TS::DeleteStopWords(u" hund und katze ", u"tst", u"", false, false, true),
              u" hund katze ");
    // no cached list: no stop words, not a failure
    EXPECT_EQ(TS::DeleteStopWords(u" und ", u"nolist", u"", false, false, true), u" und ");
    cache.RemoveListForLanguage(u"tst");

    cache.SetListForLanguage(u"und", u"de");
    TStringList l;
    TS::StemStringUseCacheW(u"Hund und Katze", u"de", true, false, 1, l, true);
    EXPECT_EQ(itemsOf(l), (V{de("hund"), de("katze")}));
    TStringList es;
    // The cached variant accepts es for Spanish.
    TS::StemStringUseCacheW(u"corriendo", u"es", true, false, 1, es, false);
    EXPECT_EQ(itemsOf(es), V{SnowballStem("spanish", u"corriendo")});
    cache.RemoveListForLanguage(u"de");
}

TEST(StringsStem, CacheUnderConcurrentWriters) {
    auto &cache = TnvStopwordCache::GetInstance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 300; ++i) {
                const String id = u"c" + String(1, char16_t(u'0' + (i % 5)));
                cache.SetListForLanguage(u"a\r\nb", id);
                // Null is a valid answer here, since another thread may have removed the id since
                // the call above.
                if (auto l = cache.GetListForLanguage(id)) {
                    EXPECT_EQ(l->Count(), 2);
                }
                // Adding t makes the threads remove at different rounds, so removals overlap with
                // reads and writes.
                if ((i + t) % 3 == 0)
                    cache.RemoveListForLanguage(id);
                TStringList out;
                TS::StemStringUseCacheW(u"a b running", u"en", false, false, 1, out, true);
            }
        });
    for (auto &th : threads)
        th.join();
    for (int i = 0; i < 5; ++i)
        cache.RemoveListForLanguage(u"c" + String(1, char16_t(u'0' + i)));
}
