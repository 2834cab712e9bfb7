#pragma once

// The floating notices over the top of a window's content: the connection banner
// ("Connection lost. Reconnecting…", then the session's reconnect notice) and the
// transaction notice banner. Both read their model and clear one property; their
// auto-dismiss waits run on the given clock (NoticeDismissal).

#include <QFrame>

#include <memory>

class QLabel;
class QProgressBar;
class QToolButton;

namespace velto {

class DatabaseSession;
class DeferralClock;
class WorkspaceModel;
class ConnectionNoticeDismissal;
class TransactionNoticeDismissal;

/// The rounded glass-like row both banners draw on.
class BannerRow : public QFrame {
    Q_OBJECT
public:
    explicit BannerRow(QWidget* parent = nullptr);
    QLabel* symbol() const { return m_symbol; }
    QLabel* text() const { return m_text; }
    QToolButton* closeButton() const { return m_close; }
    QProgressBar* spinner() const { return m_spinner; }
    /// The height of a row whose text takes one line.
    int oneLineHeight() const;

protected:
    /// Shows the warning (orange) or success (green) symbol, readable in either appearance.
    void showNoticeSymbol(bool warning);
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_symbol;
    QLabel* m_text;
    QToolButton* m_close;
    QProgressBar* m_spinner;
};

class ConnectionBanner : public BannerRow {
    Q_OBJECT
public:
    ConnectionBanner(std::shared_ptr<DatabaseSession> session, DeferralClock& clock,
                     QWidget* parent = nullptr);
    void refresh();

    /// How many notices the row has announced, one per reconnect that ended.
    int announcements() const { return m_announcements; }

private:
    void announce(bool sameText);

    std::weak_ptr<DatabaseSession> m_session;
    ConnectionNoticeDismissal* m_dismissal;
    // The reconnect whose notice was last announced, and its text.
    int64_t m_announced = -1;
    QString m_announcedText;
    int m_announcements = 0;
};

class TransactionNoticeBanner : public BannerRow {
    Q_OBJECT
public:
    TransactionNoticeBanner(WorkspaceModel& model, DeferralClock& clock, QWidget* parent = nullptr);
    void refresh();

private:
    WorkspaceModel& m_model;
    TransactionNoticeDismissal* m_dismissal;
};

} // namespace velto
