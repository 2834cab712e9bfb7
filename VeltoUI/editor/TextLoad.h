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
/// text there: the text, then a scan (its lines, whether a line is too
/// long to edit), then its statement ranges, in the offsets of the document the text view
/// makes of it. The view puts the text itself into its document in slices on the main thread
/// meanwhile (see SQLTextView::backgroundLoadLimit).
struct TextLoad {
    /// What each result of build holds, in the order they come.
    enum class Stage { text, scan, split };
    Stage stage = Stage::text;
    /// The text given, as the view holds it (its document draws some characters otherwise).
    QString text;
    /// From the scan on: line feeds in the text given, plus one.
    qsizetype lines = 0;
    /// From the scan on: the text given has a line longer than SQLTextView::longLineLimit (as
    /// hasLongLine).
    bool longLine = false;
    /// Once split: as SQLSyntaxHighlighter::split gives them for the load's dialect.
    std::vector<TextRange> statementRanges;

    /// Reads `text` (any thread), reporting a result at each Stage, each holding what the
    /// stages before found too. A text with a long line is not split; nothing is reported
    /// when `cancelled` is set before the work starts.
    static void build(QPromise<std::shared_ptr<const TextLoad>>& promise, const QString& text,
                      SQLDialect dialect, std::shared_ptr<const std::atomic_bool> cancelled);
};

} // namespace velto
