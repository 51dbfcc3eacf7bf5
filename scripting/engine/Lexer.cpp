// Lexer: turns Pascal-dialect source text into tokens with row and column.
#include "scripting/engine/Lexer.h"

#include "foundation/nvUnicode.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace nv::engine {

namespace {

// Scans source text through a cursor that moves one character at a time and keeps row and column
// in step with the position. Lexer::Next skips blanks and comments, notes where the token starts,
// and picks a scanning method from the first character or two. The scanning methods fill in that
// token and leave the cursor just past it, so repeated calls walk through the text until an
// end-of-file token comes back. Errors leave as a thrown ScriptError, so a caller gets either a
// complete token or none.
const std::unordered_map<String, Tok> &pascalKeywords() {
    // Built once, on the first call. The keys are in lower case, so a lookup has to pass its text
    // through LowerIdent first; a key added here with a capital letter would not match.
    static const std::unordered_map<String, Tok> map = {
        {u"and", Tok::KwAnd},
        {u"array", Tok::KwArray},
        {u"as", Tok::KwAs},
        {u"begin", Tok::KwBegin},
        {u"case", Tok::KwCase},
        {u"class", Tok::KwClass},
        {u"const", Tok::KwConst},
        {u"constructor", Tok::KwConstructor},
        {u"destructor", Tok::KwDestructor},
        {u"div", Tok::KwDiv},
        {u"do", Tok::KwDo},
        {u"downto", Tok::KwDownto},
        {u"else", Tok::KwElse},
        {u"end", Tok::KwEnd},
        {u"except", Tok::KwExcept},
        {u"external", Tok::KwExternal},
        {u"finalization", Tok::KwFinalization},
        {u"finally", Tok::KwFinally},
        {u"for", Tok::KwFor},
        {u"forward", Tok::KwForward},
        {u"function", Tok::KwFunction},
        {u"if", Tok::KwIf},
        {u"implementation", Tok::KwImplementation},
        {u"in", Tok::KwIn},
        {u"initialization", Tok::KwInitialization},
        {u"interface", Tok::KwInterface},
        {u"is", Tok::KwIs},
        {u"mod", Tok::KwMod},
        {u"nil", Tok::KwNil},
        {u"not", Tok::KwNot},
        {u"of", Tok::KwOf},
        {u"on", Tok::KwOn},
        {u"or", Tok::KwOr},
        {u"out", Tok::KwOut},
        {u"procedure", Tok::KwProcedure},
        {u"program", Tok::KwProgram},
        {u"raise", Tok::KwRaise},
        {u"record", Tok::KwRecord},
        {u"repeat", Tok::KwRepeat},
        {u"shl", Tok::KwShl},
        {u"shr", Tok::KwShr},
        {u"then", Tok::KwThen},
        {u"to", Tok::KwTo},
        {u"try", Tok::KwTry},
        {u"type", Tok::KwType},
        {u"unit", Tok::KwUnit},
        {u"until", Tok::KwUntil},
        {u"uses", Tok::KwUses},
        {u"var", Tok::KwVar},
        {u"while", Tok::KwWhile},
        {u"with", Tok::KwWith},
        {u"xor", Tok::KwXor},
    };
    return map;
}

} // namespace

const char *TokName(Tok t) {
    // Indexed by the numeric value of the kind, so the entries must stand in the same order as the
    // enumerators of Tok.
    static const char *names[] = {"end of file",   "identifier",
                                  "integer",       "number",
                                  "string",        "'+'",
                                  "'-'",           "'*'",
                                  "'/'",           "'='",
                                  "'<>'",          "'<'",
                                  "'>'",           "'<='",
                                  "'>='",          "':='",
                                  "':'",           "';'",
                                  "','",           "'.'",
                                  "'..'",          "'('",
                                  "')'",           "'['",
                                  "']'",           "'^'",
                                  "'@'",           "'and'",
                                  "'array'",       "'as'",
                                  "'begin'",       "'case'",
                                  "'class'",       "'const'",
                                  "'constructor'", "'destructor'",
                                  "'div'",         "'do'",
                                  "'downto'",      "'else'",
                                  "'end'",         "'except'",
                                  "'external'",    "'finalization'",
                                  "'finally'",     "'for'",
                                  "'forward'",     "'function'",
                                  "'if'",          "'implementation'",
                                  "'in'",          "'initialization'",
                                  "'interface'",   "'is'",
                                  "'mod'",         "'nil'",
                                  "'not'",         "'of'",
                                  "'on'",          "'or'",
                                  "'out'",         "'procedure'",
                                  "'program'",     "'raise'",
                                  "'record'",      "'repeat'",
                                  "'shl'",         "'shr'",
                                  "'then'",        "'to'",
                                  "'try'",         "'type'",
                                  "'unit'",        "'until'",
                                  "'uses'",        "'var'",
                                  "'while'",       "'with'",
                                  "'xor'"};
    // Fails the build when a kind is added without its name or the reverse, provided KwXor stays
    // the last enumerator. It compares counts, so two swapped names would pass unnoticed.
    static_assert(sizeof(names) / sizeof(names[0]) == size_t(Tok::KwXor) + 1);
    return names[size_t(t)];
}

String LowerIdent(StringView s) {
    String out(s);
    // Adding 32 turns 'A' (65) into 'a' (97). Characters outside A..Z stay as they are, so two
    // spellings that differ in the case of an accented letter remain different names.
    for (auto &c : out)
        if (c >= 'A' && c <= 'Z')
            c = Char(c + 32);
    return out;
}

SourceScanner::SourceScanner(StringView src, String unitName)
    : src_(src), unit_(std::move(unitName)) {}

// Does nothing at the end of the text, so callers may advance without a bounds check. A row ends
// at '\n' alone: "\r\n" therefore counts as one line break, and a tab counts as one column.
void SourceScanner::advance() {
    if (pos_ >= src_.size())
        return;
    if (src_[pos_] == '\n') {
        ++row_;
        col_ = 1;
    } else {
        ++col_;
    }
    ++pos_;
}

void SourceScanner::fail(uint32_t row, uint32_t col, const std::string &msg) const {
    throw ScriptError(ErrorKind::Compile, unit_, row, col, Utf8ToString(msg));
}

void SourceScanner::illegalCharacter(uint32_t row, uint32_t col) const {
    // Reads the text directly and not through peek(), so the cursor must be on a character. Next()
    // has returned the end-of-file token before it can get here with none left.
    std::string ch = StringToUtf8(StringView(&src_[pos_], 1));
    fail(row, col, "Illegal character '" + ch + "'");
}

String SourceScanner::identifier() {
    size_t start = pos_;
    // Digits are accepted from the start because the caller has already checked the first
    // character. At the end of the text peek() gives 0, which is in neither class and stops the
    // loop.
    while (isIdentStart(peek()) || isDigit(peek()))
        advance();
    return String(src_.substr(start, pos_ - start));
}

int64_t SourceScanner::hexDigits(uint32_t row, uint32_t col) {
    uint64_t v = 0;
    while (isHex(peek())) {
        // If one of the top four bits is in use, another digit would push it out. Sixteen
        // significant digits still fit, and leading zeros cost nothing.
        if (v >> 60)
            fail(row, col, "Integer constant too large");
        v = v * 16 + uint64_t(hexVal(peek()));
        advance();
    }
    // The bit pattern is kept, so $FFFFFFFFFFFFFFFF becomes -1.
    return int64_t(v);
}

bool SourceScanner::decimal(int64_t &ival, double &fval) {
    size_t start = pos_;
    while (isDigit(peek()))
        advance();
    bool isFloat = false;
    // The point belongs to the number only if a digit follows. In "1..10" the scan stops after the
    // 1, which leaves ".." to become a token of its own.
    if (peek() == '.' && isDigit(peek(1))) {
        isFloat = true;
        advance();
        while (isDigit(peek()))
            advance();
    }
    // Looks up to two characters ahead before taking the 'e', so an exponent is accepted only with
    // a digit in it: "2e-3" is one number, while "2em" gives 2 and then the identifier "em".
    if ((peek() == 'e' || peek() == 'E') &&
        (isDigit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && isDigit(peek(2))))) {
        isFloat = true;
        advance();
        if (peek() == '+' || peek() == '-')
            advance();
        while (isDigit(peek()))
            advance();
    }
    std::string text;
    for (size_t i = start; i < pos_; ++i)
        text.push_back(char(src_[i]));
    if (!isFloat) {
        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // make a valid integer look too large.
        errno = 0;
        unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        // 9223372036854775807 is still an integer; 9223372036854775808 fits the unsigned result
        // but not int64_t, and falls through to the floating point conversion.
        if (errno != ERANGE && v <= uint64_t(INT64_MAX)) {
            ival = int64_t(v);
            return true;
        }
        // Too large for an integer: the runtime reads it as a floating point constant.
    }
    fval = std::strtod(text.c_str(), nullptr);
    return false;
}

Lexer::Lexer(StringView src, String unitName) : SourceScanner(src, std::move(unitName)) {}

void Lexer::skipBlanksAndComments() {
    // Loops because blanks and comments can follow each other in any mix; it returns at the first
    // character that belongs to neither, or at the end of the text. U+FEFF, the byte order mark,
    // counts as a blank.
    for (;;) {
        Char c = peek();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xFEFF) {
            advance();
        } else if (c == '/' && peek(1) == '/') {
            // Stops before the line break and leaves it to the next round, where it is skipped as
            // a blank and advance() counts the row.
            while (pos_ < src_.size() && peek() != '\n')
                advance();
        } else if (c == '{') {
            // The opening position is saved so that the error points to where the comment began
            // and not to the end of the text. The first '}' closes it, so these comments do not
            // nest.
            uint32_t r = row_, cl = col_;
            while (pos_ < src_.size() && peek() != '}')
                advance();
            if (pos_ >= src_.size())
                fail(r, cl, "Unterminated comment");
            advance();
        } else if (c == '(' && peek(1) == '*') {
            uint32_t r = row_, cl = col_;
            // Both opening characters are eaten before the search starts; otherwise the star in
            // "(*)" would serve as the closing one too.
            advance();
            advance();
            while (pos_ < src_.size() && !(peek() == '*' && peek(1) == ')'))
                advance();
            if (pos_ >= src_.size())
                fail(r, cl, "Unterminated comment");
            advance();
            advance();
        } else {
            return;
        }
    }
}

Token Lexer::number(Token t) {
    if (peek() == '$') {
        advance();
        if (!isHex(peek()))
            fail(t.row, t.col, "Invalid hexadecimal number");
        t.kind = Tok::Int;
        t.ival = hexDigits(t.row, t.col);
        return t;
    }
    t.kind = decimal(t.ival, t.fval) ? Tok::Int : Tok::Float;
    return t;
}

Token Lexer::stringLit(Token t) {
    // A sequence of 'quoted' parts and #nn / #$hh character codes forms one string.
    t.kind = Tok::Str;
    // Parts join only when they touch: 'a'#$42'c' gives aBc, whereas a blank between two parts
    // ends the token here.
    for (;;) {
        if (peek() == '\'') {
            uint32_t r = row_, cl = col_;
            advance();
            for (;;) {
                // A quoted part cannot run over a line end; a line break inside a string is
                // written with codes, as in 'a'#13#10'b'.
                if (pos_ >= src_.size() || peek() == '\n' || peek() == '\r')
                    fail(r, cl, "Unterminated string");
                if (peek() == '\'') {
                    // A doubled quote stands for one quote character. In '''' the first quote
                    // opens, the middle two add one quote to the text, and the last closes.
                    if (peek(1) == '\'') {
                        t.text.push_back('\'');
                        advance();
                        advance();
                        continue;
                    }
                    advance();
                    break;
                }
                t.text.push_back(peek());
                advance();
            }
        } else if (peek() == '#') {
            uint32_t r = row_, cl = col_;
            advance();
            uint32_t code = 0;
            if (peek() == '$') {
                advance();
                if (!isHex(peek()))
                    fail(r, cl, "Invalid character code");
                while (isHex(peek())) {
                    code = code * 16 + uint32_t(hexVal(peek()));
                    // Tested after each digit, so code cannot grow far enough to overflow 32 bits
                    // however many digits follow. #65535 passes and #65536 fails.
                    if (code > 0xFFFF)
                        fail(r, cl, "Invalid character code");
                    advance();
                }
            } else {
                if (!isDigit(peek()))
                    fail(r, cl, "Invalid character code");
                while (isDigit(peek())) {
                    code = code * 10 + uint32_t(peek() - '0');
                    if (code > 0xFFFF)
                        fail(r, cl, "Invalid character code");
                    advance();
                }
            }
            t.text.push_back(Char(code));
        } else {
            return t;
        }
    }
}

Token Lexer::Next() {
    skipBlanksAndComments();
    Token t;
    t.row = row_;
    t.col = col_;
    // The token still has its default kind, Eof, and now carries the end position for error
    // messages. Further calls return the same again.
    if (pos_ >= src_.size())
        return t;
    Char c = peek();
    if (isIdentStart(c)) {
        // The text stays as written, for keywords as well: ParserBase::memberName() needs it when
        // a member is named like a keyword.
        t.text = identifier();
        auto &kw = pascalKeywords();
        auto it = kw.find(LowerIdent(t.text));
        t.kind = it == kw.end() ? Tok::Ident : it->second;
        return t;
    }
    // A '$' counts as a number only when a hex digit follows; otherwise it reaches the switch and
    // is reported as an illegal character.
    if (isDigit(c) || (c == '$' && isHex(peek(1))))
        return number(t);
    if (c == '\'' || c == '#')
        return stringLit(t);
    auto one = [&](Tok k) { return symbol(t, k, 1); };
    auto two = [&](Tok k) { return symbol(t, k, 2); };
    switch (c) {
    case '+':
        return one(Tok::Plus);
    case '-':
        return one(Tok::Minus);
    case '*':
        return one(Tok::Star);
    case '/':
        return one(Tok::Slash);
    case '=':
        return one(Tok::Eq);
    case '<':
        // The two-character symbols are tested before the single one; the other way round "<="
        // would come out as '<' and '='.
        if (peek(1) == '>')
            return two(Tok::Ne);
        if (peek(1) == '=')
            return two(Tok::Le);
        return one(Tok::Lt);
    case '>':
        if (peek(1) == '=')
            return two(Tok::Ge);
        return one(Tok::Gt);
    case ':':
        if (peek(1) == '=')
            return two(Tok::Assign);
        return one(Tok::Colon);
    case ';':
        return one(Tok::Semi);
    case ',':
        return one(Tok::Comma);
    case '.':
        if (peek(1) == '.')
            return two(Tok::DotDot);
        return one(Tok::Dot);
    case '(':
        // A "(*" cannot arrive here, since skipBlanksAndComments() has already taken it as a
        // comment.
        return one(Tok::LParen);
    case ')':
        return one(Tok::RParen);
    case '[':
        return one(Tok::LBrack);
    case ']':
        return one(Tok::RBrack);
    case '^':
        return one(Tok::Caret);
    case '@':
        return one(Tok::At);
    default:
        break;
    }
    // Does not return, so the function needs no return statement after the switch.
    illegalCharacter(t.row, t.col);
}

} // namespace nv::engine
