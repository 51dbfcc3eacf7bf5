// Month names of thirteen languages to month numbers, filler words and date separators.
#include "extraction/nvDateFinder.h"
#include "extraction/nvPluvexSearch_internal.h"
#include "extraction/nvPluvexTools.h"

#include "foundation/nvStrings.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>
#include <vector>

namespace nv {

namespace {

// The month table, used line by line in this order.
const std::array<const char16_t *, 23> kMonthsLines = {
    u"januar,februar,m\u00e4rz,april,mai,juni,juli,august,september,oktober,november,dezember",
    u"janvier,f\u00e9vrier,mars,avril,mai,juin,juillet,ao\u00fbt,septembre,octobre,novembre,"
    u"d\u00e9cembre",
    u"january,february,marche,april,may,juni,juli,august,september,october,november,december",
    u"gennaio,febbraio,marzo,aprile,maggio,giugno,luglio,agosto,settembre,ottobre,novembre,"
    u"dicembre",
    u"enero,febrero,marzo,abril,mayo,junio,julio,agosto,septiembre,octubre,noviembre,diciembre",
    u"stycze\u0144,stycznia,luty,lutego,marzec,marca,kwiecie\u0144,kwietnia,maj,maja,czerwiec,"
    u"czerwca,lipiec,lipca,sierpie\u0144,sierpnia,wrzesie\u0144,wrze\u015bnia,pa\u017adziernik,"
    u"pa\u017adziernika,listopad,listopada,grudzie\u0144,grudnia",
    u"leden,\u00fanor,b\u0159ezen,duben,kv\u011bten,\u010derven,\u010dervenec,srpen,z\u00e1\u0159"
    u"\u00ed,\u0159\u00edjen,listopad,prosinec",
    u"janu\u00e1r,febru\u00e1r,marec,apr\u00edl,m\u00e1j,j\u00fan,j\u00fal,august,september,"
    u"okt\u00f3ber,november,december",
    u"tammikuu,helmikuu,maaliskuu,huhtikuu,toukokuu,kes\u00e4kuu,hein\u00e4kuu,elokuu,syyskuu,"
    u"lokakuu,marraskuu,joulukuu",
    u"januari,februari,mars,april,maj,juni,juli,augusti,september,oktober,november,december",
    u"januari,februari,marts,april,maj,juni,juli,augusti,september,oktober,november,december",
    u"jan\u00faar,febr\u00faar,mars,apr\u00edl,ma\u00ed,j\u00fan\u00ed,j\u00fal\u00ed,\u00e1g"
    u"\u00fast,september,okt\u00f3ber,n\u00f3vember,desember",
    u"ocak,\u015fubat,mart,nisan,may\u0131s,haziran,temmuz,a\u011fustos,eyl\u00fcl,ekim,kas"
    u"\u0131m,aral\u0131k",
    u"ene,feb,mar,abr,may,jun,jul,ago,sep,oct,nov,dic",
    u"jan,feb,m\u00e4r,apr,mai,jun,jul,aug,sept,okt,nov,dez",
    u"jan,feb,mar,apr,mar,jun,jul,aug,sep,oct,nov,dec",
    u"jan,sty,led,tam,oca,feb,lut,\u00fano,hel,\u015fub,m\u00e4r,mar,b\u0159e",
    u"maa,apr,kwi,dub,huh,nis,mai,may,maj,kv\u011b,m\u00e1j,tou,ma\u00ed",
    u"jun,cze,\u010der,j\u00fan,kes,j\u00fan,haz,sie,srp,elo,\u00e1g\u00fa,a\u011fu",
    u"sep,wrz,z\u00e1\u0159,syy,eyl,okt,oct,pa\u017a,\u0159\u00edj,lok,eki",
    u"okt,oct,pa\u017a,\u0159\u00edj,lok,eki,nov,lis,list,marr,n\u00f3v,kas",
    u"dez,dec,gru,pro,jou,des,ara",
    u"gen,feb,mar,apr,mag,giu,lug,ago,set,ott,nov,dic",
};

// Removed in this order, also inside words.
const std::array<const char16_t *, 11> kMonthsFillers = {
    u" the", u"the ", u"the", u"st", u"nd", u"rd", u"th", u" of", u"of", u"er ", u"er",
};

// The month an entry stands for. Twelve-entry lines count by position; line 6 holds each
// month twice (nominative, genitive); the mixed abbreviation lines group their entries.
int months_number(size_t Line, size_t Position) {
    const size_t pos = Position + 1;
    switch (Line + 1) {
    case 6:
        return static_cast<int>((pos + 1) / 2);
    case 17: // jan..oca, feb..şub, mär, mar, bře
        return pos <= 5 ? 1 : pos <= 10 ? 2 : 3;
    case 18: // maa, apr..nis, the rest May
        return pos == 1 ? 3 : pos <= 6 ? 4 : 5;
    case 19: // jun..haz, sie..ağu
        return pos <= 7 ? 6 : 8;
    case 20: // sep..eyl, okt..eki
        return pos <= 5 ? 9 : 10;
    case 21: // okt..eki, the rest November
        return pos <= 6 ? 10 : 11;
    case 22:
        return 12;
    default:
        return static_cast<int>(pos);
    }
}

struct MonthEntry {
    String Name;
    int Month;
    String Number; // two digits
};

struct MonthTable {
    std::vector<MonthEntry> Entries; // table order
    // Per month (1..12): the table entries that stand for other months only.
    std::array<TWideStringArray, 13> OtherMonthsOnly;
};

const MonthTable &months_table() {
    static const MonthTable table = [] {
        MonthTable t;
        for (size_t line = 0; line < kMonthsLines.size(); ++line) {
            TStringList items;
            TnvStrings::SplitStringW(kMonthsLines[line], u",", items);
            for (int i = 0; i < items.Count(); ++i) {
                const int month = months_number(line, static_cast<size_t>(i));
                t.Entries.push_back(
                    MonthEntry{items[i], month, TnvStrings::FillIntNullW(month, 2)});
            }
        }
        for (int month = 1; month <= 12; ++month) {
            std::set<String> own, others;
            for (const MonthEntry &e : t.Entries)
                (e.Month == month ? own : others).insert(e.Name);
            for (const String &name : others)
                if (!own.count(name))
                    t.OtherMonthsOnly[static_cast<size_t>(month)].push_back(name);
        }
        return t;
    }();
    return table;
}

// The distinct words of a text in the order they first occur, as the word list of the text
// search makes them (2 to 99 characters, split at blanks, separators and control characters,
// a point at either end dropped, not one character repeated), as views into the text (valid
// until it changes): the month step makes it anew after every replacement, and words of
// their own were most of its cost.
class MonthWords {
public:
    void Build(const String &Source) {
        words_.clear();
        seen_.clear();
        if (pluvex_search::trim_search(Source, true).empty())
            return;
        const StringView text(Source);
        size_t start = 0;
        bool inWord = false;
        for (size_t i = 0; i <= text.size(); ++i) {
            const bool ends = i == text.size() || pluvex_search::search_ends_word(text[i]);
            if (!inWord) {
                if (!ends) {
                    inWord = true;
                    start = i;
                }
                continue;
            }
            if (!ends)
                continue;
            inWord = false;
            StringView w = text.substr(start, i - start);
            if (!w.empty() && w.back() == u'.')
                w.remove_suffix(1);
            if (!w.empty() && w.front() == u'.')
                w.remove_prefix(1);
            if (w.size() >= 2 && w.size() <= 99 &&
                w.find_first_not_of(w.front()) != StringView::npos && seen_.insert(w).second)
                words_.push_back(w);
        }
    }

    // The fuzzy position step over these words with the edit-distance score, and with
    // LengthFilter its length filter (as pluvex_search::fuzzy_pos_in_candidates): whether a
    // word reaches Accuracy, and the best word then.
    bool Find(const String &L, const TWideStringArray &Exclusions, int32_t Accuracy,
              bool LengthFilter, String &BestHit) const {
        double best = 0;
        bool found = false;
        String word;
        for (const StringView w : words_) {
            if (LengthFilter &&
                pluvex_search::search_length_bound(L.size(), w.size()) + 0.001 < Accuracy)
                continue;
            word.assign(w);
            const double score = TnvMath::GetDamerauLevenshteinAccuracy(L, word);
            if (score > best && !pluvex_search::search_excluded(word, Exclusions, Accuracy)) {
                BestHit = word;
                best = score + 0.001;
                found = found || best >= Accuracy;
            }
        }
        return found;
    }

private:
    std::vector<StringView> words_;
    std::unordered_set<StringView> seen_;
};

String months_lower_ascii(String s) {
    for (char16_t &c : s)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return s;
}

bool months_contains(const String &Text, const String &What) {
    return !What.empty() && Text.find(What) != String::npos;
}

void months_remove_fillers(String &Text) {
    for (const char16_t *f : kMonthsFillers)
        Text = TnvStrings::ReplaceW(Text, f, String());
}

// Replaces the occurrences of the entry L (known to occur) by S + N + S; the text changes,
// since every replacement pattern holds L.
void months_replace_entry(String &Text, const String &L, const String &S, const String &N) {
    const String R = S + N + S;
    // A pattern that does not occur leaves the text as it is: no copy is made for it.
    auto rep = [&](const String &pattern) {
        if (Text.find(pattern) != String::npos)
            Text = TnvStrings::ReplaceW(Text, pattern, R);
    };
    rep(u" " + L + S + u" ");
    rep(u" " + L + S);
    rep(u" " + L + u" ");
    rep(S + L + u" ");
    rep(S + L + S);
    rep(L + u" ");
    rep(L);
}

void months_finish(String &Text, const String &S, bool Found) {
    if (!Found)
        return;
    Text = TnvStrings::ReplaceW(Text, u",", S);
    Text = TnvStrings::ReplaceW(Text, u"." + S, S);
}

} // namespace

String TnvDateFinder::NormalizeDateSeparators(const String &Text, const String &DateSeparator) {
    const String &S = DateSeparator;
    String t = Text;
    auto rep = [&t](const String &from, const String &to) {
        t = TnvStrings::ReplaceW(t, from, to);
    };
    rep(u" / ", S);
    rep(u" /", S);
    if (S != u"/")
        rep(u"/", S);
    rep(u" . ", S);
    rep(u" .", S);
    rep(u". ", S);
    if (S != u".")
        rep(u".", S);
    rep(u" \\\\ ", S);
    rep(u" \\", S);
    if (S != u"\\")
        rep(u"\\", S);
    rep(u" ' ", S);
    rep(u" '", S);
    if (S != u"'")
        rep(u"'", S);
    rep(u" - ", S);
    rep(u" -", S);
    rep(u" , ", S);
    rep(u", ", S);
    if (S != u"-")
        rep(u"-", S);
    t = TnvStrings::DeleteFlagWhenBeginOrEnd(t, S, EACH_POS);
    return TnvStrings::RemoveMoreThenOn(t, u"-");
}

bool TnvDateFinder::ReplaceMonthLables(String &Text, const String &DateSeparator,
                                       const String &MonthLable) {
    const String &S = DateSeparator;
    Text = NormalizeDateSeparators(months_lower_ascii(Text), S);
    bool result = false;
    if (MonthLable.empty()) {
        for (const MonthEntry &e : months_table().Entries) {
            // L + S occurs only where L does, and without L no replacement applies.
            if (months_contains(Text, e.Name)) {
                result = true;
                months_replace_entry(Text, e.Name, S, e.Number);
            }
        }
    }
    months_remove_fillers(Text);
    months_finish(Text, S, result);
    return result;
}

bool TnvDateFinder::ReplaceMonthLablesEx(String &Text, const String &DateSeparator,
                                         const String &MonthLable) {
    return ReplaceMonthLablesEx(Text, DateSeparator, MonthLable, true);
}

bool TnvDateFinder::ReplaceMonthLablesEx(String &Text, const String &DateSeparator,
                                         const String &MonthLable, bool LengthFilter) {
    const String &S = DateSeparator;
    Text = NormalizeDateSeparators(months_lower_ascii(Text), S);
    Text = TnvStrings::ReplaceW(Text, u".", u". ");
    bool result = false;
    if (MonthLable.empty()) {
        const MonthTable &table = months_table();
        // The word list is built once and again only after a replacement changed the text.
        MonthWords words;
        bool wordsValid = false;
        for (const MonthEntry &e : table.Entries) {
            if (!wordsValid) {
                words.Build(Text);
                wordsValid = true;
            }
            // An approximate hit must not be a word that is an entry of other months only
            // (juli scores 75 against juni).
            const TWideStringArray &exclusions =
                table.OtherMonthsOnly[static_cast<size_t>(e.Month)];
            String L = e.Name, bestHit;
            const bool hit = words.Find(L, exclusions, 75, LengthFilter, bestHit) ||
                             words.Find(L + S, exclusions, 75, LengthFilter, bestHit);
            if (hit) {
                L = bestHit;
                result = true;
            }
            if (months_contains(Text, L)) {
                result = true;
                months_replace_entry(Text, L, S, e.Number);
                wordsValid = false;
            }
        }
    }
    months_remove_fillers(Text);
    Text = TnvStrings::ReplaceW(Text, u". ", u".");
    months_finish(Text, S, result);
    return result;
}

} // namespace nv
