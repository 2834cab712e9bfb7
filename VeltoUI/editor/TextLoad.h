#pragma once

#include "sql/SQLDialect.h"
#include "sql/TextRange.h"

#include <QFont>
#include <QString>
#include <QTextOption>

#include <atomic>
#include <memory>
#include <vector>

class QTextDocument;
class QThread;

namespace velto {

/// A big text made ready for the SQL text view away from the main thread: its document (plain
/// text, no undo history, a plain-text layout), its line starts and its statement ranges.
/// Qt takes about 3.5 µs per line to build a document (a second for 10 MB of short lines),
/// which the main thread would hold for the whole time.
struct TextLoad {
    TextLoad() = default;
    /// A document never taken goes with its own thread's next turn (this may run on the
    /// worker, after the view cancelled).
    ~TextLoad();
    TextLoad(const TextLoad&) = delete;
    TextLoad& operator=(const TextLoad&) = delete;

    /// The document, moved to `home`'s thread and owned by nobody yet; null when cancelled.
    std::unique_ptr<QTextDocument> document;
    /// Offset 0 and the offset after every line feed.
    std::vector<qsizetype> lineStarts;
    /// As SQLSyntaxHighlighter::split gives them for the load's dialect.
    std::vector<TextRange> statementRanges;

    /// What the view's document has set, given to the new one before its layout: set after,
    /// each would lay out every line again on the main thread.
    struct Settings {
        QFont font;
        QTextOption option;
        qreal margin = 4;
        SQLDialect dialect = SQLDialect::postgres;
    };

    /// Builds a load of `text` (any thread but `home`'s). Checks `cancelled` between slices of
    /// about 64 K units and then returns an empty load.
    static std::shared_ptr<TextLoad> build(const QString& text, const Settings& settings,
                                           QThread* home,
                                           std::shared_ptr<const std::atomic_bool> cancelled);
};

} // namespace velto
