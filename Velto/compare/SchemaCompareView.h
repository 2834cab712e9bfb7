#pragma once

// The whole content of a schema compare tab: the header (schema, this database, direction,
// what to compare with, Compare/Stop), the phase's content (progress, failure, idle panel,
// "They match", or the list beside the detail) and the action bar. All state is the
// model's; the view reads it and calls its operations.

#include <QPointer>
#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velto {

class ElidedLabel;
class MigrationScriptSheet;
class SchemaCompareModel;
class WorkspaceModel;

class SchemaCompareView : public QWidget {
    Q_OBJECT
public:
    SchemaCompareView(std::shared_ptr<SchemaCompareModel> model, WorkspaceModel* workspace,
                      QWidget* parent = nullptr);

    QComboBox* schemaPicker() const { return m_schema; }
    QToolButton* directionButton() const { return m_direction; }
    QToolButton* targetMenu() const { return m_target; }
    QPushButton* compareButton() const { return m_compare; }
    /// The current phase's content.
    QWidget* body() const { return m_body; }
    /// None unless compared with differences.
    QWidget* actionBar() const { return m_actionBar; }
    /// The line that says where the last Save wrote its file (hidden until one is saved).
    QWidget* savedNote() const { return m_savedNote; }
    QPointer<MigrationScriptSheet> sheet() const { return m_sheet; }
    /// The label of the target menu's button.
    QString targetTitle() const;
    /// "1 of 2 changes · 1 statement".
    static QString summaryLine(qsizetype included, qsizetype total, qsizetype statements);
    /// "shop and shop_staging have the same schemas."
    QString matchMessage() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshHeader();
    void refreshSchemaPicker();
    void rebuildMenu();
    void rebuildBody();
    void rebuildActionBar();
    void refreshSheet();
    void refreshError();
    void refreshSaved();

    std::shared_ptr<SchemaCompareModel> m_model;
    WorkspaceModel* m_workspace = nullptr;
    QComboBox* m_schema = nullptr;
    ElidedLabel* m_thisName = nullptr;
    QToolButton* m_direction = nullptr;
    QToolButton* m_target = nullptr;
    QPushButton* m_compare = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_actionBar = nullptr;
    QWidget* m_savedNote = nullptr;
    ElidedLabel* m_savedText = nullptr;
    QPointer<MigrationScriptSheet> m_sheet;
    bool m_errorShown = false;
};

} // namespace velto
