// Compiler: turns a unit's Ast into bytecode, resolving names against units and libraries.
#include "scripting/engine/Compiler.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Binding.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/Lexer.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace nv::engine {

namespace {

enum class SymKind : uint8_t { Global, Const, Routine, Type };

struct UnitSym {
    SymKind kind = SymKind::Global;
    uint32_t index = 0;
    Variant value;
    const TypeRef *type = nullptr;
};

struct LoopCtx {
    std::vector<size_t> breaks;
    std::vector<size_t> continues;
    size_t tryDepth = 0;
};

struct TryCtx {
    bool isFinally = false;
    const Node *finallyBody = nullptr;
};

// Callable signature of a script routine (own unit or another one).
struct Signature {
    uint16_t paramCount = 0;
    uint16_t requiredCount = 0;
    uint32_t byRefMask = 0;
    const std::vector<Variant> *defaults = nullptr;
};

int stackEffect(Instr i) {
    return OpcodePushes(i) - OpcodePops(i);
}

// Type code of a built-in type name usable as a cast, or 0xFFFF.
TVarType castType(const String &key) {
    static const std::unordered_map<String, TVarType> map = {
        {u"integer", varInteger},    {u"longint", varInteger},       {u"int64", varInt64},
        {u"cardinal", varLongWord},  {u"longword", varLongWord},     {u"word", varWord},
        {u"byte", varByte},          {u"smallint", varSmallint},     {u"shortint", varShortInt},
        {u"string", varUString},     {u"unicodestring", varUString}, {u"widestring", varOleStr},
        {u"ansistring", varString},  {u"boolean", varBoolean},       {u"double", varDouble},
        {u"extended", varDouble},    {u"real", varDouble},           {u"single", varSingle},
        {u"currency", varCurrency},  {u"tdatetime", varDate},        {u"variant", varVariant},
        {u"olevariant", varVariant},
    };
    auto it = map.find(key);
    return it == map.end() ? TVarType(0xFFFF) : it->second;
}

// Default value of a variable of a built-in type (Unassigned for Variant and unknown types).
bool typedDefault(const String &key, Variant &out) {
    TVarType vt = castType(key);
    if (key == u"char" || key == u"widechar" || key == u"ansichar") {
        out = Variant(String());
        return true;
    }
    switch (vt) {
    case varInteger:
    case varInt64:
    case varLongWord:
    case varWord:
    case varByte:
    case varSmallint:
    case varShortInt:
        out = Variant(int32_t(0));
        return true;
    case varUString:
    case varOleStr:
    case varString:
        out = Variant(String());
        return true;
    case varBoolean:
        out = Variant(false);
        return true;
    case varDouble:
    case varSingle:
        out = Variant(0.0);
        return true;
    case varCurrency:
        out = Variant::FromCurrency(0);
        return true;
    case varDate:
        out = Variant::FromDateTime(0.0);
        return true;
    default:
        return false;
    }
}

class UnitCompiler {
public:
    explicit UnitCompiler(const CompileInput &in) : in_(in) {}

    std::shared_ptr<CompiledUnit> run() {
        out_ = std::make_shared<CompiledUnit>();
        out_->Name = in_.UnitName;
        out_->Sources = in_.SourceNames;
        out_->LocalTypes = std::make_shared<Library>(u"script types");
        const UnitAst &ast = *in_.Ast;
        for (auto &u : ast.uses)
            out_->Uses.push_back(u.name);
        declareTypes(ast);
        declareConsts(ast.consts, nullptr);
        for (auto &v : ast.vars)
            declareGlobal(v.pos, v.name);
        declareRoutines(ast);

        // Globals' initialisation, then the main body, then the routines: the main body
        // runs first in the compiler so that implicit globals exist for the routines.
        out_->InitRoutine = newRoutine(u"$init");
        compileInit(ast);
        out_->MainRoutine = newRoutine(u"$main");
        compileMain(ast);
        for (size_t i = 0; i < ast.routines.size(); ++i) {
            const RoutineDecl *d = ast.routines[i];
            if (!d->body || d->isExternal)
                continue;
            auto it = syms_.find(LowerIdent(d->name));
            if (it == syms_.end() || it->second.kind != SymKind::Routine)
                continue;
            if (bodies_[it->second.index] != d)
                continue;
            compileRoutine(it->second.index, d);
        }
        for (auto &[name, idx] : routineIndex_)
            out_->RoutineExports.emplace_back(name, idx);
        for (auto &[name, s] : syms_) {
            if (s.kind == SymKind::Global)
                out_->GlobalExports.emplace_back(name, s.index);
            else if (s.kind == SymKind::Const)
                out_->ConstExports.emplace_back(name, s.value);
        }
        return out_;
    }

private:
    // ---- errors and emission ------------------------------------------------------------

    [[noreturn]] void fail(Pos p, const std::string &msg) const {
        String unit = p.source < in_.SourceNames.size() ? in_.SourceNames[p.source] : in_.UnitName;
        throw ScriptError(ErrorKind::Compile, unit, p.row, p.col, Utf8ToString(msg));
    }
    static std::string u8(const String &s) { return StringToUtf8(s); }

    size_t emit(Instr i) {
        r().Code.push_back(i);
        depth_ += stackEffect(i);
        if (depth_ > maxDepth_)
            maxDepth_ = depth_;
        return r().Code.size() - 1;
    }
    size_t emitArg(Opcode op, int64_t arg) {
        if (arg > kMaxArg || arg < -kMaxArg)
            fail(curPos_, "Routine too large");
        return emit(MakeArg(op, int32_t(arg)));
    }
    size_t emitAB(Opcode op, uint32_t a, uint32_t b) {
        if (a > 0xFF)
            fail(curPos_, "Too many arguments");
        if (b > 0xFFFF)
            fail(curPos_, "Too many names, locals or globals");
        return emit(MakeAB(op, a, b));
    }
    size_t emitJump(Opcode op) { return emit(MakeArg(op, 0)); }
    void patch(size_t at) { patchTo(at, r().Code.size()); }
    void patchTo(size_t at, size_t target) {
        int64_t off = int64_t(target) - int64_t(at + 1);
        if (off > kMaxArg || off < -kMaxArg)
            fail(curPos_, "Routine too large");
        Instr old = r().Code[at];
        r().Code[at] = MakeArg(OpOf(old), int32_t(off));
    }
    void jumpBack(Opcode op, size_t target) {
        size_t at = emit(MakeArg(op, 0));
        patchTo(at, target);
    }
    void mark(Pos p) {
        curPos_ = p;
        auto &lines = r().Lines;
        uint32_t pc = uint32_t(r().Code.size());
        if (!lines.empty() && lines.back().Pc == pc)
            lines.back() = LineEntry{pc, p.row, p.col, p.source};
        else
            lines.push_back(LineEntry{pc, p.row, p.col, p.source});
    }

    Routine &r() { return out_->Routines[cur_]; }

    uint32_t constIndex(const Variant &v) {
        if (v.VType() == varUString) {
            auto it = strConsts_.find(v.RawString());
            if (it != strConsts_.end())
                return it->second;
            uint32_t idx = uint32_t(out_->Constants.size());
            strConsts_.emplace(v.RawString(), idx);
            out_->Constants.push_back(v);
            return idx;
        }
        out_->Constants.push_back(v);
        return uint32_t(out_->Constants.size() - 1);
    }
    void pushConst(const Variant &v) {
        if (v.VType() == varInteger && v.RawInt() >= -kMaxArg && v.RawInt() <= kMaxArg) {
            emitArg(OP_PUSHI, v.RawInt());
            return;
        }
        if (v.VType() == varBoolean) {
            emit(MakeArg(v.RawInt() ? OP_PUSHTRUE : OP_PUSHFALSE, 0));
            return;
        }
        if (v.IsEmpty()) {
            emit(MakeArg(OP_PUSHEMPTY, 0));
            return;
        }
        emitArg(OP_PUSHK, constIndex(v));
    }
    uint32_t nameIndex(const String &name) {
        String key = LowerIdent(name);
        auto it = names_.find(key);
        if (it != names_.end())
            return it->second;
        uint32_t idx = uint32_t(out_->Names.size());
        out_->Names.push_back(key);
        names_.emplace(key, idx);
        return idx;
    }
    uint32_t importIndex(ImportKind kind, const String &name, const String &unit = String()) {
        String key = String(1, Char(u'0' + int(kind))) + LowerIdent(unit) + u":" + LowerIdent(name);
        auto it = imports_.find(key);
        if (it != imports_.end())
            return it->second;
        uint32_t idx = uint32_t(out_->Imports.size());
        out_->Imports.push_back(Import{kind, name, unit});
        imports_.emplace(key, idx);
        return idx;
    }
    uint16_t newLocal() {
        if (nextLocal_ >= 0xFFFF)
            fail(curPos_, "Too many local variables");
        return uint16_t(nextLocal_++);
    }

    // ---- declarations -------------------------------------------------------------------

    void declareTypes(const UnitAst &ast) {
        for (auto &t : ast.types) {
            String key = LowerIdent(t.name);
            UnitSym s;
            s.kind = SymKind::Type;
            s.type = t.type;
            syms_[key] = s;
            if (t.type->record) {
                std::vector<String> fields;
                for (auto &f : t.type->record->fields)
                    fields.push_back(f.name);
                out_->LocalTypes->AddRecord(t.name, std::move(fields));
            }
        }
    }

    void declareConsts(const std::vector<ConstDecl> &consts,
                       std::unordered_map<String, Variant> *local) {
        for (auto &c : consts) {
            Variant v = evalConst(c.value);
            // A typed array constant keeps the declared low bound (array[1..4] is 1-based).
            if (const TypeRef *t = resolveType(c.type);
                t && t->isArray && t->dims.size() == 1 && v.IsArray())
                v = rebased(v, t->dims[0]);
            if (local) {
                (*local)[LowerIdent(c.name)] = v;
            } else {
                UnitSym s;
                s.kind = SymKind::Const;
                s.value = v;
                syms_[LowerIdent(c.name)] = s;
            }
        }
    }

    // Array v with its first index moved to the declared low bound.
    Variant rebased(const Variant &v, const std::pair<Node *, Node *> &dim) {
        Variant lo, hi;
        if (!dim.second) {
            if (!ordinalRange(LowerIdent(dim.first->text), lo, hi))
                return v;
        } else {
            lo = evalConst(dim.first);
            hi = evalConst(dim.second);
        }
        size_t n = 0;
        const Variant *data = VarArrayData(v, n);
        if (int64_t(n) != hi.AsInt64() - lo.AsInt64() + 1)
            fail(dim.first->pos, "Number of elements differs from declaration");
        int32_t first = lo.AsInteger();
        Variant out = VarArrayCreate({first, first + int32_t(n) - 1}, varVariant);
        for (size_t k = 0; k < n; ++k)
            VarArrayPut(out, data[k], {first + int32_t(k)});
        return out;
    }

    uint32_t declareGlobal(Pos p, const String &name) {
        String key = LowerIdent(name);
        auto it = syms_.find(key);
        if (it != syms_.end()) {
            if (it->second.kind == SymKind::Global)
                return it->second.index; // declared again: the same variable
            fail(p, "Identifier redeclared: '" + u8(name) + "'");
        }
        if (out_->GlobalNames.size() >= 0xFFFF)
            fail(p, "Too many global variables");
        UnitSym s;
        s.kind = SymKind::Global;
        s.index = uint32_t(out_->GlobalNames.size());
        out_->GlobalNames.push_back(key);
        syms_[key] = s;
        return s.index;
    }

    uint32_t newRoutine(const String &name) {
        out_->Routines.emplace_back();
        out_->Routines.back().Name = name;
        bodies_.push_back(nullptr);
        return uint32_t(out_->Routines.size() - 1);
    }

    void declareRoutines(const UnitAst &ast) {
        for (const RoutineDecl *d : ast.routines) {
            if (d->name.find(u'.') != String::npos)
                fail(d->pos, "Methods of script classes are not supported");
            if (d->isExternal && !in_.Options->AllowDllCalls)
                fail(d->pos, "DLL calls are not allowed");
            String key = LowerIdent(d->name);
            auto it = syms_.find(key);
            uint32_t idx;
            if (it != syms_.end()) {
                if (it->second.kind != SymKind::Routine)
                    fail(d->pos, "Identifier redeclared: '" + u8(d->name) + "'");
                idx = it->second.index;
                const RoutineDecl *prev = bodies_[idx];
                if (prev && prev->body && d->body)
                    fail(d->pos, "Identifier redeclared: '" + u8(d->name) + "'");
                if (prev && prev->body)
                    continue; // a forward declaration after the body changes nothing
            } else {
                idx = newRoutine(d->name);
                UnitSym s;
                s.kind = SymKind::Routine;
                s.index = idx;
                syms_[key] = s;
                routineIndex_[key] = idx;
            }
            bodies_[idx] = d;
            Routine &rt = out_->Routines[idx];
            rt.Name = d->name;
            rt.IsFunction = d->isFunction;
            rt.ParamCount = uint16_t(d->params.size());
            rt.IsExternal = d->isExternal;
            rt.DllName = d->dllName;
            if (d->params.size() > 32)
                fail(d->pos, "Too many parameters");
            rt.ByRefMask = 0;
            rt.Defaults.clear();
            uint16_t required = 0;
            bool seenDefault = false;
            for (size_t i = 0; i < d->params.size(); ++i) {
                const ParamDecl &p = d->params[i];
                if (p.byRef)
                    rt.ByRefMask |= 1u << i;
                if (p.defaultValue) {
                    seenDefault = true;
                    rt.Defaults.push_back(evalConst(p.defaultValue));
                } else {
                    if (seenDefault)
                        fail(p.pos, "Default value required for '" + u8(p.name) + "'");
                    ++required;
                }
            }
            rt.RequiredCount = required;
        }
        // Nested routines know the routine around them (the VM finds its locals through it).
        for (const RoutineDecl *d : ast.routines) {
            if (!d->parent)
                continue;
            auto self = syms_.find(LowerIdent(d->name));
            auto outer = syms_.find(LowerIdent(d->parent->name));
            if (self != syms_.end() && outer != syms_.end() &&
                outer->second.kind == SymKind::Routine)
                out_->Routines[self->second.index].Parent = int32_t(outer->second.index);
        }
    }

    // Compile-time value of a constant expression.
    Variant evalConst(const Node *n) {
        switch (n->kind) {
        case NK::IntLit:
            if (n->ival >= INT32_MIN && n->ival <= INT32_MAX)
                return Variant(int32_t(n->ival));
            return Variant(static_cast<long long>(n->ival));
        case NK::FloatLit:
            return Variant(n->fval);
        case NK::StrLit:
            return Variant(n->text);
        case NK::Nil:
            return Variant(static_cast<VarObject *>(nullptr));
        case NK::Name: {
            String key = LowerIdent(n->text);
            if (key == u"true")
                return Variant(true);
            if (key == u"false")
                return Variant(false);
            if (localConsts_) {
                auto lc = localConsts_->find(key);
                if (lc != localConsts_->end())
                    return lc->second;
            }
            auto it = syms_.find(key);
            if (it != syms_.end() && it->second.kind == SymKind::Const)
                return it->second.value;
            if (it == syms_.end()) {
                for (auto &u : in_.Units)
                    for (auto &[name, v] : u->ConstExports)
                        if (name == key)
                            return v;
                if (const Variant *c = in_.Env->FindConstant(key))
                    return *c;
            }
            fail(n->pos, "Constant expression expected");
        }
        case NK::Unary: {
            Variant a = evalConst(n->kids[0]);
            return n->op == Op::Neg ? VarNeg(a) : VarNot(a);
        }
        case NK::Binary: {
            Variant a = evalConst(n->kids[0]);
            Variant b = evalConst(n->kids[1]);
            try {
                switch (n->op) {
                case Op::Add:
                    return VarAdd(a, b);
                case Op::Sub:
                    return VarSub(a, b);
                case Op::Mul:
                    return VarMul(a, b);
                case Op::Div:
                    return VarDivide(a, b);
                case Op::IntDiv:
                    return VarIntDivide(a, b);
                case Op::Mod:
                    return VarModulus(a, b);
                case Op::And:
                    return VarAnd(a, b);
                case Op::Or:
                    return VarOr(a, b);
                case Op::Xor:
                    return VarXor(a, b);
                case Op::Shl:
                    return VarShl(a, b);
                case Op::Shr:
                    return VarShr(a, b);
                default:
                    break;
                }
            } catch (const Exception &e) {
                fail(n->pos, StringToUtf8(e.Message()));
            }
            fail(n->pos, "Constant expression expected");
        }
        case NK::SetCtor: {
            std::vector<Variant> vals;
            for (auto *k : n->kids)
                vals.push_back(evalConst(k));
            return VarArrayOf(vals);
        }
        case NK::Call:
            // Chr(n) and Ord(c) in constants.
            if (n->kids.size() == 2 && n->kids[0]->kind == NK::Name) {
                String key = LowerIdent(n->kids[0]->text);
                Variant a = evalConst(n->kids[1]);
                if (key == u"chr")
                    return Variant(String(1, Char(a.AsInteger())));
            }
            fail(n->pos, "Constant expression expected");
        default:
            fail(n->pos, "Constant expression expected");
        }
    }

    // ---- typed initialisation -------------------------------------------------------------

    // Resolves type aliases; depth-bounded against "type A = B; B = A;".
    const TypeRef *resolveType(const TypeRef *t) {
        for (int i = 0; t && i < 32; ++i) {
            if (t->isArray || t->record || t->name.empty())
                return t;
            auto it = syms_.find(LowerIdent(t->name));
            if (it == syms_.end() || it->second.kind != SymKind::Type)
                return t;
            t = it->second.type;
        }
        return t;
    }

    // The first and last value of the ordinal type named key (built-in, enumeration or
    // subrange); false when key names no ordinal type or is shadowed by a variable.
    bool ordinalRange(const String &key, Variant &lo, Variant &hi) {
        if (locals_.count(key))
            return false;
        if (auto it = syms_.find(key); it != syms_.end()) {
            if (it->second.kind != SymKind::Type)
                return false;
            const TypeRef *t = it->second.type;
            for (int i = 0; t && i < 32 && !t->rangeLo; ++i) {
                if (t->isArray || t->record || t->isSet || t->name.empty())
                    return false;
                String next = LowerIdent(t->name);
                auto n = syms_.find(next);
                if (n == syms_.end() || n->second.kind != SymKind::Type)
                    return ordinalRange(next, lo, hi);
                t = n->second.type;
            }
            if (!t || !t->rangeLo)
                return false;
            lo = evalConst(t->rangeLo);
            hi = evalConst(t->rangeHi);
            return true;
        }
        struct Builtin {
            const char16_t *name;
            int64_t lo, hi;
        };
        static const Builtin builtins[] = {
            {u"integer", INT32_MIN, INT32_MAX},
            {u"longint", INT32_MIN, INT32_MAX},
            {u"int64", INT64_MIN, INT64_MAX},
            {u"byte", 0, 255},
            {u"word", 0, 65535},
            {u"cardinal", 0, 4294967295LL},
            {u"longword", 0, 4294967295LL},
            {u"shortint", -128, 127},
            {u"smallint", -32768, 32767},
            {u"nativeint", INT64_MIN, INT64_MAX},
            {u"uint64", 0, INT64_MAX},
            {u"boolean", 0, 1},
            {u"char", 0, 65535},
            {u"widechar", 0, 65535},
            {u"ansichar", 0, 255},
        };
        for (const Builtin &b : builtins) {
            if (key != b.name)
                continue;
            auto value = [&](int64_t v) {
                if (key == u"boolean")
                    return Variant(v != 0);
                if (key.find(u"char") != String::npos)
                    return Variant(String(1, Char(v)));
                if (v >= INT32_MIN && v <= INT32_MAX)
                    return Variant(int32_t(v));
                return Variant(static_cast<long long>(v));
            };
            lo = value(b.lo);
            hi = value(b.hi);
            return true;
        }
        return false;
    }

    // Emits code pushing the initial value of a variable of type t; false when the type
    // needs no initialisation (Variant, classes, dynamic arrays when !always).
    bool emitInitValue(const TypeRef *t, bool simpleTypes) {
        // A record type declared by name keeps its name (TR, not a generated one).
        if (t && !t->name.empty()) {
            if (auto *cls = out_->LocalTypes->FindClass(LowerIdent(t->name));
                cls && cls->IsRecord()) {
                emitArg(OP_MKREC, importIndex(ImportKind::Class, cls->Name()));
                return true;
            }
        }
        t = resolveType(t);
        if (!t)
            return false;
        if (t->isArray) {
            if (t->dims.empty())
                return false;
            if (t->dims.size() > 8)
                fail(t->pos, "Too many array dimensions");
            for (auto &[lo, hi] : t->dims) {
                if (!hi) {
                    Variant l, h;
                    if (!ordinalRange(LowerIdent(lo->text), l, h))
                        fail(lo->pos, "Ordinal type expected: '" + u8(lo->text) + "'");
                    if (!l.IsInteger() || !h.IsInteger() || h.AsInt64() - l.AsInt64() > 1 << 24)
                        fail(lo->pos, "Array index type too large: '" + u8(lo->text) + "'");
                    pushConst(l);
                    pushConst(h);
                    continue;
                }
                pushConst(evalConst(lo));
                pushConst(evalConst(hi));
            }
            // Elements of a simple type start at its default (0, False); others Unassigned.
            TVarType elem = varVariant;
            if (const TypeRef *et = resolveType(t->elem); et && !et->isArray && !et->record) {
                TVarType c = castType(LowerIdent(et->name));
                if (c != 0xFFFF && c != varUString && c != varOleStr && c != varString)
                    elem = c;
            }
            emitAB(OP_MKARR, uint32_t(t->dims.size()), elem);
            return true;
        }
        if (t->isSet) {
            emitArg(OP_NEWARR, 0); // the empty set
            return true;
        }
        if (t->record) {
            // Inline record types get a generated name.
            String name = u"$record" + Utf8ToString(std::to_string(uintptr_t(t)));
            if (!out_->LocalTypes->FindClass(name)) {
                std::vector<String> fields;
                for (auto &f : t->record->fields)
                    fields.push_back(f.name);
                out_->LocalTypes->AddRecord(name, std::move(fields));
            }
            emitArg(OP_MKREC, importIndex(ImportKind::Class, name));
            return true;
        }
        String key = LowerIdent(t->name);
        // A script record type by name, or a host record.
        if (auto *cls = out_->LocalTypes->FindClass(key); cls && cls->IsRecord()) {
            emitArg(OP_MKREC, importIndex(ImportKind::Class, t->name));
            return true;
        }
        if (auto *cls = in_.Env->FindClass(key); cls && cls->IsRecord()) {
            emitArg(OP_MKREC, importIndex(ImportKind::Class, t->name));
            return true;
        }
        if (!simpleTypes)
            return false;
        Variant v;
        if (typedDefault(key, v)) {
            pushConst(v);
            return true;
        }
        if (in_.Env->FindClass(key) || key == u"tobject") {
            // A variable of a class type starts nil.
            emit(MakeArg(OP_PUSHNIL, 0));
            return true;
        }
        return false;
    }

    // ---- routines -----------------------------------------------------------------------

    void beginRoutine(uint32_t idx) {
        cur_ = idx;
        locals_.clear();
        localConsts_ = nullptr;
        nextLocal_ = 0;
        resultSlot_ = -1;
        depth_ = 0;
        maxDepth_ = 0;
        loops_.clear();
        tries_.clear();
        withSlots_.clear();
        handlerExc_.clear();
    }
    void endRoutine(bool returnsResult) {
        if (returnsResult) {
            emitAB(OP_RET, 2, uint32_t(resultSlot_));
        } else {
            emitAB(OP_RET, 0, 0);
        }
        r().LocalCount = uint16_t(nextLocal_);
        r().MaxStack = uint32_t(maxDepth_ + 2);
    }

    void compileInit(const UnitAst &ast) {
        beginRoutine(out_->InitRoutine);
        inMain_ = true;
        for (auto &v : ast.vars) {
            mark(v.pos);
            uint32_t g = syms_[LowerIdent(v.name)].index;
            if (v.init) {
                expr(v.init);
                emitArg(OP_STOREG, g);
            } else if (v.type && emitInitValue(v.type, true)) {
                emitArg(OP_STOREG, g);
            }
        }
        endRoutine(false);
    }

    void compileMain(const UnitAst &ast) {
        beginRoutine(out_->MainRoutine);
        inMain_ = true;
        resultSlot_ = newLocal();
        locals_[u"result"] = uint16_t(resultSlot_);
        r().IsFunction = true;
        stmt(ast.main);
        endRoutine(true);
        inMain_ = false;
    }

    void compileRoutine(uint32_t idx, const RoutineDecl *d) {
        beginRoutine(idx);
        inMain_ = false;
        decl_ = d;
        for (auto &p : d->params) {
            String key = LowerIdent(p.name);
            if (locals_.count(key))
                fail(p.pos, "Identifier redeclared: '" + u8(p.name) + "'");
            locals_[key] = newLocal();
        }
        if (d->isFunction) {
            resultSlot_ = newLocal();
            locals_[u"result"] = uint16_t(resultSlot_);
        }
        std::unordered_map<String, Variant> consts;
        declareConsts(d->consts, &consts);
        localConsts_ = &consts;
        for (auto &v : d->locals) {
            String key = LowerIdent(v.name);
            if (locals_.count(key))
                fail(v.pos, "Identifier redeclared: '" + u8(v.name) + "'");
            uint16_t slot = newLocal();
            locals_[key] = slot;
            mark(v.pos);
            if (v.init) {
                expr(v.init);
                emitArg(OP_STOREL, slot);
            } else if (v.type && emitInitValue(v.type, !in_.Options->PreventStackInit)) {
                emitArg(OP_STOREL, slot);
            }
        }
        stmt(d->body);
        mark(d->body->pos);
        endRoutine(d->isFunction);
        localConsts_ = nullptr;
        decl_ = nullptr;
    }

    // ---- name resolution ----------------------------------------------------------------

    enum class Where : uint8_t {
        None,
        Local,
        Global,
        Import,
        Const,
        Routine,
        UnitRoutine,
        Function,
        Class,
        With,
        Outer, // a local of an enclosing routine: index = its slot, hops = levels up
        True,
        False
    };
    struct Resolved {
        Where where = Where::None;
        uint32_t index = 0; // slot, global, import, routine
        Variant value;      // constant
        const MethodDef *fn = nullptr;
        const CompiledUnit *unit = nullptr;
        const ClassDef *cls = nullptr;
        bool constLike = false; // cannot be assigned
        uint32_t hops = 0;      // Outer
    };

    // The slot of name (lower case) among the parameters and declared locals of routine d,
    // or -1. Slots follow compileRoutine's order: parameters, the result, the locals.
    static int slotIn(const RoutineDecl *d, const String &key) {
        for (size_t i = 0; i < d->params.size(); ++i)
            if (LowerIdent(d->params[i].name) == key)
                return int(i);
        size_t first = d->params.size() + (d->isFunction ? 1 : 0);
        for (size_t i = 0; i < d->locals.size(); ++i)
            if (LowerIdent(d->locals[i].name) == key)
                return int(first + i);
        return -1;
    }

    const CompiledUnit *findUnit(const String &key) const {
        for (auto &u : in_.Units)
            if (LowerIdent(u->Name) == key)
                return u.get();
        return nullptr;
    }

    bool resolveInUnit(const CompiledUnit *u, const String &key, const String &name,
                       Resolved &res) {
        for (auto &[n, idx] : u->RoutineExports)
            if (n == key) {
                res.where = Where::UnitRoutine;
                res.unit = u;
                res.index = idx;
                return true;
            }
        for (auto &[n, idx] : u->GlobalExports)
            if (n == key) {
                res.where = Where::Import;
                res.index = importIndex(ImportKind::UnitGlobal, name, u->Name);
                return true;
            }
        for (auto &[n, v] : u->ConstExports)
            if (n == key) {
                res.where = Where::Const;
                res.value = v;
                res.constLike = true;
                return true;
            }
        return false;
    }

    Resolved resolve(const Node *n, bool implicitOk) {
        const String &name = n->text;
        String key = LowerIdent(name);
        Resolved res;
        if (auto it = locals_.find(key); it != locals_.end()) {
            res.where = Where::Local;
            res.index = it->second;
            return res;
        }
        if (localConsts_) {
            if (auto it = localConsts_->find(key); it != localConsts_->end()) {
                res.where = Where::Const;
                res.value = it->second;
                res.constLike = true;
                return res;
            }
        }
        // Nested routines reach the parameters, locals and constants of the routines around
        // them through the chain of enclosing runs.
        uint32_t hops = 0;
        for (const RoutineDecl *p = decl_ ? decl_->parent : nullptr; p; p = p->parent) {
            ++hops;
            if (int slot = slotIn(p, key); slot >= 0) {
                if (hops > 0xFF)
                    fail(n->pos, "Routines nested too deeply");
                res.where = Where::Outer;
                res.index = uint32_t(slot);
                res.hops = hops;
                return res;
            }
            for (auto &c : p->consts)
                if (LowerIdent(c.name) == key) {
                    res.where = Where::Const;
                    res.value = evalConst(c.value);
                    res.constLike = true;
                    return res;
                }
        }
        if (key == u"true" || key == u"false") {
            res.where = key == u"true" ? Where::True : Where::False;
            res.constLike = true;
            return res;
        }
        if (auto it = syms_.find(key); it != syms_.end()) {
            switch (it->second.kind) {
            case SymKind::Global:
                res.where = Where::Global;
                res.index = it->second.index;
                return res;
            case SymKind::Const:
                res.where = Where::Const;
                res.value = it->second.value;
                res.constLike = true;
                return res;
            case SymKind::Routine:
                res.where = Where::Routine;
                res.index = it->second.index;
                return res;
            case SymKind::Type: {
                const TypeRef *t = resolveType(it->second.type);
                if (t && !t->isArray && !t->record) {
                    if (const ClassDef *c = in_.Env->FindClass(LowerIdent(t->name))) {
                        res.where = Where::Class;
                        res.cls = c;
                        res.index = importIndex(ImportKind::Class, c->Name());
                        return res;
                    }
                }
                if (out_->LocalTypes->FindClass(key)) {
                    res.where = Where::Class;
                    res.index = importIndex(ImportKind::Class, name);
                    return res;
                }
                fail(n->pos, "Type '" + u8(name) + "' used as a value");
            }
            }
        }
        for (auto it = in_.Units.rbegin(); it != in_.Units.rend(); ++it)
            if (resolveInUnit(it->get(), key, name, res))
                return res;
        if (in_.Env->HasOverlay(key)) {
            res.where = Where::Import;
            res.index = importIndex(ImportKind::Overlay, name);
            return res;
        }
        if (const Variant *c = in_.Env->FindConstant(key)) {
            res.where = Where::Const;
            res.value = *c;
            res.constLike = true;
            return res;
        }
        if (in_.Env->FindVariable(key)) {
            res.where = Where::Import;
            res.index = importIndex(ImportKind::Variable, name);
            return res;
        }
        if (const MethodDef *f = in_.Env->FindFunction(key)) {
            res.where = Where::Function;
            res.fn = f;
            res.index = importIndex(ImportKind::Function, name);
            return res;
        }
        if (const ClassDef *c = in_.Env->FindClass(key)) {
            res.where = Where::Class;
            res.cls = c;
            res.index = importIndex(ImportKind::Class, name);
            return res;
        }
        if (!withSlots_.empty()) {
            res.where = Where::With;
            res.index = withSlots_.back();
            return res;
        }
        if (!implicitOk || in_.Options->OptionExplicit)
            fail(n->pos, "Undeclared identifier: '" + u8(name) + "'");
        if (inMain_) {
            res.where = Where::Global;
            res.index = declareGlobal(n->pos, name);
        } else {
            res.where = Where::Local;
            res.index = newLocal();
            locals_[key] = uint16_t(res.index);
        }
        return res;
    }

    // ---- expressions --------------------------------------------------------------------

    void loadResolved(const Resolved &res, const Node *n) {
        switch (res.where) {
        case Where::Local:
            emitArg(OP_LOADL, res.index);
            return;
        case Where::Global:
            emitArg(OP_LOADG, res.index);
            return;
        case Where::Import:
            emitArg(OP_LOADX, res.index);
            return;
        case Where::Outer:
            emitAB(OP_LOADUP, res.hops, res.index);
            return;
        case Where::Const:
            pushConst(res.value);
            return;
        case Where::True:
            emit(MakeArg(OP_PUSHTRUE, 0));
            return;
        case Where::False:
            emit(MakeArg(OP_PUSHFALSE, 0));
            return;
        case Where::Routine:
        case Where::UnitRoutine:
        case Where::Function:
            callResolved(res, n, {}, true);
            return;
        case Where::Class:
            emitArg(OP_CLASS, res.index);
            return;
        case Where::With:
            emitArg(OP_LOADL, res.index);
            emitAB(OP_GETP, 0, nameIndex(n->text));
            return;
        case Where::None:
            break;
        }
        fail(n->pos, "Undeclared identifier: '" + u8(n->text) + "'");
    }

    void expr(const Node *n) {
        switch (n->kind) {
        case NK::IntLit:
            if (n->ival >= INT32_MIN && n->ival <= INT32_MAX)
                pushConst(Variant(int32_t(n->ival)));
            else
                pushConst(Variant(static_cast<long long>(n->ival)));
            return;
        case NK::FloatLit:
            pushConst(Variant(n->fval));
            return;
        case NK::StrLit:
            pushConst(Variant(n->text));
            return;
        case NK::BoolLit:
            emit(MakeArg(n->ival ? OP_PUSHTRUE : OP_PUSHFALSE, 0));
            return;
        case NK::Nil:
            emit(MakeArg(OP_PUSHNIL, 0));
            return;
        case NK::Name:
            loadResolved(resolve(n, true), n);
            return;
        case NK::Member:
            member(n);
            return;
        case NK::Index:
            index(n);
            return;
        case NK::Call:
            call(n, true);
            return;
        case NK::Unary:
            expr(n->kids[0]);
            emit(MakeArg(n->op == Op::Neg ? OP_NEG : OP_NOT, 0));
            return;
        case NK::Binary:
            binary(n);
            return;
        case NK::SetCtor:
            for (auto *k : n->kids) {
                if (k->kind == NK::Range)
                    fail(k->pos, "Ranges are only allowed after 'in'");
                expr(k);
            }
            emitArg(OP_NEWARR, int64_t(n->kids.size()));
            return;
        case NK::Range:
            fail(n->pos, "Ranges are only allowed after 'in'");
        default:
            fail(n->pos, "Expression expected");
        }
    }

    // Name that denotes a class (not shadowed by a variable), or nullptr.
    bool classOf(const Node *n, Resolved &res) {
        if (n->kind != NK::Name)
            return false;
        String key = LowerIdent(n->text);
        if (locals_.count(key))
            return false;
        if (auto it = syms_.find(key); it != syms_.end() && it->second.kind != SymKind::Type)
            return false;
        if (unitOf(n))
            return false;
        Resolved r = resolve(n, false);
        if (r.where != Where::Class)
            return false;
        res = r;
        return true;
    }

    const CompiledUnit *unitOf(const Node *n) {
        if (n->kind != NK::Name)
            return nullptr;
        String key = LowerIdent(n->text);
        if (locals_.count(key) || syms_.count(key))
            return nullptr;
        return findUnit(key);
    }

    void member(const Node *n) {
        const Node *base = n->kids[0];
        Resolved cls;
        if (classOf(base, cls)) {
            // TFoo.Create, TFoo.ClassMethod without arguments.
            emitClassCall(cls, n, {}, true);
            return;
        }
        if (const CompiledUnit *u = unitOf(base)) {
            Resolved res;
            String key = LowerIdent(n->text);
            if (!resolveInUnit(u, key, n->text, res))
                fail(n->pos, "Undeclared identifier: '" + u8(n->text) + "'");
            loadResolved(res, n);
            return;
        }
        if (base->kind == NK::Name) {
            Resolved res = resolve(base, true);
            int kind = res.where == Where::Local    ? 0
                       : res.where == Where::Global ? 1
                       : res.where == Where::Import ? 2
                                                    : -1;
            if (kind >= 0) {
                emitAB(OP_GETPV, uint32_t(kind), nameIndex(n->text));
                r().Code.push_back(res.index);
                return;
            }
        }
        expr(base);
        emitAB(OP_GETP, 0, nameIndex(n->text));
    }

    void index(const Node *n) {
        const Node *base = n->kids[0];
        size_t count = n->kids.size() - 1;
        if (count > 8)
            fail(n->pos, "Too many indexes");
        if (base->kind == NK::Member && !classOf(base->kids[0], scratch_) &&
            !unitOf(base->kids[0])) {
            expr(base->kids[0]);
            for (size_t i = 1; i <= count; ++i)
                expr(n->kids[i]);
            emitAB(OP_GETPIX, uint32_t(count), nameIndex(base->text));
            return;
        }
        expr(base);
        for (size_t i = 1; i <= count; ++i)
            expr(n->kids[i]);
        emitAB(OP_GETIX, uint32_t(count), 0);
    }

    void binary(const Node *n) {
        Op op = n->op;
        if ((op == Op::And || op == Op::Or) && in_.Options->ShortBooleanEval) {
            expr(n->kids[0]);
            size_t j = emitJump(op == Op::And ? OP_JFK : OP_JTK);
            expr(n->kids[1]);
            emit(MakeArg(op == Op::And ? OP_AND : OP_OR, 0));
            patch(j);
            return;
        }
        if (op == Op::In) {
            inOp(n);
            return;
        }
        if (op == Op::Is) {
            expr(n->kids[0]);
            Resolved cls;
            if (!classOf(n->kids[1], cls))
                fail(n->kids[1]->pos, "Class name expected");
            emitArg(OP_IS, cls.index);
            return;
        }
        if (op == Op::As) {
            expr(n->kids[0]);
            return;
        }
        expr(n->kids[0]);
        const Node *rhs = n->kids[1];
        if (rhs->kind == NK::IntLit && rhs->ival >= -kMaxArg && rhs->ival <= kMaxArg &&
            op <= Op::Ge && op != Op::Div && op != Op::And && op != Op::Or && op != Op::Xor &&
            op != Op::Shl && op != Op::Shr) {
            static const Opcode immOps[] = {OP_ADDI, OP_SUBI, OP_MULI, OP_NOP, OP_IDIVI, OP_MODI,
                                            OP_NOP,  OP_NOP,  OP_NOP,  OP_NOP, OP_NOP,   OP_EQI,
                                            OP_NEI,  OP_LTI,  OP_GTI,  OP_LEI, OP_GEI};
            emitArg(immOps[size_t(op)], rhs->ival);
            return;
        }
        expr(rhs);
        static const Opcode ops[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_IDIV, OP_MOD,
                                     OP_AND, OP_OR,  OP_XOR, OP_SHL, OP_SHR,  OP_EQ,
                                     OP_NE,  OP_LT,  OP_GT,  OP_LE,  OP_GE};
        emit(MakeArg(ops[size_t(op)], 0));
    }

    void inOp(const Node *n) {
        const Node *set = n->kids[1];
        if (set->kind != NK::SetCtor) {
            expr(n->kids[0]);
            expr(set);
            emitArg(OP_INSET, 0);
            return;
        }
        if (set->kids.empty()) {
            expr(n->kids[0]);
            emit(MakeArg(OP_POP, 0));
            emit(MakeArg(OP_PUSHFALSE, 0));
            return;
        }
        uint16_t t = newLocal();
        expr(n->kids[0]);
        emitArg(OP_STOREL, t);
        std::vector<size_t> found;
        for (const Node *e : set->kids) {
            emitArg(OP_LOADL, t);
            if (e->kind == NK::Range) {
                expr(e->kids[0]);
                expr(e->kids[1]);
                emit(MakeArg(OP_INRANGE, 0));
            } else {
                expr(e);
                emit(MakeArg(OP_EQ, 0));
            }
            found.push_back(emitJump(OP_JT));
        }
        emit(MakeArg(OP_PUSHFALSE, 0));
        size_t end = emitJump(OP_JMP);
        depth_ -= 1; // the two arms each push one value
        for (size_t j : found)
            patch(j);
        emit(MakeArg(OP_PUSHTRUE, 0));
        patch(end);
    }

    // ---- calls --------------------------------------------------------------------------

    void call(const Node *n, bool wantResult) {
        const Node *callee = n->kids[0];
        std::vector<const Node *> args(n->kids.begin() + 1, n->kids.end());
        if (args.size() > 32)
            fail(n->pos, "Too many actual parameters");
        if (callee->kind == NK::Name) {
            String key = LowerIdent(callee->text);
            bool shadowed = locals_.count(key) || syms_.count(key);
            if (!shadowed && (key == u"inc" || key == u"dec")) {
                incDec(n, key == u"dec", args, wantResult);
                return;
            }
            // High and Low of an ordinal type are constants.
            Variant lo, hi;
            if (!shadowed && (key == u"high" || key == u"low") && args.size() == 1 &&
                args[0]->kind == NK::Name && ordinalRange(LowerIdent(args[0]->text), lo, hi)) {
                pushConst(key == u"high" ? hi : lo);
                if (!wantResult)
                    emit(MakeArg(OP_POP, 0));
                return;
            }
            TVarType cast = shadowed ? TVarType(0xFFFF) : castType(key);
            if (cast != 0xFFFF && args.size() == 1) {
                expr(args[0]);
                if (cast != varVariant)
                    emitArg(OP_CAST, cast);
                if (!wantResult)
                    emit(MakeArg(OP_POP, 0));
                return;
            }
            Resolved res = resolve(callee, false);
            if (res.where == Where::Class) {
                // A type cast to a class: the value itself.
                if (args.size() != 1)
                    fail(n->pos, "Type cast needs one argument");
                expr(args[0]);
                if (!wantResult)
                    emit(MakeArg(OP_POP, 0));
                return;
            }
            if (res.where == Where::With) {
                emitArg(OP_LOADL, res.index);
                methodCall(callee, args, wantResult);
                return;
            }
            if (res.where != Where::Routine && res.where != Where::UnitRoutine &&
                res.where != Where::Function)
                fail(callee->pos, "'" + u8(callee->text) + "' is not a procedure or function");
            callResolved(res, n, args, wantResult);
            return;
        }
        if (callee->kind == NK::Member) {
            Resolved cls;
            if (classOf(callee->kids[0], cls)) {
                emitClassCall(cls, callee, args, wantResult);
                return;
            }
            if (const CompiledUnit *u = unitOf(callee->kids[0])) {
                Resolved res;
                if (!resolveInUnit(u, LowerIdent(callee->text), callee->text, res) ||
                    res.where != Where::UnitRoutine)
                    fail(callee->pos, "Undeclared identifier: '" + u8(callee->text) + "'");
                callResolved(res, n, args, wantResult);
                return;
            }
            expr(callee->kids[0]);
            methodCall(callee, args, wantResult);
            return;
        }
        fail(n->pos, "Expression is not callable");
    }

    Signature signatureOf(const Routine &rt) {
        Signature s;
        s.paramCount = rt.ParamCount;
        s.requiredCount = rt.RequiredCount;
        s.byRefMask = rt.ByRefMask;
        s.defaults = &rt.Defaults;
        return s;
    }

    void callResolved(const Resolved &res, const Node *n, const std::vector<const Node *> &args,
                      bool wantResult) {
        const Node *at = n->kind == NK::Call ? n->kids[0] : n;
        if (res.where == Where::Function) {
            const MethodDef *f = res.fn;
            int k = int(args.size());
            if (k < f->MinArgs())
                fail(at->pos, "Not enough actual parameters");
            if (f->MaxArgs() >= 0 && k > f->MaxArgs())
                fail(at->pos, "Too many actual parameters");
            for (auto *a : args)
                expr(a);
            emitAB(OP_CALLX, uint32_t(k), res.index);
            copyBacks(args, f->AnyByRefMask(), k);
            if (k)
                emitArg(OP_DROPUNDER, k);
            if (!wantResult)
                emit(MakeArg(OP_POP, 0));
            return;
        }
        const Routine &rt =
            res.where == Where::Routine ? out_->Routines[res.index] : res.unit->Routines[res.index];
        Signature sig = signatureOf(rt);
        int k = int(args.size());
        if (k < sig.requiredCount)
            fail(at->pos, "Not enough actual parameters");
        if (k > sig.paramCount)
            fail(at->pos, "Too many actual parameters");
        for (int i = 0; i < k; ++i) {
            if ((sig.byRefMask >> i) & 1)
                checkLValue(args[size_t(i)]);
            expr(args[size_t(i)]);
        }
        for (int i = k; i < sig.paramCount; ++i)
            pushConst((*sig.defaults)[size_t(i - sig.requiredCount)]);
        bool writesBack = false;
        for (int i = 0; i < k; ++i)
            writesBack |= ((sig.byRefMask >> i) & 1) != 0;
        if (res.where == Where::Routine && !writesBack) {
            emitAB(OP_CALLD, sig.paramCount, res.index);
            if (!wantResult)
                emit(MakeArg(OP_POP, 0));
            return;
        }
        if (res.where == Where::Routine)
            emitAB(OP_CALL, sig.paramCount, res.index);
        else
            emitAB(OP_CALLX, sig.paramCount,
                   importIndex(ImportKind::UnitRoutine, rt.Name, res.unit->Name));
        copyBacks(args, sig.byRefMask, sig.paramCount);
        if (sig.paramCount)
            emitArg(OP_DROPUNDER, sig.paramCount);
        if (!wantResult)
            emit(MakeArg(OP_POP, 0));
    }

    void checkLValue(const Node *a) {
        if (a->kind != NK::Name && a->kind != NK::Member && a->kind != NK::Index) {
            const Node *first = a; // report the start of the expression
            while (first->kind == NK::Binary)
                first = first->kids[0];
            fail(first->pos, "Variable required");
        }
    }

    // After a call with argc arguments below its result: write by-reference arguments back.
    void copyBacks(const std::vector<const Node *> &args, uint32_t mask, int argc) {
        for (size_t i = 0; i < args.size(); ++i)
            if ((mask >> i) & 1)
                storeFromDepth(args[i], argc - int(i) + 1);
    }

    // Method call on the object below the arguments (already pushed).
    void methodCall(const Node *callee, const std::vector<const Node *> &args, bool wantResult) {
        for (auto *a : args)
            expr(a);
        int k = int(args.size());
        emitAB(OP_CALLM, uint32_t(k), nameIndex(callee->text));
        maskedCopyBacks(args, k);
        emitArg(OP_DROPUNDER, k + 1);
        if (!wantResult)
            emit(MakeArg(OP_POP, 0));
    }

    // Dynamic calls learn the by-reference positions at run time: variables passed are
    // written back when the callee declared that argument by reference.
    void maskedCopyBacks(const std::vector<const Node *> &args, int argc) {
        for (size_t i = 0; i < args.size(); ++i) {
            const Node *a = args[i];
            if (a->kind != NK::Name)
                continue;
            String key = LowerIdent(a->text);
            int depth = argc - int(i) + 1;
            if (auto it = locals_.find(key); it != locals_.end()) {
                emitAB(OP_COPYLM, uint32_t(depth), it->second);
            } else if (auto g = syms_.find(key);
                       g != syms_.end() && g->second.kind == SymKind::Global) {
                emitAB(OP_COPYGM, uint32_t(depth), g->second.index);
            } else if (Resolved res = resolve(a, false); res.where == Where::Outer) {
                // Written back whether or not the callee changed it (the value is the same
                // when it did not).
                emitArg(OP_PEEK, depth);
                emitAB(OP_STOREUP, res.hops, res.index);
            }
        }
    }

    void emitClassCall(const Resolved &cls, const Node *memberNode,
                       const std::vector<const Node *> &args, bool wantResult) {
        for (auto *a : args)
            expr(a);
        int k = int(args.size());
        emitAB(OP_CALLC, uint32_t(k), cls.index);
        Instr nameWord = nameIndex(memberNode->text);
        r().Code.push_back(nameWord);
        maskedCopyBacks(args, k);
        if (k)
            emitArg(OP_DROPUNDER, k);
        if (!wantResult)
            emit(MakeArg(OP_POP, 0));
    }

    void incDec(const Node *n, bool dec, const std::vector<const Node *> &args, bool wantResult) {
        if (args.empty() || args.size() > 2)
            fail(n->pos, "Wrong number of parameters for Inc or Dec");
        if (wantResult)
            fail(n->pos, "Inc and Dec have no result");
        const Node *target = args[0];
        checkLValue(target);
        if (args.size() == 1 && target->kind == NK::Name) {
            Resolved res = resolve(target, true);
            if (res.where == Where::Local) {
                emitAB(OP_INCL, dec ? 1 : 0, res.index);
                return;
            }
        }
        expr(target);
        if (args.size() == 2)
            expr(args[1]);
        else
            pushConst(Variant(int32_t(1)));
        emitAB(OP_STEP, dec ? 1 : 0, 0);
        storeTop(target);
    }

    // ---- stores -------------------------------------------------------------------------

    // Stores the value at stack depth `depth` (1 = top) into lvalue, leaving the stack as is.
    void storeFromDepth(const Node *lv, int depth) {
        switch (lv->kind) {
        case NK::Name: {
            Resolved res = resolve(lv, true);
            if (res.constLike)
                fail(lv->pos, "Cannot assign to a constant");
            switch (res.where) {
            case Where::Local:
                emitAB(OP_COPYL, uint32_t(depth), res.index);
                return;
            case Where::Global:
                emitAB(OP_COPYG, uint32_t(depth), res.index);
                return;
            case Where::Import:
                emitAB(OP_COPYX, uint32_t(depth), res.index);
                return;
            case Where::Outer:
                emitArg(OP_PEEK, depth);
                emitAB(OP_STOREUP, res.hops, res.index);
                return;
            case Where::With:
                emitArg(OP_LOADL, res.index);
                emitArg(OP_PEEK, depth + 1);
                emitAB(OP_SETP, 0, nameIndex(lv->text));
                return;
            default:
                fail(lv->pos, "Left side cannot be assigned to");
            }
        }
        case NK::Member: {
            if (const CompiledUnit *u = unitOf(lv->kids[0])) {
                Resolved res;
                if (!resolveInUnit(u, LowerIdent(lv->text), lv->text, res) ||
                    res.where != Where::Import)
                    fail(lv->pos, "Left side cannot be assigned to");
                emitAB(OP_COPYX, uint32_t(depth), res.index);
                return;
            }
            expr(lv->kids[0]);
            emitArg(OP_PEEK, depth + 1);
            emitAB(OP_SETP, 0, nameIndex(lv->text));
            return;
        }
        case NK::Index: {
            const Node *base = lv->kids[0];
            uint32_t count = uint32_t(lv->kids.size() - 1);
            if (count > 8)
                fail(lv->pos, "Too many indexes");
            if (base->kind == NK::Name) {
                Resolved res = resolve(base, true);
                if (res.where == Where::Local || res.where == Where::Global) {
                    for (uint32_t i = 1; i <= count; ++i)
                        expr(lv->kids[i]);
                    emitArg(OP_PEEK, depth + int(count));
                    emitAB(res.where == Where::Local ? OP_SETIXL : OP_SETIXG, count, res.index);
                    return;
                }
            }
            if (base->kind == NK::Member && !unitOf(base->kids[0])) {
                expr(base->kids[0]);
                for (uint32_t i = 1; i <= count; ++i)
                    expr(lv->kids[i]);
                emitArg(OP_PEEK, depth + int(count) + 1);
                emitAB(OP_SETPIX, count, nameIndex(base->text));
                return;
            }
            // Read the container, change the element, store the container back.
            expr(base);
            for (uint32_t i = 1; i <= count; ++i)
                expr(lv->kids[i]);
            emitArg(OP_PEEK, depth + int(count) + 1);
            emitAB(OP_SETIX, count, 0);
            // A container that is no variable (a function's result object, F()[i] := v) was
            // changed in place; there is nothing to store back.
            if (base->kind == NK::Name || base->kind == NK::Member || base->kind == NK::Index)
                storeFromDepth(base, 1);
            emit(MakeArg(OP_POP, 0));
            return;
        }
        default:
            fail(lv->pos, "Left side cannot be assigned to");
        }
    }

    void storeTop(const Node *lv) {
        if (lv->kind == NK::Name) {
            Resolved res = resolve(lv, true);
            if (res.constLike)
                fail(lv->pos, "Cannot assign to a constant");
            if (res.where == Where::Local) {
                emitArg(OP_STOREL, res.index);
                return;
            }
            if (res.where == Where::Global) {
                emitArg(OP_STOREG, res.index);
                return;
            }
            if (res.where == Where::Import) {
                emitArg(OP_STOREX, res.index);
                return;
            }
            if (res.where == Where::Outer) {
                emitAB(OP_STOREUP, res.hops, res.index);
                return;
            }
        }
        storeFromDepth(lv, 1);
        emit(MakeArg(OP_POP, 0));
    }

    // ---- statements ---------------------------------------------------------------------

    void stmt(const Node *n) {
        if (!n)
            return;
        if (n->kind != NK::Compound && n->kind != NK::Empty)
            mark(n->pos);
        switch (n->kind) {
        case NK::Empty:
            return;
        case NK::Compound:
            for (auto *k : n->kids)
                stmt(k);
            return;
        case NK::Assign:
            assign(n);
            return;
        case NK::ExprStmt:
            exprStmt(n->kids[0]);
            return;
        case NK::If: {
            size_t jf = condJumpFalse(n->kids[0]);
            stmt(n->kids[1]);
            if (n->kids[2]) {
                size_t je = emitJump(OP_JMP);
                patch(jf);
                stmt(n->kids[2]);
                patch(je);
            } else {
                patch(jf);
            }
            return;
        }
        case NK::While: {
            size_t top = r().Code.size();
            size_t jf = condJumpFalse(n->kids[0]);
            loops_.push_back(LoopCtx{{}, {}, tries_.size()});
            stmt(n->kids[1]);
            jumpBack(OP_JMP, top);
            patch(jf);
            closeLoop(top);
            return;
        }
        case NK::Repeat: {
            size_t top = r().Code.size();
            loops_.push_back(LoopCtx{{}, {}, tries_.size()});
            stmt(n->kids[1]);
            size_t condAt = r().Code.size();
            mark(n->kids[0]->pos);
            patchTo(condJumpFalse(n->kids[0]), top);
            closeLoop(condAt);
            return;
        }
        case NK::For:
            forStmt(n);
            return;
        case NK::Case:
            caseStmt(n);
            return;
        case NK::TryExcept:
            tryExcept(n);
            return;
        case NK::TryFinally:
            tryFinally(n);
            return;
        case NK::Raise:
            if (n->kids.empty()) {
                if (handlerExc_.empty())
                    fail(n->pos, "Re-raising is only allowed in an exception handler");
                emitArg(OP_RERAISE, handlerExc_.back());
            } else {
                expr(n->kids[0]);
                emit(MakeArg(OP_RAISE, 0));
            }
            return;
        case NK::Exit:
            if (!n->kids.empty()) {
                if (resultSlot_ < 0)
                    fail(n->pos, "Exit with a value is only allowed in a function");
                expr(n->kids[0]);
                emitArg(OP_STOREL, resultSlot_);
            }
            unwindTries(0);
            if (resultSlot_ >= 0) {
                emitAB(OP_RET, 2, uint32_t(resultSlot_));
            } else {
                emitAB(OP_RET, 0, 0);
            }
            return;
        case NK::Break:
        case NK::Continue: {
            if (loops_.empty())
                fail(n->pos, n->kind == NK::Break ? "BREAK outside of a loop"
                                                  : "CONTINUE outside of a loop");
            unwindTries(loops_.back().tryDepth);
            size_t j = emitJump(OP_JMP);
            (n->kind == NK::Break ? loops_.back().breaks : loops_.back().continues).push_back(j);
            return;
        }
        case NK::With: {
            size_t count = n->kids.size() - 1;
            for (size_t i = 0; i < count; ++i) {
                uint16_t slot = newLocal();
                expr(n->kids[i]);
                emitArg(OP_STOREL, slot);
                withSlots_.push_back(slot);
            }
            stmt(n->kids.back());
            withSlots_.resize(withSlots_.size() - count);
            return;
        }
        default:
            fail(n->pos, "Statement expected");
        }
    }

    // Evaluates condition e and emits a jump taken when it is False; returns the jump to
    // patch. "x < 5" and the other comparisons with a small integer become one instruction.
    size_t condJumpFalse(const Node *e) {
        static const Op cmps[] = {Op::Eq, Op::Ne, Op::Lt, Op::Gt, Op::Le, Op::Ge};
        if (e->kind == NK::Binary && e->kids[1]->kind == NK::IntLit &&
            e->kids[1]->ival >= -kMaxArg && e->kids[1]->ival <= kMaxArg) {
            for (uint32_t k = 0; k < 6; ++k) {
                if (e->op != cmps[k])
                    continue;
                expr(e->kids[0]);
                size_t at = emitJump(OP_JFCI);
                r().Code.push_back((k << 24) | (uint32_t(e->kids[1]->ival) & 0xFFFFFFu));
                return at;
            }
        }
        expr(e);
        return emitJump(OP_JF);
    }

    void closeLoop(size_t continueTarget) {
        LoopCtx l = std::move(loops_.back());
        loops_.pop_back();
        for (size_t j : l.breaks)
            patch(j);
        for (size_t j : l.continues)
            patchTo(j, continueTarget);
    }

    // Leaving try blocks early (exit, break, continue): drop their handlers and run the
    // finally parts on the way out.
    void unwindTries(size_t downTo) {
        std::vector<TryCtx> saved = tries_;
        for (size_t i = tries_.size(); i > downTo; --i) {
            TryCtx t = saved[i - 1];
            emit(MakeArg(OP_POPTRY, 0));
            if (t.isFinally) {
                tries_.resize(i - 1);
                stmt(t.finallyBody);
            }
        }
        tries_ = std::move(saved);
    }

    void exprStmt(const Node *e) {
        switch (e->kind) {
        case NK::Call:
            call(e, false);
            return;
        case NK::Name: {
            Resolved res = resolve(e, false);
            if (res.where == Where::Routine || res.where == Where::UnitRoutine ||
                res.where == Where::Function) {
                callResolved(res, e, {}, false);
                return;
            }
            if (res.where == Where::With) {
                emitArg(OP_LOADL, res.index);
                methodCall(e, {}, false);
                return;
            }
            fail(e->pos, "Statement expected but identifier '" + u8(e->text) + "' found");
        }
        case NK::Member: {
            Resolved cls;
            if (classOf(e->kids[0], cls)) {
                emitClassCall(cls, e, {}, false);
                return;
            }
            if (const CompiledUnit *u = unitOf(e->kids[0])) {
                Resolved res;
                if (!resolveInUnit(u, LowerIdent(e->text), e->text, res))
                    fail(e->pos, "Undeclared identifier: '" + u8(e->text) + "'");
                callResolved(res, e, {}, false);
                return;
            }
            expr(e->kids[0]);
            methodCall(e, {}, false);
            return;
        }
        default:
            expr(e);
            emit(MakeArg(OP_POP, 0));
        }
    }

    void assign(const Node *n) {
        const Node *target = n->kids[0];
        const Node *value = n->kids[1];
        if (target->kind == NK::Name) {
            String key = LowerIdent(target->text);
            // Assigning to the function's own name sets its result.
            if (decl_ && decl_->isFunction && key == LowerIdent(decl_->name) &&
                !locals_.count(key)) {
                expr(value);
                emitArg(OP_STOREL, resultSlot_);
                return;
            }
            Resolved res = resolve(target, true);
            if (res.constLike)
                fail(target->pos, "Cannot assign to a constant");
            // x := x + e appends in place (amortised O(1) for strings).
            if ((res.where == Where::Local || res.where == Where::Global) &&
                value->kind == NK::Binary && value->op == Op::Add &&
                value->kids[0]->kind == NK::Name && LowerIdent(value->kids[0]->text) == key) {
                expr(value->kids[1]);
                emitAB(res.where == Where::Local ? OP_ADDL : OP_ADDG, 0, res.index);
                return;
            }
            if (res.where == Where::Routine || res.where == Where::UnitRoutine ||
                res.where == Where::Function || res.where == Where::Class)
                fail(target->pos, "Left side cannot be assigned to");
        }
        if (target->kind == NK::Call)
            fail(target->pos, "Left side cannot be assigned to");
        expr(value);
        storeTop(target);
    }

    void forStmt(const Node *n) {
        const Node *v = n->kids[0];
        Resolved res = resolve(v, true);
        if (res.where != Where::Local && res.where != Where::Global)
            fail(v->pos, "For loop control variable must be a simple variable");
        bool global = res.where == Where::Global;
        uint16_t limit = newLocal();
        expr(n->kids[1]);
        emitArg(global ? OP_STOREG : OP_STOREL, res.index);
        expr(n->kids[2]);
        emitArg(OP_STOREL, limit);
        uint32_t flags = (n->flag ? 1u : 0u) | (global ? 2u : 0u);
        size_t init = emitAB(OP_FORINIT, flags, res.index);
        r().Code.push_back(0);
        size_t body = r().Code.size();
        loops_.push_back(LoopCtx{{}, {}, tries_.size()});
        stmt(n->kids[3]);
        mark(n->pos); // the step belongs to the for statement, not to the last one of its body
        size_t step = emitAB(OP_FORL, flags, res.index);
        r().Code.push_back(0);
        size_t end = r().Code.size();
        auto word = [&](size_t at, size_t target) {
            int64_t off = int64_t(target) - int64_t(at + 2);
            if (off > 32767 || off < -32768)
                fail(n->pos, "Loop body too large");
            r().Code[at + 1] = (uint32_t(limit) << 16) | (uint32_t(off) & 0xFFFFu);
        };
        word(init, end);
        word(step, body);
        closeLoop(step);
    }

    void caseStmt(const Node *n) {
        uint16_t t = newLocal();
        expr(n->kids[0]);
        emitArg(OP_STOREL, t);
        std::vector<size_t> ends;
        size_t branches = n->kids.size() - 2;
        for (size_t b = 1; b <= branches; ++b) {
            const Node *br = n->kids[b];
            std::vector<size_t> hits;
            for (size_t l = 0; l + 1 < br->kids.size(); ++l) {
                const Node *label = br->kids[l];
                emitArg(OP_LOADL, t);
                if (label->kind == NK::Range) {
                    expr(label->kids[0]);
                    expr(label->kids[1]);
                    emit(MakeArg(OP_INRANGE, 0));
                } else {
                    expr(label);
                    emit(MakeArg(OP_EQ, 0));
                }
                hits.push_back(emitJump(OP_JT));
            }
            size_t next = emitJump(OP_JMP);
            for (size_t h : hits)
                patch(h);
            stmt(br->kids.back());
            ends.push_back(emitJump(OP_JMP));
            patch(next);
        }
        stmt(n->kids.back());
        for (size_t e : ends)
            patch(e);
    }

    void tryExcept(const Node *n) {
        int depthAtTry = depth_;
        size_t t = emitJump(OP_TRY);
        tries_.push_back(TryCtx{false, nullptr});
        stmt(n->kids[0]);
        tries_.pop_back();
        emit(MakeArg(OP_POPTRY, 0));
        size_t jEnd = emitJump(OP_JMP);
        patch(t);
        depth_ = depthAtTry + 1; // the VM pushes the exception object
        uint16_t exc = newLocal();
        emitArg(OP_STOREL, exc);
        handlerExc_.push_back(exc);
        std::vector<size_t> ends;
        size_t handlers = n->kids.size() - 2;
        for (size_t h = 1; h <= handlers; ++h) {
            const Node *on = n->kids[h];
            mark(on->pos);
            Node nameNode;
            nameNode.kind = NK::Name;
            nameNode.pos = on->pos;
            nameNode.text = on->text2;
            Resolved cls;
            if (!classOf(&nameNode, cls))
                fail(on->pos, "Exception class expected: '" + u8(on->text2) + "'");
            emitArg(OP_LOADL, exc);
            emitArg(OP_EXCLASS, cls.index);
            size_t next = emitJump(OP_JF);
            String varKey = LowerIdent(on->text);
            bool hadVar = false;
            uint16_t oldSlot = 0;
            if (!on->text.empty()) {
                auto it = locals_.find(varKey);
                if (it != locals_.end()) {
                    hadVar = true;
                    oldSlot = it->second;
                }
                uint16_t v = newLocal();
                emitArg(OP_LOADL, exc);
                emitArg(OP_STOREL, v);
                locals_[varKey] = v;
            }
            stmt(on->kids[0]);
            if (!on->text.empty()) {
                if (hadVar)
                    locals_[varKey] = oldSlot;
                else
                    locals_.erase(varKey);
            }
            ends.push_back(emitJump(OP_JMP));
            patch(next);
        }
        if (n->kids.back()) {
            stmt(n->kids.back());
            ends.push_back(emitJump(OP_JMP));
        } else {
            emitArg(OP_RERAISE, exc);
        }
        handlerExc_.pop_back();
        for (size_t e : ends)
            patch(e);
        patch(jEnd);
        depth_ = depthAtTry;
    }

    void tryFinally(const Node *n) {
        int depthAtTry = depth_;
        size_t t = emitJump(OP_TRY);
        tries_.push_back(TryCtx{true, n->kids[1]});
        stmt(n->kids[0]);
        tries_.pop_back();
        emit(MakeArg(OP_POPTRY, 0));
        stmt(n->kids[1]);
        size_t jEnd = emitJump(OP_JMP);
        patch(t);
        depth_ = depthAtTry + 1;
        uint16_t exc = newLocal();
        emitArg(OP_STOREL, exc);
        stmt(n->kids[1]);
        emitArg(OP_RERAISE, exc);
        patch(jEnd);
        depth_ = depthAtTry;
    }

    const CompileInput &in_;
    std::shared_ptr<CompiledUnit> out_;
    std::unordered_map<String, UnitSym> syms_;
    std::map<String, uint32_t> routineIndex_;
    std::vector<const RoutineDecl *> bodies_;
    std::unordered_map<String, uint32_t> strConsts_;
    std::unordered_map<String, uint32_t> names_;
    std::unordered_map<String, uint32_t> imports_;

    uint32_t cur_ = 0;
    const RoutineDecl *decl_ = nullptr;
    bool inMain_ = false;
    std::unordered_map<String, uint16_t> locals_;
    std::unordered_map<String, Variant> *localConsts_ = nullptr;
    int nextLocal_ = 0;
    int resultSlot_ = -1;
    int depth_ = 0;
    int maxDepth_ = 0;
    Pos curPos_;
    std::vector<LoopCtx> loops_;
    std::vector<TryCtx> tries_;
    std::vector<uint16_t> withSlots_;
    std::vector<uint16_t> handlerExc_;
    Resolved scratch_;
};

} // namespace

std::shared_ptr<CompiledUnit> CompileUnit(const CompileInput &in) {
    UnitCompiler c(in);
    return c.run();
}

} // namespace nv::engine
