// BasicParser: recursive-descent parser of the Basic dialect into the Ast the Pascal parser
// builds, so both dialects share the compiler, the bytecode and the calling convention.
#pragma once

#include "scripting/engine/Ast.h"
#include "scripting/engine/BasicLexer.h"
#include "scripting/engine/ParserCommon.h"

#include <initializer_list>
#include <unordered_set>

namespace nv::engine {

class BasicParser : private ParserBase<BasicParser, BasicLexer, BasicToken, BTok, BTokName> {
public:
    // Parses text into ast; source, unitName and the error behaviour as PascalParser::Parse.
    static void Parse(UnitAst &ast, StringView text, uint16_t source, const String &unitName);

private:
    friend class ParserBase<BasicParser, BasicLexer, BasicToken, BTok, BTokName>;

    BasicParser(UnitAst &ast, StringView text, uint16_t source, const String &unitName);

    void skipSeparators(); // line ends and ':'
    void skipNewlines();
    bool atStatementEnd() const;
    void endOfStatement();
    void expectEnd(BTok what); // "End What"
    bool isVar(const String &lowerName) const;

    void topLevel();
    void usesClause();
    void recordType();
    Node *dimStatement(); // declarations; initial values as assignments
    void constStatement(std::vector<ConstDecl> &out);
    TypeRef *typeName();
    RoutineDecl *routine();
    void params(RoutineDecl *r);

    // Statements up to one of stops (or End, or the end of the text); the stop is not eaten.
    Node *block(std::initializer_list<BTok> stops);
    Node *statement();
    Node *simpleStatement();
    Node *ifStatement();
    Node *inlineStatements(bool stopAtElse); // the rest of a one-line If
    Node *forStatement();
    Node *doStatement();
    Node *whileStatement();
    Node *selectStatement();
    Node *tryStatement();
    Node *withStatement();
    Node *exitStatement();

    void adjustBinary(Node *b); // "x Is Nothing" compares with Nothing
    Node *expr();
    Node *andExpr();
    Node *notExpr();
    Node *comparison();
    Node *concat();
    Node *additive();
    Node *term();
    Node *unary();
    Node *primary();
    Node *designator(Node *base);
    Node *arrayCtor();
    Node *toString(Node *n);
    Node *negate(Node *cond);
    Node *name(const String &text, Pos p);
    void noteString(const String &varName, const TypeRef *type);

    RoutineDecl *routine_ = nullptr;     // routine being parsed, null at top level
    std::unordered_set<String> globals_; // lower-case names of top-level variables
    std::unordered_set<String> locals_;
    std::unordered_set<String> globalStrings_; // ... of variables declared As String
    std::unordered_set<String> localStrings_;  // ... of the current routine's variables
};

} // namespace nv::engine
