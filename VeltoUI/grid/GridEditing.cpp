#include "VeltoUI/grid/GridEditing.h"

namespace velto {

GridNotifications& GridNotifications::center() {
    static GridNotifications* c = new GridNotifications; // lives as long as the process
    return *c;
}

namespace GridEditing {

void postGridEndEditing(const GridDataSource* source, bool keep) {
    emit GridNotifications::center().endEditing(source, keep);
}

void postGridRefreshCells(const GridDataSource* source) {
    emit GridNotifications::center().refreshCells(source);
}

} // namespace GridEditing

} // namespace velto
