#pragma once

// The sheet that defines one new index of the table in a structure tab. It runs nothing:
// Add Index appends the index to the model's draft as one undoable edit, and the index is
// created with the tab's other pending changes. What it offers (methods, a partial-index
// condition, uniqueness, a concurrent build) follows the engine; the preview shows the
// exact statement as the user types. Window-modal; closing it clears the model's flag.

#include "VeltoCore/structure/TableDesign.h"
#include "sql/SQLDialect.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velto {

class ColumnPicker;
class SQLPreview;
class SheetFooter;
class StructureModel;

class AddIndexSheet : public QDialog {
    Q_OBJECT
public:
    /// The sheet's fields, as typed.
    struct Fields {
        QString keys;
        QString name;
        bool isUnique = false;
        QString method = QStringLiteral("btree");
        QString predicate;
        bool concurrently = false;
    };

    explicit AddIndexSheet(StructureModel& model, QWidget* parent = nullptr);

    /// The methods offered, stored lower-case, in order; none: no picker.
    static QStringList indexMethods(SQLDialect dialect);
    /// Unique is possible: the method is btree, or any method on SQL Server.
    static bool canBeUnique(const QString& method, SQLDialect dialect);
    /// The index the fields make (a fresh id each time).
    static IndexDesign design(const Fields& fields, SQLDialect dialect);
    static QString footer(SQLDialect dialect);

    Fields fields() const;
    QLineEdit* keysField() const { return m_keys; }
    QLineEdit* nameField() const { return m_name; }
    QComboBox* methodPicker() const { return m_method; }
    QCheckBox* uniqueToggle() const { return m_unique; }
    QLineEdit* predicateField() const { return m_predicate; }
    QCheckBox* concurrentlyToggle() const { return m_concurrently; }
    QLabel* concurrentlyFooter() const { return m_concurrentlyFooter; }
    SQLPreview* preview() const { return m_preview; }
    QPushButton* addButton() const { return m_add; }

    /// Appends the design to the draft, shows the indexes section and closes.
    void add();

private:
    void refresh();

    QPointer<StructureModel> m_model;
    SQLDialect m_dialect;
    QLineEdit* m_keys;
    ColumnPicker* m_picker;
    QComboBox* m_method = nullptr;
    QCheckBox* m_unique;
    QLineEdit* m_predicate = nullptr;
    QLineEdit* m_name;
    QCheckBox* m_concurrently = nullptr;
    QLabel* m_concurrentlyFooter = nullptr;
    SQLPreview* m_preview;
    SheetFooter* m_footer;
    QPushButton* m_add;
};

} // namespace velto
