#pragma once

// Under a running statement: when the session's own connection waits for a lock, which
// object it waits for, who holds it and for how long, and a link to that session in the
// monitor. It looks once a second while on screen, the first time a second after it came
// (a statement that ends sooner never triggers a lookup). Main thread only.

#include "Velto/monitor/Poller.h"
#include "VeltoCore/monitor/MonitorRows.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace velto {

class LockWaitNotice : public QWidget {
public:
    /// Shows a session of the server in the activity monitor.
    using ShowSession = std::function<void(int32_t pid)>;
    static constexpr std::chrono::milliseconds interval{1000};

    LockWaitNotice(std::shared_ptr<DatabaseSession> session, ShowSession showSession,
                   QWidget* parent = nullptr);

    const std::optional<LockWait>& wait() const { return m_wait; }
    /// Shows a lock wait (what each lookup does with its answer).
    void setWait(std::optional<LockWait> wait);
    Poller& poller() { return m_poller; }

    // What tests look at.
    QLabel* targetLabel() const { return m_target; }
    QLabel* holderLabel() const { return m_holder; }
    QLabel* queryLabel() const { return m_query; }
    QPushButton* showButton() const { return m_show; }

    /// As wide as its texts on one line, but no wider than its maximum width; its height is
    /// that of its texts wrapped at the width it takes, wherever it stands (a layout that
    /// centres it asks for its height at the layout's whole width).
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void lookLater();
    int oneLineWidth() const;
    /// Cuts the one-line parts (the holder's statement, the show link) to `width`, with "…".
    void elideLines(int width);

    std::weak_ptr<DatabaseSession> m_session;
    DatabaseEngine m_engine;
    ShowSession m_showSession;
    std::optional<LockWait> m_wait;
    Poller m_poller;
    QWidget* m_box = nullptr;
    QLabel* m_lock = nullptr;
    QLabel* m_target = nullptr;
    QLabel* m_holder = nullptr;
    QLabel* m_query = nullptr;
    QPushButton* m_show = nullptr;
    QString m_queryLine; ///< the holder's statement on one line, before it is cut to fit
    QString m_showText;  ///< the show link's whole text
};

} // namespace velto
