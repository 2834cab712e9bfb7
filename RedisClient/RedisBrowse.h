#pragma once

// A key browse: one page (or the count) of the keys of one logical database that match a
// pattern and the table browser's conditions, carried as statement text ("#velto-browse "
// and the request's JSON) and answered with ordinary query events, a key per row.
//
// Hazards:
// - The whole listing holds the connection's exclusive section and switches the logical
//   database in and back; when switching back fails twice the connection is dropped as
//   lost, so that nothing later runs on the browse's database.
// - SCAN asks for at most 1000 keys a call, and a count reads no values: only the cells
//   its client-side conditions name.
// - Unsorted walks and sorted collections stop at 200000 keys.

#include "RedisClient/RedisConnection.h"

#include "ClientCore/FilterOperator.h"
#include "ClientCore/PGColumn.h"
#include "ClientCore/PGResult.h"
#include "ClientCore/QueryStream.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

namespace velto {

struct RedisBrowse {
    /// One condition of the filter bar: a column (or the any-column marker), an operator
    /// and the value as typed.
    struct Filter {
        QString column;
        FilterOperator op = FilterOperator::equals;
        QString value;
        bool operator==(const Filter&) const = default;
    };
    using Row = QList<PGCellText>;

    int64_t database = 0;                ///< the SELECT index
    QString pattern;                     ///< the relation's glob; "*" is every key
    std::optional<QString> matchPattern; ///< the raw pattern; when not blank it is the MATCH
    uint32_t relation = 0;               ///< the table id of every result column
    QStringList columns;                 ///< built-in names or hash fields, in order
    QList<Filter> filters;
    bool matchAll = true;
    std::optional<bool> descending; ///< absent: scan order; else sorted by key bytes
    int64_t offset = 0;
    int64_t limit = 0;               ///< page size, also the scan batch
    std::optional<QStringList> keys; ///< exactly these keys, no scan (row re-read)
    bool countOnly = false;

    bool operator==(const RedisBrowse&) const = default;

    /// "#velto-browse ", blank included.
    static const QString& marker();
    /// "key", "type", "ttl", "size", "value".
    static const QStringList& builtInColumns();
    /// The marker any-column conditions carry as their column (the table browser's).
    static const QString& anyColumn();
    /// The most keys one walk or one sorted collection considers.
    static constexpr int64_t keyLimit = 200000;
    /// The most keys one SCAN call asks for.
    static constexpr int64_t scanCount = 1000;

    // ---- Text form ----
    /// The marker followed by the compact JSON; optional fields left out when absent.
    QString commandText() const;
    /// The request of a text made by commandText(); nothing for any other text (a
    /// missing key, a value of the wrong kind, an unknown operator).
    static std::optional<RedisBrowse> fromCommand(const QString& text);

    // ---- Result columns ----
    /// One column per name: int8 for ttl and size, text otherwise; table id `relation`,
    /// numbered from 1.
    QList<PGColumn> resultColumns() const;
    /// The one "count" column of a count (int8).
    static QList<PGColumn> countColumns();

    // ---- What the server takes over ----
    /// The text with * ? [ ] and the backslash escaped for a glob.
    static QString escapeGlob(const QString& text);
    /// The MATCH argument: the trimmed raw pattern; else the pattern narrowed by the first
    /// key condition that gives a glob (AND only).
    QString matchText() const;
    /// The TYPE argument (AND only): the first type-equals value, lowercased.
    std::optional<QString> typeFilter() const;
    /// Whether some condition is left for the rows.
    bool needsClientFilter() const;
    /// The conditions left for the rows, in order.
    QList<Filter> clientFilters() const;

    // ---- Conditions on the rows ----
    /// Whether a row (cells in the order of `columns`) passes the conditions the server
    /// did not apply.
    bool matches(const Row& row) const;
    /// Whether one cell satisfies one operator and value; NULL fails every operator but
    /// isNull.
    static bool cellMatches(FilterOperator op, const PGCellText& cell, const QString& value);

    // ---- Cells ----
    /// The text of one reply element; none for errors, aggregates and nulls.
    static PGCellText replyText(const RedisValue& reply);
    /// The value cell of a key of type `type` and length `length` from its value reply.
    static PGCellText valueText(const RedisValue& reply, const QString& type, int64_t length);
    /// The key cell: the bytes as UTF-8, else their escaped form in double quotes.
    static QString keyText(const QByteArray& key);

    // ---- Running (every server step inside the connection's exclusive section) ----
    /// Answers the request into `producer` from a task of its own and returns at once; a
    /// consumer that stops ends the run at its next step. `held`: the caller's held
    /// section of `connection`, or null to take one.
    static void run(RedisBrowse request, std::shared_ptr<RedisConnection> connection,
                    std::shared_ptr<DatabaseConnection> held,
                    std::shared_ptr<QueryStreamProducer> producer);
    /// The number of matching keys: DBSIZE (summed over a cluster's primaries) when
    /// nothing narrows them, else the keys of a scan, at most keyLimit.
    static QCoro::Task<int64_t> count(RedisBrowse request,
                                      std::shared_ptr<RedisConnection> connection,
                                      std::shared_ptr<DatabaseConnection> held);
    /// The rows of the page, cells in the order of `columns`.
    static QCoro::Task<QList<Row>> rows(RedisBrowse request,
                                        std::shared_ptr<RedisConnection> connection,
                                        std::shared_ptr<DatabaseConnection> held);
    /// The rows of the keys, in order; vanished keys give none. Only the cells of `needed`
    /// are read (empty: every column); the others are NULL. `held` must hold the section,
    /// on the request's database.
    static QCoro::Task<QList<Row>> readRows(RedisBrowse request, QList<QByteArray> keys,
                                            std::shared_ptr<RedisConnection> connection,
                                            std::shared_ptr<DatabaseConnection> held,
                                            QStringList needed = {});
};

} // namespace velto
