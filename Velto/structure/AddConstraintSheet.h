#pragma once

// The sheet that defines one new check, unique, primary-key or foreign-key constraint of
// the table in a structure tab. It writes the definition from a few fields per kind, lets
// a foreign key pick its table from the catalog (filling in that table's key), and runs
// nothing: Add Constraint appends the constraint to the draft as one undoable edit.
// Window-modal; closing it clears the model's flag.

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/structure/TableDesign.h"
#include "sql/SQLDialect.h"

#include <QDialog>
#include <QPointer>

#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velto {

class ColumnPicker;
class SQLPreview;
class SheetFooter;
class StructureModel;

class AddConstraintSheet : public QDialog {
    Q_OBJECT
public:
    struct Fields {
        ConstraintKind kind = ConstraintKind::check;
        QString name;
        QString expression;
        QString columns;
        std::optional<OID> referenced;
        QString referencedColumns;
        QString onDelete = QStringLiteral("NO ACTION");
        QString onUpdate = QStringLiteral("NO ACTION");
        bool notValid = false;
    };

    explicit AddConstraintSheet(StructureModel& model, QWidget* parent = nullptr);

    static const QStringList& referentialActions();
    /// A primary key not marked dropped.
    static bool hasPrimaryKey(const TableDesign& draft);
    /// Tables (not partitions) a foreign key may reference, by schema then name; SQLite:
    /// of the draft's schema only.
    static QList<CatalogRelation> referenceableTables(const Catalog* catalog,
                                                      const TableDesign& draft);
    static QString definition(const Fields& fields, const Catalog* catalog, SQLDialect dialect);
    static bool isComplete(const Fields& fields);

    Fields fields() const { return m_fields; }
    QComboBox* kindPicker() const { return m_kind; }
    QLineEdit* columnsField() const { return m_columns; }
    QComboBox* referencesPicker() const { return m_references; }
    QLineEdit* referencedColumnsField() const { return m_referencedColumns; }
    QComboBox* onDeletePicker() const { return m_onDelete; }
    QLineEdit* conditionField() const { return m_expression; }
    QLineEdit* nameField() const { return m_name; }
    QLabel* primaryKeyNote() const { return m_note; }
    QCheckBox* notValidToggle() const { return m_notValid; }
    SQLPreview* preview() const { return m_preview; }
    QPushButton* addButton() const { return m_add; }

    void add();

private:
    void readFields();
    void refresh();
    void fillReferencedColumns();

    QPointer<StructureModel> m_model;
    SQLDialect m_dialect;
    Fields m_fields;
    bool m_refreshing = false;
    QComboBox* m_kind;
    QWidget* m_columnsRow;
    QLineEdit* m_columns;
    ColumnPicker* m_picker;
    QWidget* m_foreignRows;
    QComboBox* m_references;
    QLineEdit* m_referencedColumns;
    QComboBox* m_onDelete;
    QComboBox* m_onUpdate;
    QWidget* m_checkRow;
    QLineEdit* m_expression;
    QLineEdit* m_name;
    QLabel* m_note;
    QGroupBox* m_notValidBox = nullptr;
    QCheckBox* m_notValid = nullptr;
    SQLPreview* m_preview;
    SheetFooter* m_footer;
    QPushButton* m_add;
};

} // namespace velto
