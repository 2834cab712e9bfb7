/*
 * Finds which columns differ between a row as loaded and as it is now, and narrows them to those
 * that also have a pending edit; joining names into a phrase is independent of that.
 */
#include "VeltoCore/changes/RowConflict.h"

namespace velto {

namespace {

std::optional<QString> cell(const LoadedValues& values, const QString& column) {
    return values.value(column, std::nullopt);
}

} // namespace

QStringList RowConflict::columnsTheyChanged() const {
    QStringList changed;
    if (!current) {
        return changed;
    }
    for (const QString& column : columns) {
        if (cell(loaded, column) != cell(*current, column)) {
            changed.append(column);
        }
    }
    return changed;
}

QStringList RowConflict::columnsBothChanged() const {
    QStringList both;
    for (const QString& column : columnsTheyChanged()) {
        if (edits.contains(column)) {
            both.append(column);
        }
    }
    return both;
}

QString RowConflict::nameList(const QStringList& names) {
    // `value(0)` yields an empty string for an empty list, so zero and one name share this branch.
    if (names.size() < 2) {
        return names.value(0);
    }
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           names.last();
}

} // namespace velto
