// Compiler: the AST walker's stores and statements.
#include "scripting/engine/Compiler_internal.h"

namespace nv::engine::compiler_detail {

// Emits the code for statements and for stores into variables, members and array elements. stmt
// dispatches on the node kind. An assignment goes through assign, which tries the forms that write
// in place and otherwise leaves the value on the stack for storeTop, with storeFromDepth as the
// general fallback. Conditions become jumps whose targets are patched once the code after them is
// known. loops_, tries_, handlerExc_ and the two with lists mirror the nesting of the source, so
// they are pushed before a body is compiled and popped after it. Where two paths meet, depth_ has
// to be set by hand to match the real stack.
void UnitCompiler::storeFromDepth(const Node *lv, int depth) {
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
            pushStored(depth);
            emitAB(OP_STOREUP, res.hops, res.index);
            return;
        case Where::RefParam:
            pushStored(depth);
            emitArg(OP_STORER, res.index);
            return;
        case Where::With:
            // The object now lies above the value, so the value has moved one place down, hence
            // depth + 1. SETP consumes both the object and the pushed value, which leaves the
            // stack as it was.
            emitArg(OP_LOADL, res.index);
            pushStored(depth + 1);
            emitAB(OP_SETP, 0, nameIndex(lv->text));
            return;
        default:
            fail(lv->pos, "Left side cannot be assigned to");
        }
    }
    case NK::Member: {
        if (const CompiledUnit *u = unitOf(lv->kids[0])) {
            // A name qualified by a unit can be stored to only when it resolves to an import; a
            // constant or routine of that unit is rejected here.
            Resolved res;
            if (!resolveInUnit(u, LowerIdent(lv->text), lv->text, res) ||
                res.where != Where::Import)
                fail(lv->pos, "Left side cannot be assigned to");
            emitAB(OP_COPYX, uint32_t(depth), res.index);
            return;
        }
        expr(lv->kids[0]);
        pushStored(depth + 1);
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
            if (res.where == Where::With) {
                emitArg(OP_LOADL, res.index);
                for (uint32_t i = 1; i <= count; ++i)
                    expr(lv->kids[i]);
                // Everything pushed since entry shifts the value down. For m[i, j] := v with depth
                // 1, the object and two indexes lie above it, so it is found at 1 + 2 + 1 = 4.
                pushStored(depth + int(count) + 1);
                emitAB(OP_SETPIX, count, nameIndex(base->text));
                return;
            }
            if (res.where == Where::Local || res.where == Where::Global ||
                res.where == Where::RefParam) {
                // a[i] with i a variable: the index is read where it lives (a[i] written back
                // after a call with the var argument a[i]).
                if (count == 1 && res.where != Where::RefParam && res.index <= 0xFFFF &&
                    lv->kids[1]->kind == NK::Name && withProbe(res) < 0) {
                    // This short form has one operand word, so both slots must be small enough,
                    // and neither name may be one that a with object could shadow at run time. If
                    // a check fails, nothing has been emitted yet and the general form below takes
                    // over.
                    Resolved ix = resolve(lv->kids[1], true);
                    if ((ix.where == Where::Local || ix.where == Where::Global) &&
                        ix.index < kIxvSlots && withProbe(ix) < 0) {
                        pushStored(depth);
                        emitAB(
                            OP_SETIXV,
                            IxvA(res.where == Where::Global, ix.where == Where::Global, ix.index),
                            res.index);
                        return;
                    }
                }
                for (uint32_t i = 1; i <= count; ++i)
                    expr(lv->kids[i]);
                // No container is pushed here, since the instruction names its slot. Only the
                // indexes shift the value: with depth 1 and two indexes it is at depth 3.
                pushStored(depth + int(count));
                emitAB(setIxOp(res.where), count, res.index);
                return;
            }
        }
        if (base->kind == NK::Member && !unitOf(base->kids[0])) {
            expr(base->kids[0]);
            for (uint32_t i = 1; i <= count; ++i)
                expr(lv->kids[i]);
            pushStored(depth + int(count) + 1);
            emitAB(OP_SETPIX, count, nameIndex(base->text));
            return;
        }
        // Read the container, change the element, store the container back.
        expr(base);
        for (uint32_t i = 1; i <= count; ++i)
            expr(lv->kids[i]);
        pushStored(depth + int(count) + 1);
        // SETIX takes the indexes and the value but leaves the container on top. The store back
        // can therefore use depth 1, and the final POP removes the container. For a nested base
        // such as a[i][j], the store back recurses with a[i] as the target until it reaches a name
        // or a member.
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

// Consumes the top of the stack, unlike storeFromDepth. A name inside a with object of unknown
// class needs a test at run time, because the compiler cannot tell whether the object has a member
// of that name.
void UnitCompiler::storeTop(const Node *lv) {
    if (lv->kind == NK::Name) {
        Resolved res = resolve(lv, true);
        if (int slot = withProbe(res); slot >= 0 && res.constLike) {
            // A constant cannot be assigned: only the with object's member can be meant.
            emitArg(OP_LOADL, slot);
            emitArg(OP_PEEK, 2);
            emitAB(OP_SETP, 0, nameIndex(lv->text));
            emit(MakeArg(OP_POP, 0));
            return;
        }
        if (int slot = withProbe(res); slot >= 0) {
            // The with object's member when it has one, else the outer name.
            emitArg(OP_LOADL, slot);
            // Both arms must consume the value exactly once: the member arm through SETP on a copy
            // and then POP, the other through storeResolvedTop. Constants were dealt with above,
            // so the outer name here is not one.
            emitAB(OP_HASM, 0, nameIndex(lv->text));
            size_t other = emitJump(OP_JF);
            emitArg(OP_LOADL, slot);
            emitArg(OP_PEEK, 2);
            emitAB(OP_SETP, 0, nameIndex(lv->text));
            emit(MakeArg(OP_POP, 0));
            size_t end = emitJump(OP_JMP);
            depth_ += 1; // the other arm still holds the value
            patch(other);
            Resolved outer = res;
            storeResolvedTop(outer, lv);
            patch(end);
            return;
        }
        storeResolvedTop(res, lv);
        return;
    }
    if (lv->kind == NK::Member && !unitOf(lv->kids[0])) {
        // obj.f := v: a member of a variable or of an array element is written where it
        // lives (no copy of the object reference).
        expr(lv->kids[0]);
        storeMemberPop(nameIndex(lv->text));
        return;
    }
    storeFromDepth(lv, 1);
    emit(MakeArg(OP_POP, 0));
}

void UnitCompiler::storeMemberPop(uint32_t name) {
    // When the builder can merge the store with the code just emitted, nothing remains to be done.
    // Otherwise PEEK 2 copies the value over the object, SETP uses up the copy and the object, and
    // POP drops the original value.
    if (fuseMemberStore(name))
        return;
    emitArg(OP_PEEK, 2);
    emitAB(OP_SETP, 0, name);
    emit(MakeArg(OP_POP, 0));
}

// Works from the resolution it is given instead of resolving lv again. The kinds that can be
// assigned return from their own branch; the rest fall through to storeFromDepth, which reports
// the error at the position of lv.
void UnitCompiler::storeResolvedTop(const Resolved &res, const Node *lv) {
    {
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
        if (res.where == Where::RefParam) {
            emitArg(OP_STORER, res.index);
            return;
        }
        if (res.where == Where::With) {
            emitArg(OP_LOADL, res.index);
            storeMemberPop(nameIndex(lv->text));
            return;
        }
    }
    storeFromDepth(lv, 1);
    emit(MakeArg(OP_POP, 0));
}

void UnitCompiler::stmt(const Node *n) {
    // A null node stands for an absent optional part, such as a missing else of a case, and emits
    // nothing.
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
        if (varCompare(n->kids[0]) >= 0) {
            // Two variables compared: the test sits at the bottom and jumps back while it
            // holds (one jump per round instead of two).
            size_t enter = emitJump(OP_JMP);
            size_t top = here();
            // The number of open try blocks is saved so that a break or continue in the body
            // leaves just the blocks opened inside the loop.
            loops_.push_back(LoopCtx{{}, {}, tries_.size()});
            stmt(n->kids[1]);
            patch(enter);
            size_t condAt = here();
            // The test is emitted after the body, so the position is set back to the while
            // statement. continue goes to condAt, where the condition is tested again before
            // another round.
            mark(n->pos);
            patchTo(varCompareJump(n->kids[0], true), top);
            closeLoop(condAt);
            return;
        }
        size_t top = here();
        size_t jf = condJumpFalse(n->kids[0]);
        loops_.push_back(LoopCtx{{}, {}, tries_.size()});
        stmt(n->kids[1]);
        // The jump back has to be emitted before closeLoop, because breaks are patched to the
        // current position, which must lie behind the loop.
        jumpBack(OP_JMP, top);
        patch(jf);
        closeLoop(top);
        return;
    }
    case NK::Repeat: {
        size_t top = here();
        loops_.push_back(LoopCtx{{}, {}, tries_.size()});
        stmt(n->kids[1]);
        size_t condAt = here();
        mark(n->kids[0]->pos);
        // The jump is taken while the until condition is False, so a True condition falls out of
        // the loop. continue lands on the test, not on the top, and so cannot skip it.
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
            // The innermost handler being compiled is the last entry, so a bare raise in a nested
            // handler passes on the inner exception.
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
            // The result is evaluated and stored before the finally parts run. RET names the slot,
            // not a stack value, so nothing has to stay on the stack while they run.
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
            fail(n->pos,
                 n->kind == NK::Break ? "BREAK outside of a loop" : "CONTINUE outside of a loop");
        // With a loop inside one try block and a break inside a second one within the loop, tries_
        // holds 2 entries and tryDepth is 1, so only the inner block is left. The jump stays open
        // until closeLoop patches it.
        unwindTries(loops_.back().tryDepth);
        size_t j = emitJump(OP_JMP);
        (n->kind == NK::Break ? loops_.back().breaks : loops_.back().continues).push_back(j);
        return;
    }
    case NK::With: {
        size_t count = n->kids.size() - 1;
        for (size_t i = 0; i < count; ++i) {
            // The objects come into scope one by one: in "with a, b do", b is evaluated with a
            // already in the lists. withSlots_ and withClasses_ run in parallel and must grow and
            // shrink together. A null class makes names in the body subject to tests at run time.
            uint16_t slot = newLocal();
            const ClassDef *cls = staticClassOf(n->kids[i]);
            expr(n->kids[i]);
            // The with object itself, not a copy (a record's fields are written through).
            emitArg(OP_PUTL, slot);
            withSlots_.push_back(slot);
            withClasses_.push_back(cls);
        }
        stmt(n->kids.back());
        withSlots_.resize(withSlots_.size() - count);
        withClasses_.resize(withClasses_.size() - count);
        return;
    }
    default:
        fail(n->pos, "Statement expected");
    }
}

namespace {
// The position in this array is the comparison code written into the instruction words (Eq 0, Ne
// 1, Lt 2, Gt 3, Le 4, Ge 5), so the order must not change on its own.
const Op kCmpOps[] = {Op::Eq, Op::Ne, Op::Lt, Op::Gt, Op::Le, Op::Ge};
} // namespace

// Sets global and slot only on success. A name that a with object may shadow is refused, since
// reading its slot directly would bypass the test at run time.
bool UnitCompiler::plainVar(const Node *e, bool &global, uint32_t &slot) {
    if (e->kind != NK::Name)
        return false;
    Resolved res = resolve(e, true);
    if ((res.where != Where::Local && res.where != Where::Global) || res.index >= kJvvSlots ||
        withProbe(res) >= 0)
        return false;
    global = res.where == Where::Global;
    slot = res.index;
    return true;
}

int UnitCompiler::varCompare(const Node *e) {
    if (e->kind != NK::Binary || e->kids.size() != 2)
        return -1;
    for (int k = 0; k < 6; ++k) {
        bool g;
        uint32_t slot;
        if (e->op == kCmpOps[k])
            return plainVar(e->kids[0], g, slot) && plainVar(e->kids[1], g, slot) ? k : -1;
    }
    return -1;
}

// Call it only when varCompare(e) is 0 or more, because the results of plainVar are not checked
// here. The instruction takes two words: the jump to patch, then the word with the comparison
// code, the sense and both variables.
size_t UnitCompiler::varCompareJump(const Node *e, bool jumpIfTrue) {
    bool ga = false, gb = false;
    uint32_t a = 0, b = 0;
    plainVar(e->kids[0], ga, a);
    plainVar(e->kids[1], gb, b);
    size_t at = emitJump(OP_JVV);
    r().Code.push_back(JvvWord(uint32_t(varCompare(e)), jumpIfTrue, ga, a, gb, b));
    return at;
}

// Tries the special forms from the narrowest to the widest: two variables, a variable and a 16-bit
// constant, an expression and a small integer, an expression and a string literal. Whatever
// matches none of them is evaluated to a value and tested by JF.
size_t UnitCompiler::condJumpFalse(const Node *e) {
    const Op *cmps = kCmpOps;
    if (varCompare(e) >= 0)
        return varCompareJump(e, false);
    if (e->kind == NK::Binary && e->kids[1]->kind == NK::IntLit && e->kids[1]->ival >= -kMaxArg &&
        e->kids[1]->ival <= kMaxArg) {
        for (uint32_t k = 0; k < 6; ++k) {
            if (e->op != cmps[k])
                continue;
            // A variable against a small constant is read where it lives.
            bool global = false;
            uint32_t slot = 0;
            // The constant must lie in -32768..32767 and the slot below VarConstSlots to fit the
            // single operand word. x < 40000 therefore goes past this branch, and x is pushed as
            // an ordinary expression.
            if (e->kids[1]->ival >= INT16_MIN && e->kids[1]->ival <= INT16_MAX &&
                plainVar(e->kids[0], global, slot) && slot < VarConstSlots) {
                size_t at = emitJump(OP_JFVC);
                r().Code.push_back(VarConstWord(k, global, slot, int32_t(e->kids[1]->ival)));
                return at;
            }
            expr(e->kids[0]);
            size_t at = emitJump(OP_JFCI);
            // The code sits in the top byte and the constant in the low 24 bits, in two's
            // complement. "<= 100" has code 4 and gives 0x04000064; a constant of -1 fills the low
            // bits with 0xFFFFFF.
            r().Code.push_back((k << 24) | (uint32_t(e->kids[1]->ival) & 0xFFFFFFu));
            return at;
        }
    }
    // A comparison with a string literal reads the constant in place.
    if (e->kind == NK::Binary && e->kids.size() == 2 && e->kids[1]->kind == NK::StrLit) {
        for (uint32_t k = 0; k < 6; ++k) {
            if (e->op != cmps[k])
                continue;
            uint32_t c = constIndex(Variant(e->kids[1]->text));
            // The index must fit 24 bits. This is checked before the left operand is emitted, so
            // that leaving for the general path does not evaluate the operand twice.
            if (c > 0xFFFFFF)
                break;
            expr(e->kids[0]);
            return emitJumpCompareConst(k, c, e->kids[1]->text);
        }
    }
    expr(e);
    return emitJump(OP_JF);
}

// Call it right after the last instruction of the loop: breaks are patched to the current
// position, continues to the given target. The entry is popped here, which pairs with the push
// made before the body.
void UnitCompiler::closeLoop(size_t continueTarget) {
    LoopCtx l = std::move(loops_.back());
    loops_.pop_back();
    for (size_t j : l.breaks)
        patch(j);
    for (size_t j : l.continues)
        patchTo(j, continueTarget);
}

// Works from the innermost block outwards. With 3 open blocks and downTo 1, it leaves entry 2,
// then entry 1, and keeps entry 0. A finally body is compiled anew at each such early exit.
void UnitCompiler::unwindTries(size_t downTo) {
    std::vector<TryCtx> saved = tries_;
    for (size_t i = tries_.size(); i > downTo; --i) {
        TryCtx t = saved[i - 1];
        emit(MakeArg(OP_POPTRY, 0));
        if (t.isFinally) {
            // While the finally body is compiled, only the blocks outside it count as open.
            // Otherwise an exit within that body would unwind the same block again and compile the
            // body without end.
            tries_.resize(i - 1);
            stmt(t.finallyBody);
        }
    }
    // The statements after the exit or break are still inside these blocks in the source, so the
    // list is put back.
    tries_ = std::move(saved);
}

void UnitCompiler::exprStmt(const Node *e) {
    switch (e->kind) {
    case NK::Call:
        call(e, false);
        return;
    case NK::Name: {
        // A bare name as a statement is a call without parentheses. Names that denote a routine or
        // a with member are called; a variable or constant is an error.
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
        // The order of the tests matters: a class name or unit name before the dot is not a value,
        // so it must be recognised before expr would push the object of an ordinary method call.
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

void UnitCompiler::assign(const Node *n) {
    const Node *target = n->kids[0];
    const Node *value = n->kids[1];
    if (target->kind == NK::Name) {
        String key = LowerIdent(target->text);
        // Assigning to the function's own name sets its result.
        if (decl_ && decl_->isFunction && key == LowerIdent(decl_->name) && !locals_.count(key)) {
            // This comes before the name is resolved, since it would otherwise be found as a
            // routine and be rejected below. A local with the same name takes precedence over the
            // result.
            expr(value);
            emitArg(OP_STOREL, resultSlot_);
            return;
        }
        Resolved res = resolve(target, true);
        if (res.constLike)
            fail(target->pos, "Cannot assign to a constant");
        // x := x + e appends in place (amortised O(1) for strings).
        if ((res.where == Where::Local || res.where == Where::Global ||
             res.where == Where::RefParam) &&
            value->kind == NK::Binary && value->op == Op::Add && value->kids[0]->kind == NK::Name &&
            LowerIdent(value->kids[0]->text) == key) {
            // Only e is pushed; the instruction reads and updates the variable itself. s := s + a
            // + b does not come here, because it is parsed as (s + a) + b and its left operand is
            // no plain name.
            expr(value->kids[1]);
            emitAB(res.where == Where::Local    ? OP_ADDL
                   : res.where == Where::Global ? OP_ADDG
                                                : OP_ADDR,
                   0, res.index);
            return;
        }
        if (res.where == Where::Routine || res.where == Where::UnitRoutine ||
            res.where == Where::Function || res.where == Where::Class)
            fail(target->pos, "Left side cannot be assigned to");
    }
    if (target->kind == NK::Call)
        fail(target->pos, "Left side cannot be assigned to");
    // a[i] := v on a variable: indexes, then the value, written in place.
    if (target->kind == NK::Index && target->kids[0]->kind == NK::Name &&
        target->kids.size() - 1 <= 8) {
        Resolved res = resolve(target->kids[0], true);
        if (res.where == Where::Local || res.where == Where::Global ||
            res.where == Where::RefParam) {
            uint32_t count = uint32_t(target->kids.size() - 1);
            // a[i] := v with i a variable and v free of calls: the index is read where it
            // lives, after v (which cannot change it).
            if (count == 1 && res.where != Where::RefParam && res.index <= 0xFFFF &&
                target->kids[1]->kind == NK::Name && callFree(value)) {
                Resolved ix = resolve(target->kids[1], true);
                if ((ix.where == Where::Local || ix.where == Where::Global) &&
                    ix.index < kIxvSlots && withProbe(ix) < 0 && withProbe(res) < 0) {
                    expr(value);
                    emitAB(OP_SETIXV,
                           IxvA(res.where == Where::Global, ix.where == Where::Global, ix.index),
                           res.index);
                    return;
                }
            }
            // Here the indexes are evaluated before the value, in contrast to the general path at
            // the end, which evaluates the value first.
            for (uint32_t k = 1; k <= count; ++k)
                expr(target->kids[k]);
            expr(value);
            emitAB(setIxOp(res.where), count, res.index);
            return;
        }
    }
    // Other targets come here, including elements with more than 8 indexes, which storeFromDepth
    // then rejects.
    expr(value);
    storeTop(target);
}

void UnitCompiler::forStmt(const Node *n) {
    const Node *v = n->kids[0];
    Resolved res = resolve(v, true);
    if (res.where != Where::Local && res.where != Where::Global)
        fail(v->pos, "For loop control variable must be a simple variable");
    bool global = res.where == Where::Global;
    // The end value is kept in a hidden local, so it is evaluated once, and after the start value
    // has been assigned to the loop variable. Changes the body makes to variables used in the end
    // expression do not affect the limit.
    uint16_t limit = newLocal();
    expr(n->kids[1]);
    emitArg(global ? OP_STOREG : OP_STOREL, res.index);
    expr(n->kids[2]);
    emitArg(OP_STOREL, limit);
    uint32_t flags = (n->flag ? 1u : 0u) | (global ? 2u : 0u);
    size_t init = emitAB(OP_FORINIT, flags, res.index);
    // Placeholder for the second word of the instruction, filled in by word() once the target is
    // known.
    r().Code.push_back(0);
    size_t body = here();
    loops_.push_back(LoopCtx{{}, {}, tries_.size()});
    stmt(n->kids[3]);
    mark(n->pos); // the step belongs to the for statement, not to the last one of its body
    size_t step = emitAB(OP_FORL, flags, res.index);
    r().Code.push_back(0);
    size_t end = here();
    auto word = [&](size_t at, size_t target) {
        // Offsets count from the word after the two-word instruction. With FORINIT at 100 and a
        // body of 10 words, the body starts at 102, FORL is at 112 and the end at 114: the offsets
        // are 12 and -12. The limit slot takes the upper 16 bits and the offset the lower 16, so
        // slot 3 with offset 12 gives 0x0003000C.
        int64_t off = int64_t(target) - int64_t(at + 2);
        if (off > 32767 || off < -32768)
            fail(n->pos, "Loop body too large");
        r().Code[at + 1] = (uint32_t(limit) << 16) | (uint32_t(off) & 0xFFFFu);
    };
    word(init, end);
    word(step, body);
    // continue goes to the step instruction, so the loop variable still advances.
    closeLoop(step);
}

// The selector is stored in a hidden local, so it is evaluated once however many labels are
// tested. The children are the selector, the branches and the else part, which may be null: 4
// children mean 2 branches. Branches are tested in source order and the first match wins.
void UnitCompiler::caseStmt(const Node *n) {
    uint16_t t = newLocal();
    expr(n->kids[0]);
    emitArg(OP_STOREL, t);
    std::vector<size_t> ends;
    size_t branches = n->kids.size() - 2;
    for (size_t b = 1; b <= branches; ++b) {
        const Node *br = n->kids[b];
        std::vector<size_t> hits;
        // The last child of a branch is its body, the others are labels. For "1, 5..9: S", both
        // the test for 1 and the range test jump to the start of S; if neither holds, the jump
        // after them leads to the next branch.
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

void UnitCompiler::tryExcept(const Node *n) {
    int depthAtTry = depth_;
    size_t t = emitJump(OP_TRY);
    tries_.push_back(TryCtx{false, nullptr});
    stmt(n->kids[0]);
    // The block is closed before the handlers are compiled, so an exit or break inside a handler
    // emits no POPTRY for it.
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
        // A temporary name node lets classOf look up the class name of the handler as it would any
        // other name.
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
                // The handler's variable gets a fresh slot and hides a local of the same name. The
                // old slot is remembered and restored after the body, so the outer variable keeps
                // its value.
                hadVar = true;
                oldSlot = it->second;
            }
            uint16_t v = newLocal();
            emitArg(OP_LOADL, exc);
            emitArg(OP_STOREL, v);
            locals_[varKey] = v;
        }
        size_t scopeFrom = r().Code.size();
        stmt(on->kids[0]);
        if (!on->text.empty()) {
            // Records that the name belongs to this slot only for the code of the handler's body.
            r().LocalNames.push_back(
                LocalName{varKey, locals_[varKey], uint32_t(scopeFrom), uint32_t(r().Code.size())});
            if (hadVar)
                locals_[varKey] = oldSlot;
            else
                locals_.erase(varKey);
        }
        ends.push_back(emitJump(OP_JMP));
        patch(next);
    }
    // An exception no handler matched runs the else part when there is one; otherwise it is raised
    // again for the enclosing blocks.
    if (n->kids.back()) {
        stmt(n->kids.back());
        ends.push_back(emitJump(OP_JMP));
    } else {
        emitArg(OP_RERAISE, exc);
    }
    // Popped only after the else part, so a bare raise is allowed there too.
    handlerExc_.pop_back();
    for (size_t e : ends)
        patch(e);
    patch(jEnd);
    depth_ = depthAtTry;
}

// The finally body is compiled once for the normal way out and once for the way taken by an
// exception. Its node is also put in tries_, from where unwindTries compiles it for exit, break
// and continue.
void UnitCompiler::tryFinally(const Node *n) {
    int depthAtTry = depth_;
    size_t t = emitJump(OP_TRY);
    tries_.push_back(TryCtx{true, n->kids[1]});
    stmt(n->kids[0]);
    tries_.pop_back();
    // The handler is dropped before the finally body runs, so an exception raised in that body
    // goes outwards instead of entering the second copy.
    emit(MakeArg(OP_POPTRY, 0));
    stmt(n->kids[1]);
    size_t jEnd = emitJump(OP_JMP);
    patch(t);
    depth_ = depthAtTry + 1;
    uint16_t exc = newLocal();
    // The exception is moved from the stack to a local while the body runs, then raised again from
    // there, so this path does not reach the code after the statement by itself.
    emitArg(OP_STOREL, exc);
    stmt(n->kids[1]);
    emitArg(OP_RERAISE, exc);
    patch(jEnd);
    depth_ = depthAtTry;
}

} // namespace nv::engine::compiler_detail
