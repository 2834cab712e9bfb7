#pragma once

// The sheet that creates a table (a collection on MongoDB) in a schema of the window's
// database: schema, name, comment, columns and constraints, and the statements that will
// create it. It holds the new table as the draft of its own StructureModel; Create runs
// that model's commit, and once the table exists the sheet closes and the table opens in
// a table tab in structure mode. Without a catalog holding the chosen schema it has no
// body, only Cancel. Window-modal, made by the window for WorkspaceModel::isCreatingTable.

#include <QDialog>
#include <QPointer>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velto {

class EditRefusalBanner;
class NewTableColumns;
class SheetFooter;
class SQLPreview;
class StructureModel;
class UndoHistoryHolder;
class WorkspaceModel;

class NewTableSheet : public QDialog {
    Q_OBJECT
public:
    explicit NewTableSheet(WorkspaceModel& workspace, QWidget* parent = nullptr);
    ~NewTableSheet() override;

    /// The window's factory.
    static QDialog* make(WorkspaceModel& workspace, QWidget* parent);

    /// The statements shown: the draft's creation statements, "new_table" standing in for
    /// a blank name (shown as "schema.…").
    static QString previewSQL(const StructureModel& model);

    StructureModel* model() const { return m_model.get(); }
    QComboBox* schemaPicker() const { return m_schema; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* commentField() const { return m_comment; }
    SQLPreview* preview() const { return m_preview; }
    QLabel* failureLine() const;
    QPushButton* createButton() const { return m_create; }
    QPushButton* cancelButton() const { return m_cancel; }
    NewTableColumns* columns() const { return m_columns; }

    void create();

private:
    void makeModel();
    void buildBody();
    void refresh();
    void schemaPicked();
    void created();

    QPointer<WorkspaceModel> m_workspace;
    std::unique_ptr<StructureModel> m_model;
    QVBoxLayout* m_layout;
    QComboBox* m_schema;
    UndoHistoryHolder* m_body = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_comment = nullptr;
    NewTableColumns* m_columns = nullptr;
    SQLPreview* m_preview = nullptr;
    SheetFooter* m_footer = nullptr;
    QPushButton* m_create = nullptr;
    QPushButton* m_cancel;
    EditRefusalBanner* m_refusal = nullptr;
    QWidget* m_bannerSlot = nullptr;
    QPointer<QDialog> m_constraintSheet;
};

} // namespace velto
