// Ast: the syntax tree both dialects parse into; every node carries source unit, row and column.
#pragma once

#include "foundation/nvBase.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace nv::engine {

// Where a node starts: index of the source text (0 = main text, then included texts) and the
// 1-based row and column.
struct Pos {
    uint32_t row = 0;
    uint32_t col = 0;
    uint16_t source = 0;
};

enum class NK : uint8_t {
    // Expressions
    IntLit,   // ival
    FloatLit, // fval
    StrLit,   // text
    BoolLit,  // ival 0/1
    Nil,
    Name,    // text: an identifier
    Member,  // kids[0].text
    Index,   // kids[0][kids[1], ...]
    Call,    // kids[0](kids[1], ...); flag = written with parentheses
    Unary,   // op kids[0]
    Binary,  // kids[0] op kids[1]
    SetCtor, // [kids...]; an element may be a Range
    Range,   // kids[0]..kids[1]
    // Statements
    Compound,   // kids: statements
    Assign,     // kids[0] := kids[1]
    ExprStmt,   // kids[0] (a call or a bare name)
    If,         // kids: cond, then, else (else may be null)
    While,      // kids: cond, body
    Repeat,     // kids: cond, body (a Compound)
    For,        // kids: variable (Name), from, to, body; flag = downto
    Case,       // kids: selector, CaseBranch..., else (Compound or null, always last)
    CaseBranch, // kids: labels..., statement (last)
    TryExcept,  // kids: body, On handlers..., else/bare handler (Compound or null, last)
    On,         // text = variable name (may be empty), text2 = class name; kids: statement
    TryFinally, // kids: body, final
    Raise,      // kids: exception (or empty to re-raise)
    Exit,       // kids: result value (optional)
    Break,
    Continue,
    With, // kids: objects..., body (last)
    Empty,
};

enum class Op : uint8_t {
    Add,
    Sub,
    Mul,
    Div,
    IntDiv,
    Mod,
    And,
    Or,
    Xor,
    Shl,
    Shr,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    In,
    Is,
    As,
    Neg,
    Not,
    Plus,
};

struct Node {
    NK kind = NK::Empty;
    Op op = Op::Add;
    bool flag = false;
    Pos pos;
    Pos endPos; // a compound: its closing keyword (end, until, End ...); row 0 when unknown
    int64_t ival = 0;
    double fval = 0;
    String text;  // as written
    String text2; // second name (On handler class)
    std::vector<Node *> kids;
};

struct RecordDecl;

// A type as written: a name, an array (static bounds or dynamic) or a record.
struct TypeRef {
    Pos pos;
    String name; // named type; empty for array and record
    // Static array bounds (empty for dynamic arrays); a bound pair with a null second node
    // names an ordinal type whose range is the bounds (array[TColor]).
    std::vector<std::pair<Node *, Node *>> dims;
    bool isArray = false;
    TypeRef *elem = nullptr;      // element type of an array or set
    RecordDecl *record = nullptr; // inline record
    // Ordinal range of an enumeration or subrange (constant expressions), else null.
    Node *rangeLo = nullptr;
    Node *rangeHi = nullptr;
    bool isSet = false; // set of elem
};

struct VarDecl {
    Pos pos;
    String name;
    TypeRef *type = nullptr; // null: untyped Variant
    Node *init = nullptr;
};

struct ConstDecl {
    Pos pos;
    String name;
    Node *value = nullptr;
    TypeRef *type = nullptr; // typed constant
};

struct RecordDecl {
    std::vector<VarDecl> fields;
};

struct TypeDecl {
    Pos pos;
    String name;
    TypeRef *type = nullptr;
};

struct ParamDecl {
    Pos pos;
    String name;
    bool byRef = false; // var / out
    TypeRef *type = nullptr;
    Node *defaultValue = nullptr;
};

struct RoutineDecl {
    Pos pos;
    String name;
    bool isFunction = false;
    std::vector<ParamDecl> params;
    TypeRef *result = nullptr;
    std::vector<VarDecl> locals;
    std::vector<ConstDecl> consts;
    Node *body = nullptr; // null for forward and external declarations
    bool isForward = false;
    bool isExternal = false;
    String dllName;
    String externalName;
    const RoutineDecl *parent = nullptr; // enclosing routine of a nested routine
};

struct UsesEntry {
    Pos pos;
    String name;
};

// One compilation unit: the main script (with its included texts in front) or a unit script.
// Owns every node; declarations keep their source order.
struct UnitAst {
    String name; // unit name; empty for a main script without "program"
    std::vector<UsesEntry> uses;
    std::vector<VarDecl> vars;
    std::vector<ConstDecl> consts;
    std::vector<TypeDecl> types;
    std::vector<RoutineDecl *> routines;
    Node *main = nullptr; // Compound of the top-level statements in source order

    Node *NewNode(NK kind, Pos pos) {
        Node &n = nodes_.emplace_back();
        n.kind = kind;
        n.pos = pos;
        return &n;
    }
    TypeRef *NewType(Pos pos) {
        TypeRef &t = types_.emplace_back();
        t.pos = pos;
        return &t;
    }
    RecordDecl *NewRecord() { return &records_.emplace_back(); }
    RoutineDecl *NewRoutine() { return &routines_.emplace_back(); }

private:
    std::deque<Node> nodes_;
    std::deque<TypeRef> types_;
    std::deque<RecordDecl> records_;
    std::deque<RoutineDecl> routines_;
};

} // namespace nv::engine
