// The few model operations that exist for the table tab's view and its grid menu.

#include "Velto/table/TableBrowserModel.h"

#include "VeltoCore/session/DatabaseSession.h"

namespace velto {

void TableBrowserModel::clearEditNote() {
    setEditNote(std::nullopt);
}

QList<RowLink> TableBrowserModel::outgoingLinks(int row, int column) const {
    const auto& catalog = m_session->catalog();
    if (!catalog || row < 0 || row >= rowCount() || column < 0 ||
        column >= m_result.columns.size()) {
        return {};
    }
    const auto found = catalogColumn(m_result.columns[column].name);
    if (!found) {
        return {};
    }
    RowLink::RowValues values;
    for (int c = 0; c < m_result.columns.size(); ++c) {
        const EditValue value = currentValue(row, c);
        // A DEFAULT is not known before the server writes it: it links to nothing.
        if (value.isDefault()) {
            continue;
        }
        values.insert(m_result.columns[c].name,
                      value.isText() ? std::optional<QString>(value.text) : std::nullopt);
    }
    return RowLink::outgoing(*catalog, m_relation.oid, found->number, values);
}

QList<RowLink> TableBrowserModel::incomingLinks(int row) const {
    return referencedBy(row);
}

} // namespace velto
