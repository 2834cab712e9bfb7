// The few model operations that exist for the table tab's view.

#include "Velto/table/TableBrowserModel.h"

namespace velto {

void TableBrowserModel::clearEditNote() {
    setEditNote(std::nullopt);
}

} // namespace velto
