// TnvStringAnalyser: classification of tokens of recognised order and invoice texts, and the
// currency and abbreviation helpers of TnvStrings that belong to it.
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvRegEx.h"
#include "foundation/nvStrings.h"
#include "foundation/nvStrings_internal.h"

#include <charconv>
#include <cmath>

namespace nv {

using namespace strings_detail;
using TS = TnvStrings;

namespace {

// Keyword patterns, tried in this order; the first with a match gives its class.
const std::pair<const char16_t *, int> kKeywords[] = {
    {u"[ ]{1}(P(OS|os)|No|Nr|Position([.]{0,1}))[ ]{1}", -1},
    {u"[ ]{1}(%|Prozent|percent)[ ]{1}", -2},
    {u"([ ]{1})(Your|YOUR|Ihre|lhre|IHRE|IHR|Ihr|WUNSCH|Wunsch|Kunden|Kd-|Kd.-)", -1000},
    {u"([ ]{1})(Wunschtermin|Terminwunsch)", TnvStringAnalyser::RequestedDateType},
    {u"([ ]{1})((Art|A\\.|Mat|M\\.|article|Teile)(.{0,7})((no|NO|Nummer|number|nr|Nr){0,1})([.:]"
     u"{0,2}))|(Nr:)([ ]{1})",
     -1001},
    {u"(([ ]{1})(Liefer|Versand|Ausliefer)([.-]{0,2})(datum|termin|woche|zeit)([:]{0,1}))|(Term|"
     u"Laufzeit)([:.]{0,2})([ ]{1})",
     -1002},
    {u"([ ]{1})(Bestell|Auftrag|Order|order)([.-]{0,2})(nummer|number|no|nr.|nr|angaben)([ ]{1})",
     -1003},
    {u"(Fisk.|Fracht|Spedition|Verpackung|Paket|Anlieferung|Material|Versand|Diesel|Handlings)(["
     u"GgkKzZSsBb-]{0,3})((elastung|osten|uschlag|pesen|ebühr){0,1})",
     -1005},
    {u"((Leg|Zeugn|Vers|Mat|Mess)(.{1,8})(uschl|auschale|kost|antei))|Fracht|FRACHT|Versicherung|"
     u"VERSICHERUNG|Zuschlag|ZUSCHLAG|MTZ|AL-TZ",
     -1006},
    {u"([ ]{1})(Rabatt|Kundenrabatt|Discount|Mengenrabatt)([ ]{1})", -1004},
    {u"([ ]{1})(KW|Kw|Teile|X)([ ]{1})", -1100},
    {u"([ ]{1})(Gesamtgewicht|HRA|Bankverbindungen|Geschäftsbedingungen|IBAN|Total|Bank|BLZ|"
     u"Steuernummer|Konto|Geschäftsführer|Handelsregister|Phone|Rechnungsendbetrag|Endbetrag|COD."
     u"IVA|(S|s)hlpping|(S|s).{2}pping|shipping|Payment)([,: ]{1,2})",
     -1008},
    {u"([ ]{1})(Obertrag|Nettowarenwert|Gesamtsumme|Auftragswert|danken|Rechnungsbetrag|"
     u"Gesamtbetrag|Zwischensumme|Endsumme|Summe|Nettoendbetrag|Übertrag|UEBERTRAG|Total|Ubertrag|"
     u"Gesamtwert|"
     u"Netto-Gesamt|Handelsregister|Nettobetrag|Bruttowert|Mehrwertsteuer|Zahlungsbedingungen|"
     u"Zahlungsbedingung|Eigentumsvorbehalt|MwSt|Skonto|Netto|Warenwertí)([,: ]{1,2})",
     -1007},
};

const char16_t *const kUnitPattern =
    u"([ ]{1})(Stunde|Minute|min|Sekunde|Kilometer|km|Hektometer|hm|Meter|MTR|Dezimeter|dm|"
    u"Zentimeter|CMT|cm|"
    u"Millimeter|MMT|mm|Hektar|ha|Ar|Quadratmeter|m2|Bruttoregistertonne|BRT|Kubikmeter|m3|"
    u"Kubikzentimeter|cm3|Hektoliter|hl|Liter|LTR|Zentiliter|cl|Milliliter|ml|MLT|Tonne|Zentner|"
    u"Ztr.|Kilogramm|kg|KGM|Gramm|GRM|Milligramm|mg|MGM|Gigawattstunde|GWh|Kilowattstunde|kWh|"
    u"Kilowatt|kW|Watt|Kiloampere|kA|Ampere|Volt|Beutel|BG|Blatt|Bogen|Box|BX|Bund|BE|Dose|TN|"
    u"Eimer|PL|Fass|KG|Flasche|BO|Garnitur|SET|Gebinde|Z3|Kanister|CA|Karton|CT|Kartusche|CQ|Kiste|"
    u"Z2|Paar|PR|Pack|PK|Packung|PA|Palette|PF|Ring|RG|Rolle|RO|Sack|SA|Schachtel|CS|Spule|RL|"
    u"Stück|C62|STK|Stck|Stk.|St.|St|ST|Trommel|DR|A|a|g|h|l|m|s|t|V|W)([ ]{1})";

const char16_t *const kCurrencyPatterns[] = {u"EUR|EURO|€",
                                             u"USD|DOLLAR|AMERIKANISCHE.DOLLAR|\\$|US\\$",
                                             u"CHF|(SFr.)|SFr|FRANKEN|SCHWEIZER.FRANKEN",
                                             u"RUB|RUBEL|RUSSISCHER.RUBEL",
                                             u"JPY|YEN|JAPANISCHER.YEN",
                                             u"CNY|CHINESISCHER.YUAN|YUAN"};
const char16_t *const kCurrencyNames[][2] = {{u"EURO", u"EUR"},
                                             {u"€", u"EUR"},
                                             {u"DOLLAR", u"USD"},
                                             {u"AMERIKANISCHE.DOLLAR", u"USD"},
                                             {u"US$", u"USD"},
                                             {u"$", u"USD"},
                                             {u"FRANKEN", u"CHF"},
                                             {u"SCHWEIZER.FRANKEN", u"CHF"},
                                             {u"RUBEL", u"RUB"},
                                             {u"RUSSISCHER.RUBEL", u"RUB"},
                                             {u"YEN", u"JPY"},
                                             {u"JAPANISCHER.YEN", u"JPY"},
                                             {u"CHINESISCHER.YUAN", u"CNY"},
                                             {u"YUAN", u"CNY"}};

const String kScaleWords = u"/|pro|für|je|X";
const String kScaleNumbers =
    u"1000000|500000|100000|50000|10000|5000|2500|2000|1500|1000|500|100|50|30|20|15|12|10|5|4|"
    u"3|2";

const String kConsonants = u"BCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz";
const String kTransliteration =
    u"à=a,á=a,â=a,ã=a,ä=ae,å=a,æ=ae,ç=c,è=e2,é=e,ê=e,ë=e,ì=i,í=i,î=i,ï=i,ð=o,ñ=n,ò=o,ó=o,ô=o,õ="
    u"o,ö=oe,ø=o,"
    u"ù=u,ú=u,û=u,ü=ue,ý=y,þ=p,ÿ=yu,ß=ss,À=A,Á=A,Â=A,Ã=A,Ä=Ae,Å=A,Æ=AE,Ç=C,È=E,É=E,Ê=E,Ë=E,Ì=I,"
    u"Í=I,Î=I,Ï=I,Ð=D,Ñ=N,Ò=O,Ó=O,Ô=O,Õ=O,Ö=Oe,Ø=O,Ù=U,Ú=U,Û=U,Ü=Ue,Ý=Y,Þ=p,Ÿ=Y";

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool isBlank(const String &s) {
    return trim(s).empty();
}

String removeAll(const String &s, char16_t c) {
    String r;
    r.reserve(s.size());
    for (char16_t x : s)
        if (x != c)
            r.push_back(x);
    return r;
}

String replaceAllIn(const String &s, const String &from, const String &to) {
    return TS::ReplaceW(s, from, to);
}

// The typical recognition faults of amounts and integers: O-like letters to 0, l-like to 1.
String replaceFaults(const String &s, int *count = nullptr) {
    String r = s;
    int n = 0;
    for (char16_t &c : r) {
        if (c == u'O' || c == u'o' || c == u'\u00D3' || c == u'\u00D2') {
            c = u'0';
            ++n;
        } else if (c == u'L' || c == u'l' || c == u'I') {
            c = u'1';
            ++n;
        }
    }
    if (count)
        *count = n;
    return r;
}

bool firstMatch(const String &pattern, const String &text, String &out) {
    TStringList r;
    TS::GetAllRegExResults(text, pattern, r);
    if (r.Count() == 0)
        return false;
    out = r[0];
    return true;
}

bool readInt(const String &s, int64_t &v) {
    std::string a;
    for (char16_t c : s) {
        if (c > 127)
            return false;
        a.push_back(static_cast<char>(c));
    }
    if (a.empty())
        return false;
    const char *b = a.data(), *e = a.data() + a.size();
    if (*b == '+')
        ++b;
    auto [p, ec] = std::from_chars(b, e, v);
    return ec == std::errc() && p == e;
}

int yearOf(TDateTime d) {
    int y, m, day;
    DecodeDate(d, y, m, day);
    return y;
}

// Day DayOfWeek (1 = Monday) of ISO 8601 week w of year y.
TDateTime isoWeekDay(int y, int w, int dayOfWeek) {
    const TDateTime jan4 = EncodeDate(y, 1, 4);
    const int isoDow = static_cast<int>((static_cast<long long>(std::floor(jan4)) + 5) % 7) + 1;
    return jan4 - (isoDow - 1) + 7.0 * (w - 1) + (dayOfWeek - 1);
}

} // namespace

// ---------------------------------------------------------------- TnvStringAnalyser

int TnvStringAnalyser::FindType(String &Content, bool DeleteBlanks, bool IsPointDecimalSeparator,
                                int MinAccuracy, const String &KnownAmountAdditions,
                                int DayOfWeek) {
    if (DeleteBlanks)
        Content = removeAll(Content, u' ');
    String c = Content;
    if (IsDate(c)) {
        Content = c;
        return 2;
    }
    TDateTime begin = 0;
    if (IsCalenderWeek(Content, begin, DayOfWeek)) {
        const int y = yearOf(TextMiningNow());
        if (begin > EncodeDate(y, 1, 1) && begin < EncodeDate(y + 1, 1, 31)) {
            Content = FormatDateTime(u"ddddd", begin);
            return 2;
        }
    }
    c = Content;
    if (IsDiscount(c, MinAccuracy, IsPointDecimalSeparator)) {
        Content = c;
        return 3;
    }
    c = Content;
    if (IsAmount(c, KnownAmountAdditions, MinAccuracy, IsPointDecimalSeparator, true, false,
                 true)) {
        Content = c;
        return 5;
    }
    c = Content;
    if (IsScale(c, MinAccuracy, true, IsPointDecimalSeparator)) {
        Content = c;
        return 6;
    }
    c = Content;
    if (IsID(c, MinAccuracy, IsPointDecimalSeparator)) {
        Content = c;
        return 4;
    }
    c = Content;
    if (IsUnit(c, false, true)) {
        Content = c;
        return 8;
    }
    c = Content;
    if (IsCurrency(c)) {
        Content = c;
        return 7;
    }
    int64_t v = 0;
    if (IsIntegerWithIgnoreChars(Content, u"-,|,(", true, IsPointDecimalSeparator, v)) {
        Content = decimalW(v);
        return 1;
    }
    return 0;
}

int TnvStringAnalyser::FindSpecificStringType(String &Content) {
    Content = u" " + Content + u" ";
    for (const auto &[pattern, id] : kKeywords) {
        if (!TS::CheckRegularExpressionOnStr(pattern, Content))
            continue;
        if (id == -1)
            Content = u"Pos";
        else if (id == -2)
            Content = u"%";
        return id;
    }
    return 0;
}

bool TnvStringAnalyser::IsDate(String &Content) {
    TStringList all, clean;
    TS::GetAllDatesW(Content, u"%ALL%", false, all);
    TS::GetCleanDateWideStringList(OLD_AND_FUTURE, all, clean);
    if (clean.Count() == 0)
        return false;
    static const std::vector<String> fmt = {u"yyyy-mm-dd"};
    const TDateTime d = TnvDateTime::StrToDateExt(clean[0], fmt, 0);
    if (d > EncodeDate(1970, 1, 1) && d < EncodeDate(2030, 1, 1)) {
        Content = clean[0];
        return true;
    }
    return false;
}

bool TnvStringAnalyser::IsCalenderWeek(const String &Content, TDateTime &BeginWeek, int DayOfWeek) {
    const int year = yearOf(TextMiningNow());
    String c = u" " + Content + u" ";
    int64_t w = 0, y = year;
    String m;
    if (firstMatch(u"([ ]{1})(KW|Kw)([0-9]{1,2})([ ]{1})", c, m)) {
        String n;
        if (!firstMatch(u"([0-9]{1,2})", m, n) || !readInt(n, w))
            return false;
    } else {
        c = replaceAllIn(replaceAllIn(u" " + c, u" KW", u""), u" Kw", u"");
        c = trim(c) + u" ";
        if (!firstMatch(u"([0-9]{1,2})([-/. ]{1})(([0-9]{4})|([0-9]{2}))([ ]{1})", c, m))
            return false;
        for (char16_t &ch : m)
            if (ch == u'/' || ch == u'-' || ch == u' ')
                ch = u'.';
        TStringList parts;
        TS::SplitStringW(m, u".", parts);
        if (parts.Count() < 2 || !readInt(parts[0], w) || !readInt(parts[1], y))
            return false;
        if ((w == year % 100 || w == year) && y >= 13 && y <= 55)
            std::swap(w, y);
    }
    if (w < 1 || w > 52)
        return false;
    if (y >= 71 && y <= 99)
        y += 1900;
    else if (y < 30)
        y += 2000;
    if (DayOfWeek < 1 || DayOfWeek > 7)
        DayOfWeek = 1;
    if (!(y > 1900 && y < 2034))
        return false;
    BeginWeek = isoWeekDay(static_cast<int>(y), static_cast<int>(w), DayOfWeek);
    return true;
}

bool TnvStringAnalyser::IsDiscount(String &Content, int Accuracy, bool IsPointDecimalSeparator) {
    const String sign = IsPointDecimalSeparator ? u"\\." : u",";
    Content = removeAll(Content, IsPointDecimalSeparator ? u',' : u'.');
    Content = u" " + Content + u" ";
    const String pattern = u"([ ]{1}[-]{1}([ ]{0,1})([0-9]{1,2})([" + sign +
                           u"]{0,1})([05]{0,1})([0]{0,1}))|([ ]{1}[0-9]{1,2}(" + sign +
                           u")([05]{1})([0]{0,1})([-% ]{2,3}))";
    String w;
    if (!firstMatch(pattern, Content, w))
        return false;
    int score = 70;
    if (w.find(u'%') != String::npos) {
        score += 20;
        w = removeAll(w, u'%');
    }
    if (w.find(u'-') != String::npos) {
        score += 10;
        w = removeAll(w, u'-');
    }
    if (score < Accuracy)
        return false;
    Content = trim(w);
    return true;
}

bool TnvStringAnalyser::IsAmount(String &Content, const String &KnownAdditions, int MinAccuracy,
                                 bool IsPointDecimalSeparator, bool WrongDecimalSeparatorIgnore,
                                 bool LeadingNilAllowed, bool ReplaceTypicleErrorchars) {
    int accuracy = 100;
    String t = trim(Content);
    if (!KnownAdditions.empty()) {
        const size_t commas =
            static_cast<size_t>(std::count(KnownAdditions.begin(), KnownAdditions.end(), u','));
        try {
            t = TS::ReplaceEachElementW(t, KnownAdditions, String(commas, u','), false);
        } catch (const Exception &) {
            return false; // an addition holding a blank: the lists do not pair up
        }
    }
    if (t.empty())
        return false;
    const int n = static_cast<int>(t.size());
    if (ReplaceTypicleErrorchars) {
        int e = 0;
        t = replaceFaults(t, &e);
        accuracy -= (e * 50) / n;
    }
    String kept;
    for (char16_t c : t)
        if (isDigit(c) || c == u'.' || c == u'-' || c == u',')
            kept.push_back(c);
    if (kept.size() != t.size() || kept == u".")
        return false;
    t = kept;
    if (!TS::StandardizeMinusInNumeric(t, FIRST_POS))
        return false;
    const char16_t dec = IsPointDecimalSeparator ? u'.' : u',';
    const char16_t thousands = IsPointDecimalSeparator ? u',' : u'.';
    const size_t len = t.size();
    if (WrongDecimalSeparatorIgnore && dec == u',' && t.find(u',') == String::npos && len >= 3 &&
        t[len - 3] == u'.' && isDigit(t[len - 2]) && isDigit(t[len - 1])) {
        t[len - 3] = u',';
        accuracy -= 10;
    }
    t = removeAll(t, thousands);
    if (dec == u',')
        std::replace(t.begin(), t.end(), u',', u'.');
    if (std::count(t.begin(), t.end(), u'.') != 1)
        return false;
    if (!t.empty() && t[0] == u'0' && !(t.size() > 1 && t[1] == u'.')) {
        if (!LeadingNilAllowed)
            return false;
        size_t z = t.find_first_not_of(u'0');
        t.erase(0, z == String::npos ? t.size() : z);
        accuracy -= 5;
    }
    if (accuracy < MinAccuracy)
        return false;
    Content = t;
    return true;
}

bool TnvStringAnalyser::IsScale(String &Content, int Accuracy, bool ReplaceTypicleErrorchars,
                                bool IsPointDecimalSeparator) {
    String c = u" " + Content + u" ";
    for (const char16_t *w : {u"Stück", u"Stk", u"Stk."})
        c = replaceAllIn(c, w, u" ");
    if (IsPointDecimalSeparator) {
        c = removeAll(c, u',');
        for (const char16_t *z : {u".000 ", u".00 ", u".0 "})
            c = replaceAllIn(c, z, u" ");
    } else {
        c = removeAll(c, u'.');
        for (const char16_t *z : {u",000 ", u",00 ", u",0 "})
            c = replaceAllIn(c, z, u" ");
    }
    Content = c;
    static const String strict =
        u"([ ]{1})(" + kScaleWords + u")([ ]{0,1})(" + kScaleNumbers + u")([ ]{1})";
    static const String loose = u"((" + kScaleWords + u")([ ]{0,1}))([0-9OLlI]{1,7})([ ]{1})";
    int score = 0;
    String m;
    if (firstMatch(strict, c, m)) {
        for (const char16_t *w : {u"/", u"pro", u"für", u"je", u"X"})
            m = replaceAllIn(m, w, u" ");
        score = 100;
    } else if (firstMatch(loose, c, m)) {
        m = trim(m);
        if (ReplaceTypicleErrorchars) {
            for (char16_t &ch : m) {
                if (ch == u'O')
                    ch = u'0';
                else if (ch == u'L' || ch == u'l' || ch == u'I')
                    ch = u'1';
            }
        }
        bool begins = false;
        for (const char16_t *w : {u"/", u"pro", u"für", u"je", u"X"})
            begins = begins || TS::BeginWith(m, w, true, true);
        if (begins) {
            score += 30;
            String digits;
            for (char16_t ch : m)
                if (isDigit(ch))
                    digits.push_back(ch);
            m = digits;
        }
        if (!m.empty()) {
            score += 50;
            TStringList numbers;
            TS::SplitStringW(kScaleNumbers, u"|", numbers);
            for (int i = 0; i < numbers.Count(); ++i)
                if (numbers[i] == m) {
                    score += 26;
                    break;
                }
        } else {
            score = 0;
        }
    } else {
        return false;
    }
    if (score < Accuracy)
        return false;
    Content = trim(m);
    return true;
}

bool TnvStringAnalyser::IsID(String &Content, int Accuracy, bool IsPointDecimalSeparator) {
    int64_t v = 0;
    if (IsIntegerWithIgnoreChars(Content, u"", false, IsPointDecimalSeparator, v))
        return false;
    String c = u" " + Content + u" ";
    std::replace(c.begin(), c.end(), u'l', u'1');
    c = replaceAllIn(c, u":.", u" ");
    std::replace(c.begin(), c.end(), u':', u' ');
    std::replace(c.begin(), c.end(), u',', u'.');
    String cand;
    if (!firstMatch(u"([ ]{1})(([A-Z]{1,3})|([0-9]{1}))([A-Z0-9\\-./]{1,20})([ ]{1})", c, cand))
        return false;
    const auto digits = std::count_if(cand.begin(), cand.end(), isDigit);
    int score;
    if (digits >= 1 && digits <= 3)
        score = 50;
    else if (digits >= 4 && digits <= 6)
        score = 60;
    else if (digits >= 8)
        score = 70;
    else
        return false;
    const String t = trim(cand);
    auto isCap = [](char16_t ch) { return ch >= u'A' && ch <= u'Z'; };
    if (std::any_of(cand.begin(), cand.end(), isCap)) {
        score += 10;
        if (!t.empty() && (isCap(t.front()) || isCap(t.back())))
            score += 10;
    }
    const size_t sep = cand.find_first_of(u"-./");
    if (sep != String::npos) {
        const char16_t s = cand[sep];
        if (t.empty() || t.front() == s || t.back() == s || cand.find(u"--") != String::npos ||
            cand.find(u"//") != String::npos || cand.find(u"..") != String::npos)
            return false;
        score += 15;
    }
    String probe = cand;
    if (IsDate(probe))
        return false;
    probe = cand;
    if (IsAmount(probe, u"", 75, IsPointDecimalSeparator, true, true, true))
        return false;
    score += 5;
    if (score < Accuracy)
        return false;
    Content = cand;
    return true;
}

bool TnvStringAnalyser::IsUnit(String &Content, bool IgnoreCase, bool FalseIfMoreThenOne) {
    static const String upperPattern = UpperCaseW(kUnitPattern);
    String c = u" " + Content + u" ";
    if (IgnoreCase)
        c = UpperCaseW(c);
    for (char16_t &ch : c)
        if (ch == u'/' || ch == u'-' || ch == u'(' || ch == u')')
            ch = u' ';
    Content = c;
    TStringList units;
    TS::GetAllRegExResults(c, IgnoreCase ? upperPattern : String(kUnitPattern), units);
    if (units.Count() == 0 || (FalseIfMoreThenOne && units.Count() > 1))
        return false;
    Content = trim(units[0]);
    return true;
}

bool TnvStringAnalyser::IsCurrency(String &Content) {
    TStringList found;
    TS::GetAllCurrencies(Content, found);
    if (found.Count() == 0)
        return false;
    Content = found[0];
    return true;
}

bool TnvStringAnalyser::IsIntegerWithIgnoreChars(const String &Content, const String &IgnoreChars,
                                                 bool ReplaceTypicleErrorchars,
                                                 bool IsPointDecimalSeparator, int64_t &Value) {
    Value = -1;
    String t = Content;
    for (char16_t c : IgnoreChars)
        t = removeAll(t, c);
    t = u" " + t + u" ";
    if (ReplaceTypicleErrorchars)
        t = replaceFaults(t);
    if (IsPointDecimalSeparator) {
        if (TS::RightPosW(u",", t) == 5)
            t = removeAll(t, u',');
        for (const char16_t *z : {u".000 ", u".00 ", u".0 ", u". ", u", "})
            t = replaceAllIn(t, z, u" ");
    } else {
        if (t.find(u',') == String::npos && ReplaceTypicleErrorchars &&
            std::count(t.begin(), t.end(), u'.') == 1 && TS::RightPosW(u".", t) <= 3)
            t = removeAll(t, u'.');
        if (TS::RightPosW(u".", t) == 5)
            t = removeAll(t, u'.');
        for (const char16_t *z : {u",000 ", u",00 ", u",0 ", u", ", u". "})
            t = replaceAllIn(t, z, u" ");
    }
    t = trim(t);
    if (!std::all_of(t.begin(), t.end(), [](char16_t c) { return isDigit(c) || c == u'-'; }))
        return false;
    t = TS::ClearLeadingZerosW(t);
    if (!TS::StandardizeMinusInNumeric(t, FIRST_POS))
        return false;
    int64_t v = 0;
    if (!readInt(t, v))
        return false;
    Value = v;
    return true;
}

String TnvStringAnalyser::TypeToStr(int TypeID) {
    static const std::pair<int, const char16_t *> names[] = {
        {0, u"String"},
        {1, u"Integer"},
        {2, u"Date"},
        {3, u"Discount"},
        {4, u"ID"},
        {5, u"Float"},
        {6, u"Scale"},
        {7, u"CURRENCY"},
        {8, u"UNIT"},
        {-1, u"POS"},
        {-2, u"PROCENT"},
        {-1000, u"YOUR"},
        {-1001, u"ARTNO"},
        {-1002, u"DELDATE"},
        {-1003, u"ORDERNO"},
        {-1004, u"DISCOUNT_POS"},
        {-1005, u"ADDITION_ALL"},
        {-1006, u"ADDITION_POS"},
        {-1007, u"POSEND POSSIBLE"},
        {-1008, u"POSEND STRICTLY"},
        {-1009, u"ADD ELEMENT KW"},
        {-1010, u"SPLIT ELEMENT YOUR DELDATE"},
        {-2000, u"HEADER ARTNO"},
        {-2001, u"HEADER POSNO"},
        {-2002, u"HEADER QUANTITY"},
        {-2003, u"HEADER SINGLEPRICE"},
        {-2004, u"HEADER AMOUNT"},
        {-2005, u"HEADER ORDERNO"},
        {-2006, u"HEADER UNIT"},
        {-2007, u"HEADER PRICEUNIT"},
        {-2008, u"HEADER DISCOUNT"},
        {-2009, u"HEADER DELIVERYDATE"},
        {-2010, u"HEADER TEXT"},
        {-2011, u"HEADER CURRENCY"},
    };
    for (const auto &[id, text] : names)
        if (id == TypeID)
            return text;
    return u"String";
}

// ---------------------------------------------------------------- TnvStrings members

TStrings &TnvStrings::GetAllCurrencies(const String &Content, TStrings &AllCurrencies) {
    const String text = UpperCaseW(Content);
    for (const char16_t *p : kCurrencyPatterns)
        GetAllRegExResults(text, p, AllCurrencies);
    String ct = AllCurrencies.CommaText();
    for (const auto &nc : kCurrencyNames)
        ct = ReplaceW(ct, nc[0], nc[1]);
    ct = removeAll(ct, u' ');
    ct = ReplaceW(ct, u",,", u",");
    ct = DeleteFlagWhenBeginOrEnd(ct, u",", EACH_POS);
    AllCurrencies.SetCommaText(ct);
    return AllCurrencies;
}

TStrings &TnvStrings::GetAbbreviationList(const String &Content, int MinLength, bool UsePointAtEnd,
                                          TStrings &ResultList) {
    const String &W = Content;
    if (W.empty())
        return ResultList;
    String C;
    for (char16_t c : W)
        if (kConsonants.find(c) != String::npos)
            C.push_back(c);
    if (C.empty() || C[0] != W[0])
        C.insert(C.begin(), W[0]);
    struct Pairs {
        std::vector<std::pair<String, String>> v;
        Pairs() {
            TStringList l;
            l.SetCommaText(kTransliteration);
            for (int i = 0; i < l.Count(); ++i)
                v.emplace_back(l.GetName(i), l.GetValueFromIndex(i));
        }
    };
    static const Pairs pairs;
    String T = W;
    for (const auto &[from, to] : pairs.v)
        T = ReplaceW(T, from, to);
    const String S = UsePointAtEnd ? u"." : u"";
    TStringList tmp;
    const int n = static_cast<int>(W.size());
    String P;
    for (int i = 1; i <= n - 1; ++i) {
        P = W.substr(0, static_cast<size_t>(i));
        const String Q = T.substr(0, static_cast<size_t>(i));
        if (i < MinLength)
            continue;
        if (static_cast<size_t>(i) == C.size() && !isBlank(P))
            tmp.Add(C + S);
        if (!isBlank(P))
            tmp.Add(P + S);
        if (P != Q && !isBlank(Q) && tmp.IndexOf(Q + S) < 0)
            tmp.Add(Q + S);
    }
    if (static_cast<size_t>(n - 1) < C.size() && !isBlank(P) && tmp.IndexOf(C + S) < 0)
        ResultList.Add(C + S);
    for (int i = tmp.Count() - 1; i >= 0; --i)
        ResultList.Add(tmp[i]);
    return ResultList;
}

} // namespace nv
