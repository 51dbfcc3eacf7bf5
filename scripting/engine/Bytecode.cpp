// Bytecode: instruction set and the compiled form of a unit (routines, constants, imports, lines).
#include "scripting/engine/Bytecode.h"

#include <algorithm>

namespace nv::engine {

// Answers questions about instructions from tables expanded out of NV_OPCODES, and produces
// listings and source positions for compiled routines. Names, formats and operand kinds are arrays
// indexed by opcode, in the same order as the enum because both come from one list. Pop and push
// counts are switch cases instead, since they may depend on the instruction's operands.
const char *OpcodeName(Opcode op) {
    static const char *const names[] = {
#define NV_OP_NAME(name, format, opA, opB, opW, pops, pushes) #name,
        NV_OPCODES(NV_OP_NAME)
#undef NV_OP_NAME
    };
    static_assert(sizeof(names) / sizeof(names[0]) == OP_COUNT);
    // OpOf casts any byte to an Opcode, so a value past the table must be caught before it is used
    // as an index.
    return op < OP_COUNT ? names[op] : "?";
}

OpFormat OpcodeFormat(Opcode op) {
    static const OpFormat formats[] = {
#define NV_OP_FORMAT(name, format, opA, opB, opW, pops, pushes) OpFormat::format,
        NV_OPCODES(NV_OP_FORMAT)
#undef NV_OP_FORMAT
    };
    static_assert(sizeof(formats) / sizeof(formats[0]) == OP_COUNT);
    return op < OP_COUNT ? formats[op] : OpFormat::None;
}

namespace {

constexpr OpOperands kBytecodeOperands[] = {
#define NV_OP_OPERANDS(name, format, opA, opB, opW, pops, pushes)                                  \
    {Operand::opA, Operand::opB, Operand::opW},
    NV_OPCODES(NV_OP_OPERANDS)
#undef NV_OP_OPERANDS
};
static_assert(sizeof(kBytecodeOperands) / sizeof(kBytecodeOperands[0]) == OP_COUNT);

// Every field the format has is declared, and no field it lacks: an instruction cannot be
// added to the table without saying what its operands are.
constexpr bool bytecodeFieldsDeclared(OpFormat f, OpOperands o) {
    // Arg counts as field A here: ArgW must declare A and the word but not B, while ABW must
    // declare all three.
    const bool hasA = f != OpFormat::None, hasB = f == OpFormat::AB || f == OpFormat::ABW;
    const bool hasW = f == OpFormat::ArgW || f == OpFormat::ABW;
    return (o.A != Operand::No) == hasA && (o.B != Operand::No) == hasB &&
           (o.Word != Operand::No) == hasW;
}
#define NV_OP_DECLARED(name, format, opA, opB, opW, pops, pushes)                                  \
    static_assert(                                                                                 \
        bytecodeFieldsDeclared(OpFormat::format, {Operand::opA, Operand::opB, Operand::opW}),      \
        "operand kinds of " #name " do not match its format");
NV_OPCODES(NV_OP_DECLARED)
#undef NV_OP_DECLARED

} // namespace

OpOperands OpcodeOperands(Opcode op) {
    return op < OP_COUNT ? kBytecodeOperands[op] : OpOperands{};
}

int OpcodePops(Instr i) {
    // The table's count expressions use these names, so they must stay a, b and arg. MKARR with A
    // = 2 and B = kRecordElements pops 2 * 2 + 1 = 5 values.
    [[maybe_unused]] int a = int(AOf(i)), arg = ArgOf(i);
    [[maybe_unused]] uint32_t b = BOf(i);
    switch (OpOf(i)) {
#define NV_OP_POPS(name, format, opA, opB, opW, pops, pushes)                                      \
    case OP_##name:                                                                                \
        return pops;
        NV_OPCODES(NV_OP_POPS)
#undef NV_OP_POPS
    default:
        return 0;
    }
}

int OpcodePushes(Instr i) {
    // Gives the values pushed, not the net change. CALL pops 0 and pushes 1 because its arguments
    // stay under the result, whereas CALLD with A = 3 pops 3 and pushes 1.
    [[maybe_unused]] int a = int(AOf(i)), arg = ArgOf(i);
    [[maybe_unused]] uint32_t b = BOf(i);
    switch (OpOf(i)) {
#define NV_OP_PUSHES(name, format, opA, opB, opW, pops, pushes)                                    \
    case OP_##name:                                                                                \
        return pushes;
        NV_OPCODES(NV_OP_PUSHES)
#undef NV_OP_PUSHES
    default:
        return 0;
    }
}

std::string Disassemble(const Module &m, uint32_t routine) {
    std::string out;
    if (routine >= m.Routines.size())
        return out;
    const Routine &r = m.Routines[routine];
    for (size_t pc = 0; pc < r.Code.size(); ++pc) {
        Instr i = r.Code[pc];
        Opcode op = OpOf(i);
        out += std::to_string(pc) + " " + OpcodeName(op);
        switch (OpcodeFormat(op)) {
        case OpFormat::None:
            break;
        case OpFormat::Arg:
        case OpFormat::ArgW:
            out += " " + std::to_string(ArgOf(i));
            break;
        case OpFormat::AB:
        case OpFormat::ABW:
            out += " " + std::to_string(AOf(i)) + " " + std::to_string(BOf(i));
            break;
        }
        // The extra word is data and must not be decoded as an opcode, so pc steps over it and the
        // next line's number is two higher. If the code ends before that word, the instruction is
        // listed without it.
        if (OpcodeWords(op) == 2) {
            ++pc;
            if (pc < r.Code.size())
                out += " [" + std::to_string(r.Code[pc]) + "]";
        }
        out += "\n";
    }
    return out;
}

const LineEntry *FindLine(const Routine &r, uint32_t pc) {
    // Finds the first entry that starts after pc; the one before it covers pc. With entries at 0,
    // 4 and 9, pc 6 stops at 9 and the result is the entry at 4. This needs Lines sorted by Pc.
    auto it = std::upper_bound(r.Lines.begin(), r.Lines.end(), pc,
                               [](uint32_t p, const LineEntry &e) { return p < e.Pc; });
    // Code ahead of the first entry is given that entry's position, so null means the routine has
    // no lines at all.
    if (it == r.Lines.begin())
        return r.Lines.empty() ? nullptr : &r.Lines.front();
    return &*(it - 1);
}

} // namespace nv::engine
