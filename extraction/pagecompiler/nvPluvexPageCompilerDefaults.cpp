// Constant arrays of the page compiler defaults.
#include "extraction/pagecompiler/nvPluvexPageCompilerDefaults.h"

namespace nv {

namespace {

// The same codes stand again in kMERGE_VALUE_UNIT_KEYWORDS as separate copies, so a new currency
// has to be entered in both lists.
constexpr StringView kDEFAULT_CURRENCY_CODES[] = {
    u"AUD", u"BGN", u"BRL", u"BTC", u"CAD", u"CHF", u"CNY", u"CZK", u"DKK", u"EUR", u"GBP",
    u"HKD", u"HRK", u"HUF", u"IDR", u"ILS", u"INR", u"JPY", u"KRW", u"MXN", u"MYR", u"NOK",
    u"NZD", u"PHP", u"PLN", u"RON", u"RUB", u"SEK", u"SGD", u"THB", u"TRY", u"USD", u"ZAR",
};
// Two entries, the Czech and the Hungarian one, are in mixed case, unlike the upper-case word
// lists. Characters outside ASCII are written as escapes, so the strings do not depend on the
// encoding of the source file.
constexpr StringView kDEFAULT_CURRENCY_SYMBOLS[] = {
    u"K\u010D", u"\u20AC", u"\u00A3", u"\u00A5", u"$", u"Ft",
};
// Compound labels written as one word, without blanks or points: "KONTONR" rather than
// "KONTO-NR.". The single dash in the list belongs to "COVID-19", which also mixes letters and
// digits.
constexpr StringView kDEFAULT_KEYWORDS_COMMON[] = {
    u"USTIDNR",        u"UIDNR",          u"USTNR",
    u"EMAIL",          u"BESTNR",         u"KTONR",
    u"BESTELLNR",      u"LIEFERSCHEINNR", u"LIEFERSCHEINDATUM",
    u"BESTELLDATUM",   u"KONTONR",        u"BESTDATUM",
    u"BELNR",          u"BELEGNR",        u"INVOICENR",
    u"RECHNUNGSNR",    u"RECHNR",         u"RECHDATUM",
    u"RECHNUNGSDATUM", u"BELEGNUMMER",    u"MWST",
    u"ORDERNR",        u"DELIVERYNR",     u"ORDERDATE",
    u"DELIVERYDATE",   u"SHIPPINGDATE",   u"DATEOFINVOICE",
    u"STNR",           u"VATN\u00B0",     u"SWIFTCODE",
    u"ARTIKELNUMMER",  u"AUFTRAGSNR",     u"COVID-19",
};
// Entries are complete as they stand: "KTO" has no point here, while the numeric list below has
// "KTO." with one.
constexpr StringView kDEFAULT_SPLITWORDS_IDENTIFIER[] = {
    u"BIC", u"SWIFT", u"HRB", u"HRA", u"IBAN", u"BLZ", u"KTO", u"UST-IDNR.",
};
// The point is part of most entries, so a text must still have it when it is compared with this
// list.
constexpr StringView kDEFAULT_SPLITWORDS_NUMERIC[] = {
    u"NR.", u"STR.", u"POS.", u"MWST.", u"M.W.ST.", u"SKTO.", u"KTO.", u"N\u00B0",
};
// Apart from ".-", each entry ends with its point, and some have inner points, such as "A.D.".
// Text stripped of points beforehand would find nothing here.
constexpr StringView kDEFAULT_ABBREVIATIONS[] = {
    u"NR.",  u"STR.",  u"POS.",   u"DR.",    u"PROF.", u"MWST.", u".-",   u"CO.",   u"CORP.",
    u"ZUB.", u"KTO.",  u"INCL.",  u"EXCL.",  u"LTD.",  u"ACAD.", u"A.D.", u"AUG.",  u"AVE.",
    u"CAL.", u"CENT.", u"D.C.",   u"DEC.",   u"DEPT.", u"DIST.", u"DIV.", u"ED.",   u"EST.",
    u"FEB.", u"FL.",   u"GAL.",   u"GEN.",   u"GOV.",  u"GRAD.", u"I.E.", u"INC.",  u"JAN.",
    u"JR.",  u"LAT.",  u"LT.",    u"MR.",    u"MRS.",  u"MT.",   u"NO.",  u"NOV.",  u"OCT.",
    u"PL.",  u"POP.",  u"PSEUD.", u"PT.",    u"PUB.",  u"REV.",  u"REV.", u"SEPT.", u"SER.",
    u"SGT.", u"SR.",   u"ST.",    u"UNINC.", u"UNIV.", u"U.S.",  u"VOL.", u"VS.",   u"WT.",
};
// German terms come first, English ones after them. The order is not strictly alphabetical, so a
// binary search would miss entries. Some consist of several words, such as "TERMS AND CONDITIONS",
// and cannot be found by looking at single words. Others begin with a shorter entry, as
// "ANGEBOTSANNAHME" does with "ANGEBOT", so a comparison by prefix would report the shorter one as
// well.
constexpr StringView kDEFAULT_DOCUMENTTYPES[] = {
    u"ABLAUFDIAGRAM",
    u"ABNAHME",
    u"ABNAHMEPROTOKOLL",
    u"ABRECHNUNG",
    u"ABRUFAUFTRAG",
    u"ABSAGE",
    u"ABWEICHUNGSBERICHT",
    u"ADRESSLISTE",
    u"AKZEPT",
    u"\u00C4NDERUNGSANFORDERUNG",
    u"ANFAHRTSSKITZE",
    u"ANFRAGE",
    u"ANGEBOT",
    u"ANGEBOTSANNAHME",
    u"ANLEITUNG",
    u"ANSCHRIFTEN\u00C4NDERUNG",
    u"ARBEITSANWEISUNG",
    u"ARBEITSNACHWEIS",
    u"ARBEITSPAPIER",
    u"AUDITBERICHT",
    u"AUFTRAG",
    u"AUFTRAGSBEST\u00C4TIGUNG",
    u"AUSSCHREIBUNG",
    u"AUSSCHREIBUNGSUNTERLAGEN",
    u"BAUANTRAG",
    u"BAUGENEHMIGUNG",
    u"BEDARFSMELDUNG",
    u"BEDIENUNGSANLEITUNG",
    u"BEDIENUNGSHANDBUCH",
    u"BESCHEID",
    u"BESTELLUNG",
    u"BEURKUNDUNG",
    u"BEWERBUNG",
    u"BOHRPLAN",
    u"DARLEHENSVERTRAG",
    u"DATENBLATT",
    u"DIENSTVERTRAG",
    u"DIPLOMARBEIT",
    u"EINLADUNG",
    u"FAX",
    u"FINANZIERUNGSANGEBOT",
    u"FRACHTBRIEF",
    u"FREISTELLUNGSANTRAG",
    u"GENEHMIGUNG",
    u"GESCH\u00C4FTSBEDINGUNGEN",
    u"GESPR\u00C4CHSPROTOKOLL",
    u"GLOSSAR",
    u"GUTSCHRIFT",
    u"H\u00C4NDLERLISTE",
    u"KALKULATION",
    u"KATALOG",
    u"KAUFABSICHTSERKL\u00C4RUNG",
    u"KAUFVERTRAG",
    u"KOMPONENTENLISTE",
    u"KONTROLLPR\u00DCFBERICHT",
    u"K\u00DCNDIGUNG",
    u"LAGEPLAN",
    u"LEBENSLAUF",
    u"LIEFERANTENLISTE",
    u"LIEFERBEDINGUNGEN",
    u"LIEFERSCHEIN",
    u"LIEFERUNGSVERTRAG",
    u"LIZENZ",
    u"LUFTFRACHTBRIEF",
    u"MAHNBESCHEID",
    u"MAHNUNG",
    u"M\u00C4NGELANZEIGE",
    u"M\u00C4NGELBERICHT",
    u"M\u00C4NGELR\u00DCGE",
    u"MANUEL",
    u"MATERIALLISTE",
    u"MERKBLATT",
    u"MIETVERTRAG",
    u"MONTAGEANLEITUNG",
    u"NACHTRAGSANGEBOT",
    u"NETZPLAN",
    u"NOTARIELLE BEURKUNDUNG",
    u"NOTFALLANWEISUNG",
    u"ORGANIGRAM",
    u"POZESSBESCHREIBUNG",
    u"PREISERH\u00D6HUNG",
    u"PREISLISTE",
    u"PREISSPIEGEL",
    u"PROGRAMPLAN",
    u"PROTOKOLL",
    u"PROZESSVOLLMACHT",
    u"QUALIT\u00C4TSHANDBUCH",
    u"QUALIT\u00C4TSPLAN",
    u"QUITTUNG",
    u"RECHNUNG",
    u"RECHNUNGSABSCHRIFT",
    u"REKLAMATION",
    u"REZESSION",
    u"SCHADENSMELDUNG",
    u"SCHULUNGSUNTERLAGEN",
    u"SCHWEI\u00DFPLAN",
    u"SITZUNGSPROTOKOLL",
    u"SPENDENBESCHEINIGUNG",
    u"STATISTIK",
    u"STATUSBERICHT",
    u"STEUERBESCHEID",
    u"STORNO",
    u"STUNDENZETTEL",
    u"TECHNISCHER BERICHT",
    u"TELEFONNOTIZ",
    u"\u00DCBERGABEPROTOKOLL",
    u"URKUNDE",
    u"URSPRUNGSZEUGNIS",
    u"VERFAHRENSBESCHREIBUNG",
    u"VERSANDANZEIGE",
    u"VERSANDLISTE",
    u"VERSICHERUNGSPOLICE",
    u"VERTRAG",
    u"VERWENDBARKEISNACHWEIS",
    u"VOLLMACHT",
    u"WERBEBRIEF",
    u"WERKVERTRAG",
    u"WIDERRUF",
    u"ZAHLUNGSERINNERUNG",
    u"ZAHLUNGSPLAN",
    u"ZUSAGE",
    u"ZWISCHENBESCHEID",
    u"ULTRASCHALLGER\u00C4TE",
    u"ACCEPTANCE",
    u"ACCEPTANCE OF OFFER",
    u"ACCEPTANCE REPORT",
    u"ADDRESS LIST",
    u"AIR WAYBILL",
    u"ANFAHRTSSKITZE",
    u"ANNOUNCEMENT",
    u"APPLICATION",
    u"APPROVAL",
    u"AUDIT REPORT",
    u"BILL",
    u"BUILDING PERMIT",
    u"CALCULATION",
    u"CANCELLATION",
    u"CANCELLATION",
    u"CATALOG",
    u"CERTIFICATE",
    u"CERTIFICATE OF ORIGIN",
    u"CERTIFICATION",
    u"CHANGE OF ADDRESS",
    u"CHANGE REQUEST",
    u"CLAIMS REPORT",
    u"COMMITMENT",
    u"COMPLAINT",
    u"COMPLAINTS",
    u"CONTRACT",
    u"COURT ORDER",
    u"CREDIT",
    u"CURRICULUM VITAE",
    u"DATASHEET",
    u"DEALERS",
    u"DECISION",
    u"DECREASE",
    u"DEFECTS",
    u"DEFECTS REPORT",
    u"DELIVERY",
    u"DELIVERY CONTRACT",
    u"DELIVERY NOTE",
    u"DEVIATION REPORT",
    u"DRILLING",
    u"EMERGENCY INSTRUCTION",
    u"EXEMPTION REQUEST",
    u"FAX",
    u"FEATURE LIST",
    u"FINANCIAL OFFER",
    u"FLOWCHART",
    u"GLOSSARY",
    u"HANDOVER PROTOCOL",
    u"INQUIRY",
    u"INSPECTION REPORT",
    u"INSTALLATION INSTRUCTIONS",
    u"INSTRUCTIONS",
    u"INSURANCE POLICY",
    u"INTERIM REPLY",
    u"INTERVIEW PROTOCOL",
    u"INVITATION",
    u"INVOICE",
    u"INVOICE COPY",
    u"LEAFLET",
    u"LEASE",
    u"LICENSE",
    u"LOAN AGREEMENT",
    u"MANUAL",
    u"MANUEL",
    u"MAP",
    u"MATERIAL LIST",
    u"MINUTES",
    u"NETWORK",
    u"NOTARIZE",
    u"OFFER",
    u"OPERATING PROCEDURE",
    u"ORDER",
    u"ORDER",
    u"ORDER CONFIRMATION",
    u"ORGANIGRAM",
    u"PAYMENT PLAN",
    u"PHONE MESSAGE",
    u"PLANNING APPLICATION",
    u"POWER OF ATTORNEY",
    u"POWER OF ATTORNEY",
    u"POZESSBESCHREIBUNG",
    u"PRICE LEVELS",
    u"PRICE LIST",
    u"PRICE RISE",
    u"PROCESS DESCRIPTION",
    u"PROGRAM PLAN",
    u"PROTOCOL",
    u"PURCHASE AGREEMENT",
    u"PURCHASE INTENT",
    u"QUALITY MANUAL",
    u"QUALITY PLAN",
    u"RECEIPT",
    u"RECESSION",
    u"REMINDER",
    u"REQUISITION",
    u"REVOCATION",
    u"SCHEDULED ORDER",
    u"SERVICE CONTRACT",
    u"SHIPPING LIST",
    u"SHIPPING NOTICE",
    u"STATEMENT",
    u"STATISTICS",
    u"STATUS REPORT",
    u"SUPPLEMENTARY OFFER",
    u"SUPPLIERS LIST",
    u"TAX ASSESSMENT",
    u"TAX-DEDUCTIBLE",
    u"TECHNICAL REPORT",
    u"TENDER DOCUMENTS",
    u"TERMINATION",
    u"TERMS AND CONDITIONS",
    u"THESIS",
    u"TIMESHEETS",
    u"TRAINING MATERIALS",
    u"USERS MANUAL",
    u"USED LIST",
    u"WAYBILL",
    u"WELD SCHEDULE",
    u"WERBEBRIEF",
    u"WORK CONTRACT",
    u"WORKING PAPER",
    u"WORKING PROOF",
};
// Holds fragments as well as words: "@" and "://" occur inside a token and would not be found by
// comparing whole words.
constexpr StringView kDEFAULT_STOPWORDS_WWW[] = {
    u"HTTP", u"WWW", u"@", u"://", u"FTP",
};
// Many units are listed with the superscript two, U+00B2, and again with a plain 2, because
// recognised text may contain either form. "A" is also in the electricity list, so the text alone
// does not settle the kind of unit.
constexpr StringView kDEFAULT_UNITS_AREA[] = {
    u"KM\u00B2", u"KM2",    u"HA",       u"A",   u"M\u00B2",       u"M2",       u"DM\u00B2",
    u"CM\u00B2", u"CM2",    u"MM\u00B2", u"MM2", u"\u00B5M\u00B2", u"\u00B5M2", u"NM\u00B2",
    u"NM2",      u"HEKTAR", u"HA",       u"AR",  u"QUADRATMETER",
};
// The escaped quotation mark is the inch sign. U+00C5 is the letter A with ring, a different
// character from the separate angstrom sign U+212B. "PT" without a point is a length here, whereas
// "PT." with one is in the volume list.
constexpr StringView kDEFAULT_UNITS_LENGTH[] = {
    u"KM", u"HM",   u"DAM", u"M",         u"DM",         u"CM",   u"MM",    u"\u00B5M", u"NM",
    u"FT", u"IN",   u"\"",  u"MIL",       u"THOU",       u"YD",   u"MI",    u"SM",      u"TWP.",
    u"PT", u"CAL.", u"FM.", u"FTH.",      u"FUR",        u"CBL.", u"RD.",   u"\u00C5",  u"PC",
    u"LJ", u"LY",   u"LYR", u"KILOMETER", u"HEKTOMETER", u"HM",   u"METER", u"MTR",
};
// Many packaging words are followed by a short code, such as "KARTON" by "CT", but the position
// expresses no pairing: "BLATT" and "BOGEN" have no code after them. Hours and energy amounts are
// also counted as pieces here.
constexpr StringView kDEFAULT_UNITS_PIECE[] = {
    u"STUNDE",
    u"STD.",
    u"GIGAWATTSTUNDE",
    u"GWH",
    u"KILOWATTSTUNDE",
    u"KWH",
    u"BEUTEL",
    u"BG",
    u"BLATT",
    u"BOGEN",
    u"BOX",
    u"BX",
    u"BUND",
    u"BE",
    u"DOSE",
    u"TN",
    u"EIMER",
    u"PL",
    u"FASS",
    u"FLASCHE",
    u"BO",
    u"GARNITUR",
    u"SET",
    u"GEBINDE",
    u"Z3",
    u"KANISTER",
    u"CA",
    u"KARTON",
    u"CT",
    u"KARTUSCHE",
    u"CQ",
    u"KISTE",
    u"Z2",
    u"PAAR",
    u"PR",
    u"PACK",
    u"PK",
    u"PACKUNG",
    u"PA",
    u"PALETTE",
    u"PF",
    u"RING",
    u"RG",
    u"ROLLE",
    u"RO",
    u"SACK",
    u"SA",
    u"SCHACHTEL",
    u"CS",
    u"SPULE",
    u"ST\u00DCCK",
    u"C62",
    u"STCK",
    u"STK.",
    u"ST.",
    u"UNIT",
    u"UN",
};
// U+2030 is the per mille sign. Speeds are grouped with the percentages as ratios.
constexpr StringView kDEFAULT_UNITS_RATIO[] = {
    u"%", u"\u2030", u"KM/H", u"MP/H", u"KM/S",
};
// Points separate some entries from other lists: "PK." is a volume, while "PK" is a piece unit.
// "PL" is in both lists, so there the text does not decide. Cubic units appear with the
// superscript three and with a plain 3.
constexpr StringView kDEFAULT_UNITS_VOLUME[] = {
    u"HL",         u"L",          u"DL",
    u"CL",         u"ML",         u"\u00B5L",
    u"NL",         u"PL",         u"FL",
    u"M\u00B3",    u"M3",         u"\u00B5M\u00B3",
    u"\u00B5M3",   u"MM\u00B3",   u"MM3",
    u"CM\u00B3",   u"CM3",        u"DM\u00B3",
    u"DM3",        u"KM\u00B3",   u"KM3",
    u"CU.IN.",     u"CU.FT.",     u"CU.YD.",
    u"RT",         u"BRT",        u"NRT",
    u"FL.OZ.",     u"GL.",        u"PT.",
    u"QT.",        u"GAL.",       u"PK.",
    u"BSH.",       u"BU.",        u"BL.",
    u"BBL.",       u"QR.",        u"BRUTTOREGISTERTONNE",
    u"KUBIKMETER", u"HEKTOLITER", u"LITER",
    u"LTR",        u"ZENTILITER",
};
// U+039C is the Greek capital letter mu, which is what upper-casing the micro sign U+00B5
// produces. The length and volume lists use U+00B5 itself, and an exact comparison treats the two
// characters as different.
constexpr StringView kDEFAULT_UNITS_WEIGHT[] = {
    u"GT", u"MT",    u"KT",      u"T",    u"KG",        u"G",   u"MG",    u"\u039CG", u"NG",
    u"PG", u"TONNE", u"ZENTNER", u"ZTR.", u"KILOGRAMM", u"KGM", u"GRAMM", u"GRM",     u"MGM",
};
// Symbols and written-out names stand side by side, such as "V" and "VOLT". The single letters
// need an exact comparison, since nearly any word contains one of them.
constexpr StringView kDEFAULT_UNITS_ELECTRICITY[] = {
    u"V", u"VOLT", u"A", u"AMPERE", u"HZ", u"KHZ", u"MHZ", u"GHZ", u"THZ", u"W", u"WATT",
};
// Endings that turn a word into a number label: "KONTO" plus "NR" gives "KONTONR". "NR" is also
// the end of "REGNR", so a text can match two entries.
constexpr StringView kDEFAULT_SUFFIXES_KEYWORDS_NUMBERS[] = {
    u"NR", u"ID",   u"N\u00B0", u"NUMMER", u"NUMBER", u"NUM",
    u"NO", u"CODE", u"I\u010C", u"#",      u"REGNR",
};
// None of the three is the ending of another, so at most one can match the end of a word and their
// order does not matter.
constexpr StringView kDEFAULT_SUFFIXES_KEYWORDS_DATES[] = {
    u"DATUM",
    u"DATE",
    u"DAT",
};
// Openings that precede the noun, as in "NUMBER OF" or the French and Spanish forms. Most include
// the preposition and a blank, so they span several words.
constexpr StringView kDEFAULT_PREFIXES_KEYWORDS_NUMBERS[] = {
    u"NUM\u00C9RO DE", u"ID DE", u"N\u00DAMERO", u"NUMBER OF", u"ID OF", u"I\u010C", u"N\u00B0 DE",
};
// The counterpart of the date suffixes for languages that put the date word first: "DATE OF"
// before a noun, where German appends "DATUM".
constexpr StringView kDEFAULT_PREFIXES_KEYWORDS_DATES[] = {
    u"DATUM DER",
    u"DATE DE",
    u"DATE OF",
};
// Backslashes are doubled for C++, so "\\d" reaches the regular expression as \d. The first
// pattern wants +, (+, (0 or 0, then a digit and up to 25 digits, slashes, dashes or brackets,
// with no blanks. The fourth takes 555-1234, with or without a three-digit area code in front. The
// last takes a bracketed area code of three to five digits followed directly by the number.
constexpr StringView kMERGE_PHONE_PATTERNS[] = {
    u"((\\+|\\(\\+|\\(0|0){1})([0-9]{1})([0-9\\/\\-\\(\\)]{1,25})(\\b)",
    u"((\\+[0-9]{2,4}([ -][0-9]+?[ -]| ?\\([0-9]+?\\) ?)))(\\b)",
    u"(\\(0[0-9 ]+?\\) ?)|(0[0-9]+? ?( |-|\\/) ?)(\\b)",
    u"((\\(\\d{3}\\) ?)|(\\d{3}-))?\\d{3}-\\d{4}(\\b)",
    u"([0+]?[0+]?\\d[-\\d/ ()]{5,}\\d)?(\\b)",
    u"[(]\\d{3,5}[)][0-9-]{2,15}",
};
// Fax and mobile words stand together with the telephone words, so a hit in this list does not by
// itself tell which kind of number follows. The one-letter entries make sense only when compared
// with a whole token.
constexpr StringView kMERGE_PHONE_KEYWORDS[] = {
    u"TEL",
    u"TELEFON",
    u"PHONE",
    u"SERVICE",
    u"HOTLINE",
    u"SUPPORT",
    u"T\u00C9L\u00C9PHONE",
    u"TELEFONO",
    u"TEL\u00C9FONO",
    u"TELEFONE",
    u"T\u00C9L",
    u"TELEFO",
    u"TELE",
    u"TELEFONNR",
    u"FON",
    u"T",
    u"FAX",
    u"TELEFAX",
    u"F",
    u"HANDY",
    u"MOBIL",
    u"MOBILE",
};
constexpr StringView kMERGE_E_MAIL_PATTERN[] = {
    u"[_a-zA-Z\\d\\-\\.]+@[_a-zA-Z\\d\\-]+(\\.[_a-zA-Z\\d\\-]+)+",
};
// "EMAIL" and "MAIL" are separate entries, so a whole-word comparison finds both labels.
constexpr StringView kMERGE_E_MAIL_KEYWORDS[] = {
    u"EMAIL",
    u"MAIL",
    u"CONTACT",
};
constexpr StringView kMERGE_URL_PATTERNS[] = {
    u"www.([a-z\u00E4\u00F6\u00FC]|[A-Z\u00C4\u00D6\u00DC]|[0-9]|[/.-]|[~])*",
    u"((mailto\\:|(news|(ht|f)tp(s?))\\://){1}\\S+)",
};
constexpr StringView kMERGE_URL_KEYWORDS[] = {
    u"WEB", u"URL", u"WWW", u"INTERNET", u"INET",
};
// Neighbouring literals without a comma form one string, so this array has a single element; a
// comma at a line end would cut the expression in two. The shape is four letters, a listed country
// code, two characters and optionally three more, which gives 8 or 11 in total. ABCDDEFF splits
// into ABCD, DE and FF. The closing word boundary rejects this split when just one or two further
// letters or digits follow.
constexpr StringView kMERGE_BIC_PATTERN[] = {
    u"([A-Z]){4}(AF|AX|AL|DZ|AS|AD|AO|AI|AQ|AG|AR|AM|AW|AU|AZ|BS|BH|BD|BB|BY|BE|BZ|BJ|BM|BT|BO|BA|"
    u"BW|BV|BR|IO|BN|BG|BF|BI|KH|CM|CA|CV|KY|CF|TD|CL|CN|CX|CC|CO|KM|CG|CD|CK|CR|CI|HR|CU|CY|CZ|DK|"
    u"DJ|DM|DO|EC|EG|SV|GQ|ER|EE|ET|FK|FO|FJ|FI|FR|GF|PF|TF|GA|GM|GE|DE|GH|GI|GR|GL|GD|GP|GU|GT|GG|"
    u"GN|GW|GY|HT|HM|VA|HN|HK|HU|IS|IN|ID|IR|IQ|IE|IM|IL|IT|JM|JP|JE|JO|KZ|KE|KI|KP|KR|KW|KG|LA|LV|"
    u"LB|LS|LR|LY|LI|LT|LU|MO|MK|MG|MW|MY|MV|ML|MT|MH|MQ|MR|MU|YT|MX|FM|MD|MC|MC|MN|ME|MS|MA|MZ|MM|"
    u"MA|NR|NP|NL|AN|NC|NZ|NI|NE|NG|NU|NF|MP|NO|OM|PK|PW|PS|PA|PG|PY|PE|PH|PN|PL|PT|PR|QA|RE|RO|RU|"
    u"RW|SH|KN|LC|PM|VC|WS|SM|ST|SA|SN|RS|SC|SL|SG|SK|SI|SB|SO|ZA|GS|ES|LK|SD|SR|SJ|SZ|SE|CH|SY|TW|"
    u"TJ|TZ|TH|TL|TG|TK|TO|TT|TN|TR|TM|TC|TV|UG|UA|AE|GB|US|UM|UY|UZ|VU|VE|VN|VG|VI|WF|EH|YE|ZM|ZW)"
    u"([0-9A-Z]){2}([0-9A-Z]{3}){0,1}(\\b)",
};
// Describes the label run together with what follows: BIC and then three to ten capital letters or
// digits, as in BICABC.
constexpr StringView kMERGE_BIC_EXCLUSION[] = {
    u"BIC([0-9A-Z]){3,10}",
};
// The combined label is listed in both orders, since the dash makes each a text of its own.
constexpr StringView kMERGE_BIC_KEYWORDS[] = {
    u"BIC",
    u"SWIFT",
    u"BIC-SWIFT",
    u"SWIFT-BIC",
};
// One alternative per country prefix, each with that country's own sequence of digits and letters.
// For DE it is 20 digits, 22 characters in all; for AT 18 digits, 20 in all. Blanks are not
// accepted, so a number printed in groups must be joined before it can match. The expression looks
// at the form only and computes no check digits. Line breaks fall inside alternatives, so a single
// line is not a complete expression.
constexpr StringView kMERGE_IBAN_PATTERN[] = {
    u"(AL)\\d{10}[0-9A-Z]{16}|(AD)\\d{10}[0-9A-Z]{12}|(AT)\\d{18}|(BH)\\d{2}[A-Z]{4}[0-9A-Z]{14}|("
    u"BE)\\d{14}|(BA)\\d{18}|(BG)\\d{2}[A-Z]{4}\\d{6}[0-9A-Z]{8}|(HR)\\d{19}|(CY)\\d{10}[0-9A-Z]{"
    u"16}|(CZ)\\d{22}|(DK)\\d{16}|(FO)\\d{16}|(GL)\\d{16}|(DO)\\d{2}[0-9A-Z]{4}\\d{20}|(EE)\\d{18}|"
    u"(FI)\\d{16}|(FR)\\d{12}[0-9A-Z]{11}\\d{2}|(GE)\\d{2}[A-Z]{2}\\d{16}|(DE)\\d{20}|(GI)\\d{2}[A-"
    u"Z]{4}[0-9A-Z]{15}|(GR)\\d{9}[0-9A-Z]{16}|(HU)\\d{26}|(IS)\\d{24}|(IE)\\d{2}[A-Z]{4}\\d{14}|("
    u"IL)\\d{21}|(IT)\\d{2}[A-Z]\\d{10}[0-9A-Z]{12}|(KW)\\d{2}[A-Z]{4}22!|(LV)\\d{2}[A-Z]{4}[0-9A-"
    u"Z]{13}|(LB)\\d{6}[0-9A-Z]{20}|(LI)\\d{7}[0-9A-Z]{12}|(LT)\\d{18}|(LU)\\d{5}[0-9A-Z]{13}|(MK)"
    u"\\d{5}[0-9A-Z]{10}\\d{2}|(MT)\\d{2}[A-Z]{4}\\d{5}[0-9A-Z]{18}|(MR13)\\d{23}|(MU)\\d{2}[A-Z]{"
    u"4}\\d{19}[A-Z]{3}|(MC)\\d{12}[0-9A-Z]{11}\\d{2}|(ME)\\d{20}|(NL)\\d{2}[A-Z]{4}\\d{10}|(NO)"
    u"\\d{13}|(PL)\\d{10}[0-9A-Z]{16}|(PT)\\d{23}|(RO)\\d{2}[A-Z]{4}[0-9A-Z]{16}|(SM)\\d{2}[A-Z]"
    u"\\d{10}[0-9A-Z]{12}|(SA)\\d{4}[0-9A-Z]{18}|(RS)\\d{20}|(SK)\\d{22}|(SI)\\d{17}|(ES)\\d{22}|("
    u"SE)\\d{22}|(CH)\\d{7}[0-9A-Z]{12}|(TN59)\\d{20}|(TR)\\d{7}[0-9A-Z]{17}|(AE)\\d{21}|(GB)\\d{2}"
    u"[A-Z]{4}\\d{14}",
};
// One label is enough here, as the abbreviation is the same across languages.
constexpr StringView kMERGE_IBAN_KEYWORDS[] = {
    u"IBAN",
};
// The second form is 27 digits long: eight zeros, a 1 or 2, thirteen digits and five nines. The
// first has no word boundary, so eight digits inside a longer number also fit it.
constexpr StringView kMERGE_BANK_CODE_PATTERNS[] = {
    u"\\d{8}",
    u"0{8}(1|2)\\d{13}9{5}",
};
// German, English and French labels. They matter because eight digits alone say little about what
// the number is.
constexpr StringView kMERGE_BANK_CODE_KEYWORDS[] = {
    u"BLZ",
    u"BANKLEITZAHL",
    u"BANK",
    u"BANQUE",
};
// Accepts 5 to 10 digits, groups of 3, 7 and 2 digits joined by dashes, or 20 digits. An
// eight-digit bank code also fits the first form, so the shape cannot separate the two and the
// keyword has to.
constexpr StringView kMERGE_ACCOUNT_PATTERNS[] = {
    u"\\d{5,10}(\\b)",
    u"\\d{3}-\\d{7}-\\d{2}(\\b)",
    u"\\d{20}(\\b)",
};
// "KONTO" and "KTO" are both needed, as the short form is not a prefix of the long one.
constexpr StringView kMERGE_ACCOUNT_KEYWORDS[] = {
    u"KONTO",
    u"KTO",
    u"COMPTE",
    u"ACCOUNT",
};
// Each alternative joins a country prefix to its national form: DE with nine digits, AT with U and
// eight digits. Greece is accepted under both EL and GR. As with the IBAN expression, blanks are
// not allowed and just the form is tested, not a check digit.
constexpr StringView kMERGE_VAT_ID_PATTERN[] = {
    u"(AT)U[0-9]{8}|(BE)0[0-9]{9}|(BG)[0-9]{9,10}|(CY)[0-9]{8}L|(CZ)[0-9]{8,10}|(DE)[0-9]{9}|(DK)["
    u"0-9]{8}|(EE)[0-9]{9}|(EL|GR)[0-9]{9}|(ES)[0-9A-Z][0-9]{7}[0-9A-Z]|(FI)[0-9]{8}|(FR)[0-9A-Z]{"
    u"2}[0-9]{9}|(GB)([0-9]{9}([0-9]{3})?|[A-Z]{2}[0-9]{3})|(HU)[0-9]{8}|(IE)[0-9]S[0-9]{5}L|(IT)["
    u"0-9]{11}|(LT)([0-9]{9}|[0-9]{12})|(LU)[0-9]{8}|(LV)[0-9]{11}|(MT)[0-9]{8}|(NL)[0-9]{9}B[0-9]{"
    u"2}|(PL)[0-9]{10}|(PT)[0-9]{9}|(RO)[0-9]{2,10}|(SE)[0-9]{12}|(SI)[0-9]{8}|(SK)[0-9]{10}",
};
// Short national names of the tax in several languages, with U+010C as the Czech C with caron.
// Entries as short as "SE" also occur inside ordinary words, so they call for a comparison with
// whole tokens.
constexpr StringView kMERGE_VAT_ID_KEYWORDS[] = {
    u"UST",  u"USTID", u"USTIDENT", u"UID",      u"UMSATZSTEUERID",
    u"VAT",  u"DDS",   u"FPA",      u"DI\u010C", u"SE",
    u"KMKR", u"IVA",   u"ALV",      u"TVA",      u"PDV",
    u"PVM",  u"IBLC",  u"BTW",      u"NIP",      u"NIPC",
    u"CIF",  u"MOMS",  u"DDV",      u"DPH",      u"COE",
};
// Two letters, nine letters or digits and one closing digit, twelve characters in all.
constexpr StringView kMERGE_ISIN_PATTERN[] = {
    u"([A-Z]{2}[A-Z0-9]{9}[0-9])",
};
constexpr StringView kMERGE_ISIN_KEYWORDS[] = {
    u"ISIN",
};
constexpr StringView kMERGE_WKN_PATTERN[] = {
    u"[A-Z0-9^OI]{6}",
};
constexpr StringView kMERGE_WKN_KEYWORDS[] = {
    u"WKN",
};
// The first form needs slashes or dashes between its groups, as in 12/345/67890. The second is 10
// or 11 plain digits; a ten-digit value also fits the account patterns, so the label has to
// decide.
constexpr StringView kMERGE_TAX_NUMBER_PATTERNS[] = {
    u"[0-9]{2,3}[/-][0-9]{3,4}[/-][0-9]{4,5}",
    u"\\d{10,11}(\\b)",
};
// "ST" is also among the piece units, so this entry does not point to a tax number by itself.
constexpr StringView kMERGE_TAX_KEYWORDS[] = {
    u"STEUER",
    u"ST",
    u"TAX",
};
// The register letters belong to the pattern, so it needs no keyword list. HRB12345 matches, but
// HRB 12345 does not, because the digits must follow directly.
constexpr StringView kMERGE_COMMERCIAL_REGISTER_PATTERN[] = {
    u"(HRA|HRB)\\d{2,7}(\\b)",
};
// Thirteen digits are also the form of common article codes, so the shape alone does not identify
// this number. There is no boundary in front, so the last thirteen digits of a longer number fit
// too.
constexpr StringView kMERGE_GLN_PATTERN[] = {
    u"\\d{13}(\\b)",
};
// Two alternative labels for the same thirteen-digit form.
constexpr StringView kMERGE_GLN_KEYWORDS[] = {
    u"GLN",
    u"ILN",
};
// Two letters and eight digits without a gap, such as DE12345678.
constexpr StringView kMERGE_WEEE_PATTERN[] = {
    u"[A-Z]{2}\\d{8}(\\b)",
};
constexpr StringView kMERGE_WEEE_KEYWORDS[] = {
    u"WEEE",
};
// Very wide: any run of 4 to 12 capital letters or digits fits, even a word like RECHNUNG. The
// pattern says something only in connection with a customer keyword.
constexpr StringView kMERGE_CUSTOMER_ID_PATTERN[] = {
    u"[A-Z0-9]{4,12}(\\b)",
};
// Stems rather than full labels: "KUNDEN" is the first part of compounds that end in one of the
// number suffixes.
constexpr StringView kMERGE_CUSTOMER_KEYWORDS[] = {
    u"KUNDEN", u"CUSTOMER", u"CLIENT", u"CLIENTA", u"KLIENTA",
};
// The first character may be a # and the last must be a letter or digit, with 2 to 25 characters
// between them, so 4 to 27 in all. Dashes, slashes and points are allowed in the middle, as in
// RE-2024/001, but a full stop after the number is not included.
constexpr StringView kMERGE_DOCUMENT_ID_PATTERN[] = {
    u"[A-Z0-9#]{1}[A-Z0-9-\\/.#]{2,25}[A-Z0-9]{1}(\\b)",
};
// Long words come with their clipped forms, such as "BESTELLUNG", "BESTELL" and "BEST", so that
// abbreviated labels are found by whole-word comparison too.
constexpr StringView kMERGE_DOCUMENT_KEYWORDS[] = {
    u"BELEG", u"REFERENZ", u"RECHNUNG", u"RECH",       u"BESTELLUNG",   u"BESTELL",
    u"BEST",  u"AUFTRAG",  u"AUFTR",    u"GUTSCHRIFT", u"LIEFERSCHEIN", u"LIEFER",
    u"LIEF",  u"ANGEBOT",  u"ANGEB",    u"REF",        u"REFERENCE",
};
// Five forms joined as alternatives: day-month-year, year-month-day and month-day-year in digits,
// then day, month name and year, then month name, day and year. 12/31/2024 fails the first because
// 31 is no month, and fits the third. 03.04.2024 fits the first and the third, so the match does
// not settle which number is the day. The month names of several languages are written out twice,
// once for each word order, so a new name must be added in both places. The century is optional.
constexpr StringView kMERGE_DATE_PATTERN[] = {
    u"((3[01]|[12][0-9]|0[1-9]|[1-9])[-\\/.](1[012]|0[1-9]|[1-9])[-\\/"
    u".](19|20)?\\d{2}(\\b))|((\\d{2}|(19|20)?\\d{2})[-\\/.](1[012]|0[1-9]|[1-9])[-\\/"
    u".](3[01]|[12][0-9]|0[1-9]|[1-9]))|((1[012]|0[1-9]|[1-9])[-\\/"
    u".](3[01]|[12][0-9]|0[1-9]|[1-9])[-\\/"
    u".](19|20)?\\d{2}(\\b))|(([1-9]|0[1-9]|[12][0-9]|3[01])([A-Z]{2}|[A-Z]{2}(OF)|(OF)|[-\\.]?( "
    u")?)(JANUAR|FEBRUAR|M\u00C4RZ|APRIL|MAI|JUNI|JULI|AUGUST|SEPTEMBER|OKTOBER|NOVEMBER|DEZEMBER|"
    u"JANVIER|F\u00C9VRIER|MARS|AVRIL|MAI|JUIN|JUILLET|AO\u00DBT|SEPTEMBRE|OCTOBRE|NOVEMBRE|"
    u"D\u00C9CEMBRE|JANUARY|FEBRUARY|MARCH|APRIL|MAY|JUNE|JULI|AUGUST|SEPTEMBER|OCTOBER|NOVEMBER|"
    u"DECEMBER|STYCZE\u0143|STYCZNIA|LUTY|LUTEGO|MARZEC|MARCA|KWIECIE\u0143|KWIETNIA|MAJ|MAJA|"
    u"CZERWIEC|CZERWCA|LIPIEC|LIPCA|SIERPIE\u0143|SIERPNIA|WRZESIE\u0143|WRZE\u015ANIA|"
    u"PA\u0179DZIERNIK|PA\u0179DZIERNIKA|LISTOPAD|LISTOPADA|GRUDZIE\u0143|GRUDNIA|LEDEN|\u00DANOR|"
    u"B\u0158EZEN|DUBEN|KV\u011ATEN|\u010CERVEN|\u010CERVENEC|SRPEN|Z\u00C1\u0158\u00CD|"
    u"\u0158\u00CDJEN|LISTOPAD|PROSINEC|JANU\u00C1R|FEBRU\u00C1R|MAREC|APR\u00CDL|M\u00C1J|"
    u"J\u00DAN|J\u00DAL|AUGUST|SEPTEMBER|OKT\u00D3BER|NOVEMBER|DECEMBER|TAMMIKUU|HELMIKUU|"
    u"MAALISKUU|HUHTIKUU|TOUKOKUU|KES\u00C4KUU|HEIN\u00C4KUU|ELOKUU|SYYSKUU|LOKAKUU|MARRASKUU|"
    u"JOULUKUU|JANUARI|FEBRUARI|MARS|APRIL|MAJ|JUNI|JULI|AUGUSTI|SEPTEMBER|OKTOBER|NOVEMBER|"
    u"DECEMBER|JANUARI|FEBRUARI|MARTS|APRIL|MAJ|JUNI|JULI|AUGUSTI|SEPTEMBER|OKTOBER|NOVEMBER|"
    u"DECEMBER|JAN\u00DAAR|FEBR\u00DAAR|MARS|APR\u00CDL|MA\u00CD|J\u00DAN\u00CD|J\u00DAL\u00CD|"
    u"\u00C1G\u00DAST|SEPTEMBER|OKT\u00D3BER|N\u00D3VEMBER|DESEMBER|OCAK|\u015EUBAT|MART|NISAN|"
    u"MAY\u0131S|HAZIRAN|TEMMUZ|A\u011EUSTOS|EYL\u00DCL|EKIM|KAS\u0131M|ARAL\u0131K|JAN|F\u00C9V|"
    u"STY|LED|TAM|OCA|FEB|LUT|\u00DANO|HEL|\u015EUB|M\u00C4R|MAR|B\u0158E|MAA|APR|AVR|KWI|DUB|HUH|"
    u"NIS|MAI|MAY|MAJ|KV\u011A|M\u00C1J|TOU|MA\u00CD|JUN|JUI|CZE|\u010CER|J\u00DAN|KES|J\u00DAN|"
    u"HAZ|JUL|JUIL|LIP|\u010CERV|J\u00DAL|HEI|J\u00DAL|TEM|AUG|AO\u00DB|SIE|SRP|ELO|\u00C1G\u00DA|"
    u"A\u011EU|SEP|WRZ|Z\u00C1\u0158|SYY|EYL|OKT|OCT|PA\u0179|\u0158\u00CDJ|LOK|EKI|NOV|LIS|LIST|"
    u"MARR|N\u00D3V|KAS|DEZ|D\u00C9C|DEC|GRU|PRO|JOU|DES|ARA)(.)?( "
    u")?(19|20)?\\d{2}(\\b))|((JANUAR|FEBRUAR|M\u00C4RZ|APRIL|MAI|JUNI|JULI|AUGUST|SEPTEMBER|"
    u"OKTOBER|NOVEMBER|DEZEMBER|JANVIER|F\u00C9VRIER|MARS|AVRIL|MAI|JUIN|JUILLET|AO\u00DBT|"
    u"SEPTEMBRE|OCTOBRE|NOVEMBRE|D\u00C9CEMBRE|JANUARY|FEBRUARY|MARCH|APRIL|MAY|JUNE|JULI|AUGUST|"
    u"SEPTEMBER|OCTOBER|NOVEMBER|DECEMBER|STYCZE\u0143|STYCZNIA|LUTY|LUTEGO|MARZEC|MARCA|"
    u"KWIECIE\u0143|KWIETNIA|MAJ|MAJA|CZERWIEC|CZERWCA|LIPIEC|LIPCA|SIERPIE\u0143|SIERPNIA|"
    u"WRZESIE\u0143|WRZE\u015ANIA|PA\u0179DZIERNIK|PA\u0179DZIERNIKA|LISTOPAD|LISTOPADA|"
    u"GRUDZIE\u0143|GRUDNIA|LEDEN|\u00DANOR|B\u0158EZEN|DUBEN|KV\u011ATEN|\u010CERVEN|"
    u"\u010CERVENEC|SRPEN|Z\u00C1\u0158\u00CD|\u0158\u00CDJEN|LISTOPAD|PROSINEC|JANU\u00C1R|"
    u"FEBRU\u00C1R|MAREC|APR\u00CDL|M\u00C1J|J\u00DAN|J\u00DAL|AUGUST|SEPTEMBER|OKT\u00D3BER|"
    u"NOVEMBER|DECEMBER|TAMMIKUU|HELMIKUU|MAALISKUU|HUHTIKUU|TOUKOKUU|KES\u00C4KUU|HEIN\u00C4KUU|"
    u"ELOKUU|SYYSKUU|LOKAKUU|MARRASKUU|JOULUKUU|JANUARI|FEBRUARI|MARS|APRIL|MAJ|JUNI|JULI|AUGUSTI|"
    u"SEPTEMBER|OKTOBER|NOVEMBER|DECEMBER|JANUARI|FEBRUARI|MARTS|APRIL|MAJ|JUNI|JULI|AUGUSTI|"
    u"SEPTEMBER|OKTOBER|NOVEMBER|DECEMBER|JAN\u00DAAR|FEBR\u00DAAR|MARS|APR\u00CDL|MA\u00CD|"
    u"J\u00DAN\u00CD|J\u00DAL\u00CD|\u00C1G\u00DAST|SEPTEMBER|OKT\u00D3BER|N\u00D3VEMBER|DESEMBER|"
    u"OCAK|\u015EUBAT|MART|NISAN|MAY\u0131S|HAZIRAN|TEMMUZ|A\u011EUSTOS|EYL\u00DCL|EKIM|KAS\u0131M|"
    u"ARAL\u0131K|JAN|F\u00C9V|STY|LED|TAM|OCA|FEB|LUT|\u00DANO|HEL|\u015EUB|M\u00C4R|MAR|B\u0158E|"
    u"MAA|APR|AVR|KWI|DUB|HUH|NIS|MAI|MAY|MAJ|KV\u011A|M\u00C1J|TOU|MA\u00CD|JUN|JUI|CZE|\u010CER|"
    u"J\u00DAN|KES|J\u00DAN|HAZ|JUL|JUIL|LIP|\u010CERV|J\u00DAL|HEI|J\u00DAL|TEM|AUG|AO\u00DB|SIE|"
    u"SRP|ELO|\u00C1G\u00DA|A\u011EU|SEP|WRZ|Z\u00C1\u0158|SYY|EYL|OKT|OCT|PA\u0179|\u0158\u00CDJ|"
    u"LOK|EKI|NOV|LIS|LIST|MARR|N\u00D3V|KAS|DEZ|D\u00C9C|DEC|GRU|PRO|JOU|DES|ARA)(|(THE))((3[01]|["
    u"12][0-9]|[1-9]))([A-Z]{2},|,|)(19|20)?\\d{2}(\\b))",
};
// The 12-hour form stands before the 24-hour form, so that in "9:05 PM" the PM is part of the
// match instead of being left behind. Seconds are optional in both, and AM and PM are expected in
// capitals.
constexpr StringView kMERGE_TIME_PATTERN[] = {
    u"((([0]?[1-9]|1[0-2])(:)[0-5][0-9]((:)[0-5][0-9])?( "
    u")?(AM|PM))|(([0]?[0-9]|1[0-9]|2[0-3])(:)[0-5][0-9]((:)[0-5][0-9])?))(\\b)",
};
// Units that may stand beside a value: percent and inch signs, currencies, weights, lengths,
// volumes, areas and pieces. The entries are copies, not references to the unit lists above, so a
// change there does not arrive here. "ST(K)" is meant literally; used as a regular expression, its
// brackets would form a group.
constexpr StringView kMERGE_VALUE_UNIT_KEYWORDS[] = {
    u"%",
    u"\"",
    u"\u20AC",
    u"K\u010D",
    u"\u00A3",
    u"\u00A5",
    u"$",
    u"AUD",
    u"BGN",
    u"BRL",
    u"BTC",
    u"CAD",
    u"CHF",
    u"CNY",
    u"CZK",
    u"DKK",
    u"EUR",
    u"GBP",
    u"HKD",
    u"HRK",
    u"HUF",
    u"IDR",
    u"ILS",
    u"INR",
    u"JPY",
    u"KRW",
    u"MXN",
    u"MYR",
    u"NOK",
    u"NZD",
    u"PHP",
    u"PLN",
    u"RON",
    u"RUB",
    u"SEK",
    u"SGD",
    u"THB",
    u"TRY",
    u"USD",
    u"ZAR",
    u"GT",
    u"MT",
    u"KT",
    u"T",
    u"KG",
    u"G",
    u"MG",
    u"\u039CG",
    u"NG",
    u"PG",
    u"KM",
    u"HM",
    u"DAM",
    u"M",
    u"DM",
    u"CM",
    u"MM",
    u"\u00B5M",
    u"NM",
    u"FT",
    u"IN",
    u"HL",
    u"L",
    u"DL",
    u"CL",
    u"ML",
    u"\u00B5L",
    u"NL",
    u"PL",
    u"FL",
    u"M\u00B3",
    u"M3",
    u"\u00B5M\u00B3",
    u"\u00B5M3",
    u"MM\u00B3",
    u"MM3",
    u"CM\u00B3",
    u"CM3",
    u"DM\u00B3",
    u"DM3",
    u"KM\u00B3",
    u"KM3",
    u"CU.IN.",
    u"CU.FT.",
    u"CU.YD.",
    u"RT",
    u"BRT",
    u"NRT",
    u"FL.OZ.",
    u"KM\u00B2",
    u"KM2",
    u"HA",
    u"A",
    u"M\u00B2",
    u"M2",
    u"DM\u00B2",
    u"CM\u00B2",
    u"CM2",
    u"MM\u00B2",
    u"MM2",
    u"\u00B5M\u00B2",
    u"\u00B5M2",
    u"NM\u00B2",
    u"NM2",
    u"ST",
    u"STK",
    u"STCK",
    u"ST\u00DCCK",
    u"ST(K)",
    u"PIECE",
    u"PIECES",
    u"PI\u00C8CE",
    u"UNIT\u00C0",
    u"PCS",
    u"PCE",
    u"UDS",
    u"PZ",
    u"UNIT",
    u"UNITS",
    u"FL.",
    u"BTL",
    u"KART.",
    u"KT.",
    u"PAL.",
    u"EP",
    u"SATZ",
    u"ROLLE",
    u"METER",
};

} // namespace

// Constants at namespace scope are local to their source file unless declared extern, so other
// files reach these through the declarations in the included header. Each wraps the array of the
// same name with a leading k. The array's type carries its length, so adding a string needs no
// count to be changed here.
const TnvConstStringArray DEFAULT_CURRENCY_CODES{kDEFAULT_CURRENCY_CODES};
const TnvConstStringArray DEFAULT_CURRENCY_SYMBOLS{kDEFAULT_CURRENCY_SYMBOLS};
const TnvConstStringArray DEFAULT_KEYWORDS_COMMON{kDEFAULT_KEYWORDS_COMMON};
const TnvConstStringArray DEFAULT_SPLITWORDS_IDENTIFIER{kDEFAULT_SPLITWORDS_IDENTIFIER};
const TnvConstStringArray DEFAULT_SPLITWORDS_NUMERIC{kDEFAULT_SPLITWORDS_NUMERIC};
const TnvConstStringArray DEFAULT_ABBREVIATIONS{kDEFAULT_ABBREVIATIONS};
// Combines the German and the English terms in one list; nothing in it marks the language of an
// entry.
const TnvConstStringArray DEFAULT_DOCUMENTTYPES{kDEFAULT_DOCUMENTTYPES};
const TnvConstStringArray DEFAULT_STOPWORDS_WWW{kDEFAULT_STOPWORDS_WWW};
// The unit lists are kept apart by kind, but a few texts occur in more than one, so the order in
// which they are consulted can decide the result.
const TnvConstStringArray DEFAULT_UNITS_AREA{kDEFAULT_UNITS_AREA};
const TnvConstStringArray DEFAULT_UNITS_LENGTH{kDEFAULT_UNITS_LENGTH};
const TnvConstStringArray DEFAULT_UNITS_PIECE{kDEFAULT_UNITS_PIECE};
const TnvConstStringArray DEFAULT_UNITS_RATIO{kDEFAULT_UNITS_RATIO};
const TnvConstStringArray DEFAULT_UNITS_VOLUME{kDEFAULT_UNITS_VOLUME};
const TnvConstStringArray DEFAULT_UNITS_WEIGHT{kDEFAULT_UNITS_WEIGHT};
const TnvConstStringArray DEFAULT_UNITS_ELECTRICITY{kDEFAULT_UNITS_ELECTRICITY};
// Suffixes and prefixes for numbers and for dates are four separate lists, so a label can be
// classed by which list it matches.
const TnvConstStringArray DEFAULT_SUFFIXES_KEYWORDS_NUMBERS{kDEFAULT_SUFFIXES_KEYWORDS_NUMBERS};
const TnvConstStringArray DEFAULT_SUFFIXES_KEYWORDS_DATES{kDEFAULT_SUFFIXES_KEYWORDS_DATES};
const TnvConstStringArray DEFAULT_PREFIXES_KEYWORDS_NUMBERS{kDEFAULT_PREFIXES_KEYWORDS_NUMBERS};
const TnvConstStringArray DEFAULT_PREFIXES_KEYWORDS_DATES{kDEFAULT_PREFIXES_KEYWORDS_DATES};
// From here on patterns and keywords mostly come in pairs for one kind of value. A name ending in
// PATTERNS holds several expressions, one ending in PATTERN a single one, but both have the same
// array type and can be looped over alike.
const TnvConstStringArray MERGE_PHONE_PATTERNS{kMERGE_PHONE_PATTERNS};
const TnvConstStringArray MERGE_PHONE_KEYWORDS{kMERGE_PHONE_KEYWORDS};
const TnvConstStringArray MERGE_E_MAIL_PATTERN{kMERGE_E_MAIL_PATTERN};
const TnvConstStringArray MERGE_E_MAIL_KEYWORDS{kMERGE_E_MAIL_KEYWORDS};
const TnvConstStringArray MERGE_URL_PATTERNS{kMERGE_URL_PATTERNS};
const TnvConstStringArray MERGE_URL_KEYWORDS{kMERGE_URL_KEYWORDS};
const TnvConstStringArray MERGE_BIC_PATTERN{kMERGE_BIC_PATTERN};
// The sole exclusion list among these constants; its entry is a regular expression too, not a
// plain word.
const TnvConstStringArray MERGE_BIC_EXCLUSION{kMERGE_BIC_EXCLUSION};
const TnvConstStringArray MERGE_BIC_KEYWORDS{kMERGE_BIC_KEYWORDS};
const TnvConstStringArray MERGE_IBAN_PATTERN{kMERGE_IBAN_PATTERN};
const TnvConstStringArray MERGE_IBAN_KEYWORDS{kMERGE_IBAN_KEYWORDS};
const TnvConstStringArray MERGE_BANK_CODE_PATTERNS{kMERGE_BANK_CODE_PATTERNS};
const TnvConstStringArray MERGE_BANK_CODE_KEYWORDS{kMERGE_BANK_CODE_KEYWORDS};
const TnvConstStringArray MERGE_ACCOUNT_PATTERNS{kMERGE_ACCOUNT_PATTERNS};
// Needed together with the account patterns, whose plain digit forms overlap with bank codes and
// tax numbers.
const TnvConstStringArray MERGE_ACCOUNT_KEYWORDS{kMERGE_ACCOUNT_KEYWORDS};
const TnvConstStringArray MERGE_VAT_ID_PATTERN{kMERGE_VAT_ID_PATTERN};
const TnvConstStringArray MERGE_VAT_ID_KEYWORDS{kMERGE_VAT_ID_KEYWORDS};
const TnvConstStringArray MERGE_ISIN_PATTERN{kMERGE_ISIN_PATTERN};
const TnvConstStringArray MERGE_ISIN_KEYWORDS{kMERGE_ISIN_KEYWORDS};
const TnvConstStringArray MERGE_WKN_PATTERN{kMERGE_WKN_PATTERN};
const TnvConstStringArray MERGE_WKN_KEYWORDS{kMERGE_WKN_KEYWORDS};
const TnvConstStringArray MERGE_TAX_NUMBER_PATTERNS{kMERGE_TAX_NUMBER_PATTERNS};
const TnvConstStringArray MERGE_TAX_KEYWORDS{kMERGE_TAX_KEYWORDS};
// Has no keyword partner, as the expression already contains its HRA or HRB marker.
const TnvConstStringArray MERGE_COMMERCIAL_REGISTER_PATTERN{kMERGE_COMMERCIAL_REGISTER_PATTERN};
const TnvConstStringArray MERGE_GLN_PATTERN{kMERGE_GLN_PATTERN};
const TnvConstStringArray MERGE_GLN_KEYWORDS{kMERGE_GLN_KEYWORDS};
const TnvConstStringArray MERGE_WEEE_PATTERN{kMERGE_WEEE_PATTERN};
const TnvConstStringArray MERGE_WEEE_KEYWORDS{kMERGE_WEEE_KEYWORDS};
const TnvConstStringArray MERGE_CUSTOMER_ID_PATTERN{kMERGE_CUSTOMER_ID_PATTERN};
const TnvConstStringArray MERGE_CUSTOMER_KEYWORDS{kMERGE_CUSTOMER_KEYWORDS};
const TnvConstStringArray MERGE_DOCUMENT_ID_PATTERN{kMERGE_DOCUMENT_ID_PATTERN};
const TnvConstStringArray MERGE_DOCUMENT_KEYWORDS{kMERGE_DOCUMENT_KEYWORDS};
// Date and time stand without keyword lists: their form is distinctive enough to be searched for
// directly.
const TnvConstStringArray MERGE_DATE_PATTERN{kMERGE_DATE_PATTERN};
const TnvConstStringArray MERGE_TIME_PATTERN{kMERGE_TIME_PATTERN};
// The reverse case, keywords without a pattern: the entries are plain texts to compare with, and
// several contain characters that have a special meaning in a regular expression, such as $ and
// the point.
const TnvConstStringArray MERGE_VALUE_UNIT_KEYWORDS{kMERGE_VALUE_UNIT_KEYWORDS};

} // namespace nv
