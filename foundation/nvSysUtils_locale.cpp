// Format settings: a built-in table of locales and the process-wide settings chosen from the
// environment at first use.
#include "foundation/nvSysUtils.h"

#include <cstdlib>
#include <string>
#include <utility>

namespace nv {

namespace {

// One row holds only characters, small numbers and pointers to string literals, so the table needs
// no construction or cleanup. Rows are initialised by position: a field added or moved here must
// be added or moved in each row and in the name macros below.
struct LocaleEntry {
    const char *name; // lower case, "ll-cc"
    // Each separator is one UTF-16 unit, which also fits the non-ASCII ones used below, such as
    // U+2019 and U+00A0.
    char16_t decimal, thousand, dateSep, timeSep, listSep;
    const char16_t *currency;
    uint8_t currencyFormat, negCurrFormat;
    const char16_t *shortDate;
    const char16_t *longDate;
    const char16_t *shortTime;
    const char16_t *longTime;
    const char16_t *am;
    const char16_t *pm;
    // Index 0 is January, so month m is at m - 1.
    const char16_t *longMonths[12];
    const char16_t *shortMonths[12];
    const char16_t *longDays[7]; // Sunday first
    const char16_t *shortDays[7];
};

// Expands to four brace lists in the order longMonths, shortMonths, longDays, shortDays, so it has
// to close a row and stand for all four fields.
#define NV_EN_NAMES                                                                                \
    {u"January", u"February", u"March",     u"April",   u"May",      u"June",                      \
     u"July",    u"August",   u"September", u"October", u"November", u"December"},                 \
        {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",                                           \
         u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"},                                          \
        {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"}, {   \
        u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"                                     \
    }

#define NV_DE_DAYS                                                                                 \
    {u"Sonntag", u"Montag", u"Dienstag", u"Mittwoch", u"Donnerstag", u"Freitag", u"Samstag"}, {    \
        u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"                                            \
    }

// Kept out of kLocales, so a name lookup can't reach it. Create falls back to it when neither the
// full name nor the language is known.
const LocaleEntry kInvariant = {"",
                                u'.',
                                u',',
                                u'/',
                                u':',
                                u',',
                                u"\u00A4",
                                0,
                                0,
                                u"MM/dd/yyyy",
                                u"dddd, dd MMMM yyyy",
                                u"hh:mm",
                                u"hh:mm:ss",
                                u"AM",
                                u"PM",
                                NV_EN_NAMES};

// Create compares a normalised key with these names exactly, so a name has to be lower case with a
// hyphen; "de_AT" or "de-AT" here would never match. The scan is linear and the first match wins.
const LocaleEntry kLocales[] = {
    {"en-us", u'.', u',', u'/', u':', u',', u"$", 0, 0, u"M/d/yyyy", u"dddd, MMMM d, yyyy",
     u"h:mm AMPM", u"h:mm:ss AMPM", u"AM", u"PM", NV_EN_NAMES},
    {"en-gb", u'.', u',', u'/', u':', u',', u"\u00A3", 0, 1, u"dd/MM/yyyy", u"dd MMMM yyyy",
     u"hh:mm", u"hh:mm:ss", u"am", u"pm", NV_EN_NAMES},
    {"de-de",
     u',',
     u'.',
     u'.',
     u':',
     u';',
     u"\u20AC",
     3,
     8,
     u"dd.MM.yyyy",
     u"dddd, d. MMMM yyyy",
     u"hh:mm",
     u"hh:mm:ss",
     u"AM",
     u"PM",
     {u"Januar", u"Februar", u"M\u00E4rz", u"April", u"Mai", u"Juni", u"Juli", u"August",
      u"September", u"Oktober", u"November", u"Dezember"},
     {u"Jan", u"Feb", u"M\u00E4r", u"Apr", u"Mai", u"Jun", u"Jul", u"Aug", u"Sep", u"Okt", u"Nov",
      u"Dez"},
     NV_DE_DAYS},
    {"de-at",
     u',',
     u'.',
     u'.',
     u':',
     u';',
     u"\u20AC",
     2,
     9,
     u"dd.MM.yyyy",
     u"dddd, d. MMMM yyyy",
     u"hh:mm",
     u"hh:mm:ss",
     u"AM",
     u"PM",
     {u"J\u00E4nner", u"Februar", u"M\u00E4rz", u"April", u"Mai", u"Juni", u"Juli", u"August",
      u"September", u"Oktober", u"November", u"Dezember"},
     {u"J\u00E4n", u"Feb", u"M\u00E4r", u"Apr", u"Mai", u"Jun", u"Jul", u"Aug", u"Sep", u"Okt",
      u"Nov", u"Dez"},
     NV_DE_DAYS},
    {"de-ch",
     u'.',
     u'\u2019',
     u'.',
     u':',
     u';',
     u"CHF",
     2,
     2,
     u"dd.MM.yyyy",
     u"dddd, d. MMMM yyyy",
     u"hh:mm",
     u"hh:mm:ss",
     u"AM",
     u"PM",
     {u"Januar", u"Februar", u"M\u00E4rz", u"April", u"Mai", u"Juni", u"Juli", u"August",
      u"September", u"Oktober", u"November", u"Dezember"},
     {u"Jan", u"Feb", u"M\u00E4r", u"Apr", u"Mai", u"Jun", u"Jul", u"Aug", u"Sep", u"Okt", u"Nov",
      u"Dez"},
     NV_DE_DAYS},
    {"fr-fr",
     u',',
     u'\u00A0',
     u'/',
     u':',
     u';',
     u"\u20AC",
     3,
     8,
     u"dd/MM/yyyy",
     u"dddd d MMMM yyyy",
     u"hh:mm",
     u"hh:mm:ss",
     u"AM",
     u"PM",
     {u"janvier", u"f\u00E9vrier", u"mars", u"avril", u"mai", u"juin", u"juillet", u"ao\u00FBt",
      u"septembre", u"octobre", u"novembre", u"d\u00E9cembre"},
     {u"janv.", u"f\u00E9vr.", u"mars", u"avr.", u"mai", u"juin", u"juil.", u"ao\u00FBt", u"sept.",
      u"oct.", u"nov.", u"d\u00E9c."},
     {u"dimanche", u"lundi", u"mardi", u"mercredi", u"jeudi", u"vendredi", u"samedi"},
     {u"dim.", u"lun.", u"mar.", u"mer.", u"jeu.", u"ven.", u"sam."}},
    {"it-it",
     u',',
     u'.',
     u'/',
     u':',
     u';',
     u"\u20AC",
     3,
     8,
     u"dd/MM/yyyy",
     u"dddd d MMMM yyyy",
     u"hh:mm",
     u"hh:mm:ss",
     u"AM",
     u"PM",
     {u"gennaio", u"febbraio", u"marzo", u"aprile", u"maggio", u"giugno", u"luglio", u"agosto",
      u"settembre", u"ottobre", u"novembre", u"dicembre"},
     {u"gen", u"feb", u"mar", u"apr", u"mag", u"giu", u"lug", u"ago", u"set", u"ott", u"nov",
      u"dic"},
     {u"domenica", u"luned\u00EC", u"marted\u00EC", u"mercoled\u00EC", u"gioved\u00EC",
      u"venerd\u00EC", u"sabato"},
     {u"dom", u"lun", u"mar", u"mer", u"gio", u"ven", u"sab"}},
    {"es-es",
     u',',
     u'.',
     u'/',
     u':',
     u';',
     u"\u20AC",
     3,
     8,
     u"dd/MM/yyyy",
     u"dddd, d' de 'MMMM' de 'yyyy",
     u"h:mm",
     u"h:mm:ss",
     u"a. m.",
     u"p. m.",
     {u"enero", u"febrero", u"marzo", u"abril", u"mayo", u"junio", u"julio", u"agosto",
      u"septiembre", u"octubre", u"noviembre", u"diciembre"},
     {u"ene.", u"feb.", u"mar.", u"abr.", u"may.", u"jun.", u"jul.", u"ago.", u"sept.", u"oct.",
      u"nov.", u"dic."},
     {u"domingo", u"lunes", u"martes", u"mi\u00E9rcoles", u"jueves", u"viernes", u"s\u00E1bado"},
     {u"dom.", u"lun.", u"mar.", u"mi\u00E9.", u"jue.", u"vie.", u"s\u00E1b."}},
    {"nl-nl",
     u',',
     u'.',
     u'-',
     u':',
     u';',
     u"\u20AC",
     2,
     12,
     u"d-M-yyyy",
     u"dddd d MMMM yyyy",
     u"hh:mm",
     u"hh:mm:ss",
     u"AM",
     u"PM",
     {u"januari", u"februari", u"maart", u"april", u"mei", u"juni", u"juli", u"augustus",
      u"september", u"oktober", u"november", u"december"},
     {u"jan", u"feb", u"mrt", u"apr", u"mei", u"jun", u"jul", u"aug", u"sep", u"okt", u"nov",
      u"dec"},
     {u"zondag", u"maandag", u"dinsdag", u"woensdag", u"donderdag", u"vrijdag", u"zaterdag"},
     {u"zo", u"ma", u"di", u"wo", u"do", u"vr", u"za"}},
};

#undef NV_EN_NAMES
#undef NV_DE_DAYS

// Locale used for a bare language code ("de", "en_US" style names are matched fully first).
const char *DefaultRegion(const std::string &language) {
    // The second name of a pair must also be a row of kLocales. Otherwise Create finds no row for
    // that language and ends at the invariant settings.
    static const char *const defaults[][2] = {{"en", "en-us"}, {"de", "de-de"}, {"fr", "fr-fr"},
                                              {"it", "it-it"}, {"es", "es-es"}, {"nl", "nl-nl"}};
    // The comparison is exact, so the language has to be lower case already; Create passes a key
    // that went through NormaliseLocaleName.
    for (const auto &d : defaults)
        if (language == d[0])
            return d[1];
    // Null tells Create that the language has no main table.
    return nullptr;
}

// Builds a separate settings object from one row, so a caller can change the result without
// touching the table. A new column takes effect only once it is assigned here.
TFormatSettings FromEntry(const LocaleEntry &e) {
    TFormatSettings fs;
    fs.DecimalSeparator = e.decimal;
    fs.ThousandSeparator = e.thousand;
    fs.DateSeparator = e.dateSep;
    fs.TimeSeparator = e.timeSep;
    fs.ListSeparator = e.listSep;
    fs.CurrencyString = e.currency;
    fs.CurrencyFormat = e.currencyFormat;
    fs.NegCurrFormat = e.negCurrFormat;
    // The table has no column for this, so every locale gets two decimals.
    fs.CurrencyDecimals = 2;
    fs.ShortDateFormat = e.shortDate;
    fs.LongDateFormat = e.longDate;
    fs.ShortTimeFormat = e.shortTime;
    fs.LongTimeFormat = e.longTime;
    fs.TimeAMString = e.am;
    fs.TimePMString = e.pm;
    for (int i = 0; i < 12; ++i) {
        fs.LongMonthNames[i] = e.longMonths[i];
        fs.ShortMonthNames[i] = e.shortMonths[i];
    }
    for (int i = 0; i < 7; ++i) {
        fs.LongDayNames[i] = e.longDays[i];
        fs.ShortDayNames[i] = e.shortDays[i];
    }
    // Like the currency decimals, this is the same for every locale and not part of the table.
    fs.TwoDigitYearCenturyWindow = 50;
    return fs;
}

// "de_DE.UTF-8@euro" -> "de-de"; "de" stays "de".
std::string NormaliseLocaleName(StringView name) {
    std::string key;
    // The suffix test comes first, so nothing after '.' or '@' is examined; a non-ASCII character
    // there does not spoil the name.
    for (char16_t c : name) {
        if (c == u'.' || c == u'@')
            break;
        if (c == u'_')
            c = u'-';
        // Folds only ASCII letters by arithmetic, so the result does not depend on the C locale in
        // force.
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        // A non-ASCII character discards the whole key rather than just itself. The empty key has
        // no hyphen and no default region, so Create returns the invariant settings.
        if (c > 0x7F)
            return {};
        // The check above leaves only values up to 0x7F, so the narrowing loses nothing.
        key.push_back(char(c));
    }
    return key;
}

// LC_ALL is asked before LANG, and a variable that is set but empty counts as unset. Narrower
// variables such as LC_NUMERIC are not consulted.
String EnvironmentLocale() {
    for (const char *var : {"LC_ALL", "LANG"}) {
        const char *v = std::getenv(var);
        if (v && *v) {
            String r;
            // Going through unsigned char keeps bytes from 0x80 up in the range U+0080 to U+00FF
            // instead of sign-extending them. NormaliseLocaleName then rejects them if they stand
            // before the suffix.
            for (const char *p = v; *p; ++p)
                r.push_back(char16_t(static_cast<unsigned char>(*p)));
            return r;
        }
    }
    return {};
}

} // namespace

TFormatSettings TFormatSettings::Invariant() {
    return FromEntry(kInvariant);
}

// Tries the exact row, then the language's main table, then the invariant settings, so an unknown
// name is not an error. "de_AT.UTF-8" becomes "de-at" and finds its row; "pt-BR" matches neither a
// row nor a language and ends as invariant.
TFormatSettings TFormatSettings::Create(StringView localeName) {
    std::string key = NormaliseLocaleName(localeName);
    // A key without a hyphen is a bare language and is replaced by its main locale, so "de" goes
    // on as "de-de". "C.UTF-8" becomes "c", has no main locale and stops here.
    if (key.find('-') == std::string::npos) {
        const char *def = DefaultRegion(key);
        if (!def)
            return Invariant();
        key = def;
    }
    for (const auto &e : kLocales)
        if (key == e.name)
            return FromEntry(e);
    // A known language in an unknown region ("de-LU") takes the language's main table.
    if (const char *def = DefaultRegion(key.substr(0, key.find('-'))))
        for (const auto &e : kLocales)
            if (std::string(def) == e.name)
                return FromEntry(e);
    return Invariant();
}

TFormatSettings DefaultLocaleFormatSettings() {
    return TFormatSettings::Create(EnvironmentLocale());
}

// The static is built on the first call, so later changes to the environment have no effect. The
// language makes that first initialisation thread-safe, but the reference is to shared, writable
// state: callers that change it while others read must synchronise themselves.
TFormatSettings &FormatSettings() {
    static TFormatSettings settings = DefaultLocaleFormatSettings();
    return settings;
}

// Returns the previous settings, so a caller can keep them and pass them back to undo the change.
// If this is the first use, the returned value is the one derived from the environment.
TFormatSettings SetFormatSettings(TFormatSettings fs) {
    return std::exchange(FormatSettings(), std::move(fs));
}

} // namespace nv
