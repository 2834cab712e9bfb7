#pragma once

#include "sql/SQLDialect.h"
#include "sql/Token.h"

#include <QStringView>

#include <span>
#include <vector>

namespace velto::detail {

/// The lexer's tokens produced on demand into a sliding window, for callers that walk them
/// once front to back (with some look-ahead) and keep no token array: splitting a 20 MB dump
/// then never holds hundreds of megabytes of tokens. The tokens are exactly SQLLexer's.
class TokenStream {
public:
    /// The text must outlive the stream.
    TokenStream(QStringView text, SQLDialect dialect, SQLModes modes = {});

    /// True when token `index` exists; lexes forward as needed. Indexes below the released
    /// mark may no longer be read.
    bool has(qsizetype index) { return index < m_end || fill(index); }
    /// Token `index`; only after has(index) returned true, and only until the next has().
    const Token& operator[](qsizetype index) const { return m_window[size_t(index - m_base)]; }
    /// The tokens already lexed from `index` on, contiguous and never empty; only after
    /// has(index) returned true, and only until the next has().
    std::span<const Token> ready(qsizetype index) const {
        return {m_window.data() + (index - m_base), size_t(m_end - index)};
    }
    /// Tokens below `index` will not be read again.
    void release(qsizetype index) { m_released = index; }
    /// The number of tokens of the whole text; only once has() has returned false.
    qsizetype count() const { return m_end; }

private:
    static constexpr size_t kChunk = 4096;

    bool fill(qsizetype index);

    QStringView m_text;
    SQLDialect m_dialect;
    SQLModes m_modes;
    std::vector<Token> m_window; // sized to its capacity; tokens [m_base, m_end) are valid
    qsizetype m_base = 0;        // token index of m_window[0]
    qsizetype m_end = 0;         // token index past the last valid one
    qsizetype m_released = 0;    // tokens below this may be dropped
    qsizetype m_offset = 0;      // where lexing resumes
    bool m_atLineStart = true;
    bool m_regexAllowed = true;
};

} // namespace velto::detail
