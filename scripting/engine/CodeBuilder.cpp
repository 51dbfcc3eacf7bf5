// CodeBuilder: emits a unit's instructions, jumps, line table and pools.
#include "scripting/engine/CodeBuilder.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Lexer.h"
#include "scripting/engine/ScriptError.h"

namespace nv::engine {

CodeBuilder::CodeBuilder(String unitName, std::vector<String> sourceNames)
    : unitName_(std::move(unitName)), sourceNames_(std::move(sourceNames)) {}

void CodeBuilder::fail(Pos p, const std::string &msg) const {
    String unit = p.source < sourceNames_.size() ? sourceNames_[p.source] : unitName_;
    throw ScriptError(ErrorKind::Compile, unit, p.row, p.col, Utf8ToString(msg));
}

bool CodeBuilder::fuse(Instr last, Instr i, Instr &fused) const {
    Opcode a = OpOf(last), b = OpOf(i);
    if ((a == OP_LOADL || a == OP_LOADG) && b == a && ArgOf(last) >= 0 && ArgOf(last) <= 0xFF &&
        ArgOf(i) >= 0 && ArgOf(i) <= 0xFFFF) {
        fused = MakeAB(a == OP_LOADL ? OP_LOADL2 : OP_LOADG2, uint32_t(ArgOf(last)),
                       uint32_t(ArgOf(i)));
        return true;
    }
    if (((a == OP_LOADL && b == OP_ADDL) || (a == OP_LOADG && b == OP_ADDG)) && AOf(i) == 0 &&
        ArgOf(last) >= 0 && ArgOf(last) <= 0xFF && uint32_t(ArgOf(last)) != BOf(i)) {
        fused = MakeAB(a == OP_LOADL ? OP_ADDLL : OP_ADDGG, uint32_t(ArgOf(last)), BOf(i));
        return true;
    }
    if (a == OP_PUSHI && (b == OP_ADDL || b == OP_ADDG) && AOf(i) == 0 && ArgOf(last) >= -128 &&
        ArgOf(last) <= 127) {
        fused = MakeAB(b == OP_ADDL ? OP_ADDIL : OP_ADDIG, uint32_t(ArgOf(last)) & 0xFF, BOf(i));
        return true;
    }
    // x := y between variables.
    if ((a == OP_LOADL || a == OP_LOADG) && (b == OP_STOREL || b == OP_STOREG) &&
        ArgOf(last) >= 0 && ArgOf(last) < 0x80 && ArgOf(i) >= 0 && ArgOf(i) <= 0xFFFF) {
        fused = MakeAB(b == OP_STOREL ? OP_MOVL : OP_MOVG,
                       uint32_t(ArgOf(last)) | (a == OP_LOADG ? 0x80u : 0u), uint32_t(ArgOf(i)));
        return true;
    }
    // i + 1, n - 2: a variable and a small constant.
    if ((a == OP_LOADL || a == OP_LOADG) && (b == OP_ADDI || b == OP_SUBI) && ArgOf(last) >= 0 &&
        uint32_t(ArgOf(last)) < kVarImmSlots && ArgOf(i) >= INT16_MIN && ArgOf(i) <= INT16_MAX) {
        fused = MakeAB(OP_PUSHVI, VarImmA(a == OP_LOADG, b == OP_SUBI, uint32_t(ArgOf(last))),
                       uint32_t(ArgOf(i)) & 0xFFFF);
        return true;
    }
    // a[i] with both a variable: the index is read where it lives.
    if ((a == OP_LOADL || a == OP_LOADG) && (b == OP_GETIXL || b == OP_GETIXG) && AOf(i) == 1 &&
        ArgOf(last) >= 0 && uint32_t(ArgOf(last)) < kIxvSlots) {
        fused =
            MakeAB(OP_GETIXV, IxvA(b == OP_GETIXG, a == OP_LOADG, uint32_t(ArgOf(last))), BOf(i));
        return true;
    }
    // s := s + 'text': the constant is appended where it lives (no copy, no count).
    if (a == OP_PUSHK && (b == OP_ADDL || b == OP_ADDG) && AOf(i) == 0 && ArgOf(last) >= 0 &&
        ArgOf(last) <= 0xFF) {
        fused = MakeAB(b == OP_ADDL ? OP_ADDKL : OP_ADDKG, uint32_t(ArgOf(last)), BOf(i));
        return true;
    }
    // a[i] := True / False.
    if ((a == OP_PUSHTRUE || a == OP_PUSHFALSE) && b == OP_SETIXV && BOf(i) < kIxvbTrue) {
        fused = MakeAB(OP_SETIXVB, AOf(i), BOf(i) | (a == OP_PUSHTRUE ? kIxvbTrue : 0));
        return true;
    }
    if (a == OP_CALLX && b == OP_DROPUNDER && AOf(last) > 0 && ArgOf(i) == int32_t(AOf(last))) {
        fused = MakeAB(OP_CALLXD, AOf(last), BOf(last));
        return true;
    }
    // x * y of two variables.
    if ((a == OP_LOADL2 || a == OP_LOADG2) && b == OP_MUL) {
        fused = MakeAB(a == OP_LOADL2 ? OP_MULLL : OP_MULGG, AOf(last), BOf(last));
        return true;
    }
    // A procedure's call: its arguments and its empty result dropped in one.
    if (a == OP_DROPUNDER && b == OP_POP && ArgOf(last) >= 0 && ArgOf(last) < kMaxArg) {
        fused = MakeArg(OP_POPN, ArgOf(last) + 1);
        return true;
    }
    // x + i * 3: the product is added where it is made.
    if (a == OP_MULI && b == OP_ADD) {
        fused = MakeArg(OP_MULADDI, ArgOf(last));
        return true;
    }
    if (b == OP_JF && a >= OP_EQ && a <= OP_GE) {
        static_assert(OP_GE - OP_EQ == OP_JFGE - OP_JFEQ);
        fused = MakeArg(Opcode(OP_JFEQ + (a - OP_EQ)), ArgOf(i));
        return true;
    }
    return false;
}

size_t CodeBuilder::emit(Instr i) {
    auto &code = r().Code;
    depth_ += OpcodePushes(i) - OpcodePops(i);
    if (depth_ > maxDepth_)
        maxDepth_ = depth_;
    size_t pos = code.size();
    Instr fused;
    if (pos > 1 && lastAt_ == pos - 2 && labelAt_ != pos && OpOf(i) == OP_DROPUNDER &&
        OpOf(code[pos - 2]) == OP_CALLC && AOf(code[pos - 2]) > 0 &&
        int32_t(AOf(code[pos - 2])) == ArgOf(i)) {
        // A class method's call (CALLC and its word) whose result replaces its arguments.
        code[pos - 2] = MakeAB(OP_CALLCD, AOf(code[pos - 2]), BOf(code[pos - 2]));
        return pos - 2;
    }
    if (pos > 0 && lastAt_ == pos - 1 && labelAt_ != pos) {
        if (fuse(code.back(), i, fused)) {
            code.back() = fused;
            return pos - 1;
        }
        // F(n - 1): the argument is made in the callee's first slot by the call itself.
        if (OpOf(code.back()) == OP_PUSHVI && OpOf(i) == OP_CALLD && AOf(i) == 1) {
            const Instr v = code.back();
            code.back() = MakeAB(OP_CALLVI, AOf(v), BOf(i));
            code.push_back(BOf(v));
            lastAt_ = pos - 1; // the word ends the instruction: nothing fuses with it
            return pos - 1;
        }
        // A member of a variable, of what a var parameter refers to, or of an array element:
        // read where the object lives (no copy of the object reference).
        if (OpOf(i) == OP_GETP && AOf(i) == 0) {
            const Instr g = code.back();
            const Opcode op = OpOf(g);
            Instr fusedOp = 0, word = 0;
            if ((op == OP_LOADL || op == OP_LOADG || op == OP_LOADR) && ArgOf(g) >= 0) {
                fusedOp = op == OP_LOADR ? MakeAB(OP_GETPR, 0, BOf(i))
                                         : MakeAB(OP_GETPV, op == OP_LOADG, BOf(i));
                word = Instr(ArgOf(g));
            } else if (op == OP_GETIXV) {
                fusedOp = MakeAB(OP_GETIXP, AOf(g), BOf(g));
                word = BOf(i);
            }
            if (fusedOp) {
                code.back() = fusedOp;
                code.push_back(word);
                lastAt_ = pos - 1; // the word ends the instruction: nothing fuses with it
                return pos - 1;
            }
        }
        // "if a[i] then": the element is tested where it lives (the offset is patched later
        // and, as with every jump with a word, counts from the word).
        if (OpOf(code.back()) == OP_GETIXV && OpOf(i) == OP_JF) {
            const Instr g = code.back();
            code.back() = MakeArg(OP_JFIXV, ArgOf(i));
            code.push_back((AOf(g) << 16) | BOf(g));
            lastAt_ = pos - 1; // the word ends the instruction: nothing fuses with it
            return pos - 1;
        }
    }
    code.push_back(i);
    lastAt_ = pos;
    return pos;
}

bool CodeBuilder::fuseMemberStore(uint32_t name) {
    auto &code = r().Code;
    const size_t pos = code.size();
    // The object's instruction must be the last one, with no jump to what follows it.
    if (pos == 0 || lastAt_ != pos - 1 || labelAt_ == pos || name > 0xFFFF)
        return false;
    const Instr g = code.back();
    const Opcode op = OpOf(g);
    Instr fusedOp, word;
    if ((op == OP_LOADL || op == OP_LOADG) && ArgOf(g) >= 0) {
        fusedOp = MakeAB(OP_SETPV, op == OP_LOADG, name);
        word = Instr(ArgOf(g));
    } else if (op == OP_LOADR && ArgOf(g) >= 0) {
        fusedOp = MakeAB(OP_SETPR, 0, name);
        word = Instr(ArgOf(g));
    } else if (op == OP_GETIXV) {
        fusedOp = MakeAB(OP_SETIXP, AOf(g), BOf(g));
        word = name;
    } else {
        return false;
    }
    code.back() = fusedOp;
    code.push_back(word);
    depth_ -= 2;       // the object's push is gone and the value is popped
    lastAt_ = pos - 1; // the word ends the instruction: nothing fuses with it
    return true;
}

size_t CodeBuilder::emitJumpCompareConst(uint32_t cmp, uint32_t k, StringView text) {
    auto &code = r().Code;
    const size_t pos = code.size();
    if (text.size() == 1 && pos > 0 && lastAt_ == pos - 1 && labelAt_ != pos &&
        OpOf(code.back()) == OP_GETIXV && BOf(code.back()) < kIxkContainers) {
        // The element is compared where it lives: GETIXV's push and JFCK's pop both go.
        const Instr g = code.back();
        code.back() = MakeArg(OP_JFIXK, 0);
        code.push_back(IxkWord(cmp, AOf(g), BOf(g), text[0]));
        --depth_;
        lastAt_ = pos - 1; // the word ends the instruction: nothing fuses with it
        return pos - 1;
    }
    const size_t at = emitJump(OP_JFCK);
    code.push_back((cmp << 24) | k);
    return at;
}

size_t CodeBuilder::emitArg(Opcode op, int64_t arg) {
    if (arg > kMaxArg || arg < -kMaxArg)
        fail(curPos_, "Routine too large");
    return emit(MakeArg(op, int32_t(arg)));
}

size_t CodeBuilder::emitAB(Opcode op, uint32_t a, uint32_t b) {
    if (a > 0xFF)
        fail(curPos_, "Too many arguments");
    if (b > 0xFFFF)
        fail(curPos_, "Too many names, locals or globals");
    return emit(MakeAB(op, a, b));
}

void CodeBuilder::patchTo(size_t at, size_t target) {
    int64_t off = int64_t(target) - int64_t(at + 1);
    if (off > kMaxArg || off < -kMaxArg)
        fail(curPos_, "Routine too large");
    Instr old = r().Code[at];
    r().Code[at] = MakeArg(OpOf(old), int32_t(off));
    if (target == r().Code.size())
        labelAt_ = target;
}

void CodeBuilder::threadJumps() {
    auto &code = r().Code;
    for (size_t pc = 0; pc < code.size(); pc += size_t(OpcodeWords(OpOf(code[pc])))) {
        if (OpOf(code[pc]) != OP_JMP)
            continue;
        int64_t target = int64_t(pc) + 1 + ArgOf(code[pc]);
        // A jump to a return returns at once.
        if (target >= 0 && size_t(target) < code.size() && OpOf(code[size_t(target)]) == OP_RET)
            code[pc] = code[size_t(target)];
    }
    // "Result := x" right before the return of Result: both in one (the return stays for
    // jumps to it and for the debugger).
    for (size_t pc = 0; pc + 1 < code.size(); pc += size_t(OpcodeWords(OpOf(code[pc])))) {
        const Instr i = code[pc];
        if (OpOf(i) == OP_STOREL && ArgOf(i) >= 0 &&
            code[pc + 1] == MakeAB(OP_RET, 2, uint32_t(ArgOf(i))))
            code[pc] = MakeArg(OP_RETST, ArgOf(i));
        else if (OpOf(i) == OP_MOVL && code[pc + 1] == MakeAB(OP_RET, 2, BOf(i)))
            code[pc] = MakeAB(OP_RETMV, AOf(i), BOf(i));
    }
}

void CodeBuilder::jumpBack(Opcode op, size_t target) {
    size_t at = emit(MakeArg(op, 0));
    patchTo(at, target);
    labelAt_ = r().Code.size(); // a jump back ends a block: keep it whole
}

void CodeBuilder::mark(Pos p) {
    curPos_ = p;
    auto &lines = r().Lines;
    uint32_t pc = uint32_t(r().Code.size());
    if (!lines.empty() && lines.back().Pc == pc)
        lines.back() = LineEntry{pc, p.row, p.col, p.source};
    else
        lines.push_back(LineEntry{pc, p.row, p.col, p.source});
}

uint32_t CodeBuilder::constIndex(const Variant &v) {
    if (v.VType() == varUString) {
        String text(v.RawString());
        auto it = strConsts_.find(text);
        if (it != strConsts_.end())
            return it->second;
        uint32_t idx = uint32_t(out_->Constants.size());
        strConsts_.emplace(std::move(text), idx);
        out_->Constants.push_back(v);
        return idx;
    }
    out_->Constants.push_back(v);
    return uint32_t(out_->Constants.size() - 1);
}

void CodeBuilder::pushConst(const Variant &v) {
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

uint32_t CodeBuilder::nameIndex(const String &name) {
    String key = LowerIdent(name);
    auto it = names_.find(key);
    if (it != names_.end())
        return it->second;
    uint32_t idx = uint32_t(out_->Names.size());
    out_->Names.push_back(key);
    names_.emplace(key, idx);
    return idx;
}

uint32_t CodeBuilder::importIndex(ImportKind kind, const String &name, const String &unit) {
    String key = String(1, Char(u'0' + int(kind))) + LowerIdent(unit) + u":" + LowerIdent(name);
    auto it = imports_.find(key);
    if (it != imports_.end())
        return it->second;
    uint32_t idx = uint32_t(out_->Imports.size());
    out_->Imports.push_back(Import{kind, name, unit});
    imports_.emplace(key, idx);
    return idx;
}

uint16_t CodeBuilder::newLocal() {
    if (nextLocal_ >= 0xFFFF)
        fail(curPos_, "Too many local variables");
    return uint16_t(nextLocal_++);
}

} // namespace nv::engine
