/*
 * Runs one operation and publishes its course as state, activity and step count. start() enters
 * the running state and launches perform(), a coroutine that awaits the operation and turns its
 * result or exception into finished, stopped or failed. Output comes back through queued calls to
 * handleLine(). stop() only signals the shared ToolStop; the state changes when the operation
 * itself ends.
 */
#include "Velto/backup/ToolJob.h"

#include "ClientCore/PGError.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>

namespace velto {

ToolJob::ToolJob(QObject* parent) : QObject(parent) {}

void ToolJob::setState(State state) {
    // An equal state is not announced: failing twice in a row with the same message emits
    // stateChanged() once.
    if (m_state != state) {
        m_state = std::move(state);
        // Cleared before stateChanged(), so whoever reacts to the end of a run no longer finds a
        // waiting text.
        if (!isRunning() && m_waiting) {
            m_waiting.reset();
            emit waitingChanged();
        }
        emit stateChanged();
    }
}

void ToolJob::setWaiting(std::optional<QString> waiting) {
    // A lock answer that arrives after the run ended becomes none instead of lingering beside the
    // outcome.
    if (!isRunning()) {
        waiting.reset();
    }
    if (m_waiting != waiting) {
        m_waiting = std::move(waiting);
        emit waitingChanged();
    }
}

void ToolJob::start(Operation operation, std::function<void()> finish) {
    setState({State::Kind::running, {}});
    m_started = QDateTime::currentDateTime();
    emit startedChanged();
    if (!m_activity.isEmpty()) {
        m_activity.clear();
        emit activityChanged();
    }
    if (m_steps != 0) {
        m_steps = 0;
        emit stepsChanged();
    }
    // Each run gets its own stop object, so a stop asked of an earlier run can't end this one. The
    // escalation is copied here; changing it later affects the next run only.
    m_stop = std::make_shared<ToolStop>();
    m_stop->escalation = escalation;
    perform(QPointer<ToolJob>(this), std::move(operation), std::move(finish), m_stop);
}

// Goes to failed without passing through running, and sets the start time before the state is
// announced.
void ToolJob::fail(QString message) {
    m_started = QDateTime::currentDateTime();
    emit startedChanged();
    setState(State::failed(std::move(message)));
}

void ToolJob::stop() {
    // m_stop outlives its run, hence the check that one is still on.
    if (m_stop && isRunning()) {
        m_stop->stop();
    }
}

QCoro::Task<void> ToolJob::perform(QPointer<ToolJob> job, Operation operation,
                                   std::function<void()> finish, std::shared_ptr<ToolStop> stop) {
    // Each line takes its own turn on the main thread and finds the job only if it lives.
    LineHandler lines = [job](const QString& line) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [job, line] {
                if (job) {
                    job->handleLine(line);
                }
            },
            Qt::QueuedConnection);
    };
    State end;
    try {
        co_await operation(std::move(lines), std::move(stop));
        end = {State::Kind::finished, {}};
    } catch (const PGError& e) {
        end = e.kind == PGError::Kind::cancelled ? State{State::Kind::stopped, {}}
                                                 : State::failed(e.message);
    } catch (const std::exception& e) {
        end = State::failed(QString::fromUtf8(e.what()));
    }
    // The job may have been deleted during the await; then neither the state nor `finish` has
    // anyone to serve.
    if (!job) {
        co_return;
    }
    job->setState(end);
    // Slots of stateChanged() may delete the job, so nothing after setState() touches it; `finish`
    // lives in the coroutine's own frame.
    if (end.kind == State::Kind::finished && finish) {
        finish();
    }
}

bool ToolJob::isRoutineLine(const QString& line) {
    static const char* const prefixes[] = {
        "reading ",        "identifying ",    "finding ",           "flagging ",
        "saving encoding", "saving standard", "saving search_path", "last built-in OID"};
    for (const char* prefix : prefixes) {
        if (line.startsWith(QLatin1String(prefix))) {
            return true;
        }
    }
    return false;
}

// With a tool named pg_restore, "pg_restore: creating TABLE orders" is shown as "Creating TABLE
// orders".
void ToolJob::handleLine(const QString& line) {
    QString rest = line;
    for (PGTool tool : PGTools::allTools) {
        const QString prefix = PGTools::rawValue(tool) + QStringLiteral(": ");
        if (rest.startsWith(prefix)) {
            rest.remove(0, prefix.size());
        }
    }
    // The empty check also guards rest[0] below.
    if (rest.isEmpty() || isRoutineLine(rest)) {
        return;
    }
    // The first user-perceived character, upper-cased by the full mapping (ß → SS).
    qsizetype first = 1;
    if (rest[0].isHighSurrogate() && rest.size() > 1) {
        first = 2;
    }
    // Combining marks belong to the character before them: "e" followed by U+0301 gives first = 2,
    // and both are upper-cased together.
    while (first < rest.size() && (rest[first].category() == QChar::Mark_NonSpacing ||
                                   rest[first].category() == QChar::Mark_Enclosing ||
                                   rest[first].category() == QChar::Mark_SpacingCombining)) {
        ++first;
    }
    const QString activity = rest.left(first).toUpper() + rest.mid(first);
    // A repeated text is not announced again but still counts: three equal lines give one
    // activityChanged() and three steps.
    if (activity != m_activity) {
        m_activity = activity;
        emit activityChanged();
    }
    ++m_steps;
    emit stepsChanged();
}

} // namespace velto
