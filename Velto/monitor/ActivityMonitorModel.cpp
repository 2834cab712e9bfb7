/*
 * Reads the server's sessions into m_backends and derives from those rows what a view shows: the
 * filtered list, the counts and the longest transaction. The setters store a value and emit
 * changed() only if it differs, so a listener can simply read the state again. start() has the
 * poll loop run refresh() until stop(), and interrupt() sends one statement to the server and then
 * calls refresh() itself. Both coroutines check a QPointer after their awaited query, since the
 * model may be destroyed while they are suspended. The free functions at the end turn durations
 * and lock holders into text.
 */
#include "Velto/monitor/ActivityMonitorModel.h"

#include "ClientCore/PGError.h"
#include "Velto/monitor/HealthCheckModel.h"
#include "Velto/monitor/LocksMonitorModel.h"
#include "Velto/monitor/PaneSupport.h"
#include "Velto/monitor/RedisNodesModel.h"
#include "Velto/monitor/StatementStatsModel.h"
#include "Velto/monitor/TableStatsModel.h"

#include <QCoroTimer>
#include <QPointer>

#include <chrono>
#include <cmath>

namespace velto {

using MonitorPane::assign;

// The parameter is moved into m_session, which is declared before the pane models and so is
// initialised first. They must be built from m_session, because the parameter is empty by then.
// All five share this one session.
ActivityMonitorModel::ActivityMonitorModel(std::shared_ptr<DatabaseSession> session,
                                           QObject* parent)
    : QObject(parent), m_session(std::move(session)),
      m_locks(std::make_shared<LocksMonitorModel>(m_session)),
      m_tables(std::make_shared<TableStatsModel>(m_session)),
      m_statements(std::make_shared<StatementStatsModel>(m_session)),
      m_nodes(std::make_shared<RedisNodesModel>(m_session)),
      m_health(std::make_shared<HealthCheckModel>(m_session)) {}

ActivityMonitorModel::~ActivityMonitorModel() = default;

// Sessions are listed unconditionally and come first; the rest follow in the order of the pairs
// below when the server offers them. The view takes a tab's index as a position in this list, so
// reordering the pairs reorders the tabs.
QList<MonitorSection> ActivityMonitorModel::sections() const {
    const ServerMonitor::Capabilities can = capabilities();
    QList<MonitorSection> sections{MonitorSection::sessions};
    for (const auto& [offered, section] : {std::pair(can.locks, MonitorSection::locks),
                                           std::pair(can.tables, MonitorSection::tables),
                                           std::pair(can.statements, MonitorSection::queries),
                                           std::pair(can.healthCheck, MonitorSection::health),
                                           std::pair(can.clusterNodes, MonitorSection::nodes)}) {
        if (offered) {
            sections.append(section);
        }
    }
    return sections;
}

void ActivityMonitorModel::setHideIdle(bool hide) {
    if (assign(m_hideIdle, hide)) {
        emit changed();
    }
}
void ActivityMonitorModel::setFilter(const QString& filter) {
    if (assign(m_filter, filter)) {
        emit changed();
    }
}
// Only sets the flag that the loop's pause test reads. The loop keeps running, and a direct call
// of refresh() still reads while paused.
void ActivityMonitorModel::setPaused(bool paused) {
    if (assign(m_isPaused, paused)) {
        emit changed();
    }
}
void ActivityMonitorModel::setSelection(const QSet<QString>& selection) {
    if (assign(m_selection, selection)) {
        emit changed();
    }
}
void ActivityMonitorModel::setPendingTermination(std::optional<BackendActivity> row) {
    if (assign(m_pendingTermination, std::move(row))) {
        emit changed();
    }
}
void ActivityMonitorModel::setActionFailure(std::optional<QString> failure) {
    if (assign(m_actionFailure, std::move(failure))) {
        emit changed();
    }
}
void ActivityMonitorModel::setSection(MonitorSection section) {
    if (assign(m_section, section)) {
        emit changed();
    }
}

void ActivityMonitorModel::setBackends(QList<BackendActivity> rows,
                                       QMap<QString, QString> unanswered) {
    // The single | makes both assignments run. With || a change in the rows would skip storing the
    // unanswered nodes. One signal then covers both.
    const bool different =
        assign(m_backends, std::move(rows)) | assign(m_unanswered, std::move(unanswered));
    if (different) {
        emit changed();
    }
}

void ActivityMonitorModel::setLastUpdated(std::optional<QDateTime> when) {
    if (assign(m_lastUpdated, std::move(when))) {
        emit changed();
    }
}

// Emits only if a loop was running, because pollTask() then reads differently. The view calls this
// from its destructor and is notified during the call.
void ActivityMonitorModel::stop() {
    if (m_poller.isRunning()) {
        m_poller.stop();
        emit changed();
    }
}

void ActivityMonitorModel::start() {
    if (m_poller.isRunning()) {
        return;
    }
    using namespace std::chrono_literals;
    QPointer<ActivityMonitorModel> self(this);
    // The loop holds the model only through the guard: a closed tab counts as paused.
    m_poller.start(
        2s, [self] { return !self || self->m_isPaused; },
        [self]() -> QCoro::Task<void> {
            if (self) {
                co_await self->refresh();
            }
        });
    emit changed();
}

MonitorRunner ActivityMonitorModel::runner() const {
    return metaRunner(m_session);
}

// The read works on locals: the access is copied in and stored back only on success, and the
// monitor and runner live in the coroutine's frame, so they outlast the model if it goes during
// the await.
QCoro::Task<void> ActivityMonitorModel::refresh() {
    QPointer<ActivityMonitorModel> self(this);
    const std::shared_ptr<const ServerMonitor> monitor = this->monitor();
    const MonitorRunner run = runner();
    ServerMonitor::Access access = m_access;
    ServerMonitor::Sessions read;
    std::exception_ptr failure;
    try {
        read = co_await monitor->sessions(access, run);
    } catch (...) {
        // Kept for later instead of being stored here, so that the check of self comes before the
        // first write to a member.
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    bool different = false;
    if (failure) {
        // The rows, the access and the time of the last good read stay as they were. A server
        // failing with the same message on each poll emits changed() just once.
        different = assign(m_lastError, std::optional<QString>(PGError::from(failure).message));
    } else {
        different |= assign(m_backends, std::move(read.rows));
        different |= assign(m_access, access);
        different |= assign(m_unanswered, std::move(read.unanswered));
        different |= assign(m_lastError, std::optional<QString>());
        m_lastUpdated = QDateTime::currentDateTimeUtc();
        // The new time stamp is a change in itself, so a good read emits changed() even when its
        // rows equal the previous ones. Listeners must therefore be cheap enough to run on each
        // poll.
        different = true;
    }
    if (different) {
        emit changed();
    }
}

// A row must pass the idle rule first and the text filter second, so a filter can't bring back a
// row that m_hideIdle hides.
bool ActivityMonitorModel::matches(const BackendActivity& row) const {
    if (m_hideIdle) {
        // An idle session that waits on another one stays visible, provided it also passes the
        // client backend test below.
        if (row.state == u"idle" && row.blockedBy.isEmpty()) {
            return false;
        }
        if (row.backendType != u"client backend") {
            return false;
        }
    }
    if (m_filter.isEmpty()) {
        return true;
    }
    const QLocale locale;
    const QString needle = locale.toLower(m_filter);
    // One field containing the text is enough. The process number is compared as text, so the
    // filter "42" finds 4242 as well as 1420. Both sides are lowered with the same locale, which
    // makes the match ignore case.
    for (const QString& text :
         {row.query, row.user, row.application, row.database, QString::number(row.pid), row.node}) {
        if (locale.toLower(text).contains(needle)) {
            return true;
        }
    }
    return false;
}

QList<BackendActivity> ActivityMonitorModel::visibleBackends() const {
    QList<BackendActivity> rows;
    for (const BackendActivity& row : m_backends) {
        if (matches(row)) {
            rows.append(row);
        }
    }
    return rows;
}

// This and the two counts below go over all of m_backends, not visibleBackends(), so hiding idle
// sessions or typing a filter leaves them unchanged.
int ActivityMonitorModel::activeCount() const {
    return int(std::count_if(m_backends.begin(), m_backends.end(),
                             [](const BackendActivity& b) { return b.state == u"active"; }));
}

int ActivityMonitorModel::idleInTransactionCount() const {
    return int(std::count_if(m_backends.begin(), m_backends.end(),
                             [](const BackendActivity& b) { return b.isIdleInTransaction(); }));
}

int ActivityMonitorModel::blockedCount() const {
    return int(std::count_if(m_backends.begin(), m_backends.end(),
                             [](const BackendActivity& b) { return b.countsAsBlocked(); }));
}

std::optional<BackendActivity> ActivityMonitorModel::longestTransaction() const {
    std::optional<BackendActivity> longest;
    for (const BackendActivity& row : m_backends) {
        // Rows without a transaction are skipped, so longest is only ever set from a row with a
        // duration and its dereference is valid. The strict comparison keeps the earlier row on a
        // tie. With no transaction at all the result is empty.
        if (row.transactionDuration &&
            (!longest || *row.transactionDuration > *longest->transactionDuration)) {
            longest = row;
        }
    }
    return longest;
}

// Call it only when m_unanswered has entries: an empty map would still give a sentence, about "0
// nodes". One node "a" gives "1 node didn’t answer (a); its clients aren’t shown."
QString ActivityMonitorModel::unansweredSummary() const {
    const qsizetype n = m_unanswered.size();
    // QMap keeps its keys in ascending order.
    const QStringList nodes = m_unanswered.keys();
    return QString::number(n) + (n == 1 ? QStringLiteral(" node") : QStringLiteral(" nodes")) +
           QStringLiteral(" didn’t answer (") + nodes.join(QStringLiteral(", ")) +
           QStringLiteral("); ") + (n == 1 ? QStringLiteral("its") : QStringLiteral("their")) +
           QStringLiteral(" clients aren’t shown.");
}

QCoro::Task<void> ActivityMonitorModel::cancel(BackendActivity row) {
    co_await interrupt(std::move(row), false);
}

QCoro::Task<void> ActivityMonitorModel::terminate(BackendActivity row) {
    co_await interrupt(std::move(row), true);
}

// The row is taken by value because the coroutine still needs it after suspending, when a caller's
// reference might be gone. The local session and monitor likewise stay alive until the answer has
// been judged.
QCoro::Task<void> ActivityMonitorModel::interrupt(BackendActivity row, bool terminate) {
    QPointer<ActivityMonitorModel> self(this);
    std::shared_ptr<DatabaseSession> session = m_session;
    const std::shared_ptr<const ServerMonitor> monitor = this->monitor();
    const ServerMonitor::Interrupt statement = monitor->interrupt(row, terminate);
    std::optional<QString> failure;
    try {
        const PGStatementResult result =
            co_await session->metaQuery(statement.sql, statement.parameters);
        // A statement can run without an exception and still not have had its effect, so the
        // monitor judges the result too. Both kinds of failure end up as one optional text.
        failure = monitor->interruptFailure(result, row, terminate);
    } catch (...) {
        failure = PGError::from(std::current_exception()).message;
    }
    if (!self) {
        co_return;
    }
    // An empty failure clears the message of an earlier action. The refresh then shows the outcome
    // without waiting for the next poll, even while paused.
    setActionFailure(failure);
    co_await refresh();
}

// The unit follows from the size: 0.25 gives "250 ms", 12.34 gives "12.3 s", 125 gives "2m 5s" and
// 3725 gives "1h 2m", where the last 5 seconds are dropped.
QString durationText(std::optional<double> seconds) {
    if (!seconds) {
        return QString();
    }
    const double value = *seconds;
    // Must come before the conversions to int64_t below, which are undefined for NaN and infinity.
    if (!std::isfinite(value)) {
        return QString();
    }
    if (value < 1) {
        return QString::number(int64_t(std::trunc(value * 1000))) + QStringLiteral(" ms");
    }
    if (value < 60) {
        return QString::asprintf("%.1f s", value);
    }
    // Past the 64-bit range there is nothing sensible to show.
    if (value >= 9.2e18) {
        return QString();
    }
    const int64_t whole = int64_t(value);
    if (value < 3600) {
        return QString::number(whole / 60) + QStringLiteral("m ") + QString::number(whole % 60) +
               QLatin1Char('s');
    }
    return QString::number(whole / 3600) + QStringLiteral("h ") +
           QString::number((whole % 3600) / 60) + QLatin1Char('m');
}

// 0.5 gives "0.50 ms", and 90000 is passed on as 90 seconds and gives "1m 30s". NaN fails both
// comparisons and reaches durationText, which returns an empty text.
QString millisecondsText(double milliseconds) {
    // QString::asprintf ignores the locale: always a decimal point.
    if (milliseconds < 1) {
        return QString::asprintf("%.2f ms", milliseconds);
    }
    if (milliseconds < 1000) {
        return QString::asprintf("%.1f ms", milliseconds);
    }
    return durationText(milliseconds / 1000);
}

QString holderText(const LockWait::Blocker& blocker, DatabaseEngine engine) {
    QString text = QStringLiteral("Held by ") + engine.processLabel(blocker.pid);
    if (!blocker.application.isEmpty()) {
        text += QStringLiteral(" (") + blocker.application + u')';
    } else if (!blocker.user.isEmpty()) {
        text += QStringLiteral(" (") + blocker.user + u')';
    }
    if (!blocker.state.isEmpty()) {
        text += QStringLiteral(", ") + blocker.state;
    }
    // A transaction under one second adds nothing, so the text doesn't end in a count of
    // milliseconds.
    if (blocker.transactionSeconds && *blocker.transactionSeconds >= 1) {
        text += QStringLiteral(" for ") + durationText(blocker.transactionSeconds);
    }
    return text;
}

} // namespace velto
