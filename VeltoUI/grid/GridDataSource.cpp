/*
 * Supplies the defaults a concrete source inherits: a lifetime token made per object, gutter
 * labels counted from 1, edit text taken from cell(), and no saved layout.
 */
#include "VeltoUI/grid/GridDataSource.h"

#include <QLocale>

namespace velto {

GridDataSource::GridDataSource() : m_lifetime(std::make_shared<const char>()) {}

// A copy is another object: it gets its own lifetime.
GridDataSource::GridDataSource(const GridDataSource&) : GridDataSource() {}

// Leaves m_lifetime alone: weak pointers already handed out keep tracking this object, which lives
// on.
GridDataSource& GridDataSource::operator=(const GridDataSource&) {
    return *this;
}

GridDataSource::~GridDataSource() = default;

QString GridDataSource::rowLabel(int row) const {
    return QLocale().toString(qint64(row) + 1);
}

QString GridDataSource::widestRowLabel() const {
    const int n = rowCount();
    if (n < 1) {
        return QStringLiteral("0");
    }
    return rowLabel(n - 1);
}

std::optional<QString> GridDataSource::editText(int row, int column) const {
    GridCell c = cell(row, column);
    if (c.isNull) {
        return std::nullopt;
    }
    return std::move(c.text);
}

std::optional<GridColumnLayout> GridDataSource::columnLayout() const {
    return std::nullopt;
}

} // namespace velto
