#pragma once

#include "sql/TextRange.h"

#include <cstdint>

namespace velto {

/// What a lexer token is. The order is relied on: every kind below `identifier` is whitespace or
/// a comment, and `identifier`/`keyword` are the words. `op` is the operator kind (the word
/// itself is taken by C++).
enum class TokenKind : std::uint8_t {
    whitespace,       ///< a maximal run of space-class code units
    lineComment,      ///< -- comment, MySQL #, MongoDB //, Redis comment line; never its line feed
    blockComment,     ///< slash-star comment (nested in PostgreSQL and SQL Server)
    identifier,       ///< a word that is no keyword of the dialect; SQL Server #temp names
    keyword,          ///< a keyword of the dialect; in Redis also the first word of a line
    quotedIdentifier, ///< "name", `name`, [name], U&"name"
    string,           ///< quoted strings; MongoDB backtick strings and regex literals
    dollarString,     ///< PostgreSQL $tag$ … $tag$ bodies
    bitString,        ///< B'…' and X'…'
    number,           ///< numeric literals; Redis arguments that read as numbers
    parameter,        ///< $ followed by digits
    variable,         ///< :name, :'name', :"name"; SQL Server @name; MongoDB $name
    op,               ///< a run of operator characters; :=
    comma,
    semicolon,
    openParen,
    closeParen,
    openBracket,       ///< [ where it does not open a SQL Server name
    closeBracket,      ///< ]
    dot,               ///< a full stop not followed by a digit
    cast,              ///< ::
    metaCommand,       ///< a client's own command: psql's and the mysql client's backslash commands
                       ///< (to the next unquoted backslash, or `;`, or the line's end), the sqlite3
                       ///< shell's dot-command line
    executableComment, ///< MySQL's /*!…*/ and MariaDB's /*M!…*/: text the server runs
    other,             ///< one code unit that no rule claims
};

/// The longest text the lexer and the splitter accept, in UTF-16 units: a token keeps its
/// offset and length in 32 bits. Longer texts are refused (see requireTokenizableLength).
inline constexpr qsizetype kMaxTokenizedLength = qsizetype(INT32_MAX);

/// One lexer token: its kind, its non-empty range of UTF-16 offsets, and whether a comment,
/// quoted name or string reached the end of the text (Redis: a line feed) unclosed.
/// 12 bytes: the offset and the length are kept in 32 bits each, so both bounds must lie in
/// [0, kMaxTokenizedLength]; the accessors widen them to qsizetype, so sums near the limit
/// cannot overflow.
class Token {
public:
    TokenKind kind = TokenKind::other;
    bool isUnterminated = false;

    constexpr Token() = default;
    /// Kind, range and flag, in that order. The range must lie in [0, kMaxTokenizedLength].
    constexpr Token(TokenKind k, TextRange r, bool unterminated = false)
        : Token(k, r.lower, r.upper, unterminated) {}
    /// Kind, bounds and flag; the bounds as for the range above.
    constexpr Token(TokenKind k, qsizetype lower, qsizetype upper, bool unterminated = false)
        : kind(k), isUnterminated(unterminated), m_offset(std::uint32_t(lower)),
          m_length(std::uint32_t(upper - lower)) {
        Q_ASSERT(0 <= lower && lower <= upper && upper <= kMaxTokenizedLength);
    }

    /// First offset inside the token.
    constexpr qsizetype lower() const { return qsizetype(m_offset); }
    /// First offset past the token.
    constexpr qsizetype upper() const { return qsizetype(m_offset) + qsizetype(m_length); }
    /// upper() - lower().
    constexpr qsizetype length() const { return qsizetype(m_length); }
    /// The offsets as a range.
    constexpr TextRange range() const { return TextRange{lower(), upper()}; }
    /// Moves the token over another range, under the constructor's conditions.
    constexpr void setRange(TextRange r) { *this = Token(kind, r, isUnterminated); }

    /// True for whitespace and comments (kinds below `identifier`).
    constexpr bool isTrivia() const { return kind < TokenKind::identifier; }
    /// True for `identifier` and `keyword`.
    constexpr bool isWord() const {
        return kind == TokenKind::identifier || kind == TokenKind::keyword;
    }

    friend bool operator==(const Token&, const Token&) = default;

private:
    std::uint32_t m_offset = 0;
    std::uint32_t m_length = 0;
};

static_assert(sizeof(Token) == 12, "a token is 12 bytes: big texts make tens of millions");

/// Hash over kind, bounds and flag.
inline size_t qHash(const Token& t, size_t seed = 0) noexcept {
    return qHashMulti(seed, static_cast<int>(t.kind), t.lower(), t.upper(), t.isUnterminated);
}

/// Throws a PGError of kind `unsupported` when a text of `units` UTF-16 units is longer than
/// the lexer and the splitter accept (kMaxTokenizedLength); every entry point of both calls it
/// before reading the text. The message is written for the user.
void requireTokenizableLength(qsizetype units);

} // namespace velto
