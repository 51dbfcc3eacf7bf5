// CodeBuilder: emits a unit's instructions (the compiler's back half): instructions with their
// stack effects, jumps and their patching, the line table, and the unit's pools of
// constants, member names, imports and local slots.
#pragma once

#include "scripting/engine/Ast.h"
#include "scripting/engine/Compiler.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace nv::engine {

class CodeBuilder {
public:
    CodeBuilder(String unitName, std::vector<String> sourceNames);

    // A compile error at p (ScriptError with the unit or included text, row and column).
    [[noreturn]] void fail(Pos p, const std::string &msg) const;

    // Instructions of the current routine; each returns the instruction's position.
    size_t emit(Instr i);
    size_t emitArg(Opcode op, int64_t arg);
    size_t emitAB(Opcode op, uint32_t a, uint32_t b);
    // When the object just pushed (the last instruction) is a variable, what a var
    // parameter refers to or an array element, the instruction that wrote it becomes one
    // that writes the value under it into that object's member name in place and pops it.
    bool fuseMemberStore(uint32_t name);
    // A forward jump to patch later; patch makes it jump to the end of the code.
    size_t emitJump(Opcode op) { return emit(MakeArg(op, 0)); }
    // A forward jump taken when "top cmp constant k" fails (JFCK, the top popped); text is
    // the constant's text. "s[i] = 'a'" is tested where s lives (JFIXK).
    size_t emitJumpCompareConst(uint32_t cmp, uint32_t k, StringView text);
    void patch(size_t at) { patchTo(at, r().Code.size()); }
    void patchTo(size_t at, size_t target);
    void jumpBack(Opcode op, size_t target);
    // Once a routine's code is complete: a jump to a return becomes that return.
    void threadJumps();
    // The position of the next instruction as a jump target (no instruction is fused
    // across it).
    size_t here() {
        labelAt_ = r().Code.size();
        return labelAt_;
    }
    // The statement at p starts here (line table; position of errors).
    void mark(Pos p);

    // Pools of the unit.
    uint32_t constIndex(const Variant &v);
    // Pushes a constant with the shortest instruction (small integers, Booleans, Empty).
    void pushConst(const Variant &v);
    uint32_t nameIndex(const String &name);
    uint32_t importIndex(ImportKind kind, const String &name, const String &unit = String());
    uint16_t newLocal();

    // The routine being built.
    Routine &r() { return out_->Routines[cur_]; }

protected:
    std::shared_ptr<CompiledUnit> out_;
    uint32_t cur_ = 0;
    int nextLocal_ = 0;
    int depth_ = 0; // operand stack depth at the current instruction
    int maxDepth_ = 0;
    Pos curPos_;

private:
    // Replaces the last instruction and i by one instruction where a pair is common (two
    // loads, a comparison and its jump); false when there is none.
    bool fuse(Instr last, Instr i, Instr &fused) const;
    size_t lastAt_ = SIZE_MAX;  // position of the last instruction emitted
    size_t labelAt_ = SIZE_MAX; // position of the last jump target
    String unitName_;
    std::vector<String> sourceNames_;
    std::unordered_map<String, uint32_t> strConsts_;
    std::unordered_map<String, uint32_t> names_;
    std::unordered_map<String, uint32_t> imports_;
};

} // namespace nv::engine
