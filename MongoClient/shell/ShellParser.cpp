// The token layer and the value grammar. Offsets are UTF-16 code units throughout.

#include "MongoClient/shell/ShellParser.h"

#include "MongoClient/bson/BSONTextForms.h"

#include "ClientCore/HexDigit.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace velto {

namespace {

using Kind = ShellParser::Token::Kind;
using MongoShell::ParseError;
namespace forms = BSONTextForms;

bool isSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Lone surrogates left by \u escapes become U+FFFD; pairs make one character.
QString repairSurrogates(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            // Steps over the low half as well; otherwise the next round would see it alone and
            // replace it. A replacement is one unit for one unit, so the length never changes.
            ++i;
        } else if (isSurrogate(c)) {
            text[i] = QChar(0xFFFD);
        }
    }
    return text;
}

} // namespace

ShellParser::ShellParser(QString text, bool exactIntegers)
    : m_text(std::move(text)), m_exactIntegers(exactIntegers) {}

// Reading past the end gives 0, which lets callers look one or two units ahead without a bounds
// check. A NUL in the text also reads as 0, so the end itself must be found by comparing with the
// size.
char16_t ShellParser::at(qsizetype index) const {
    return index < m_text.size() ? m_text[index].unicode() : 0;
}

// Surrogate units are never classified: outside strings, comments and regular
// expressions they read as punctuation, so the parse fails there instead of ending.
bool ShellParser::isWhitespaceAt(qsizetype index) const {
    if (index >= m_text.size() || isSurrogate(at(index))) {
        return false;
    }
    return forms::isWhitespace(at(index));
}

// False past the end, like its siblings. Loops such as those in readNumber rely on that to stop at
// the end of the text.
bool ShellParser::isDigitAt(qsizetype index) const {
    if (index >= m_text.size() || isSurrogate(at(index))) {
        return false;
    }
    return forms::isNumber(at(index));
}

bool ShellParser::isLetterAt(qsizetype index) const {
    if (index >= m_text.size() || isSurrogate(at(index))) {
        return false;
    }
    return forms::isLetter(at(index));
}

bool ShellParser::isHexDigitAt(qsizetype index) const {
    if (index >= m_text.size() || isSurrogate(at(index))) {
        return false;
    }
    return forms::isHexDigit(at(index));
}

bool ShellParser::isLineTerminator(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

void ShellParser::skipTrivia() {
    const qsizetype size = m_text.size();
    while (m_position < size) {
        if (isWhitespaceAt(m_position)) {
            ++m_position;
        } else if (at(m_position) == u'/' && at(m_position + 1) == u'/') {
            m_position += 2;
            // The loop stops on the line terminator without consuming it; the outer loop then
            // looks at it like any other character.
            while (m_position < size && !isLineTerminator(at(m_position))) {
                ++m_position;
            }
        } else if (at(m_position) == u'/' && at(m_position + 1) == u'*') {
            const qsizetype close = m_text.indexOf(QLatin1String("*/"), m_position + 2);
            m_position = close < 0 ? size : close + 2;
        } else {
            return;
        }
    }
}

// Skips whitespace and comments, records where the token starts in m_tokenStart and reads one
// token. Error positions come from m_tokenStart, so callers must use or save it before reading on.
// `regexAllowed` says whether a "/" may open a regular expression; where no value is expected it
// is punctuation.
ShellParser::Token ShellParser::nextToken(bool regexAllowed) {
    skipTrivia();
    m_tokenStart = m_position;
    if (m_position >= m_text.size()) {
        return Token{};
    }
    const char16_t c = at(m_position);
    if (c == u'"' || c == u'\'' || c == u'`') {
        return readString();
    }
    const char16_t next = at(m_position + 1);
    const bool hasNext = m_position + 1 < m_text.size();
    // A sign belongs to the number only when a digit or "." follows directly: "-5" and "-.5" are
    // numbers, while in "- 5" or "-Infinity" the sign comes out as punctuation.
    if (isDigitAt(m_position) || (c == u'.' && isDigitAt(m_position + 1)) ||
        ((c == u'-' || c == u'+') && hasNext && (isDigitAt(m_position + 1) || next == u'.'))) {
        return readNumber();
    }
    // "$" counts as a letter, so $set works as an unquoted key. A dot does not: a.b is three
    // tokens, and such a key has to be quoted.
    if (isLetterAt(m_position) || c == u'_' || c == u'$') {
        const qsizetype start = m_position;
        while (m_position < m_text.size() && (isLetterAt(m_position) || isDigitAt(m_position) ||
                                              at(m_position) == u'_' || at(m_position) == u'$')) {
            ++m_position;
        }
        Token token;
        token.kind = Kind::identifier;
        token.text = m_text.mid(start, m_position - start);
        return token;
    }
    if (c == u'/' && regexAllowed) {
        return readRegex();
    }
    ++m_position;
    Token token;
    token.kind = Kind::punctuation;
    token.character = c;
    return token;
}

// Reads a token and puts both position fields back, so m_tokenStart still belongs to the last
// consumed token. It can throw, for example on an unclosed string. A "/" is seen as punctuation
// here; readValue reads it again as a regular expression.
ShellParser::Token ShellParser::peekToken() {
    const qsizetype position = m_position;
    const qsizetype tokenStart = m_tokenStart;
    Token token = nextToken(false);
    m_position = position;
    m_tokenStart = tokenStart;
    return token;
}

void ShellParser::expect(char16_t character) {
    const Token token = nextToken(false);
    if (!token.is(character)) {
        throw ParseError(QStringLiteral("Expected “") + QChar(character) + QStringLiteral("”"),
                         m_tokenStart);
    }
}

// Handles all three quote kinds alike: line breaks may stand in any of them, and backticks do no
// interpolation, so ${x} stays text. An unclosed string is reported at its opening quote, not at
// the end of the text.
ShellParser::Token ShellParser::readString() {
    const qsizetype open = m_position;
    const char16_t quote = at(open);
    ++m_position;
    QString units;
    const qsizetype size = m_text.size();
    while (true) {
        if (m_position >= size) {
            throw ParseError(QStringLiteral("This string isn’t closed"), open);
        }
        const char16_t c = at(m_position);
        if (c == quote) {
            ++m_position;
            break;
        }
        if (c != u'\\') {
            units += QChar(c);
            ++m_position;
            continue;
        }
        const qsizetype backslash = m_position;
        ++m_position;
        if (m_position >= size) {
            throw ParseError(QStringLiteral("This string isn’t closed"), open);
        }
        const char16_t e = at(m_position);
        ++m_position;
        switch (e) {
        // A backslash at the end of a line joins the two lines: neither it nor the line feed
        // enters the string.
        case u'\n':
            break;
        case u'0':
            units += QChar(0);
            break;
        case u'b':
            units += QChar(8);
            break;
        case u'f':
            units += QChar(12);
            break;
        case u'n':
            units += QChar(10);
            break;
        case u'r':
            units += QChar(13);
            break;
        case u't':
            units += QChar(9);
            break;
        case u'u': {
            unsigned value = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexDigitValue(at(m_position + i));
                if (m_position + i >= size || digit < 0) {
                    throw ParseError(QStringLiteral("A \\u escape needs four hex digits"),
                                     backslash);
                }
                value = value * 16 + unsigned(digit);
            }
            m_position += 4;
            units += QChar(char16_t(value));
            break;
        }
        default:
            // Any other escaped character stands for itself, which covers quotes and the
            // backslash, and also means \q is simply q.
            units += QChar(e);
        }
    }
    Token token;
    token.kind = Kind::string;
    // Done once the string is complete, because while reading a high half it isn't known yet
    // whether a low half follows.
    token.text = repairSurrogates(std::move(units));
    return token;
}

// Only finds where the number ends; whether it is one is decided in numberValue. "1.2.3" is
// therefore a single token here, and "0x" with no digits is refused later.
ShellParser::Token ShellParser::readNumber() {
    const qsizetype start = m_position;
    if (at(m_position) == u'-' || at(m_position) == u'+') {
        ++m_position;
    }
    if (at(m_position) == u'0' && (at(m_position + 1) == u'x' || at(m_position + 1) == u'X')) {
        m_position += 2;
        while (isHexDigitAt(m_position)) {
            ++m_position;
        }
    } else {
        while (isDigitAt(m_position) || at(m_position) == u'.' || at(m_position) == u'_') {
            ++m_position;
        }
        if (at(m_position) == u'e' || at(m_position) == u'E') {
            ++m_position;
            if (at(m_position) == u'-' || at(m_position) == u'+') {
                ++m_position;
            }
            while (isDigitAt(m_position)) {
                ++m_position;
            }
        }
    }
    Token token;
    token.kind = Kind::number;
    // Underscores are separators: 1_000 becomes "1000". The hexadecimal loop doesn't take them, so
    // 0xFF_FF ends after 0xFF.
    token.text = m_text.mid(start, m_position - start).remove(u'_');
    return token;
}

ShellParser::Token ShellParser::readRegex() {
    const qsizetype open = m_position;
    ++m_position;
    QString pattern;
    bool inClass = false;
    const qsizetype size = m_text.size();
    while (true) {
        if (m_position >= size || isLineTerminator(at(m_position))) {
            throw ParseError(QStringLiteral("This regular expression isn’t closed"), open);
        }
        const char16_t c = at(m_position);
        // An escape is copied as two units, backslash included, and its second unit is never
        // examined. That is why "\/" doesn't end the expression and "\]" doesn't end a class.
        if (c == u'\\') {
            if (m_position + 1 >= size || isLineTerminator(at(m_position + 1))) {
                throw ParseError(QStringLiteral("This regular expression isn’t closed"), open);
            }
            pattern += QChar(c);
            pattern += QChar(at(m_position + 1));
            m_position += 2;
            continue;
        }
        ++m_position;
        if (c == u'[') {
            inClass = true;
        } else if (c == u']') {
            inClass = false;
        } else if (c == u'/' && !inClass) {
            break;
        }
        pattern += QChar(c);
    }
    const qsizetype flagsStart = m_position;
    while (isLetterAt(m_position)) {
        ++m_position;
    }
    Token token;
    token.kind = Kind::regex;
    token.text = pattern;
    token.flags = m_text.mid(flagsStart, m_position - flagsStart);
    return token;
}

BSONValue ShellParser::numberValue(const QString& literal, qsizetype position) const {
    const ParseError notANumber(QStringLiteral("Not a number"), position);
    QString rest = literal;
    bool negative = false;
    if (rest.startsWith(u'-') || rest.startsWith(u'+')) {
        negative = rest[0] == u'-';
        rest.remove(0, 1);
    }
    std::optional<int64_t> integer;
    // Hexadecimal has to be handled first, because "e" is one of its digits and would look like an
    // exponent below.
    if (rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QStringView digits = QStringView(rest).mid(2);
        if (digits.isEmpty()) {
            throw notANumber;
        }
        uint64_t magnitude = 0;
        for (QChar c : digits) {
            const int digit = hexDigitValue(c.unicode());
            // The test is the overflow condition turned around, so it can't overflow itself:
            // passing it means magnitude * 16 + digit is at most INT64_MAX. A larger hexadecimal
            // number is an error, unlike a decimal one.
            if (digit < 0 || magnitude > (uint64_t(INT64_MAX) - uint64_t(digit)) / 16) {
                throw notANumber;
            }
            magnitude = magnitude * 16 + uint64_t(digit);
        }
        integer = int64_t(magnitude);
    } else {
        const bool looksFloating = rest.contains(u'.') || rest.contains(u'e', Qt::CaseInsensitive);
        if (!looksFloating) {
            bool ok = true;
            uint64_t magnitude = 0;
            for (QChar c : rest) {
                const char16_t u = c.unicode();
                if (u < u'0' || u > u'9' ||
                    magnitude > (uint64_t(INT64_MAX) - unsigned(u - u'0')) / 10) {
                    // An integer too large for int64 isn't refused: it leaves `integer` empty and
                    // is read as a double below. 9223372036854775808 takes that way.
                    ok = false;
                    break;
                }
                magnitude = magnitude * 10 + unsigned(u - u'0');
            }
            if (ok && !rest.isEmpty()) {
                integer = int64_t(magnitude);
            }
        }
        if (!integer) {
            const auto value = forms::readDouble(rest);
            if (!value) {
                throw notANumber;
            }
            // The sign is applied to the double itself, so -0.0 keeps its negative zero, whereas
            // -0 goes through the integer path and is a plain int32 0.
            return BSONValue(negative ? -*value : *value);
        }
    }
    // The negation can't overflow, since the magnitude is at most INT64_MAX. 2147483647 and
    // -2147483648 still become int32; 2147483648 doesn't.
    const int64_t value = negative ? -*integer : *integer;
    if (value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max()) {
        return BSONValue::int32(int32_t(value));
    }
    if (m_exactIntegers) {
        return BSONValue::int64(value);
    }
    // Doubles hold integers exactly only up to 2^53, so 9007199254740993 becomes 9007199254740992
    // here.
    return BSONValue(double(value));
}

// The center of the recursion: documents, arrays and constructor arguments all come back here for
// their values. A "/" starts a regular expression because a value is expected at this point.
BSONValue ShellParser::readValue() {
    const Token token = nextToken(true);
    // Saved now because reading nested values moves m_tokenStart on.
    const qsizetype start = m_tokenStart;
    switch (token.kind) {
    case Kind::string:
        return BSONValue(token.text);
    case Kind::number:
        return numberValue(token.text, start);
    case Kind::regex:
        return BSONValue::regex(token.text, token.flags);
    case Kind::end:
        throw ParseError(QStringLiteral("A value is missing here"), start);
    case Kind::punctuation:
        if (token.character == u'{' || token.character == u'[') {
            // Each level of nesting passes through readValue, so this limit bounds the recursion
            // and with it the stack that a text like "[[[[…" can use.
            if (m_depth >= kMaxDepth) {
                throw ParseError(QStringLiteral("Values are nested too deeply"), start);
            }
            ++m_depth;
            BSONValue value = token.character == u'{' ? readDocument() : readArray();
            --m_depth;
            return value;
        }
        throw ParseError(QStringLiteral("Expected a value"), start);
    case Kind::identifier:
        break;
    }
    const QString& name = token.text;
    if (name == u"true") {
        return BSONValue(true);
    }
    if (name == u"false") {
        return BSONValue(false);
    }
    if (name == u"null") {
        return BSONValue::null();
    }
    if (name == u"undefined") {
        return BSONValue::undefined();
    }
    if (name == u"NaN") {
        // The bits are written out so that NaN has one fixed pattern, positive, quiet and with no
        // payload, not whatever the platform's library supplies.
        const uint64_t bits = 0x7FF8000000000000ull;
        double nan;
        std::memcpy(&nan, &bits, sizeof nan);
        return BSONValue(nan);
    }
    if (name == u"Infinity") {
        return BSONValue(std::numeric_limits<double>::infinity());
    }
    // Constructor calls count as a level too, since their arguments can nest further calls. The
    // plain words above return earlier and cost no depth.
    if (m_depth >= kMaxDepth) {
        throw ParseError(QStringLiteral("Values are nested too deeply"), start);
    }
    ++m_depth;
    BSONValue value;
    if (name == u"new") {
        const Token constructor = nextToken(false);
        if (constructor.kind != Kind::identifier) {
            throw ParseError(QStringLiteral("Expected a constructor after “new”"), m_tokenStart);
        }
        // `new X(…)` and `X(…)` give the same value; they differ only in that errors then point to
        // `new`.
        value = construct(constructor.text, start);
    } else {
        value = construct(name, start);
    }
    --m_depth;
    return value;
}

// Called with "{" already consumed, and consumes the matching "}". The check for "}" at the top of
// the loop accepts both an empty document and a comma after the last field.
BSONValue ShellParser::readDocument() {
    BSONDocument::Builder builder;
    while (true) {
        const Token key = nextToken(false);
        if (key.is(u'}')) {
            break;
        }
        // A number may be a key and keeps its written text apart from underscores: {0x10: 1} has
        // the key "0x10", not "16".
        if (key.kind != Kind::identifier && key.kind != Kind::string && key.kind != Kind::number) {
            throw ParseError(QStringLiteral("Expected a field name"), m_tokenStart);
        }
        const qsizetype keyStart = m_tokenStart;
        // Peeking keeps the colon unread until it is known to be there. The error is placed at the
        // key, which is the part the user has to complete.
        if (!peekToken().is(u':')) {
            throw ParseError(key.kind == Kind::identifier ? QStringLiteral("Expected “:” after “") +
                                                                key.text + QStringLiteral("”")
                                                          : QStringLiteral("Expected “:”"),
                             keyStart);
        }
        nextToken(false);
        builder.setValue(key.text, readValue());
        const Token after = nextToken(false);
        if (after.is(u',')) {
            continue;
        }
        if (after.is(u'}')) {
            break;
        }
        throw ParseError(QStringLiteral("Expected “,” or “}”"), m_tokenStart);
    }
    // Inner documents were converted as they were read, so one level is enough here.
    BSONDocument document = std::move(builder).finish();
    // A document may thus come back as another kind of value: {$oid: "…"} with 24 hex digits
    // yields an ObjectId. Callers can't assume that "{" leads to a document.
    if (auto converted = convertOperators(document)) {
        return std::move(*converted);
    }
    return BSONValue(std::move(document));
}

// Called with "[" already consumed. A comma after the last element is accepted, but gaps are not:
// in [1,,2] readValue meets the second comma and throws.
BSONValue ShellParser::readArray() {
    BSONArray elements;
    if (peekToken().is(u']')) {
        nextToken(false);
        return BSONValue(std::move(elements));
    }
    while (true) {
        elements.push_back(readValue());
        const Token after = nextToken(false);
        if (after.is(u']')) {
            break;
        }
        if (!after.is(u',')) {
            throw ParseError(QStringLiteral("Expected “,” or “]”"), m_tokenStart);
        }
        if (peekToken().is(u']')) {
            nextToken(false);
            break;
        }
    }
    return BSONValue(std::move(elements));
}

// Called with "(" already consumed, and consumes the ")". Unlike arrays, a trailing comma is an
// error: in f(1,) the next readValue finds ")" where a value should be.
std::vector<BSONValue> ShellParser::parseArguments() {
    std::vector<BSONValue> arguments;
    if (peekToken().is(u')')) {
        nextToken(false);
        return arguments;
    }
    while (true) {
        arguments.push_back(readValue());
        const Token after = nextToken(false);
        if (after.is(u')')) {
            break;
        }
        if (!after.is(u',')) {
            throw ParseError(QStringLiteral("Expected “,” or “)”"), m_tokenStart);
        }
    }
    return arguments;
}

// Reads a text that holds exactly one value. Semicolons, whitespace and comments may follow;
// anything else is an error at the first extra token, so "{} {}" fails at the second brace pair.
BSONValue ShellParser::parseValue(const QString& text, bool exactIntegers) {
    ShellParser parser(text, exactIntegers);
    BSONValue value = parser.readValue();
    while (parser.peekToken().is(u';')) {
        parser.nextToken(false);
    }
    if (parser.nextToken(false).kind != Kind::end) {
        throw ParseError(QStringLiteral("Unexpected text after the value"), parser.m_tokenStart);
    }
    return value;
}

} // namespace velto
