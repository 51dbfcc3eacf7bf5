// Serializer: writing, reading and verifying compiled units.
#include "scripting/engine/Serializer.h"

#include "scripting/engine/Engine.h"
#include "scripting/engine/Lexer.h"

#include <algorithm>
#include <cstring>

namespace nv::engine {

namespace {

constexpr char kMagic[4] = {'N', 'V', 'C', 'U'};
constexpr size_t kHeaderSize = 4 + 2 + 1 + 1 + 8 + 4 + 8;
// A routine's operand stack and a unit's pools stay far below these; larger values are damage.
constexpr uint64_t kMaxCount = 1u << 24;

[[noreturn]] void fail(const std::string &why) {
    throw ECodeStreamError("compiled code rejected: " + why);
}

uint64_t fnv1a(std::string_view s, uint64_t h = 1469598103934665603ull) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

uint64_t fnv1a(const String &s, uint64_t h) {
    for (char16_t c : s) {
        h ^= static_cast<uint8_t>(c);
        h *= 1099511628211ull;
        h ^= static_cast<uint8_t>(c >> 8);
        h *= 1099511628211ull;
    }
    h ^= 0xFF; // separator, so that "ab","c" differs from "a","bc"
    return h * 1099511628211ull;
}

// ---- Writing -------------------------------------------------------------------------

class Writer {
public:
    std::string out;
    void u8(uint8_t v) { out.push_back(static_cast<char>(v)); }
    void fixed(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void var(uint64_t v) {
        while (v >= 0x80) {
            u8(static_cast<uint8_t>(v | 0x80));
            v >>= 7;
        }
        u8(static_cast<uint8_t>(v));
    }
    void svar(int64_t v) { var((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
    void str(const String &s) {
        var(s.size());
        for (char16_t c : s)
            fixed(c, 2);
    }
    void bytes(const std::string &s) {
        var(s.size());
        out += s;
    }
    void value(const Variant &v);
    void strings(const std::vector<String> &v) {
        var(v.size());
        for (const String &s : v)
            str(s);
    }
};

enum ValueTag : uint8_t {
    tEmpty,
    tNull,
    tBool,
    tInt,   // followed by the variant type and the integer
    tFloat, // followed by the variant type and the IEEE double
    tWide,  // String
    tOle,
    tAnsi,
};

void Writer::value(const Variant &v) {
    const TVarType t = v.VType();
    switch (t) {
    case varEmpty:
        u8(tEmpty);
        return;
    case varNull:
        u8(tNull);
        return;
    case varBoolean:
        u8(tBool);
        u8(v.AsBoolean() ? 1 : 0);
        return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
    case varCurrency:
    case varError:
        u8(tInt);
        var(t);
        svar(v.RawInt());
        return;
    case varSingle:
    case varDouble:
    case varDate: {
        u8(tFloat);
        var(t);
        const double d = v.AsDouble();
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        fixed(bits, 8);
        return;
    }
    case varUString:
        u8(tWide);
        str(v.AsString());
        return;
    case varOleStr:
        u8(tOle);
        str(v.AsString());
        return;
    case varString:
        u8(tAnsi);
        bytes(v.RawAnsiString());
        return;
    default:
        throw ECodeStreamError("compiled code holds a value of type " + std::to_string(t) +
                               " that a code stream cannot carry");
    }
}

// ---- Reading -------------------------------------------------------------------------

class Reader {
public:
    Reader(const char *p, size_t n) : p_(p), end_(p + n) {}
    bool atEnd() const { return p_ == end_; }
    uint8_t u8() {
        if (p_ == end_)
            fail("the stream ends early");
        return static_cast<uint8_t>(*p_++);
    }
    uint64_t fixed(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint64_t>(u8()) << (8 * i);
        return v;
    }
    uint64_t var() {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = u8();
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
        fail("a number is too long");
    }
    int64_t svar() {
        const uint64_t u = var();
        return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
    }
    // A count of items each taking at least minBytes bytes.
    size_t count(size_t minBytes = 1) {
        const uint64_t n = var();
        if (n > kMaxCount || n * minBytes > static_cast<uint64_t>(end_ - p_))
            fail("a count exceeds the stream");
        return static_cast<size_t>(n);
    }
    String str() {
        const size_t n = count(2);
        String s(n, u'\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char16_t>(fixed(2));
        return s;
    }
    std::string bytes() {
        const size_t n = count(1);
        std::string s(p_, n);
        p_ += n;
        return s;
    }
    std::vector<String> strings() {
        std::vector<String> v(count());
        for (String &s : v)
            s = str();
        return v;
    }
    Variant value();

private:
    const char *p_;
    const char *end_;
};

Variant Reader::value() {
    switch (u8()) {
    case tEmpty:
        return Variant();
    case tNull:
        return Variant::MakeNull();
    case tBool:
        return Variant(u8() != 0);
    case tInt: {
        const uint64_t t = var();
        const int64_t x = svar();
        switch (t) {
        case varSmallint:
            return Variant(static_cast<int16_t>(x));
        case varInteger:
            return Variant(static_cast<int32_t>(x));
        case varShortInt:
            return Variant(static_cast<int8_t>(x));
        case varByte:
            return Variant(static_cast<uint8_t>(x));
        case varWord:
            return Variant(static_cast<uint16_t>(x));
        case varLongWord:
            return Variant(static_cast<uint32_t>(x));
        case varInt64:
            return Variant(static_cast<long long>(x));
        case varUInt64:
            return Variant(static_cast<unsigned long long>(x));
        case varCurrency:
            return Variant::FromCurrency(x);
        case varError:
            return Variant::FromError(static_cast<int32_t>(x));
        default:
            fail("unknown integer constant type");
        }
    }
    case tFloat: {
        const uint64_t t = var();
        const uint64_t bits = fixed(8);
        double d;
        std::memcpy(&d, &bits, 8);
        switch (t) {
        case varSingle:
            return Variant(static_cast<float>(d));
        case varDouble:
            return Variant(d);
        case varDate:
            return Variant::FromDateTime(d);
        default:
            fail("unknown float constant type");
        }
    }
    case tWide:
        return Variant(str());
    case tOle:
        return Variant::FromOleStr(str());
    case tAnsi:
        return Variant::FromAnsiString(bytes());
    default:
        fail("unknown constant tag");
    }
}

uint8_t optionBits(const EngineOptions &o) {
    return static_cast<uint8_t>((o.PreventStackInit ? 1 : 0) | (o.OptionExplicit ? 2 : 0) |
                                (o.AllowDllCalls ? 4 : 0) | (o.ShortBooleanEval ? 8 : 0));
}

void writeBody(Writer &w, const CompiledUnit &u) {
    for (const Import &im : u.Imports)
        if (im.Kind == ImportKind::Class && u.LocalTypes && u.LocalTypes->FindClass(im.Name))
            throw ECodeStreamError(std::string_view(
                "compiled code uses record types of its own that a code stream cannot carry"));
    w.str(u.Name);
    w.var(u.Constants.size());
    for (const Variant &v : u.Constants)
        w.value(v);
    w.strings(u.Names);
    w.strings(u.GlobalNames);
    w.var(u.Imports.size());
    for (const Import &im : u.Imports) {
        w.u8(static_cast<uint8_t>(im.Kind));
        w.str(im.Name);
        w.str(im.Unit);
    }
    w.strings(u.Uses);
    w.var(u.RoutineExports.size());
    for (const auto &[n, i] : u.RoutineExports) {
        w.str(n);
        w.var(i);
    }
    w.var(u.GlobalExports.size());
    for (const auto &[n, i] : u.GlobalExports) {
        w.str(n);
        w.var(i);
    }
    w.var(u.ConstExports.size());
    for (const auto &[n, v] : u.ConstExports) {
        w.str(n);
        w.value(v);
    }
    w.var(u.MainRoutine);
    w.var(u.InitRoutine);
    // Routine table with code.
    w.var(u.Routines.size());
    for (const Routine &r : u.Routines) {
        w.str(r.Name);
        w.svar(r.Parent);
        w.var(r.ParamCount);
        w.var(r.RequiredCount);
        w.var(r.LocalCount);
        w.var(r.MaxStack);
        w.u8(static_cast<uint8_t>((r.IsFunction ? 1 : 0) | (r.IsExternal ? 2 : 0)));
        w.var(r.ByRefMask);
        w.str(r.DllName);
        w.var(r.Defaults.size());
        for (const Variant &v : r.Defaults)
            w.value(v);
        w.var(r.Code.size());
        for (Instr i : r.Code)
            w.fixed(i, 4);
    }
    // Line tables.
    for (const Routine &r : u.Routines) {
        w.var(r.Lines.size());
        for (const LineEntry &l : r.Lines) {
            w.var(l.Pc);
            w.var(l.Row);
            w.var(l.Col);
            w.var(l.Source);
        }
        // Local names with their scopes: watches of locals in code loaded from a stream.
        w.var(r.LocalNames.size());
        for (const LocalName &ln : r.LocalNames) {
            w.str(ln.Name);
            w.var(ln.Slot);
            w.var(ln.FromPc);
            w.var(ln.ToPc);
        }
    }
    // Debug section: the names of the texts positions refer to.
    w.strings(u.Sources);
}

template <class T> T narrow(uint64_t v, uint64_t max, const char *what) {
    if (v > max)
        fail(std::string(what) + " out of range");
    return static_cast<T>(v);
}

std::shared_ptr<CompiledUnit> readBody(Reader &rd) {
    auto u = std::make_shared<CompiledUnit>();
    u->LocalTypes = std::make_shared<Library>(String());
    u->Name = rd.str();
    u->Constants.resize(rd.count());
    for (Variant &v : u->Constants)
        v = rd.value();
    u->Names = rd.strings();
    u->GlobalNames = rd.strings();
    u->Imports.resize(rd.count(3));
    for (Import &im : u->Imports) {
        const uint8_t k = rd.u8();
        if (k > static_cast<uint8_t>(ImportKind::Implicit))
            fail("unknown import kind");
        im.Kind = static_cast<ImportKind>(k);
        im.Name = rd.str();
        im.Unit = rd.str();
    }
    u->Uses = rd.strings();
    u->RoutineExports.resize(rd.count(2));
    for (auto &[n, i] : u->RoutineExports) {
        n = rd.str();
        i = narrow<uint32_t>(rd.var(), UINT32_MAX, "routine export");
    }
    u->GlobalExports.resize(rd.count(2));
    for (auto &[n, i] : u->GlobalExports) {
        n = rd.str();
        i = narrow<uint32_t>(rd.var(), UINT32_MAX, "global export");
    }
    u->ConstExports.resize(rd.count(2));
    for (auto &[n, v] : u->ConstExports) {
        n = rd.str();
        v = rd.value();
    }
    u->MainRoutine = narrow<uint32_t>(rd.var(), UINT32_MAX, "main routine");
    u->InitRoutine = narrow<uint32_t>(rd.var(), UINT32_MAX, "init routine");
    u->Routines.resize(rd.count(10));
    for (Routine &r : u->Routines) {
        r.Name = rd.str();
        const int64_t parent = rd.svar();
        if (parent < -1 || parent > INT32_MAX)
            fail("routine parent out of range");
        r.Parent = static_cast<int32_t>(parent);
        r.ParamCount = narrow<uint16_t>(rd.var(), UINT16_MAX, "parameter count");
        r.RequiredCount = narrow<uint16_t>(rd.var(), UINT16_MAX, "parameter count");
        r.LocalCount = narrow<uint16_t>(rd.var(), UINT16_MAX, "local count");
        r.MaxStack = narrow<uint32_t>(rd.var(), kMaxCount, "stack size");
        const uint8_t flags = rd.u8();
        if (flags > 3)
            fail("unknown routine flags");
        r.IsFunction = flags & 1;
        r.IsExternal = flags & 2;
        r.ByRefMask = narrow<uint32_t>(rd.var(), UINT32_MAX, "by-reference mask");
        r.DllName = rd.str();
        r.Defaults.resize(rd.count());
        for (Variant &v : r.Defaults)
            v = rd.value();
        r.Code.resize(rd.count(4));
        for (Instr &i : r.Code)
            i = static_cast<Instr>(rd.fixed(4));
    }
    for (Routine &r : u->Routines) {
        r.Lines.resize(rd.count(4));
        for (LineEntry &l : r.Lines) {
            l.Pc = narrow<uint32_t>(rd.var(), UINT32_MAX, "line table position");
            l.Row = narrow<uint32_t>(rd.var(), UINT32_MAX, "line");
            l.Col = narrow<uint32_t>(rd.var(), UINT32_MAX, "column");
            l.Source = narrow<uint16_t>(rd.var(), UINT16_MAX, "source");
        }
        r.LocalNames.resize(rd.count(4));
        for (LocalName &ln : r.LocalNames) {
            ln.Name = rd.str();
            ln.Slot = narrow<uint16_t>(rd.var(), UINT16_MAX, "local slot");
            ln.FromPc = narrow<uint32_t>(rd.var(), UINT32_MAX, "local scope");
            ln.ToPc = narrow<uint32_t>(rd.var(), UINT32_MAX, "local scope");
        }
    }
    u->Sources = rd.strings();
    if (!rd.atEnd())
        fail("bytes after the end of the unit");
    return u;
}

} // namespace

CodeStreamKey CodeStreamKeyOf(const Engine &e, uint8_t dialect) {
    CodeStreamKey k;
    k.Options = optionBits(const_cast<Engine &>(e).Options());
    k.Dialect = dialect;
    uint64_t h = fnv1a(std::string_view("libraries"));
    for (const auto &lib : e.Libraries())
        h = fnv1a(lib->Name(), h);
    h = fnv1a(std::string_view("overlay"), h);
    for (const String &n : e.OverlayNames())
        h = fnv1a(n, h);
    k.Fingerprint = h;
    return k;
}

std::string SaveCompiledUnit(const CompiledUnit &unit, const CodeStreamKey &key) {
    Writer body;
    writeBody(body, unit);
    Writer w;
    w.out.append(kMagic, 4);
    w.fixed(kCodeStreamVersion, 2);
    w.u8(key.Options);
    w.u8(key.Dialect);
    w.fixed(key.Fingerprint, 8);
    if (body.out.size() > UINT32_MAX)
        throw ECodeStreamError(std::string_view("compiled code too large for a code stream"));
    w.fixed(body.out.size(), 4);
    w.fixed(fnv1a(body.out), 8);
    w.out += body.out;
    return w.out;
}

std::shared_ptr<const CompiledUnit> LoadCompiledUnit(std::string_view bytes,
                                                     const CodeStreamKey &key, bool checkSum) {
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 4) != 0)
        fail("not a compiled-code stream");
    Reader h(bytes.data() + 4, kHeaderSize - 4);
    const uint64_t version = h.fixed(2);
    if (version != kCodeStreamVersion)
        fail("format version " + std::to_string(version) + ", expected " +
             std::to_string(kCodeStreamVersion));
    CodeStreamKey got;
    got.Options = static_cast<uint8_t>(h.fixed(1));
    got.Dialect = static_cast<uint8_t>(h.fixed(1));
    got.Fingerprint = h.fixed(8);
    if (got.Options != key.Options)
        fail("compiled with other engine options");
    if (got.Dialect != key.Dialect)
        fail("compiled for another dialect");
    if (got.Fingerprint != key.Fingerprint)
        fail("compiled against another set of libraries or host names");
    const uint64_t size = h.fixed(4);
    const uint64_t sum = h.fixed(8);
    const std::string_view body = bytes.substr(kHeaderSize);
    if (body.size() != size)
        fail("the stream has " + std::to_string(body.size()) + " body bytes, expected " +
             std::to_string(size));
    if (checkSum && fnv1a(body) != sum)
        fail("checksum mismatch (damaged bytes)");
    Reader rd(body.data(), body.size());
    std::shared_ptr<CompiledUnit> u = readBody(rd);
    VerifyCompiledUnit(*u);
    return u;
}

} // namespace nv::engine
