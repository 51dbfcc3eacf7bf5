#include "foundation/nvStrings.h"
#include "nvStrings_testing.h"

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::test;
using SA = TnvStringAnalyser;
using V = std::vector<String>;

TEST(StringAnalyser, KeywordClasses) {
    struct Case {
        const char16_t *in;
        int id;
        const char16_t *out;
    } cases[] = {
        {u"Pos", -1, u"Pos"},
        {u"Prozent", -2, u"%"},
        {u"Wunschtermin", -1000, u" Wunschtermin "},
        {u"Terminwunsch", SA::RequestedDateType, u" Terminwunsch "},
        {u"Art.-Nr.", -1001, u" Art.-Nr. "},
        {u"Liefertermin:", -1002, u" Liefertermin: "},
        {u"Bestellnummer", -1003, u" Bestellnummer "},
        {u"Frachtkosten", -1005, u" Frachtkosten "},
        {u"Rabatt", -1004, u" Rabatt "},
        {u"IBAN:", -1008, u" IBAN: "},
        {u"Zwischensumme", -1007, u" Zwischensumme "},
        {u"Hallo", 0, u" Hallo "},
    };
    for (const Case &c : cases) {
        String s = c.in;
        EXPECT_EQ(SA::FindSpecificStringType(s), c.id);
        EXPECT_EQ(s, c.out);
    }
    EXPECT_EQ(SA::TypeToStr(9), u"String");
    EXPECT_EQ(SA::TypeToStr(-2011), u"HEADER CURRENCY");
    EXPECT_EQ(SA::TypeToStr(SA::RequestedDateType), u"String");
}

TEST(StringAnalyser, Amounts) {
    struct Case {
        const char16_t *in, *additions;
        bool point, wrongSep, leadingNil, ok;
        const char16_t *out;
    } cases[] = {
        {u"1.234,56", u"", false, false, false, true, u"1234.56"},
        {u"1,234.56", u"", true, false, false, true, u"1234.56"},
        {u"1234", u"", false, false, false, false, u"1234"},
        {u"12.50", u"", false, true, false, true, u"12.50"}, // accuracy 90
        {u"12.50-", u"", false, true, false, true, u"-12.50"},
        {u"12,50€", u"€,EUR", false, false, false, true, u"12.50"},
        {u"EUR 12,50", u"EUR", false, false, false, false, u"EUR 12,50"},      // the blank stays
        {u"EUR 12,50", u"US $,EUR", false, false, false, false, u"EUR 12,50"}, // blank inside
        {u"0123,5", u"", false, false, false, false, u"0123,5"},
        {u"0123,5", u"", false, false, true, true, u"123.5"},
        {u"1O,5O", u"", false, false, false, true, u"10.50"},
        {u".", u"", false, false, false, false, u"."},
        {u"12a,5", u"", false, false, false, false, u"12a,5"},
        {u"", u"", false, false, false, false, u""},
    };
    for (const Case &c : cases) {
        String s = c.in;
        EXPECT_EQ(SA::IsAmount(s, c.additions, 50, c.point, c.wrongSep, c.leadingNil, true), c.ok)
            << std::string(s.begin(), s.end());
        EXPECT_EQ(s, c.out);
    }
    String s = u"12.50";
    EXPECT_FALSE(SA::IsAmount(s, u"", 91, false, true, false, true)); // lost 10 for the point
}

TEST(StringAnalyser, DiscountScaleIdUnitCurrency) {
    String d = u"-10%";
    EXPECT_TRUE(SA::IsDiscount(d, 80, false));
    EXPECT_EQ(d, u"10");
    d = u"-10%";
    EXPECT_FALSE(SA::IsDiscount(d, 81, false));
    d = u"3,0%";
    EXPECT_TRUE(SA::IsDiscount(d, 90, false));
    EXPECT_EQ(d, u"3,0");

    String sc = u"pro 100";
    EXPECT_TRUE(SA::IsScale(sc, 100, true, false));
    EXPECT_EQ(sc, u"100");
    sc = u"je lOO";
    EXPECT_TRUE(SA::IsScale(sc, 100, true, false)); // 30 + 50 + 26 after the fault letters
    EXPECT_EQ(sc, u"100");
    sc = u"Menge";
    EXPECT_FALSE(SA::IsScale(sc, 0, true, false));

    struct Case {
        const char16_t *in;
        bool ok;
    } ids[] = {{u"AB12345678", true},  {u"AB1234567", false}, {u"12345", false},
               {u"AB-12-34", true},    {u"-AB12", false},     {u"AB--12", false},
               {u"15.01.2020", false}, {u"12,50", false}};
    for (const Case &c : ids) {
        String s = c.in;
        EXPECT_EQ(SA::IsID(s, 60, false), c.ok) << std::string(s.begin(), s.end());
    }
    String id = u"AB12345678";
    SA::IsID(id, 60, false);
    EXPECT_EQ(id, u" AB12345678 ");

    String u = u"5 kg";
    EXPECT_TRUE(SA::IsUnit(u, false, true));
    EXPECT_EQ(u, u"kg");
    u = u"10 kg 5 m";
    EXPECT_FALSE(SA::IsUnit(u, false, true));
    u = u"10 kg 5 m";
    EXPECT_TRUE(SA::IsUnit(u, false, false));
    u = u"(KG)";
    EXPECT_TRUE(SA::IsUnit(u, true, true));

    String c = u"Betrag in Euro";
    EXPECT_TRUE(SA::IsCurrency(c));
    EXPECT_EQ(c, u"EUR");
    TStringList all;
    TnvStrings::GetAllCurrencies(u"10 US$ und 5 Franken, 3 Yen", all);
    EXPECT_EQ(itemsOf(all), (V{u"USD", u"CHF", u"JPY"}));
    c = u"nichts";
    EXPECT_FALSE(SA::IsCurrency(c));
}

TEST(StringAnalyser, IntegersAndWeeks) {
    struct Case {
        const char16_t *in, *ignore;
        bool faults, point, ok;
        int64_t v;
    } cases[] = {
        {u"1.000", u"", false, false, true, 1000},
        {u"1,000", u"", false, true, true, 1000},
        {u"12,00", u"", false, false, true, 12},
        {u"0042", u"", false, false, true, 42},
        {u"4O", u"", true, false, true, 40},
        {u"12-", u"", false, false, true, -12},
        {u"1-2", u"", false, false, false, -1},
        {u"(12)", u"(", false, false, false, -1},
        {u"x", u"", false, false, false, -1},
        {u"99999999999999999999", u"", false, false, false, -1},
    };
    for (const Case &c : cases) {
        int64_t v = 7;
        EXPECT_EQ(SA::IsIntegerWithIgnoreChars(c.in, c.ignore, c.faults, c.point, v), c.ok)
            << std::string(c.in, c.in + std::char_traits<char16_t>::length(c.in));
        EXPECT_EQ(v, c.v);
    }

    FixedClock clock; // 2024
    TDateTime w = 0;
    EXPECT_TRUE(SA::IsCalenderWeek(u"KW12", w, 1));
    EXPECT_EQ(w, EncodeDate(2024, 3, 18)); // ISO week 12 of 2024 begins on Monday 18 March
    EXPECT_TRUE(SA::IsCalenderWeek(u"KW1", w, 5));
    EXPECT_EQ(w, EncodeDate(2024, 1, 5));
    EXPECT_TRUE(SA::IsCalenderWeek(u"KW 1/2021", w, 1));
    EXPECT_EQ(w, EncodeDate(2021, 1, 4));              // ISO week 1 of 2021 (1 January is a Friday)
    EXPECT_TRUE(SA::IsCalenderWeek(u"2024/14", w, 9)); // year first, swapped; day 9 taken as 1
    EXPECT_EQ(w, EncodeDate(2024, 4, 1));
    EXPECT_FALSE(SA::IsCalenderWeek(u"KW53", w, 1));
    EXPECT_FALSE(SA::IsCalenderWeek(u"KW0", w, 1));
    EXPECT_FALSE(SA::IsCalenderWeek(u"12/2034", w, 1));
    EXPECT_FALSE(SA::IsCalenderWeek(u"nichts", w, 1));
}

TEST(StringAnalyser, FindTypeOrder) {
    FixedClock clock;
    struct Case {
        const char16_t *in;
        int type;
        const char16_t *out;
    } cases[] = {
        {u"15.01.2020", 2, u"2020-01-15"},
        {u"1.234,56", 5, u"1234.56"},
        {u"-10%", 3, u"10"},
        {u"AB12345678", 4, u" AB12345678 "},
        {u"kg", 8, u"kg"},
        {u"EUR", 7, u"EUR"},
        {u"1.000", 1, u"1000"},
        {u"Hallo Welt", 0, u"Hallo Welt"},
    };
    for (const Case &c : cases) {
        String s = c.in;
        EXPECT_EQ(SA::FindType(s, false, false, 60, u"", 1), c.type)
            << std::string(s.begin(), s.end());
        EXPECT_EQ(s, c.out);
    }
    String kw = u"KW 12";
    EXPECT_EQ(SA::FindType(kw, true, false, 60, u"", 1), 2);
    EXPECT_EQ(kw, FormatDateTime(u"ddddd", EncodeDate(2024, 3, 18)));
}

TEST(StringAnalyser, Abbreviations) {
    TStringList r;
    TnvStrings::GetAbbreviationList(u"Müller", 2, true, r);
    EXPECT_EQ(itemsOf(r), (V{u"Muell.", u"Mülle.", u"Muel.", u"Müll.", u"Mllr.", u"Mue.", u"Mül.",
                             u"Mu.", u"Mü."}));
    TStringList shortWord;
    TnvStrings::GetAbbreviationList(u"Abc", 1, false, shortWord); // consonants longer than W-1
    EXPECT_EQ(itemsOf(shortWord), (V{u"Abc", u"Ab", u"A"}));
    TStringList e;
    TnvStrings::GetAbbreviationList(u"", 1, false, e);
    EXPECT_EQ(e.Count(), 0);
}
