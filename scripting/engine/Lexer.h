// Lexer: turns Pascal-dialect source text into tokens with row and column.
#pragma once

#include "foundation/nvBase.h"
#include "scripting/engine/ScriptError.h"

#include <cstdint>
#include <string>

namespace nv::engine {

enum class Tok : uint8_t {
    Eof,
    Ident,
    Int,
    Float,
    Str,
    // Symbols
    Plus,
    Minus,
    Star,
    Slash,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    Assign,
    Colon,
    Semi,
    Comma,
    Dot,
    DotDot,
    LParen,
    RParen,
    LBrack,
    RBrack,
    Caret,
    At,
    // Keywords
    KwAnd,
    KwArray,
    KwAs,
    KwBegin,
    KwCase,
    KwClass,
    KwConst,
    KwConstructor,
    KwDestructor,
    KwDiv,
    KwDo,
    KwDownto,
    KwElse,
    KwEnd,
    KwExcept,
    KwExternal,
    KwFinalization,
    KwFinally,
    KwFor,
    KwForward,
    KwFunction,
    KwIf,
    KwImplementation,
    KwIn,
    KwInitialization,
    KwInterface,
    KwIs,
    KwMod,
    KwNil,
    KwNot,
    KwOf,
    KwOn,
    KwOr,
    KwOut,
    KwProcedure,
    KwProgram,
    KwRaise,
    KwRecord,
    KwRepeat,
    KwShl,
    KwShr,
    KwThen,
    KwTo,
    KwTry,
    KwType,
    KwUnit,
    KwUntil,
    KwUses,
    KwVar,
    KwWhile,
    KwWith,
    KwXor,
};

// Printable form of a token kind for error messages ("';'", "identifier").
const char *TokName(Tok t);

struct Token {
    Tok kind = Tok::Eof;
    uint32_t row = 1;
    uint32_t col = 1;
    String text; // identifier as written, or the string literal's value
    int64_t ival = 0;
    double fval = 0;
};

// Lowercases ASCII letters; identifiers and keywords ignore case.
String LowerIdent(StringView s);

// The cursor both dialects' lexers move over the source: position, row and column, character
// classes, and the scanning of identifiers and numbers, which the dialects share.
class SourceScanner {
protected:
    // The scanner keeps a view of src: the text must outlive it. unitName goes into errors.
    SourceScanner(StringView src, String unitName);

    static bool isIdentStart(Char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0xC0;
    }
    static bool isDigit(Char c) { return c >= '0' && c <= '9'; }
    static bool isHex(Char c) {
        return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    static int hexVal(Char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

    Char peek(size_t ahead = 0) const {
        return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : Char(0);
    }
    void advance();
    [[noreturn]] void fail(uint32_t row, uint32_t col, const std::string &msg) const;
    // t as a symbol of kind k, n characters long; the characters are eaten.
    template <class TokenT, class KindT> TokenT symbol(TokenT t, KindT k, int n = 1) {
        for (; n > 0; --n)
            advance();
        t.kind = k;
        return t;
    }
    // The error for the character at the cursor, which starts no token.
    [[noreturn]] void illegalCharacter(uint32_t row, uint32_t col) const;
    // An identifier or keyword from an identifier start: the text as written.
    String identifier();
    // Hex digits up to the first other character; the error names row and col.
    int64_t hexDigits(uint32_t row, uint32_t col);
    // A decimal number with optional fraction and exponent. Returns true for an integer in
    // ival; a fraction, an exponent or a value beyond int64 gives a floating point fval.
    bool decimal(int64_t &ival, double &fval);

    StringView src_;
    String unit_;
    size_t pos_ = 0;
    uint32_t row_ = 1;
    uint32_t col_ = 1;
};

class Lexer : private SourceScanner {
public:
    // The lexer keeps a view of src: the text must outlive it. unitName goes into errors.
    Lexer(StringView src, String unitName);
    // Next token; throws ScriptError on an unterminated string or comment or a stray character.
    Token Next();

private:
    void skipBlanksAndComments();
    Token number(Token t);
    Token stringLit(Token t);
};

} // namespace nv::engine
