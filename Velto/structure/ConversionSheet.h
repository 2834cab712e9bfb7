#pragma once

// The sheet in which the user writes how an existing column's stored values become values
// of its new type: the column's conversion in the draft, set or removed as one undoable
// edit ("Change Conversion"). It runs nothing. It works on a copy of the column taken when
// it opened, so its texts keep that name and type. Window-modal; closing it clears the
// model's conversion column.

#include "VeltoCore/structure/TableDesign.h"
#include "sql/SQLDialect.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velto {

class StructureModel;

class ConversionSheet : public QDialog {
    Q_OBJECT
public:
    ConversionSheet(StructureModel& model, ColumnDesign column, QWidget* parent = nullptr);

    /// The sheet shown when the draft has no column with the asked id: nothing in it but
    /// Escape, and closing it clears the model's conversion column too.
    static QDialog* empty(StructureModel& model, QWidget* parent);

    /// A plain cast of the column to its new type: CAST(q AS t) on SQLite, else q::t.
    static QString defaultExpression(const ColumnDesign& column, SQLDialect dialect);

    QLabel* explanation() const { return m_explanation; }
    QLabel* fieldLabel() const { return m_label; }
    QLineEdit* field() const { return m_field; }
    /// None while the column has no conversion.
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* setButton() const { return m_set; }

    void setConversion();
    void removeConversion();

private:
    QPointer<StructureModel> m_model;
    ColumnDesign m_column;
    QLabel* m_explanation;
    QLabel* m_label;
    QLineEdit* m_field;
    QPushButton* m_remove = nullptr;
    QPushButton* m_set;
};

} // namespace velto
