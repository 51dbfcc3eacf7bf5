// BasicLexer: turns Basic-dialect source text into tokens with row and column. Line ends are
// tokens (they end statements); "_" at a line end continues the line.
#pragma once

#include "foundation/nvBase.h"
#include "scripting/engine/Lexer.h"
#include "scripting/engine/ScriptError.h"

#include <cstdint>

namespace nv::engine {

enum class BTok : uint8_t {
    Eof,
    Newline,
    Ident,
    Int,
    Float,
    Str,
    // Symbols
    Plus,
    Minus,
    Star,
    Slash,
    Backslash,
    Amp,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    Colon,
    Comma,
    Dot,
    LParen,
    RParen,
    LBrack,
    RBrack,
    // Keywords
    KwAnd,
    KwAs,
    KwByRef,
    KwByVal,
    KwCase,
    KwCatch,
    KwConst,
    KwDim,
    KwDo,
    KwElse,
    KwElseIf,
    KwEnd,
    KwExcept,
    KwExit,
    KwFinally,
    KwFor,
    KwFunction,
    KwIf,
    KwImports,
    KwIn,
    KwIs,
    KwLoop,
    KwMod,
    KwNew,
    KwNext,
    KwNot,
    KwNothing,
    KwOptional,
    KwOr,
    KwRaise,
    KwReturn,
    KwSelect,
    KwShl,
    KwShr,
    KwStep,
    KwSub,
    KwThen,
    KwThrow,
    KwTo,
    KwTry,
    KwUntil,
    KwUses,
    KwWend,
    KwWhile,
    KwWith,
    KwXor,
};

// Printable form of a token kind for error messages ("')'", "'End'").
const char *BTokName(BTok t);

struct BasicToken {
    BTok kind = BTok::Eof;
    uint32_t row = 1;
    uint32_t col = 1;
    String text; // identifier or keyword as written, or the string literal's value
    int64_t ival = 0;
    double fval = 0;
};

class BasicLexer : private SourceScanner {
public:
    // The lexer keeps a view of src: the text must outlive it. unitName goes into errors.
    BasicLexer(StringView src, String unitName);
    // Next token; consecutive line ends come as one Newline token. Throws ScriptError on an
    // unterminated string or a stray character.
    BasicToken Next();

private:
    bool skipBlanks();         // true when a line end was passed
    bool continuation() const; // "_" followed by blanks and a line end
    BasicToken number(BasicToken t);

    bool lineStart_ = true; // no token yet on this logical line: line ends are skipped
};

} // namespace nv::engine
