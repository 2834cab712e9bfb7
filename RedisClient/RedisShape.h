#pragma once

// Replies as grid results: the shape a command's reply takes (the table in
// RedisShapeTable.cpp), the layouts by which elements become rows, the feeder that
// turns a big aggregate into rows one element at a time while it is read, the sink that
// collects rows and merges column types, and the entry points that shape a whole reply
// or one command's replies from several cluster nodes. Shaping never fails: replies of
// an unexpected form fall back to automatic rendering.

#include "RedisClient/RedisCell.h"
#include "RedisClient/protocol/RedisCommand.h"
#include "RedisClient/protocol/RedisValue.h"

#include "ClientCore/PGColumn.h"
#include "ClientCore/PGNotice.h"
#include "ClientCore/PGResult.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

/// One row: a UTF-8 text per column, absent for NULL.
using RedisRow = QList<std::optional<QByteArray>>;

struct RowLayout {
    enum class Kind { single, pairs, entries };
    Kind kind = Kind::single;
    QString first;  ///< single: the column; pairs: the key column
    QString second; ///< pairs: the value column
    RedisCells cells = RedisCells::plain;

    static RowLayout single(QString name, RedisCells cells) {
        return {Kind::single, std::move(name), {}, cells};
    }
    static RowLayout pairs(QString first, QString second, RedisCells cells) {
        return {Kind::pairs, std::move(first), std::move(second), cells};
    }
    static RowLayout entries() { return {Kind::entries, {}, {}, RedisCells::plain}; }
    QStringList columnNames() const;
    bool operator==(const RowLayout&) const = default;
};

/// Turns elements into rows by a layout; under pairs it holds a key that waits for its value.
struct RowFeeder {
    RowLayout layout;
    std::optional<RedisValue> pending;

    explicit RowFeeder(RowLayout l) : layout(std::move(l)) {}
    /// A row of cells, or nothing (an element kept pending, or one that doesn't fit).
    std::optional<QList<RedisCell>> feed(const RedisValue& element);
};

/// Rows and the merged types of their columns.
struct RowSink {
    QStringList names;
    QList<std::optional<uint32_t>> types;
    QList<RedisRow> rows;

    explicit RowSink(QStringList n = {}) : names(std::move(n)), types(names.size()) {}
    /// Merges the cells' types into the columns' and appends the texts, cut or filled up
    /// to the column count.
    void append(const QList<RedisCell>& cells);
};

struct ShapedReply {
    std::optional<QList<PGColumn>> columns; ///< absent for a status reply
    QList<RedisRow> rows;
    QString tag;
    QList<PGNotice> notices;
    std::optional<int64_t> count;

    bool operator==(const ShapedReply&) const = default;
};

struct RedisShape {
    enum class Kind {
        rows,
        scan,
        tuple,
        tuples,
        popped,
        automatic,
        value,
        info,
        fields,
        clients,
        records,
        streams,
        slowlog,
        exec
    };
    Kind kind = Kind::automatic;
    RowLayout layout;  ///< rows, scan, popped
    int cursorAt = 0;  ///< scan: the cursor's argument position
    QStringList names; ///< tuple, tuples
    QSet<int> numbers; ///< tuple, tuples: positions read as numbers

    static RedisShape rowsOf(RowLayout l) { return {Kind::rows, std::move(l), 0, {}, {}}; }
    static RedisShape scanOf(RowLayout l, int cursorAt) {
        return {Kind::scan, std::move(l), cursorAt, {}, {}};
    }
    static RedisShape of(Kind k) { return {k, {}, 0, {}, {}}; }

    /// The table: by name, and for a few names by an option word among the arguments.
    static RedisShape forCommand(const RedisCommand& command);

    static QList<PGColumn> makeColumns(const QStringList& names,
                                       const QList<std::optional<uint32_t>>& types);
    static RowSink layoutRows(const QList<RedisValue>& elements, const RowLayout& layout);
    static RowSink recordRows(const QList<RedisValue>& elements);
    using Record = QList<std::pair<QString, RedisCell>>;
    static RowSink mergeRecords(const QList<Record>& records);
    static QList<RedisCell> tupleRow(const QList<RedisValue>& elements, const QSet<int>& numbers);
    static ShapedReply rowsResult(const RedisValue& value, const std::optional<RowLayout>& layout,
                                  const QString& verb);
    /// One whole reply by its command's shape; `queued` are the commands EXEC ran.
    static ShapedReply shapeReply(const RedisValue& value, const RedisShape& shape,
                                  const RedisCommand& command,
                                  const QList<QList<RedisArgument>>& queued);
    /// One command's replies from several nodes as one table with a "node" column.
    static ShapedReply makeResult(const QList<std::pair<QString, RedisValue>>& replies,
                                  const RedisCommand& command);

    static RowSink infoRows(const QString& text);
    static RowSink fieldRows(const QString& text);
    static RowSink clientRows(const QString& text);

    static QList<PGColumn> pubSubColumns(const RedisCommand& command);
    static const QList<PGColumn>& monitorColumns();
    static const QList<PGColumn>& clusterMonitorColumns();
    /// The row of one pub/sub message, or nothing when it isn't one.
    static std::optional<RedisRow> pubSubRow(const RedisValue& message, bool withPatterns);

    bool operator==(const RedisShape&) const = default;
};

namespace redis {
/// A column's type after a cell of `cell` joined it: numbers widen (int8, float8,
/// numeric), other mixes become text, cells without a type change nothing.
std::optional<uint32_t> mergeColumnType(std::optional<uint32_t> column,
                                        std::optional<uint32_t> cell);
/// A row batch of the columns.
PGResultRef makeChunk(const QList<PGColumn>& columns, const QList<RedisRow>& rows);
/// "YYYY-MM-DD HH:MM:SS[.fraction]+00" in UTC.
QString timestampText(int64_t seconds, const QString& fraction);
/// One MONITOR line as (time, db, client, command), or nothing.
std::optional<RedisRow> parseMonitorLine(const QString& line);
/// The text of a text-like reply (simple, error, big number, valid-UTF-8 bulk, verbatim).
std::optional<QString> replyText(const RedisValue& value);
} // namespace redis

} // namespace velto
