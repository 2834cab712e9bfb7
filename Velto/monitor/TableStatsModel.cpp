/*
 * Keeps one session's table statistics twice: as read in m_tables, and filtered, counted and
 * sorted in m_shown. The setters act only on a real change, and those that affect the rows call
 * reshow() before signalling changed. start() has the poller call refresh(), a coroutine that
 * reads the tables, discards a result overtaken by a newer read, and swaps the rest in. Large
 * reads are shaped on a pool thread from copies of the model's state, and that work is used only
 * if it still fits the current filter, insight and order.
 */
#include "Velto/monitor/TableStatsModel.h"

#include "ClientCore/PGError.h"
#include "Velto/monitor/PaneSupport.h"

#include <QCoroFuture>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

namespace velto {

using MonitorPane::assign;

namespace {

// Needs only operator< of the type; two values of which neither is less count as equal.
template <typename T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

double deadShareKey(const TableStats& t) {
    return t.deadShare().value_or(0);
}

// A table without a usage figure sorts below one whose usage is 0, so the two don't mix.
double indexUseKey(const TableStats& t) {
    return t.indexUsage().value_or(-1);
}

qint64 dateKey(const std::optional<QDateTime>& date) {
    // The distant past for a date that never came.
    return date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// Gives the ascending order; compare() turns it round. Missing sizes count as -1 and so come
// before a table of 0 bytes.
int compareKey(const TableStats& a, const TableStats& b, TableStatsSort::Key key) {
    using Key = TableStatsSort::Key;
    switch (key) {
    case Key::name:
        return threeWay(a.qualifiedName(), b.qualifiedName());
    case Key::size:
        return threeWay(a.totalBytes.value_or(-1), b.totalBytes.value_or(-1));
    case Key::rows:
        return threeWay(a.liveRows, b.liveRows);
    case Key::dead:
        return threeWay(deadShareKey(a), deadShareKey(b));
    case Key::seqScans:
        return threeWay(a.sequentialScans, b.sequentialScans);
    case Key::free:
        return threeWay(a.freeBytes.value_or(-1), b.freeBytes.value_or(-1));
    case Key::indexUse:
        return threeWay(indexUseKey(a), indexUseKey(b));
    case Key::writes:
        return threeWay(a.inserts + a.updates + a.deletes, b.inserts + b.updates + b.deletes);
    case Key::vacuumed:
        return threeWay(dateKey(a.lastVacuum), dateKey(b.lastVacuum));
    case Key::analyzed:
        return threeWay(dateKey(a.lastAnalyze), dateKey(b.lastAnalyze));
    case Key::changed:
        return threeWay(dateKey(a.lastWrite), dateKey(b.lastWrite));
    }
    return 0;
}

} // namespace

int TableStatsSort::compare(const TableStats& a, const TableStats& b) const {
    const int order = compareKey(a, b, key);
    // A tie is 0 in both directions, so reversing a column leaves tied rows to the next sort key.
    return ascending ? order : -order;
}

TableStatsModel::TableStatsModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {}

void TableStatsModel::setTables(QList<TableStats> tables) {
    if (assign(m_tables, std::move(tables))) {
        reshow();
        emit changed();
    }
}
void TableStatsModel::setFilter(const QString& filter) {
    if (assign(m_filter, filter)) {
        reshow();
        emit changed();
    }
}
void TableStatsModel::setInsight(std::optional<Insight> insight) {
    if (assign(m_insight, insight)) {
        reshow();
        emit changed();
    }
}
void TableStatsModel::setSortOrder(QList<TableStatsSort> order) {
    if (assign(m_sortOrder, std::move(order))) {
        reshow();
        emit changed();
    }
}
void TableStatsModel::setSelection(const QSet<quint32>& selection) {
    // The selection has no part in which rows are shown, so there is no reshow() here.
    if (assign(m_selection, selection)) {
        emit changed();
    }
}

namespace {

// The filter must arrive in lower case, so callers convert it once instead of once per table. Name
// and insight must both match: "Ord" is passed as "ord" and finds a name containing "Orders".
bool passes(const TableStats& table, const QLocale& locale, const QString& lowerFilter,
            std::optional<TableStatsModel::Insight> insight) {
    if (!lowerFilter.isEmpty() && !locale.toLower(table.qualifiedName()).contains(lowerFilter)) {
        return false;
    }
    if (insight == TableStatsModel::Insight::needsVacuum) {
        return table.needsVacuum();
    }
    if (insight == TableStatsModel::Insight::mayNeedIndex) {
        return table.mayNeedIndex();
    }
    return true;
}

} // namespace

bool TableStatsModel::matches(const TableStats& table) const {
    const QLocale locale;
    return passes(table, locale, locale.toLower(m_filter), m_insight);
}

// Works only from its arguments, which lets it run on a pool thread as well as in reshow().
TableStatsModel::Shown TableStatsModel::Shown::of(const QList<TableStats>& tables,
                                                  const QString& filter,
                                                  std::optional<Insight> insight,
                                                  const QList<TableStatsSort>& order,
                                                  const Shown& before) {
    Shown shown{filter, insight, order, {}, 0, 0, {}};
    const QLocale locale;
    const QString lowerFilter = locale.toLower(filter);
    shown.rows.reserve(tables.size());
    for (const TableStats& table : tables) {
        // Counted before the filter is applied, so both totals cover all tables and don't move
        // when the filter or insight changes.
        shown.vacuum += int(table.needsVacuum());
        shown.index += int(table.mayNeedIndex());
        if (passes(table, locale, lowerFilter, insight)) {
            shown.rows.append(table);
        }
    }
    if (!order.isEmpty()) {
        // The first sort key that tells two tables apart decides. Tables equal in all keys keep
        // the order they were read in, so they don't jump about between polls.
        std::stable_sort(shown.rows.begin(), shown.rows.end(),
                         [&order](const TableStats& a, const TableStats& b) {
                             for (const TableStatsSort& sort : order) {
                                 if (const int o = sort.compare(a, b); o != 0) {
                                     return o < 0;
                                 }
                             }
                             return false;
                         });
    }
    const QList<TableStats>& rows = shown.rows;
    const QList<TableStats>& base = before.rows;
    const QHash<quint32, int>& baseRowOf = before.pairing.rowOf;
    Pairing& pairing = shown.pairing;
    // Records where each row stood before. With oids 7, 9 before and 9, 7, 12 now, from becomes 1,
    // 0, -1. The old rows are kept along with it because these numbers index into them.
    pairing.base = base;
    pairing.rowOf.reserve(rows.size());
    pairing.from.reserve(rows.size());
    pairing.differs.reserve(rows.size());
    for (int r = 0; r < int(rows.size()); ++r) {
        const quint32 oid = rows[r].oid;
        pairing.rowOf.insert(oid, r);
        // Most rows of a poll stand where they stood: no lookup for those.
        const int from = r < base.size() && base[r].oid == oid ? r : baseRowOf.value(oid, -1);
        pairing.from.append(from);
        // The test for -1 has to come first, since a new row has no old one to compare with.
        pairing.differs.append(from < 0 || !(base[from] == rows[r]));
    }
    return shown;
}

void TableStatsModel::reshow() {
    // The old m_shown is an argument here and is replaced only once the new value is complete, so
    // the pairing always refers to the rows shown last.
    m_shown = Shown::of(m_tables, m_filter, m_insight, m_sortOrder, m_shown);
}

std::optional<TableStats> TableStatsModel::table(quint32 oid) const {
    for (const TableStats& t : m_tables) {
        if (t.oid == oid) {
            return t;
        }
    }
    return std::nullopt;
}

ServerMonitor::Capabilities TableStatsModel::capabilities() const {
    return monitorFor(*m_session)->capabilities();
}

QString TableStatsModel::maintenance(const TableStats& table) const {
    return monitorFor(*m_session)->maintenance(table);
}

void TableStatsModel::start() {
    // The poller's function holds a guarded pointer, so a tick that comes after the model is gone
    // does nothing.
    QPointer<TableStatsModel> self(this);
    m_poller.start(
        interval, [] { return false; },
        [self]() -> QCoro::Task<void> {
            if (self) {
                co_await self->refresh();
            }
        });
}

void TableStatsModel::stop() {
    m_poller.stop();
}

struct TableStatsModel::Read {
    QList<TableStats> tables;
    /// Worked out beside the main thread with the tables, for a large read.
    std::optional<Shown> shown;
};

QCoro::Task<TableStatsModel::Read>
TableStatsModel::readTables(std::shared_ptr<const ServerMonitor> monitor,
                            ServerMonitor::Access& access, MonitorRunner run, Shown wanted,
                            Shown before) {
    // access is the caller's own variable. refresh() waits for this coroutine, so the reference
    // stays valid until the read is over.
    QList<TableStats> tables = co_await monitor->tableStats(access, run);
    // What a few hundred tables show is worked out in well under a frame; thousands take
    // longer, so those are filtered and sorted beside the main thread.
    if (tables.size() < 500) {
        Read small{std::move(tables), std::nullopt};
        co_return small;
    }
    QFuture<Read> shaping = QtConcurrent::run(
        [tables = std::move(tables), wanted = std::move(wanted), before = std::move(before)] {
            Shown shown =
                Shown::of(tables, wanted.filter, wanted.insight, wanted.sortOrder, before);
            return Read{tables, std::move(shown)};
        });
    Read read = co_await shaping;
    co_return read;
}

QCoro::Task<void> TableStatsModel::refresh() {
    QPointer<TableStatsModel> self(this);
    // Each read takes the next number. If read 4 returns after read 5 has started, it finds 5 in
    // the model and leaves without changing anything.
    const quint64 generation = ++m_generation;
    const MonitorRunner run = m_runner ? m_runner : metaRunner(m_session);
    const std::shared_ptr<const ServerMonitor> monitor = monitorFor(*m_session);
    // The read works on a copy, which goes back to the model only on success, so a failed or
    // overtaken read leaves m_access as it was.
    ServerMonitor::Access access = m_access;
    Read read;
    std::exception_ptr failure;
    try {
        // Named, not a temporary in the co_await: g++ 12 can destroy such a temporary twice.
        Shown wanted{m_filter, m_insight, m_sortOrder, {}, 0, 0, {}};
        Shown before = m_shown;
        read = co_await readTables(monitor, access, run, std::move(wanted), std::move(before));
    } catch (...) {
        // Kept until the check below has run, so that the error of an overtaken read is not
        // reported.
        failure = std::current_exception();
    }
    if (!self || generation != self->m_generation) {
        co_return; // closed, or a newer read has started since
    }
    bool different = false;
    if (failure) {
        // The previous rows and the time of the last update stay as they are. The same message
        // twice in a row counts as no change and sends no signal.
        different = assign(m_lastError, std::optional<QString>(PGError::from(failure).message));
    } else {
        // A read always announces itself (lastUpdated moves), so the rows aren't compared.
        QList<TableStats> oldTables = std::exchange(m_tables, std::move(read.tables));
        Shown oldShown = std::move(m_shown);
        if (read.shown && read.shown->madeFor(*this)) {
            m_shown = std::move(*read.shown);
        } else {
            // reshow() pairs the new rows with m_shown, which was moved from above, so the old
            // value must be put back first.
            m_shown = oldShown;
            reshow(); // the filter, insight or order changed during the read
        }
        if (read.shown) {
            // Thousands of rows are freed beside the main thread too: the rows these two
            // held alone (the ones shown two reads ago) take a good part of a frame's slice.
            QThreadPool::globalInstance()->start(
                [tables = std::move(oldTables), shown = std::move(oldShown)]() mutable {
                    tables = {};
                    shown = {};
                });
        }
        different |= assign(m_access, access);
        different |= assign(m_lastError, std::optional<QString>());
        m_lastUpdated = QDateTime::currentDateTimeUtc();
        different = true;
    }
    if (different) {
        // Sent once, after tables, rows, error and time have all been set, so a slot never sees a
        // half-updated model.
        emit changed();
    }
}

} // namespace velto
