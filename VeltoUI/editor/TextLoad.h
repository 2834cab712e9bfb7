#pragma once

#include "sql/SQLDialect.h"
#include "sql/TextRange.h"

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace velto {

/// What a big text's load computes away from the main thread: its statement ranges, in the
/// offsets of the document the text view makes of it. The view puts the text itself into its
/// document in slices on the main thread meanwhile (see SQLTextView::backgroundLoadLimit).
struct TextLoad {
    /// As SQLSyntaxHighlighter::split gives them for the load's dialect.
    std::vector<TextRange> statementRanges;

    /// The text as a plain-text document reads it back: "\r\n" and "\r" end a line as "\n"
    /// does, the document's separators read as "\n" and no-break spaces as spaces. The text
    /// itself (shared, not copied) when it holds none of those.
    static QString documentText(const QString& text);

    /// Splits `text` (any thread). Returns an empty load when `cancelled` is set before the
    /// split starts.
    static std::shared_ptr<TextLoad> build(const QString& text, SQLDialect dialect,
                                           std::shared_ptr<const std::atomic_bool> cancelled);
};

} // namespace velto
