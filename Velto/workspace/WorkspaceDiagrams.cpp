/*
 * Shows the schema diagram in a tab of the workspace window, keeping to one such tab by reusing
 * the first it finds. A reused model is switched to the wanted schema, while a new one gets a tab
 * at the end; in both cases the tab is selected before the table's card is.
 */
#include "Velto/workspace/WorkspaceModel.h"

namespace velto {

std::shared_ptr<DiagramModel> WorkspaceModel::makeDiagramModel(const QString& schema) {
    auto model = std::make_shared<DiagramModel>(m_session, schema, &m_defaults);
    // The hook holds the window weakly: a tab that outlives it opens nothing.
    QPointer<WorkspaceModel> self(this);
    model->openTable = [self](const DiagramGraph::Table& table, bool structure) {
        if (self) {
            self->openDiagramTable(table.schema, table.name, structure);
        }
    };
    return model;
}

std::shared_ptr<DiagramModel> WorkspaceModel::openDiagram(std::optional<QString> schema,
                                                          std::optional<OID> table) {
    const QString name = schema.value_or(m_selectedSchema);
    std::shared_ptr<WorkspaceTab> found;
    for (const auto& t : m_tabs) {
        if (t->diagram()) {
            found = t;
            break;
        }
    }
    std::shared_ptr<DiagramModel> model;
    if (found) {
        model = found->diagram();
        model->setSchema(name);
    } else {
        model = makeDiagramModel(name);
        found = std::make_shared<WorkspaceTab>(WorkspaceTab::Content{model});
        insertTab(int(m_tabs.size()), found);
        tipEvent("openedTab");
    }
    selectTab(found);
    if (table) {
        model->setSelection(table);
        model->setRevealRequest(table);
    }
    // Inserting or newly selecting a tab already schedules a save, but a diagram tab that was
    // selected before goes through neither; without this call its change of schema would schedule
    // none.
    scheduleTabsSave();
    return model;
}

} // namespace velto
