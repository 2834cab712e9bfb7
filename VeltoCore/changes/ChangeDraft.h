#pragma once

// The portable form of a change set: every edited or deleted row is named by its key
// values and carries the values its edits were made against, so the edits survive a
// reload, a closed tab or a quit; inserted rows keep only their values. Pure values and
// computations: nothing here reads a database or keeps state.
//
// Hazard: lookupFilter writes key values as string literals into a condition text; the
// text is meant for a table page's raw WHERE, which runs as one parameterised statement.

#include "VeltoCore/changes/ChangeSet.h"
#include "sql/SQLDialect.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>

namespace velto {

struct ChangeDraft {
    /// An edited or deleted row of the page, named by its identity values.
    struct Row {
        QMap<QString, QString> key; ///< one entry per identity column, never NULL
        LoadedValues original;      ///< the values the edits were made against
        ChangeSet::RowEdits updates;
        bool deleted = false;

        bool operator==(const Row&) const = default;
    };

    /// What placing a draft found; never stored.
    struct Placement {
        /// Per placed row: the reloaded values with the drafted original and key laid over.
        QHash<int64_t, LoadedValues> baselines;
        QList<Row> missing;           ///< rows whose key matched no reloaded row
        QSet<QString> droppedColumns; ///< edited or inserted columns the table lost
        QSet<int64_t> changedSince;   ///< placed rows that differ from their original

        bool operator==(const Placement&) const = default;
    };

    /// A row's values by column name for a page row index (NULL as none).
    using RowValues = std::function<LoadedValues(int64_t)>;
    /// The page row that holds a drafted key, or none.
    using RowFinder = std::function<std::optional<int64_t>(const QMap<QString, QString>&)>;

    /// A whole-row value longer than this many UTF-8 bytes is left out of `original`.
    static constexpr qsizetype kMaxOriginalBytes = 65536;

    QList<Row> rows;
    QList<ChangeSet::RowEdits> insertions; ///< in insertion order; ids are not kept

    ChangeDraft() = default;
    ChangeDraft(QList<Row> rows, QList<ChangeSet::RowEdits> insertions)
        : rows(std::move(rows)), insertions(std::move(insertions)) {}
    /// The draft of a change set. `identity` names the identity columns in order;
    /// `matchesWholeRow` is true when they are a row address (ctid, rowid), so every value
    /// is kept to match the row by. Rows lacking an identity value are left out silently.
    ChangeDraft(const ChangeSet& changes, const QStringList& identity, bool matchesWholeRow,
                const RowValues& originalRow);

    bool isEmpty() const { return rows.isEmpty() && insertions.isEmpty(); }
    /// Rows plus insertions (a row both edited and deleted counts once).
    int64_t changeCount() const { return rows.size() + insertions.size(); }

    /// Puts the draft's edits into `changes` against freshly loaded rows; `columns` are the
    /// table's current column names. Never fails.
    Placement place(ChangeSet& changes, const QSet<QString>& columns, const RowFinder& findRow,
                    const RowValues& currentRow) const;

    /// A boolean condition selecting the rows by key ("false" when none can be named); for
    /// MongoDB a filter document in shell text with an "$in" list on the first key.
    static QString lookupFilter(const QList<Row>& rows, const QStringList& identity,
                                SQLDialect dialect);

    bool operator==(const ChangeDraft&) const = default;
};

size_t qHash(const ChangeDraft::Row& row, size_t seed = 0);
size_t qHash(const ChangeDraft& draft, size_t seed = 0);

/// {"rows": [{"key", "original", "updates", "deleted"}…], "insertions": [{column: value}…]}.
void to_json(nlohmann::json& j, const ChangeDraft::Row& row);
void to_json(nlohmann::json& j, const ChangeDraft& draft);
/// Every listed key is required and typed; otherwise throws a nlohmann::json exception.
void from_json(const nlohmann::json& j, ChangeDraft::Row& row);
void from_json(const nlohmann::json& j, ChangeDraft& draft);

} // namespace velto
