#pragma once

// The inspector panel of a workspace window: for a table or query tab whose grid has a
// focused cell, the cell inspector (with the row part) made from that tab's model as its
// InspectorSource; for anything else the "Nothing selected" empty state. It holds no state
// of its own: it follows the selected tab, the tab model's own change signals and the
// session, and re-evaluates on every one of them. A draft typed into the cell inspector
// reaches its cell before the panel moves to another cell, another tab or the empty state.

#include <QMetaObject>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace velto {

class CellInspector;
class EmptyStateView;
class InspectorSource;
class UserDefaults;
class WorkspaceModel;
class WorkspaceTab;

class InspectorView : public QWidget {
    Q_OBJECT
public:
    /// `defaults` keeps "inspectorRowShown"; none: UserDefaults::standard().
    explicit InspectorView(WorkspaceModel& model, UserDefaults* defaults = nullptr,
                           QWidget* parent = nullptr);
    ~InspectorView() override;

    WorkspaceModel& model() const { return m_model; }
    /// The cell inspector shown now; null while the empty state shows.
    CellInspector* cellInspector() const { return m_cell; }
    EmptyStateView* emptyState() const { return m_empty; }

    /// Reads the selected tab and its focused cell again and shows what they ask for.
    void reevaluate();

private:
    struct Binding;
    /// Connects to what the shown source's answers depend on (tab, run, result editor).
    void bind(const Binding& binding);
    void showEmpty();
    void retireCell();

    WorkspaceModel& m_model;
    UserDefaults* m_defaults;
    QVBoxLayout* m_layout;
    EmptyStateView* m_empty;
    CellInspector* m_cell = nullptr;
    InspectorSource* m_cellSource = nullptr;
    std::shared_ptr<void> m_cellKeepAlive;
    std::unique_ptr<Binding> m_binding;
    QList<QMetaObject::Connection> m_connections;
    bool m_updating = false;
    bool m_again = false;
};

} // namespace velto
