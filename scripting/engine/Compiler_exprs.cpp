// Compiler: the AST walker's name resolution, expressions and calls.
#include "scripting/engine/Compiler_internal.h"
#include "scripting/engine/StdLib.h"

namespace nv::engine::compiler_detail {

// Finds the stack slot of a parameter or local in a routine's frame, or -1. The key must already
// be lowercased, since only the declared names are folded here. Parameters are searched first, so
// they win over a local of the same name.
int UnitCompiler::slotIn(const RoutineDecl *d, const String &key) {
    for (size_t i = 0; i < d->params.size(); ++i)
        if (LowerIdent(d->params[i].name) == key)
            return int(i);
    // A function keeps one extra slot between its parameters and its locals. With two parameters,
    // the first local of a function is slot 3, but of a procedure slot 2. Outer accesses read the
    // frame by these numbers, so this layout must match the one used when the routine itself is
    // compiled.
    size_t first = d->params.size() + (d->isFunction ? 1 : 0);
    for (size_t i = 0; i < d->locals.size(); ++i)
        if (LowerIdent(d->locals[i].name) == key)
            return int(first + i);
    return -1;
}

// Expects a lowercased key and returns null when no unit matches. The pointer is borrowed from
// in_.Units, which keeps ownership.
const CompiledUnit *UnitCompiler::findUnit(const String &key) const {
    for (auto &u : in_.Units)
        if (LowerIdent(u->Name) == key)
            return u.get();
    return nullptr;
}

// Looks a name up in one unit's exports: routines first, then globals, then constants. The export
// names are compared as they are, so they must be stored in the same lowercase form as the key;
// name carries the source spelling for the import entry. On false, res is left untouched and the
// caller can go on searching.
bool UnitCompiler::resolveInUnit(const CompiledUnit *u, const String &key, const String &name,
                                 Resolved &res) {
    for (auto &[n, idx] : u->RoutineExports)
        if (n == key) {
            res.where = Where::UnitRoutine;
            res.unit = u;
            // This is the routine's index inside its own unit, not an import index. The import
            // entry is made later, in callResolved, when a call is really emitted.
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

// Binds a name to its storage or value by trying each scope in turn; the first hit wins, so the
// order of the blocks is the scoping rule of the language. It is not a pure query: it can add
// import entries, and with implicitOk it can declare a variable. An unknown name ends in fail.
UnitCompiler::Resolved UnitCompiler::resolve(const Node *n, bool implicitOk) {
    const String &name = n->text;
    String key = LowerIdent(name);
    Resolved res;
    // Members of a with object whose class is known come before every other name.
    for (size_t w = withClasses_.size(); w-- > 0;)
        if (withClasses_[w] && hasMember(withClasses_[w], key)) {
            // The index is the local slot that holds the with object, not a member number. The
            // user of the result loads that slot and then reaches the member by name.
            res.where = Where::With;
            res.index = withSlots_[w];
            return res;
        }
    if (auto it = locals_.find(key); it != locals_.end()) {
        // A var parameter also lives in a local slot, but the slot holds a reference, so loads and
        // stores need other opcodes than a plain local.
        res.where = refParams_.count(it->second) ? Where::RefParam : Where::Local;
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
    // At main level decl_ is null and the loop is skipped. The directly enclosing routine is one
    // hop away, the one around it two, and so on; an inner match hides an outer one.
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
                // Constants of enclosing routines are evaluated from their declaration at each
                // use, unlike the current routine's own, which are taken ready from localConsts_.
                res.value = evalConst(c.value);
                res.constLike = true;
                return res;
            }
    }
    // These two words are tested after locals and enclosing routines but before the script's
    // global symbols, so only the former can hide them.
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
            // The type is resolved first, so that a script type that is another name for a class
            // known to the environment can be used like that class. Arrays and records are no
            // class references and fall through.
            const TypeRef *t = resolveType(it->second.type);
            if (t && !t->isArray && !t->record) {
                if (const ClassDef *c = in_.Env->FindClass(LowerIdent(t->name))) {
                    res.where = Where::Class;
                    res.cls = c;
                    res.index = importIndex(ImportKind::Class, c->Name());
                    return res;
                }
            }
            // For a class declared in the script res.cls stays null; only the import index is set.
            // Code that needs the definition must look it up in LocalTypes, as staticClassOf does.
            if (out_->LocalTypes->FindClass(key)) {
                res.where = Where::Class;
                res.index = importIndex(ImportKind::Class, name);
                return res;
            }
            fail(n->pos, "Type '" + u8(name) + "' used as a value");
        }
        }
    }
    // Units are searched from last to first, so when two of them export the same name, the later
    // one wins.
    for (auto it = in_.Units.rbegin(); it != in_.Units.rend(); ++it)
        if (resolveInUnit(it->get(), key, name, res))
            return res;
    // From here on the host environment is asked, in a fixed order: overlay, constant, variable,
    // function, class. A name present in two of these tables is taken from the earlier one.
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
    // Nothing else knows the name, so inside a with block it is taken as a member of the innermost
    // object. This comes before the undeclared check: a misspelled name inside a with block is
    // therefore no compile error here.
    if (!withSlots_.empty()) {
        res.where = Where::With;
        res.index = withSlots_.back();
        return res;
    }
    // A new variable needs both a caller that permits it and a script without OptionExplicit.
    // Callers that resolve a callee or a class name pass false, so a missing routine is reported
    // instead of becoming an empty variable.
    if (!implicitOk || in_.Options->OptionExplicit)
        fail(n->pos, "Undeclared identifier: '" + u8(name) + "'");
    if (inMain_) {
        res.where = Where::Global;
        res.index = declareGlobal(n->pos, name);
    } else {
        res.where = Where::Local;
        res.index = newLocal();
        // Entering the new slot in locals_ makes the next use of the same name find it, instead of
        // taking another slot.
        locals_[key] = uint16_t(res.index);
    }
    return res;
}

// Emits code that pushes exactly one value for a resolved name. The node supplies the member name
// for the With case and the position for errors.
void UnitCompiler::loadResolved(const Resolved &res, const Node *n) {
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
    case Where::RefParam:
        emitArg(OP_LOADR, res.index);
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
        // A routine named without parentheses is a call with no arguments, and its result is the
        // value. The argument count is still checked there, so a routine with required parameters
        // is refused.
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

// Compiles one expression so that its value ends up as a single new entry on the stack. The other
// emitters rely on this when they count stack depths.
void UnitCompiler::expr(const Node *n) {
    switch (n->kind) {
    case NK::IntLit:
        // Literals that fit take the 32-bit integer type, and only larger ones become 64-bit:
        // 2147483647 is an int32_t, 2147483648 a long long.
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
    case NK::Name: {
        Resolved res = resolve(n, true);
        // A slot of 0 or more means that a with object of unknown class is in scope and might own
        // this name, so the choice is left to run time.
        if (int slot = withProbe(res); slot >= 0) {
            // The with object's member when it has one, else the outer name.
            emitArg(OP_LOADL, slot);
            emitAB(OP_HASM, 0, nameIndex(n->text));
            size_t other = emitJump(OP_JF);
            emitArg(OP_LOADL, slot);
            emitAB(OP_GETP, 0, nameIndex(n->text));
            size_t end = emitJump(OP_JMP);
            depth_ -= 1; // the two arms each push one value
            patch(other);
            loadResolved(res, n);
            patch(end);
            return;
        }
        loadResolved(res, n);
        return;
    }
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
    case NK::SetCtor: {
        // Ranges of constants ([1..5], ['a'..'z']) become their elements.
        int64_t count = 0;
        for (auto *k : n->kids) {
            if (k->kind == NK::Range) {
                std::vector<Variant> vals;
                expandRange(k, vals);
                for (auto &v : vals)
                    pushConst(v);
                // A range adds as many values as it expands to, so the operand matches what is on
                // the stack: [1..5, x] pushes six values and emits OP_NEWARR 6.
                count += int64_t(vals.size());
                continue;
            }
            expr(k);
            ++count;
        }
        emitArg(OP_NEWARR, count);
        return;
    }
    case NK::Range:
        fail(n->pos, "Ranges are only allowed after 'in'");
    default:
        fail(n->pos, "Expression expected");
    }
}

// Gives the class an expression is known to have at compile time, or null when that can't be told.
// A call is judged by its callee. A member counts only when its base is a class name, so
// TFoo.Create yields TFoo; other names go by their declared type.
const ClassDef *UnitCompiler::staticClassOf(const Node *n) {
    if (n->kind == NK::Call)
        n = n->kids[0];
    if (n->kind == NK::Member) {
        Resolved cls;
        if (classOf(n->kids[0], cls) && cls.where == Where::Class) {
            if (cls.cls)
                return cls.cls;
            return out_->LocalTypes->FindClass(LowerIdent(n->kids[0]->text));
        }
        return nullptr;
    }
    const TypeRef *t = declaredType(n);
    if (!t)
        return nullptr;
    if (const ClassDef *rc = recordClassOf(t))
        return rc;
    t = resolveType(t);
    if (!t || t->isArray || t->record || t->name.empty())
        return nullptr;
    return in_.Env->FindClass(LowerIdent(t->name));
}

// Expects a lowercased key. Records are asked for fields only; other classes for properties and
// methods.
bool UnitCompiler::hasMember(const ClassDef *cls, const String &key) {
    if (cls->IsRecord())
        return cls->FieldIndex(key) >= 0;
    return cls->FindProperty(key) || cls->FindMethod(key);
}

// Tells whether a node is a name that stands for a class, and fills res only then. Locals, script
// symbols that are no types, and unit names are ruled out before resolve is called. An unknown
// name makes resolve fail, so the error for an undeclared base can come from here.
bool UnitCompiler::classOf(const Node *n, Resolved &res) {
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

// Returns the unit a name refers to, or null. A local or script symbol with the same name hides
// the unit.
const CompiledUnit *UnitCompiler::unitOf(const Node *n) {
    if (n->kind != NK::Name)
        return nullptr;
    String key = LowerIdent(n->text);
    if (locals_.count(key) || syms_.count(key))
        return nullptr;
    return findUnit(key);
}

// Compiles a member read. The base is tried as a class, then as a unit, then as a plain variable,
// and at last as a general expression; the first two have no object value to load.
void UnitCompiler::member(const Node *n) {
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
        // The numbers are the first operand of OP_GETPV and tell it where the variable lives: 0
        // for a local, 1 for a global, 2 for an import. With -1 the general path below loads the
        // base onto the stack first.
        int kind = res.where == Where::Local    ? 0
                   : res.where == Where::Global ? 1
                   : res.where == Where::Import ? 2
                                                : -1;
        if (kind >= 0) {
            emitAB(OP_GETPV, uint32_t(kind), nameIndex(n->text));
            // OP_GETPV takes two code words; the second is the raw slot or import index. Code that
            // steps over instructions must skip it.
            r().Code.push_back(res.index);
            return;
        }
    }
    expr(base);
    emitAB(OP_GETP, 0, nameIndex(n->text));
}

// Compiles an indexed read; kids[0] is the base and the rest are the indexes, so a[i, j] has three
// kids and a count of 2.
void UnitCompiler::index(const Node *n) {
    const Node *base = n->kids[0];
    size_t count = n->kids.size() - 1;
    if (count > 8)
        fail(n->pos, "Too many indexes");
    // For obj.Items[i] the object and the indexes go to one instruction with the property's name,
    // so an indexed property gets its indexes directly instead of being read whole first. Class
    // and unit bases are left to the general path; scratch_ just takes the unused result.
    if (base->kind == NK::Member && !classOf(base->kids[0], scratch_) && !unitOf(base->kids[0])) {
        expr(base->kids[0]);
        for (size_t i = 1; i <= count; ++i)
            expr(n->kids[i]);
        emitAB(OP_GETPIX, uint32_t(count), nameIndex(base->text));
        return;
    }
    // An indexed property of a with object: Strings[i] inside "with List do".
    if (base->kind == NK::Name && !withSlots_.empty()) {
        if (Resolved r = resolve(base, true); r.where == Where::With) {
            emitArg(OP_LOADL, r.index);
            for (size_t i = 1; i <= count; ++i)
                expr(n->kids[i]);
            emitAB(OP_GETPIX, uint32_t(count), nameIndex(base->text));
            return;
        }
    }
    // A variable read in place: its value is not copied onto the stack first.
    if (base->kind == NK::Name) {
        Resolved res = resolve(base, true);
        // The slot has to fit the 16 bits checked here. A name that a with object of unknown class
        // may own is excluded too, because it needs the run-time choice made in expr.
        if ((res.where == Where::Local || res.where == Where::Global) && res.index <= 0xFFFF &&
            withProbe(res) < 0) {
            for (size_t i = 1; i <= count; ++i)
                expr(n->kids[i]);
            emitAB(res.where == Where::Local ? OP_GETIXL : OP_GETIXG, uint32_t(count), res.index);
            return;
        }
    }
    expr(base);
    for (size_t i = 1; i <= count; ++i)
        expr(n->kids[i]);
    emitAB(OP_GETIX, uint32_t(count), 0);
}

// Compiles a binary expression. In, Is and As are handled on their own; the others go through the
// chain walk below.
void UnitCompiler::binary(const Node *n) {
    Op op = n->op;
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
    // Walk down the left spine without recursion: a chain of thousands of terms compiles
    // in constant C++ stack.
    std::vector<const Node *> spine;
    const Node *cur = n;
    // For a + b - c the walk stores '-' and then '+', and stops at a. Running the list backwards
    // then adds b and subtracts c, which keeps the left-to-right order. chainOp must accept each
    // operator that gets this far: with an empty spine, expr would call binary again with the same
    // node and never end.
    while (cur->kind == NK::Binary && chainOp(cur->op)) {
        spine.push_back(cur);
        cur = cur->kids[0];
    }
    expr(cur);
    for (size_t k = spine.size(); k-- > 0;)
        binaryRight(spine[k]);
}

// Applies one operator whose left value is already on the stack, and leaves the result in its
// place.
void UnitCompiler::binaryRight(const Node *n) {
    Op op = n->op;
    if ((op == Op::And || op == Op::Or) && in_.Options->ShortBooleanEval) {
        // The jump keeps the left value on the stack as the result when it already decides the
        // outcome: false for And, true for Or. Otherwise the right side is evaluated and combined.
        // Both ways reach the patch point with one value.
        size_t j = emitJump(op == Op::And ? OP_JFK : OP_JTK);
        expr(n->kids[1]);
        emit(MakeArg(op == Op::And ? OP_AND : OP_OR, 0));
        patch(j);
        return;
    }
    const Node *rhs = n->kids[1];
    // A small integer literal on the right is packed into the instruction, so x + 5 becomes
    // OP_ADDI 5 with no constant push. The literal must fit the operand range, and the operators
    // excluded here are those without such a form.
    if (rhs->kind == NK::IntLit && rhs->ival >= -kMaxArg && rhs->ival <= kMaxArg && op <= Op::Ge &&
        op != Op::Div && op != Op::And && op != Op::Or && op != Op::Xor && op != Op::Shl &&
        op != Op::Shr) {
        // Both opcode tables are indexed by the numeric value of Op, so a change in the order of
        // that enum must be repeated in each of them. The OP_NOP entries are the operators the
        // condition above rejects.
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

// Compiles a membership test. A set written in place becomes a series of comparisons with no array
// built; any other set value is tested at run time by OP_INSET.
void UnitCompiler::inOp(const Node *n) {
    const Node *set = n->kids[1];
    if (set->kind != NK::SetCtor) {
        expr(n->kids[0]);
        expr(set);
        emitArg(OP_INSET, 0);
        return;
    }
    if (set->kids.empty()) {
        // The left side is still evaluated, for its side effects, although the answer for an empty
        // set is always false.
        expr(n->kids[0]);
        emit(MakeArg(OP_POP, 0));
        emit(MakeArg(OP_PUSHFALSE, 0));
        return;
    }
    // The tested value is kept in a fresh local, so it is evaluated once however many elements
    // follow.
    uint16_t t = newLocal();
    expr(n->kids[0]);
    emitArg(OP_STOREL, t);
    std::vector<size_t> found;
    // For x in [1, 5..9] this emits an equality test with 1 and a range test with 5 and 9, each
    // followed by a jump to the true arm. Elements after a match are not evaluated. Range bounds
    // are compiled as expressions here and need not be constants.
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

// Compiles a call in any of its forms. With wantResult it leaves one value on the stack, without
// it none. For a plain name the built-in forms are tried first, then casts, with objects and
// routines.
void UnitCompiler::call(const Node *n, bool wantResult) {
    const Node *callee = n->kids[0];
    std::vector<const Node *> args(n->kids.begin() + 1, n->kids.end());
    // The masks of by-reference arguments are 32-bit words with one bit for each argument, so this
    // limit keeps the shifts in callResolved and copyBacks in range.
    if (args.size() > 32)
        fail(n->pos, "Too many actual parameters");
    if (callee->kind == NK::Name) {
        String key = LowerIdent(callee->text);
        // A local or script symbol named like one of the built-in forms below turns that form off,
        // and the call is resolved as usual.
        bool shadowed = locals_.count(key) || syms_.count(key);
        if (!shadowed && (key == u"inc" || key == u"dec")) {
            incDec(n, key == u"dec", args, wantResult);
            return;
        }
        // SetLength of a dynamic array of records: the new elements are records.
        if (!shadowed && key == u"setlength" && args.size() >= 2 && !wantResult) {
            const TypeRef *t = resolveType(declaredType(args[0]));
            if (t && t->isArray && t->dims.empty() && recordClassOf(t->elem)) {
                Resolved res = resolve(callee, false);
                // The ordinary SetLength runs first, so the array already has its new length when
                // its elements are filled.
                callResolved(res, n, args, false);
                Variant proto;
                // Builds one initial record as the pattern for the new elements. The cast in the
                // next step relies on recordClassOf having found a record class for the element
                // type.
                initialValue(t->elem, proto);
                static_cast<RecordObject *>(proto.RawObject())->SetOwner(out_->LocalTypes);
                expr(args[0]);
                pushConst(proto);
                emitAB(OP_CALLX, 2, importIndex(ImportKind::Function, u"$FillRecords"));
                // The call leaves its result above its two arguments. Dropping those keeps just
                // the filled array, which storeTop then writes back to the variable.
                emitArg(OP_DROPUNDER, 2);
                storeTop(args[0]);
                return;
            }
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
        // 0xFFFF marks a name that is no type cast. A cast to Variant passes the value on
        // unchanged, since a value of any type is already a valid Variant.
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
        // The name is taken as a method of the with object. The object has to be pushed before the
        // arguments, as methodCall expects it below them.
        if (res.where == Where::With) {
            emitArg(OP_LOADL, res.index);
            methodCall(callee, args, wantResult);
            return;
        }
        if (res.where != Where::Routine && res.where != Where::UnitRoutine &&
            res.where != Where::Function)
            fail(callee->pos, "'" + u8(callee->text) + "' is not a procedure or function");
        if (int slot = withCallProbe(); slot >= 0) {
            // Inside "with" on an object of unknown class: its method of that name when it
            // has one; the outer routine only when the arguments fit it.
            int k = int(args.size());
            // The argument count decides whether the outer routine is possible at all. If it takes
            // two or three arguments and the call has one, only the method is compiled.
            bool fits;
            if (res.where == Where::Function) {
                fits = k >= res.fn->MinArgs() && (res.fn->MaxArgs() < 0 || k <= res.fn->MaxArgs());
            } else {
                const Routine &rt = res.where == Where::Routine ? out_->Routines[res.index]
                                                                : res.unit->Routines[res.index];
                fits = k >= rt.RequiredCount && k <= rt.ParamCount;
            }
            // This load serves either way: as the object of the method call when the routine does
            // not fit, or as the operand of OP_HASM. The test uses it up, so the object is loaded
            // again for the method arm.
            emitArg(OP_LOADL, slot);
            if (!fits) {
                methodCall(callee, args, wantResult);
                return;
            }
            emitAB(OP_HASM, 0, nameIndex(callee->text));
            size_t other = emitJump(OP_JF);
            emitArg(OP_LOADL, slot);
            methodCall(callee, args, wantResult);
            size_t end = emitJump(OP_JMP);
            // Only one arm runs, but the depth count has seen both. Without a wanted result each
            // arm leaves nothing, so there is nothing to correct.
            if (wantResult)
                depth_ -= 1; // the two arms each push one value
            patch(other);
            callResolved(res, n, args, wantResult);
            patch(end);
            return;
        }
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
            // A unit's globals and constants can be read through the unit name but not called, so
            // anything other than a routine is refused here.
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

// Collects what a call needs to know about a routine. defaults points into the routine, so the
// signature must not outlive it.
Signature UnitCompiler::signatureOf(const Routine &rt) {
    Signature s;
    s.paramCount = rt.ParamCount;
    s.requiredCount = rt.RequiredCount;
    s.byRefMask = rt.ByRefMask;
    s.defaults = &rt.Defaults;
    return s;
}

// Emits a call of a host function, a script routine or a unit routine: checks the argument count,
// pushes the arguments, calls, writes by-reference arguments back and then clears the stack.
// Write-back has to come before the arguments are dropped, because it reads their final values
// from the stack.
void UnitCompiler::callResolved(const Resolved &res, const Node *n,
                                const std::vector<const Node *> &args, bool wantResult) {
    // Errors are reported at the routine's name, whether the node is a full call or a bare name.
    const Node *at = n->kind == NK::Call ? n->kids[0] : n;
    if (res.where == Where::Function) {
        const MethodDef *f = res.fn;
        int k = int(args.size());
        // The runtime's Length of a variable is read where the variable lives: no call.
        static const MethodDef *const runtimeLength = StandardLibrary()->FindFunction(u"Length");
        static const MethodDef *const runtimePos = StandardLibrary()->FindFunction(u"Pos");
        // The comparison is by definition, not by name: another function registered as Length
        // takes the normal call path.
        if (f == runtimeLength && k == 1 && wantResult) {
            bool global = false;
            uint32_t slot = 0;
            if (plainVar(args[0], global, slot)) {
                emitAB(OP_LENV, global ? 1 : 0, slot);
                return;
            }
        }
        // So is Pos of a text constant in a variable.
        if (f == runtimePos && k == 2 && wantResult && args[0]->kind == NK::StrLit) {
            bool global = false;
            uint32_t slot = 0;
            if (plainVar(args[1], global, slot)) {
                const uint32_t c = constIndex(Variant(args[0]->text));
                emitAB(OP_POSKV, global ? 1 : 0, slot);
                // The constant's index follows as a second code word, since both operands of
                // OP_POSKV are already used for the variable.
                r().Code.push_back(c);
                return;
            }
        }
        if (k < f->MinArgs())
            fail(at->pos, "Not enough actual parameters");
        // A negative MaxArgs means that there is no upper limit.
        if (f->MaxArgs() >= 0 && k > f->MaxArgs())
            fail(at->pos, "Too many actual parameters");
        // A function that runs no script code and writes no argument reads a variable
        // argument where it lives (a reference instead of a counted copy of its text), when
        // no argument runs a call that could change the variable before the function reads it.
        bool inPlace = f->RunsNoScript && f->AnyByRefMask() == 0;
        for (size_t i = 0; inPlace && i < args.size(); ++i)
            inPlace = callFree(args[i]);
        for (auto *a : args) {
            bool global = false;
            uint32_t slot = 0;
            // Variables go as references and text literals longer than one character as references
            // to the constant table. All other arguments, also shorter literals, are pushed as
            // values.
            if (inPlace && plainVar(a, global, slot))
                emitArg(global ? OP_REFG : OP_REFL, slot);
            else if (inPlace && a->kind == NK::StrLit && a->text.size() > 1)
                emitArg(OP_REFK, constIndex(Variant(a->text)));
            else
                expr(a);
        }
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
    // var arguments that are variables go as references (the callee's writes are seen at
    // once, also through other names); elements, fields and properties go as values and
    // are written back after the call.
    uint32_t copyMask = 0;
    for (int i = 0; i < k; ++i) {
        const Node *a = args[size_t(i)];
        if ((sig.byRefMask >> i) & 1) {
            checkLValue(a);
            if (!pushReference(a))
                copyMask |= 1u << i;
            continue;
        }
        expr(a);
    }
    // Fills in the optional parameters the call left out. The defaults list starts at the first
    // optional parameter: with two required of four and three arguments given, i is 3 and entry 1
    // is used.
    for (int i = k; i < sig.paramCount; ++i)
        pushConst((*sig.defaults)[size_t(i - sig.requiredCount)]);
    bool writesBack = copyMask != 0;
    // With nothing to write back, OP_CALLD is used and no drop follows, so it leaves only the
    // result. The other forms keep the arguments under the result until copyBacks has read them.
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
    // The count is paramCount, not the number of arguments written, because the defaults lie on
    // the stack as well and shift the depths.
    copyBacks(args, copyMask, sig.paramCount);
    if (sig.paramCount)
        emitArg(OP_DROPUNDER, sig.paramCount);
    if (!wantResult)
        emit(MakeArg(OP_POP, 0));
}

// Tells whether evaluating an expression surely runs no call. Anything not listed, such as
// members, indexes and calls, counts as unsure and gives false, which only costs the in-place
// passing of variables.
bool UnitCompiler::callFree(const Node *e) {
    switch (e->kind) {
    case NK::IntLit:
    case NK::FloatLit:
    case NK::StrLit:
    case NK::BoolLit:
    case NK::Nil:
        return true;
    case NK::Name: {
        Resolved r = resolve(e, true);
        switch (r.where) {
        case Where::Local:
        case Where::Global:
        case Where::Const:
        case Where::RefParam:
        case Where::Outer:
        case Where::True:
        case Where::False:
            // A name that a with object may own can turn out to be a property read at run time, so
            // it does not count as free of calls.
            return withProbe(r) < 0;
        default:
            return false;
        }
    }
    case NK::Unary:
        return callFree(e->kids[0]);
    case NK::Binary:
        return callFree(e->kids[0]) && callFree(e->kids[1]);
    default:
        return false;
    }
}

// Returns the slot of the innermost with object of unknown class when it might hide the resolved
// name, else -1. Only names from outside the routine can be hidden this way; locals, parameters
// and outer slots keep their binding. withClasses_ and withSlots_ run in parallel, with a null
// class for an unknown one.
int UnitCompiler::withProbe(const Resolved &res) const {
    switch (res.where) {
    case Where::Global:
    case Where::Import:
    case Where::Const:
    case Where::True:
    case Where::False:
        break;
    default:
        return -1;
    }
    for (size_t w = withClasses_.size(); w-- > 0;)
        if (!withClasses_[w])
            return withSlots_[w];
    return -1;
}

// Any kind other than Local or Global gets the OP_SETIXR form.
Opcode UnitCompiler::setIxOp(Where w) {
    return w == Where::Local ? OP_SETIXL : w == Where::Global ? OP_SETIXG : OP_SETIXR;
}

// Checks only the shape of the expression. A constant's name passes here and is refused later, in
// pushReference.
void UnitCompiler::checkLValue(const Node *a) {
    if (a->kind != NK::Name && a->kind != NK::Member && a->kind != NK::Index) {
        const Node *first = a; // report the start of the expression
        while (first->kind == NK::Binary)
            first = first->kids[0];
        fail(first->pos, "Variable required");
    }
}

// Pushes a by-reference argument. True means a reference is on the stack and the callee writes
// through it; false means a plain value was pushed and the caller must store it back after the
// call. One entry is pushed in both cases.
bool UnitCompiler::pushReference(const Node *a) {
    if (a->kind == NK::Name) {
        Resolved res = resolve(a, true);
        if (res.constLike)
            fail(a->pos, "Cannot assign to a constant");
        switch (res.where) {
        case Where::Local:
        case Where::RefParam:
            emitArg(OP_REFL, res.index);
            return true;
        case Where::Global:
            emitArg(OP_REFG, res.index);
            return true;
        case Where::Outer:
            emitAB(OP_REFUP, res.hops, res.index);
            return true;
        case Where::Import: {
            // Imports other than host variables can be referenced directly. A host variable can be
            // only when its definition has Storage; otherwise its value is passed and written
            // back.
            const Import &im = out_->Imports[res.index];
            const VariableDef *v =
                im.Kind == ImportKind::Variable ? in_.Env->FindVariable(im.Name) : nullptr;
            if (im.Kind != ImportKind::Variable || (v && v->Storage)) {
                emitArg(OP_REFX, res.index);
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    expr(a);
    return false;
}

// Stores the arguments selected by mask back into their variables. It must run right after the
// call, while the arguments still lie under the result.
void UnitCompiler::copyBacks(const std::vector<const Node *> &args, uint32_t mask, int argc) {
    takeArgs_ = true;
    // Depth 1 is the result on top. With three arguments the first lies at depth 4 and the last at
    // depth 2.
    for (size_t i = 0; i < args.size(); ++i)
        if ((mask >> i) & 1)
            storeFromDepth(args[i], argc - int(i) + 1);
    takeArgs_ = false;
}

// Calls a method by name on an object the caller has already pushed, with the arguments above it.
void UnitCompiler::methodCall(const Node *callee, const std::vector<const Node *> &args,
                              bool wantResult) {
    for (auto *a : args)
        expr(a);
    int k = int(args.size());
    emitAB(OP_CALLM, uint32_t(k), nameIndex(callee->text));
    maskedCopyBacks(args, k);
    // One more than the argument count, because the object lies under the arguments and has to go
    // too.
    emitArg(OP_DROPUNDER, k + 1);
    if (!wantResult)
        emit(MakeArg(OP_POP, 0));
}

// Writes arguments back for calls bound by name, where the by-reference parameters are not known
// at compile time. Only arguments that are plain names are considered. They have been compiled
// before, so a variable declared implicitly by the call is already known here. Locals are tested
// before globals, so the write goes to the same variable that was read.
void UnitCompiler::maskedCopyBacks(const std::vector<const Node *> &args, int argc) {
    for (size_t i = 0; i < args.size(); ++i) {
        const Node *a = args[i];
        if (a->kind != NK::Name)
            continue;
        String key = LowerIdent(a->text);
        int depth = argc - int(i) + 1;
        if (auto it = locals_.find(key); it != locals_.end() && refParams_.count(it->second)) {
            emitArg(OP_PEEK, depth); // through the var parameter's reference
            emitArg(OP_STORER, it->second);
        } else if (it != locals_.end()) {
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

// Calls a member on a class name, such as a constructor. No object is pushed, so only the
// arguments are dropped afterwards.
void UnitCompiler::emitClassCall(const Resolved &cls, const Node *memberNode,
                                 const std::vector<const Node *> &args, bool wantResult) {
    for (auto *a : args)
        expr(a);
    int k = int(args.size());
    emitAB(OP_CALLC, uint32_t(k), cls.index);
    Instr nameWord = nameIndex(memberNode->text);
    // The class index fills the operand, so the member name follows as a second code word.
    r().Code.push_back(nameWord);
    maskedCopyBacks(args, k);
    if (k)
        emitArg(OP_DROPUNDER, k);
    if (!wantResult)
        emit(MakeArg(OP_POP, 0));
}

// Compiles Inc and Dec as statements. A local stepped by one takes a single instruction; any other
// target is loaded, stepped and stored back.
void UnitCompiler::incDec(const Node *n, bool dec, const std::vector<const Node *> &args,
                          bool wantResult) {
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
    // The first operand gives the direction, 1 for Dec. The step may be any expression, and 1 is
    // pushed when none is given, so two values are always there for OP_STEP.
    emitAB(OP_STEP, dec ? 1 : 0, 0);
    storeTop(target);
}

} // namespace nv::engine::compiler_detail
