#pragma once

// The content of a monitor tab: a section switcher over the sections the session's monitor
// offers, the sessions section, and each other section's pane, made on first show and
// kept. Everything it shows and changes lives in the model. Main thread only.

#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/HealthFindingDetail.h"
#include "Velto/monitor/SessionsPane.h"

#include <QMap>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QTabBar;
class QTableView;
class QVBoxLayout;

namespace velto {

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

    /// The sessions section's menu for rows with these identifiers; see SessionsPane.
    QMenu* contextMenu(const QSet<QString>& ids, QWidget* parent = nullptr) {
        return m_sessions->contextMenu(ids, parent);
    }

    // What tests look at.
    QTabBar* switcher() const { return m_switcher; }
    SessionsPane* sessions() const { return m_sessions; }
    QTableView* table() const { return m_sessions->table(); }
    SessionsTableModel* rows() const { return m_sessions->rows(); }
    /// The overlay shown over the sessions table, or null.
    QWidget* overlay() const { return m_sessions->overlay(); }
    QMessageBox* confirmation() const { return m_sessions->confirmation(); }
    QLineEdit* filterField() const { return m_sessions->filterField(); }
    QCheckBox* showIdle() const { return m_sessions->showIdle(); }
    QWidget* note() const { return m_sessions->note(); }
    QLabel* unansweredLabel() const { return m_sessions->unansweredLabel(); }
    /// The pane shown for a section other than sessions, once it has been shown.
    QWidget* pane(MonitorSection section) const { return m_panes.value(section); }
    EditRefusalBanner* banner() const { return m_sessions->banner(); }

private:
    void sync();
    void syncPane();

    std::shared_ptr<ActivityMonitorModel> m_model;
    OpenQueryTab m_newQueryTab;
    OpenTable m_openTable;
    QTabBar* m_switcher = nullptr;
    SessionsPane* m_sessions = nullptr;
    QLabel* m_otherSection = nullptr;
    QVBoxLayout* m_body = nullptr;
    QMap<MonitorSection, QWidget*> m_panes;
    std::function<void(const QString&)> m_runQueryTab;
    HealthWorkspace m_healthWorkspace;
};

} // namespace velto
