// Bytecode: instruction set and the compiled form of a unit (routines, constants, imports, lines).
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvVariant.h"

#include <cstdint>
#include <vector>

namespace nv::engine {

// One instruction is a 32-bit word: opcode in the low 8 bits, then either one signed 24-bit
// argument (Arg) or an 8-bit A and a 16-bit B. A few instructions take the next word as an
// extra argument (noted below). The VM is a stack machine; locals live in slots of the frame.
using Instr = uint32_t;

// The instruction set, described once:
//   X(name, operand format, kind of Arg or A, kind of B, kind of the extra word, popped, pushed).
// The pop and push counts are expressions over the instruction's operands a, b and arg.
// Everything else (the opcode enum, names, the VM's label table, the compiler's stack
// effects, the disassembler, the loader's operand checks) is generated from this table.
//   None: no operand; Arg: one signed 24-bit argument; AB: an 8-bit A and a 16-bit B;
//   ArgW, ABW: the same followed by one extra word.
// The operand kinds (enum Operand below) say what each field indexes, so that the verifier
// checks every field of every instruction; a field the VM reads as plain data is Any.
// New instructions go at the end, so that the codes of the others stay as they are.
#define NV_OPCODES(X)                                                                              \
    X(NOP, None, No, No, No, 0, 0)                                                                 \
    /* Arg: constant index */                                                                      \
    X(PUSHK, Arg, Const, No, No, 0, 1)                                                             \
    /* Arg: small integer */                                                                       \
    X(PUSHI, Arg, Any, No, No, 0, 1)                                                               \
    /* Unassigned */                                                                               \
    X(PUSHEMPTY, None, No, No, No, 0, 1)                                                           \
    X(PUSHNULL, None, No, No, No, 0, 1)                                                            \
    /* nil object reference */                                                                     \
    X(PUSHNIL, None, No, No, No, 0, 1)                                                             \
    X(PUSHTRUE, None, No, No, No, 0, 1)                                                            \
    X(PUSHFALSE, None, No, No, No, 0, 1)                                                           \
    X(POP, None, No, No, No, 1, 0)                                                                 \
    X(POPN, Arg, Count, No, No, arg, 0)                                                            \
    /* Arg: type code; converts the top */                                                         \
    X(CAST, Arg, Any, No, No, 1, 1)                                                                \
    /* Arg: depth (1 = top); pushes a copy */                                                      \
    X(PEEK, Arg, Depth, No, No, 0, 1)                                                              \
    /* Arg: count of values under the top to remove */                                             \
    X(DROPUNDER, Arg, Count, No, No, arg + 1, 1)                                                   \
    /* Arg: local slot */                                                                          \
    X(LOADL, Arg, Local, No, No, 0, 1)                                                             \
    X(STOREL, Arg, Local, No, No, 1, 0)                                                            \
    /* Arg: unit global */                                                                         \
    X(LOADG, Arg, Global, No, No, 0, 1)                                                            \
    X(STOREG, Arg, Global, No, No, 1, 0)                                                           \
    /* Arg: import (host variable, overlay, other unit's global) */                                \
    X(LOADX, Arg, Storage, No, No, 0, 1)                                                           \
    /* pushes local A, then local B (two LOADL in one) */                                          \
    X(LOADL2, AB, Local, Local, No, 0, 2)                                                          \
    /* pushes global A, then global B */                                                           \
    X(LOADG2, AB, Global, Global, No, 0, 2)                                                        \
    X(STOREX, Arg, Storage, No, No, 1, 0)                                                          \
    /* Arg: var parameter slot; pushes the value it refers to */                                   \
    X(LOADR, Arg, Local, No, No, 0, 1)                                                             \
    /* pops into what var parameter Arg refers to */                                               \
    X(STORER, Arg, Local, No, No, 1, 0)                                                            \
    /* as SETIXL, into the array var parameter B refers to */                                      \
    X(SETIXR, AB, Count, Local, No, a + 1, 0)                                                      \
    /* pushes a reference to local Arg (a var argument) */                                         \
    X(REFL, Arg, Local, No, No, 0, 1)                                                              \
    /* pushes a reference to global Arg */                                                         \
    X(REFG, Arg, Global, No, No, 0, 1)                                                             \
    /* pushes a reference to the storage of import Arg */                                          \
    X(REFX, Arg, Storage, No, No, 0, 1)                                                            \
    /* pushes a reference to local B of the routine A levels around */                             \
    X(REFUP, AB, Levels, UpLocal, No, 0, 1)                                                        \
    /* A: levels up the enclosing routines, B: their local slot */                                 \
    X(LOADUP, AB, Levels, UpLocal, No, 0, 1)                                                       \
    X(STOREUP, AB, Levels, UpLocal, No, 1, 0)                                                      \
    /* A: depth from top, B: local; local := stack[top - A + 1] */                                 \
    X(COPYL, AB, Depth, Local, No, 0, 0)                                                           \
    /* A: depth, B: global */                                                                      \
    X(COPYG, AB, Depth, Global, No, 0, 0)                                                          \
    /* A: depth, B: import */                                                                      \
    X(COPYX, AB, Depth, Storage, No, 0, 0)                                                         \
    /* as COPYL, only when the last dynamic call wrote that argument */                            \
    X(COPYLM, AB, Depth, Local, No, 0, 0)                                                          \
    X(COPYGM, AB, Depth, Global, No, 0, 0)                                                         \
    /* A: 1 = decrement, B: local; Inc/Dec by one */                                               \
    X(INCL, AB, Any, Local, No, 0, 0)                                                              \
    /* Inc/Dec (A = 1): [x, n] -> [x moved n ordinal steps] */                                     \
    X(STEP, AB, Any, Any, No, 2, 1)                                                                \
    /* B: local; local := local + pop (strings append in place) */                                 \
    X(ADDL, AB, Any, Local, No, 1, 0)                                                              \
    /* B: var parameter; what it refers to := itself + pop (in place) */                           \
    X(ADDR, AB, Any, Local, No, 1, 0)                                                              \
    /* local B := local B + local A (LOADL and ADDL in one) */                                     \
    X(ADDLL, AB, Local, Local, No, 0, 0)                                                           \
    /* global B := global B + global A (LOADG and ADDG in one) */                                  \
    X(ADDGG, AB, Global, Global, No, 0, 0)                                                         \
    X(ADDG, AB, Any, Global, No, 1, 0)                                                             \
    X(ADD, None, No, No, No, 2, 1)                                                                 \
    X(SUB, None, No, No, No, 2, 1)                                                                 \
    X(MUL, None, No, No, No, 2, 1)                                                                 \
    X(DIV, None, No, No, No, 2, 1)                                                                 \
    X(IDIV, None, No, No, No, 2, 1)                                                                \
    X(MOD, None, No, No, No, 2, 1)                                                                 \
    X(AND, None, No, No, No, 2, 1)                                                                 \
    X(OR, None, No, No, No, 2, 1)                                                                  \
    X(XOR, None, No, No, No, 2, 1)                                                                 \
    X(SHL, None, No, No, No, 2, 1)                                                                 \
    X(SHR, None, No, No, No, 2, 1)                                                                 \
    X(EQ, None, No, No, No, 2, 1)                                                                  \
    X(NE, None, No, No, No, 2, 1)                                                                  \
    X(LT, None, No, No, No, 2, 1)                                                                  \
    X(GT, None, No, No, No, 2, 1)                                                                  \
    X(LE, None, No, No, No, 2, 1)                                                                  \
    X(GE, None, No, No, No, 2, 1)                                                                  \
    X(NEG, None, No, No, No, 1, 1)                                                                 \
    X(NOT, None, No, No, No, 1, 1)                                                                 \
    /* the same with a small integer constant as right operand */                                  \
    X(ADDI, Arg, Any, No, No, 1, 1)                                                                \
    X(SUBI, Arg, Any, No, No, 1, 1)                                                                \
    X(MULI, Arg, Any, No, No, 1, 1)                                                                \
    X(IDIVI, Arg, Any, No, No, 1, 1)                                                               \
    X(MODI, Arg, Any, No, No, 1, 1)                                                                \
    X(EQI, Arg, Any, No, No, 1, 1)                                                                 \
    X(NEI, Arg, Any, No, No, 1, 1)                                                                 \
    X(LTI, Arg, Any, No, No, 1, 1)                                                                 \
    X(GTI, Arg, Any, No, No, 1, 1)                                                                 \
    X(LEI, Arg, Any, No, No, 1, 1)                                                                 \
    X(GEI, Arg, Any, No, No, 1, 1)                                                                 \
    /* Arg: import of a class; object -> Boolean */                                                \
    X(IS, Arg, ClassImp, No, No, 1, 1)                                                             \
    /* [x, set] -> Boolean */                                                                      \
    X(INSET, Arg, Any, No, No, 2, 1)                                                               \
    /* [x, lo, hi] -> Boolean */                                                                   \
    X(INRANGE, None, No, No, No, 3, 1)                                                             \
    /* Arg: offset from the next instruction */                                                    \
    X(JMP, Arg, Jump, No, No, 0, 0)                                                                \
    /* pops; jumps when False */                                                                   \
    X(JF, Arg, Jump, No, No, 1, 0)                                                                 \
    X(JT, Arg, Jump, No, No, 1, 0)                                                                 \
    /* pops two, jumps when "a = b" is False (EQ and JF in one) */                                 \
    X(JFEQ, Arg, Jump, No, No, 2, 0)                                                               \
    X(JFNE, Arg, Jump, No, No, 2, 0)                                                               \
    X(JFLT, Arg, Jump, No, No, 2, 0)                                                               \
    X(JFGT, Arg, Jump, No, No, 2, 0)                                                               \
    X(JFLE, Arg, Jump, No, No, 2, 0)                                                               \
    X(JFGE, Arg, Jump, No, No, 2, 0)                                                               \
    /* short-circuit and: a False stays and jumps, otherwise pops */                               \
    X(JFK, Arg, Jump, No, No, 0, 0)                                                                \
    /* short-circuit or */                                                                         \
    X(JTK, Arg, Jump, No, No, 0, 0)                                                                \
    /* word: comparison (bits 24-31) and 24-bit integer; jumps when false */                       \
    X(JFCI, ArgW, JumpW, No, CmpInt, 1, 0)                                                         \
    /* A: bit0 downto, bit1 global; B: variable (limit in B+1); word: body */                      \
    X(FORL, ABW, ForFlags, ForVar, ForWord, 0, 0)                                                  \
    /* as FORL; word: offset past the loop; skips an empty range */                                \
    X(FORINIT, ABW, ForFlags, ForVar, ForWord, 0, 0)                                               \
    /* A: argc, B: routine of this unit */                                                         \
    X(CALL, AB, ArgcAll, Routine, No, 0, 1)                                                        \
    /* as CALL, the result replaces the arguments */                                               \
    X(CALLD, AB, ArgcUpTo, Routine, No, a, 1)                                                      \
    /* A: argc, B: import (host function or other unit's routine) */                               \
    X(CALLX, AB, Argc, CallImp, No, 0, 1)                                                          \
    /* A: argc, B: name; [obj, args] -> [obj, args, result] */                                     \
    X(CALLM, AB, ArgcObj, Name, No, 0, 1)                                                          \
    /* A: argc, B: import of a class; word: name */                                                \
    X(CALLC, ABW, Argc, ClassImp, Name, 0, 1)                                                      \
    /* B: name; [obj] -> [Boolean: obj is an object with that member] */                           \
    X(HASM, AB, Any, Name, No, 1, 1)                                                               \
    /* B: name; [obj] -> [value] */                                                                \
    X(GETP, AB, Any, Name, No, 1, 1)                                                               \
    /* A: 0 local, 1 global, 2 import; B: name; word: index */                                     \
    X(GETPV, ABW, SelLGX, Name, SelVar, 0, 1)                                                      \
    /* B: name; [obj, value] -> [] */                                                              \
    X(SETP, AB, Any, Name, No, 2, 0)                                                               \
    /* A: index count; [obj, i1..in] -> [value] */                                                 \
    X(GETIX, AB, Count, Any, No, a + 1, 1)                                                         \
    /* [obj, i1..in, value] -> [obj'] (the updated container) */                                   \
    X(SETIX, AB, Count, Any, No, a + 2, 1)                                                         \
    /* B: local; [i1..in, value] -> [] (element written in place) */                               \
    X(SETIXL, AB, Count, Local, No, a + 1, 0)                                                      \
    X(SETIXG, AB, Count, Global, No, a + 1, 0)                                                     \
    /* B: name; [obj, i..] -> [value] */                                                           \
    X(GETPIX, AB, Count, Name, No, a + 1, 1)                                                       \
    /* B: name; [obj, i.., value] -> [] */                                                         \
    X(SETPIX, AB, Count, Name, No, a + 2, 0)                                                       \
    /* A = 0: returns Unassigned; 1: the top; 2: local B */                                        \
    X(RET, AB, RetKind, RetLocal, No, 0, 0)                                                        \
    /* [v1..vn] -> [array 0..n-1] */                                                               \
    X(NEWARR, Arg, Count, No, No, arg, 1)                                                          \
    /* A: dims, B: element type; [lo, hi, ..] */                                                   \
    X(MKARR, AB, Dims, Any, No, 2 * a + (b == kRecordElements), 1)                                 \
    /* Arg: import of a record class */                                                            \
    X(MKREC, Arg, ClassImp, No, No, 0, 1)                                                          \
    /* Arg: import of a class; -> [class reference] */                                             \
    X(CLASS, Arg, ClassImp, No, No, 0, 1)                                                          \
    /* Arg: offset of the handler; registers it */                                                 \
    X(TRY, Arg, Handler, No, No, 0, 0)                                                             \
    X(POPTRY, None, No, No, No, 0, 0)                                                              \
    X(RAISE, None, No, No, No, 1, 0)                                                               \
    /* Arg: local holding the exception being handled */                                           \
    X(RERAISE, Arg, Local, No, No, 0, 0)                                                           \
    /* Arg: import of a class; [exc] -> [Boolean] */                                               \
    X(EXCLASS, Arg, ClassImp, No, No, 1, 1)                                                        \
    /* compares two variables and jumps; word: see JvvWord */                                      \
    X(JVV, ArgW, JumpW, No, JvvVars, 0, 0)                                                         \
    /* B: local; [i1..in] -> [element of local B] (no copy of it) */                               \
    X(GETIXL, AB, Count, Local, No, a, 1)                                                          \
    /* B: global; the same */                                                                      \
    X(GETIXG, AB, Count, Global, No, a, 1)                                                         \
    /* word: comparison (bits 24-31) and constant; jumps when false (JFCI) */                      \
    X(JFCK, ArgW, JumpW, No, CmpConst, 1, 0)                                                       \
    /* as CALLX, the result replaces the arguments (CALLX, DROPUNDER A) */                         \
    X(CALLXD, AB, Argc, CallImp, No, a, 1)                                                         \
    /* local B := local B + A (a signed 8-bit constant; PUSHI and ADDL) */                         \
    X(ADDIL, AB, Any, Local, No, 0, 0)                                                             \
    /* global B := global B + A */                                                                 \
    X(ADDIG, AB, Any, Global, No, 0, 0)                                                            \
    /* A: see IxvA; B: container slot; pushes container[index variable] */                         \
    X(GETIXV, AB, IxvIndex, IxvBox, No, 0, 1)                                                      \
    /* the same; [value] -> [] (written in place) */                                               \
    X(SETIXV, AB, IxvIndex, IxvBox, No, 1, 0)                                                      \
    /* A: see VarImmA; pushes the variable + or - B (signed 16 bits) */                            \
    X(PUSHVI, AB, VarImm, Any, No, 0, 1)                                                           \
    /* local B := variable A (bit 7: a global; LOADx and STOREL in one) */                         \
    X(MOVL, AB, MovVar, Local, No, 0, 0)                                                           \
    /* global B := variable A (the same with STOREG) */                                            \
    X(MOVG, AB, MovVar, Global, No, 0, 0)                                                          \
    /* word: see VarConstWord; jumps when "variable cmp constant" fails */                         \
    X(JFVC, ArgW, JumpW, No, VarConst, 0, 0)                                                       \
    /* local B := local B + constant A (PUSHK and ADDL in one: s := s + 'x') */                    \
    X(ADDKL, AB, Const, Local, No, 0, 0)                                                           \
    /* global B := global B + constant A */                                                        \
    X(ADDKG, AB, Const, Global, No, 0, 0)                                                          \
    /* Arg: constant; a reference to it (for calls that write no argument) */                      \
    X(REFK, Arg, Const, No, No, 0, 1)                                                              \
    /* Arg: local; STOREL Arg and the RET 2 Arg that must follow, in one */                        \
    X(RETST, Arg, StoreRet, No, No, 1, 0)                                                          \
    /* as SETIXV with a Boolean constant: B bit 15; container below 0x8000 */                      \
    X(SETIXVB, AB, IxvIndex, IxvbBox, No, 0, 0)                                                    \
    /* word: IxvA << 16 | container; jumps when the element is False */                            \
    X(JFIXV, ArgW, JumpW, No, IxvJump, 0, 0)                                                       \
    /* MOVL A B and the RET 2 B that must follow, in one */                                        \
    X(RETMV, AB, MovVar, MovRet, No, 0, 0)                                                         \
    /* [a, b] -> [a + b * Arg] (MULI Arg and ADD in one) */                                        \
    X(MULADDI, Arg, Any, No, No, 2, 1)                                                             \
    /* word: see IxkWord; jumps when "element cmp character" fails */                              \
    X(JFIXK, ArgW, JumpW, No, IxkChar, 0, 0)                                                       \
    /* A: 1 global, 0 local; B: slot; pushes the runtime's Length of it */                         \
    X(LENV, AB, SelLG, SelVar, No, 0, 1)                                                           \
    /* as LENV; word: constant; pushes the runtime's Pos(constant, it) */                          \
    X(POSKV, ABW, SelLG, SelVar, Const, 0, 1)                                                      \
    /* A: as PUSHVI's; B: routine; word: B of PUSHVI; PUSHVI and CALLD 1 B */                      \
    X(CALLVI, ABW, VarImm, Routine1, Any, 0, 1)                                                    \
    /* A, B: as GETIXV's; word: name; pushes member word of container[index variable] */           \
    X(GETIXP, ABW, IxvIndex, IxvBox, Name, 0, 1)                                                   \
    /* the same; [value] -> [] (the member of the element written) */                              \
    X(SETIXP, ABW, IxvIndex, IxvBox, Name, 1, 0)                                                   \
    /* A: 0 local, 1 global; B: name; word: slot; [value] -> [] (the variable's member written) */ \
    X(SETPV, ABW, SelLG, Name, SelVar, 1, 0)                                                       \
    /* B: name; word: var parameter; pushes the member of what it refers to */                     \
    X(GETPR, ABW, Any, Name, Local, 0, 1)                                                          \
    /* the same; [value] -> [] */                                                                  \
    X(SETPR, ABW, Any, Name, Local, 1, 0)                                                          \
    /* Arg: depth (1 = top); moves that value to the top (its slot keeps nothing) */               \
    X(TAKE, Arg, Depth, No, No, 0, 1)                                                              \
    /* Arg: local; pops into it as it is (a with object: a record is not copied) */                \
    X(PUTL, Arg, Local, No, No, 1, 0)                                                              \
    /* as CALLC, the result replaces the arguments (CALLC, DROPUNDER A) */                         \
    X(CALLCD, ABW, Argc, ClassImp, Name, a, 1)                                                     \
    /* pushes local A * local B (LOADL2 and MUL in one) */                                         \
    X(MULLL, AB, Local, Local, No, 0, 1)                                                           \
    /* pushes global A * global B (LOADG2 and MUL in one) */                                       \
    X(MULGG, AB, Global, Global, No, 0, 1)

// The comparison in the top three bits of the extra word of JVV, JFVC and JFIXK (0 =, 1 <>,
// 2 <, 3 >, 4 <=, 5 >=).
constexpr uint32_t WordCmp(Instr w) {
    return w >> 29;
}

// The extra word of JVV: comparison (0 =, 1 <>, 2 <, 3 >, 4 <=, 5 >=), whether to jump when
// it holds (else when it fails), and two variables (a local slot, or a global when the
// flag is set), each below kJvvSlots.
constexpr uint32_t kJvvSlots = 1u << 13;
constexpr Instr JvvWord(uint32_t cmp, bool jumpIfTrue, bool aGlobal, uint32_t a, bool bGlobal,
                        uint32_t b) {
    return (cmp << 29) | (uint32_t(jumpIfTrue) << 28) | (uint32_t(aGlobal) << 27) |
           (uint32_t(bGlobal) << 26) | ((a & (kJvvSlots - 1)) << 13) | (b & (kJvvSlots - 1));
}
constexpr bool JvvJumpIfTrue(Instr w) {
    return (w >> 28) & 1;
}
constexpr bool JvvAGlobal(Instr w) {
    return (w >> 27) & 1;
}
constexpr bool JvvBGlobal(Instr w) {
    return (w >> 26) & 1;
}
constexpr uint32_t JvvA(Instr w) {
    return (w >> 13) & (kJvvSlots - 1);
}
constexpr uint32_t JvvB(Instr w) {
    return w & (kJvvSlots - 1);
}

// The A operand of GETIXV and SETIXV: whether the container and the index variable are
// globals (else locals), and the index variable's slot, below kIxvSlots.
constexpr uint32_t kIxvSlots = 64;
constexpr uint32_t IxvA(bool containerGlobal, bool indexGlobal, uint32_t indexSlot) {
    return (uint32_t(containerGlobal) << 7) | (uint32_t(indexGlobal) << 6) | (indexSlot & 63);
}
constexpr bool IxvContainerGlobal(uint32_t a) {
    return (a >> 7) & 1;
}
constexpr bool IxvIndexGlobal(uint32_t a) {
    return (a >> 6) & 1;
}
constexpr uint32_t IxvIndexSlot(uint32_t a) {
    return a & 63;
}

// The extra word of JFIXK (GETIXV and JFCK with a one-character constant: "if s[i] = 'a'"):
// comparison (as JVV's), GETIXV's A operand, the container's slot (below kIxkContainers) and
// the character.
constexpr uint32_t kIxkContainers = 32;
constexpr Instr IxkWord(uint32_t cmp, uint32_t ixvA, uint32_t container, char16_t c) {
    return (cmp << 29) | ((ixvA & 0xFF) << 21) | ((container & 31) << 16) | c;
}
constexpr uint32_t IxkIxvA(Instr w) {
    return (w >> 21) & 0xFF;
}
constexpr uint32_t IxkContainer(Instr w) {
    return (w >> 16) & 31;
}
constexpr char16_t IxkChar(Instr w) {
    return char16_t(w & 0xFFFF);
}

// SETIXVB's B operand: the container's slot and the Boolean stored.
constexpr uint32_t kIxvbTrue = 0x8000;

// The A operand of PUSHVI (LOADL or LOADG followed by ADDI or SUBI): a global (else a
// local), subtraction (else addition), and the variable's slot, below kVarImmSlots.
constexpr uint32_t kVarImmSlots = 64;
constexpr uint32_t VarImmA(bool global, bool subtract, uint32_t slot) {
    return (uint32_t(global) << 7) | (uint32_t(subtract) << 6) | (slot & 63);
}

// The extra word of JFVC: comparison (as JVV's), a global (else a local) below 4096, and a
// signed 16-bit constant.
constexpr Instr VarConstWord(uint32_t cmp, bool global, uint32_t slot, int32_t k) {
    return (cmp << 29) | (uint32_t(global) << 28) | ((slot & 0xFFF) << 16) | (uint32_t(k) & 0xFFFF);
}
constexpr uint32_t VarConstSlots = 0x1000;
constexpr bool VarConstGlobal(Instr w) {
    return (w >> 28) & 1;
}
constexpr uint32_t VarConstSlot(Instr w) {
    return (w >> 16) & (VarConstSlots - 1);
}
constexpr int32_t VarConstK(Instr w) {
    return int16_t(w & 0xFFFF);
}

// MKARR's element type for arrays of records: a prototype record follows the bounds and
// every element is a copy of it.
constexpr uint32_t kRecordElements = 0xFFFF;

// What an operand field of an instruction holds, for the verifier. A kind that depends on
// another field of the same instruction says which.
enum class Operand : uint8_t {
    No,       // the format has no such field
    Any,      // plain data (an immediate, a type code, flags): every value is valid
    Const,    // constant pool index
    Count,    // number of values the instruction pops (its pop count takes them)
    Depth,    // stack position, 1 = top
    Local,    // local slot of the routine
    Global,   // global of the unit
    Storage,  // import with storage: host or unit variable, overlay, implicit variable
    ClassImp, // import of a class or record
    CallImp,  // import of a host function or another unit's routine
    Name,     // member name
    Argc,     // arguments on the stack
    ArgcObj,  // arguments on the stack above the object they are called on
    ArgcAll,  // arguments of routine B on the stack: all of its parameters
    ArgcUpTo, // arguments of routine B on the stack: at most its parameters
    Routine,  // routine of the unit
    Routine1, // routine of the unit with at least one parameter
    Levels,   // levels up the chain of enclosing routines
    UpLocal,  // local slot of the routine A levels up
    Jump,     // jump offset from the next instruction
    JumpW,    // jump offset from the extra word
    Handler,  // offset of an exception handler from the next instruction
    MovVar,   // bit 7 a global, else a local; the slot in bits 0-6
    VarImm,   // see VarImmA
    IxvIndex, // see IxvA: the index variable (bit 7 says where B's container lives)
    IxvBox,   // container slot, a global or a local as A's bit 7 says
    IxvbBox,  // the same with SETIXVB's Boolean in bit 15
    SelLG,    // 0 a local, 1 a global
    SelLGX,   // 0 a local, 1 a global, 2 an import with storage
    SelVar,   // the variable A selects (SelLG or SelLGX)
    ForFlags, // bit 0 downto, bit 1 a global loop variable
    ForVar,   // the loop variable, a global or a local as A says
    ForWord,  // the limit's local slot in bits 16-31, the jump offset in bits 0-15
    RetKind,  // 0 nothing, 1 the top of the stack, 2 local B
    RetLocal, // local slot when A is 2
    StoreRet, // local slot; the instruction that follows is RET 2 with that slot
    MovRet,   // the same for B
    Dims,     // dimension count, at least 1
    CmpInt,   // comparison in bits 24-31 and a 24-bit integer
    CmpConst, // comparison in bits 24-31 and a constant in bits 0-23
    JvvVars,  // see JvvWord
    VarConst, // see VarConstWord
    IxvJump,  // IxvA in bits 16-23, the container slot in bits 0-15
    IxkChar,  // see IxkWord
};

// The operand kinds of one instruction: Arg or A, B, the extra word.
struct OpOperands {
    Operand A = Operand::No;
    Operand B = Operand::No;
    Operand Word = Operand::No;
};

enum Opcode : uint8_t {
#define NV_OP_ENUM(name, format, opA, opB, opW, pops, pushes) OP_##name,
    NV_OPCODES(NV_OP_ENUM)
#undef NV_OP_ENUM
        OP_COUNT
};

enum class OpFormat : uint8_t { None, Arg, AB, ArgW, ABW };

constexpr Instr MakeArg(Opcode op, int32_t arg) {
    return Instr(op) | (Instr(uint32_t(arg) & 0xFFFFFFu) << 8);
}
constexpr Instr MakeAB(Opcode op, uint32_t a, uint32_t b) {
    return Instr(op) | ((a & 0xFFu) << 8) | ((b & 0xFFFFu) << 16);
}
constexpr Opcode OpOf(Instr i) {
    return Opcode(i & 0xFF);
}
constexpr int32_t ArgOf(Instr i) {
    return int32_t(i) >> 8;
}
constexpr uint32_t AOf(Instr i) {
    return (i >> 8) & 0xFF;
}
constexpr uint32_t BOf(Instr i) {
    return i >> 16;
}

constexpr int32_t kMaxArg = (1 << 23) - 1;

// Position of the statement that starts at Pc.
struct LineEntry {
    uint32_t Pc = 0;
    uint32_t Row = 0;
    uint32_t Col = 0;
    uint16_t Source = 0;
};

// A named local slot of a routine and the code range where the name is in scope.
struct LocalName {
    String Name; // lower case
    uint16_t Slot = 0;
    uint32_t FromPc = 0;
    uint32_t ToPc = 0; // exclusive
};

struct Routine {
    String Name;
    int32_t Parent = -1; // routine this one is nested in (its locals reached by LOADUP)
    uint16_t ParamCount = 0;
    uint16_t RequiredCount = 0; // parameters without default
    uint16_t LocalCount = 0;    // parameters included
    uint32_t MaxStack = 0;      // operand stack depth the code needs beyond the locals
    bool IsFunction = false;
    uint32_t ByRefMask = 0;        // bit i: parameter i is a var parameter
    std::vector<Variant> Defaults; // default values of parameters RequiredCount..ParamCount-1
    std::vector<Instr> Code;
    std::vector<LineEntry> Lines;      // sorted by Pc
    std::vector<LocalName> LocalNames; // for debuggers: watches and local views
    bool IsExternal = false;           // declared external (DLL); calling it raises
    String DllName;
};

enum class ImportKind : uint8_t {
    Function, // host function of a library
    Variable, // host variable of a library
    Overlay,  // object or variable the host added to the engine instance
    Class,    // class or record of a library
    UnitRoutine,
    UnitGlobal,
    Implicit, // undeclared variable made at link time
};

struct Import {
    ImportKind Kind = ImportKind::Function;
    String Name; // as written; resolved ignoring case
    String Unit; // for unit routines and globals
};

// The compiled form of one unit or main script. Immutable once compiled; shareable.
struct Module {
    String Name;
    std::vector<String> Sources; // source names by Pos::source index
    std::vector<Variant> Constants;
    std::vector<String> Names; // member names (lower case) used by GETP/SETP/CALLM
    std::vector<Routine> Routines;
    uint32_t MainRoutine = 0;
    std::vector<String> GlobalNames; // lower case
    std::vector<Import> Imports;
    std::vector<String> Uses;
};

// Text of an opcode ("ADD") for listings and tests.
const char *OpcodeName(Opcode op);
OpFormat OpcodeFormat(Opcode op);
// What the operand fields of an instruction hold (all No for an unknown opcode).
OpOperands OpcodeOperands(Opcode op);
// Words an instruction occupies (1, or 2 with its extra word).
inline int OpcodeWords(Opcode op) {
    OpFormat f = OpcodeFormat(op);
    return f == OpFormat::ArgW || f == OpFormat::ABW ? 2 : 1;
}
// Values instruction i pops and pushes.
int OpcodePops(Instr i);
int OpcodePushes(Instr i);

// Listing of routine r of m, one instruction a line ("  12 LOADL 3"), for tools and tests.
std::string Disassemble(const Module &m, uint32_t routine);

// Position of pc in routine r (the statement containing it).
const LineEntry *FindLine(const Routine &r, uint32_t pc);

} // namespace nv::engine
