#pragma once

// ShellParser: the tokenizer and recursive-descent reader of mongosh-style values over
// the UTF-16 code units of a text. One parser per parse, never shared. Every failure
// throws MongoShell::ParseError with a UTF-16 offset; parsing never resumes after one.
//
// Hazard: values typed by a user can nest without end; nesting deeper than kMaxDepth
// is refused so that a paste cannot run the parser off the stack.

#include "MongoClient/bson/BSONValue.h"
#include "MongoClient/shell/ShellParseError.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velto {

class ShellParser {
public:
    static constexpr int kMaxDepth = 200;

    struct Token {
        enum class Kind { identifier, string, number, regex, punctuation, end };
        Kind kind = Kind::end;
        QString text;           ///< identifier, string (escapes applied), number, regex pattern
        QString flags;          ///< regex flags
        char16_t character = 0; ///< punctuation
        bool operator==(const Token&) const = default;

        bool is(char16_t punctuation) const {
            return kind == Kind::punctuation && character == punctuation;
        }
    };

    /// `exactIntegers`: an integer literal outside the 32-bit range becomes an int64
    /// when true, the nearest double when false.
    ShellParser(QString text, bool exactIntegers);

    /// Parses the whole text as one value (trailing ";" allowed).
    static BSONValue parseValue(const QString& text, bool exactIntegers);

    /// Skips trivia, sets tokenStart, reads one token. "/" starts a regular expression
    /// only when `regexAllowed`.
    Token nextToken(bool regexAllowed = false);
    /// The next token without consuming it.
    Token peekToken();
    /// Skips whitespace and comments.
    void skipTrivia();
    /// Reads one token, which must be that punctuation, else "Expected “X”".
    void expect(char16_t character);
    /// One value of the grammar.
    BSONValue readValue();
    /// An argument list whose "(" was already read, up to and including ")".
    std::vector<BSONValue> parseArguments();
    /// A constructor call (ObjectId(…), ISODate(…), …) whose name was read.
    BSONValue construct(const QString& name, qsizetype position);

    /// Extended JSON operator documents ($oid, $date, $numberLong, …) to their values, at
    /// every depth. Never fails: a document that does not fit stays a document.
    static BSONValue convertExtendedJSON(const BSONValue& value);
    /// Milliseconds since the epoch for an ISO 8601 date text, or nothing.
    static std::optional<int64_t> parseDate(const QString& text);
    /// Strict standard Base64 with "=" padding, or nothing.
    static std::optional<QByteArray> base64Bytes(const QString& text);
    /// The 16 bytes of a canonical 8-4-4-4-12 UUID text (either case), or nothing.
    static std::optional<QByteArray> uuidBytes(const QString& text);

    const QString& text() const { return m_text; }
    qsizetype position() const { return m_position; }
    void setPosition(qsizetype position) { m_position = position; }
    qsizetype tokenStart() const { return m_tokenStart; }
    bool exactIntegers() const { return m_exactIntegers; }

    /// Unicode White_Space; surrogate units are never whitespace.
    bool isWhitespaceAt(qsizetype index) const;
    static bool isLineTerminator(char16_t c);

private:
    /// One level of Extended JSON: the value an operator document stands for, if any.
    static std::optional<BSONValue> convertOperators(const BSONDocument& document);
    char16_t at(qsizetype index) const;
    bool isDigitAt(qsizetype index) const;
    bool isLetterAt(qsizetype index) const;
    bool isHexDigitAt(qsizetype index) const;
    Token readString();
    Token readNumber();
    Token readRegex();
    BSONValue numberValue(const QString& literal, qsizetype position) const;
    BSONValue readDocument();
    BSONValue readArray();

    QString m_text;
    qsizetype m_position = 0;
    qsizetype m_tokenStart = 0;
    bool m_exactIntegers = false;
    int m_depth = 0;
};

} // namespace velto
