/*
 * Turns counts, statuses and settings into the strings, symbols and heights that views show,
 * keeping no state between calls. Row and match counts go through count() and so follow the
 * locale, while statement numbers, error positions and the change counts in dialog titles use
 * plain digits. The split functions share largestTop() as their upper bound, so a stored height
 * and a dragged one obey the same limits.
 */
#include "Velto/query/QueryViewTexts.h"

#include "VeltoCore/rowformats/CopyFormat.h"

#include <algorithm>

namespace velto::QueryViewTexts {

namespace {

// Only 1 is singular, so 0 gives "rows". The s goes on the end of the whole phrase, which works
// for "unsaved change" because its noun comes last.
QString plural(int64_t n, const QString& word) {
    return n == 1 ? word : word + QLatin1Char('s');
}

// The switch has no default, so a compiler can warn when a dialect is added and not sorted here.
// The return after it serves values outside the enumeration.
bool isSQL(SQLDialect dialect) {
    switch (dialect) {
    case SQLDialect::postgres:
    case SQLDialect::sqlite:
    case SQLDialect::mysql:
    case SQLDialect::mssql:
        return true;
    case SQLDialect::mongodb:
    case SQLDialect::redis:
        return false;
    }
    return false;
}

} // namespace

QString count(int64_t n, const QLocale& locale) {
    return locale.toString(static_cast<qlonglong>(n));
}

// A wait takes precedence over the clock: while one is set, the elapsed time is not shown.
QString runningText(const std::optional<StatementRun::Waiting>& waiting,
                    std::chrono::nanoseconds elapsed) {
    if (!waiting) {
        return QStringLiteral("Running… ") + formatElapsed(elapsed);
    }
    const QString tab = u'“' + waiting->tab + u'”';
    if (waiting->listens) {
        return QStringLiteral("Waiting until ") + tab +
               QStringLiteral(" is stopped: it listens on this connection until then");
    }
    return QStringLiteral("Waiting for ") + tab + QStringLiteral(" to finish on this connection");
}

QString chipNumber(int64_t index, int64_t part) {
    // Parts count from 1, and the first carries no suffix: index 3 gives "3" for part 1 and "3.2"
    // for part 2.
    if (part < 2) {
        return QString::number(index);
    }
    return QString::number(index) + QLatin1Char('.') + QString::number(part);
}

StatusMark statusMark(StatementRun::Status::Kind kind) {
    using Kind = StatementRun::Status::Kind;
    switch (kind) {
    case Kind::done:
        return {QStringLiteral("checkmark.circle.fill"), MarkColour::green};
    case Kind::failed:
        return {QStringLiteral("xmark.octagon.fill"), MarkColour::red};
    case Kind::queued:
        return {QStringLiteral("circle.dotted"), MarkColour::tertiary};
    case Kind::running:
        return {QString(), MarkColour::system};
    case Kind::cancelled:
        return {QStringLiteral("stop.circle.fill"), MarkColour::orange};
    case Kind::skipped:
        return {QStringLiteral("minus.circle"), MarkColour::tertiary};
    }
    // Reached only for a value outside the enumeration. The default mark has an empty symbol and
    // the system colour, the same as running.
    return {};
}

QList<StatementRunRef> visibleRuns(const QList<StatementRunRef>& runs) {
    // A null reference counts as hidden, so the returned list holds no null entries and callers
    // can dereference them.
    const auto hidden = [](const StatementRunRef& run) { return !run || run->isHidden(); };
    // A list of hundreds of thousands of statements is shared, not copied, when all show.
    if (std::none_of(runs.cbegin(), runs.cend(), hidden)) {
        return runs;
    }
    QList<StatementRunRef> visible;
    visible.reserve(runs.size());
    for (const StatementRunRef& run : runs) {
        if (!hidden(run)) {
            visible.append(run);
        }
    }
    return visible;
}

bool showsRunStrip(const QList<StatementRunRef>& runs) {
    qsizetype shown = 0;
    for (const StatementRunRef& run : runs) {
        // The increment comes last in the condition, so only visible runs are counted. The loop
        // ends at the second one and doesn't walk the rest of a long list.
        if (run && !run->isHidden() && ++shown >= 2) {
            return true;
        }
    }
    return false;
}

QString emptyResultsMessage(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::mongodb:
        return QStringLiteral(
            "Write a mongosh command above, then Ctrl+Return runs the one under the "
            "cursor and Ctrl+Shift+Return runs them all.");
    case DatabaseEngine::redis:
        return QStringLiteral(
            "Write Redis commands above, one a line, then Ctrl+Return runs the one "
            "under the cursor and Ctrl+Shift+Return runs them all.");
    default:
        return QStringLiteral(
            "Write SQL above, then Ctrl+Return runs the statement under the cursor and "
            "Ctrl+Shift+Return runs them all.");
    }
}

// Dropped rows were received but not kept, so the total is the sum of both counts: 500 kept and
// 1,500 dropped read "Showing first 500 of 2,000 rows" in an English locale. The warning flag is
// set whenever rows were dropped or the run was stopped.
RowText capsuleRowText(int64_t rowCount, int64_t droppedRows, bool stopped, const QLocale& locale) {
    const QString rows = count(rowCount, locale) +
                         (rowCount == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"));
    if (stopped) {
        // What a stopped run holds is never the whole answer, however it looks.
        if (droppedRows > 0) {
            return {QStringLiteral("Stopped: showing first ") + count(rowCount, locale) +
                        QStringLiteral(" of ") + count(rowCount + droppedRows, locale) +
                        QStringLiteral(" rows received"),
                    true};
        }
        // Tested after the dropped rows, because with none kept but some dropped it would be wrong
        // to say that no row arrived.
        if (rowCount == 0) {
            return {QStringLiteral("Stopped before any row arrived"), true};
        }
        return {QStringLiteral("Stopped after ") + rows, true};
    }
    if (droppedRows < 1) {
        return {rows, false};
    }
    return {QStringLiteral("Showing first ") + count(rowCount, locale) + QStringLiteral(" of ") +
                count(rowCount + droppedRows, locale) + QStringLiteral(" rows"),
            true};
}

// Both conditions must hold: a statement classed as a query but with a verb outside the list gets
// no export. The comparison is case-sensitive, so the verb has to arrive in capitals.
bool offersExportAll(const StatementClassification& classification) {
    static const QStringList verbs = {QStringLiteral("SELECT"), QStringLiteral("WITH"),
                                      QStringLiteral("TABLE"), QStringLiteral("VALUES"),
                                      QStringLiteral("FIND")};
    return classification.kind == StatementClassification::Kind::query &&
           verbs.contains(classification.verb);
}

QString saveSectionTitle(bool exportAll) {
    return exportAll ? QStringLiteral("Rows shown here") : QStringLiteral("Save the rows shown");
}

QStringList copyFormatTitles() {
    QStringList titles;
    for (CopyFormat format : CopyFormat::allCases()) {
        titles.append(format.title());
    }
    return titles;
}

QString copyRowsTitle(int64_t rows, const QLocale& locale) {
    // Zero also gets the singular title without a number.
    if (rows < 2) {
        return QStringLiteral("Copy Row");
    }
    return QStringLiteral("Copy ") + count(rows, locale) + QStringLiteral(" Rows");
}

QString setNullTitle(int64_t cells) {
    return cells < 2 ? QStringLiteral("Set to NULL") : QStringLiteral("Set Cells to NULL");
}

QString deleteRowsTitle(int64_t rows, const QLocale& locale) {
    if (rows < 2) {
        return QStringLiteral("Delete Row");
    }
    return QStringLiteral("Delete ") + count(rows, locale) + QStringLiteral(" Rows");
}

QString copyCellsTitle(int64_t cells, const QLocale& locale) {
    return QStringLiteral("Copy ") + count(cells, locale) + QStringLiteral(" Cells");
}

QString copyColumnTitle(const QString& name) {
    return QString::fromUtf8("Copy Column “") + name + QString::fromUtf8("”");
}

QString editableNoteTooltip(const QString& quotedName) {
    return QStringLiteral("Cells from ") + quotedName +
           QStringLiteral(" can be edited here; Ctrl+S commits them");
}

QString findSummary(const QString& findText, int64_t matchCount, std::optional<int> findIndex,
                    const QLocale& locale) {
    if (findText.isEmpty()) {
        return {};
    }
    if (matchCount <= 0) {
        return QStringLiteral("No matches");
    }
    QString countText = count(matchCount, locale);
    // From this count on the number is shown as a lower bound: 49,999 stays exact, 50,000 reads
    // "50,000+".
    if (matchCount >= 50000) {
        countText += QLatin1Char('+');
    }
    if (!findIndex) {
        return countText + QStringLiteral(" matches");
    }
    // The index counts from zero, so index 0 among 12 matches reads "1 of 12". It is widened
    // before the addition so that the largest int cannot overflow. It is not checked against the
    // match count.
    return count(int64_t(*findIndex) + 1, locale) + QStringLiteral(" of ") + countText;
}

// With the default limits a height of 600 leaves 600 − 140 − 7 = 453 for the top. A height of 200
// would leave 53, so minTop wins with 100 and the bottom gets less than its minimum.
double largestTop(double height, const SplitLimits& limits) {
    return std::max(height - limits.minBottom - kHandleBand, limits.minTop);
}

double shownTop(double height, std::optional<double> dragged, std::optional<double> stored,
                const SplitLimits& limits) {
    double wanted = limits.defaultTop;
    if (dragged) {
        wanted = *dragged;
    } else if (stored && std::isfinite(*stored)) {
        wanted = *stored;
    }
    // The bounds can't cross, because largestTop() is at least minTop. At height 400 the default
    // 260 is cut to 400 − 140 − 7 = 253.
    return std::min(std::max(wanted, limits.minTop), largestTop(height, limits));
}

// The distance is measured from where the drag began, not from the last position. From 260, a
// distance of −200 gives 60 and is held at 100; moving back to −150 gives 110, with no overshoot
// left to undo.
double draggedTop(double height, double dragStart, double distance, const SplitLimits& limits) {
    return std::min(std::max(dragStart + distance, limits.minTop), largestTop(height, limits));
}

QString historyInsertText(const QString& sql, SQLDialect dialect) {
    if (!isSQL(dialect)) {
        return sql;
    }
    // The trimmed copy serves only the test for a closing semicolon. The returned text keeps its
    // trailing white space, and text that is blank throughout comes back unchanged.
    QString end = sql;
    while (!end.isEmpty() && end.back().isSpace()) {
        end.chop(1);
    }
    if (end.isEmpty() || end.endsWith(QLatin1Char(';'))) {
        return sql;
    }
    return sql + QLatin1Char(';');
}

QString editorTextAfterInsert(const QString& current, const QString& insert) {
    if (current.isEmpty()) {
        return insert;
    }
    return current + QStringLiteral("\n\n") + insert;
}

// No count and a count of zero differ: the first gives an empty string, the second "· 0 rows".
QString historyRowsText(std::optional<int64_t> rows, const QLocale& locale) {
    if (!rows) {
        return {};
    }
    return QStringLiteral("· ") + count(*rows, locale) + QLatin1Char(' ') +
           plural(*rows, QStringLiteral("row"));
}

EmptyState historyEmptyState(const QString& search) {
    if (search.isEmpty()) {
        return {QStringLiteral("No history yet"), QStringLiteral("clock"),
                QStringLiteral("Statements you run appear here, searchable.")};
    }
    return {QStringLiteral("No matches"), QStringLiteral("magnifyingglass"),
            QStringLiteral("Nothing you’ve run matches “") + search + QStringLiteral("”.")};
}

EmptyState cancelledState(const StatementClassification& classification) {
    // A MongoDB find learns its columns from its documents: stopped before the first, it
    // has none, where a SQL query stopped as early has its columns and an empty grid.
    if (classification.kind == StatementClassification::Kind::query) {
        // Taking the title from capsuleRowText() keeps the two wordings identical. The default
        // locale doesn't matter, as this branch prints no number.
        return {capsuleRowText(0, 0, true).text, QStringLiteral("stop"),
                QStringLiteral("The query stopped before the server sent a row.")};
    }
    return {QStringLiteral("Cancelled"), QStringLiteral("stop"),
            QStringLiteral("The server stopped the query.")};
}

QString discardTitle(int64_t changes) {
    return QStringLiteral("Discard ") + QString::number(changes) + QLatin1Char(' ') +
           plural(changes, QStringLiteral("unsaved change")) + QStringLiteral(" to the results?");
}

QString closeSaveTitle(const QString& title) {
    return QStringLiteral("Save changes to “") + title + QStringLiteral("”?");
}

// Without a source the text has never been tied to a file or saved query, so the message falls
// back to plain "query".
QString closeSaveMessage(const std::optional<QuerySource>& source) {
    QString word = QStringLiteral("query");
    if (source && source->isFile()) {
        word = QStringLiteral("file");
    } else if (source && source->isSaved()) {
        word = QStringLiteral("saved query");
    }
    return QStringLiteral("Your changes are kept as a draft either way, but the ") + word +
           QStringLiteral(" won’t have them.");
}

QString destructiveTitle(const QString& displayName) {
    // One title for every engine; the reasons under it say what each statement does.
    return QStringLiteral("Run destructive SQL on ") + displayName + QLatin1Char('?');
}

QString productionCommitTitle(int64_t changes, ConnectionEnvironment environment) {
    return QStringLiteral("Commit ") + QString::number(changes) + QLatin1Char(' ') +
           plural(changes, QStringLiteral("change")) + QStringLiteral(" to ") +
           environment.title().toUpper() + QLatin1Char('?');
}

QString productionCommitMessage(const QString& displayName) {
    return QStringLiteral("These changes will be written to ") + displayName + QLatin1Char('.');
}

QString productionCommitButton(ConnectionEnvironment environment) {
    return QStringLiteral("Commit to ") + environment.title();
}

bool asksBeforeCommitting(ConnectionEnvironment environment, CommitFraming indicator) {
    return environment == ConnectionEnvironment::production &&
           indicator == CommitFraming::transaction;
}

QString commandTitle(const std::optional<PGCommandResult>& command) {
    if (command && !command->tag.isEmpty()) {
        return command->tag;
    }
    return QStringLiteral("Done");
}

std::optional<QString> affectedText(const std::optional<PGCommandResult>& command,
                                    const StatementClassification& classification,
                                    const QLocale& locale) {
    // The tests run left to right, so the command is known to exist before its row count is read.
    // A count on any other kind of statement is ignored, while a modification that touched nothing
    // still reads "0 rows affected".
    if (!command || !command->rows ||
        classification.kind != StatementClassification::Kind::dataModification) {
        return std::nullopt;
    }
    const int64_t rows = *command->rows;
    return count(rows, locale) + QLatin1Char(' ') + plural(rows, QStringLiteral("row")) +
           QStringLiteral(" affected");
}

QString errorLocationTitle(int64_t line, int64_t column) {
    return QStringLiteral("Line ") + QString::number(line) + QStringLiteral(", column ") +
           QString::number(column);
}

bool isWarningSeverity(const QString& severity) {
    return severity == QLatin1String("WARNING");
}

QString initialSaveName(const QString& title) {
    // Matches by prefix and case: "Query 2" gives an empty name, and so does a title such as
    // "Query plans", while "Query" without the space is kept.
    return title.startsWith(QLatin1String("Query ")) ? QString() : title;
}

bool canSaveName(const QString& name) {
    for (const QChar c : name) {
        // isSpace() is also true for line breaks, so they need this test of their own to count as
        // content. An empty name never enters the loop and is refused.
        const bool lineBreak = c == QLatin1Char('\n') || c == QLatin1Char('\r');
        if (!c.isSpace() || lineBreak) {
            return true;
        }
    }
    return false;
}

} // namespace velto::QueryViewTexts
