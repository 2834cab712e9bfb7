/*
 * Shows either a cell inspector for the focused cell of the selected tab or the empty state.
 * Signals from the workspace, the session and the bound objects all lead to reevaluate(), which
 * describes the current tab in a fresh Binding, reconnects if its objects differ from the last
 * one, and then moves, replaces or retires the cell inspector. The inspector refers to its source,
 * so a shared keep-alive travels with it and is handed over when it is retired.
 */
#include "Velto/inspector/InspectorView.h"
#include "VeltoUI/style/Palette.h"

#include "Velto/inspector/CellInspector.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/ResultEditor.h"
#include "Velto/query/StatementRun.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"

#include "VeltoUI/states/EmptyStateView.h"

#include "VeltoCore/session/DatabaseSession.h"

#include <QVBoxLayout>

namespace velto {

/// What the panel shows from: the tab, its model as the source, and the objects whose
/// signals say the source's answers may have changed. Identity only; nothing is owned
/// but the keep-alive.
struct InspectorView::Binding {
    const WorkspaceTab* tab = nullptr;
    InspectorSource* source = nullptr;
    // Typed as void so that a table model and a query model fit the same field.
    std::shared_ptr<void> keepAlive;
    // The same object as source, seen as a QObject so that bind() can cast it to its class and
    // pick the signals.
    QObject* model = nullptr;
    QObject* run = nullptr;
    QObject* editor = nullptr;
    // Asked anew at each call: for a query tab the answer changes with the selected run.
    std::function<const GridDataSource*()> grid;

    // The model, the keep-alive and the grid function follow from the source, so they need no
    // comparison, and a std::function could not be compared anyway. The run and the editor can
    // change while the source stays the same.
    bool sameObjects(const Binding& other) const {
        return tab == other.tab && source == other.source && run == other.run &&
               editor == other.editor;
    }
};

InspectorView::InspectorView(WorkspaceModel& model, UserDefaults* defaults, QWidget* parent)
    : QWidget(parent), m_model(model), m_defaults(defaults),
      m_binding(std::make_unique<Binding>()) {
    setObjectName(QStringLiteral("inspector"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_empty = new EmptyStateView(
        QStringLiteral("Nothing selected"), QStringLiteral("square.dashed"),
        QStringLiteral(
            "Select a cell to see its whole value, edit it, and see the rest of its row."),
        Palette::secondary(*this), true, nullptr, this);
    m_empty->setObjectName(QStringLiteral("inspectorEmpty"));
    m_layout->addWidget(m_empty);

    for (auto signal : {&WorkspaceModel::selectedTabIDChanged, &WorkspaceModel::tabsChanged,
                        &WorkspaceModel::selectedSchemaChanged}) {
        // The selected schema matters too, because the row part words its link titles against it.
        connect(&m_model, signal, this, &InspectorView::reevaluate);
    }
    if (const auto& session = m_model.session()) {
        for (auto signal :
             {&DatabaseSession::isReadOnlyChanged, &DatabaseSession::catalogGenerationChanged}) {
            connect(session.get(), signal, this, &InspectorView::reevaluate);
        }
    }
    reevaluate();
}

// The source's signals are cut before the cell is retired: the draft written at that moment may
// make the source notify, and that must not start a re-evaluation in a panel being destroyed.
InspectorView::~InspectorView() {
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) {
        disconnect(connection);
    }
    retireCell();
}

void InspectorView::reevaluate() {
    // A source's writer may notify while the panel is already updating for it.
    if (m_updating) {
        // The running call goes round its loop once more, so the change is neither lost nor
        // handled in a nested call.
        m_again = true;
        return;
    }
    m_updating = true;
    do {
        m_again = false;
        Binding next;
        const std::shared_ptr<WorkspaceTab> tab = m_model.selectedTab();
        next.tab = tab.get();
        if (tab) {
            if (auto table = std::dynamic_pointer_cast<TableBrowserModel>(tab->table())) {
                next.source = table.get();
                next.model = table.get();
                // Taken before the move below empties the shared pointer. The raw pointer in the
                // lambda stays good as long as the keep-alive is held.
                const GridDataSource* grid = table.get();
                next.grid = [grid] { return grid; };
                next.keepAlive = std::move(table);
            } else if (std::shared_ptr<QueryEditorModel> query = tab->query()) {
                next.source = query.get();
                next.model = query.get();
                if (const StatementRunRef run = query->selectedRun()) {
                    next.run = run.get();
                    next.editor = run->editor().get();
                }
                // A weak pointer, since the function itself does not keep the model alive; once
                // the model is gone it answers null.
                QPointer<QueryEditorModel> weak(query.get());
                next.grid = [weak]() -> const GridDataSource* {
                    if (!weak) {
                        return nullptr;
                    }
                    return weak->selectedRun().get();
                };
                next.keepAlive = std::move(query);
            }
        }
        // Most signals change values, not objects, and then the existing connections stay as they
        // are.
        if (!m_binding->sameObjects(next)) {
            bind(next);
        }
        const std::optional<GridPosition> focused =
            next.source ? next.source->focused() : std::nullopt;
        if (!focused) {
            // With the same source the inspector is kept and only pointed at the cell, even if the
            // position is unchanged, as its value may have changed. A different source needs a new
            // inspector, because the source is fixed at construction.
            showEmpty();
        } else if (m_cell && m_cellSource == next.source) {
            m_cell->setInspectedCell(*focused);
        } else {
            // Must come before the two assignments: it hands m_cellKeepAlive, still the old
            // source's owner, to the old inspector.
            retireCell();
            m_cellSource = next.source;
            m_cellKeepAlive = next.keepAlive;
            m_cell =
                new CellInspector(*next.source, *focused, m_model, next.grid, m_defaults, this);
            m_layout->addWidget(m_cell);
            m_empty->hide();
            m_cell->show();
        }
    } while (m_again);
    m_updating = false;
}

void InspectorView::bind(const Binding& binding) {
    // Without this, objects of the previous tab would go on triggering the panel, and a rebind to
    // the same model would connect it twice.
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) {
        disconnect(connection);
    }
    m_connections.clear();
    *m_binding = binding;
    auto follow = [this](auto* sender, auto signal) {
        m_connections.append(connect(sender, signal, this, &InspectorView::reevaluate));
    };
    if (binding.tab) {
        follow(const_cast<WorkspaceTab*>(binding.tab), &WorkspaceTab::contentChanged);
    }
    // A failed cast, also of a null model, gives null, so just the signals of the class at hand
    // are connected.
    if (auto* table = qobject_cast<TableBrowserModel*>(binding.model)) {
        for (auto signal :
             {&TableBrowserModel::focusedChanged, &TableBrowserModel::resultChanged,
              &TableBrowserModel::contentTokenChanged, &TableBrowserModel::columnsTokenChanged,
              &TableBrowserModel::changesChanged, &TableBrowserModel::isCommittingChanged,
              &TableBrowserModel::rejectedValuesChanged, &TableBrowserModel::statusChanged,
              &TableBrowserModel::queryChanged}) {
            follow(table, signal);
        }
    }
    if (auto* query = qobject_cast<QueryEditorModel*>(binding.model)) {
        for (auto signal : {&QueryEditorModel::focusedChanged, &QueryEditorModel::runsChanged,
                            &QueryEditorModel::selectedRunIDChanged}) {
            follow(query, signal);
        }
    }
    // When the run replaces its editor, editorChanged leads to reevaluate(), which sees the other
    // address and binds again.
    if (auto* run = qobject_cast<StatementRun*>(binding.run)) {
        for (auto signal : {&StatementRun::resultChanged, &StatementRun::contentTokenChanged,
                            &StatementRun::planChanged, &StatementRun::editorChanged,
                            &StatementRun::orderChanged}) {
            follow(run, signal);
        }
    }
    if (auto* editor = qobject_cast<ResultEditor*>(binding.editor)) {
        follow(editor, &ResultEditor::pendingEditsChanged);
        follow(editor, &ResultEditor::rejectedValuesChanged);
    }
}

void InspectorView::showEmpty() {
    // Does nothing if no cell is shown, so repeated calls do no harm.
    retireCell();
    m_empty->show();
}

void InspectorView::retireCell() {
    if (!m_cell) {
        return;
    }
    // Retired before it goes: its draft reaches its cell while the source still lives,
    // and the deferred deletion keeps the source's owner until then.
    m_cell->retire(std::move(m_cellKeepAlive));
    m_cell->hide();
    m_layout->removeWidget(m_cell);
    // Deferred, because this can run inside a signal that the inspector's own edit set off, with
    // its code still on the stack.
    m_cell->deleteLater();
    m_cell = nullptr;
    m_cellSource = nullptr;
}

} // namespace velto
