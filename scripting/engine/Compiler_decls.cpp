// Compiler: the AST walker's declarations, type-driven initial values and routine frames.
#include "scripting/engine/Compiler_internal.h"

#include <algorithm>

namespace nv::engine::compiler_detail {

void UnitCompiler::declareTypes(const UnitAst &ast) {
    for (auto &t : ast.types) {
        String key = LowerIdent(t.name);
        UnitSym s;
        s.kind = SymKind::Type;
        s.type = t.type;
        syms_[key] = s;
        if (t.type->record)
            addRecordType(t.name, t.type->record);
    }
}

ClassDef &UnitCompiler::addRecordType(const String &name, const RecordDecl *rec) {
    std::vector<String> fields;
    for (auto &f : rec->fields)
        fields.push_back(f.name);
    ClassDef &cls = out_->LocalTypes->AddRecord(name, std::move(fields));
    std::vector<Variant> defaults;
    for (auto &f : rec->fields) {
        Variant v;
        initialValue(f.type, v);
        defaults.push_back(std::move(v));
    }
    cls.FieldDefaults = std::move(defaults);
    return cls;
}

const TypeRef *UnitCompiler::declaredType(const Node *n) {
    if (n->kind != NK::Name)
        return nullptr;
    String key = LowerIdent(n->text);
    if (auto it = localTypes_.find(key); it != localTypes_.end())
        return it->second;
    if (locals_.count(key))
        return nullptr;
    if (auto it = globalTypes_.find(key); it != globalTypes_.end())
        return it->second;
    return nullptr;
}

const ClassDef *UnitCompiler::recordClassOf(const TypeRef *t) {
    if (t && !t->name.empty())
        if (auto *cls = out_->LocalTypes->FindClass(LowerIdent(t->name)); cls && cls->IsRecord())
            return cls;
    t = resolveType(t);
    if (!t)
        return nullptr;
    if (t->record) {
        String name = u"$record" + Utf8ToString(std::to_string(uintptr_t(t)));
        if (auto *cls = out_->LocalTypes->FindClass(name))
            return cls;
        return &addRecordType(name, t->record);
    }
    if (!t->name.empty() && !t->isArray)
        if (auto *cls = out_->LocalTypes->FindClass(LowerIdent(t->name)); cls && cls->IsRecord())
            return cls;
    return nullptr;
}

bool UnitCompiler::initialValue(const TypeRef *t, Variant &out) {
    if (const ClassDef *rc = recordClassOf(t)) {
        out = Variant(static_cast<VarObject *>(new RecordObject(rc)));
        return true;
    }
    t = resolveType(t);
    if (!t)
        return false;
    if (t->isSet) {
        out = VarArrayOf(std::vector<Variant>{});
        return true;
    }
    if (t->isArray) {
        if (t->dims.empty() || t->dims.size() > 8)
            return false;
        std::vector<VarArrayBound> bounds;
        for (auto &[lo, hi] : t->dims) {
            Variant l, h;
            if (!hi) {
                if (!ordinalRange(LowerIdent(lo->text), l, h))
                    fail(lo->pos, "Ordinal type expected: '" + u8(lo->text) + "'");
            } else {
                l = evalConst(lo);
                h = evalConst(hi);
            }
            bounds.push_back(VarArrayBound{l.AsInteger(), h.AsInteger()});
        }
        if (ElementCount(bounds) > (1u << 20))
            return false; // a large array field starts Unassigned instead of bloating
        Variant elem;
        if (recordClassOf(t->elem)) {
            initialValue(t->elem, elem);
            out = NewNestedArray(bounds.data(), int(bounds.size()), varVariant);
            FillWithCopies(out, elem, nullptr);
            return true;
        }
        TVarType code = varVariant;
        if (const TypeRef *et = resolveType(t->elem); et && !et->isArray && !et->record) {
            TVarType c = castType(LowerIdent(et->name));
            if (c != 0xFFFF && c != varUString && c != varOleStr && c != varString)
                code = c;
        }
        out = NewNestedArray(bounds.data(), int(bounds.size()), code);
        return true;
    }
    if (t->record)
        return false;
    return typedDefault(LowerIdent(t->name), out);
}

void UnitCompiler::declareConsts(const std::vector<ConstDecl> &consts,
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

Variant UnitCompiler::rebased(const Variant &v, const std::pair<Node *, Node *> &dim) {
    Variant lo, hi;
    if (!dim.second) {
        if (!ordinalRange(LowerIdent(dim.first->text), lo, hi))
            return v;
    } else {
        lo = evalConst(dim.first);
        hi = evalConst(dim.second);
    }
    const std::vector<Variant> dataAll = VarArrayElements(v);
    const size_t n = dataAll.size();
    const Variant *data = dataAll.data();
    if (int64_t(n) != hi.AsInt64() - lo.AsInt64() + 1)
        fail(dim.first->pos, "Number of elements differs from declaration");
    int32_t first = lo.AsInteger();
    Variant out = VarArrayCreate({first, first + int32_t(n) - 1}, varVariant);
    for (size_t k = 0; k < n; ++k)
        VarArrayPut(out, data[k], {first + int32_t(k)});
    return out;
}

uint32_t UnitCompiler::declareGlobal(Pos p, const String &name) {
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

uint32_t UnitCompiler::newRoutine(const String &name) {
    out_->Routines.emplace_back();
    out_->Routines.back().Name = name;
    bodies_.push_back(nullptr);
    return uint32_t(out_->Routines.size() - 1);
}

void UnitCompiler::declareRoutines(const UnitAst &ast) {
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
        if (self != syms_.end() && outer != syms_.end() && outer->second.kind == SymKind::Routine)
            out_->Routines[self->second.index].Parent = int32_t(outer->second.index);
    }
}

void UnitCompiler::expandRange(const Node *range, std::vector<Variant> &out) {
    Variant lo = evalConst(range->kids[0]), hi = evalConst(range->kids[1]);
    bool chars = lo.IsString() && hi.IsString();
    int64_t a = chars ? int64_t(VarToStr(lo).empty() ? 0 : VarToStr(lo)[0]) : lo.AsInt64();
    int64_t b = chars ? int64_t(VarToStr(hi).empty() ? 0 : VarToStr(hi)[0]) : hi.AsInt64();
    if (b - a >= 65536)
        fail(range->pos, "Set range too large");
    for (int64_t v = a; v <= b; ++v)
        out.push_back(chars ? Variant(String(1, Char(v))) : Variant(int32_t(v)));
}

Variant UnitCompiler::evalConst(const Node *n) {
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
        for (auto *k : n->kids) {
            if (k->kind == NK::Range)
                expandRange(k, vals);
            else
                vals.push_back(evalConst(k));
        }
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

const TypeRef *UnitCompiler::resolveType(const TypeRef *t) {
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

bool UnitCompiler::ordinalRange(const String &key, Variant &lo, Variant &hi) {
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

bool UnitCompiler::emitInitValue(const TypeRef *t, bool simpleTypes) {
    // A record type declared by name keeps its name (TR, not a generated one).
    if (t && !t->name.empty()) {
        if (auto *cls = out_->LocalTypes->FindClass(LowerIdent(t->name)); cls && cls->IsRecord()) {
            emitArg(OP_MKREC, importIndex(ImportKind::Class, cls->Name()));
            return true;
        }
    }
    t = resolveType(t);
    if (!t)
        return false;
    if (t->isArray) {
        if (t->dims.empty()) {
            // A dynamic array of Boolean starts as an empty array of that type, so that
            // SetLength keeps its elements packed and False; others start Unassigned.
            const TypeRef *et = resolveType(t->elem);
            if (!et || et->isArray || et->record || castType(LowerIdent(et->name)) != varBoolean)
                return false;
            pushConst(Variant(int32_t(0)));
            pushConst(Variant(int32_t(-1)));
            emitAB(OP_MKARR, 1, varBoolean);
            return true;
        }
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
        if (recordClassOf(t->elem)) {
            // Each element a record of its own: copies of a prototype.
            Variant proto;
            initialValue(t->elem, proto);
            pushConst(proto);
            emitAB(OP_MKARR, uint32_t(t->dims.size()), kRecordElements);
            return true;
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
        const ClassDef *cls = recordClassOf(t);
        emitArg(OP_MKREC, importIndex(ImportKind::Class, cls->Name()));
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

void UnitCompiler::beginRoutine(uint32_t idx) {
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
    withClasses_.clear();
    refParams_.clear();
    localTypes_.clear();
    handlerExc_.clear();
}

void UnitCompiler::endRoutine(bool returnsResult) {
    if (returnsResult) {
        emitAB(OP_RET, 2, uint32_t(resultSlot_));
    } else {
        emitAB(OP_RET, 0, 0);
    }
    threadJumps();
    r().LocalCount = uint16_t(nextLocal_);
    for (auto &[name, slot] : locals_)
        r().LocalNames.push_back(LocalName{name, slot, 0, uint32_t(r().Code.size())});
    // Stable order (the map's is not): compiled code must not depend on hashing.
    std::sort(r().LocalNames.begin(), r().LocalNames.end(),
              [](const LocalName &a, const LocalName &b) {
                  return a.Slot != b.Slot ? a.Slot < b.Slot : a.FromPc < b.FromPc;
              });
    r().MaxStack = uint32_t(maxDepth_ + 2);
}

void UnitCompiler::compileInit(const UnitAst &ast) {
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

void UnitCompiler::compileMain(const UnitAst &ast) {
    beginRoutine(out_->MainRoutine);
    inMain_ = true;
    resultSlot_ = newLocal();
    locals_[u"result"] = uint16_t(resultSlot_);
    r().IsFunction = true;
    stmt(ast.main);
    endRoutine(true);
    inMain_ = false;
}

void UnitCompiler::compileRoutine(uint32_t idx, const RoutineDecl *d) {
    beginRoutine(idx);
    inMain_ = false;
    decl_ = d;
    for (auto &p : d->params) {
        String key = LowerIdent(p.name);
        if (locals_.count(key))
            fail(p.pos, "Identifier redeclared: '" + u8(p.name) + "'");
        locals_[key] = newLocal();
        localTypes_[key] = p.type;
        if (p.byRef)
            refParams_.insert(locals_[key]);
    }
    if (d->isFunction) {
        resultSlot_ = newLocal();
        locals_[u"result"] = uint16_t(resultSlot_);
    }
    std::unordered_map<String, Variant> consts;
    declareConsts(d->consts, &consts);
    localConsts_ = &consts;
    // Records passed by value: the routine works on its own copy.
    for (size_t k = 0; k < d->params.size(); ++k)
        if (!d->params[k].byRef && d->params[k].type && recordClassOf(d->params[k].type)) {
            mark(d->params[k].pos);
            emitArg(OP_LOADL, k);
            emitArg(OP_STOREL, k);
        }
    // A record result exists from the start (Result.Name := ...).
    if (d->isFunction && d->result && recordClassOf(d->result)) {
        mark(d->pos);
        emitInitValue(d->result, true);
        emitArg(OP_STOREL, resultSlot_);
    }
    for (auto &v : d->locals) {
        String key = LowerIdent(v.name);
        if (locals_.count(key))
            fail(v.pos, "Identifier redeclared: '" + u8(v.name) + "'");
        uint16_t slot = newLocal();
        locals_[key] = slot;
        localTypes_[key] = v.type;
        mark(v.pos);
        if (v.init) {
            expr(v.init);
            emitArg(OP_STOREL, slot);
        } else if (v.type && emitInitValue(v.type, !in_.Options->PreventStackInit)) {
            emitArg(OP_STOREL, slot);
        }
    }
    stmt(d->body);
    // The return belongs to the closing "end", so that a stop on the first statement does
    // not come again when the routine returns.
    mark(d->body->endPos.row ? d->body->endPos : d->body->pos);
    endRoutine(d->isFunction);
    localConsts_ = nullptr;
    decl_ = nullptr;
}

} // namespace nv::engine::compiler_detail
