// Serializer: the verifier of compiled units (indexes, jump targets, stack depths).
#include "scripting/engine/Serializer.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Lexer.h"

#include <string>
#include <vector>

namespace nv::engine {

namespace {

[[noreturn]] void reject(const CompiledUnit &u, size_t routine, size_t pc, const std::string &why) {
    throw ECodeStreamError("compiled code rejected: " + why + " (routine " +
                           std::to_string(routine) + " of unit '" + StringToUtf8(u.Name) +
                           "', position " + std::to_string(pc) + ")");
}

bool isClass(ImportKind k) {
    return k == ImportKind::Class;
}
bool isStorage(ImportKind k) {
    return k == ImportKind::Variable || k == ImportKind::Overlay || k == ImportKind::UnitGlobal ||
           k == ImportKind::Implicit;
}
bool isCallable(ImportKind k) {
    return k == ImportKind::Function || k == ImportKind::UnitRoutine;
}

class RoutineVerifier {
public:
    RoutineVerifier(const CompiledUnit &u, size_t index)
        : u_(u), ri_(index), r_(u.Routines[index]) {}

    void run() {
        const size_t n = r_.Code.size();
        if (r_.RequiredCount > r_.ParamCount || r_.ParamCount > r_.LocalCount)
            bad(0, "parameter counts do not fit the locals");
        if (r_.Defaults.size() != size_t(r_.ParamCount - r_.RequiredCount))
            bad(0, "default values do not match the optional parameters");
        if (r_.Parent >= 0 && (size_t(r_.Parent) >= u_.Routines.size() || size_t(r_.Parent) == ri_))
            bad(0, "enclosing routine out of range");
        // Instruction boundaries.
        start_.assign(n + 1, false);
        for (size_t pc = 0; pc < n;) {
            start_[pc] = true;
            const Opcode op = OpOf(r_.Code[pc]);
            if (op >= OP_COUNT)
                bad(pc, "unknown instruction");
            pc += size_t(OpcodeWords(op));
            if (pc > n)
                bad(pc, "instruction cut off at the end of the code");
        }
        start_[n] = true;
        for (const LineEntry &l : r_.Lines)
            if (l.Pc > n)
                bad(l.Pc, "line table position beyond the code");
        for (const LocalName &ln : r_.LocalNames)
            if (ln.Slot >= r_.LocalCount || ln.FromPc > ln.ToPc || ln.ToPc > n)
                bad(ln.FromPc, "local name outside the routine's locals or code");
        if (r_.IsExternal)
            return;
        if (n == 0)
            bad(0, "routine without code");
        // Stack depths over every path: each position is reached with one depth.
        depth_.assign(n, -1);
        tries_.assign(n, 0);
        enter(0, 0, 0, 0);
        while (!work_.empty()) {
            const size_t pc = work_.back();
            work_.pop_back();
            step(pc, depth_[pc], tries_[pc]);
        }
    }

private:
    [[noreturn]] void bad(size_t pc, const std::string &why) { reject(u_, ri_, pc, why); }

    // tries: exception handlers the routine has registered and not yet removed.
    void enter(size_t from, int64_t target, int depth, int tries) {
        if (target < 0 || size_t(target) >= r_.Code.size() || !start_[size_t(target)])
            bad(from, "jump target outside the routine or inside an instruction");
        if (depth < 0 || uint32_t(depth) > r_.MaxStack)
            bad(from, "operand stack beyond the routine's size");
        int &d = depth_[size_t(target)];
        int &t = tries_[size_t(target)];
        if (d == -1) {
            d = depth;
            t = tries;
            work_.push_back(size_t(target));
        } else if (d != depth || t != tries) {
            bad(from, "paths reach position " + std::to_string(target) +
                          " with different stack depths or handlers");
        }
    }

    void local(size_t pc, uint32_t slot) {
        if (slot >= r_.LocalCount)
            bad(pc, "local slot out of range");
    }
    void global(size_t pc, uint32_t g) {
        if (g >= u_.GlobalNames.size())
            bad(pc, "global out of range");
    }
    // A global or a local slot, as the operand's flag says.
    void variable(size_t pc, bool isGlobal, uint32_t slot) {
        if (isGlobal)
            global(pc, slot);
        else
            local(pc, slot);
    }
    void name(size_t pc, uint32_t n) {
        if (n >= u_.Names.size())
            bad(pc, "member name out of range");
    }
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
    void need(size_t pc, int depth, int64_t count) {
        if (count < 0 || count > depth)
            bad(pc, "instruction takes more values than the stack holds");
    }

    void step(size_t pc, int depth, int tries) {
        const Instr i = r_.Code[pc];
        const Opcode op = OpOf(i);
        const int64_t arg = ArgOf(i);
        const uint32_t a = AOf(i), b = BOf(i);
        const size_t next = pc + size_t(OpcodeWords(op));
        const Instr w = OpcodeWords(op) == 2 ? r_.Code[pc + 1] : 0;
        // Operands.
        switch (op) {
        case OP_PUSHK:
        case OP_REFK:
            if (arg < 0 || size_t(arg) >= u_.Constants.size())
                bad(pc, "constant out of range");
            break;
        case OP_POPN:
        case OP_NEWARR:
        case OP_DROPUNDER:
            if (arg < 0)
                bad(pc, "negative count");
            break;
        case OP_PEEK:
            if (arg < 1 || arg > depth)
                bad(pc, "stack position out of range");
            break;
        case OP_RETST:
            // The return that follows it is the one it stands for.
            if (next >= r_.Code.size() || r_.Code[next] != MakeAB(OP_RET, 2, uint32_t(arg)))
                bad(pc, "RETST without its return");
            [[fallthrough]];
        case OP_LOADL:
        case OP_STOREL:
        case OP_LOADR:
        case OP_STORER:
        case OP_REFL:
        case OP_RERAISE:
            if (arg < 0)
                bad(pc, "local slot out of range");
            local(pc, uint32_t(arg));
            break;
        case OP_LOADG:
        case OP_STOREG:
        case OP_REFG:
            if (arg < 0)
                bad(pc, "global out of range");
            global(pc, uint32_t(arg));
            break;
        case OP_LOADX:
        case OP_STOREX:
        case OP_REFX:
            import(pc, arg, isStorage);
            break;
        case OP_IS:
        case OP_MKREC:
        case OP_CLASS:
        case OP_EXCLASS:
            import(pc, arg, isClass);
            break;
        case OP_LOADL2:
            local(pc, a);
            local(pc, b);
            break;
        case OP_RETMV:
            if (next >= r_.Code.size() || r_.Code[next] != MakeAB(OP_RET, 2, b))
                bad(pc, "RETMV without its return");
            [[fallthrough]];
        case OP_MOVL:
        case OP_MOVG:
            variable(pc, a & 0x80, a & 0x7F);
            variable(pc, op == OP_MOVG, b);
            break;
        case OP_JFVC:
            if (WordCmp(w) > 5)
                bad(pc, "unknown comparison");
            variable(pc, VarConstGlobal(w), VarConstSlot(w));
            break;
        case OP_ADDKL:
        case OP_ADDKG:
            if (a >= u_.Constants.size())
                bad(pc, "constant out of range");
            variable(pc, op == OP_ADDKG, b);
            break;
        case OP_PUSHVI:
            variable(pc, a & 0x80, a & 63);
            break;
        case OP_CALLVI:
            variable(pc, a & 0x80, a & 63);
            if (b >= u_.Routines.size())
                bad(pc, "routine out of range");
            if (u_.Routines[b].ParamCount < 1)
                bad(pc, "argument count does not fit the routine");
            break;
        case OP_GETIXV:
        case OP_SETIXV:
            variable(pc, IxvContainerGlobal(a), b);
            variable(pc, IxvIndexGlobal(a), IxvIndexSlot(a));
            break;
        case OP_SETIXVB:
            variable(pc, IxvContainerGlobal(a), b & ~kIxvbTrue);
            variable(pc, IxvIndexGlobal(a), IxvIndexSlot(a));
            break;
        case OP_JFIXV:
            if ((w >> 16) > 0xFF)
                bad(pc, "unknown operand");
            variable(pc, IxvContainerGlobal(w >> 16), w & 0xFFFF);
            variable(pc, IxvIndexGlobal(w >> 16), IxvIndexSlot(w >> 16));
            break;
        case OP_LENV:
        case OP_POSKV:
            if (a > 1)
                bad(pc, "unknown operand");
            variable(pc, a == 1, b);
            if (op == OP_POSKV && w >= u_.Constants.size())
                bad(pc, "constant out of range");
            break;
        case OP_JFIXK:
            if (WordCmp(w) > 5)
                bad(pc, "unknown comparison");
            variable(pc, IxvContainerGlobal(IxkIxvA(w)), IxkContainer(w));
            variable(pc, IxvIndexGlobal(IxkIxvA(w)), IxvIndexSlot(IxkIxvA(w)));
            break;
        case OP_LOADG2:
            global(pc, a);
            global(pc, b);
            break;
        case OP_SETIXR:
        case OP_SETIXL:
        case OP_GETIXL:
        case OP_INCL:
        case OP_ADDL:
        case OP_ADDIL:
        case OP_ADDR:
            local(pc, b);
            break;
        case OP_SETIXG:
        case OP_GETIXG:
        case OP_ADDG:
        case OP_ADDIG:
            global(pc, b);
            break;
        case OP_REFUP:
        case OP_LOADUP:
        case OP_STOREUP:
            if (b >= up(pc, a).LocalCount)
                bad(pc, "local of the enclosing routine out of range");
            break;
        case OP_COPYL:
        case OP_COPYLM:
            need(pc, depth, a);
            if (a < 1)
                bad(pc, "stack position out of range");
            local(pc, b);
            break;
        case OP_COPYG:
        case OP_COPYGM:
            need(pc, depth, a);
            if (a < 1)
                bad(pc, "stack position out of range");
            global(pc, b);
            break;
        case OP_COPYX:
            need(pc, depth, a);
            if (a < 1)
                bad(pc, "stack position out of range");
            import(pc, b, isStorage);
            break;
        case OP_CALL:
        case OP_CALLD:
            if (b >= u_.Routines.size())
                bad(pc, "routine out of range");
            // CALL leaves the arguments below the result: the callee must take all of them.
            if (op == OP_CALL ? a != u_.Routines[b].ParamCount : a > u_.Routines[b].ParamCount)
                bad(pc, "argument count does not fit the routine");
            need(pc, depth, a);
            break;
        case OP_CALLX:
        case OP_CALLXD:
            import(pc, b, isCallable);
            need(pc, depth, a);
            break;
        case OP_CALLM:
            name(pc, b);
            need(pc, depth, int64_t(a) + 1);
            break;
        case OP_CALLC:
            import(pc, b, isClass);
            name(pc, w);
            need(pc, depth, a);
            break;
        case OP_HASM:
        case OP_GETP:
        case OP_SETP:
        case OP_GETPIX:
        case OP_SETPIX:
            name(pc, b);
            break;
        case OP_GETPV:
            name(pc, b);
            if (a == 0)
                local(pc, w);
            else if (a == 1)
                global(pc, w);
            else if (a == 2)
                import(pc, w, isStorage);
            else
                bad(pc, "unknown variable kind");
            break;
        case OP_MKARR:
            if (a < 1)
                bad(pc, "array without dimensions");
            break;
        case OP_RET:
            if (a > 2)
                bad(pc, "unknown return kind");
            if (a == 1)
                need(pc, depth, 1);
            if (a == 2)
                local(pc, b);
            break;
        case OP_JFCK:
            if ((w & 0xFFFFFF) >= u_.Constants.size())
                bad(pc, "constant out of range");
            break;
        case OP_JVV:
            if (WordCmp(w) > 5)
                bad(pc, "unknown comparison");
            if (JvvAGlobal(w))
                global(pc, JvvA(w));
            else
                local(pc, JvvA(w));
            if (JvvBGlobal(w))
                global(pc, JvvB(w));
            else
                local(pc, JvvB(w));
            break;
        case OP_FORL:
        case OP_FORINIT:
            if (a > 3)
                bad(pc, "unknown loop flags");
            if (a & 2)
                global(pc, b);
            else
                local(pc, b);
            local(pc, w >> 16);
            break;
        default:
            break;
        }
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
        // Successors.
        switch (op) {
        case OP_RET:
        case OP_RAISE:
        case OP_RERAISE:
            return;
        case OP_JMP:
            enter(pc, int64_t(next) + arg, after, triesAfter);
            return;
        case OP_JF:
        case OP_JT:
        case OP_JFEQ:
        case OP_JFNE:
        case OP_JFLT:
        case OP_JFGT:
        case OP_JFLE:
        case OP_JFGE:
        case OP_JFK:
        case OP_JTK:
            enter(pc, int64_t(next) + arg, after, triesAfter);
            break;
        case OP_JFCI:
        case OP_JFCK:
        case OP_JVV:
        case OP_JFVC:
        case OP_JFIXV:
        case OP_JFIXK:
            // The offset counts from the comparison word.
            enter(pc, int64_t(next) + arg - 1, after, triesAfter);
            break;
        case OP_FORL:
        case OP_FORINIT:
            enter(pc, int64_t(next) + int16_t(w & 0xFFFF), after, triesAfter);
            break;
        case OP_TRY:
            // The handler starts with the exception on the stack as it was at TRY.
            enter(pc, int64_t(next) + arg, after + 1, tries);
            break;
        default:
            break;
        }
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

void VerifyCompiledUnit(const CompiledUnit &unit) {
    const size_t n = unit.Routines.size();
    if (unit.MainRoutine >= n || unit.InitRoutine >= n ||
        unit.Routines[unit.MainRoutine].ParamCount != 0 ||
        unit.Routines[unit.InitRoutine].ParamCount != 0)
        throw ECodeStreamError(std::string_view("compiled code rejected: no main routine"));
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
            const String unitKey = LowerIdent(im.Unit), key = LowerIdent(im.Name);
            for (const auto &u : units) {
                if (!u || LowerIdent(u->Name) != unitKey)
                    continue;
                for (const auto &[name, idx] : u->RoutineExports)
                    if (name == key && u->Routines[idx].ParamCount != AOf(code[pc]))
                        reject(unit, ri, pc, "argument count does not fit the unit's routine");
            }
        }
    }
}

} // namespace nv::engine
