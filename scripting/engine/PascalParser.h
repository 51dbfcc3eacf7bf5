// PascalParser: recursive-descent parser of the Pascal dialect into the Ast.
#pragma once

#include "scripting/engine/Ast.h"
#include "scripting/engine/Lexer.h"
#include "scripting/engine/ParserCommon.h"

namespace nv::engine {

class PascalParser : private ParserBase<PascalParser, Lexer, Token, Tok, TokName> {
public:
    // Parses text into ast; source is the index that positions carry (0 = main text, included
    // texts before it get their own indexes); unitName goes into errors. Several texts may be
    // parsed into one UnitAst: their declarations and top-level statements are appended.
    // Throws ScriptError (ErrorKind::Compile) with row and column on the first syntax error.
    static void Parse(UnitAst &ast, StringView text, uint16_t source, const String &unitName);

private:
    friend class ParserBase<PascalParser, Lexer, Token, Tok, TokName>;

    PascalParser(UnitAst &ast, StringView text, uint16_t source, const String &unitName);

    std::vector<VarDecl> identList(); // name {, name}
    bool isDirective() const;         // stdcall, cdecl, overload, ...

    void topLevel();
    void usesClause();
    void varSection(std::vector<VarDecl> &out);
    void constSection(std::vector<ConstDecl> &out);
    void typeSection();
    TypeRef *typeRef();
    RoutineDecl *routine();
    void routineBody(RoutineDecl *r);
    void params(RoutineDecl *r);

    Node *statement();
    Node *compoundBody(Tok end1, Tok end2 = Tok::Eof); // statements up to end1/end2 (not eaten)
    Node *simpleStatement();
    Node *ifStatement();
    Node *forStatement();
    Node *whileStatement();
    Node *repeatStatement();
    Node *caseStatement();
    Node *tryStatement();
    Node *withStatement();

    Node *expr();
    Node *simpleExpr();
    Node *term();
    Node *factor();
    Node *designator(Node *base);
    Node *setCtor();

    bool inInterface_ = false;
};

} // namespace nv::engine
