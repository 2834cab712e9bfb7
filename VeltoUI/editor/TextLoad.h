#pragma once

#include "sql/SQLDialect.h"
#include "sql/TextRange.h"

#include <QPromise>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace velto {

/// What a big text's load computes away from the main thread, so that nothing reads the whole
/// text there: the text as the document reads it, then a scan (its lines, whether a line is too
/// long to edit), then its statement ranges, in the offsets of the document the text view
/// makes of it. The view puts the text itself into its document in slices on the main thread
/// meanwhile (see SQLTextView::backgroundLoadLimit).
struct TextLoad {
    /// What each result of build holds, in the order they come.
    enum class Stage { text, scan, split };
    Stage stage = Stage::text;
    /// documentText of the text given.
    QString text;
    /// From the scan on: line feeds in the text given, plus one.
    qsizetype lines = 0;
    /// From the scan on: the text given has a line longer than SQLTextView::longLineLimit (as
    /// hasLongLine).
    bool longLine = false;
    /// Once split: as SQLSyntaxHighlighter::split gives them for the load's dialect.
    std::vector<TextRange> statementRanges;

    /// The text as a plain-text document reads it back: "\r\n" and "\r" end a line as "\n"
    /// does, the document's separators read as "\n" and no-break spaces as spaces. The text
    /// itself (shared, not copied) when it holds none of those.
    static QString documentText(const QString& text);

    /// Reads `text` (any thread), reporting a result at each Stage, each holding what the
    /// stages before found too. A text with a long line is not split; nothing is reported
    /// when `cancelled` is set before the work starts.
    static void build(QPromise<std::shared_ptr<const TextLoad>>& promise, const QString& text,
                      SQLDialect dialect, std::shared_ptr<const std::atomic_bool> cancelled);
};

} // namespace velto
