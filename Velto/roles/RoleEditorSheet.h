#pragma once

// The sheet that creates a user or group, or edits a role: the form, the exact statements
// a save would run, the checks, a warning before the connected role loses rights, and a
// new password hashed on the client (SCRAM-SHA-256) before any statement is built. It
// works through the roles model and closes itself when the change succeeds.
//
// Hazard: the typed password lives only in the form; previews show 'SCRAM-SHA-256$…'.

#include "Velto/roles/RolesModel.h"
#include "VeltoCore/roles/RoleSQL.h"

#include <QDateTime>
#include <QDialog>
#include <QSet>

class QButtonGroup;
class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace velto {

class RoleSQLPreview;
class SheetFooter;

class RoleEditorSheet : public QDialog {
    Q_OBJECT
public:
    enum class PasswordAction { keep, set, remove };

    RoleEditorSheet(RolesModel& model, RoleEditorRequest request, QWidget* parent = nullptr);

    bool isNew() const { return !m_request.role; }
    RoleAttributes stored() const;
    RoleAttributes edited() const;
    bool setsPassword() const;
    QStringList statements(const std::optional<QString>& password) const;
    std::optional<QString> validationMessage() const;
    std::optional<QString> lockoutWarning() const;
    /// Groups a new role may join: groups, and the described built-in roles.
    QList<DatabaseRole> candidateGroups() const;
    bool canSave() const;
    QString title() const;

    // The form's controls, for tests and snapshots.
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* commentField() const { return m_comment; }
    QCheckBox* canSignIn() const { return m_canLogin; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* confirmField() const { return m_confirmation; }
    QCheckBox* expiresToggle() const { return m_expires; }
    QDateTimeEdit* expiryField() const { return m_expiry; }
    QCheckBox* attributeToggle(const QString& label) const;
    QCheckBox* limitToggle() const { return m_hasLimit; }
    QSpinBox* limitField() const { return m_limit; }
    QCheckBox* groupToggle(const QString& name) const;
    void setPasswordAction(PasswordAction action);
    QPushButton* saveButton() const;
    QLabel* validationLabel() const { return m_validation; }
    QLabel* lockoutLabel() const { return m_lockout; }
    QLabel* transactionLabel() const { return m_transaction; }
    QLabel* errorLabel() const;
    QWidget* passwordSection() const { return m_passwordSection; }
    RoleSQLPreview* preview() const { return m_preview; }
    QLabel* previewFooter() const { return m_footer; }

    /// Hashes a set password, runs the statements through the model, closes on success.
    QCoro::Task<void> save();
    bool isRunning() const { return m_isRunning; }
    const std::optional<PGError>& error() const { return m_error; }

private:
    void build();
    void prepare();
    void update();

    RolesModel& m_model;
    RoleEditorRequest m_request;
    QDateTime m_opened = QDateTime::currentDateTimeUtc();
    PasswordAction m_passwordAction = PasswordAction::keep;
    QSet<QString> m_groups;
    bool m_isRunning = false;
    std::optional<PGError> m_error;

    QLineEdit* m_name = nullptr;
    QLineEdit* m_comment = nullptr;
    QCheckBox* m_canLogin = nullptr;
    QWidget* m_passwordSection = nullptr;
    QWidget* m_actionRow = nullptr;
    QButtonGroup* m_actions = nullptr;
    QWidget* m_passwordFields = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirmation = nullptr;
    QCheckBox* m_expires = nullptr;
    QDateTimeEdit* m_expiry = nullptr;
    QList<QCheckBox*> m_attributeToggles;
    QCheckBox* m_hasLimit = nullptr;
    QSpinBox* m_limit = nullptr;
    QList<QCheckBox*> m_groupToggles;
    RoleSQLPreview* m_preview = nullptr;
    QLabel* m_footer = nullptr;
    QLabel* m_lockout = nullptr;
    QLabel* m_transaction = nullptr;
    QLabel* m_validation = nullptr;
    SheetFooter* m_sheetFooter = nullptr;
};

} // namespace velto
