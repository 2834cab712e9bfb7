#include "Velto/monitor/TableStatsModel.h"

#include "Velto/monitor/PaneSupport.h"
#include "VeltoCore/monitor/MSSQLMonitor.h"

#include <QCoroFuture>
#include <QLocale>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>

namespace velto {

using MonitorPane::assign;

namespace {

template <typename T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

double deadShareKey(const TableStats& t) {
    return t.deadShare().value_or(0);
}

double indexUseKey(const TableStats& t) {
    return t.indexUsage().value_or(-1);
}

qint64 dateKey(const std::optional<QDateTime>& date) {
    // The distant past for a date that never came.
    return date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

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
    return ascending ? order : -order;
}

TableStatsModel::TableStatsModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {}

void TableStatsModel::setTables(QList<TableStats> tables) {
    if (assign(m_tables, std::move(tables))) {
        emit changed();
    }
}
void TableStatsModel::setFilter(const QString& filter) {
    if (assign(m_filter, filter)) {
        emit changed();
    }
}
void TableStatsModel::setInsight(std::optional<Insight> insight) {
    if (assign(m_insight, insight)) {
        emit changed();
    }
}
void TableStatsModel::setSortOrder(QList<TableStatsSort> order) {
    if (assign(m_sortOrder, std::move(order))) {
        emit changed();
    }
}
void TableStatsModel::setSelection(const QSet<quint32>& selection) {
    if (assign(m_selection, selection)) {
        emit changed();
    }
}

bool TableStatsModel::matches(const TableStats& table) const {
    if (!m_filter.isEmpty()) {
        const QLocale locale;
        if (!locale.toLower(table.qualifiedName()).contains(locale.toLower(m_filter))) {
            return false;
        }
    }
    if (m_insight == Insight::needsVacuum) {
        return table.needsVacuum();
    }
    if (m_insight == Insight::mayNeedIndex) {
        return table.mayNeedIndex();
    }
    return true;
}

QList<TableStats> TableStatsModel::visibleTables() const {
    QList<TableStats> rows;
    for (const TableStats& table : m_tables) {
        if (matches(table)) {
            rows.append(table);
        }
    }
    if (!m_sortOrder.isEmpty()) {
        std::stable_sort(rows.begin(), rows.end(),
                         [this](const TableStats& a, const TableStats& b) {
                             for (const TableStatsSort& sort : m_sortOrder) {
                                 if (const int order = sort.compare(a, b); order != 0) {
                                     return order < 0;
                                 }
                             }
                             return false;
                         });
    }
    return rows;
}

int TableStatsModel::vacuumCount() const {
    return int(std::count_if(m_tables.begin(), m_tables.end(),
                             [](const TableStats& t) { return t.needsVacuum(); }));
}

int TableStatsModel::indexCount() const {
    return int(std::count_if(m_tables.begin(), m_tables.end(),
                             [](const TableStats& t) { return t.mayNeedIndex(); }));
}

std::optional<TableStats> TableStatsModel::table(quint32 oid) const {
    for (const TableStats& t : m_tables) {
        if (t.oid == oid) {
            return t;
        }
    }
    return std::nullopt;
}

void TableStatsModel::startPolling() {
    QPointer<TableStatsModel> self(this);
    m_poller.start(
        interval, [] { return false; },
        [self]() -> QCoro::Task<void> {
            if (self) {
                co_await self->refresh();
            }
        });
}

void TableStatsModel::stopPolling() {
    m_poller.stop();
}

namespace {

bool isLockConflict(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PGError& error) {
        return error.sqlState == u"55P03";
    } catch (...) {
        return false;
    }
}

QCoro::Task<QList<TableStats>> readPostgres(MonitorRunner run) {
    PGStatementResult result;
    std::exception_ptr first;
    try {
        result = co_await run(TableStats::query());
    } catch (...) {
        first = std::current_exception();
    }
    if (first) {
        if (!isLockConflict(first)) {
            std::rethrow_exception(first);
        }
        // A lock taken between the catalog read and the size read: once more, at once.
        result = co_await run(TableStats::query());
    }
    // A few hundred rows turn into TableStats in well under a frame; thousands take longer,
    // so those are turned beside the main thread.
    if (result.rowCount < 500) {
        co_return TableStats::rows(result);
    }
    QFuture<QList<TableStats>> parsing =
        QtConcurrent::run([result = std::move(result)] { return TableStats::rows(result); });
    QList<TableStats> rows = co_await parsing;
    co_return rows;
}

} // namespace

QCoro::Task<void> TableStatsModel::refresh() {
    QPointer<TableStatsModel> self(this);
    const quint64 generation = ++m_generation;
    const MonitorRunner run = m_runner ? m_runner : MonitorPane::metaRunner(m_session);
    const DatabaseEngine engine = m_session->profile().engine();
    MySQLMonitor::Access access = m_access;
    QList<TableStats> rows;
    std::exception_ptr failure;
    try {
        if (engine == DatabaseEngine::mssql) {
            rows = co_await MSSQLMonitor::tableStats(run);
        } else if (engine == DatabaseEngine::mysql) {
            rows = co_await MySQLMonitor::tableStats(access, run);
        } else {
            rows = co_await readPostgres(run);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != self->m_generation) {
        co_return; // closed, or a newer read has started since
    }
    bool different = false;
    if (failure) {
        different = assign(m_lastError, std::optional<QString>(MonitorPane::errorMessage(failure)));
    } else {
        different |= assign(m_tables, std::move(rows));
        if (engine == DatabaseEngine::mysql) {
            different |= assign(m_access, access);
        }
        different |= assign(m_lastError, std::optional<QString>());
        m_lastUpdated = QDateTime::currentDateTimeUtc();
        different = true;
    }
    if (different) {
        emit changed();
    }
}

} // namespace velto
