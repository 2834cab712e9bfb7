#pragma once

#include "sql/TextRange.h"

#include <QString>

namespace velto {

/// One statement of an editor text. Offsets are UTF-16 units of the whole text; token indexes
/// refer to the token array of the whole text.
struct SQLStatement {
    /// From the first significant token to the end of the terminator (semicolon, delimiter or
    /// separator line); for an unterminated statement, to the end of its last significant token.
    TextRange range;
    /// The text of `bodyRange`: no leading/trailing whitespace or comments, no terminator.
    QString text;
    /// First significant token to the end of the last significant token before the terminator.
    TextRange bodyRange;
    /// True when a semicolon, custom delimiter or batch separator line ended the statement.
    bool isTerminated = false;
    /// Token index of the first significant token; always `tokenRange.lower`.
    qsizetype firstToken = 0;
    /// Token indexes from `firstToken` to the token that ended the statement (exclusive); up to
    /// the token count for a statement that runs to the end of the text.
    TextRange tokenRange;

    friend bool operator==(const SQLStatement&, const SQLStatement&) = default;
};

/// Hash over every field.
inline size_t qHash(const SQLStatement& s, size_t seed = 0) noexcept {
    return qHashMulti(seed, s.range, s.text, s.bodyRange, s.isTerminated, s.firstToken,
                      s.tokenRange);
}

} // namespace velto
