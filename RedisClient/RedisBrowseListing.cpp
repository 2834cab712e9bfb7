// Finding the keys of a key browse (given keys, an unsorted walk that stops once the page
// is full, or every matching key sorted by its bytes), counting them, and the runner that
// answers a request as query events.

#include "RedisClient/RedisBrowse.h"

#include "RedisClient/RedisWithDatabase.h"

#include "ClientCore/TextTrimming.h"

#include <QCoroFuture>
#include <QSet>

#include <algorithm>

namespace velto {

namespace {

using Row = RedisBrowse::Row;

// The caller's held section, or one taken for the work.
template <typename T, typename Work>
QCoro::Task<T> inSection(std::shared_ptr<RedisConnection> connection,
                         std::shared_ptr<DatabaseConnection> held, Work work) {
    // A held section is used as it is; taking another one while the caller holds it would mean
    // waiting for the caller's own work.
    if (held) {
        co_return co_await work(std::move(held));
    }
    auto body = [work](std::shared_ptr<DatabaseConnection> section) -> QCoro::Task<T> {
        co_return co_await work(std::move(section));
    };
    auto sectioned = connection->withExclusiveSection(body);
    co_return co_await sectioned;
}

using redis::withDatabase;

QList<QByteArray> keyBytes(const QStringList& keys) {
    QList<QByteArray> out;
    for (const QString& k : keys) {
        out.append(k.toUtf8());
    }
    return out;
}

QList<Row> pageOf(const QList<Row>& rows, int64_t offset, int64_t limit) {
    // The offset is clamped to the list: of 5 rows, offset 3 with limit 10 gives the last 2, and
    // offset 9 gives none.
    const qsizetype from = std::min<qsizetype>(rows.size(), std::max<int64_t>(offset, 0));
    // A negative length would make mid return everything up to the end, so the limit is raised to
    // 0 first.
    return rows.mid(from, std::max<int64_t>(limit, 0));
}

QList<Row> matching(const RedisBrowse& r, const QList<Row>& rows) {
    QList<Row> out;
    for (const Row& row : rows) {
        if (r.matches(row)) {
            out.append(row);
        }
    }
    return out;
}

int64_t scanBatch(int64_t limit) {
    // The page size sets the batch within bounds: 50 stays 50, 0 becomes 1, and the 200000 that
    // countOf puts in becomes 1000.
    return std::clamp<int64_t>(limit, 1, RedisBrowse::scanCount);
}

// The columns whose cells the client-side conditions test: all of them when one
// looks at any column.
QStringList filterColumns(const RedisBrowse& r) {
    QStringList out;
    for (const RedisBrowse::Filter& f : r.clientFilters()) {
        if (f.column == RedisBrowse::anyColumn()) {
            // The test may hit any cell, so no column can be left out.
            return r.columns;
        }
        if (!out.contains(f.column)) {
            out.append(f.column);
        }
    }
    return out;
}

// The state of one unsorted walk. `seen` counts distinct keys; `skipped` and `page` serve a walk
// without row conditions, which can page by key alone; `pending` and `matched` serve one with
// conditions, where keys wait to be read in batches and the rows that pass are kept.
struct Walk {
    int64_t seen = 0;
    int64_t skipped = 0;
    QList<QByteArray> page;
    QList<QByteArray> pending;
    QList<Row> matched;
};

// Keeps the keys of a SCAN reply not seen before, in reply order.
QList<QByteArray> freshKeys(const QList<RedisArgument>& keys, QSet<QByteArray>& seen) {
    QList<QByteArray> out;
    for (const RedisArgument& k : keys) {
        // SCAN may return a key more than once during one iteration. Without the set, such a key
        // would show up twice in a page or be counted twice.
        if (!seen.contains(k.bytes)) {
            seen.insert(k.bytes);
            out.append(k.bytes);
        }
    }
    return out;
}

// The unsorted walk, inside the section and on the request's database. With `countOnly`
// the keys are only counted (and read for the cells the conditions need).
QCoro::Task<QList<Row>> unsortedWalk(RedisBrowse r, std::shared_ptr<RedisConnection> connection,
                                     std::shared_ptr<DatabaseConnection> held,
                                     std::shared_ptr<QueryStreamProducer> producer,
                                     int64_t* counted) {
    const QString m = r.matchText();
    const std::optional<QString> t = r.typeFilter();
    const bool filtering = r.needsClientFilter();
    // An empty list asks readRows for every column, which is right for rows that are handed out. A
    // filtering count reads only what its conditions test, and a plain count reads nothing.
    const QStringList needed = counted ? filterColumns(r) : QStringList();
    // Row conditions make the offset count matching rows, so the walk must collect the skipped
    // ones as well: offset 20 with limit 10 needs 30 matches.
    const int64_t wanted = r.offset + r.limit;
    const int64_t count = scanBatch(r.limit);
    QSet<QByteArray> seen;
    Walk walk;
    // "0" both starts the iteration and, when the server returns it, ends it, so it is tested only
    // after a call.
    QString cursor = QStringLiteral("0");
    while (true) {
        // Checked before every SCAN, so a stopped consumer ends the walk between two calls.
        // count() and rows() pass no producer and skip the test.
        if (producer && producer->consumerStopped()) {
            throw PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled"));
        }
        auto scanning = connection->scan(cursor, m, count, t, held.get());
        const RedisConnection::ScanStep step = co_await scanning;
        // The cursor is replaced before the batch is handled, because the filtering branch below
        // uses it to see that no further keys will come.
        cursor = step.cursor;
        // A step may bring no keys while its cursor is not "0"; the walk then simply goes on.
        const QList<QByteArray> fresh = freshKeys(step.keys, seen);
        walk.seen += fresh.size();
        bool full = false;
        if (counted && !filtering) {
            // Nothing to read: a count of keys alone.
        } else if (!filtering) {
            for (const QByteArray& k : fresh) {
                // With offset 3 and limit 2, the keys a to f go as follows: a, b and c are
                // skipped, d and e form the page, and f is dropped. Nothing is read for skipped
                // keys.
                if (walk.skipped < r.offset) {
                    ++walk.skipped;
                } else if (walk.page.size() < r.limit) {
                    walk.page.append(k);
                }
            }
            full = walk.page.size() >= r.limit;
        } else {
            walk.pending.append(fresh);
            // A TYPE or MATCH argument can leave few keys per reply, so keys are gathered until a
            // batch is worth reading. The last reply flushes whatever is left.
            if (walk.pending.size() >= count || cursor == u"0") {
                auto reading = RedisBrowse::readRows(r, walk.pending, connection, held, needed);
                const QList<Row> read = co_await reading;
                walk.matched.append(matching(r, read));
                walk.pending.clear();
            }
        }
        // Four ways out: the page is full, the iteration is over, enough rows matched, or the key
        // limit is reached. `full` is set only without row conditions, and `matched` grows only
        // with them.
        if (full || cursor == u"0" || walk.matched.size() >= wanted ||
            walk.seen >= RedisBrowse::keyLimit) {
            break;
        }
    }
    // A count reports through the pointer and returns no rows. The last reply may carry `seen`
    // past the limit, so 200300 distinct keys are reported as 200000.
    if (counted) {
        *counted = filtering ? walk.matched.size() : std::min(walk.seen, RedisBrowse::keyLimit);
        co_return QList<Row>();
    }
    if (!filtering) {
        // Values are read only now, for the keys of the page alone. A key that vanished since its
        // SCAN gives no row, so the page can be shorter than the limit.
        auto reading = RedisBrowse::readRows(r, walk.page, connection, held);
        co_return co_await reading;
    }
    co_return pageOf(walk.matched, r.offset, r.limit);
}

QCoro::Task<QList<QByteArray>> collectKeys(RedisBrowse r,
                                           std::shared_ptr<RedisConnection> connection,
                                           std::shared_ptr<DatabaseConnection> held) {
    auto listing = connection->scanKeys(r.matchText(), r.typeFilter(), RedisBrowse::keyLimit, false,
                                        held.get());
    const RedisConnection::KeyListing found = co_await listing;
    QList<QByteArray> keys;
    for (const RedisArgument& k : found.keys) {
        keys.append(k.bytes);
    }
    co_return keys;
}

QCoro::Task<QList<Row>> readOnDatabase(RedisBrowse r, QList<QByteArray> keys,
                                       std::shared_ptr<RedisConnection> connection,
                                       std::shared_ptr<DatabaseConnection> held) {
    // Sets up the nesting the listing code relies on: first the section, then the request's
    // database within it, then the read. The lambdas own copies of the request, the keys and the
    // connection, because the work may run after a suspension.
    auto work = [r, keys, connection](std::shared_ptr<DatabaseConnection> section) {
        auto read = [r, keys, connection, section] {
            return RedisBrowse::readRows(r, keys, connection, section);
        };
        return withDatabase<QList<Row>>(connection, section, r.database, read);
    };
    co_return co_await inSection<QList<Row>>(connection, held, work);
}

// SCAN has no order, so a sorted page needs the matching keys collected first. Collecting and each
// later read enter inSection separately; with no `held` section each takes its own, and a key
// deleted in between gives no row.
QCoro::Task<QList<Row>> sortedRows(RedisBrowse r, std::shared_ptr<RedisConnection> connection,
                                   std::shared_ptr<DatabaseConnection> held) {
    auto work = [r, connection](std::shared_ptr<DatabaseConnection> section) {
        auto collect = [r, connection, section] { return collectKeys(r, connection, section); };
        return withDatabase<QList<QByteArray>>(connection, section, r.database, collect);
    };
    auto collecting = inSection<QList<QByteArray>>(connection, held, work);
    QList<QByteArray> keys = co_await std::move(collecting);
    // QByteArray compares its bytes as unsigned, a prefix first.
    std::sort(keys.begin(), keys.end());
    if (r.descending.value_or(false)) {
        std::reverse(keys.begin(), keys.end());
    }
    // The cut comes after sorting and reversing, so a surplus is lost from the end of the
    // requested order.
    keys = keys.mid(0, RedisBrowse::keyLimit);
    if (!r.needsClientFilter()) {
        // Without row conditions the position of a key is the position of its row, so the page is
        // cut from the keys and nothing outside it is read.
        const QList<QByteArray> page =
            keys.mid(std::min<qsizetype>(keys.size(), std::max<int64_t>(r.offset, 0)),
                     std::max<int64_t>(r.limit, 0));
        if (page.isEmpty()) {
            co_return QList<Row>();
        }
        co_return co_await readOnDatabase(r, page, connection, held);
    }
    const int64_t wanted = r.offset + r.limit;
    // At least 1, since the loop advances by this amount and a limit of 0 would keep it in place.
    const qsizetype window = std::max<int64_t>(r.limit, 1);
    QList<Row> matched;
    // The offset counts matching rows, so reading starts at the first key. With offset 20 and
    // limit 10, windows of 10 keys are read until 30 rows match or the keys run out, and pageOf
    // then keeps the last 10 of those 30.
    for (qsizetype from = 0; from < keys.size() && matched.size() < wanted; from += window) {
        auto reading = readOnDatabase(r, keys.mid(from, window), connection, held);
        const QList<Row> read = co_await std::move(reading);
        matched.append(matching(r, read));
    }
    co_return pageOf(matched, r.offset, r.limit);
}

QCoro::Task<QList<Row>> walkOnDatabase(RedisBrowse r, std::shared_ptr<RedisConnection> connection,
                                       std::shared_ptr<DatabaseConnection> held,
                                       std::shared_ptr<QueryStreamProducer> producer,
                                       int64_t* counted) {
    // `counted` is a plain pointer into the caller's coroutine frame, so the caller must await
    // this task to its end before that variable goes away.
    auto work = [r, connection, producer, counted](std::shared_ptr<DatabaseConnection> section) {
        auto walk = [r, connection, section, producer, counted] {
            return unsortedWalk(r, connection, section, producer, counted);
        };
        return withDatabase<QList<Row>>(connection, section, r.database, walk);
    };
    co_return co_await inSection<QList<Row>>(connection, held, work);
}

QCoro::Task<QList<Row>> rowsOf(RedisBrowse r, std::shared_ptr<RedisConnection> connection,
                               std::shared_ptr<DatabaseConnection> held,
                               std::shared_ptr<QueryStreamProducer> producer) {
    if (r.keys) {
        // No keys means no rows, and the connection isn't touched.
        if (r.keys->isEmpty()) {
            co_return QList<Row>();
        }
        auto reading = readOnDatabase(r, keyBytes(*r.keys), connection, held);
        const QList<Row> read = co_await std::move(reading);
        // Given keys keep their order, and offset and limit play no part here.
        co_return matching(r, read);
    }
    // The presence of the value decides, not the value itself: false still means a sorted listing,
    // in ascending order.
    if (!r.descending) {
        co_return co_await walkOnDatabase(r, connection, held, producer, nullptr);
    }
    co_return co_await sortedRows(r, connection, held);
}

// The server's own key count is right only when nothing narrows the keys. Even a raw pattern of
// "*" leads to a walk, whose result stops at the key limit, while the server's count does not.
bool countsEveryKey(const RedisBrowse& r) {
    const bool noRawPattern = !r.matchPattern || trimmingWhitespace(*r.matchPattern).isEmpty();
    return !r.keys && r.filters.isEmpty() && noRawPattern && r.pattern == u"*";
}

QCoro::Task<int64_t> countOf(RedisBrowse r, std::shared_ptr<RedisConnection> connection,
                             std::shared_ptr<DatabaseConnection> held,
                             std::shared_ptr<QueryStreamProducer> producer) {
    if (countsEveryKey(r)) {
        auto work = [r, connection](std::shared_ptr<DatabaseConnection> section) {
            auto size = [connection, section]() -> QCoro::Task<int64_t> {
                auto counting = connection->keyCount(section.get());
                co_return co_await counting;
            };
            return withDatabase<int64_t>(connection, section, r.database, size);
        };
        co_return co_await inSection<int64_t>(connection, held, work);
    }
    // The page settings of the request must not shorten the count, so the copy starts at 0 and
    // takes the key limit as its page size. The walk then scans in batches of 1000.
    RedisBrowse copy = r;
    copy.offset = 0;
    copy.limit = RedisBrowse::keyLimit;
    copy.descending.reset();
    copy.countOnly = false;
    if (copy.keys) {
        auto reading = rowsOf(copy, connection, held, producer);
        const QList<Row> rows = co_await std::move(reading);
        // Keys that no longer exist give no row and so aren't counted.
        co_return rows.size();
    }
    int64_t counted = 0;
    // The walk writes into `counted`, a local of this frame, which stays alive because the walk is
    // awaited before it is read.
    auto walking = walkOnDatabase(copy, connection, held, producer, &counted);
    co_await std::move(walking);
    co_return counted;
}

// Works out the whole answer before the first event, so a failure while listing or counting
// reaches the consumer without any columns or rows ahead of it. The events then go out in a fixed
// order: columns, rows, completed, and finally finish.
QCoro::Task<void> feed(RedisBrowse r, std::shared_ptr<RedisConnection> connection,
                       std::shared_ptr<DatabaseConnection> held,
                       std::shared_ptr<QueryStreamProducer> producer) {
    try {
        if (r.countOnly) {
            auto counting = countOf(r, connection, held, producer);
            const int64_t n = co_await std::move(counting);
            const QList<PGColumn> columns = RedisBrowse::countColumns();
            QList<Row> rows;
            Row row;
            row.append(QString::number(n));
            rows.append(row);
            producer->yield(QueryEvent::columns(columns));
            producer->yield(QueryEvent::rows(PGResult::fromRows(columns, rows)));
            // The tag counts the rows of the answer, not the keys: a count of 42 is one row with
            // the cell "42", completed as "SELECT 1".
            producer->yield(
                QueryEvent::completed(PGCommandResult{QStringLiteral("SELECT 1"), int64_t(1)}));
        } else {
            auto listing = rowsOf(r, connection, held, producer);
            const QList<Row> rows = co_await std::move(listing);
            const QList<PGColumn> columns = r.resultColumns();
            producer->yield(QueryEvent::columns(columns));
            // An empty page still sends its columns, so the consumer can show the header, but no
            // rows event.
            if (!rows.isEmpty()) {
                producer->yield(QueryEvent::rows(PGResult::fromRows(columns, rows)));
            }
            const int64_t n = rows.size();
            producer->yield(QueryEvent::completed(
                PGCommandResult{QStringLiteral("SELECT ") + QString::number(n), n}));
        }
        producer->finish();
    } catch (...) {
        // Every exception ends here, the cancellation thrown by the walk included. Nobody awaits
        // this task, so an error that isn't passed to the producer would leave the consumer
        // waiting.
        producer->fail(std::current_exception());
    }
}

} // namespace

QCoro::Task<int64_t> RedisBrowse::count(RedisBrowse request,
                                        std::shared_ptr<RedisConnection> connection,
                                        std::shared_ptr<DatabaseConnection> held) {
    co_return co_await countOf(std::move(request), std::move(connection), std::move(held), nullptr);
}

QCoro::Task<QList<RedisBrowse::Row>> RedisBrowse::rows(RedisBrowse request,
                                                       std::shared_ptr<RedisConnection> connection,
                                                       std::shared_ptr<DatabaseConnection> held) {
    co_return co_await rowsOf(std::move(request), std::move(connection), std::move(held), nullptr);
}

void RedisBrowse::run(RedisBrowse request, std::shared_ptr<RedisConnection> connection,
                      std::shared_ptr<DatabaseConnection> held,
                      std::shared_ptr<QueryStreamProducer> producer) {
    // The returned task is dropped: QCoro starts a coroutine at once and lets it run on detached.
    // That is why feed takes its arguments by value, as its frame has to keep the connection,
    // section and producer alive after this function has returned.
    feed(std::move(request), std::move(connection), std::move(held), std::move(producer));
}

} // namespace velto
