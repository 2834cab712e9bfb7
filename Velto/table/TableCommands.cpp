// The table tab's side of the menu bar and the toolbar: the commands that work on whichever
// mode is showing, and the signals the window's chrome follows.

#include "Velto/table/TableBrowserModel.h"

namespace velto {

int TableBrowserModel::activeFilterCount() const {
    // The same test as hasActiveFilter: a raw text of spaces is still a filter the user set.
    if (m_query.rawWhere && !m_query.rawWhere->isEmpty()) {
        return 1;
    }
    return int(m_query.activeFilters().size());
}

bool TableBrowserModel::hasUnsavedChanges() const {
    return m_mode == Mode::structure ? hasStructureEdits() : !m_changes.isEmpty();
}

void TableBrowserModel::reviewChanges() {
    // The same flags the pending bars' Review links set, so the views open one sheet.
    if (m_mode == Mode::data) {
        setShowReview(true);
    } else if (m_structure) {
        m_structure->setShowReview(true);
    }
}

void TableBrowserModel::discardCurrentChanges() {
    if (m_mode == Mode::data) {
        discardChanges();
    } else if (m_structure) {
        m_structure->discardChanges();
    }
}

QList<QMetaObject::Connection> TableBrowserModel::followChrome(QObject* receiver,
                                                               std::function<void()> changed) {
    QList<QMetaObject::Connection> links;
    for (auto signal : {&TableBrowserModel::modeChanged, &TableBrowserModel::queryChanged,
                        &TableBrowserModel::showFiltersChanged}) {
        links.append(connect(this, signal, receiver, changed));
    }
    return links;
}

} // namespace velto
