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
    TokenStream(QStringView text, SQLDialect dialect);

    /// True when token `index` exists; lexes forward as needed. Indexes below the released
    /// mark may no longer be read.
    bool has(qsizetype index) { return index < end_ || fill(index); }
    /// Token `index`; only after has(index) returned true, and only until the next has().
    const Token& operator[](qsizetype index) const { return window_[size_t(index - base_)]; }
    /// The tokens already lexed from `index` on, contiguous and never empty; only after
    /// has(index) returned true, and only until the next has().
    std::span<const Token> ready(qsizetype index) const {
        return {window_.data() + (index - base_), size_t(end_ - index)};
    }
    /// Tokens below `index` will not be read again.
    void release(qsizetype index) { released_ = index; }
    /// The number of tokens of the whole text; only once has() has returned false.
    qsizetype count() const { return end_; }

private:
    static constexpr size_t kChunk = 4096;

    bool fill(qsizetype index);

    QStringView text_;
    SQLDialect dialect_;
    std::vector<Token> window_; // sized to its capacity; tokens [base_, end_) are valid
    qsizetype base_ = 0;        // token index of window_[0]
    qsizetype end_ = 0;         // token index past the last valid one
    qsizetype released_ = 0;    // tokens below this may be dropped
    qsizetype offset_ = 0;      // where lexing resumes
    bool atLineStart_ = true;
    bool regexAllowed_ = true;
};

} // namespace velto::detail
