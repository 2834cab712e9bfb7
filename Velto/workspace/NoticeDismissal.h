#pragma once

// The auto-dismiss of the floating notices: a success notice leaves after its delay (3 s
// for a transaction notice, 5 s for a reconnect notice) only if it is still the notice
// the wait was started for; error and warning notices stay until closed. Waits run on an
// injectable clock. When the shown notice changes or its row goes away the old wait is
// cut short and still makes its check, so a row replaced by the reconnecting face clears
// a success notice that is still the same.

#include "Velto/workspace/DeferralClock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;
class WorkspaceModel;

class NoticeTimer {
public:
    using Current = std::function<std::optional<QString>()>;
    NoticeTimer(DeferralClock& clock, std::chrono::milliseconds delay, Current current,
                std::function<void()> clear);
    ~NoticeTimer();
    /// The row now shows the notice with that key (none: no row).
    void shown(const std::optional<QString>& key, bool warning);
    bool isWaiting() const { return bool(m_wait); }

private:
    void check(const QString& key);

    DeferralClock& m_clock;
    std::chrono::milliseconds m_delay;
    Current m_current;
    std::function<void()> m_clear;
    std::optional<QString> m_key;
    std::unique_ptr<Deferral> m_wait;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

/// Follows the window's transaction notice: 3 s for a success notice.
class TransactionNoticeDismissal : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds delay{3000};
    TransactionNoticeDismissal(WorkspaceModel& model, DeferralClock& clock,
                               QObject* parent = nullptr);
    const NoticeTimer& timer() const { return m_timer; }

private:
    void follow();
    QPointer<WorkspaceModel> m_model;
    NoticeTimer m_timer;
};

/// Follows the session's reconnect notice: 5 s unless the text says "rolled back"; the
/// row is gone while the session reconnects.
class ConnectionNoticeDismissal : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds delay{5000};
    ConnectionNoticeDismissal(std::shared_ptr<DatabaseSession> session, DeferralClock& clock,
                              QObject* parent = nullptr);
    /// The notice is a warning (it stays) when it says "rolled back".
    static bool isWarning(const QString& text);

private:
    void follow();
    std::weak_ptr<DatabaseSession> m_session;
    NoticeTimer m_timer;
};

} // namespace velto
