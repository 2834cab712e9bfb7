#pragma once

// The sheet that renames a saved query: a field holding its current name, Cancel and
// Rename (disabled while the name, spaces and tabs trimmed, is empty). Return in the field
// renames whatever it holds; the model trims and ignores an empty result.

#include <QDialog>
#include <QUuid>

class QLineEdit;
class QPushButton;

namespace velto {

class WorkspaceModel;

class RenameQuerySheet : public QDialog {
    Q_OBJECT
public:
    RenameQuerySheet(WorkspaceModel& model, QUuid id, QWidget* parent = nullptr);
    QLineEdit* nameField() const { return m_name; }
    QPushButton* renameButton() const { return m_rename; }
    void rename();

private:
    WorkspaceModel& m_model;
    QUuid m_id;
    QLineEdit* m_name;
    QPushButton* m_rename;
};

} // namespace velto
