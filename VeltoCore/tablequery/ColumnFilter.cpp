#include "VeltoCore/tablequery/ColumnFilter.h"

#include <QRandomGenerator>

namespace velto {

quint64 ColumnFilter::newID() {
    // Redraw 0 rather than map it elsewhere, which would make one value twice as likely.
    quint64 id = 0;
    while (id == 0) {
        id = QRandomGenerator::global()->generate64();
    }
    return id;
}

ColumnFilter ColumnFilter::make(QString column, FilterOperator op, QString value) {
    return ColumnFilter{newID(), std::move(column), op, std::move(value), true};
}

} // namespace velto
