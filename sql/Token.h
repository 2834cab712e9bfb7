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
    openBracket,  ///< [ where it does not open a SQL Server name
    closeBracket, ///< ]
    dot,          ///< a full stop not followed by a digit
    cast,         ///< ::
    metaCommand,  ///< a psql backslash command at the start of a line, up to the line feed
    other,        ///< one code unit that no rule claims
};

/// One lexer token: its kind, its non-empty range of UTF-16 offsets, and whether a comment,
/// quoted name or string reached the end of the text (Redis: a line feed) unclosed.
struct Token {
    TokenKind kind = TokenKind::other;
    bool isUnterminated = false; // kept beside `kind`: 24 bytes a token, not 32
    TextRange range;

    constexpr Token() = default;
    /// Kind, range and flag, in that order.
    constexpr Token(TokenKind k, TextRange r, bool unterminated = false)
        : kind(k), isUnterminated(unterminated), range(r) {}

    /// True for whitespace and comments (kinds below `identifier`).
    bool isTrivia() const { return kind < TokenKind::identifier; }
    /// True for `identifier` and `keyword`.
    bool isWord() const { return kind == TokenKind::identifier || kind == TokenKind::keyword; }

    friend bool operator==(const Token&, const Token&) = default;
};

/// Hash over kind, bounds and flag.
inline size_t qHash(const Token& t, size_t seed = 0) noexcept {
    return qHashMulti(seed, static_cast<int>(t.kind), t.range.lower, t.range.upper,
                      t.isUnterminated);
}

} // namespace velto
