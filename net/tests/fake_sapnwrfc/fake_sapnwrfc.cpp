// A stand-in for the RFC library, built only for tests and benchmarks under the real
// library's file name. It keeps function modules in memory: an echo module with parameters
// of every RFC type, structures and tables, and a table-read module over tables the tests
// define. It checks logons against one user and journals every call for the tests to read.
#include "net/nvSAPNetWeaverApiTypes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace nv;

namespace {

using u16 = std::u16string;

// Turns UTF-16 into UTF-8. A surrogate pair is first joined into one code point: D83D DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which then takes four bytes. A high surrogate at the
// very end has no partner to read and is encoded as a single unit.
std::string toUtf8(const u16 &s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            // The low half was used up together with the high one, so the loop must not see it
            // again.
            ++i;
        }
        // The size of the code point picks one to four bytes; each trailing byte carries six bits.
        // 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
        if (c < 0x80) {
            r.push_back(char(c));
        } else if (c < 0x800) {
            r.push_back(char(0xC0 | (c >> 6)));
            r.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            r.push_back(char(0xE0 | (c >> 12)));
            r.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            r.push_back(char(0x80 | (c & 0x3F)));
        } else {
            r.push_back(char(0xF0 | (c >> 18)));
            r.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            r.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            r.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return r;
}

// The reverse of toUtf8. The lead byte gives the sequence length n and the top bits, and each
// following byte adds six more: C3 A9 starts with c = 3 and ends with (3 << 6) | 0x29 = 0xE9.
u16 fromUtf8(const std::string &s) {
    u16 r;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t c;
        size_t n;
        if (b < 0x80)
            c = b, n = 1;
        else if ((b & 0xE0) == 0xC0)
            c = b & 0x1F, n = 2;
        else if ((b & 0xF0) == 0xE0)
            c = b & 0x0F, n = 3;
        else
            c = b & 0x07, n = 4;
        // The bound on i + k keeps a sequence cut off by the end of the text from reading past it;
        // the step by n then ends the outer loop.
        for (size_t k = 1; k < n && i + k < s.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        // Code points above 0xFFFF need two units: 0x1F600 less 0x10000 is 0xF600, whose upper
        // bits 0x3D and lower ten bits 0x200 give D83D DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            r.push_back(char16_t(0xD800 + (c >> 10)));
            r.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            r.push_back(char16_t(c));
        }
    }
    return r;
}

std::mutex g_lock;
std::vector<std::string> g_journal;
// Backs the pointer that FakeRfc_Journal returns. The next call to that function rebuilds the
// text, so a caller must copy what it wants to keep.
std::string g_journalText;
// While false, journal() drops its lines; the entry points still build the text they pass to it.
bool g_journalOn = true;
// Raised only by a successful logon and lowered when a non-null handle is closed, so a test that
// closes what it opened gets back to its starting count.
int g_openConnections = 0;
// Counted by the constructor and destructor of Container, so the structures and tables inside a
// function container count as well, not only the function itself.
int g_liveContainers = 0;

void journal(const std::string &line) {
    if (g_journalOn)
        g_journal.push_back(line);
}

// Fills the caller's error block, or does nothing when there is none. Zeroing the block first and
// copying at most one character less than the message array holds keeps the message
// zero-terminated, however long the text is.
void setError(Rfc_Error_Info *e, Rfc_Rc code, const u16 &message) {
    if (!e)
        return;
    std::memset(e, 0, sizeof *e);
    e->code = code;
    const size_t n = std::min(message.size(), std::size(e->message) - 1);
    std::copy_n(message.data(), n, e->message);
}

// Overwrites an error left from an earlier call, so a block that is reused does not carry an old
// code or message.
void ok(Rfc_Error_Info *e) {
    setError(e, Rfc_Ok, u"");
}

// The layout of a structure or a table row. The position of a field here is also the position of
// its value in Container::fields and in each row, so index() is the bridge from a name to a stored
// value.
struct TypeDesc {
    u16 name;
    std::vector<Rfc_Field_Desc> fields;
    int index(const u16 &n) const {
        for (size_t i = 0; i < fields.size(); ++i)
            if (u16(fields[i].name) == n)
                return int(i);
        return -1;
    }
};

// Builds a field description from a length in characters. The Unicode length is twice that, as a
// UTF-16 unit takes two bytes: a length of 30 gives 60. Names are cut at 30 characters.
Rfc_Field_Desc field(const u16 &name, RfcType type, unsigned length) {
    Rfc_Field_Desc f{};
    std::copy_n(name.data(), std::min<size_t>(name.size(), 30), f.name);
    f.type = type;
    f.nucLength = length;
    f.ucLength = length * 2;
    return f;
}

struct Container;
struct Connection {
    bool open = true;
};
using Handler = Rfc_Rc (*)(Container &, u16 &message);

// A function module: its parameters, the layouts of its structured parameters and the code that
// runs it. The key in types is the parameter name, and each structure or table parameter needs an
// entry, because Container::child looks it up with at(), which throws when it is absent.
struct FuncDesc {
    u16 name;
    std::vector<Rfc_Parameter_Desc> params;
    std::map<u16, std::unique_ptr<TypeDesc>> types;
    Handler handler = nullptr;
    // The result points into params, so it stays valid only while that vector is left alone;
    // modules() fills it completely before anyone can look a module up.
    const Rfc_Parameter_Desc *param(const u16 &n) const {
        for (const auto &p : params)
            if (u16(p.name) == n)
                return &p;
        return nullptr;
    }
};

enum class Kind { Function, Structure, Table };

// One type stands behind every data handle, and kind decides which members count. A function has
// func, values and children; a structure has type and fields; a table has type, rows and current.
// Children are owned, so destroying the function container also ends the structure and table
// handles taken from it.
struct Container {
    Kind kind;
    const FuncDesc *func = nullptr;
    const TypeDesc *type = nullptr;
    std::map<u16, u16> values;                          // function: scalar parameters
    std::map<u16, std::unique_ptr<Container>> children; // function: structures, tables
    std::vector<u16> fields;                            // structure
    std::vector<std::vector<u16>> rows;                 // table
    // The row that field access by name or index works on. RfcAppendNewRow moves it to the new row
    // and RfcMoveTo to a chosen one; in an empty table 0 points at no row.
    size_t current = 0;
    Container(Kind k) : kind(k) { ++g_liveContainers; }
    ~Container() { --g_liveContainers; }
    // Returns the structure or table of a parameter and creates it on first use, so a handler
    // finds an empty table where the caller passed none. The name must belong to a structure or
    // table parameter: getChild checks this for callers, while the handlers use fixed names.
    Container *child(const u16 &name) {
        auto &c = children[name];
        if (!c) {
            const Rfc_Parameter_Desc *p = func->param(name);
            c = std::make_unique<Container>(p->type == RfcType_Structure ? Kind::Structure
                                                                         : Kind::Table);
            c->type = func->types.at(name).get();
            // One empty text per field. slot() replaces an empty text with the field's initial
            // value when the field is first accessed.
            c->fields.assign(c->type->fields.size(), u16());
        }
        return c.get();
    }
    // Structure row, or the table's current row.
    std::vector<u16> *row() {
        // A structure has exactly one row. A table without a current row gives nullptr, which
        // callers must test.
        if (kind == Kind::Structure)
            return &fields;
        if (current < rows.size())
            return &rows[current];
        return nullptr;
    }
};

// The text that an unset field or parameter reads as. A NUM of length 10 gives ten zeros and an
// INT gives "0", so the handlers can parse a number that the caller never set.
u16 initialValue(RfcType t, unsigned length) {
    switch (t) {
    case RfcType_Date:
        return u"00000000";
    case RfcType_Time:
        return u"000000";
    case RfcType_Int:
    case RfcType_Int1:
    case RfcType_Int2:
    case RfcType_Int8:
    case RfcType_Float:
    case RfcType_Bcd:
        return u"0";
    case RfcType_Num:
        return u16(length, u'0');
    default:
        return u"";
    }
}

bool isInteger(const u16 &s) {
    // Steps over one leading sign. The check that follows refuses both the empty text and a sign
    // alone: "-5" passes, "-" and "1.5" do not. The number of digits is not limited.
    size_t i = (!s.empty() && (s[0] == u'-' || s[0] == u'+')) ? 1 : 0;
    if (i >= s.size())
        return false;
    for (; i < s.size(); ++i)
        if (s[i] < u'0' || s[i] > u'9')
            return false;
    return true;
}

// Filters characters rather than parsing: "1.5e-3" passes, while "." fails because at least one
// digit is required.
bool isNumber(const u16 &s) {
    size_t i = (!s.empty() && (s[0] == u'-' || s[0] == u'+')) ? 1 : 0;
    bool digit = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= u'0' && s[i] <= u'9')
            digit = true;
        else if (s[i] != u'.' && s[i] != u'e' && s[i] != u'E' && s[i] != u'-')
            return false;
    }
    return digit;
}

// Converts a text to the field's type: false (with a message) when it cannot.
bool convertIn(RfcType t, unsigned length, u16 &v, u16 &message) {
    // Values stay text after the check; the type only decides what is accepted. On failure v is
    // unchanged and message says why.
    switch (t) {
    case RfcType_Int:
    case RfcType_Int1:
    case RfcType_Int2:
    case RfcType_Int8:
        if (!isInteger(v)) {
            message = u"Cannot convert '" + v + u"' to an integer";
            return false;
        }
        return true;
    case RfcType_Float:
    case RfcType_Bcd:
    case RfcType_DecF16:
    case RfcType_DecF34:
        if (!isNumber(v)) {
            message = u"Cannot convert '" + v + u"' to a number";
            return false;
        }
        return true;
    case RfcType_Date:
        // A date is eight digits without separators: "20240131" passes, "2024-01-31" fails because
        // it has ten characters.
        if (v.size() != 8 || !isInteger(v)) {
            message = u"Cannot convert '" + v + u"' to a date";
            return false;
        }
        return true;
    default:
        // A length of 0 means unlimited, as for LINE of T_LOG. Times and NUM values come through
        // here too and are only cut, not checked.
        if (length > 0 && v.size() > length)
            v.resize(length); // character fields keep their declared length
        return true;
    }
}

// ---- The function modules --------------------------------------------------------------

std::map<u16, std::unique_ptr<FuncDesc>> &modules();

// Three lists tied together by position: field i has its type letter in typeLetters[i] and its
// value in element i of each row. The fields themselves are all stored as character fields, so the
// letter is kept apart for the FIELDS output.
struct SapTable {
    std::vector<Rfc_Field_Desc> fields;
    std::vector<u16> typeLetters;
    std::vector<std::vector<u16>> rows;
};
std::map<u16, SapTable> g_tables;

// Reads a scalar for a handler without storing anything: an unset parameter yields its initial
// value. The name must be a declared parameter, since its description is used unchecked.
u16 get(Container &c, const u16 &name) {
    auto it = c.values.find(name);
    if (it != c.values.end())
        return it->second;
    const Rfc_Parameter_Desc *p = c.func->param(name);
    return initialValue(p->type, p->nucLength);
}

// Copies every I_ scalar to its E_ partner, then the structure and the item table. As get()
// supplies initial values, an input left unset comes back as its initial value, for example a DATE
// as "00000000".
Rfc_Rc echo(Container &c, u16 &) {
    static const char16_t *scalars[] = {u"CHAR", u"DATE", u"TIME", u"NUM",  u"FLOAT", u"INT",
                                        u"INT2", u"INT1", u"BCD",  u"INT8", u"BOOL"};
    for (const char16_t *s : scalars)
        c.values[u"E_" + u16(s)] = get(c, u"I_" + u16(s));
    const u16 len = get(c, u"I_LONG_LEN");
    u16 longText;
    // RfcSetString lets only whole numbers into an INT parameter, and an unset one reads as "0",
    // which gives an empty text. A length of 28 gives the alphabet followed by "ab".
    const long n = std::stol(toUtf8(len));
    for (long i = 0; i < n; ++i)
        longText.push_back(char16_t(u'a' + i % 26));
    c.values[u"E_LONG"] = longText;
    // A changing parameter is read and written under the same name: unset counts as 0 and comes
    // back as 1, and invoking the same container again gives 2.
    c.values[u"C_COUNT"] = fromUtf8(std::to_string(std::stol(toUtf8(get(c, u"C_COUNT"))) + 1));
    c.child(u"ES_PERSON")->fields = c.child(u"IS_PERSON")->fields;
    c.child(u"ET_ITEMS")->rows = c.child(u"IT_ITEMS")->rows;
    // The line is added behind the rows the caller passed in, so a test can see that a tables
    // parameter travels in both directions.
    Container *log = c.child(u"T_LOG");
    log->rows.push_back({u"echo done"});
    return Rfc_Ok;
}

// Selects rows by OPTIONS, picks columns by FIELDS and returns them as fixed-width text in DATA.
// The table name, the condition and the field names are all checked before FIELDS and DATA are
// changed; a failed check returns an ABAP exception whose key is the message.
Rfc_Rc readTable(Container &c, u16 &message) {
    const u16 name = get(c, u"QUERY_TABLE");
    auto it = g_tables.find(name);
    if (it == g_tables.end()) {
        message = u"TABLE_NOT_AVAILABLE";
        return Rfc_Abap_Exception;
    }
    const SapTable &t = it->second;
    // The condition: the OPTIONS rows, one after the other.
    u16 condition;
    // The rows are joined with one space, so a condition may be split between words: "A = '1'" and
    // "AND B = '2'" become one condition with two tests.
    for (const auto &r : c.child(u"OPTIONS")->rows) {
        if (!condition.empty())
            condition += u" ";
        condition += r[0];
    }
    journal("condition " + toUtf8(condition));
    // FIELD = 'VALUE' [AND ...]
    std::vector<std::pair<int, u16>> tests;
    size_t pos = 0;
    while (pos < condition.size()) {
        while (pos < condition.size() && condition[pos] == u' ')
            ++pos;
        if (pos >= condition.size())
            break;
        // Each test after the first must be introduced by AND in capitals; other connectives end
        // in OPTION_NOT_VALID.
        if (!tests.empty()) {
            if (condition.compare(pos, 4, u"AND ") != 0) {
                message = u"OPTION_NOT_VALID";
                return Rfc_Abap_Exception;
            }
            pos += 4;
        }
        // The separator is four characters long, so the value starts at eq + 4. In "CITY = 'ROME'"
        // eq is 4 and the closing quote is at 12, which gives the field CITY, a value of 12 - 4 -
        // 4 = 4 characters and 13 as the next position.
        const size_t eq = condition.find(u" = '", pos);
        const size_t end = eq == u16::npos ? u16::npos : condition.find(u'\'', eq + 4);
        if (eq == u16::npos || end == u16::npos) {
            message = u"OPTION_NOT_VALID";
            return Rfc_Abap_Exception;
        }
        const u16 f = condition.substr(pos, eq - pos);
        int index = -1;
        for (size_t i = 0; i < t.fields.size(); ++i)
            if (u16(t.fields[i].name) == f)
                index = int(i);
        if (index < 0) {
            message = u"OPTION_NOT_VALID";
            return Rfc_Abap_Exception;
        }
        tests.push_back({index, condition.substr(eq + 4, end - eq - 4)});
        pos = end + 1;
    }
    // Positions in t.fields, in the order the caller asked for them; this order also sets the
    // column order of the output.
    std::vector<int> selected;
    Container *fields = c.child(u"FIELDS");
    for (const auto &r : fields->rows) {
        int index = -1;
        for (size_t i = 0; i < t.fields.size(); ++i)
            if (u16(t.fields[i].name) == r[0])
                index = int(i);
        if (index < 0) {
            message = u"FIELD_NOT_VALID";
            return Rfc_Abap_Exception;
        }
        selected.push_back(index);
    }
    // An empty FIELDS table asks for all columns in the order of their definition.
    if (selected.empty())
        for (size_t i = 0; i < t.fields.size(); ++i)
            selected.push_back(int(i));
    const u16 delimiter = get(c, u"DELIMITER");
    // FIELDS is input and output at once. The requested names are already in selected, so the rows
    // can be replaced by a description of the columns returned.
    fields->rows.clear();
    unsigned offset = 0;
    for (int i : selected) {
        const Rfc_Field_Desc &f = t.fields[size_t(i)];
        fields->rows.push_back({u16(f.name), fromUtf8(std::to_string(offset)),
                                fromUtf8(std::to_string(f.nucLength)), t.typeLetters[size_t(i)],
                                u""});
        // The offset counts the delimiter as well: columns of 10 and 5 with a one-character
        // delimiter start at 0 and 11, without one at 0 and 10. It must agree with the way wa is
        // put together below.
        offset += f.nucLength + unsigned(delimiter.size());
    }
    const long maxRows = std::stol(toUtf8(get(c, u"ROWCOUNT")));
    Container *data = c.child(u"DATA");
    for (const auto &row : t.rows) {
        // A limit of 0, also the value of an unset ROWCOUNT, means no limit. The limit applies to
        // rows put into DATA, not to rows looked at.
        if (maxRows > 0 && long(data->rows.size()) >= maxRows)
            break;
        bool match = true;
        // All tests must hold, and with no tests every row matches. Values are compared before
        // padding, so the condition must name the stored text exactly.
        for (const auto &[i, v] : tests)
            match = match && row[size_t(i)] == v;
        if (!match)
            continue;
        u16 wa;
        for (size_t k = 0; k < selected.size(); ++k) {
            if (k > 0)
                wa += delimiter;
            u16 v = row[size_t(selected[k])];
            // Padding or cutting to the declared width keeps each column at the offset reported in
            // FIELDS: "AB" in a column of 4 becomes "AB" and two blanks.
            v.resize(t.fields[size_t(selected[k])].nucLength, u' ');
            wa += v;
        }
        data->rows.push_back({wa});
    }
    return Rfc_Ok;
}

// Structures and tables leave the length at 0, since their layout comes from addType.
Rfc_Parameter_Desc param(const u16 &name, RfcType type, Rfc_Direction dir, unsigned len = 0) {
    Rfc_Parameter_Desc p{};
    std::copy_n(name.data(), std::min<size_t>(name.size(), 30), p.name);
    p.type = type;
    p.direction = dir;
    p.nucLength = len;
    return p;
}

void addType(FuncDesc &f, const u16 &name, std::vector<Rfc_Field_Desc> fields) {
    auto t = std::make_unique<TypeDesc>();
    t->name = name;
    t->fields = std::move(fields);
    f.types[name] = std::move(t);
}

// Builds the modules on the first call and keeps them until the process ends. Function handles are
// plain pointers to these descriptions, so they need no release and must not be deleted.
std::map<u16, std::unique_ptr<FuncDesc>> &modules() {
    static std::map<u16, std::unique_ptr<FuncDesc>> m = [] {
        std::map<u16, std::unique_ptr<FuncDesc>> r;
        auto echoFn = std::make_unique<FuncDesc>();
        echoFn->name = u"Z_NV_ECHO";
        echoFn->handler = echo;
        const std::pair<const char16_t *, std::pair<RfcType, unsigned>> scalars[] = {
            {u"CHAR", {RfcType_Char, 40}},  {u"DATE", {RfcType_Date, 8}},
            {u"TIME", {RfcType_Time, 6}},   {u"NUM", {RfcType_Num, 10}},
            {u"FLOAT", {RfcType_Float, 8}}, {u"INT", {RfcType_Int, 4}},
            {u"INT2", {RfcType_Int2, 2}},   {u"INT1", {RfcType_Int1, 1}},
            {u"BCD", {RfcType_Bcd, 8}},     {u"INT8", {RfcType_Int8, 8}},
            {u"BOOL", {RfcType_Char, 1}}};
        // The names here must match the list in echo(), which reads and writes the parameters by
        // the same prefixes.
        for (const auto &[n, t] : scalars) {
            echoFn->params.push_back(param(u"I_" + u16(n), t.first, Rfc_Import, t.second));
            echoFn->params.push_back(param(u"E_" + u16(n), t.first, Rfc_Export, t.second));
        }
        echoFn->params.push_back(param(u"I_LONG_LEN", RfcType_Int, Rfc_Import, 4));
        // Length 0 marks a text without a fixed width, as echo() produces it in the length the
        // caller asks for.
        echoFn->params.push_back(param(u"E_LONG", RfcType_Char, Rfc_Export, 0));
        echoFn->params.push_back(param(u"C_COUNT", RfcType_Int, Rfc_Changing, 4));
        // The echo handler does not set it; it adds a parameter of an object type to what callers
        // find when they list the parameters.
        echoFn->params.push_back(param(u"E_OBJ", RfcType_AbapObject, Rfc_Export));
        echoFn->params.push_back(param(u"IS_PERSON", RfcType_Structure, Rfc_Import));
        echoFn->params.push_back(param(u"ES_PERSON", RfcType_Structure, Rfc_Export));
        echoFn->params.push_back(param(u"IT_ITEMS", RfcType_Table, Rfc_Import));
        echoFn->params.push_back(param(u"ET_ITEMS", RfcType_Table, Rfc_Export));
        echoFn->params.push_back(param(u"T_LOG", RfcType_Table, Rfc_Tables));
        const std::vector<Rfc_Field_Desc> person = {field(u"NAME", RfcType_Char, 30),
                                                    field(u"BIRTH", RfcType_Date, 8),
                                                    field(u"RAW", RfcType_Byte, 16)};
        const std::vector<Rfc_Field_Desc> items = {field(u"POS", RfcType_Int, 4),
                                                   field(u"TEXT", RfcType_Char, 20),
                                                   field(u"PRICE", RfcType_Bcd, 8)};
        // Input and output share one layout because echo() copies the values by position.
        addType(*echoFn, u"IS_PERSON", person);
        addType(*echoFn, u"ES_PERSON", person);
        addType(*echoFn, u"IT_ITEMS", items);
        addType(*echoFn, u"ET_ITEMS", items);
        addType(*echoFn, u"T_LOG", {field(u"LINE", RfcType_Char, 0)});
        // std::move is only a cast here; ownership passes in the assignment, after the key has
        // been read from echoFn.
        r[echoFn->name] = std::move(echoFn);

        auto read = std::make_unique<FuncDesc>();
        read->name = u"Z_NV_READ_TABLE";
        read->handler = readTable;
        read->params.push_back(param(u"QUERY_TABLE", RfcType_Char, Rfc_Import, 30));
        read->params.push_back(param(u"DELIMITER", RfcType_Char, Rfc_Import, 1));
        read->params.push_back(param(u"ROWCOUNT", RfcType_Int, Rfc_Import, 4));
        read->params.push_back(param(u"OPTIONS", RfcType_Table, Rfc_Tables));
        read->params.push_back(param(u"FIELDS", RfcType_Table, Rfc_Tables));
        read->params.push_back(param(u"DATA", RfcType_Table, Rfc_Tables));
        addType(*read, u"OPTIONS", {field(u"TEXT", RfcType_Char, 72)});
        addType(*read, u"FIELDS",
                {field(u"FIELDNAME", RfcType_Char, 30), field(u"OFFSET", RfcType_Num, 6),
                 field(u"LENGTH", RfcType_Num, 6), field(u"TYPE", RfcType_Char, 1),
                 field(u"FIELDTEXT", RfcType_Char, 60)});
        // RfcGetStructureIntoCharBuffer pads a row to this width, so reading a DATA row that way
        // needs a buffer of at least 512 characters.
        addType(*read, u"DATA", {field(u"WA", RfcType_Char, 512)});
        r[read->name] = std::move(read);
        return r;
    }();
    return m;
}

// Only a cast: it checks neither for null nor for the kind, so that is up to each caller.
Container *asContainer(Rfc_Data_Container_Handle h) {
    return reinterpret_cast<Container *>(h);
}

// The field or parameter value slot and its type; nullptr (with the error set) when absent.
u16 *slot(Container *c, const u16 &name, RfcType &type, unsigned &length, Rfc_Error_Info *e) {
    if (!c) {
        setError(e, Rfc_Invalid_Handle, u"invalid data container handle");
        return nullptr;
    }
    // A function container offers only its scalars here. Structures and tables are reported as not
    // found because they are reached through getChild.
    if (c->kind == Kind::Function) {
        const Rfc_Parameter_Desc *p = c->func->param(name);
        if (!p || p->type == RfcType_Structure || p->type == RfcType_Table) {
            setError(e, Rfc_Invalid_Parameter, u"field '" + name + u"' not found");
            return nullptr;
        }
        type = p->type;
        length = p->nucLength;
        // Even a read stores the initial value, so that the returned pointer refers to a real
        // entry. Map entries do not move, so adding other parameters leaves it valid.
        auto it = c->values.find(name);
        if (it == c->values.end())
            it = c->values.emplace(name, initialValue(type, length)).first;
        return &it->second;
    }
    const int i = c->type->index(name);
    if (i < 0) {
        setError(e, Rfc_Invalid_Parameter, u"field '" + name + u"' not found");
        return nullptr;
    }
    std::vector<u16> *row = c->row();
    if (!row) {
        setError(e, Rfc_Illegal_State, u"table has no current row");
        return nullptr;
    }
    // Growing the row has to come before taking the reference below, as a resize may move the
    // texts.
    if (row->size() < c->type->fields.size())
        row->resize(c->type->fields.size());
    type = c->type->fields[size_t(i)].type;
    length = c->type->fields[size_t(i)].nucLength;
    u16 &v = (*row)[size_t(i)];
    // An empty text counts as unset: a NUM field of length 6 that was set to an empty text reads
    // back as "000000".
    if (v.empty())
        v = initialValue(type, length);
    return &v;
}

Rfc_Rc getString(const u16 *value, SAP_UC *buffer, unsigned bufferLength, unsigned *length,
                 Rfc_Error_Info *e) {
    *length = unsigned(value->size());
    // The terminator needs a place too, so five characters require a buffer of six. The length is
    // reported even on failure, which lets the caller try again with length + 1.
    if (value->size() >= bufferLength) {
        setError(e, Rfc_Buffer_Too_Small, u"buffer too small");
        return Rfc_Buffer_Too_Small;
    }
    std::copy(value->begin(), value->end(), buffer);
    buffer[value->size()] = 0;
    ok(e);
    return Rfc_Ok;
}

} // namespace

extern "C" {

// ---- Test controls -------------------------------------------------------------------------

__attribute__((visibility("default"))) const char *FakeRfc_Journal() {
    std::lock_guard<std::mutex> g(g_lock);
    g_journalText.clear();
    for (const auto &l : g_journal)
        g_journalText += l + "\n";
    return g_journalText.c_str();
}
__attribute__((visibility("default"))) void FakeRfc_ClearJournal() {
    std::lock_guard<std::mutex> g(g_lock);
    g_journal.clear();
}
__attribute__((visibility("default"))) void FakeRfc_SetJournal(int on) {
    g_journalOn = on != 0;
}
__attribute__((visibility("default"))) int FakeRfc_OpenConnections() {
    return g_openConnections;
}
__attribute__((visibility("default"))) int FakeRfc_LiveContainers() {
    return g_liveContainers;
}
// Defines a table: spec "NAME:TYPE:LENGTH,..." with the read-table module's type letters.
__attribute__((visibility("default"))) void FakeRfc_DefineTable(const char *name,
                                                                const char *spec) {
    SapTable t;
    std::string s = spec;
    size_t pos = 0;
    // For "ID:C:10,NAME:C:20" the commas are taken at 7 and, standing in for the end, at 17; pos
    // then becomes 18 and the loop stops. An empty item, as from an empty spec, has no colons and
    // is skipped.
    while (pos <= s.size()) {
        size_t comma = s.find(',', pos);
        if (comma == std::string::npos)
            comma = s.size();
        const std::string item = s.substr(pos, comma - pos);
        // With no colon, a + 1 wraps round to 0 and the second search fails as well, so both tests
        // below refuse the item.
        const size_t a = item.find(':'), b = item.find(':', a + 1);
        if (a != std::string::npos && b != std::string::npos) {
            t.fields.push_back(field(fromUtf8(item.substr(0, a)), RfcType_Char,
                                     unsigned(std::stoul(item.substr(b + 1)))));
            t.typeLetters.push_back(fromUtf8(item.substr(a + 1, b - a - 1)));
        }
        pos = comma + 1;
    }
    // Defining a name again replaces the table together with its rows.
    g_tables[fromUtf8(name)] = std::move(t);
}
// Appends a row: values separated by tabs.
__attribute__((visibility("default"))) void FakeRfc_AddRow(const char *name, const char *values) {
    // The table must be defined first: for an unknown name this creates one without fields, and
    // the row is then cut down to nothing.
    SapTable &t = g_tables[fromUtf8(name)];
    std::vector<u16> row;
    std::string s = values;
    size_t pos = 0;
    while (true) {
        const size_t tab = s.find('\t', pos);
        row.push_back(
            fromUtf8(s.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos)));
        if (tab == std::string::npos)
            break;
        pos = tab + 1;
    }
    // Missing values become empty and extra ones are dropped, so readTable can index each row by
    // field position.
    row.resize(t.fields.size());
    t.rows.push_back(std::move(row));
}
__attribute__((visibility("default"))) void FakeRfc_ClearTables() {
    g_tables.clear();
}

// ---- Entry points --------------------------------------------------------------------------

__attribute__((visibility("default"))) const SAP_UC *RfcGetVersion(unsigned *major, unsigned *minor,
                                                                   unsigned *patch) {
    if (major)
        *major = 7;
    if (minor)
        *minor = 50;
    if (patch)
        *patch = 0;
    return u"fake 7.50";
}

// Logs on without a network. Only "user" and "passwd" are evaluated, with the last one winning if
// a name is repeated; the other parameters are merely journaled. The caller owns the handle and
// gives it back with RfcCloseConnection.
__attribute__((visibility("default"))) Rfc_Connection_Handle
RfcOpenConnection(const Rfc_Connection_Parameter *params, unsigned count, Rfc_Error_Info *e) {
    std::string line = "RfcOpenConnection " + std::to_string(count);
    u16 user, password;
    for (unsigned i = 0; i < count; ++i) {
        const u16 n = params[i].name, v = params[i].value;
        line += " " + toUtf8(n) + "=" + toUtf8(v);
        if (n == u"user")
            user = v;
        if (n == u"passwd")
            password = v;
    }
    // Written before the logon check, so refused attempts appear in the journal too.
    journal(line);
    if (user != u"TESTER" || password != u"secret") {
        setError(e, Rfc_Logon_Failure, u"Name or password is incorrect (repeat logon)");
        return nullptr;
    }
    ok(e);
    ++g_openConnections;
    return reinterpret_cast<Rfc_Connection_Handle>(new Connection());
}

// Frees the connection, so the handle must not be used or closed again. The call is journaled even
// when the handle is null.
__attribute__((visibility("default"))) Rfc_Rc RfcCloseConnection(Rfc_Connection_Handle h,
                                                                 Rfc_Error_Info *e) {
    journal("RfcCloseConnection");
    if (!h) {
        setError(e, Rfc_Invalid_Handle, u"invalid connection handle");
        return Rfc_Invalid_Handle;
    }
    delete reinterpret_cast<Connection *>(h);
    --g_openConnections;
    ok(e);
    return Rfc_Ok;
}

// The connection only has to be non-null; the modules are the same for all connections. The result
// is shared and belongs to modules(), so there is nothing for the caller to free.
__attribute__((visibility("default"))) Rfc_Function_Desc_Handle
RfcGetFunctionDesc(Rfc_Connection_Handle h, const SAP_UC *name, Rfc_Error_Info *e) {
    journal("RfcGetFunctionDesc " + toUtf8(name));
    if (!h) {
        setError(e, Rfc_Invalid_Handle, u"invalid connection handle");
        return nullptr;
    }
    auto it = modules().find(name);
    if (it == modules().end()) {
        setError(e, Rfc_Abap_Runtime_Failure, u"Function module \"" + u16(name) + u"\" not found");
        return nullptr;
    }
    ok(e);
    return reinterpret_cast<Rfc_Function_Desc_Handle>(it->second.get());
}

// The caller owns the new container and releases it with RfcDestroyFunction. It starts without
// values; parameters appear in it when they are first accessed.
__attribute__((visibility("default"))) Rfc_Data_Container_Handle
RfcCreateFunction(Rfc_Function_Desc_Handle d, Rfc_Error_Info *e) {
    journal("RfcCreateFunction");
    auto *c = new Container(Kind::Function);
    c->func = reinterpret_cast<const FuncDesc *>(d);
    ok(e);
    return reinterpret_cast<Rfc_Data_Container_Handle>(c);
}

// Also ends the structure and table handles taken from this function. A null handle is accepted
// and changes no count.
__attribute__((visibility("default"))) Rfc_Rc RfcDestroyFunction(Rfc_Data_Container_Handle h,
                                                                 Rfc_Error_Info *e) {
    journal("RfcDestroyFunction");
    delete asContainer(h);
    ok(e);
    return Rfc_Ok;
}

__attribute__((visibility("default"))) Rfc_Rc
RfcGetParameterCount(Rfc_Function_Desc_Handle d, unsigned *count, Rfc_Error_Info *e) {
    *count = unsigned(reinterpret_cast<const FuncDesc *>(d)->params.size());
    ok(e);
    return Rfc_Ok;
}

__attribute__((visibility("default"))) Rfc_Rc RfcGetParameterDescByIndex(Rfc_Function_Desc_Handle d,
                                                                         unsigned index,
                                                                         Rfc_Parameter_Desc *p,
                                                                         Rfc_Error_Info *e) {
    const auto *f = reinterpret_cast<const FuncDesc *>(d);
    if (index >= f->params.size()) {
        setError(e, Rfc_Invalid_Parameter, u"index out of range");
        return Rfc_Invalid_Parameter;
    }
    *p = f->params[index];
    ok(e);
    return Rfc_Ok;
}

// Runs the handler directly on the caller's container, so inputs and results sit side by side and
// the results are read from the same handle. The container stays usable, and a second call works
// on what the first one left in it.
__attribute__((visibility("default"))) Rfc_Rc
RfcInvoke(Rfc_Connection_Handle h, Rfc_Data_Container_Handle f, Rfc_Error_Info *e) {
    journal("RfcInvoke");
    if (!h) {
        setError(e, Rfc_Invalid_Handle, u"invalid connection handle");
        return Rfc_Invalid_Handle;
    }
    Container *c = asContainer(f);
    u16 message;
    const Rfc_Rc rc = c->func->handler(*c, message);
    // Covers both outcomes: on success the code is Rfc_Ok and the message is empty.
    setError(e, rc, message);
    return rc;
}

static Rfc_Rc getChild(Rfc_Data_Container_Handle h, const SAP_UC *name, RfcType kind,
                       Rfc_Data_Container_Handle *out, Rfc_Error_Info *e) {
    Container *c = asContainer(h);
    // A null handle, or one that is not a function, leaves p null and ends in the same error as an
    // unknown name. So does asking for a table as a structure, because the kind must match.
    const Rfc_Parameter_Desc *p = c && c->kind == Kind::Function ? c->func->param(name) : nullptr;
    if (!p || p->type != kind) {
        setError(e, Rfc_Invalid_Parameter, u"field '" + u16(name) + u"' not found");
        return Rfc_Invalid_Parameter;
    }
    *out = reinterpret_cast<Rfc_Data_Container_Handle>(c->child(name));
    ok(e);
    return Rfc_Ok;
}

__attribute__((visibility("default"))) Rfc_Rc RfcGetStructure(Rfc_Data_Container_Handle h,
                                                              const SAP_UC *name,
                                                              Rfc_Data_Container_Handle *out,
                                                              Rfc_Error_Info *e) {
    return getChild(h, name, RfcType_Structure, out, e);
}

__attribute__((visibility("default"))) Rfc_Rc RfcGetTable(Rfc_Data_Container_Handle h,
                                                          const SAP_UC *name,
                                                          Rfc_Data_Container_Handle *out,
                                                          Rfc_Error_Info *e) {
    return getChild(h, name, RfcType_Table, out, e);
}

// Meant for structures and tables; a function container has no type and gives a null handle. The
// description is shared by all containers of that parameter and is not freed by the caller.
__attribute__((visibility("default"))) Rfc_Type_Desc_Handle
RfcDescribeType(Rfc_Data_Container_Handle h, Rfc_Error_Info *e) {
    ok(e);
    return reinterpret_cast<Rfc_Type_Desc_Handle>(const_cast<TypeDesc *>(asContainer(h)->type));
}

__attribute__((visibility("default"))) Rfc_Rc RfcGetFieldCount(Rfc_Type_Desc_Handle t,
                                                               unsigned *count, Rfc_Error_Info *e) {
    *count = unsigned(reinterpret_cast<const TypeDesc *>(t)->fields.size());
    ok(e);
    return Rfc_Ok;
}

__attribute__((visibility("default"))) Rfc_Rc RfcGetFieldDescByIndex(Rfc_Type_Desc_Handle t,
                                                                     unsigned index,
                                                                     Rfc_Field_Desc *f,
                                                                     Rfc_Error_Info *e) {
    const auto *d = reinterpret_cast<const TypeDesc *>(t);
    if (index >= d->fields.size()) {
        setError(e, Rfc_Invalid_Parameter, u"index out of range");
        return Rfc_Invalid_Parameter;
    }
    *f = d->fields[index];
    ok(e);
    return Rfc_Ok;
}

__attribute__((visibility("default"))) Rfc_Rc RfcSetString(Rfc_Data_Container_Handle h,
                                                           const SAP_UC *name, const SAP_UC *value,
                                                           unsigned length, Rfc_Error_Info *e) {
    u16 v(value, length);
    // The journal shows the value as passed, before it is checked or cut to the field length.
    journal("RfcSetString " + toUtf8(name) + "=" + toUtf8(v));
    RfcType type = 0;
    unsigned fieldLength = 0;
    u16 *target = slot(asContainer(h), name, type, fieldLength, e);
    if (!target)
        return e->code;
    u16 message;
    // The conversion works on the local copy, so a refused value leaves the stored one as it was.
    if (!convertIn(type, fieldLength, v, message)) {
        setError(e, Rfc_Conversion_Failure, message);
        return Rfc_Conversion_Failure;
    }
    *target = v;
    ok(e);
    return Rfc_Ok;
}

__attribute__((visibility("default"))) Rfc_Rc RfcSetBytes(Rfc_Data_Container_Handle h,
                                                          const SAP_UC *name, const SAP_RAW *bytes,
                                                          unsigned length, Rfc_Error_Info *e) {
    // Kept as one character per byte so tests can read the bytes back as text.
    u16 v;
    // Byte 0xFF becomes the character U+00FF. Unlike RfcSetString, this path does no conversion,
    // so the bytes are neither checked nor cut to the declared length.
    for (unsigned i = 0; i < length; ++i)
        v.push_back(char16_t(bytes[i]));
    journal("RfcSetBytes " + toUtf8(name) + " " + std::to_string(length));
    RfcType type = 0;
    unsigned fieldLength = 0;
    u16 *target = slot(asContainer(h), name, type, fieldLength, e);
    if (!target)
        return e->code;
    *target = v;
    ok(e);
    return Rfc_Ok;
}

__attribute__((visibility("default"))) Rfc_Rc RfcGetString(Rfc_Data_Container_Handle h,
                                                           const SAP_UC *name, SAP_UC *buffer,
                                                           unsigned bufferLength, unsigned *length,
                                                           Rfc_Error_Info *e) {
    // The buffer size is journaled so that a test can see a caller repeat the read with a larger
    // buffer.
    journal("RfcGetString " + toUtf8(name) + " " + std::to_string(bufferLength));
    RfcType type = 0;
    unsigned fieldLength = 0;
    u16 *value = slot(asContainer(h), name, type, fieldLength, e);
    if (!value) {
        *length = 0;
        return e->code;
    }
    return getString(value, buffer, bufferLength, length, e);
}

__attribute__((visibility("default"))) Rfc_Rc
RfcGetStringByIndex(Rfc_Data_Container_Handle h, unsigned index, SAP_UC *buffer,
                    unsigned bufferLength, unsigned *length, Rfc_Error_Info *e) {
    Container *c = asContainer(h);
    // Function containers are refused here because they have no type to index. For the others the
    // position is turned into a name and slot() does the rest, including the check for a current
    // row.
    if (!c || c->kind == Kind::Function || index >= c->type->fields.size()) {
        *length = 0;
        setError(e, Rfc_Invalid_Parameter, u"index out of range");
        return Rfc_Invalid_Parameter;
    }
    RfcType type = 0;
    unsigned fieldLength = 0;
    u16 *value = slot(c, c->type->fields[index].name, type, fieldLength, e);
    if (!value) {
        *length = 0;
        return e->code;
    }
    return getString(value, buffer, bufferLength, length, e);
}

// Joins the fields of a structure, or of a table's current row, into one fixed-width text. A row
// of IT_ITEMS takes 4 + 20 + 8 = 32 characters.
__attribute__((visibility("default"))) Rfc_Rc
RfcGetStructureIntoCharBuffer(Rfc_Data_Container_Handle h, SAP_UC *buffer, unsigned bufferLength,
                              Rfc_Error_Info *e) {
    Container *c = asContainer(h);
    std::vector<u16> *row = c ? c->row() : nullptr;
    if (!row) {
        setError(e, Rfc_Invalid_Parameter, u"no structure");
        return Rfc_Invalid_Parameter;
    }
    u16 all;
    for (size_t i = 0; i < c->type->fields.size(); ++i) {
        // Reads the stored text directly, without slot(), so a date that was never accessed comes
        // out as eight blanks and not as zeros.
        u16 v = i < row->size() ? (*row)[i] : u16();
        if (c->type->fields[i].nucLength > 0) // 0: a text of any length
            v.resize(c->type->fields[i].nucLength, u' ');
        all += v;
    }
    // No terminator is written, so a text that exactly fills the buffer still fits, unlike in
    // getString.
    if (all.size() > bufferLength) {
        setError(e, Rfc_Buffer_Too_Small, u"buffer too small");
        return Rfc_Buffer_Too_Small;
    }
    std::fill(buffer, buffer + bufferLength, u' ');
    std::copy(all.begin(), all.end(), buffer);
    ok(e);
    return Rfc_Ok;
}

// Adds a row of empty texts and makes it the current one. The handle returned is the table itself,
// since setters address the current row; it therefore stays valid when more rows are added, but
// then means the newest row.
__attribute__((visibility("default"))) Rfc_Data_Container_Handle
RfcAppendNewRow(Rfc_Data_Container_Handle h, Rfc_Error_Info *e) {
    Container *c = asContainer(h);
    if (!c || c->kind != Kind::Table) {
        setError(e, Rfc_Invalid_Handle, u"not a table");
        return nullptr;
    }
    c->rows.emplace_back(c->type->fields.size());
    c->current = c->rows.size() - 1;
    ok(e);
    return h;
}

__attribute__((visibility("default"))) Rfc_Rc RfcGetRowCount(Rfc_Data_Container_Handle h,
                                                             unsigned *count, Rfc_Error_Info *e) {
    *count = unsigned(asContainer(h)->rows.size());
    ok(e);
    return Rfc_Ok;
}

__attribute__((visibility("default"))) Rfc_Rc RfcMoveTo(Rfc_Data_Container_Handle h, unsigned index,
                                                        Rfc_Error_Info *e) {
    Container *c = asContainer(h);
    // Indexes start at 0, so an empty table refuses even index 0. On failure the current row stays
    // where it was.
    if (index >= c->rows.size()) {
        setError(e, Rfc_Table_Move_Eof, u"row index beyond the table");
        return Rfc_Table_Move_Eof;
    }
    c->current = index;
    ok(e);
    return Rfc_Ok;
}

} // extern "C"
