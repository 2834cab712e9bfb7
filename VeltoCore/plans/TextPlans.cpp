/*
 * Turns EXPLAIN results that arrive as ordinary query rows into a one-column text plan. Both parse
 * functions first check the column names and shape and return nothing when these don't match, so a
 * caller can offer them a result of unknown origin. The MySQL path splits one cell into lines. The
 * SQLite path groups rows by parent id, then walks the groups depth first from parent 0, building
 * the branch markers as it goes. Both finish in linesResult, which packs the lines into a new
 * result.
 */
#include "VeltoCore/plans/TextPlans.h"

#include "ClientCore/TypeOID.h"
#include "platform/NumberText.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <vector>

namespace velto {

namespace {

PGStatementResult linesResult(const QStringList& lines, const PGStatementResult& input) {
    const QList<PGColumn> columns = {PGColumn(QStringLiteral("QUERY PLAN"), TypeOID::text, -1, 0)};
    QList<QList<PGCellText>> rows;
    rows.reserve(lines.size());
    for (const QString& line : lines) {
        rows.append({PGCellText(line)});
    }
    // The command of the source result is carried over; its columns and rows are replaced.
    return PGStatementResult(columns, {PGResult::fromRows(columns, rows)}, input.command);
}

std::optional<QString> cell(const PGStatementResult& result, int64_t row, int64_t column) {
    const auto [chunk, index] = result.row(row);
    if (!chunk) {
        return std::nullopt;
    }
    return chunk->value(index, column);
}

} // namespace

std::optional<PGStatementResult> MySQLPlan::parse(const PGStatementResult& result) {
    if (result.columns.size() != 1 || result.columns.front().name != QLatin1String("EXPLAIN") ||
        result.rowCount != 1) {
        return std::nullopt;
    }
    const auto text = cell(result, 0, 0);
    // Text without a line feed still counts as a tree when it starts with "->", which covers a
    // plan of a single node.
    if (!text || (!text->contains(QLatin1Char('\n')) && !text->startsWith(QLatin1String("->")))) {
        return std::nullopt;
    }
    return linesResult(text->split(QLatin1Char('\n'), Qt::SkipEmptyParts), result);
}

std::optional<PGStatementResult> SQLitePlan::parse(const PGStatementResult& result) {
    static const QStringList expected = {"id", "parent", "notused", "detail"};
    if (result.columns.size() != expected.size()) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (result.columns.at(i).name != expected.at(i)) {
            return std::nullopt;
        }
    }
    struct Row {
        int64_t id;
        QString detail;
    };
    // Groups keep the rows in result order, so siblings are drawn in that order. Frames later
    // point into these vectors, so the hash must not change once the walk begins.
    QHash<int64_t, std::vector<Row>> byParent;
    for (int64_t r = 0; r < result.rowCount; ++r) {
        const auto id = cell(result, r, 0);
        const auto parent = cell(result, r, 1);
        const auto idValue = id ? NumberText::parseInteger(*id) : std::nullopt;
        const auto parentValue = parent ? NumberText::parseInteger(*parent) : std::nullopt;
        if (!idValue || !parentValue) {
            continue;
        }
        // A missing detail becomes empty text and the row keeps its place in the tree, whereas a
        // row without integer ids was skipped above.
        byParent[*parentValue].push_back({*idValue, cell(result, r, 3).value_or(QString())});
    }

    // An explicit stack instead of recursion: a hostile chain of parents cannot run the
    // stack out. Each frame walks the rows of one parent.
    QStringList lines;
    QSet<int64_t> drawn;
    struct Frame {
        const std::vector<Row>* rows;
        size_t next;
        QString prefix;
    };
    std::vector<Frame> stack;
    auto enter = [&](int64_t parent, const QString& prefix) {
        if (drawn.contains(parent)) {
            return;
        }
        drawn.insert(parent);
        const auto it = byParent.constFind(parent);
        if (it != byParent.constEnd()) {
            stack.push_back({&*it, 0, prefix});
        }
    };
    enter(0, QString());
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.rows->size()) {
            stack.pop_back();
            continue;
        }
        const Row& row = (*frame.rows)[frame.next++];
        const bool last = frame.next == frame.rows->size();
        // For example, rows (2, 0, A), (3, 2, B), (4, 0, C) give "|--A", "|  `--B" and "`--C".
        lines << frame.prefix + (last ? QLatin1String("`--") : QLatin1String("|--")) + row.detail;
        const QString childPrefix =
            frame.prefix + (last ? QLatin1String("   ") : QLatin1String("|  "));
        enter(row.id, childPrefix); // may reallocate the stack: `frame` is not used after this
    }
    return linesResult(lines, result);
}

} // namespace velto
