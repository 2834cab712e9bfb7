/*
 * Answers an inspector's questions from public fields that a test sets directly and can read back.
 * Columns and values are keyed by column alone, so every row gives the same cells, and the row
 * number survives only in recorded writes, the focus and the title. Text and NULL writes go into
 * the list and into the values, so a later read sees them.
 */
#pragma once

// An InspectorSource with one row of cells the test fills in, recording every write.

#include "Velto/query/InspectorSource.h"

#include <QList>
#include <QMap>

namespace velto::test {

class FakeInspectorSource : public InspectorSource {
public:
    struct Write {
        int row = 0;
        int column = 0;
        std::optional<QString> text; ///< none: NULL
        bool operator==(const Write&) const = default;
    };

    std::shared_ptr<DatabaseSession> sessionRef;
    std::optional<GridPosition> focusedCell = GridPosition{0, 0};
    QStringList names{QStringLiteral("value")};
    QMap<int, CatalogColumn> columns;
    QMap<int, EditValue> values;
    bool editable = true;
    QList<Write> writes;

    std::shared_ptr<DatabaseSession> session() const override { return sessionRef; }
    std::optional<GridPosition> focused() const override { return focusedCell; }
    QStringList columnNames() const override { return names; }
    // The lookup is guarded because reading a missing key would give an empty column instead of
    // none.
    std::optional<CatalogColumn> catalogColumn(int column) const override {
        return columns.contains(column) ? std::optional<CatalogColumn>(columns[column])
                                        : std::nullopt;
    }
    // A column the test gave no value reads as NULL.
    EditValue cellText(int, int column) const override {
        return values.value(column, EditValue::null());
    }
    bool isEdited(int, int) const override { return false; }
    bool canEdit(int, int) const override { return editable; }
    void setText(int row, int column, const QString& text) override {
        writes.append({row, column, text});
        values[column] = EditValue::fromText(text);
    }
    // Records one write for each position, so clearing two cells gives two entries.
    void setNull(const QList<GridPosition>& positions) override {
        for (const GridPosition& p : positions) {
            writes.append({p.row, p.column, std::nullopt});
            values[p.column] = EditValue::null();
        }
    }
    std::optional<QList<GridChoice>> valueChoices(int, int) const override { return std::nullopt; }
    // Adds to the list only; cellText goes on giving the earlier value.
    void setValue(int row, int column, const std::optional<QString>& value) override {
        writes.append({row, column, value});
    }
    std::optional<QString> problem(int, int) const override { return std::nullopt; }
    QList<RowLink> references(int, int) const override { return {}; }
    QList<RowLink> referencedBy(int, int) const override { return {}; }
    // Rows count from 0 but titles from 1, so row 0 is "Row 1".
    QString rowTitle(int row) const override {
        return QStringLiteral("Row ") + QString::number(row + 1);
    }
    void focusCell(int row, int column) override { focusedCell = GridPosition{row, column}; }
};

} // namespace velto::test
