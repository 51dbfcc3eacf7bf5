// PascalParser: recursive-descent parser of the Pascal dialect into the Ast.
#include "scripting/engine/PascalParser.h"

#include "foundation/nvUnicode.h"

namespace nv::engine {

namespace {

// Builds the tree straight from the token stream, with one token of lookahead where the current
// one does not settle the construct. Declarations go into the lists of the UnitAst, while loose
// statements and begin blocks gather under ast.main in source order. A parsing method starts with
// the current token on the first token of its construct and leaves it on the first token after,
// which is what lets the methods call each other freely. Expressions descend through expr,
// simpleExpr, term and factor, one method per precedence level. The first error throws and ends
// the parse.
bool isIdent(const Token &t, const char16_t *lower) {
    return t.kind == Tok::Ident && LowerIdent(t.text) == lower;
}

// Relational operators (lowest precedence): the Op of a token, false for any other token.
bool relationalOp(Tok kind, Op &op) {
    // This level binds loosest, and 'not' is handled down in factor(), so "not x in s" is read as
    // "(not x) in s".
    switch (kind) {
    case Tok::Eq:
        op = Op::Eq;
        return true;
    case Tok::Ne:
        op = Op::Ne;
        return true;
    case Tok::Lt:
        op = Op::Lt;
        return true;
    case Tok::Gt:
        op = Op::Gt;
        return true;
    case Tok::Le:
        op = Op::Le;
        return true;
    case Tok::Ge:
        op = Op::Ge;
        return true;
    case Tok::KwIn:
        op = Op::In;
        return true;
    case Tok::KwIs:
        op = Op::Is;
        return true;
    default:
        return false;
    }
}

// Adding operators: the Op of a token, false for any other token.
bool addingOp(Tok kind, Op &op) {
    // 'or' binds tighter than a comparison, as usual in Pascal: "a = 1 or b" is read as "a = (1 or
    // b)", so compared operands need parentheses.
    switch (kind) {
    case Tok::Plus:
        op = Op::Add;
        return true;
    case Tok::Minus:
        op = Op::Sub;
        return true;
    case Tok::KwOr:
        op = Op::Or;
        return true;
    case Tok::KwXor:
        op = Op::Xor;
        return true;
    default:
        return false;
    }
}

// Multiplying operators (highest precedence): the Op of a token, false for any other token.
bool multiplyingOp(Tok kind, Op &op) {
    // 'and', the shifts and 'as' share the level of '*': "a + b as T" is read as "a + (b as T)".
    switch (kind) {
    case Tok::Star:
        op = Op::Mul;
        return true;
    case Tok::Slash:
        op = Op::Div;
        return true;
    case Tok::KwDiv:
        op = Op::IntDiv;
        return true;
    case Tok::KwMod:
        op = Op::Mod;
        return true;
    case Tok::KwAnd:
        op = Op::And;
        return true;
    case Tok::KwShl:
        op = Op::Shl;
        return true;
    case Tok::KwShr:
        op = Op::Shr;
        return true;
    case Tok::KwAs:
        op = Op::As;
        return true;
    default:
        return false;
    }
}

} // namespace

void PascalParser::Parse(UnitAst &ast, StringView text, uint16_t source, const String &unitName) {
    // The constructor already reads the first token, so even this line can throw for text that
    // starts with an illegal character.
    PascalParser p(ast, text, source, unitName);
    // Created only when missing, so parsing another source into the same ast appends its
    // statements to the same body. If the parse throws, ast keeps what had been added by then.
    if (!ast.main)
        ast.main = ast.NewNode(NK::Compound, Pos{1, 1, source});
    p.topLevel();
}

PascalParser::PascalParser(UnitAst &ast, StringView text, uint16_t source, const String &unitName)
    : ParserBase(ast, text, source, unitName) {}

// ---- Declarations ------------------------------------------------------------------------

void PascalParser::topLevel() {
    // Declarations and statements may come in any order. A pass of the loop eats at least one
    // token, returns or throws, so the loop comes to an end.
    for (;;) {
        switch (tok_.kind) {
        case Tok::Eof:
            return;
        case Tok::KwProgram:
            next();
            ident();
            accept(Tok::Semi);
            break;
        case Tok::KwUnit: {
            next();
            String name = ident();
            while (accept(Tok::Dot))
                name += u"." + ident();
            // The first name found is kept; a later unit heading parsed into the same ast does not
            // replace it.
            if (ast_.name.empty())
                ast_.name = name;
            expect(Tok::Semi);
            break;
        }
        case Tok::KwInterface:
            // Makes routine() stop after a heading, since the bodies follow in the implementation
            // section.
            inInterface_ = true;
            next();
            break;
        case Tok::KwImplementation:
            inInterface_ = false;
            next();
            break;
        case Tok::KwInitialization:
        case Tok::KwFinalization:
            next();
            break;
        case Tok::KwUses:
            usesClause();
            break;
        case Tok::KwVar:
            varSection(ast_.vars);
            break;
        case Tok::KwConst:
            constSection(ast_.consts);
            break;
        case Tok::KwType:
            typeSection();
            break;
        case Tok::KwProcedure:
        case Tok::KwFunction:
        case Tok::KwConstructor:
        case Tok::KwDestructor:
            ast_.routines.push_back(routine());
            break;
        case Tok::KwEnd:
            // "end." closes a unit; the text after it is not read.
            next();
            if (tok_.kind == Tok::Dot)
                return;
            // Throws, so control does not fall into the next case.
            unexpected("'.'");
        case Tok::Semi:
            next();
            break;
        case Tok::KwBegin: {
            Node *s = statement();
            ast_.main->kids.push_back(s);
            if (accept(Tok::Dot))
                return; // "end." ends the program text
            // The last block may end the text with neither a point nor a semicolon; between other
            // statements the semicolon is required.
            if (tok_.kind != Tok::Eof)
                expect(Tok::Semi);
            break;
        }
        default: {
            // Also reached by tokens that cannot start a statement. For a stray 'else',
            // statement() returns an empty node without eating the token, and the semicolon check
            // below then reports it.
            Node *s = statement();
            ast_.main->kids.push_back(s);
            if (tok_.kind != Tok::Eof)
                expect(Tok::Semi);
            break;
        }
        }
    }
}

void PascalParser::usesClause() {
    next();
    for (;;) {
        UsesEntry e;
        // The position is taken before ident() moves on to the next token; a dotted name is
        // therefore placed at its first part.
        e.pos = here();
        e.name = ident();
        while (accept(Tok::Dot))
            e.name += u"." + ident();
        if (accept(Tok::KwIn))
            expect(Tok::Str); // "in 'file'" is accepted and ignored
        ast_.uses.push_back(std::move(e));
        if (!accept(Tok::Comma))
            break;
    }
    expect(Tok::Semi);
}

// "name {, name}": one declaration per name, with its position.
std::vector<VarDecl> PascalParser::identList() {
    std::vector<VarDecl> group;
    for (;;) {
        VarDecl d;
        // Must come before ident(), which replaces the current token.
        d.pos = here();
        d.name = ident();
        group.push_back(std::move(d));
        if (!accept(Tok::Comma))
            break;
    }
    return group;
}

void PascalParser::varSection(std::vector<VarDecl> &out) {
    next();
    for (;;) {
        if (tok_.kind != Tok::Ident)
            break;
        // A declaration is "name ," / "name :" / "name =" or the untyped "name ;"; anything
        // else ("x :=", "Foo(") starts a statement: declarations and statements may mix at
        // top level.
        Tok a = peekKind();
        // peekKind() reads ahead without eating the name, so when the section ends here the
        // statement still begins with its first token.
        if (!(a == Tok::Comma || a == Tok::Colon || a == Tok::Eq || a == Tok::Semi))
            break;
        std::vector<VarDecl> group = identList();
        TypeRef *type = nullptr;
        if (accept(Tok::Colon))
            type = typeRef();
        Node *init = nullptr;
        // Both '=' and ':=' introduce an initial value once a type is given: "x: Integer := 5" is
        // accepted.
        if (accept(Tok::Eq) || accept(Tok::Assign))
            init = expr();
        // The names of one group share the same type and value nodes. After "a, b: Integer = 1"
        // both declarations point to one node for the 1, so changing it through one changes it for
        // the other.
        for (auto &d : group) {
            d.type = type;
            d.init = init;
            out.push_back(std::move(d));
        }
        if (tok_.kind == Tok::Eof)
            break;
        expect(Tok::Semi);
    }
}

bool PascalParser::isDirective() const {
    // These words are plain identifiers to the lexer and have a special meaning only where a
    // routine heading asks for them, so scripts can still use them as names.
    return tok_.kind == Tok::Ident &&
           (isIdent(tok_, u"stdcall") || isIdent(tok_, u"cdecl") || isIdent(tok_, u"register") ||
            isIdent(tok_, u"pascal") || isIdent(tok_, u"safecall") || isIdent(tok_, u"overload") ||
            isIdent(tok_, u"delayed"));
}

void PascalParser::constSection(std::vector<ConstDecl> &out) {
    next();
    // A name followed by anything else ends the section, so "x := 1" after the constants is left
    // for the statement parser. Calling peekKind() twice reads just one token, because the first
    // call stores it.
    while (tok_.kind == Tok::Ident && (peekKind() == Tok::Eq || peekKind() == Tok::Colon)) {
        ConstDecl c;
        c.pos = here();
        c.name = ident();
        TypeRef *typed = nullptr;
        if (accept(Tok::Colon))
            typed = c.type = typeRef(); // typed constants keep the value's own type
        expect(Tok::Eq);
        // The parenthesis opens a list only when the declared type is an array; for other types it
        // belongs to an expression such as "(1 + 2) * 3". The list uses the same node kind as a
        // bracketed set, with the elements as kids.
        if (typed && typed->isArray && tok_.kind == Tok::LParen) {
            // Typed array constant: (a, b, c)
            Node *list = ast_.NewNode(NK::SetCtor, here());
            next();
            exprList(list->kids);
            expect(Tok::RParen);
            c.value = list;
        } else {
            c.value = expr();
        }
        out.push_back(std::move(c));
        expect(Tok::Semi);
    }
}

void PascalParser::typeSection() {
    // The types go into the unit's list even when routineBody() calls this for a routine's own
    // type section; the same holds for enumeration names, which become constants of the unit.
    next();
    while (tok_.kind == Tok::Ident && peekKind() == Tok::Eq) {
        TypeDecl td;
        td.pos = here();
        td.name = ident();
        expect(Tok::Eq);
        // Caught here to give a clear message; typeRef() would merely say that an identifier was
        // expected.
        if (tok_.kind == Tok::KwClass)
            error(tok_, "Class declarations are not supported in scripts");
        if (tok_.kind == Tok::LParen) {
            // Enumeration: its names become integer constants 0, 1, ...
            next();
            int64_t ord = 0;
            for (;;) {
                ConstDecl c;
                c.pos = here();
                c.name = ident();
                Node *v = ast_.NewNode(NK::IntLit, c.pos);
                // For "(Red, Green, Blue)" the names get 0, 1 and 2, and ord is left at 3.
                v->ival = ord++;
                c.value = v;
                ast_.consts.push_back(std::move(c));
                if (!accept(Tok::Comma))
                    break;
            }
            expect(Tok::RParen);
            td.type = ast_.NewType(td.pos);
            td.type->name = u"Integer";
            td.type->rangeLo = ast_.NewNode(NK::IntLit, td.pos);
            td.type->rangeHi = ast_.NewNode(NK::IntLit, td.pos);
            // ord has already moved past the last name: with three names it is 3, so the upper
            // bound becomes 2. At least one name is present, because ident() fails on an empty
            // list.
            td.type->rangeHi->ival = ord - 1;
        } else {
            td.type = typeRef();
        }
        ast_.types.push_back(std::move(td));
        expect(Tok::Semi);
    }
}

TypeRef *PascalParser::typeRef() {
    TypeRef *t = ast_.NewType(here());
    if (accept(Tok::KwArray)) {
        t->isArray = true;
        if (accept(Tok::LBrack)) {
            for (;;) {
                // A bound is read without relational operators, as in the subranges below.
                Node *lo = simpleExpr();
                // array[TColor]: the bounds are the range of an ordinal type.
                Node *hi = nullptr;
                // A lone name is taken as an ordinal type and hi stays null; any other bound must
                // continue with '..'. "array[0..9, TColor]" thus gives the pairs (0, 9) and
                // (TColor, null), while "array[10]" is an error.
                if (lo->kind != NK::Name || tok_.kind == Tok::DotDot) {
                    expect(Tok::DotDot);
                    hi = simpleExpr();
                }
                t->dims.emplace_back(lo, hi);
                if (!accept(Tok::Comma))
                    break;
            }
            expect(Tok::RBrack);
        }
        // Without brackets no bounds are added to dims, which is how "array of T" differs from an
        // array with fixed bounds.
        expect(Tok::KwOf);
        if (tok_.kind == Tok::KwConst) { // array of const
            next();
            // An open list of mixed values is represented as an array with Variant elements.
            t->elem = ast_.NewType(here());
            t->elem->name = u"Variant";
        } else {
            t->elem = typeRef();
        }
        return t;
    }
    if (accept(Tok::KwRecord)) {
        t->record = ast_.NewRecord();
        while (tok_.kind == Tok::Ident) {
            std::vector<VarDecl> group = identList();
            expect(Tok::Colon);
            TypeRef *ft = typeRef();
            // Fields declared together, as in "x, y: Integer", share one type node.
            for (auto &d : group) {
                d.type = ft;
                t->record->fields.push_back(std::move(d));
            }
            // The semicolon after the last field is optional; with it, the loop condition sees
            // 'end' and stops.
            if (!accept(Tok::Semi))
                break;
        }
        expect(Tok::KwEnd);
        return t;
    }
    // "set" is not a keyword, so it is recognized only with 'of' right after it; elsewhere it can
    // be an ordinary name.
    if (tok_.kind == Tok::Ident && peekKind() == Tok::KwOf && LowerIdent(tok_.text) == u"set") {
        next();
        next();
        t->isSet = true;
        t->elem = typeRef();
        return t;
    }
    // A literal or a minus sign can only begin a subrange here, whereas a name might be a type, so
    // for a name the '..' must follow directly.
    if (tok_.kind == Tok::Int || tok_.kind == Tok::Minus || tok_.kind == Tok::Str ||
        (tok_.kind == Tok::Ident && peekKind() == Tok::DotDot)) {
        // Subrange "a..b" of integers, characters or enumeration values.
        bool chars = tok_.kind == Tok::Str;
        // simpleExpr() leaves '=' alone. In "const N: 1..5 = 3" a full expression would take "5 =
        // 3" as a comparison and swallow the constant's value.
        t->rangeLo = simpleExpr();
        expect(Tok::DotDot);
        t->rangeHi = simpleExpr();
        // The first bound decides: 'a'..'z' becomes Char, and numbers or enumeration names become
        // Integer.
        t->name = chars ? u"Char" : u"Integer";
        return t;
    }
    t->name = ident();
    while (accept(Tok::Dot))
        t->name += u"." + ident();
    if (accept(Tok::LBrack)) { // string[20]
        // The length is parsed so that the brackets are consumed, but its node is dropped:
        // string[20] gives the same type as string.
        expr();
        expect(Tok::RBrack);
    }
    return t;
}

void PascalParser::params(RoutineDecl *r) {
    // The list is optional, and both a missing list and "()" leave the routine without parameters.
    if (!accept(Tok::LParen))
        return;
    if (accept(Tok::RParen))
        return;
    for (;;) {
        bool byRef = false;
        if (tok_.kind == Tok::KwVar || tok_.kind == Tok::KwOut) {
            byRef = true;
            next();
        } else if (tok_.kind == Tok::KwConst) {
            // 'const' leaves no trace in the declaration: the parameter is recorded like a plain
            // one, with byRef false.
            next();
        }
        // Marks where this group starts, so that the type and default value found after its names
        // reach these names alone. In "(a, b: Integer; var c: String)" the groups cover indexes 0
        // to 1 and then 2.
        size_t firstOfGroup = r->params.size();
        for (;;) {
            ParamDecl p;
            p.pos = here();
            p.name = ident();
            p.byRef = byRef;
            r->params.push_back(std::move(p));
            if (!accept(Tok::Comma))
                break;
        }
        TypeRef *type = nullptr;
        if (accept(Tok::Colon))
            type = typeRef();
        Node *def = nullptr;
        if (accept(Tok::Eq))
            def = expr();
        // type stays null for an untyped parameter and def stays null without a default; the names
        // of a group share both nodes.
        for (size_t i = firstOfGroup; i < r->params.size(); ++i) {
            r->params[i].type = type;
            r->params[i].defaultValue = def;
        }
        if (!accept(Tok::Semi))
            break;
    }
    expect(Tok::RParen);
}

RoutineDecl *PascalParser::routine() {
    RoutineDecl *r = ast_.NewRoutine();
    // Read before next(), while the keyword is still the current token.
    r->isFunction = tok_.kind == Tok::KwFunction;
    next();
    r->pos = here();
    r->name = ident();
    while (accept(Tok::Dot))
        r->name += u"." + ident();
    params(r);
    if (accept(Tok::Colon)) {
        r->result = typeRef();
        // A result type makes a function of any routine, whatever keyword introduced it.
        r->isFunction = true;
    }
    expect(Tok::Semi);
    // Calling-convention and overload directives are accepted and ignored.
    for (;;) {
        // 'external' is let through to its own branch, because such a routine is complete with its
        // heading and has no definition to wait for.
        if (inInterface_ && tok_.kind != Tok::KwExternal) {
            // A routine heading in a unit's interface declares what the implementation defines.
            while (isDirective()) {
                next();
                expect(Tok::Semi);
            }
            r->isForward = true;
            return r;
        }
        if (tok_.kind == Tok::KwForward) {
            next();
            expect(Tok::Semi);
            r->isForward = true;
            return r;
        }
        if (tok_.kind == Tok::KwExternal) {
            next();
            r->isExternal = true;
            if (tok_.kind == Tok::Str || tok_.kind == Tok::Ident) {
                r->dllName = tok_.text;
                next();
            }
            // The name, index and directive parts may follow in any order and are taken until some
            // other token appears.
            while (tok_.kind == Tok::Ident) {
                if (isIdent(tok_, u"name")) {
                    next();
                    if (tok_.kind != Tok::Str && tok_.kind != Tok::Ident)
                        unexpected("String constant");
                    r->externalName = tok_.text;
                    next();
                } else if (isIdent(tok_, u"index")) {
                    next();
                    // The number is required by the syntax but not stored.
                    expect(Tok::Int);
                } else if (isDirective()) {
                    next();
                } else {
                    break;
                }
            }
            expect(Tok::Semi);
            while (isDirective()) { // stdcall; after external
                next();
                expect(Tok::Semi);
            }
            // Without a 'name' part the routine is looked up under its own name, spelled as in the
            // script.
            if (r->externalName.empty())
                r->externalName = r->name;
            return r;
        }
        if (isDirective()) {
            next();
            expect(Tok::Semi);
            // Goes round again because 'forward' or 'external' may still follow, as in "procedure
            // P; stdcall; forward;".
            continue;
        }
        break;
    }
    routineBody(r);
    return r;
}

void PascalParser::routineBody(RoutineDecl *r) {
    // Sections may repeat in any order. 'continue' restarts this loop, while the 'break' in the
    // default case leaves only the switch and reaches the second 'break', which ends the loop.
    for (;;) {
        switch (tok_.kind) {
        case Tok::KwVar:
            varSection(r->locals);
            continue;
        case Tok::KwConst:
            constSection(r->consts);
            continue;
        case Tok::KwType:
            typeSection();
            continue;
        case Tok::KwProcedure:
        case Tok::KwFunction:
            // Nested routines are compiled as routines of the unit.
            {
                RoutineDecl *nested = routine();
                nested->parent = r;
                // The nested routine is added before its parent, which the caller appends after
                // routine() returns. With C inside B inside A the list gets C, B, A, and the
                // parent links keep the nesting.
                ast_.routines.push_back(nested);
            }
            continue;
        default:
            break;
        }
        break;
    }
    // Checked here because statement() would accept a single statement without 'begin' as the
    // body.
    if (tok_.kind != Tok::KwBegin)
        unexpected("'begin'");
    r->body = statement();
    expect(Tok::Semi);
}

// ---- Statements ---------------------------------------------------------------------------

Node *PascalParser::compoundBody(Tok end1, Tok end2) {
    Node *c = ast_.NewNode(NK::Compound, here());
    for (;;) {
        // Tested before each statement, so the semicolon in "a; end" adds no empty statement. The
        // closing keyword is left for the caller to eat.
        if (tok_.kind == end1 || tok_.kind == end2)
            break;
        c->kids.push_back(statement());
        if (!accept(Tok::Semi))
            break;
    }
    // Tok::Eof as end2 means that there is one closing keyword. The loop does stop at the end of
    // the text then, but this test still rejects it, so an unclosed block is an error.
    if (tok_.kind != end1 && (end2 == Tok::Eof || tok_.kind != end2))
        unexpected("';'");
    c->endPos = here();
    return c;
}

Node *PascalParser::statement() {
    // Counts nesting so that deeply nested text gives an error instead of exhausting the stack.
    // leave() is not reached when something throws, which does no harm because the throw ends the
    // parse.
    enter();
    Node *s = nullptr;
    switch (tok_.kind) {
    case Tok::KwBegin: {
        next();
        s = compoundBody(Tok::KwEnd);
        expect(Tok::KwEnd);
        break;
    }
    case Tok::KwIf:
        s = ifStatement();
        break;
    case Tok::KwFor:
        s = forStatement();
        break;
    case Tok::KwWhile:
        s = whileStatement();
        break;
    case Tok::KwRepeat:
        s = repeatStatement();
        break;
    case Tok::KwCase:
        s = caseStatement();
        break;
    case Tok::KwTry:
        s = tryStatement();
        break;
    case Tok::KwWith:
        s = withStatement();
        break;
    case Tok::KwRaise: {
        s = ast_.NewNode(NK::Raise, here());
        next();
        // These tokens can follow a complete statement, so meeting one means a bare "raise"; the
        // node then has no kids.
        if (tok_.kind != Tok::Semi && tok_.kind != Tok::KwEnd && tok_.kind != Tok::KwElse &&
            tok_.kind != Tok::KwUntil && tok_.kind != Tok::KwExcept &&
            tok_.kind != Tok::KwFinally && tok_.kind != Tok::Eof)
            s->kids.push_back(expr());
        if (isIdent(tok_, u"at")) {
            next();
            // The address is parsed to get past it and then dropped.
            expr();
        }
        break;
    }
    case Tok::Semi:
    case Tok::KwEnd:
    case Tok::KwElse:
    case Tok::KwUntil:
    case Tok::KwExcept:
    case Tok::KwFinally:
    case Tok::Eof:
        // The token is not eaten, since it belongs to the enclosing construct. In "if a then else
        // b" the first branch becomes this empty node and 'else' is still there for ifStatement().
        s = ast_.NewNode(NK::Empty, here());
        break;
    default:
        s = simpleStatement();
        break;
    }
    leave();
    return s;
}

Node *PascalParser::simpleStatement() {
    Pos p = here();
    if (tok_.kind == Tok::Ident) {
        // "exit", "break" and "continue" are identifiers to the lexer, so they are caught here
        // before factor() would turn them into names.
        String low = LowerIdent(tok_.text);
        if (low == u"exit") {
            next();
            Node *s = ast_.NewNode(NK::Exit, p);
            // Both "exit" and "exit()" give a node without kids; "exit(5)" carries the value as
            // its one kid.
            if (accept(Tok::LParen)) {
                if (tok_.kind != Tok::RParen)
                    s->kids.push_back(expr());
                expect(Tok::RParen);
            }
            return s;
        }
        if (low == u"break" || low == u"continue") {
            next();
            return ast_.NewNode(low == u"break" ? NK::Break : NK::Continue, p);
        }
    }
    if (tok_.kind != Tok::Ident && tok_.kind != Tok::LParen)
        unexpected("Statement");
    // factor() stops before a binary operator, so the target of an assignment is not read as part
    // of a longer expression. For "a = 1" it returns a, and the caller then misses the semicolon
    // at '='.
    Node *target = factor();
    if (tok_.kind == Tok::Assign) {
        next();
        Node *s = ast_.NewNode(NK::Assign, p);
        s->kids = {target, expr()};
        return s;
    }
    // These kinds may stand alone as a call or a name; something like "(a + b);" has no use as a
    // statement and is reported as a missing assignment.
    if (target->kind != NK::Name && target->kind != NK::Call && target->kind != NK::Member &&
        target->kind != NK::Index)
        unexpected("':='");
    Node *s = ast_.NewNode(NK::ExprStmt, p);
    s->kids = {target};
    return s;
}

Node *PascalParser::ifStatement() {
    Node *s = ast_.NewNode(NK::If, here());
    next();
    Node *cond = expr();
    expect(Tok::KwThen);
    Node *thenS = statement();
    Node *elseS = nullptr;
    // The innermost open 'if' gets here first, so in "if a then if b then x else y" the else
    // branch belongs to "if b".
    if (accept(Tok::KwElse))
        elseS = statement();
    // Three kids in every case; the last is null when there is no else branch.
    s->kids = {cond, thenS, elseS};
    return s;
}

Node *PascalParser::forStatement() {
    Node *s = ast_.NewNode(NK::For, here());
    next();
    if (tok_.kind == Tok::KwVar)
        next(); // "for var i :=" declares nothing new here
    Node *v = ast_.NewNode(NK::Name, here());
    v->text = ident();
    expect(Tok::Assign);
    Node *from = expr();
    // flag marks a loop that counts down.
    if (tok_.kind == Tok::KwDownto)
        s->flag = true;
    else if (tok_.kind != Tok::KwTo)
        unexpected("'to'");
    next();
    Node *to = expr();
    expect(Tok::KwDo);
    // A braced list is evaluated from left to right, so the body is parsed at this point, after
    // 'do'. The order of the kids is variable, start, end, body.
    s->kids = {v, from, to, statement()};
    return s;
}

Node *PascalParser::whileStatement() {
    Node *s = ast_.NewNode(NK::While, here());
    next();
    Node *cond = expr();
    expect(Tok::KwDo);
    s->kids = {cond, statement()};
    return s;
}

Node *PascalParser::repeatStatement() {
    Node *s = ast_.NewNode(NK::Repeat, here());
    next();
    Node *body = compoundBody(Tok::KwUntil);
    expect(Tok::KwUntil);
    // The condition comes after the body in the text but is stored first, which gives the same
    // layout as a while loop.
    s->kids = {expr(), body};
    return s;
}

Node *PascalParser::caseStatement() {
    Node *s = ast_.NewNode(NK::Case, here());
    next();
    // The selector is the first kid, the branches follow, and the last kid is the else part or
    // null.
    s->kids.push_back(expr());
    expect(Tok::KwOf);
    while (tok_.kind != Tok::KwElse && tok_.kind != Tok::KwEnd) {
        Node *b = ast_.NewNode(NK::CaseBranch, here());
        for (;;) {
            Node *lo = expr();
            if (tok_.kind == Tok::DotDot) {
                Node *r = ast_.NewNode(NK::Range, lo->pos);
                next();
                r->kids = {lo, expr()};
                lo = r;
            }
            b->kids.push_back(lo);
            if (!accept(Tok::Comma))
                break;
        }
        expect(Tok::Colon);
        // The statement is the last kid of a branch, after its labels: "1, 3..5: x" gives the
        // constant 1, a range from 3 to 5, and x.
        b->kids.push_back(statement());
        s->kids.push_back(b);
        // The semicolon may be missing after the last branch; what follows must then be 'else' or
        // 'end'.
        if (!accept(Tok::Semi))
            break;
    }
    Node *elseS = nullptr;
    if (accept(Tok::KwElse))
        elseS = compoundBody(Tok::KwEnd);
    expect(Tok::KwEnd);
    s->kids.push_back(elseS);
    return s;
}

Node *PascalParser::tryStatement() {
    Pos p = here();
    next();
    // Which form of try this is shows only after the body, so the body is parsed up to either
    // keyword and the node is created afterwards.
    Node *body = compoundBody(Tok::KwExcept, Tok::KwFinally);
    if (accept(Tok::KwFinally)) {
        Node *s = ast_.NewNode(NK::TryFinally, p);
        Node *fin = compoundBody(Tok::KwEnd);
        expect(Tok::KwEnd);
        s->kids = {body, fin};
        return s;
    }
    expect(Tok::KwExcept);
    Node *s = ast_.NewNode(NK::TryExcept, p);
    s->kids.push_back(body);
    Node *bare = nullptr;
    // With 'on' handlers, bare holds the optional else part and may stay null. Without them the
    // whole section is bare, and an empty "except end" still gives a compound node, not null.
    if (tok_.kind == Tok::KwOn) {
        while (tok_.kind == Tok::KwOn) {
            Node *h = ast_.NewNode(NK::On, here());
            next();
            String first = ident();
            // The colon tells what the first name was. "on E: EFoo do" puts E in text and EFoo in
            // text2; "on EFoo do" puts EFoo in text2 and leaves text unset.
            if (accept(Tok::Colon)) {
                h->text = first;
                h->text2 = ident();
            } else {
                h->text2 = first;
            }
            while (accept(Tok::Dot))
                h->text2 += u"." + ident();
            expect(Tok::KwDo);
            h->kids.push_back(statement());
            s->kids.push_back(h);
            if (!accept(Tok::Semi))
                break;
        }
        if (accept(Tok::KwElse))
            bare = compoundBody(Tok::KwEnd);
    } else {
        bare = compoundBody(Tok::KwEnd);
    }
    expect(Tok::KwEnd);
    s->kids.push_back(bare);
    return s;
}

Node *PascalParser::withStatement() {
    Node *s = ast_.NewNode(NK::With, here());
    next();
    exprList(s->kids);
    expect(Tok::KwDo);
    // The body is the last kid, after the objects in their written order.
    s->kids.push_back(statement());
    return s;
}

// ---- Expressions --------------------------------------------------------------------------

Node *PascalParser::expr() {
    // The operand of one level is the whole level below, which creates the precedence: "a + b * 2
    // < c" becomes Lt(Add(a, Mul(b, 2)), c).
    return binaryChain(&PascalParser::simpleExpr, relationalOp);
}

Node *PascalParser::simpleExpr() {
    return binaryChain(&PascalParser::term, addingOp);
}

Node *PascalParser::term() {
    // Operators of one level group to the left, so "8 div 2 div 2" is (8 div 2) div 2, which is 2.
    return binaryChain(&PascalParser::factor, multiplyingOp);
}

Node *PascalParser::factor() {
    // Parentheses and prefix operators come back here recursively, so a long run of "((((" counts
    // towards the nesting limit.
    enter();
    Pos p = here();
    Node *n = nullptr;
    switch (tok_.kind) {
    case Tok::Int:
    case Tok::Float:
        n = constant(p);
        break;
    case Tok::Str:
        n = designator(constant(p)); // 'abc'[2]
        break;
    case Tok::KwNil:
        n = ast_.NewNode(NK::Nil, p);
        next();
        break;
    case Tok::LParen:
        next();
        // Parentheses leave no node of their own; they shape the tree only by having the inner
        // expression parsed first.
        n = expr();
        expect(Tok::RParen);
        n = designator(n);
        break;
    case Tok::KwNot:
    case Tok::Minus:
    case Tok::Plus: {
        Op op = tok_.kind == Tok::KwNot ? Op::Not : tok_.kind == Tok::Minus ? Op::Neg : Op::Plus;
        next();
        // The operand is one factor, so a prefix operator binds tighter than any binary one: "-a *
        // b" is "(-a) * b".
        Node *operand = factor();
        if (op == Op::Neg) {
            // "-5" becomes a single constant placed at the minus sign, not an operator applied to
            // 5.
            n = negated(operand, p);
        } else if (op == Op::Plus) {
            n = operand;
        } else {
            n = ast_.NewNode(NK::Unary, p);
            n->op = op;
            n->kids = {operand};
        }
        break;
    }
    case Tok::At:
        next();
        // The tree keeps no mark of '@': "@Proc" gives the same node as "Proc".
        n = factor();
        break;
    case Tok::LBrack:
        n = setCtor();
        break;
    case Tok::Ident:
        n = ast_.NewNode(NK::Name, p);
        n->text = std::move(tok_.text);
        next();
        n = designator(n);
        break;
    default:
        unexpected("Expression");
    }
    leave();
    return n;
}

Node *PascalParser::designator(Node *base) {
    // Suffixes are applied from left to right, each wrapping what came before: "a.b[1](x)" becomes
    // a call of an index of a member of a.
    for (;;) {
        Pos p = here();
        if (tok_.kind == Tok::Dot) {
            base = member(base, p);
        } else if (tok_.kind == Tok::LBrack) {
            base = index(base, p);
        } else if (tok_.kind == Tok::LParen) {
            next();
            Node *c = ast_.NewNode(NK::Call, base->pos);
            // The flag records that parentheses were written, so "f()" is a Call whose one kid is
            // f, while a plain "f" stays a Name. Arguments follow the callee in kids.
            c->flag = true;
            c->kids.push_back(base);
            if (tok_.kind != Tok::RParen)
                exprList(c->kids);
            expect(Tok::RParen);
            base = c;
        } else if (tok_.kind == Tok::Caret) {
            // '^' is eaten without a node, so "p^.x" and "p.x" give the same tree.
            next();
        } else {
            return base;
        }
    }
}

Node *PascalParser::setCtor() {
    Node *s = ast_.NewNode(NK::SetCtor, here());
    next();
    // "[]" is valid and gives a node without kids; past this point at least one element is
    // required.
    if (accept(Tok::RBrack))
        return s;
    for (;;) {
        Node *e = expr();
        if (tok_.kind == Tok::DotDot) {
            // A range counts as one element and takes the position of its lower bound: "[1, 3..5]"
            // has two kids.
            Node *r = ast_.NewNode(NK::Range, e->pos);
            next();
            r->kids = {e, expr()};
            e = r;
        }
        s->kids.push_back(e);
        if (!accept(Tok::Comma))
            break;
    }
    expect(Tok::RBrack);
    return s;
}

} // namespace nv::engine
