// Compiler: the AST walker's class, shared by the files that define its parts
// (Compiler_decls.cpp: declarations, types, routines; Compiler_exprs.cpp: names,
// expressions, calls; Compiler_stmts.cpp: stores and statements). Not part of the API.
#pragma once

#include "scripting/engine/CodeBuilder.h"
#include "scripting/engine/Compiler.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Binding.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/Lexer.h"
#include "scripting/engine/Vm.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace nv::engine::compiler_detail {

enum class SymKind : uint8_t { Global, Const, Routine, Type };

struct UnitSym {
    SymKind kind = SymKind::Global;
    uint32_t index = 0;
    Variant value;
    const TypeRef *type = nullptr;
};

struct LoopCtx {
    std::vector<size_t> breaks;
    std::vector<size_t> continues;
    size_t tryDepth = 0;
};

struct TryCtx {
    bool isFinally = false;
    const Node *finallyBody = nullptr;
};

// Callable signature of a script routine (own unit or another one).
struct Signature {
    uint16_t paramCount = 0;
    uint16_t requiredCount = 0;
    uint32_t byRefMask = 0;
    const std::vector<Variant> *defaults = nullptr;
};

// Type code of a built-in type name usable as a cast, or 0xFFFF.
TVarType castType(const String &key);
// The default value of a variable of a simple built-in type; false for other types.
bool typedDefault(const String &key, Variant &out);

// The AST walker: declarations, name resolution, expressions and statements; the code
// builder it derives from emits the instructions.
class UnitCompiler : private CodeBuilder {
public:
    explicit UnitCompiler(const CompileInput &in)
        : CodeBuilder(in.UnitName, in.SourceNames), in_(in) {}

    std::shared_ptr<CompiledUnit> run() {
        out_ = std::make_shared<CompiledUnit>();
        out_->Name = in_.UnitName;
        out_->Sources = in_.SourceNames;
        out_->LocalTypes = std::make_shared<Library>(u"script types");
        const UnitAst &ast = *in_.Ast;
        for (auto &u : ast.uses)
            out_->Uses.push_back(u.name);
        declareTypes(ast);
        declareConsts(ast.consts, nullptr);
        for (auto &v : ast.vars) {
            declareGlobal(v.pos, v.name);
            globalTypes_[LowerIdent(v.name)] = v.type;
        }
        declareRoutines(ast);

        // Globals' initialisation, then the main body, then the routines: the main body
        // runs first in the compiler so that implicit globals exist for the routines.
        out_->InitRoutine = newRoutine(u"$init");
        compileInit(ast);
        out_->MainRoutine = newRoutine(u"$main");
        compileMain(ast);
        for (size_t i = 0; i < ast.routines.size(); ++i) {
            const RoutineDecl *d = ast.routines[i];
            if (!d->body || d->isExternal)
                continue;
            auto it = syms_.find(LowerIdent(d->name));
            if (it == syms_.end() || it->second.kind != SymKind::Routine)
                continue;
            if (bodies_[it->second.index] != d)
                continue;
            compileRoutine(it->second.index, d);
        }
        for (auto &[name, idx] : routineIndex_)
            out_->RoutineExports.emplace_back(name, idx);
        for (auto &[name, s] : syms_) {
            if (s.kind == SymKind::Global)
                out_->GlobalExports.emplace_back(name, s.index);
            else if (s.kind == SymKind::Const)
                out_->ConstExports.emplace_back(name, s.value);
        }
        return out_;
    }

private:
    static std::string u8(const String &s) { return StringToUtf8(s); }

    // ---- declarations -------------------------------------------------------------------

    void declareTypes(const UnitAst &ast);

    // Declares a script record type with the initial values of its fields: typed fields
    // start at their type's default, nested records and static arrays exist from the start.
    ClassDef &addRecordType(const String &name, const RecordDecl *rec);

    // The declared type of the variable n names (a local, else a global), or nullptr.
    const TypeRef *declaredType(const Node *n);

    // The script record class of type t (declared by name or inline), or nullptr.
    const ClassDef *recordClassOf(const TypeRef *t);

    // Compile-time initial value of a field of type t (records as prototypes the record
    // constructor copies); false when it starts Unassigned.
    bool initialValue(const TypeRef *t, Variant &out);

    void declareConsts(const std::vector<ConstDecl> &consts,
                       std::unordered_map<String, Variant> *local);

    // Array v with its first index moved to the declared low bound.
    Variant rebased(const Variant &v, const std::pair<Node *, Node *> &dim);

    uint32_t declareGlobal(Pos p, const String &name);

    uint32_t newRoutine(const String &name);

    void declareRoutines(const UnitAst &ast);

    // The elements of a constant range lo..hi of integers or characters (at most 65,536).
    void expandRange(const Node *range, std::vector<Variant> &out);

    // Compile-time value of a constant expression.
    Variant evalConst(const Node *n);

    // ---- typed initialisation -------------------------------------------------------------

    // Resolves type aliases; depth-bounded against "type A = B; B = A;".
    const TypeRef *resolveType(const TypeRef *t);

    // The first and last value of the ordinal type named key (built-in, enumeration or
    // subrange); false when key names no ordinal type or is shadowed by a variable.
    bool ordinalRange(const String &key, Variant &lo, Variant &hi);

    // Emits code pushing the initial value of a variable of type t; false when the type
    // needs no initialisation (Variant, classes, dynamic arrays when !always).
    bool emitInitValue(const TypeRef *t, bool simpleTypes);

    // ---- routines -----------------------------------------------------------------------

    void beginRoutine(uint32_t idx);
    void endRoutine(bool returnsResult);

    void compileInit(const UnitAst &ast);

    void compileMain(const UnitAst &ast);

    void compileRoutine(uint32_t idx, const RoutineDecl *d);

    // ---- name resolution ----------------------------------------------------------------

    enum class Where : uint8_t {
        None,
        Local,
        Global,
        Import,
        Const,
        Routine,
        UnitRoutine,
        Function,
        Class,
        With,
        Outer,    // a local of an enclosing routine: index = its slot, hops = levels up
        RefParam, // a var parameter: its slot refers to the caller's variable
        True,
        False
    };
    struct Resolved {
        Where where = Where::None;
        uint32_t index = 0; // slot, global, import, routine
        Variant value;      // constant
        const MethodDef *fn = nullptr;
        const CompiledUnit *unit = nullptr;
        const ClassDef *cls = nullptr;
        bool constLike = false; // cannot be assigned
        uint32_t hops = 0;      // Outer
    };

    // The slot of name (lower case) among the parameters and declared locals of routine d,
    // or -1. Slots follow compileRoutine's order: parameters, the result, the locals.
    static int slotIn(const RoutineDecl *d, const String &key);

    const CompiledUnit *findUnit(const String &key) const;

    bool resolveInUnit(const CompiledUnit *u, const String &key, const String &name, Resolved &res);

    Resolved resolve(const Node *n, bool implicitOk);

    // ---- expressions --------------------------------------------------------------------

    void loadResolved(const Resolved &res, const Node *n);

    void expr(const Node *n);

    // Name that denotes a class (not shadowed by a variable), or nullptr.
    // The class (or record type) of expression n when the compiler can tell: a typed
    // variable, or a constructor call TFoo.Create(...).
    const ClassDef *staticClassOf(const Node *n);

    static bool hasMember(const ClassDef *cls, const String &key);

    bool classOf(const Node *n, Resolved &res);

    const CompiledUnit *unitOf(const Node *n);

    void member(const Node *n);

    void index(const Node *n);

    // Operators compiled as a left-leaning chain (a + b + c ...): everything but in, is, as.
    static bool chainOp(Op op) { return op != Op::In && op != Op::Is && op != Op::As; }

    void binary(const Node *n);

    // The right operand and the operator of n, its left operand already on the stack.
    void binaryRight(const Node *n);

    void inOp(const Node *n);

    // ---- calls --------------------------------------------------------------------------

    void call(const Node *n, bool wantResult);

    Signature signatureOf(const Routine &rt);

    void callResolved(const Resolved &res, const Node *n, const std::vector<const Node *> &args,
                      bool wantResult);

    // The slot of the innermost with object whose class the compiler cannot tell, when res
    // (a name outside every with object) may be shadowed by one of its members at run time;
    // else -1. Locals stay as they are.
    int withProbe(const Resolved &res) const;
    // True when evaluating e runs no call: literals, variables and operators on them.
    bool callFree(const Node *e);

    // The slot of the innermost with object whose class the compiler cannot tell (a call by
    // name inside it may reach one of its methods), or -1.
    int withCallProbe() const {
        for (size_t w = withClasses_.size(); w-- > 0;)
            if (!withClasses_[w])
                return withSlots_[w];
        return -1;
    }

    static Opcode setIxOp(Where w);

    void checkLValue(const Node *a);

    // Pushes a reference to variable a (a var argument); false (nothing pushed but its value)
    // when a is no variable with storage of its own.
    bool pushReference(const Node *a);

    // After a call with argc arguments below its result: write by-reference arguments back.
    void copyBacks(const std::vector<const Node *> &args, uint32_t mask, int argc);

    // Method call on the object below the arguments (already pushed).
    void methodCall(const Node *callee, const std::vector<const Node *> &args, bool wantResult);

    // Dynamic calls learn the by-reference positions at run time: variables passed are
    // written back when the callee declared that argument by reference.
    void maskedCopyBacks(const std::vector<const Node *> &args, int argc);

    void emitClassCall(const Resolved &cls, const Node *memberNode,
                       const std::vector<const Node *> &args, bool wantResult);

    void incDec(const Node *n, bool dec, const std::vector<const Node *> &args, bool wantResult);

    // ---- stores -------------------------------------------------------------------------

    // Stores the value at stack depth `depth` (1 = top) into lvalue, leaving the stack as is
    // (while takeArgs_ is set, the value's slot may be left empty).
    void storeFromDepth(const Node *lv, int depth);
    // Pushes the value at depth for a store: a copy, or (takeArgs_) the value itself.
    void pushStored(int depth) { emitArg(takeArgs_ ? OP_TAKE : OP_PEEK, depth); }
    // Set while arguments are written back after a call: they are dropped next, so a store
    // takes the value out of its slot, and a record written back to the element it came
    // from is found held once, by that element.
    bool takeArgs_ = false;

    void storeTop(const Node *lv);

    // Stores the top into the variable res resolved lv to (pops it).
    void storeResolvedTop(const Resolved &res, const Node *lv);
    // [value, object] -> []: the value written into member name of the object.
    void storeMemberPop(uint32_t name);

    // ---- statements ---------------------------------------------------------------------

    void stmt(const Node *n);

    // Evaluates condition e and emits a jump taken when it is False; returns the jump to
    // patch. "x < 5" and the other comparisons with a small integer become one instruction.
    size_t condJumpFalse(const Node *e);
    // A local or global variable read in place (slot below kJvvSlots, no with lookup).
    bool plainVar(const Node *e, bool &global, uint32_t &slot);
    // The comparison code (0..5) when e compares two plain variables, else -1.
    int varCompare(const Node *e);
    // JVV for such a comparison: jumps when it holds (jumpIfTrue) or fails; its position.
    size_t varCompareJump(const Node *e, bool jumpIfTrue);

    void closeLoop(size_t continueTarget);

    // Leaving try blocks early (exit, break, continue): drop their handlers and run the
    // finally parts on the way out.
    void unwindTries(size_t downTo);

    void exprStmt(const Node *e);

    void assign(const Node *n);

    void forStmt(const Node *n);

    void caseStmt(const Node *n);

    void tryExcept(const Node *n);

    void tryFinally(const Node *n);

    const CompileInput &in_;
    std::unordered_map<String, UnitSym> syms_;
    std::map<String, uint32_t> routineIndex_;
    std::vector<const RoutineDecl *> bodies_;

    const RoutineDecl *decl_ = nullptr;
    bool inMain_ = false;
    std::unordered_map<String, uint16_t> locals_;
    std::unordered_map<String, Variant> *localConsts_ = nullptr;
    int resultSlot_ = -1;
    std::vector<LoopCtx> loops_;
    std::vector<TryCtx> tries_;
    std::vector<uint16_t> withSlots_;
    std::vector<const ClassDef *> withClasses_; // class of each with object when known
    std::unordered_set<uint16_t> refParams_;    // slots of the var parameters
    // Declared types of locals and globals (null: untyped) by lower-case name.
    std::unordered_map<String, const TypeRef *> localTypes_, globalTypes_;
    std::vector<uint16_t> handlerExc_;
    Resolved scratch_;
};

} // namespace nv::engine::compiler_detail
