// Serializer: the verifier of compiled units (indexes, jump targets, stack depths).
#include "scripting/engine/Serializer.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Lexer.h"

#include <string>
#include <vector>

namespace nv::engine {

namespace {

// Checks compiled code by simulating it without running it. VerifyCompiledUnit tests the entry
// points and export tables, then gives each routine its own RoutineVerifier, which marks
// instruction starts and follows the paths from position 0 with a worklist of positions. For each
// position reached, step checks the operands, applies the stack and handler effects and passes the
// result to the successors through enter. VerifyUnitCalls is a later pass: it relies on code and
// export indexes already verified in the calling unit and in the units it is given. Failures end
// in an ECodeStreamError, and those tied to an instruction go through reject, which adds routine,
// unit and position.
[[noreturn]] void reject(const CompiledUnit &u, size_t routine, size_t pc, const std::string &why) {
    throw ECodeStreamError("compiled code rejected: " + why + " (routine " +
                           std::to_string(routine) + " of unit '" + StringToUtf8(u.Name) +
                           "', position " + std::to_string(pc) + ")");
}

// The three kind tests are passed to import() as function pointers, so an instruction that needs a
// class, a storage place or something callable rejects an import of another kind.
bool isClass(ImportKind k) {
    return k == ImportKind::Class;
}
bool isStorage(ImportKind k) {
    // Implicit counts as storage, so instructions that read or write an import accept it, while
    // the call instructions do not.
    return k == ImportKind::Variable || k == ImportKind::Overlay || k == ImportKind::UnitGlobal ||
           k == ImportKind::Implicit;
}
bool isCallable(ImportKind k) {
    return k == ImportKind::Function || k == ImportKind::UnitRoutine;
}

// Verifies one routine and stops at the first violation by raising. It keeps references to the
// unit and the routine, so both must outlive it. The start_, depth_ and tries_ vectors are indexed
// by code position and sized for this routine only.
class RoutineVerifier {
public:
    RoutineVerifier(const CompiledUnit &u, size_t index)
        : u_(u), ri_(index), r_(u.Routines[index]) {}

    // Works in the order the later checks need: counts first, then instruction boundaries, then
    // the tables that refer to positions, and last the stack depths, which index the code freely
    // because the boundaries are known.
    void run() {
        const size_t n = r_.Code.size();
        // Parameters are part of the locals, so RequiredCount <= ParamCount <= LocalCount must
        // hold. The subtraction in the next check depends on this.
        if (r_.RequiredCount > r_.ParamCount || r_.ParamCount > r_.LocalCount)
            bad(0, "parameter counts do not fit the locals");
        // One default per optional parameter: with ParamCount 3 and RequiredCount 1, exactly two
        // defaults must be present.
        if (r_.Defaults.size() != size_t(r_.ParamCount - r_.RequiredCount))
            bad(0, "default values do not match the optional parameters");
        // A negative Parent means there is no enclosing routine. A longer cycle through several
        // routines passes here; up() still ends on one, because its level count bounds the walk.
        if (r_.Parent >= 0 && (size_t(r_.Parent) >= u_.Routines.size() || size_t(r_.Parent) == ri_))
            bad(0, "enclosing routine out of range");
        // Instruction boundaries.
        start_.assign(n + 1, false);
        // This pass covers the whole code, reachable or not, and external routines too.
        // VerifyUnitCalls later steps through the code by instruction length and depends on that.
        for (size_t pc = 0; pc < n;) {
            start_[pc] = true;
            const Opcode op = OpOf(r_.Code[pc]);
            // Has to come before OpcodeWords and the other table lookups, which are asked only
            // about known opcodes.
            if (op >= OP_COUNT)
                bad(pc, "unknown instruction");
            // An instruction may end exactly at n but not beyond it, so step can read the second
            // word of a two-word instruction without a bounds check.
            pc += size_t(OpcodeWords(op));
            if (pc > n)
                bad(pc, "instruction cut off at the end of the code");
        }
        // The end counts as a boundary, but target() still refuses it as a jump target, since it
        // compares with the code size first.
        start_[n] = true;
        for (const LineEntry &l : r_.Lines)
            if (l.Pc > n)
                bad(l.Pc, "line table position beyond the code");
        // FromPc and ToPc delimit a range that may reach the end of the code, so ToPc equal to n
        // is accepted.
        for (const LocalName &ln : r_.LocalNames)
            if (ln.Slot >= r_.LocalCount || ln.FromPc > ln.ToPc || ln.ToPc > n)
                bad(ln.FromPc, "local name outside the routine's locals or code");
        // An external routine has no paths to follow; its counts, tables and any code words have
        // been checked by now.
        if (r_.IsExternal)
            return;
        if (n == 0)
            bad(0, "routine without code");
        // Stack depths over every path: each position is reached with one depth.
        depth_.assign(n, -1);
        tries_.assign(n, 0);
        // Execution starts at position 0 with an empty operand stack and no handlers.
        enter(0, 0, 0, 0);
        // Ends because enter queues a position only on its first visit, so each one is stepped at
        // most once, loops included.
        while (!work_.empty()) {
            const size_t pc = work_.back();
            work_.pop_back();
            step(pc, depth_[pc], tries_[pc]);
        }
    }

private:
    [[noreturn]] void bad(size_t pc, const std::string &why) { reject(u_, ri_, pc, why); }

    // tries: exception handlers the routine has registered and not yet removed.
    void enter(size_t from, int64_t to, int depth, int tries) {
        // Checked before depth_ and tries_ are indexed with the target.
        target(from, to);
        if (depth < 0 || uint32_t(depth) > r_.MaxStack)
            bad(from, "operand stack beyond the routine's size");
        int &d = depth_[size_t(to)];
        int &t = tries_[size_t(to)];
        if (d == -1) {
            d = depth;
            t = tries;
            work_.push_back(size_t(to));
        } else if (d != depth || t != tries) {
            bad(from, "paths reach position " + std::to_string(to) +
                          " with different stack depths or handlers");
        }
    }

    void local(size_t pc, int64_t slot) {
        if (slot < 0 || slot >= int64_t(r_.LocalCount))
            bad(pc, "local slot out of range");
    }
    void global(size_t pc, int64_t g) {
        if (g < 0 || uint64_t(g) >= u_.GlobalNames.size())
            bad(pc, "global out of range");
    }
    // A global or a local slot, as the operand's flag says.
    void variable(size_t pc, bool isGlobal, int64_t slot) {
        if (isGlobal)
            global(pc, slot);
        else
            local(pc, slot);
    }
    // A target must be the first word of an instruction. Landing on the second word of a two-word
    // instruction would run its data as an opcode.
    void target(size_t pc, int64_t t) {
        if (t < 0 || size_t(t) >= r_.Code.size() || !start_[size_t(t)])
            bad(pc, "jump target outside the routine or inside an instruction");
    }
    // Returns the import after checking its index and, when a kind test is given, its kind; a null
    // test accepts every kind.
    const Import &import(size_t pc, int64_t i, bool (*kind)(ImportKind)) {
        if (i < 0 || size_t(i) >= u_.Imports.size())
            bad(pc, "import out of range");
        const Import &im = u_.Imports[size_t(i)];
        if (kind && !kind(im.Kind))
            bad(pc, "import of the wrong kind");
        return im;
    }
    // The routine levels up the chain of enclosing routines.
    const Routine &up(size_t pc, uint32_t levels) {
        const Routine *r = &r_;
        for (uint32_t k = 0; k < levels; ++k) {
            if (r->Parent < 0 || size_t(r->Parent) >= u_.Routines.size())
                bad(pc, "no enclosing routine that many levels up");
            r = &u_.Routines[size_t(r->Parent)];
        }
        return *r;
    }
    // The count is 64 bits wide, so the v + 1 that ArgcObj passes cannot overflow.
    void need(size_t pc, int depth, int64_t count) {
        if (count < 0 || count > depth)
            bad(pc, "instruction takes more values than the stack holds");
    }

    // The routine the operand names (CALL, CALLD, CALLVI).
    const Routine &routine(size_t pc, uint32_t index) {
        if (index >= u_.Routines.size())
            bad(pc, "routine out of range");
        return u_.Routines[index];
    }
    // A local or a global, as a selector operand says (LENV, POSKV, GETPV).
    void selected(size_t pc, uint32_t selector, int64_t slot) {
        if (selector == 0)
            local(pc, slot);
        else if (selector == 1)
            global(pc, slot);
        else if (selector == 2)
            import(pc, slot, isStorage);
        else
            bad(pc, "unknown variable kind");
    }
    void comparison(size_t pc, uint32_t cmp) {
        if (cmp > 5)
            bad(pc, "unknown comparison");
    }
    // The RET 2 slot that RETST and RETMV stand for together with themselves.
    void returnFollows(size_t pc, size_t next, uint32_t slot) {
        if (next >= r_.Code.size() || r_.Code[next] != MakeAB(OP_RET, 2, slot))
            bad(pc, "store and return without its return");
    }

    // One operand field: v is its value (Arg signed, A, B or the extra word), i the
    // instruction, for kinds that depend on another field.
    void operand(Operand kind, int64_t v, size_t pc, Instr i, int depth, size_t next) {
        const uint32_t a = AOf(i), b = BOf(i);
        const uint32_t u = uint32_t(v);
        switch (kind) {
        case Operand::No:
        case Operand::Any:
            return;
        case Operand::Const:
            if (v < 0 || size_t(v) >= u_.Constants.size())
                bad(pc, "constant out of range");
            return;
        case Operand::Count:
            // The pop count takes them; only a negative count is wrong in itself.
            if (v < 0)
                bad(pc, "negative count");
            return;
        // Positions count from 1, so a depth of 3 allows 1 to 3 and an empty stack allows none.
        case Operand::Depth:
            if (v < 1 || v > depth)
                bad(pc, "stack position out of range");
            return;
        case Operand::Local:
            local(pc, v);
            return;
        case Operand::Global:
            global(pc, v);
            return;
        case Operand::Storage:
            import(pc, v, isStorage);
            return;
        case Operand::ClassImp:
            import(pc, v, isClass);
            return;
        case Operand::CallImp:
            import(pc, v, isCallable);
            return;
        case Operand::Name:
            if (v < 0 || size_t(v) >= u_.Names.size())
                bad(pc, "member name out of range");
            return;
        case Operand::Argc:
            need(pc, depth, v);
            return;
        // One value more than the argument count has to be on the stack, for the object.
        case Operand::ArgcObj:
            need(pc, depth, v + 1);
            return;
        case Operand::ArgcAll:
            // CALL leaves the arguments below the result: the callee must take all of them.
            if (u != routine(pc, b).ParamCount)
                bad(pc, "argument count does not fit the routine");
            need(pc, depth, v);
            return;
        // Fewer arguments than parameters are accepted here, unlike ArgcAll, which needs the exact
        // count.
        case Operand::ArgcUpTo:
            if (u > routine(pc, b).ParamCount)
                bad(pc, "argument count does not fit the routine");
            need(pc, depth, v);
            return;
        case Operand::Routine:
            routine(pc, u);
            return;
        case Operand::Routine1:
            if (routine(pc, u).ParamCount < 1)
                bad(pc, "argument count does not fit the routine");
            return;
        case Operand::Levels:
            up(pc, u);
            return;
        // The slot is checked against the locals of the routine that field A's levels lead to, not
        // against this routine's own.
        case Operand::UpLocal:
            if (u >= up(pc, a).LocalCount)
                bad(pc, "local of the enclosing routine out of range");
            return;
        case Operand::Jump:
            target(pc, int64_t(next) + v);
            return;
        // For an instruction at 10 with its comparison word at 11, next is 12; an offset of 5
        // gives 12 + 5 - 1 = 16, which is 11 + 5.
        case Operand::JumpW:
            // The offset counts from the comparison word.
            target(pc, int64_t(next) + v - 1);
            return;
        case Operand::Handler:
            target(pc, int64_t(next) + v);
            return;
        // Bit 0x80 selects a global and the low seven bits are the slot: 0x85 is global 5, 0x05 is
        // local 5.
        case Operand::MovVar:
            variable(pc, u & 0x80, u & 0x7F);
            return;
        case Operand::VarImm:
            variable(pc, u & 0x80, u & 63);
            return;
        case Operand::IxvIndex:
            variable(pc, IxvIndexGlobal(u), IxvIndexSlot(u));
            return;
        case Operand::IxvBox:
            variable(pc, IxvContainerGlobal(a), u);
            return;
        case Operand::IxvbBox:
            variable(pc, IxvContainerGlobal(a), u & ~kIxvbTrue);
            return;
        case Operand::SelLG:
            if (u > 1)
                bad(pc, "unknown variable kind");
            return;
        case Operand::SelLGX:
            if (u > 2)
                bad(pc, "unknown variable kind");
            return;
        case Operand::SelVar:
            selected(pc, a, v);
            return;
        case Operand::ForFlags:
            if (u > 3)
                bad(pc, "unknown loop flags");
            return;
        // Bit 2 of field A marks the loop variable as a global, so A values 2 and 3 check B
        // against the globals, 0 and 1 against the locals.
        case Operand::ForVar:
            variable(pc, a & 2, u);
            return;
        // The high half is a local slot and the low half a signed offset. 0x0003FFF6 names slot 3
        // and jumps by -10, so with next at 22 the target is 12.
        case Operand::ForWord:
            local(pc, u >> 16);
            target(pc, int64_t(next) + int16_t(u & 0xFFFF));
            return;
        // Kind 1 takes its result from the stack and so needs a value there; kind 2 takes it from
        // the local in field B, which RetLocal checks.
        case Operand::RetKind:
            if (u > 2)
                bad(pc, "unknown return kind");
            if (u == 1)
                need(pc, depth, 1);
            return;
        case Operand::RetLocal:
            if (a == 2)
                local(pc, u);
            return;
        case Operand::StoreRet:
        case Operand::MovRet:
            local(pc, v);
            returnFollows(pc, next, u);
            return;
        case Operand::Dims:
            if (u < 1)
                bad(pc, "array without dimensions");
            return;
        case Operand::CmpInt:
            comparison(pc, u >> 24);
            return;
        // The top byte is the comparison and the low 24 bits a constant index: 0x02000007 is
        // comparison 2 with constant 7.
        case Operand::CmpConst:
            comparison(pc, u >> 24);
            if ((u & 0xFFFFFF) >= u_.Constants.size())
                bad(pc, "constant out of range");
            return;
        case Operand::JvvVars:
            comparison(pc, WordCmp(u));
            variable(pc, JvvAGlobal(u), JvvA(u));
            variable(pc, JvvBGlobal(u), JvvB(u));
            return;
        case Operand::VarConst:
            comparison(pc, WordCmp(u));
            variable(pc, VarConstGlobal(u), VarConstSlot(u));
            return;
        // The low half is the container's slot. The upper half holds the index variable and the
        // container's global flag, and must fit in one byte.
        case Operand::IxvJump:
            if ((u >> 16) > 0xFF)
                bad(pc, "unknown operand");
            variable(pc, IxvContainerGlobal(u >> 16), u & 0xFFFF);
            variable(pc, IxvIndexGlobal(u >> 16), IxvIndexSlot(u >> 16));
            return;
        case Operand::IxkChar:
            comparison(pc, WordCmp(u));
            variable(pc, IxvContainerGlobal(IxkIxvA(u)), IxkContainer(u));
            variable(pc, IxvIndexGlobal(IxkIxvA(u)), IxvIndexSlot(IxkIxvA(u)));
            return;
        }
        bad(pc, "unknown operand kind");
    }

    // Checks one instruction with the state in which it is reached, then hands the resulting state
    // to its successors. The order matters: operands are validated before the pop count and the
    // jump targets derived from them are used.
    void step(size_t pc, int depth, int tries) {
        const Instr i = r_.Code[pc];
        const Opcode op = OpOf(i);
        const int64_t arg = ArgOf(i);
        const OpFormat format = OpcodeFormat(op);
        const size_t next = pc + size_t(OpcodeWords(op));
        // One-word instructions get a zero here, so the extra word is never read from the
        // following instruction.
        const Instr w = OpcodeWords(op) == 2 ? r_.Code[pc + 1] : 0;
        // Operands: every field, as the instruction table declares it.
        const OpOperands kinds = OpcodeOperands(op);
        // In the argument forms the A operand is the whole signed argument; in the others it is
        // the A field.
        const bool argForm = format == OpFormat::Arg || format == OpFormat::ArgW;
        operand(kinds.A, argForm ? arg : int64_t(AOf(i)), pc, i, depth, next);
        operand(kinds.B, int64_t(BOf(i)), pc, i, depth, next);
        operand(kinds.Word, int64_t(w), pc, i, depth, next);
        // Stack effect.
        const int pops = OpcodePops(i), pushes = OpcodePushes(i);
        need(pc, depth, pops);
        const int after = depth - pops + pushes;
        if (after < 0 || uint32_t(after) > r_.MaxStack)
            bad(pc, "operand stack beyond the routine's size");
        // Handlers: TRY registers one, POPTRY removes the routine's last; a routine returns
        // with none left (they would outlive its frame).
        int triesAfter = tries;
        if (op == OP_TRY)
            ++triesAfter;
        else if (op == OP_POPTRY && --triesAfter < 0)
            bad(pc, "handler removed that was never registered");
        else if (op == OP_RET && tries != 0)
            bad(pc, "routine returns with a handler registered");
        if (triesAfter > 1000)
            bad(pc, "handlers nested too deeply");
        // Successors: the jump targets the operands name (already checked), then the next
        // instruction unless this one never falls through.
        const int64_t field[3] = {argForm ? arg : int64_t(AOf(i)), int64_t(BOf(i)), int64_t(w)};
        const Operand kind[3] = {kinds.A, kinds.B, kinds.Word};
        for (int f = 0; f < 3; ++f) {
            if (kind[f] == Operand::Jump)
                enter(pc, int64_t(next) + field[f], after, triesAfter);
            else if (kind[f] == Operand::JumpW)
                enter(pc, int64_t(next) + field[f] - 1, after, triesAfter);
            else if (kind[f] == Operand::ForWord)
                enter(pc, int64_t(next) + int16_t(field[f] & 0xFFFF), after, triesAfter);
            else if (kind[f] == Operand::Handler)
                // The handler starts with the exception on the stack as it was at TRY.
                enter(pc, int64_t(next) + field[f], after + 1, tries);
        }
        // Control does not continue to the next position after these four. JMP has already entered
        // its target in the loop above.
        if (op == OP_RET || op == OP_RAISE || op == OP_RERAISE || op == OP_JMP)
            return;
        if (next >= r_.Code.size())
            bad(pc, "code runs past the end of the routine");
        enter(pc, int64_t(next), after, triesAfter);
    }

    const CompiledUnit &u_;
    size_t ri_;
    const Routine &r_;
    std::vector<bool> start_;
    std::vector<int> depth_;
    std::vector<int> tries_;
    std::vector<size_t> work_;
};

} // namespace

// A unit without routines fails the first test, since no index is below 0. The range tests also
// stand before the ParamCount tests, which index Routines.
void VerifyCompiledUnit(const CompiledUnit &unit) {
    const size_t n = unit.Routines.size();
    if (unit.MainRoutine >= n || unit.InitRoutine >= n ||
        unit.Routines[unit.MainRoutine].ParamCount != 0 ||
        unit.Routines[unit.InitRoutine].ParamCount != 0)
        throw ECodeStreamError(std::string_view("compiled code rejected: no main routine"));
    // VerifyUnitCalls uses these indexes without checking them again, so they must be proven here.
    for (const auto &[name, idx] : unit.RoutineExports)
        if (idx >= n)
            throw ECodeStreamError(
                std::string_view("compiled code rejected: exported routine out of range"));
    for (const auto &[name, idx] : unit.GlobalExports)
        if (idx >= unit.GlobalNames.size())
            throw ECodeStreamError(
                std::string_view("compiled code rejected: exported global out of range"));
    for (size_t r = 0; r < n; ++r)
        RoutineVerifier(unit, r).run();
}

// Looks for the imported routine by unit name and then export name. A call whose unit or export is
// not among units passes without a complaint.
void VerifyUnitCalls(const CompiledUnit &unit,
                     const std::vector<std::shared_ptr<const CompiledUnit>> &units) {
    for (size_t ri = 0; ri < unit.Routines.size(); ++ri) {
        const auto &code = unit.Routines[ri].Code;
        for (size_t pc = 0; pc < code.size(); pc += size_t(OpcodeWords(OpOf(code[pc])))) {
            // Unreachable code is not verified (and never runs): skip what it names.
            if ((OpOf(code[pc]) != OP_CALLX && OpOf(code[pc]) != OP_CALLXD) ||
                BOf(code[pc]) >= unit.Imports.size())
                continue;
            const Import &im = unit.Imports[BOf(code[pc])];
            if (im.Kind != ImportKind::UnitRoutine)
                continue;
            // The unit name is lowered on both sides, but export names are compared as stored, so
            // RoutineExports must hold lowered names for a match.
            const String unitKey = LowerIdent(im.Unit), key = LowerIdent(im.Name);
            for (const auto &u : units) {
                if (!u || LowerIdent(u->Name) != unitKey)
                    continue;
                // Field A is the argument count: a call with A = 1 to an exported routine with two
                // parameters is rejected.
                for (const auto &[name, idx] : u->RoutineExports)
                    if (name == key && u->Routines[idx].ParamCount != AOf(code[pc]))
                        reject(unit, ri, pc, "argument count does not fit the unit's routine");
            }
        }
    }
}

} // namespace nv::engine
