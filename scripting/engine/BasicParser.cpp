// BasicParser: recursive-descent parser of the Basic dialect into the Ast.
//
// Basic forms without an Ast node of their own are lowered: "Do ... Loop While c" becomes a
// repeat loop until "Not c", "For ... Step n" with another step than 1 or -1 a while loop,
// "Try ... Catch ... Finally" a try/finally around a try/except, "New X(a)" the call
// "X.Create(a)", "Return v" an exit with a value, "a & b" the sum of both as strings.
#include "scripting/engine/BasicParser.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Lexer.h"

namespace nv::engine {

namespace {

// Builds the syntax tree by recursive descent over a current token and one token of lookahead.
// topLevel sorts what it reads into the lists of the UnitAst and its main compound; statements and
// expressions return nodes owned by that UnitAst. Blocks stop in front of their closing word,
// which the calling method checks and consumes, and statements leave their separator to the
// enclosing loop. The sets of variable and string names grow while parsing and decide whether a(i)
// is an index or a call and whether an operand of & needs converting, so source order matters.
bool orOp(BTok kind, Op &op) {
    if (kind == BTok::KwOr)
        op = Op::Or;
    else if (kind == BTok::KwXor)
        op = Op::Xor;
    else
        return false;
    return true;
}

// Writes op even when the answer is false, unlike orOp, so op means something only after a true
// result.
bool andOp(BTok kind, Op &op) {
    op = Op::And;
    return kind == BTok::KwAnd;
}

// In and Is share one level with the comparisons. The = here is equality: simpleStatement takes
// the assignment sign itself before it asks for an expression, so "a = b = c" assigns the result
// of "b = c" to a.
bool basicRelationalOp(BTok kind, Op &op) {
    switch (kind) {
    case BTok::Eq:
        op = Op::Eq;
        return true;
    case BTok::Ne:
        op = Op::Ne;
        return true;
    case BTok::Lt:
        op = Op::Lt;
        return true;
    case BTok::Gt:
        op = Op::Gt;
        return true;
    case BTok::Le:
        op = Op::Le;
        return true;
    case BTok::Ge:
        op = Op::Ge;
        return true;
    case BTok::KwIn:
        op = Op::In;
        return true;
    case BTok::KwIs:
        op = Op::Is;
        return true;
    default:
        return false;
    }
}

bool basicAddingOp(BTok kind, Op &op) {
    if (kind == BTok::Plus)
        op = Op::Add;
    else if (kind == BTok::Minus)
        op = Op::Sub;
    else
        return false;
    return true;
}

bool basicMultiplyingOp(BTok kind, Op &op) {
    switch (kind) {
    case BTok::Star:
        op = Op::Mul;
        return true;
    case BTok::Slash:
        op = Op::Div;
        return true;
    case BTok::Backslash:
        op = Op::IntDiv;
        return true;
    case BTok::KwMod:
        op = Op::Mod;
        return true;
    case BTok::KwShl:
        op = Op::Shl;
        return true;
    case BTok::KwShr:
        op = Op::Shr;
        return true;
    default:
        return false;
    }
}

// Tests for words that are not reserved, such as Type, which can therefore still serve as names.
// The second argument must be in lower case, as just the token's text is folded.
bool isWord(const BasicToken &t, const char16_t *lower) {
    return t.kind == BTok::Ident && LowerIdent(t.text) == lower;
}

// Basic type names the engine knows under its own names.
String engineTypeName(const String &name) {
    // typeName passes the whole dotted name, so a qualified name ending in Object is not
    // translated. Names without a match keep their spelling.
    String low = LowerIdent(name);
    if (low == u"long")
        return u"Integer";
    if (low == u"object")
        return u"Variant";
    if (low == u"date")
        return u"TDateTime";
    return name;
}

} // namespace

void BasicParser::Parse(UnitAst &ast, StringView text, uint16_t source, const String &unitName) {
    BasicParser p(ast, text, source, unitName);
    // Several texts can be parsed into one UnitAst in turn: main is created by the first, and
    // later ones append their statements to it.
    if (!ast.main)
        ast.main = ast.NewNode(NK::Compound, Pos{1, 1, source});
    // Variables declared by earlier texts must be known before parsing starts, or a(i) on such an
    // array would be read as a call.
    for (auto &v : ast.vars)
        p.globals_.insert(LowerIdent(v.name));
    p.topLevel();
}

BasicParser::BasicParser(UnitAst &ast, StringView text, uint16_t source, const String &unitName)
    : ParserBase(ast, text, source, unitName) {}

// Passes colons as well as line ends, so it fits between statements. Inside parentheses and
// brackets skipNewlines is used instead, since a colon there is an error.
void BasicParser::skipSeparators() {
    while (tok_.kind == BTok::Newline || tok_.kind == BTok::Colon)
        next();
}

void BasicParser::skipNewlines() {
    while (tok_.kind == BTok::Newline)
        next();
}

// Else counts as an end because of the one-line If: in "If a Then Return Else b" the Return must
// see that it has no value. End is not in the list, so a separator is needed in front of it.
bool BasicParser::atStatementEnd() const {
    return tok_.kind == BTok::Newline || tok_.kind == BTok::Colon || tok_.kind == BTok::Eof ||
           tok_.kind == BTok::KwElse;
}

// Checks without consuming. The separator stays current for the loop in block or topLevel, and an
// Else stays for ifStatement.
void BasicParser::endOfStatement() {
    if (!atStatementEnd())
        unexpected("End of statement");
}

void BasicParser::expectEnd(BTok what) {
    // Both words are tested before either is consumed, so a mismatch such as "End Sub" for "End
    // If" is reported with End still the current token.
    if (tok_.kind == BTok::KwEnd && peekKind() == what) {
        next();
        next();
        return;
    }
    // Adding 1 drops the opening quote of the token name: "'End " and "If'" make "'End If'".
    unexpected(std::string("'End ") + (BTokName(what) + 1));
}

// Expects a lower-case name and knows just the names met so far in the text, which makes the
// answer depend on source order.
bool BasicParser::isVar(const String &lowerName) const {
    return locals_.count(lowerName) || globals_.count(lowerName);
}

void BasicParser::noteString(const String &varName, const TypeRef *type) {
    // The set follows the scope being parsed. A declaration with another type erases the name, so
    // a redeclared variable does not keep counting as a string; an array of strings does not count
    // either, as its elements are the strings.
    auto &set = routine_ ? localStrings_ : globalStrings_;
    String low = LowerIdent(varName);
    if (type && !type->isArray && LowerIdent(type->name) == u"string")
        set.insert(low);
    else
        set.erase(low);
}

Node *BasicParser::name(const String &text, Pos p) {
    Node *n = ast_.NewNode(NK::Name, p);
    n->text = text;
    return n;
}

// ---- Declarations ------------------------------------------------------------------------

void BasicParser::topLevel() {
    for (;;) {
        skipSeparators();
        switch (tok_.kind) {
        case BTok::Eof:
            return;
        case BTok::KwUses:
        case BTok::KwImports:
            usesClause();
            break;
        case BTok::KwSub:
        case BTok::KwFunction:
            ast_.routines.push_back(routine());
            break;
        case BTok::Ident: {
            // Type is an ordinary identifier to the lexer. With a second name behind it, it opens
            // a record; "type = 1" remains an assignment.
            if (isWord(tok_, u"type") && peekKind() == BTok::Ident) {
                recordType();
                break;
            }
            // Visibility words in front of a declaration are accepted and ignored.
            String low = LowerIdent(tok_.text);
            if (low == u"public" || low == u"private" || low == u"global" || low == u"shared") {
                // The word is dropped only in front of a declaration, so a variable called global
                // or shared can still be used in a statement.
                BTok a = peekKind();
                if (a == BTok::KwSub || a == BTok::KwFunction || a == BTok::KwConst ||
                    a == BTok::KwDim) {
                    next();
                    continue;
                }
                if (a == BTok::Ident && low != u"shared") {
                    // Turning the current token into Dim lets dimStatement skip it like a real one
                    // and go on at the variable name.
                    tok_.kind = BTok::KwDim; // "Public x As Integer"
                }
            }
            ast_.main->kids.push_back(statement());
            endOfStatement();
            break;
        }
        // Dim, Const and the block statements come here. A stray End does too and is rejected by
        // simpleStatement.
        default:
            ast_.main->kids.push_back(statement());
            endOfStatement();
            break;
        }
    }
}

// Type Name / field As T ... / End Type: a record type.
void BasicParser::recordType() {
    next();
    TypeDecl td;
    td.pos = here();
    td.name = ident();
    endOfStatement();
    td.type = ast_.NewType(td.pos);
    td.type->record = ast_.NewRecord();
    for (;;) {
        skipSeparators();
        // End is a keyword and not an identifier, so it leaves the loop, as does anything else
        // that cannot be a field name.
        if (tok_.kind != BTok::Ident)
            break;
        VarDecl f;
        f.pos = here();
        f.name = ident();
        expect(BTok::KwAs);
        f.type = typeName();
        td.type->record->fields.push_back(std::move(f));
        endOfStatement();
    }
    // Type is no keyword, so expectEnd cannot be used here. peekKind has to run before ahead_ is
    // read, which the order of the conditions ensures.
    if (tok_.kind == BTok::KwEnd && peekKind() == BTok::Ident && isWord(ahead_, u"type")) {
        next();
        next();
    } else {
        unexpected("'End Type'");
    }
    ast_.types.push_back(std::move(td));
}

void BasicParser::usesClause() {
    next();
    for (;;) {
        UsesEntry e;
        e.pos = here();
        // A name can be quoted, which allows characters an identifier cannot hold; otherwise the
        // parts of a dotted name are joined, as in A.B.
        if (tok_.kind == BTok::Str) {
            // The text is moved out before next replaces the token.
            e.name = std::move(tok_.text);
            next();
        } else {
            e.name = ident();
            while (accept(BTok::Dot))
                e.name += u"." + ident();
        }
        ast_.uses.push_back(std::move(e));
        if (!accept(BTok::Comma))
            break;
    }
    endOfStatement();
}

TypeRef *BasicParser::typeName() {
    TypeRef *t = ast_.NewType(here());
    t->name = ident();
    while (accept(BTok::Dot))
        t->name += u"." + ident();
    t->name = engineTypeName(t->name);
    // Both parentheses are checked before either is consumed; a ( with something else behind it is
    // left to the caller. The array node gets no dims, which marks it as dynamic.
    if (tok_.kind == BTok::LParen && peekKind() == BTok::RParen) { // "As Integer()"
        next();
        next();
        TypeRef *arr = ast_.NewType(t->pos);
        arr->isArray = true;
        arr->elem = t;
        return arr;
    }
    return t;
}

// Dim a [(bounds)] [As [New] T] [= v] {, ...}: a name without a type takes the type of the
// next name with one (Dim a, b As Integer).
Node *BasicParser::dimStatement() {
    // Declarations go straight into the list of the routine or unit, while initial values become
    // assignments in this compound. They therefore run where the Dim stands among the statements,
    // and VarDecl::init stays null.
    Node *inits = ast_.NewNode(NK::Compound, here());
    next();
    std::vector<VarDecl> &out = routine_ ? routine_->locals : ast_.vars;
    // Index of the first name still waiting for a type from a later one.
    size_t untypedFrom = out.size();
    for (;;) {
        VarDecl d;
        d.pos = here();
        d.name = ident();
        TypeRef *arr = nullptr;
        if (accept(BTok::LParen)) {
            arr = ast_.NewType(d.pos);
            arr->isArray = true;
            if (tok_.kind != BTok::RParen) {
                for (;;) {
                    Node *lo = expr();
                    Node *hi = nullptr;
                    if (accept(BTok::KwTo)) {
                        hi = expr();
                    } else {
                        // A single bound is the upper one and the lower is a new literal 0, so
                        // "Dim a(5)" covers 0 to 5, six elements. "Dim a()" skips this loop and
                        // stays a dynamic array.
                        hi = lo;
                        lo = ast_.NewNode(NK::IntLit, lo->pos);
                    }
                    arr->dims.emplace_back(lo, hi);
                    if (!accept(BTok::Comma))
                        break;
                }
            }
            expect(BTok::RParen);
        }
        TypeRef *type = nullptr;
        Node *init = nullptr;
        if (accept(BTok::KwAs)) {
            if (tok_.kind == BTok::KwNew) {
                // New is left as the current token, since primary reads it along with the class
                // name and arguments. The variable itself is declared as Variant.
                init = primary(); // As New T: a new object
                type = ast_.NewType(d.pos);
                type->name = u"Variant";
            } else {
                type = typeName();
            }
        }
        if (arr) {
            arr->elem = type;
            // An array without As gets Variant elements at once, so it counts as typed and takes
            // nothing from the names behind it.
            if (!type) {
                arr->elem = ast_.NewType(d.pos);
                arr->elem->name = u"Variant";
            }
            type = arr;
        }
        if (accept(BTok::Eq))
            init = expr();
        (routine_ ? locals_ : globals_).insert(LowerIdent(d.name));
        // The name is recorded after its initial value was parsed, so the value does not yet see
        // it as a variable.
        noteString(d.name, type);
        if (init) {
            Node *a = ast_.NewNode(NK::Assign, d.pos);
            a->kids = {name(d.name, d.pos), init};
            inits->kids.push_back(a);
        }
        d.type = type;
        out.push_back(std::move(d));
        if (type) {
            // In "Dim a, b As Integer" the list holds a and b when b is done; the loop stops short
            // of b and gives a the type Integer. Names left over at the end, as b in "Dim a As
            // Integer, b", keep a null type and are untyped Variants.
            for (size_t i = untypedFrom; i + 1 < out.size(); ++i)
                if (!out[i].type) {
                    // A preceding plain name takes the element type, not the array: in "Dim a,
                    // b(3) As Integer" a is an Integer. The variables share one TypeRef, so
                    // changing it through one changes it for the others.
                    out[i].type = type->isArray ? type->elem : type;
                    // The first call for this name saw no type, so a String has to be recorded
                    // now.
                    noteString(out[i].name, out[i].type);
                }
            untypedFrom = out.size();
        }
        if (!accept(BTok::Comma))
            break;
    }
    return inits;
}

// The caller chooses the list. Constant names are not entered among the variables, so name(i) on a
// constant is parsed as a call.
void BasicParser::constStatement(std::vector<ConstDecl> &out) {
    next();
    for (;;) {
        ConstDecl c;
        c.pos = here();
        c.name = ident();
        if (accept(BTok::KwAs))
            c.type = typeName();
        expect(BTok::Eq);
        c.value = expr();
        out.push_back(std::move(c));
        if (!accept(BTok::Comma))
            break;
    }
}

void BasicParser::params(RoutineDecl *r) {
    // The list may be left out altogether, and the routine then has no parameters.
    if (!accept(BTok::LParen))
        return;
    skipNewlines();
    if (accept(BTok::RParen))
        return;
    for (;;) {
        ParamDecl p;
        // Takes the modifier words in whatever order and number they come. ByVal and Optional
        // leave no trace in the declaration; a parameter with a default is told by its
        // defaultValue.
        for (bool more = true; more;) {
            if (accept(BTok::KwByRef))
                p.byRef = true;
            else if (!accept(BTok::KwByVal) && !accept(BTok::KwOptional))
                more = false;
        }
        p.pos = here();
        p.name = ident();
        bool isArray = false;
        // The array mark may follow the name, "a() As T", or the type, "a As T()", where typeName
        // handles it. Using both gives an array of arrays.
        if (tok_.kind == BTok::LParen && peekKind() == BTok::RParen) {
            next();
            next();
            isArray = true;
        }
        if (accept(BTok::KwAs))
            p.type = typeName();
        if (isArray) {
            TypeRef *arr = ast_.NewType(p.pos);
            arr->isArray = true;
            arr->elem = p.type;
            if (!arr->elem) {
                arr->elem = ast_.NewType(p.pos);
                arr->elem->name = u"Variant";
            }
            p.type = arr;
        }
        if (accept(BTok::Eq))
            p.defaultValue = expr();
        // Parameters must be known as locals before the body is parsed, so that a(i) indexes an
        // array parameter.
        locals_.insert(LowerIdent(p.name));
        noteString(p.name, p.type);
        r->params.push_back(std::move(p));
        if (!accept(BTok::Comma))
            break;
        skipNewlines();
    }
    skipNewlines();
    expect(BTok::RParen);
}

RoutineDecl *BasicParser::routine() {
    if (routine_)
        error(tok_, "Sub or Function inside a routine");
    // Kept for the closing check: what opened with Sub must end with End Sub, even if an As clause
    // makes it a function below.
    BTok kind = tok_.kind;
    RoutineDecl *r = ast_.NewRoutine();
    r->isFunction = kind == BTok::KwFunction;
    next();
    r->pos = here();
    r->name = ident();
    // Must be set before params runs, because noteString and the later Dim statements choose the
    // local scope by it. The sets are emptied first so that names of the previous routine do not
    // leak in.
    routine_ = r;
    locals_.clear();
    localStrings_.clear();
    params(r);
    if (accept(BTok::KwAs)) {
        r->result = typeName();
        r->isFunction = true;
    }
    endOfStatement();
    // Without extra stop words the body runs to the first End that no inner statement has
    // consumed.
    r->body = block({});
    expectEnd(kind);
    endOfStatement();
    // Back at unit level, declarations and first assignments are entered as globals again.
    routine_ = nullptr;
    locals_.clear();
    return r;
}

// ---- Statements ---------------------------------------------------------------------------

Node *BasicParser::block(std::initializer_list<BTok> stops) {
    Node *c = ast_.NewNode(NK::Compound, here());
    for (;;) {
        skipSeparators();
        // These two end a block whatever the caller passed. Neither they nor a stop word are
        // consumed; the caller checks which one it got, so a missing end is reported there.
        if (tok_.kind == BTok::Eof || tok_.kind == BTok::KwEnd)
            break;
        bool stop = false;
        for (BTok s : stops)
            stop = stop || tok_.kind == s;
        if (stop)
            break;
        // Routines do not nest, so a Sub or Function here means the End of an open block is
        // missing, and the message says so.
        if (tok_.kind == BTok::KwSub || tok_.kind == BTok::KwFunction)
            unexpected("'End'");
        c->kids.push_back(statement());
        endOfStatement();
    }
    // The current token is the word that closes the block, and its position is recorded before the
    // caller moves on.
    c->endPos = here();
    return c;
}

Node *BasicParser::statement() {
    // Paired with leave at the end to count the nesting of statements.
    enter();
    Node *s = nullptr;
    switch (tok_.kind) {
    case BTok::KwIf:
        s = ifStatement();
        break;
    case BTok::KwFor:
        s = forStatement();
        break;
    case BTok::KwDo:
        s = doStatement();
        break;
    case BTok::KwWhile:
        s = whileStatement();
        break;
    case BTok::KwSelect:
        s = selectStatement();
        break;
    case BTok::KwTry:
        s = tryStatement();
        break;
    case BTok::KwWith:
        s = withStatement();
        break;
    case BTok::KwExit:
        s = exitStatement();
        break;
    case BTok::KwDim:
        s = dimStatement();
        break;
    case BTok::KwConst:
        constStatement(routine_ ? routine_->consts : ast_.consts);
        // Constants produce no code at their place, yet callers push whatever comes back, so they
        // get an empty node instead of null.
        s = ast_.NewNode(NK::Empty, here());
        break;
    case BTok::KwReturn: {
        s = ast_.NewNode(NK::Exit, here());
        next();
        if (!atStatementEnd())
            s->kids.push_back(expr());
        break;
    }
    case BTok::KwRaise:
    case BTok::KwThrow: {
        // Without an expression the node has no kids, which stands for raising the current
        // exception again.
        s = ast_.NewNode(NK::Raise, here());
        next();
        if (!atStatementEnd())
            s->kids.push_back(expr());
        break;
    }
    default:
        s = simpleStatement();
        break;
    }
    leave();
    return s;
}

Node *BasicParser::simpleStatement() {
    Pos p = here();
    if (tok_.kind == BTok::Ident) {
        String low = LowerIdent(tok_.text);
        BTok a = peekKind();
        // Continue is not reserved: it is the statement only in front of a loop word or a
        // statement end, so "continue = 1" still assigns to a variable.
        if (low == u"continue" &&
            (a == BTok::KwFor || a == BTok::KwDo || a == BTok::KwWhile || a == BTok::Newline ||
             a == BTok::Colon || a == BTok::Eof || a == BTok::KwElse)) {
            next();
            if (tok_.kind == BTok::KwFor || tok_.kind == BTok::KwDo || tok_.kind == BTok::KwWhile)
                next();
            return ast_.NewNode(NK::Continue, p);
        }
        // "Call F(x)" and "Set x = y" are the plain call and assignment.
        if ((low == u"call" || low == u"set" || low == u"let") &&
            (a == BTok::Ident || a == BTok::KwNew)) {
            next();
            p = here();
        }
    }
    Node *target = nullptr;
    // The target is read with designator and not with expr, which would take the = as a
    // comparison.
    if (tok_.kind == BTok::Ident) {
        target = name(tok_.text, p);
        next();
        target = designator(target);
    } else if (tok_.kind == BTok::KwNew) {
        target = primary();
    } else {
        unexpected("Statement");
    }
    if (tok_.kind == BTok::Eq) {
        next();
        // obj.Prop(i) = v writes an indexed property.
        if (target->kind == NK::Call && target->flag && target->kids.size() > 1 &&
            target->kids[0]->kind == NK::Member)
            target->kind = NK::Index;
        // A name assigned to is a variable (declared or implicit): name(i) then indexes it.
        // A function's own name stays a call.
        if (target->kind == NK::Name) {
            // Recorded before the right side is parsed, so in "x = x(1)" the x(1) is already an
            // index. In a routine the name becomes a local, even if a global has the same name.
            String low = LowerIdent(target->text);
            if (!routine_ || low != LowerIdent(routine_->name))
                (routine_ ? locals_ : globals_).insert(low);
        }
        Node *s = ast_.NewNode(NK::Assign, p);
        s->kids = {target, expr()};
        return s;
    }
    Node *s = ast_.NewNode(NK::ExprStmt, p);
    if (atStatementEnd()) {
        s->kids = {target};
        return s;
    }
    // A call without parentheses: "Foo a, b". "Foo (a), b" took (a) as its call's list.
    Node *c = ast_.NewNode(NK::Call, target->pos);
    // In "Foo (a), b" designator has already built Foo(a). Its two kids, Foo and a, move to the
    // new call and the loop below adds b, giving Foo(a, b). With two arguments in the parentheses,
    // as in "Foo (a, b), c", the statement is an error.
    if (target->kind == NK::Call && target->flag && target->kids.size() == 2 &&
        tok_.kind == BTok::Comma) {
        c->kids = {target->kids[0], target->kids[1]};
    } else if (target->kind == NK::Name || target->kind == NK::Member) {
        // The first argument follows without a comma; the loop below takes the others. The call's
        // flag stays false, which records that no parentheses were written.
        c->kids = {target};
        c->kids.push_back(expr());
    } else {
        unexpected("End of statement");
    }
    while (accept(BTok::Comma))
        c->kids.push_back(expr());
    s->kids = {c};
    return s;
}

Node *BasicParser::inlineStatements(bool stopAtElse) {
    Node *c = ast_.NewNode(NK::Compound, here());
    for (;;) {
        // A first statement is required. All statements joined by colons belong to the same
        // branch: in "If a Then b: c" both b and c depend on a.
        c->kids.push_back(statement());
        if (tok_.kind == BTok::Colon) {
            next();
            // A colon may also close the line; nothing more is parsed then, and the line end stays
            // for the caller.
            if (tok_.kind == BTok::Newline || tok_.kind == BTok::Eof)
                break;
            continue;
        }
        if (stopAtElse && tok_.kind == BTok::KwElse)
            break;
        if (tok_.kind != BTok::Newline && tok_.kind != BTok::Eof && tok_.kind != BTok::KwElse)
            unexpected("End of statement");
        break;
    }
    return c;
}

Node *BasicParser::ifStatement() {
    Node *s = ast_.NewNode(NK::If, here());
    next();
    Node *cond = expr();
    expect(BTok::KwThen);
    // What follows Then decides the form: a line end opens a block with End If, anything else is a
    // one-line If without one. In a nested one-line If the inner one reads first and so takes the
    // Else.
    if (tok_.kind != BTok::Newline && tok_.kind != BTok::Eof) {
        // One-line If: statements up to the line end, an Else part on the same line.
        Node *thenS = inlineStatements(true);
        Node *elseS = nullptr;
        if (accept(BTok::KwElse))
            elseS = atStatementEnd() ? ast_.NewNode(NK::Empty, here()) : inlineStatements(false);
        s->kids = {cond, thenS, elseS};
        return s;
    }
    Node *thenS = block({BTok::KwElse, BTok::KwElseIf});
    Node *elseS = nullptr;
    if (tok_.kind == BTok::KwElseIf) {
        // ElseIf: a nested If that shares this one's End If.
        enter();
        // The nested call skips ElseIf as if it were If and also consumes End If, which is why
        // this branch returns without expecting one. It bypasses statement, hence the enter and
        // leave of its own.
        Node *nested = ifStatement();
        leave();
        s->kids = {cond, thenS, nested};
        return s;
    }
    // "Else If" in two words is different: the If becomes a statement inside this block and needs
    // its own End If.
    if (accept(BTok::KwElse))
        elseS = block({});
    expectEnd(BTok::KwIf);
    s->kids = {cond, thenS, elseS};
    return s;
}

Node *BasicParser::forStatement() {
    Pos p = here();
    next();
    Node *v = ast_.NewNode(NK::Name, here());
    v->text = ident();
    expect(BTok::Eq);
    Node *from = expr();
    expect(BTok::KwTo);
    Node *to = expr();
    Node *step = nullptr;
    if (accept(BTok::KwStep))
        step = expr();
    endOfStatement();
    Node *body = block({BTok::KwNext});
    expect(BTok::KwNext);
    if (tok_.kind == BTok::Ident)
        next(); // "Next i"
    // Only a literal step of 1 or -1 fits the For node, which holds a direction but no step. No
    // Step at all counts up.
    if (!step || (step->kind == NK::IntLit && (step->ival == 1 || step->ival == -1))) {
        Node *s = ast_.NewNode(NK::For, p);
        s->flag = step && step->ival == -1;
        s->kids = {v, from, to, body};
        return s;
    }
    // Other steps: v = from; While (step >= 0 And v <= to) Or (step < 0 And v >= to): body;
    // v = v + step.
    auto bin = [&](Op op, Node *a, Node *b) {
        Node *n = ast_.NewNode(NK::Binary, p);
        n->op = op;
        n->kids = {a, b};
        return n;
    };
    auto zero = [&] { return ast_.NewNode(NK::IntLit, p); };
    Node *cond;
    if (step->kind == NK::IntLit || step->kind == NK::FloatLit) {
        // A literal step settles the direction now, so one comparison is enough: "For i = 10 To 1
        // Step -3" tests i >= 1 and runs with 10, 7, 4 and 1. A literal 0 counts as upward.
        bool up = step->kind == NK::IntLit ? step->ival >= 0 : step->fval >= 0;
        cond = bin(up ? Op::Le : Op::Ge, name(v->text, p), to);
    } else {
        // The sign is known only at run time, so both directions are tested. The nodes of step and
        // to appear in several places of the tree here, and a change made to one of them shows in
        // all.
        cond =
            bin(Op::Or, bin(Op::And, bin(Op::Ge, step, zero()), bin(Op::Le, name(v->text, p), to)),
                bin(Op::And, bin(Op::Lt, step, zero()), bin(Op::Ge, name(v->text, p), to)));
    }
    // The assignment takes the original name node v; the condition and the increment get name
    // nodes of their own.
    Node *init = ast_.NewNode(NK::Assign, p);
    init->kids = {v, from};
    Node *inc = ast_.NewNode(NK::Assign, p);
    inc->kids = {name(v->text, p), bin(Op::Add, name(v->text, p), step)};
    // The body stays a compound of its own with the increment behind it, so its endPos is kept.
    Node *loopBody = ast_.NewNode(NK::Compound, p);
    loopBody->kids = {body, inc};
    Node *w = ast_.NewNode(NK::While, p);
    w->kids = {cond, loopBody};
    Node *s = ast_.NewNode(NK::Compound, p);
    s->kids = {init, w};
    return s;
}

Node *BasicParser::negate(Node *cond) {
    Node *n = ast_.NewNode(NK::Unary, cond->pos);
    n->op = Op::Not;
    n->kids = {cond};
    return n;
}

Node *BasicParser::doStatement() {
    Pos p = here();
    next();
    Node *pre = nullptr;
    if (tok_.kind == BTok::KwWhile || tok_.kind == BTok::KwUntil) {
        bool until = tok_.kind == BTok::KwUntil;
        next();
        pre = expr();
        // The loop node runs while its condition holds, so Until is turned round: "Do Until x > 3"
        // loops while Not (x > 3).
        if (until)
            pre = negate(pre);
    }
    endOfStatement();
    Node *body = block({BTok::KwLoop});
    expect(BTok::KwLoop);
    if (tok_.kind == BTok::KwWhile || tok_.kind == BTok::KwUntil) {
        if (pre)
            error(tok_, "A Do loop has one condition");
        bool until = tok_.kind == BTok::KwUntil;
        next();
        Node *post = expr();
        Node *s = ast_.NewNode(NK::Repeat, p);
        // Repeat ends when its condition becomes true, the reverse of While, so here Until passes
        // unchanged and While is negated. The body runs once before the first test.
        s->kids = {until ? post : negate(post), body};
        return s;
    }
    // A Do without a condition becomes a loop on a constant true, to be left from inside, for
    // instance with Exit Do.
    if (!pre) {
        pre = ast_.NewNode(NK::BoolLit, p);
        pre->ival = 1;
    }
    Node *s = ast_.NewNode(NK::While, p);
    s->kids = {pre, body};
    return s;
}

Node *BasicParser::whileStatement() {
    Node *s = ast_.NewNode(NK::While, here());
    next();
    Node *cond = expr();
    endOfStatement();
    Node *body = block({BTok::KwWend});
    // Both Wend and End While close the loop. block stops at either, and the error for neither
    // names End While.
    if (!accept(BTok::KwWend))
        expectEnd(BTok::KwWhile);
    s->kids = {cond, body};
    return s;
}

Node *BasicParser::selectStatement() {
    Node *s = ast_.NewNode(NK::Case, here());
    next();
    // The word Case is optional here: "Select Case x" and "Select x" mean the same.
    accept(BTok::KwCase);
    s->kids.push_back(expr());
    endOfStatement();
    skipSeparators();
    Node *elseS = nullptr;
    while (tok_.kind == BTok::KwCase) {
        Pos p = here();
        next();
        if (accept(BTok::KwElse)) {
            // Case Else must come last. The block still stops at a further Case, but after the
            // break expectEnd rejects it.
            elseS = block({BTok::KwCase});
            break;
        }
        Node *b = ast_.NewNode(NK::CaseBranch, p);
        // Labels are collected in order, with the body behind them: "Case 1, 3 To 5" gives the
        // kids 1, Range(3, 5) and the compound.
        for (;;) {
            Node *lo = expr();
            if (tok_.kind == BTok::KwTo) {
                Node *r = ast_.NewNode(NK::Range, lo->pos);
                next();
                r->kids = {lo, expr()};
                lo = r;
            }
            b->kids.push_back(lo);
            if (!accept(BTok::Comma))
                break;
        }
        endOfStatement();
        b->kids.push_back(block({BTok::KwCase}));
        s->kids.push_back(b);
    }
    expectEnd(BTok::KwSelect);
    // Pushed even when null, so that the last kid is the else part and cannot be mistaken for a
    // branch.
    s->kids.push_back(elseS);
    return s;
}

Node *BasicParser::tryStatement() {
    Pos p = here();
    next();
    endOfStatement();
    Node *body = block({BTok::KwCatch, BTok::KwExcept, BTok::KwFinally});
    Node *result = body;
    if (tok_.kind == BTok::KwCatch || tok_.kind == BTok::KwExcept) {
        Node *te = ast_.NewNode(NK::TryExcept, p);
        te->kids.push_back(body);
        Node *bare = nullptr;
        while (tok_.kind == BTok::KwCatch || tok_.kind == BTok::KwExcept) {
            Pos hp = here();
            next();
            // A handler without a variable catches what is left, so any clause after it is
            // refused.
            if (bare)
                error(tok_, "A Catch without a variable must be the last");
            if (tok_.kind == BTok::Ident) {
                // Catch e [As EClass]
                Node *h = ast_.NewNode(NK::On, hp);
                h->text = ident();
                // "Catch e" without a class is the same as "Catch e As Exception".
                h->text2 = u"Exception";
                if (accept(BTok::KwAs)) {
                    h->text2 = ident();
                    while (accept(BTok::Dot))
                        h->text2 += u"." + ident();
                }
                endOfStatement();
                h->kids.push_back(block({BTok::KwCatch, BTok::KwExcept, BTok::KwFinally}));
                te->kids.push_back(h);
            } else {
                endOfStatement();
                bare = block({BTok::KwCatch, BTok::KwExcept, BTok::KwFinally});
            }
        }
        // Null when there is no bare handler; like the else part of Case, the last place is filled
        // either way.
        te->kids.push_back(bare);
        result = te;
    }
    if (accept(BTok::KwFinally)) {
        endOfStatement();
        Node *fin = block({});
        Node *tf = ast_.NewNode(NK::TryFinally, p);
        // The try/except built so far becomes the protected body, so the Finally part also covers
        // exceptions raised inside a handler.
        tf->kids = {result, fin};
        result = tf;
    } else if (result == body) {
        // Still the plain body, so neither a Catch nor a Finally followed; a Try on its own is an
        // error.
        unexpected("'Catch' or 'Finally'");
    }
    expectEnd(BTok::KwTry);
    return result;
}

Node *BasicParser::withStatement() {
    Node *s = ast_.NewNode(NK::With, here());
    next();
    // One object per With; the body then runs to End With.
    s->kids.push_back(expr());
    endOfStatement();
    s->kids.push_back(block({}));
    expectEnd(BTok::KwWith);
    return s;
}

Node *BasicParser::exitStatement() {
    Pos p = here();
    next();
    switch (tok_.kind) {
    case BTok::KwSub:
    case BTok::KwFunction:
        next();
        // Sub and Function are treated alike and take no value; a function returns one through
        // Return or by assigning to its name.
        return ast_.NewNode(NK::Exit, p);
    case BTok::KwFor:
    case BTok::KwDo:
    case BTok::KwWhile:
        next();
        // The three loop words give the same node, which does not record the word that was
        // written.
        return ast_.NewNode(NK::Break, p);
    default:
        unexpected("'Sub', 'Function', 'For', 'Do' or 'While'");
    }
}

// ---- Expressions --------------------------------------------------------------------------

void BasicParser::adjustBinary(Node *b) {
    // Nothing is a value and not a class, so the test becomes a plain equality. With another right
    // side the operator stays Is.
    if (b->op == Op::Is && b->kids[1]->kind == NK::Nil)
        b->op = Op::Eq; // "x Is Nothing"
}

// The loosest level: "a Or b And c" is read as a Or (b And c), and Xor stands level with Or.
Node *BasicParser::expr() {
    return binaryChain(&BasicParser::andExpr, orOp);
}

Node *BasicParser::andExpr() {
    return binaryChain(&BasicParser::notExpr, andOp);
}

Node *BasicParser::notExpr() {
    // Not is looser than the comparisons and tighter than And: "Not a = b" is Not (a = b), while
    // "Not a And b" is (Not a) And b. The method calls itself, so "Not Not a" works.
    if (tok_.kind != BTok::KwNot)
        return comparison();
    enter();
    Node *n = ast_.NewNode(NK::Unary, here());
    n->op = Op::Not;
    next();
    n->kids = {notExpr()};
    leave();
    return n;
}

// The operands are whole concatenations, so "a & b = c" compares the joined string with c.
Node *BasicParser::comparison() {
    return binaryChain(&BasicParser::concat, basicRelationalOp);
}

// "a & b": both sides as strings (Null as the empty string), then added. A string constant or
// another concatenation is a string already.
Node *BasicParser::toString(Node *n) {
    // The flag on an Add node tells a concatenation from a numeric sum: the sum still has to be
    // converted.
    if (n->kind == NK::StrLit || (n->kind == NK::Binary && n->op == Op::Add && n->flag))
        return n;
    if (n->kind == NK::Name) {
        // A variable declared As String holds a string (and "s = s & x" stays an append).
        String low = LowerIdent(n->text);
        // A local hides a global of the same name, so the global string set counts only if no such
        // local exists.
        if (localStrings_.count(low) || (!locals_.count(low) && globalStrings_.count(low)))
            return n;
    }
    Node *c = ast_.NewNode(NK::Call, n->pos);
    c->flag = true;
    c->kids = {name(u"VarToStr", n->pos), n};
    return c;
}

Node *BasicParser::concat() {
    Node *left = additive();
    int chain = 0, operators = 0;
    while (tok_.kind == BTok::Amp) {
        // The node is created before next, so that it carries the position of the & sign. Both
        // sides are additive expressions: "a & 1 + 2" joins a with 3.
        Node *b = ast_.NewNode(NK::Binary, here());
        b->op = Op::Add;
        b->flag = true; // marks a concatenation for toString
        // The tree grows to the left by one node per operator, and one nesting level is charged
        // for every eight begun: 9 operators enter twice, at the first and the ninth.
        if (operators++ % 8 == 0) {
            enter();
            ++chain;
        }
        next();
        Node *right = additive();
        b->kids = {toString(left), toString(right)};
        left = b;
    }
    // Takes back the levels entered in the loop, which had no leave of their own.
    depth_ -= chain;
    return left;
}

Node *BasicParser::additive() {
    return binaryChain(&BasicParser::term, basicAddingOp);
}

// The operands are signed values, so "-a * b" is (-a) * b.
Node *BasicParser::term() {
    return binaryChain(&BasicParser::unary, basicMultiplyingOp);
}

Node *BasicParser::unary() {
    if (tok_.kind != BTok::Minus && tok_.kind != BTok::Plus)
        return primary();
    enter();
    Pos p = here();
    bool neg = tok_.kind == BTok::Minus;
    next();
    Node *operand = unary();
    // A plus sign leaves no node behind; a minus goes through negated with the position of the
    // sign. The recursion above accepts repeated signs such as "- -x".
    Node *n = neg ? negated(operand, p) : operand;
    leave();
    return n;
}

Node *BasicParser::primary() {
    enter();
    Pos p = here();
    Node *n = nullptr;
    switch (tok_.kind) {
    case BTok::Int:
    case BTok::Float:
    case BTok::Str:
        // There is no next here, unlike in the other cases, because constant moves past the
        // literal itself.
        n = constant(p);
        break;
    case BTok::KwNothing:
        n = ast_.NewNode(NK::Nil, p);
        next();
        break;
    case BTok::LParen:
        next();
        n = expr();
        expect(BTok::RParen);
        // A parenthesised expression can be followed by members and indexes, as in "(a).b".
        n = designator(n);
        break;
    case BTok::LBrack:
        n = arrayCtor();
        break;
    case BTok::KwNot:
        // Allows Not where an operand is expected. It takes a whole comparison with it: "1 + Not a
        // = b" is 1 + (Not (a = b)).
        n = notExpr();
        break;
    case BTok::KwNew: {
        // New X[(args)] creates an object: X.Create(args).
        next();
        Node *cls = name(ident(), p);
        // The dotted class name is read here and not by designator, which would take the
        // parentheses as a call of the class. "New A.B(1)" becomes A.B.Create(1).
        while (tok_.kind == BTok::Dot) {
            Node *m = ast_.NewNode(NK::Member, here());
            next();
            m->text = ident();
            m->kids = {cls};
            cls = m;
        }
        Node *create = ast_.NewNode(NK::Member, p);
        create->text = u"Create";
        create->kids = {cls};
        n = ast_.NewNode(NK::Call, p);
        n->flag = true;
        n->kids = {create};
        // The parentheses may be missing or empty; both give a Create call without arguments.
        if (accept(BTok::LParen)) {
            skipNewlines();
            if (tok_.kind != BTok::RParen)
                exprList(n->kids, [this] { skipNewlines(); });
            expect(BTok::RParen);
        }
        // Lets the new object be used at once, as in "New T(1).Run()".
        n = designator(n);
        break;
    }
    case BTok::Ident:
        n = name(tok_.text, p);
        next();
        n = designator(n);
        break;
    default:
        unexpected("Expression");
    }
    leave();
    return n;
}

Node *BasicParser::designator(Node *base) {
    // Works from left to right, with what was built so far as the base of the next part:
    // "a.b(1).c" is the member c of the call b(1) on a.
    for (;;) {
        Pos p = here();
        if (tok_.kind == BTok::Dot) {
            base = member(base, p);
        } else if (tok_.kind == BTok::LBrack) {
            base = index(base, p);
        } else if (tok_.kind == BTok::LParen) {
            // a(i) indexes a variable, calls anything else.
            next();
            skipNewlines();
            // A known variable is indexed. So is the result of an index written with parentheses,
            // since flag is set below, which makes both parts of "a(1)(2)" indexes when a is a
            // variable.
            bool isIndex = (base->kind == NK::Name && isVar(LowerIdent(base->text))) ||
                           (base->kind == NK::Index && base->flag);
            // An index is placed at its parenthesis, a call at the start of what is called.
            Node *c = ast_.NewNode(isIndex ? NK::Index : NK::Call, isIndex ? p : base->pos);
            c->flag = true;
            c->kids.push_back(base);
            // A call may have an empty list; an index goes to exprList even then, as it needs at
            // least one value.
            if (tok_.kind != BTok::RParen || isIndex)
                exprList(c->kids, [this] { skipNewlines(); });
            skipNewlines();
            expect(BTok::RParen);
            base = c;
        } else {
            return base;
        }
    }
}

Node *BasicParser::arrayCtor() {
    Node *s = ast_.NewNode(NK::SetCtor, here());
    next();
    skipNewlines();
    // Empty brackets give a node without kids.
    if (accept(BTok::RBrack))
        return s;
    for (;;) {
        Node *e = expr();
        // "[1, 3 To 5]" gives two kids, the literal 1 and a Range from 3 to 5.
        if (tok_.kind == BTok::KwTo) {
            Node *r = ast_.NewNode(NK::Range, e->pos);
            next();
            r->kids = {e, expr()};
            e = r;
        }
        s->kids.push_back(e);
        if (!accept(BTok::Comma))
            break;
        // Line ends are allowed after the opening bracket, after a comma and before the closing
        // bracket, so a long list needs no underscore.
        skipNewlines();
    }
    skipNewlines();
    expect(BTok::RBrack);
    return s;
}

} // namespace nv::engine
