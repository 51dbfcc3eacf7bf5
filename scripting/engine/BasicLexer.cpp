// BasicLexer: turns Basic-dialect source text into tokens with row and column.
#include "scripting/engine/BasicLexer.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Lexer.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace nv::engine {

namespace {

// Cuts Basic source text into tokens on demand: Next drops blanks, comments and continued line
// ends through skipBlanks, then chooses the token kind from the first character left. Words are
// looked up in a table of lower-case keywords, and decimal numbers go through a scanner routine
// shared by inheritance. lineStart_ links the calls: it is true until a logical line has its first
// token, and meanwhile line ends are dropped, so the parser sees a single Newline between two
// statements however many blank or comment lines lie between. Text without a final line end goes
// straight to Eof.
const std::unordered_map<String, BTok> &keywords() {
    static const std::unordered_map<String, BTok> map = {
        {u"and", BTok::KwAnd},
        {u"andalso", BTok::KwAnd},
        {u"as", BTok::KwAs},
        {u"byref", BTok::KwByRef},
        {u"byval", BTok::KwByVal},
        {u"case", BTok::KwCase},
        {u"catch", BTok::KwCatch},
        {u"const", BTok::KwConst},
        {u"dim", BTok::KwDim},
        {u"do", BTok::KwDo},
        {u"else", BTok::KwElse},
        {u"elseif", BTok::KwElseIf},
        {u"end", BTok::KwEnd},
        {u"except", BTok::KwExcept},
        {u"exit", BTok::KwExit},
        {u"finally", BTok::KwFinally},
        {u"for", BTok::KwFor},
        {u"function", BTok::KwFunction},
        {u"if", BTok::KwIf},
        {u"imports", BTok::KwImports},
        {u"in", BTok::KwIn},
        {u"is", BTok::KwIs},
        {u"loop", BTok::KwLoop},
        {u"mod", BTok::KwMod},
        {u"new", BTok::KwNew},
        {u"next", BTok::KwNext},
        {u"not", BTok::KwNot},
        {u"nothing", BTok::KwNothing},
        {u"optional", BTok::KwOptional},
        {u"or", BTok::KwOr},
        {u"orelse", BTok::KwOr},
        {u"raise", BTok::KwRaise},
        {u"return", BTok::KwReturn},
        {u"select", BTok::KwSelect},
        {u"shl", BTok::KwShl},
        {u"shr", BTok::KwShr},
        {u"step", BTok::KwStep},
        {u"sub", BTok::KwSub},
        {u"then", BTok::KwThen},
        {u"throw", BTok::KwThrow},
        {u"to", BTok::KwTo},
        {u"try", BTok::KwTry},
        {u"until", BTok::KwUntil},
        {u"uses", BTok::KwUses},
        {u"wend", BTok::KwWend},
        {u"while", BTok::KwWhile},
        {u"with", BTok::KwWith},
        {u"xor", BTok::KwXor},
    };
    return map;
}

} // namespace

const char *BTokName(BTok t) {
    // Indexed by the enum value, so the entries must stand in the order of BTok. The assertion
    // below checks just the count: two swapped names would still build and give wrong messages.
    // The quotes belong to the text, and BasicParser::expectEnd relies on the leading one.
    static const char *names[] = {
        "end of file", "end of line", "identifier", "integer",   "number",     "string",
        "'+'",         "'-'",         "'*'",        "'/'",       "'\\'",       "'&'",
        "'='",         "'<>'",        "'<'",        "'>'",       "'<='",       "'>='",
        "':'",         "','",         "'.'",        "'('",       "')'",        "'['",
        "']'",         "'And'",       "'As'",       "'ByRef'",   "'ByVal'",    "'Case'",
        "'Catch'",     "'Const'",     "'Dim'",      "'Do'",      "'Else'",     "'ElseIf'",
        "'End'",       "'Except'",    "'Exit'",     "'Finally'", "'For'",      "'Function'",
        "'If'",        "'Imports'",   "'In'",       "'Is'",      "'Loop'",     "'Mod'",
        "'New'",       "'Next'",      "'Not'",      "'Nothing'", "'Optional'", "'Or'",
        "'Raise'",     "'Return'",    "'Select'",   "'Shl'",     "'Shr'",      "'Step'",
        "'Sub'",       "'Then'",      "'Throw'",    "'To'",      "'Try'",      "'Until'",
        "'Uses'",      "'Wend'",      "'While'",    "'With'",    "'Xor'"};
    static_assert(sizeof(names) / sizeof(names[0]) == size_t(BTok::KwXor) + 1);
    return names[size_t(t)];
}

BasicLexer::BasicLexer(StringView src, String unitName) : SourceScanner(src, std::move(unitName)) {}

bool BasicLexer::continuation() const {
    // An underscore with a letter or digit right behind it belongs to a name such as _x and is no
    // continuation.
    if (peek() != '_' || isIdentStart(peek(1)) || isDigit(peek(1)))
        return false;
    for (size_t i = pos_ + 1; i < src_.size(); ++i) {
        Char c = src_[i];
        if (c == '\n')
            return true;
        // Anything but blanks before the line end, a comment included, rules the continuation out.
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    }
    // An underscore followed by nothing but blanks up to the end of the text counts as a
    // continuation too.
    return true;
}

bool BasicLexer::skipBlanks() {
    for (;;) {
        Char c = peek();
        // The byte order mark U+FEFF is skipped like a blank, wherever it stands.
        if (c == ' ' || c == '\t' || c == '\r' || c == 0xFEFF) {
            advance();
        } else if (c == '\n') {
            if (!lineStart_)
                return true; // the caller turns it into a Newline token
            advance();
        } else if (c == '\'' ||
                   ((c == 'r' || c == 'R') && (peek(1) == 'e' || peek(1) == 'E') &&
                    (peek(2) == 'm' || peek(2) == 'M') && !isIdentStart(peek(3)) &&
                    !isDigit(peek(3)) && (pos_ == 0 || !isIdentStart(src_[pos_ - 1])))) {
            // Rem opens a comment as a whole word only: Remark and Rem1 stay names. The loop stops
            // in front of the line end, which the next round handles, so a comment behind a
            // statement still lets the line end it.
            while (pos_ < src_.size() && peek() != '\n')
                advance();
        } else if (c == '_' && continuation()) {
            // Passes the underscore and the blanks; the advance after the loop takes the line end
            // itself. lineStart_ is left alone, so the statement goes on in the next row.
            while (peek() != '\n' && pos_ < src_.size())
                advance();
            advance();
        } else {
            return false;
        }
    }
}

BasicToken BasicLexer::number(BasicToken t) {
    // The result of decimal tells an integer from a float. The token comes in with its row and
    // column already set and goes back complete.
    t.kind = decimal(t.ival, t.fval) ? BTok::Int : BTok::Float;
    return t;
}

BasicToken BasicLexer::Next() {
    BasicToken t;
    if (skipBlanks()) {
        t.kind = BTok::Newline;
        // The position is taken before advance, so the token points at the end of its own row.
        // Setting lineStart_ afterwards makes the next call swallow blank lines.
        t.row = row_;
        t.col = col_;
        advance();
        lineStart_ = true;
        return t;
    }
    t.row = row_;
    t.col = col_;
    // A new token has the kind Eof, so at the end of the text it is returned as it stands.
    if (pos_ >= src_.size())
        return t;
    lineStart_ = false;
    Char c = peek();
    if (isIdentStart(c)) {
        t.text = identifier();
        auto &kw = keywords();
        // The lookup uses the lower-case form while text keeps the spelling: END and End both give
        // KwEnd. Words missing from the table, such as Type or Continue, reach the parser as
        // Ident.
        auto it = kw.find(LowerIdent(t.text));
        t.kind = it == kw.end() ? BTok::Ident : it->second;
        return t;
    }
    if (isDigit(c))
        return number(t);
    if (c == '&' && (peek(1) == 'h' || peek(1) == 'H') && isHex(peek(2))) {
        // With a hex digit behind &H this is a number, and the two steps pass the prefix: &HFF is
        // read from its first F. Without one the ampersand falls through to the switch as the
        // concatenation operator.
        advance();
        advance();
        t.kind = BTok::Int;
        t.ival = hexDigits(t.row, t.col);
        return t;
    }
    if (c == '"') {
        t.kind = BTok::Str;
        advance();
        for (;;) {
            // A literal must close on its own row. The error carries the position of the opening
            // quote.
            if (pos_ >= src_.size() || peek() == '\n' || peek() == '\r')
                fail(t.row, t.col, "Unterminated string");
            if (peek() == '"') {
                // A doubled quote stands for one: in "a""b" the first inner quote is passed, the
                // second is seen and pushed, giving a"b. A quote with anything else behind it
                // closes the literal.
                advance();
                if (peek() != '"')
                    break;
            }
            t.text.push_back(peek());
            advance();
        }
        return t;
    }
    auto one = [&](BTok k) { return symbol(t, k, 1); };
    auto two = [&](BTok k) { return symbol(t, k, 2); };
    switch (c) {
    case '+':
        return one(BTok::Plus);
    case '-':
        return one(BTok::Minus);
    case '*':
        return one(BTok::Star);
    case '/':
        return one(BTok::Slash);
    case '\\':
        return one(BTok::Backslash);
    case '&':
        return one(BTok::Amp);
    case '=':
        return one(BTok::Eq);
    case '<':
        // The two-character forms are tried first, otherwise <= would come out as < and =.
        if (peek(1) == '>')
            return two(BTok::Ne);
        if (peek(1) == '=')
            return two(BTok::Le);
        return one(BTok::Lt);
    case '>':
        if (peek(1) == '=')
            return two(BTok::Ge);
        return one(BTok::Gt);
    case ':':
        return one(BTok::Colon);
    case ',':
        return one(BTok::Comma);
    case '.':
        return one(BTok::Dot);
    case '(':
        return one(BTok::LParen);
    case ')':
        return one(BTok::RParen);
    case '[':
        return one(BTok::LBrack);
    case ']':
        return one(BTok::RBrack);
    default:
        break;
    }
    illegalCharacter(t.row, t.col);
}

} // namespace nv::engine
