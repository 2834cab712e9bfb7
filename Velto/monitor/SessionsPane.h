#pragma once

// The sessions section of a monitor tab: the counts strip, filter, idle toggle and pause,
// the notes on what the account can't see and which nodes didn't answer, the banner of a
// failed action, and the live table with its overlay, row menu and end-session question.
// It polls while it is on screen. Everything it shows and changes lives in the model.
// Main thread only.

#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/ColumnTable.h"
#include "Velto/monitor/PolledTablePane.h"

#include <QMessageBox> // QPointer needs the whole type wherever the pane is used
#include <QPointer>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpacerItem;
class QToolButton;

namespace velto {

class EditRefusalBanner;
class StaleNotice;
class StatsStrip;

/// The rows the sessions table shows; the columns follow the engine's capabilities.
class SessionsTableModel : public ColumnTable<BackendActivity> {
public:
    enum class Column { id, node, state, duration, query, wait, user, application, client };

    explicit SessionsTableModel(ActivityMonitorModel& monitor, QObject* parent = nullptr);
    void reload();
    int columnOf(Column column) const { return ColumnTable::columnOf(int(column)); }

private:
    ActivityMonitorModel& m_monitor;
};

class SessionsPane : public PolledTablePane {
public:
    /// Opens a statement text in a new query tab; none leaves the menu item disabled.
    using OpenQueryTab = std::function<void(const QString&)>;

    SessionsPane(std::shared_ptr<ActivityMonitorModel> model, OpenQueryTab newQueryTab,
                 QWidget* parent = nullptr);
    ~SessionsPane() override;

    /// "End the session with PID 4711?" on PostgreSQL, "End session 42?" elsewhere.
    static QString endSessionTitle(const ServerMonitor::Capabilities& capabilities,
                                   const BackendActivity& row);
    /// "The connection (alice · psql · local socket) is closed and any open transaction is
    /// rolled back."
    static QString endSessionMessage(const BackendActivity& row);

    /// The menu for rows with these identifiers (the first one is used); empty when none
    /// of them is listed. The caller owns it.
    QMenu* contextMenu(const QSet<QString>& ids, QWidget* parent = nullptr);

    // What tests look at.
    SessionsTableModel* rows() const { return m_rows; }
    QMessageBox* confirmation() const { return m_confirmation; }
    QLineEdit* filterField() const { return m_filter; }
    QCheckBox* showIdle() const { return m_showIdle; }
    /// The note on what the account can't see: a symbol beside its text.
    QWidget* note() const { return m_note; }
    QLabel* unansweredLabel() const { return m_unanswered; }
    /// Shown while the rows are those of an earlier read that a later one couldn't replace.
    StaleNotice* staleNotice() const { return m_stale; }
    EditRefusalBanner* banner() const { return m_banner; }

protected:
    void selectionEdited(const QVariantList& ids) override;
    QMenu* rowMenu(const QVariant& id, bool onSelection) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void syncOverlay();
    void syncConfirmation();
    void syncBanner();
    void fitHeader();
    void fitHeaderOnce();
    void openQuery(const QString& text);

    std::shared_ptr<ActivityMonitorModel> m_model;
    OpenQueryTab m_newQueryTab;
    StatsStrip* m_strip = nullptr;
    /// The strip's own line above the controls, where the row cannot hold both.
    QWidget* m_stripLine = nullptr;
    QSpacerItem* m_headerStretch = nullptr;
    QLineEdit* m_filter = nullptr;
    QCheckBox* m_showIdle = nullptr;
    QToolButton* m_pause = nullptr;
    QWidget* m_note = nullptr;
    QVBoxLayout* m_bannerSlot = nullptr;
    EditRefusalBanner* m_banner = nullptr;
    QLabel* m_unanswered = nullptr;
    StaleNotice* m_stale = nullptr;
    SessionsTableModel* m_rows = nullptr;
    QPointer<QMessageBox> m_confirmation;
    /// A fit, or a rebuild of the strip, is under way; a resize during it sets m_refit.
    bool m_fitting = false;
    bool m_refit = false;
};

} // namespace velto
