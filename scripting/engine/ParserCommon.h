// ParserBase: the token handling, error reporting, nesting guard and expression pieces that
// the Pascal and Basic parsers share. Each dialect's parser derives from it with its own lexer
// and token kinds; the grammar itself stays in the dialect's parser.
#pragma once

#include "foundation/nvUnicode.h"
#include "scripting/engine/Ast.h"
#include "scripting/engine/ScriptError.h"

#include <string>
#include <utility>
#include <vector>

namespace nv::engine {

// Derived: the dialect's parser (it gives expr() and may give adjustBinary()); LexerT turns text
// into TokenT whose kinds are KindT, printed by KindName. KindT has Ident, Str, Int, Float,
// Comma, and its keywords start at KwAnd.
template <class Derived, class LexerT, class TokenT, class KindT, const char *(*KindName)(KindT)>
class ParserBase {
protected:
    static constexpr int kMaxDepth = 1000; // nesting of statements and expressions, chains

    ParserBase(UnitAst &ast, StringView text, uint16_t source, const String &unitName)
        : ast_(ast), lex_(text, unitName), source_(source), unit_(unitName) {
        next();
    }

    void next() {
        if (hasAhead_) {
            tok_ = std::move(ahead_);
            hasAhead_ = false;
        } else {
            tok_ = lex_.Next();
        }
    }
    // Kind of the token after the current one.
    KindT peekKind() {
        if (!hasAhead_) {
            ahead_ = lex_.Next();
            hasAhead_ = true;
        }
        return ahead_.kind;
    }
    bool accept(KindT t) {
        if (tok_.kind != t)
            return false;
        next();
        return true;
    }
    TokenT expect(KindT t) {
        if (tok_.kind != t)
            unexpected(KindName(t));
        TokenT got = std::move(tok_);
        next();
        return got;
    }
    [[noreturn]] void error(const TokenT &at, const std::string &msg) const {
        throw ScriptError(ErrorKind::Compile, unit_, at.row, at.col, Utf8ToString(msg));
    }
    [[noreturn]] void unexpected(const std::string &wanted) const {
        error(tok_, wanted + " expected but " + describe(tok_) + " found");
    }
    Pos here() const { return Pos{tok_.row, tok_.col, source_}; }
    Pos posOf(const TokenT &t) const { return Pos{t.row, t.col, source_}; }
    String ident() {
        if (tok_.kind != KindT::Ident)
            unexpected("Identifier");
        String s = std::move(tok_.text);
        next();
        return s;
    }
    // A member name after '.': members may be named like keywords (obj.Type, List.End).
    String memberName() {
        if (tok_.kind < KindT::KwAnd)
            return ident();
        String s = std::move(tok_.text);
        next();
        return s;
    }
    void enter() {
        if (++depth_ > kMaxDepth)
            error(tok_, "Statement or expression nested too deeply");
    }
    void leave() { --depth_; }

    // Operands of one precedence level joined by its operators (left-associative). The
    // compiler walks a chain's left-leaning tree without recursion, so a long chain is not deep
    // nesting; every kChainPerLevel operators still count as one level, which bounds the tree
    // for the passes that do recurse (constant folding).
    Node *binaryChain(Node *(Derived::*operand)(), bool (*operatorOf)(KindT, Op &)) {
        constexpr int kChainPerLevel = 8;
        Derived &self = static_cast<Derived &>(*this);
        Node *left = (self.*operand)();
        int chain = 0, operators = 0;
        Op op{};
        while (operatorOf(tok_.kind, op)) {
            Node *b = ast_.NewNode(NK::Binary, here());
            b->op = op;
            if (operators++ % kChainPerLevel == 0) {
                enter();
                ++chain;
            }
            next();
            b->kids = {left, (self.*operand)()};
            self.adjustBinary(b);
            left = b;
        }
        depth_ -= chain;
        return left;
    }
    // A dialect's rewrite of a joined binary node; none by default.
    void adjustBinary(Node *) {}

    // Expressions separated by commas, appended to out; between runs after each comma.
    template <class Between> void exprList(std::vector<Node *> &out, Between between) {
        Derived &self = static_cast<Derived &>(*this);
        for (;;) {
            out.push_back(self.expr());
            if (!accept(KindT::Comma))
                break;
            between();
        }
    }
    void exprList(std::vector<Node *> &out) {
        exprList(out, [] {});
    }

    // The current number or string constant as a node at p; the token is eaten.
    Node *constant(Pos p) {
        Node *n = nullptr;
        if (tok_.kind == KindT::Int) {
            n = ast_.NewNode(NK::IntLit, p);
            n->ival = tok_.ival;
        } else if (tok_.kind == KindT::Float) {
            n = ast_.NewNode(NK::FloatLit, p);
            n->fval = tok_.fval;
        } else {
            n = ast_.NewNode(NK::StrLit, p);
            n->text = std::move(tok_.text);
        }
        next();
        return n;
    }
    // base.name at p, from the current '.'.
    Node *member(Node *base, Pos p) {
        next();
        Node *m = ast_.NewNode(NK::Member, p);
        m->text = memberName();
        m->kids = {base};
        return m;
    }
    // base[e, ...] at p, from the current '['.
    Node *index(Node *base, Pos p) {
        next();
        Node *ix = ast_.NewNode(NK::Index, p);
        ix->kids.push_back(base);
        exprList(ix->kids);
        expect(KindT::RBrack);
        return ix;
    }

    // The negation of operand at p: a number constant is negated in place.
    Node *negated(Node *operand, Pos p) {
        if (operand->kind == NK::IntLit) {
            operand->ival = int64_t(0ULL - uint64_t(operand->ival));
            operand->pos = p;
            return operand;
        }
        if (operand->kind == NK::FloatLit) {
            operand->fval = -operand->fval;
            operand->pos = p;
            return operand;
        }
        Node *n = ast_.NewNode(NK::Unary, p);
        n->op = Op::Neg;
        n->kids = {operand};
        return n;
    }

    UnitAst &ast_;
    LexerT lex_;
    uint16_t source_;
    String unit_;
    TokenT tok_;
    TokenT ahead_;
    bool hasAhead_ = false;
    int depth_ = 0;

private:
    static std::string describe(const TokenT &t) {
        switch (t.kind) {
        case KindT::Ident:
            return "identifier '" + StringToUtf8(t.text) + "'";
        case KindT::Str:
            return "string constant";
        case KindT::Int:
        case KindT::Float:
            return "number";
        default:
            return KindName(t.kind);
        }
    }
};

} // namespace nv::engine
