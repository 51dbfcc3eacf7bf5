// Month names of thirteen languages to month numbers, filler words and date separators.
#include "extraction/nvDateFinder.h"
#include "extraction/nvDateFinder_internal.h"
#include "extraction/nvPluvexSearch_internal.h"
#include "extraction/nvPluvexTools.h"

#include "foundation/nvStrings.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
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

using MonthEntry = date_finder::MonthName;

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

// Calls Visit with each word of a text, in order, as the word list of the text search makes
// them: 2 to 99 characters, split at separators and control characters, a point at either
// end dropped, not one character repeated. Visit returns false to stop the walk.
template <class Visit> void months_each_word(StringView text, Visit &&visit) {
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
        if (w.size() >= 2 && w.size() <= 99 && w.find_first_not_of(w.front()) != StringView::npos &&
            !visit(w))
            return;
    }
}

// Whether the edit distance of A and B (as TnvMath::GetDamerauLevenshteinDistance counts it)
// is at most Limit; gives up as soon as a whole row of the table exceeds it. B has at most 99
// characters.
bool months_distance_within(StringView A, StringView B, size_t Limit) {
    const size_t n = A.size(), m = B.size();
    if ((n > m ? n - m : m - n) > Limit)
        return false;
    std::array<size_t, 100> row{};
    for (size_t j = 0; j <= m; ++j)
        row[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        size_t diag = row[0], least = i;
        row[0] = i;
        for (size_t j = 1; j <= m; ++j) {
            const size_t up = row[j];
            row[j] = std::min({up + 1, row[j - 1] + 1, diag + (A[i - 1] == B[j - 1] ? 0 : 1)});
            diag = up;
            least = std::min(least, row[j]);
        }
        if (least > Limit)
            return false;
    }
    return row[m] <= Limit;
}

// The distinct words of the text with their counts, kept by length, the words of one length
// side by side. A replacement touches a few places of the text: Add and Remove update the
// counts there instead of walking the whole text again. The order of first occurrence, which
// decides between equally good words, is looked up in the text only when such a tie occurs.
class MonthWords {
public:
    void Build(const String &Source) {
        index_.clear();
        for (Bucket &b : buckets_) {
            b.Chars.clear();
            b.Counts.clear();
        }
        blank_ = pluvex_search::trim_search(Source, true).empty();
        if (!blank_)
            Add(Source);
    }

    // Whether the last Build saw a blank text (which has no words at all).
    bool Blank() const { return blank_; }

    void Add(StringView Text) {
        months_each_word(Text, [this](StringView w) {
            auto it = index_.find(w);
            if (it != index_.end()) {
                ++buckets_[w.size()].Counts[it->second];
                return true;
            }
            Bucket &b = buckets_[w.size()];
            index_.emplace(String(w), b.Counts.size());
            b.Chars.append(w);
            b.Counts.push_back(1);
            return true;
        });
    }

    void Remove(StringView Text) {
        months_each_word(Text, [this](StringView w) {
            auto it = index_.find(w);
            if (it != index_.end())
                --buckets_[w.size()].Counts[it->second];
            return true;
        });
    }

    // The fuzzy position step over the words of Text with the edit-distance score, and with
    // LengthFilter its filter (as pluvex_search::fuzzy_pos_in_candidates, here also by the
    // distance): whether a word reaches Accuracy, and the best word then, the first in Text
    // among equals. Scores of different words differ either not at all or by far more than
    // the step's 0.001, so only the words that reach Accuracy can decide the outcome.
    bool Find(const String &L, const TWideStringArray &Exclusions, int32_t Accuracy,
              bool LengthFilter, const String &Text, String &BestHit) const {
        double best = 0;
        std::vector<String> ties;
        String word;
        for (size_t length = 0; length < buckets_.size(); ++length) {
            const Bucket &b = buckets_[length];
            if (b.Counts.empty() ||
                (LengthFilter &&
                 pluvex_search::search_length_bound(L.size(), length) + 0.001 < Accuracy))
                continue;
            // A score of 100 - 100 * distance / shorter length reaches Accuracy only up to this
            // distance (one more, to be safe; the score itself decides).
            const size_t shorter = std::min(L.size(), length);
            const auto limit = static_cast<size_t>(
                static_cast<double>(shorter) * (100.001 - Accuracy) / 100.0 + 1.0);
            const StringView chars(b.Chars);
            for (size_t i = 0; i < b.Counts.size(); ++i) {
                const StringView w = chars.substr(i * length, length);
                if (b.Counts[i] <= 0 || (LengthFilter && !months_distance_within(L, w, limit)))
                    continue;
                word.assign(w);
                const double score = TnvMath::GetDamerauLevenshteinAccuracy(L, word);
                if (score + 0.001 < Accuracy || score < best ||
                    pluvex_search::search_excluded(word, Exclusions, Accuracy))
                    continue;
                if (score > best)
                    ties.clear();
                best = score;
                ties.push_back(word);
            }
        }
        if (ties.empty())
            return false;
        BestHit = ties.size() == 1 ? ties.front() : FirstInText(ties, Text);
        return true;
    }

private:
    struct Bucket {
        String Chars; // the words of this length, one after the other
        std::vector<int64_t> Counts;
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(StringView s) const noexcept { return std::hash<StringView>()(s); }
    };

    static String FirstInText(const std::vector<String> &Words, const String &Text) {
        const std::unordered_set<StringView> wanted(Words.begin(), Words.end());
        String first;
        months_each_word(Text, [&](StringView w) {
            if (!wanted.count(w))
                return true;
            first.assign(w);
            return false;
        });
        return first;
    }

    std::array<Bucket, 100> buckets_;                                 // by word length (2 to 99)
    std::unordered_map<String, size_t, Hash, std::equal_to<>> index_; // place in its bucket
    bool blank_ = true;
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

// The replacement patterns of an entry L, in the order they are applied.
std::array<String, 7> months_patterns(const String &L, const String &S) {
    return {
        u" " + L + S + u" ", u" " + L + S, u" " + L + u" ", S + L + u" ", S + L + S, L + u" ", L};
}

// Replaces the occurrences of the entry L (known to occur) by S + N + S, pattern by pattern
// over the whole text; the text changes, since every replacement pattern holds L.
void months_replace_entry(String &Text, const String &L, const String &S, const String &N) {
    const String R = S + N + S;
    for (const String &pattern : months_patterns(L, S))
        // A pattern that does not occur leaves the text as it is: no copy is made for it.
        if (Text.find(pattern) != String::npos)
            Text = TnvStrings::ReplaceW(Text, pattern, R);
}

// months_replace_entry done only where L occurs, with the word counts updated there; false
// (nothing done) when L shares a character with S + N + S.
//
// Every pattern match holds an L and at most |S| + 1 characters on either side. When L has
// no character of the replacement, no replacement makes a new L, so every match lies around
// an L of the original text. The text is cut into regions that hold those places with a
// margin and end at word boundaries; running the patterns over each region alone gives the
// same text as over the whole, and only the words of the regions change.
bool months_replace_entry_at(String &Text, const String &L, const String &S, const String &N,
                             MonthWords &Words, String &Scratch) {
    const String R = S + N + S;
    if (L.empty() || L.find_first_of(R) != String::npos)
        return false;
    const size_t margin = S.size() + 2, n = Text.size();
    const auto ends = [&](size_t i) { return pluvex_search::search_ends_word(Text[i]); };
    // Regions in text order, each ending at word boundaries on both sides.
    std::vector<std::pair<size_t, size_t>> regions;
    for (size_t q = Text.find(L); q != String::npos; q = Text.find(L, q + 1)) {
        size_t a = q > margin ? q - margin : 0;
        size_t b = std::min(n, q + L.size() + margin);
        if (regions.empty() || a > regions.back().second) {
            while (a > 0 && !ends(a - 1))
                --a;
            if (regions.empty() || a > regions.back().second)
                regions.emplace_back(a, a);
        }
        if (b > regions.back().second) {
            while (b < n && !ends(b))
                ++b;
            regions.back().second = b;
        }
    }
    // The new text is made in Scratch, which keeps its memory from one replacement to the next.
    String &out = Scratch;
    out.clear();
    out.reserve(n + n / 4);
    size_t done = 0;
    for (const auto &[a, b] : regions) {
        out.append(Text, done, a - done);
        const StringView before = StringView(Text).substr(a, b - a);
        String part(before);
        for (const String &pattern : months_patterns(L, S))
            if (part.find(pattern) != String::npos)
                part = TnvStrings::ReplaceW(part, pattern, R);
        Words.Remove(before);
        Words.Add(part);
        out += part;
        done = b;
    }
    out.append(Text, done, String::npos);
    Text.swap(out);
    return true;
}

void months_finish(String &Text, const String &S, bool Found) {
    if (!Found)
        return;
    Text = TnvStrings::ReplaceW(Text, u",", S);
    Text = TnvStrings::ReplaceW(Text, u"." + S, S);
}

} // namespace

const std::vector<date_finder::MonthName> &date_finder::month_names() {
    return months_table().Entries;
}

const TWideStringArray &date_finder::other_months_only(int Month) {
    return months_table()
        .OtherMonthsOnly[static_cast<size_t>(Month >= 1 && Month <= 12 ? Month : 0)];
}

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
        // The words are counted once; a replacement updates them where it changed the text,
        // or they are counted anew after one that had to go over the whole text.
        MonthWords words;
        words.Build(Text);
        String scratch;
        for (const MonthEntry &e : table.Entries) {
            // An approximate hit must not be a word that is an entry of other months only
            // (juli scores 75 against juni).
            const TWideStringArray &exclusions =
                table.OtherMonthsOnly[static_cast<size_t>(e.Month)];
            String L = e.Name, bestHit;
            const bool hit = words.Find(L, exclusions, 75, LengthFilter, Text, bestHit) ||
                             words.Find(L + S, exclusions, 75, LengthFilter, Text, bestHit);
            if (hit) {
                L = bestHit;
                result = true;
            }
            // A hit is a word of the text, so it occurs there.
            if (hit || months_contains(Text, L)) {
                result = true;
                if (words.Blank() ||
                    !months_replace_entry_at(Text, L, S, e.Number, words, scratch)) {
                    months_replace_entry(Text, L, S, e.Number);
                    words.Build(Text);
                }
            }
        }
    }
    months_remove_fillers(Text);
    Text = TnvStrings::ReplaceW(Text, u". ", u".");
    months_finish(Text, S, result);
    return result;
}

} // namespace nv
