#pragma once

// The sheet that drops one role: by default what it owns in the connected database goes
// to an heir and its privileges there go, then the role; the statements show first, and
// a production connection asks for the role's name typed exactly.

#include "Velto/roles/RolesModel.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace velto {

class RoleSQLPreview;

class DropRoleSheet : public QDialog {
    Q_OBJECT
public:
    DropRoleSheet(RolesModel& model, DatabaseRole role, QWidget* parent = nullptr);

    QList<DatabaseRole> heirCandidates() const;
    QStringList statements() const;
    bool canDrop() const;
    bool asksForName() const;
    const QString& heir() const { return m_heir; }

    void setReassign(bool on);
    void setHeir(const QString& heir);
    void setTypedName(const QString& text);

    QPushButton* dropButton() const { return m_drop; }
    QComboBox* heirPicker() const { return m_heirPicker; }
    QLineEdit* nameField() const { return m_nameField; }
    QLabel* explanation() const { return m_explanation; }
    RoleSQLPreview* preview() const { return m_preview; }
    QLabel* errorLabel() const { return m_errorLabel; }

    QCoro::Task<void> drop();

private:
    void build();
    void update();
    QString databaseName() const;

    RolesModel& m_model;
    DatabaseRole m_role;
    bool m_reassign = true;
    QString m_heir;
    QString m_typedName;
    bool m_isRunning = false;
    std::optional<PGError> m_error;

    QCheckBox* m_reassignToggle = nullptr;
    QComboBox* m_heirPicker = nullptr;
    QWidget* m_heirRow = nullptr;
    QLabel* m_explanation = nullptr;
    RoleSQLPreview* m_preview = nullptr;
    QLineEdit* m_nameField = nullptr;
    QLabel* m_errorLabel = nullptr;
    QLabel* m_errorDetail = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_drop = nullptr;
};

} // namespace velto
