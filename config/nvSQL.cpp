// SQL helpers: transaction texts per dialect, quote conversion and the injection filter.
#include "config/nvSQL.h"

#include "config/nvConsoleTools_clock.h"
#include "config/nvNorvik.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"

#include <algorithm>
#include <array>
#include <random>

namespace nv {

namespace {

// Every occurrence of from replaced by to, left to right in one pass.
void sql_replace_all(String &s, const String &from, const String &to) {
    s = TnvStrings::ReplaceW(s, from, to);
}

// Replaces from by to until no occurrence is left (to is shorter than from).
void collapse(String &s, const String &from, const String &to) {
    while (s.find(from) != String::npos)
        sql_replace_all(s, from, to);
}

String newIdentifier() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    String id;
    for (int part = 0; part < 2; ++part) {
        uint64_t v = rng();
        for (int i = 0; i < 16; ++i) {
            id.push_back(kHex[v & 0xF]);
            v >>= 4;
        }
    }
    return id;
}

constexpr std::array<std::u16string_view, 11> kKeywords = {
    u"SELECT ", u"INSERT ", u"UPDATE ", u"DELETE ", u"ALTER ", u"CREATE ",
    u"EXEC ",   u"DROP ",   u"MODIFY ", u"DUMP ",   u"--"};
constexpr std::array<std::u16string_view, 12> kFollowUps = {
    u"FROM ",  u"TABLE ", u"DATABASE ", u"SET ", u"WHERE ", u"INTO ",
    u"INDEX ", u"VIEW ",  u"PRIMARY ",  u"KEY ", u"(",      u";"};

} // namespace

String TnvSQL::CreateTransactionId() {
    const logclock::Civil c = logclock::Decode(logclock::Now());
    String id = u"NVTA";
    logclock::AppendDigits(id, c.Hour, 2);
    logclock::AppendDigits(id, c.Minute, 2);
    logclock::AppendDigits(id, c.Second, 2);
    logclock::AppendDigits(id, c.MSec, 3);
    id += u'_';
    id += newIdentifier().substr(0, 5);
    id += u'_';
    id += UpperCaseW(norvik_detail::ExtractPureFileName(norvik_detail::ExecutablePath()));
    return id.substr(0, 32);
}

String TnvSQL::GetTransactionStatement(const String &TransactionId, TnvDatabaseType DatabaseType,
                                       TnvTransactionType TransactionType) {
    switch (DatabaseType) {
    case nvDBT_MySQL:
        switch (TransactionType) {
        case nvTT_Begin:
            return u"START TRANSACTION";
        case nvTT_Commit:
            return u"COMMIT";
        case nvTT_RollBack:
            return u"ROLLBACK";
        }
        return {};
    case nvDBT_Oracle:
        switch (TransactionType) {
        case nvTT_Begin:
            return u"SAVEPOINT " + TransactionId;
        case nvTT_Commit:
            return u"COMMIT WORK RELEASE";
        case nvTT_RollBack:
            return u"ROLLBACK TO SAVEPOINT " + TransactionId;
        }
        return {};
    case nvDBT_SQLite:
        // SQLite's transactions carry no name.
        switch (TransactionType) {
        case nvTT_Begin:
            return u"BEGIN TRANSACTION";
        case nvTT_Commit:
            return u"COMMIT TRANSACTION";
        case nvTT_RollBack:
            return u"ROLLBACK TRANSACTION";
        }
        return {};
    default:
        switch (TransactionType) {
        case nvTT_Begin:
            return u"BEGIN TRANSACTION " + TransactionId;
        case nvTT_Commit:
            return u"COMMIT TRANSACTION " + TransactionId;
        case nvTT_RollBack:
            return u"ROLLBACK TRANSACTION " + TransactionId;
        }
        return {};
    }
}

bool TnvSQL::PrepareSQL(std::vector<String> &SQL) {
    for (String &line : SQL)
        std::replace(line.begin(), line.end(), u'"', u'\'');
    return true;
}

String TnvSQL::PrepareSQL(const String &Statement) {
    String s = Statement;
    std::replace(s.begin(), s.end(), u'"', u'\'');
    return s;
}

String TnvSQL::SecureSQL(const String &InStr, bool Convert, TnvSQLQueryType SQLQueryType) {
    String result = InStr;
    if (Convert && SQLQueryType == nvSQT_SELECT) {
        sql_replace_all(result, u"'", u"''");
        sql_replace_all(result, u"(", u"[(]");
        sql_replace_all(result, u")", u"[)]");
        sql_replace_all(result, u"^", u"[^]");
        sql_replace_all(result, u"\"", u"[\"]");
        sql_replace_all(result, u";", u"[;]");
    }
    String test = UpperCaseW(result);
    collapse(test, u"  ", u" ");
    collapse(test, u"; ", u";");
    for (const auto keyword : kKeywords) {
        const size_t pos = test.find(keyword);
        if (pos == String::npos)
            continue;
        bool refused = pos > 0 && test[pos - 1] == u';';
        if (!refused) {
            const StringView after = StringView(test).substr(pos + keyword.size(), 10);
            for (const auto follow : kFollowUps) {
                if (after.find(follow) != StringView::npos) {
                    refused = true;
                    break;
                }
            }
        }
        if (refused)
            throw Exception(u"possible SQL injection attack detected!");
    }
    return result;
}

} // namespace nv
