// Code streams: every corpus script survives save, load, verify and runs the same; damaged,
// truncated, foreign and ill-formed code is rejected with ECodeStreamError.
#include "scripting/engine/Serializer.h"

#include "scripting/engine/Engine.h"
#include "scripting/engine/tests/TestBindings.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace nv::engine {
namespace {

namespace fs = std::filesystem;

const fs::path kSerializerScripts = fs::path(NV_SOURCE_DIR) / "scripting/engine/tests/scripts";

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void prepare(Engine &e, std::string &out) {
    e.AddLibrary(TestLibrary());
    e.Output = [&out](const String &s) { out += StringToUtf8(s) + "\n"; };
}

void addUnits(Engine &e) {
    for (auto &u : fs::directory_iterator(kSerializerScripts / "units"))
        e.AddUnit(Utf8ToString(u.path().stem().string()), Utf8ToString(readFile(u.path())));
}

// The saved main unit and the units it reaches, or nothing when it cannot be saved.
struct Saved {
    std::string main;
    std::vector<std::string> units;
};

bool save(Engine &e, Saved &s) {
    const CodeStreamKey key = CodeStreamKeyOf(e);
    auto main = e.CompiledModule();
    std::vector<std::shared_ptr<const CompiledUnit>> todo{main};
    std::set<String> seen;
    try {
        s.main = SaveCompiledUnit(*main, key);
        while (!todo.empty()) {
            auto u = todo.back();
            todo.pop_back();
            for (const String &name : u->Uses)
                if (auto cu = e.CompiledUnitNamed(name); cu && seen.insert(cu->Name).second) {
                    s.units.push_back(SaveCompiledUnit(*cu, key));
                    todo.push_back(cu);
                }
        }
    } catch (const ECodeStreamError &) {
        return false;
    }
    return true;
}

std::string runLoaded(const Saved &s) {
    Engine e;
    std::string out;
    prepare(e, out);
    const CodeStreamKey key = CodeStreamKeyOf(e);
    std::vector<std::shared_ptr<const CompiledUnit>> units;
    for (const std::string &u : s.units)
        units.push_back(LoadCompiledUnit(u, key));
    e.LoadCompiled(LoadCompiledUnit(s.main, key), units);
    try {
        Variant r = e.Execute();
        if (!r.IsEmpty())
            out += "Result: " + StringToUtf8(VarToStr(r)) + "\n";
    } catch (const ScriptError &err) {
        out += "Error (" + std::to_string(err.Row()) + ":" + std::to_string(err.Col()) +
               "): " + StringToUtf8(err.Message()) + "\n";
    }
    return out;
}

TEST(SerializerTest, CorpusScriptsRunTheSameFromTheirStreams) {
    int loaded = 0, total = 0;
    for (auto &f : fs::directory_iterator(kSerializerScripts)) {
        if (f.path().extension() != ".pas")
            continue;
        Engine e;
        std::string out;
        prepare(e, out);
        addUnits(e);
        e.SetSourceCode(Utf8ToString(readFile(f.path())));
        try {
            e.Compile();
        } catch (const ScriptError &) {
            continue; // scripts that show compile errors
        }
        ++total;
        Saved s;
        if (!save(e, s))
            continue;
        ++loaded;
        fs::path expected = f.path();
        expected.replace_extension(".expected");
        try {
            EXPECT_EQ(runLoaded(s), readFile(expected)) << f.path().filename();
        } catch (const ECodeStreamError &err) {
            ADD_FAILURE() << f.path().filename() << ": " << err.what();
        }
    }
    // Most of the corpus is plain code a stream carries.
    EXPECT_GT(loaded, total / 2) << loaded << " of " << total;
}

std::shared_ptr<const CompiledUnit> compile(const String &text, Engine &e) {
    e.SetSourceCode(text);
    e.Compile();
    return e.CompiledModule();
}

const String kSerializerScript =
    u"function Sum(n: Integer): Integer;\n"
    u"var i: Integer;\n"
    u"begin\n"
    u"  Result := 0;\n"
    u"  for i := 1 to n do\n"
    u"    if (i mod 3 = 0) or (i mod 5 = 0) then Result := Result + i;\n"
    u"  try\n"
    u"    Result := Result + Length('abc' + IntToStr(n)) * 2.5;\n"
    u"  except\n"
    u"    Result := -1;\n"
    u"  end;\n"
    u"end;\n"
    u"begin\n"
    u"end.\n";

TEST(SerializerTest, DamagedOrForeignStreamsAreRejected) {
    Engine e;
    auto unit = compile(kSerializerScript, e);
    const CodeStreamKey key = CodeStreamKeyOf(e);
    const std::string good = SaveCompiledUnit(*unit, key);
    ASSERT_NO_THROW(LoadCompiledUnit(good, key));
    {
        Engine run;
        run.LoadCompiled(LoadCompiledUnit(good, CodeStreamKeyOf(run)), {});
        EXPECT_EQ(run.ExecuteSubroutine(u"Sum", Variant(int32_t(10))).AsDouble(), 45.5);
    }
    // Every truncation.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_THROW(LoadCompiledUnit(good.substr(0, n), key), ECodeStreamError) << n;
    // Every single-bit flip is caught by the checksum or the header checks; without the
    // checksum, the reader and verifier reject the damage or load something well-formed,
    // never crash.
    int verifiedAway = 0;
    for (size_t pos = 0; pos < good.size(); ++pos)
        for (int bit : {0, 3, 7}) {
            std::string bad = good;
            bad[pos] = static_cast<char>(bad[pos] ^ (1 << bit));
            EXPECT_THROW(LoadCompiledUnit(bad, key), ECodeStreamError) << pos << "/" << bit;
            try {
                LoadCompiledUnit(bad, key, false);
            } catch (const ECodeStreamError &) {
                ++verifiedAway;
            }
        }
    EXPECT_GT(verifiedAway, 0);
    // Foreign streams.
    const std::pair<const char *, std::function<void(std::string &, CodeStreamKey &)>> cases[] = {
        {"magic", [](std::string &s, CodeStreamKey &) { s[0] = 'X'; }},
        {"version", [](std::string &s, CodeStreamKey &) { s[4] = 9; }},
        {"options", [](std::string &, CodeStreamKey &k) { k.Options ^= 2; }},
        {"dialect", [](std::string &, CodeStreamKey &k) { k.Dialect = 1; }},
        {"libraries", [](std::string &, CodeStreamKey &k) { ++k.Fingerprint; }},
        {"trailing bytes", [](std::string &s, CodeStreamKey &) { s += '\0'; }},
        {"empty", [](std::string &s, CodeStreamKey &) { s.clear(); }},
    };
    for (const auto &[what, mutate] : cases) {
        std::string s = good;
        CodeStreamKey k = key;
        mutate(s, k);
        EXPECT_THROW(LoadCompiledUnit(s, k), ECodeStreamError) << what;
    }
    // Another library set gives another key.
    Engine other;
    other.AddLibrary(TestLibrary());
    EXPECT_FALSE(CodeStreamKeyOf(other) == key);
    other.Options().OptionExplicit = !other.Options().OptionExplicit;
    EXPECT_NE(CodeStreamKeyOf(other).Options, key.Options);
}

TEST(SerializerTest, VerifierRejectsIllFormedCode) {
    Engine e;
    auto unit = compile(kSerializerScript, e);
    const CompiledUnit &good = *unit;
    ASSERT_NO_THROW(VerifyCompiledUnit(good));
    // The routine Sum and the position of its first instruction of a kind.
    const uint32_t sum = [&] {
        for (uint32_t i = 0; i < good.Routines.size(); ++i)
            if (good.Routines[i].Name == u"Sum")
                return i;
        return 0u;
    }();
    auto find = [&](const CompiledUnit &u, std::initializer_list<Opcode> ops) -> size_t {
        const auto &code = u.Routines[sum].Code;
        for (size_t pc = 0; pc < code.size(); pc += size_t(OpcodeWords(OpOf(code[pc]))))
            if (std::find(ops.begin(), ops.end(), OpOf(code[pc])) != ops.end())
                return pc;
        ADD_FAILURE() << "no such instruction";
        return 0;
    };
    using Mut = std::function<void(CompiledUnit &)>;
    const std::pair<const char *, Mut> cases[] = {
        {"unknown opcode", [&](CompiledUnit &u) { u.Routines[sum].Code[0] = 0xFF; }},
        {"constant",
         [&](CompiledUnit &u) {
             u.Routines[sum].Code.insert(u.Routines[sum].Code.begin(), MakeArg(OP_PUSHK, 999));
         }},
        {"local slot",
         [&](CompiledUnit &u) {
             u.Routines[sum].Code.insert(u.Routines[sum].Code.begin(), MakeArg(OP_LOADL, 99));
         }},
        {"stack underflow",
         [&](CompiledUnit &u) {
             u.Routines[sum].Code.insert(u.Routines[sum].Code.begin(), MakeArg(OP_POP, 0));
         }},
        {"stack beyond MaxStack", [&](CompiledUnit &u) { u.Routines[sum].MaxStack = 0; }},
        {"jump outside",
         [&](CompiledUnit &u) {
             size_t pc = find(u, {OP_JMP, OP_JF, OP_JT, OP_JFEQ, OP_JFNE, OP_JFCI, OP_FORINIT});
             Instr &i = u.Routines[sum].Code[pc];
             i = OpcodeWords(OpOf(i)) == 2 && OpOf(i) != OP_JFCI ? i : MakeArg(OpOf(i), 100000);
             if (OpOf(i) == OP_FORINIT)
                 u.Routines[sum].Code[pc + 1] |= 0x7FFF;
         }},
        {"jump into an instruction",
         [&](CompiledUnit &u) {
             auto &code = u.Routines[sum].Code;
             size_t two = find(u, {OP_FORINIT, OP_FORL, OP_JFCI, OP_CALLC, OP_GETPV});
             code.insert(code.begin(), MakeArg(OP_JMP, int32_t(two) + 1));
         }},
        {"routine index",
         [&](CompiledUnit &u) {
             u.Routines[sum].Code.insert(u.Routines[sum].Code.begin(), MakeAB(OP_CALL, 0, 999));
         }},
        {"import index",
         [&](CompiledUnit &u) {
             u.Routines[sum].Code.insert(u.Routines[sum].Code.begin(), MakeAB(OP_CALLX, 0, 999));
         }},
        {"falls off the end", [&](CompiledUnit &u) { u.Routines[sum].Code.pop_back(); }},
        {"no code", [&](CompiledUnit &u) { u.Routines[sum].Code.clear(); }},
        {"main routine", [&](CompiledUnit &u) { u.MainRoutine = 999; }},
        {"export",
         [&](CompiledUnit &u) {
             u.RoutineExports.push_back({u"x", 999});
         }},
        {"parameters", [&](CompiledUnit &u) { u.Routines[sum].ParamCount = 999; }},
        {"enclosing routine", [&](CompiledUnit &u) { u.Routines[sum].Parent = int32_t(sum); }},
        {"character comparison",
         [&](CompiledUnit &u) {
             auto &code = u.Routines[sum].Code;
             code.insert(code.begin(),
                         {MakeArg(OP_JFIXK, 0), IxkWord(7, IxvA(false, false, 0), 0, u'a')});
         }},
        {"character comparison's text slot",
         [&](CompiledUnit &u) {
             auto &code = u.Routines[sum].Code;
             code.insert(code.begin(),
                         {MakeArg(OP_JFIXK, 0), IxkWord(0, IxvA(false, false, 0), 31, u'a')});
         }},
        {"length operand",
         [&](CompiledUnit &u) {
             auto &code = u.Routines[sum].Code;
             code.insert(code.begin(), MakeAB(OP_LENV, 2, 0));
         }},
        {"search constant",
         [&](CompiledUnit &u) {
             auto &code = u.Routines[sum].Code;
             code.insert(code.begin(), {MakeAB(OP_POSKV, 0, 0), 99999});
         }},
        {"call with a step: routine",
         [&](CompiledUnit &u) {
             auto &code = u.Routines[sum].Code;
             code.insert(code.begin(), {MakeAB(OP_CALLVI, 0, 999), 1});
         }},
        {"call with a step: a routine without parameters",
         [&](CompiledUnit &u) {
             auto &code = u.Routines[sum].Code;
             code.insert(code.begin(), {MakeAB(OP_CALLVI, 0, u.MainRoutine), 1});
         }},
        {"store and return without the return",
         [&](CompiledUnit &u) {
             auto &code = u.Routines[sum].Code;
             code.insert(code.begin(),
                         {MakeArg(OP_PUSHI, 1), MakeArg(OP_RETST, 0), MakeArg(OP_NOP, 0)});
         }},
        {"move and return without the return",
         [&](CompiledUnit &u) {
             auto &code = u.Routines[sum].Code;
             code.insert(code.begin(), {MakeAB(OP_RETMV, 0, 0), MakeArg(OP_NOP, 0)});
         }},
        {"member name",
         [&](CompiledUnit &u) {
             u.Routines[sum].Code.insert(u.Routines[sum].Code.begin(), MakeAB(OP_GETP, 0, 999));
         }},
    };
    for (const auto &[what, mutate] : cases) {
        CompiledUnit u = good;
        mutate(u);
        EXPECT_THROW(VerifyCompiledUnit(u), ECodeStreamError) << what;
    }
}

} // namespace
} // namespace nv::engine

namespace nv::engine {
namespace {

// A small unit for single instructions: two locals, one global, one constant, one member name,
// imports of each kind (0 a function, 1 a variable, 2 a class) and a routine 1 with one
// parameter.
CompiledUnit probeUnit() {
    CompiledUnit u;
    u.Name = u"probe";
    u.Constants = {Variant(int32_t(1))};
    u.Names = {u"x"};
    u.GlobalNames = {u"g"};
    u.Imports = {{ImportKind::Function, u"f", u""},
                 {ImportKind::Variable, u"v", u""},
                 {ImportKind::Class, u"c", u""}};
    Routine main;
    main.Name = u"main";
    main.LocalCount = 2;
    main.MaxStack = 64;
    Routine callee;
    callee.Name = u"callee";
    callee.ParamCount = callee.RequiredCount = callee.LocalCount = 1;
    callee.MaxStack = 4;
    callee.Code = {MakeAB(OP_RET, 0, 0)};
    u.Routines = {main, callee};
    return u;
}

// A value of each operand kind that is valid in probeUnit, with the other fields at theirs.
int64_t validOperand(Operand k) {
    switch (k) {
    case Operand::Storage:
        return 1;
    case Operand::ClassImp:
    case Operand::RetKind:
        return 2;
    case Operand::Depth:
    case Operand::ArgcAll:
    case Operand::Routine:
    case Operand::Routine1:
    case Operand::JumpW:
    case Operand::Dims:
        return 1;
    case Operand::Handler:
        return 2; // past POPTRY and RET to the handler (see probeCode)
    case Operand::ForWord:
        return 1 << 16; // limit in local 1, jumps to the next instruction
    case Operand::IxkChar:
        return IxkWord(0, IxvA(false, false, 0), 0, u'a');
    default:
        return 0;
    }
}

// Values of an operand kind that name nothing in probeUnit (out of range, wrong kind or an
// unknown code); none for plain data.
std::vector<int64_t> invalidOperands(Operand k, bool argField) {
    std::vector<int64_t> v;
    switch (k) {
    case Operand::No:
    case Operand::Any:
        break;
    case Operand::Const:
    case Operand::Global:
    case Operand::Name:
    case Operand::Levels:
        v = {1, 200};
        break;
    case Operand::Local:
    case Operand::UpLocal:
    case Operand::IxvBox:
    case Operand::ForVar:
    case Operand::StoreRet:
    case Operand::MovRet:
    case Operand::SelVar:
        v = {2, 200};
        break;
    case Operand::Count:
    case Operand::Argc:
    case Operand::ArgcObj:
        v = {200};
        break;
    case Operand::Depth:
        v = {0, 200};
        break;
    case Operand::Storage:
        v = {0, 3, 200};
        break;
    case Operand::ClassImp:
        v = {0, 3, 200};
        break;
    case Operand::CallImp:
        v = {1, 3, 200};
        break;
    case Operand::ArgcAll:
        v = {0, 2};
        break;
    case Operand::ArgcUpTo:
        v = {2, 200};
        break;
    case Operand::Routine:
        v = {2, 200};
        break;
    case Operand::Routine1:
        v = {0, 2};
        break;
    case Operand::Jump:
    case Operand::JumpW:
    case Operand::Handler:
        v = {1000, -1000};
        break;
    case Operand::MovVar:
        v = {0x7F, 0x85};
        break;
    case Operand::VarImm:
        v = {63, 0x85};
        break;
    case Operand::IxvIndex:
        v = {IxvA(false, false, 63), IxvA(false, true, 5)};
        break;
    case Operand::IxvbBox:
        v = {2, kIxvbTrue | 2};
        break;
    case Operand::SelLG:
        v = {2};
        break;
    case Operand::SelLGX:
        v = {3};
        break;
    case Operand::ForFlags:
        v = {4};
        break;
    case Operand::ForWord:
        v = {2 << 16, (1 << 16) | 1000};
        break;
    case Operand::RetKind:
        v = {3};
        break;
    case Operand::RetLocal:
        v = {2};
        break;
    case Operand::Dims:
        v = {0};
        break;
    case Operand::CmpInt:
        v = {6u << 24};
        break;
    case Operand::CmpConst:
        v = {6u << 24, 1};
        break;
    case Operand::JvvVars:
        v = {JvvWord(6, false, false, 0, false, 0), JvvWord(0, false, false, 5, false, 0),
             JvvWord(0, false, false, 0, true, 5)};
        break;
    case Operand::VarConst:
        v = {VarConstWord(6, false, 0, 0), VarConstWord(0, false, 5, 0),
             VarConstWord(0, true, 5, 0)};
        break;
    case Operand::IxvJump:
        v = {2, int64_t(IxvA(false, false, 5)) << 16, 0x1FF << 16};
        break;
    case Operand::IxkChar:
        v = {IxkWord(6, IxvA(false, false, 0), 0, u'a'), IxkWord(0, IxvA(false, false, 0), 5, u'a'),
             IxkWord(0, IxvA(false, false, 5), 0, u'a')};
        break;
    }
    if (argField && (k == Operand::Count || k == Operand::Local || k == Operand::Const))
        v.push_back(-1);
    return v;
}

// Main routine code around one instruction with the given fields; *at is its position.
std::vector<Instr> probeCode(Opcode op, const int64_t (&f)[3], size_t *at) {
    const OpFormat format = OpcodeFormat(op);
    const bool argForm = format == OpFormat::Arg || format == OpFormat::ArgW;
    const Instr i =
        argForm ? MakeArg(op, int32_t(f[0])) : MakeAB(op, uint32_t(f[0]), uint32_t(f[1]));
    std::vector<Instr> code;
    // Enough values for what the instruction takes (counted with valid fields: an invalid
    // count must then fail on the stack).
    int64_t valid[3];
    const OpOperands kinds = OpcodeOperands(op);
    valid[0] = validOperand(kinds.A);
    valid[1] = validOperand(kinds.B);
    const Instr goodI = argForm ? MakeArg(op, int32_t(valid[0]))
                                : MakeAB(op, uint32_t(valid[0]), uint32_t(valid[1]));
    for (int k = 0; k < OpcodePops(goodI) + 2; ++k)
        code.push_back(MakeArg(OP_PUSHI, 0));
    *at = code.size();
    code.push_back(i);
    if (OpcodeWords(op) == 2)
        code.push_back(uint32_t(f[2]));
    if (op == OP_TRY)
        code.insert(code.end(), {MakeArg(OP_POPTRY, 0), MakeAB(OP_RET, 0, 0), MakeArg(OP_POP, 0)});
    if (kinds.A == Operand::StoreRet)
        code.push_back(MakeAB(OP_RET, 2, uint32_t(f[0])));
    else if (kinds.B == Operand::MovRet)
        code.push_back(MakeAB(OP_RET, 2, uint32_t(f[1])));
    else
        code.push_back(MakeAB(OP_RET, 0, 0));
    return code;
}

TEST(SerializerTest, VerifierRefusesEveryOutOfRangeOperandOfTheInstructionTable) {
    // Instructions with operands whose every value is valid: immediates and type codes.
    const std::set<Opcode> plainData = {OP_PUSHI, OP_CAST, OP_STEP,  OP_ADDI,   OP_SUBI, OP_MULI,
                                        OP_IDIVI, OP_MODI, OP_EQI,   OP_NEI,    OP_LTI,  OP_GTI,
                                        OP_LEI,   OP_GEI,  OP_INSET, OP_MULADDI};
    int refused = 0;
    for (int o = 0; o < OP_COUNT; ++o) {
        const Opcode op = Opcode(o);
        const OpOperands kinds = OpcodeOperands(op);
        const Operand kind[3] = {kinds.A, kinds.B, kinds.Word};
        const OpFormat format = OpcodeFormat(op);
        const bool argForm = format == OpFormat::Arg || format == OpFormat::ArgW;
        if (kinds.A == Operand::No)
            continue;
        const int64_t good[3] = {validOperand(kind[0]), validOperand(kind[1]),
                                 validOperand(kind[2])};
        CompiledUnit u = probeUnit();
        size_t at = 0;
        u.Routines[0].Code = probeCode(op, good, &at);
        try {
            VerifyCompiledUnit(u);
        } catch (const ECodeStreamError &e) {
            ADD_FAILURE() << OpcodeName(op) << " with valid operands: " << e.what();
            continue;
        }
        bool checked = false;
        for (int field = 0; field < 3; ++field) {
            for (int64_t bad : invalidOperands(kind[field], field == 0 && argForm)) {
                int64_t f[3] = {good[0], good[1], good[2]};
                f[field] = bad;
                u.Routines[0].Code = probeCode(op, f, &at);
                checked = true;
                try {
                    VerifyCompiledUnit(u);
                    ADD_FAILURE() << OpcodeName(op) << " field " << field << " = " << bad
                                  << " passes the verifier";
                } catch (const ECodeStreamError &e) {
                    // Refused at the instruction itself, not somewhere after it.
                    EXPECT_NE(std::string(e.what()).find("position " + std::to_string(at) + ")"),
                              std::string::npos)
                        << OpcodeName(op) << " field " << field << ": " << e.what();
                    ++refused;
                }
            }
        }
        // Only instructions whose every operand is plain data have no invalid value; which
        // those are is decided here too, so that a new instruction cannot slip in as plain.
        const bool allPlain = std::all_of(std::begin(kind), std::end(kind), [](Operand k) {
            return k == Operand::No || k == Operand::Any;
        });
        EXPECT_EQ(checked, !allPlain) << OpcodeName(op);
        EXPECT_EQ(allPlain, plainData.count(op) == 1) << OpcodeName(op);
    }
    EXPECT_GT(refused, 0);
}

// The fused additions of two variables are checked like the others (their operands once
// reached past the locals and globals).
TEST(SerializerTest, VerifierChecksBothVariablesOfFusedAdditions) {
    for (Opcode op : {OP_ADDLL, OP_ADDGG}) {
        for (auto [a, b] : {std::pair{0u, 9u}, std::pair{9u, 0u}}) {
            CompiledUnit u = probeUnit();
            u.Routines[0].Code = {MakeAB(op, a, b), MakeAB(OP_RET, 0, 0)};
            EXPECT_THROW(VerifyCompiledUnit(u), ECodeStreamError) << OpcodeName(op) << a << b;
        }
    }
}

} // namespace
} // namespace nv::engine
