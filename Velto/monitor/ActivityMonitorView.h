#pragma once

// The content of a monitor tab: a section switcher and the sessions section (counts,
// filter, pause, the live table with its overlay, context menu and end-session question).
// Everything it shows and changes lives in the model. Main thread only.

#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/HealthFindingDetail.h"

#include <QAbstractTableModel>
#include <QMap>
#include <QMessageBox> // QPointer needs the whole type wherever the view is used
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;

class QStackedLayout;
class QTabBar;
class QTableView;
class QToolButton;
class QVBoxLayout;

namespace velto {

class EditRefusalBanner;
class StatsStrip;

/// The rows the sessions table shows, one column list per engine.
class SessionsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Column { id, node, state, duration, query, wait, user, application, client };

    explicit SessionsTableModel(ActivityMonitorModel& monitor, QObject* parent = nullptr);
    void reload();
    const QList<BackendActivity>& rows() const { return m_rows; }
    Column columnAt(int section) const { return m_columns.value(section); }
    int columnOf(Column column) const { return int(m_columns.indexOf(column)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QVariant cellData(const BackendActivity& row, Column column, int role) const;
    bool sameCell(const BackendActivity& a, const BackendActivity& b, Column column) const;

    ActivityMonitorModel& m_monitor;
    QList<Column> m_columns;
    QList<BackendActivity> m_rows;
};

class ActivityMonitorView : public QWidget {
    Q_OBJECT
public:
    /// Opens a statement text in a new query tab of the window; none leaves the menu item
    /// disabled. (The window's model sits above this folder, so it comes as a hook.)
    using OpenQueryTab = std::function<void(const QString&)>;
    /// Opens a table of the window's catalog by schema and name, for the tables pane.
    using OpenTable = std::function<void(const QString& schema, const QString& name)>;

    ActivityMonitorView(std::shared_ptr<ActivityMonitorModel> model, OpenQueryTab newQueryTab,
                        QWidget* parent = nullptr);
    ~ActivityMonitorView() override;

    const std::shared_ptr<ActivityMonitorModel>& model() const { return m_model; }
    void setOpenTable(OpenTable openTable);
    /// Opens a text in a new query tab and runs all of it ("Show Cached Plan"); none
    /// leaves that item disabled. Set it before the queries pane is first shown.
    void setRunQueryTab(std::function<void(const QString&)> run) { m_runQueryTab = std::move(run); }
    const std::function<void(const QString&)>& runQueryTab() const { return m_runQueryTab; }
    /// The window's hooks for the health pane's fixes, queries and tables.
    void setHealthWorkspace(HealthWorkspace workspace);

    /// The switcher's title of a section.
    static QString sectionTitle(MonitorSection section);
    /// "End the session with PID 4711?" on PostgreSQL, "End session 42?" elsewhere.
    static QString endSessionTitle(DatabaseEngine engine, const BackendActivity& row);
    /// "The connection (alice · psql · local socket) is closed and any open transaction is
    /// rolled back."
    static QString endSessionMessage(const BackendActivity& row);

    /// The menu for rows with these identifiers (the first one is used); empty when none
    /// of them is listed. The caller owns it.
    QMenu* contextMenu(const QSet<QString>& ids, QWidget* parent = nullptr);

    // What tests look at.
    QTabBar* switcher() const { return m_switcher; }
    QTableView* table() const { return m_table; }
    SessionsTableModel* rows() const { return m_rows; }
    /// The overlay shown over the table, or null.
    QWidget* overlay() const { return m_overlay; }
    QMessageBox* confirmation() const { return m_confirmation; }
    QLineEdit* filterField() const { return m_filter; }
    QCheckBox* showIdle() const { return m_showIdle; }
    QLabel* note() const { return m_note; }
    QLabel* unansweredLabel() const { return m_unanswered; }
    /// The pane shown for a section other than sessions, once it has been shown.
    QWidget* pane(MonitorSection section) const { return m_panes.value(section); }
    EditRefusalBanner* banner() const { return m_banner; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void syncOverlay();
    void syncSelection();
    void syncConfirmation();
    void syncBanner();
    void syncPolling();
    void syncPane();
    void fitHeader();
    void openQuery(const QString& text);

    std::shared_ptr<ActivityMonitorModel> m_model;
    OpenQueryTab m_newQueryTab;
    OpenTable m_openTable;
    QTabBar* m_switcher = nullptr;
    QWidget* m_sessions = nullptr;
    QLabel* m_otherSection = nullptr;
    QVBoxLayout* m_body = nullptr;
    QMap<MonitorSection, QWidget*> m_panes;
    std::function<void(const QString&)> m_runQueryTab;
    HealthWorkspace m_healthWorkspace;
    StatsStrip* m_strip = nullptr;
    QLineEdit* m_filter = nullptr;
    QCheckBox* m_showIdle = nullptr;
    QToolButton* m_pause = nullptr;
    QLabel* m_note = nullptr;
    QVBoxLayout* m_bannerSlot = nullptr;
    EditRefusalBanner* m_banner = nullptr;
    QLabel* m_unanswered = nullptr;
    QTableView* m_table = nullptr;
    SessionsTableModel* m_rows = nullptr;
    QWidget* m_overlay = nullptr;
    QString m_overlayKey;
    QPointer<QMessageBox> m_confirmation;
    bool m_syncingSelection = false;
    bool m_onScreen = false;
};

} // namespace velto
