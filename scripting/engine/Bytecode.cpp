// Bytecode: instruction set and the compiled form of a unit (routines, constants, imports, lines).
#include "scripting/engine/Bytecode.h"

#include <algorithm>

namespace nv::engine {

const char *OpcodeName(Opcode op) {
    static const char *const names[] = {
#define NV_OP_NAME(name, format, pops, pushes) #name,
        NV_OPCODES(NV_OP_NAME)
#undef NV_OP_NAME
    };
    static_assert(sizeof(names) / sizeof(names[0]) == OP_COUNT);
    return op < OP_COUNT ? names[op] : "?";
}

OpFormat OpcodeFormat(Opcode op) {
    static const OpFormat formats[] = {
#define NV_OP_FORMAT(name, format, pops, pushes) OpFormat::format,
        NV_OPCODES(NV_OP_FORMAT)
#undef NV_OP_FORMAT
    };
    static_assert(sizeof(formats) / sizeof(formats[0]) == OP_COUNT);
    return op < OP_COUNT ? formats[op] : OpFormat::None;
}

int OpcodePops(Instr i) {
    [[maybe_unused]] int a = int(AOf(i)), arg = ArgOf(i);
    [[maybe_unused]] uint32_t b = BOf(i);
    switch (OpOf(i)) {
#define NV_OP_POPS(name, format, pops, pushes)                                                     \
    case OP_##name:                                                                                \
        return pops;
        NV_OPCODES(NV_OP_POPS)
#undef NV_OP_POPS
    default:
        return 0;
    }
}

int OpcodePushes(Instr i) {
    [[maybe_unused]] int a = int(AOf(i)), arg = ArgOf(i);
    [[maybe_unused]] uint32_t b = BOf(i);
    switch (OpOf(i)) {
#define NV_OP_PUSHES(name, format, pops, pushes)                                                   \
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
    auto it = std::upper_bound(r.Lines.begin(), r.Lines.end(), pc,
                               [](uint32_t p, const LineEntry &e) { return p < e.Pc; });
    if (it == r.Lines.begin())
        return r.Lines.empty() ? nullptr : &r.Lines.front();
    return &*(it - 1);
}

} // namespace nv::engine
