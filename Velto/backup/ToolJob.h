#pragma once

// One run of pg_dump, pg_restore or psql as the sheets show it: the state, when it
// started, the last informative line of the program's output and how many there were.
// The job knows no program: the sheet hands it an operation that runs one through the
// tool runner. Main thread only; lines from a run that outlives its job are dropped.

#include "VeltoCore/tools/PGTools.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velto {

class ToolJob : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { idle, running, finished, failed, stopped };
        Kind kind = Kind::idle;
        QString message; ///< failed
        static State failed(QString text) { return {Kind::failed, std::move(text)}; }
        bool operator==(const State&) const = default;
    };
    using LineHandler = std::function<void(const QString& line)>;
    using Operation =
        std::function<QCoro::Task<void>(LineHandler lines, std::shared_ptr<ToolStop> stop)>;

    explicit ToolJob(QObject* parent = nullptr);

    const State& state() const { return m_state; }
    bool isRunning() const { return m_state.kind == State::Kind::running; }
    QDateTime started() const { return m_started; }
    const QString& activity() const { return m_activity; }
    int64_t steps() const { return m_steps; }
    /// What the program's server session waits for while it runs ("Waiting for a lock on
    /// “orders”, held by process 4242"); none when it doesn't wait, and when no run is on.
    const std::optional<QString>& waiting() const { return m_waiting; }
    /// Set by whoever watches the server (ToolLockWait); ignored while no run is on.
    void setWaiting(std::optional<QString> waiting);

    /// Runs `operation`; `finish` runs after a success only. Start only while none runs.
    void start(Operation operation, std::function<void()> finish);
    /// A run that cannot begin (no connection to hand the program): failed at once.
    void fail(QString message);
    /// The Stop buttons: SIGINT to the program, SIGTERM after `escalation`, SIGKILL after
    /// another `escalation`.
    void stop();
    std::chrono::milliseconds escalation{5000}; ///< tests shorten it

    void handleLine(const QString& line);
    /// The routine lines that are not shown ("reading ", "last built-in OID", …).
    static bool isRoutineLine(const QString& line);

signals:
    void stateChanged();
    void startedChanged();
    void activityChanged();
    void stepsChanged();
    void waitingChanged();

private:
    static QCoro::Task<void> perform(QPointer<ToolJob> job, Operation operation,
                                     std::function<void()> finish, std::shared_ptr<ToolStop> stop);
    void setState(State state);

    State m_state;
    QDateTime m_started = QDateTime::currentDateTime();
    QString m_activity;
    int64_t m_steps = 0;
    std::optional<QString> m_waiting;
    std::shared_ptr<ToolStop> m_stop;
};

} // namespace velto
