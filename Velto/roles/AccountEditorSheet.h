#pragma once

// The sheet that creates a MySQL or MariaDB user or role, or changes an account: name,
// where it signs in from, password and its policy, lock, connection limit and a new
// user's roles; the statements it will run show first with the password masked. It runs
// them through the accounts model, selects the account and closes itself on success.
//
// Hazard: the typed password lives only in the form and in the statements handed to
// apply(); every text shown is built with the masked flag.

#include "Velto/roles/MySQLAccountsModel.h"
#include "VeltoCore/accounts/MySQLAccountSQL.h"

#include <QDialog>
#include <QSet>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace velto {

class RoleSQLPreview;
class SheetFooter;

class AccountEditorSheet : public QDialog {
    Q_OBJECT
public:
    enum class Lifetime { serverDefault, never, days };

    AccountEditorSheet(MySQLAccountsModel& model, AccountEditorRequest request,
                       QWidget* parent = nullptr);

    bool isNew() const { return !m_request.account; }
    bool isRole() const { return m_request.isRole; }
    QString title() const;
    MySQLAccountSQL::Options options() const;
    QStringList statements(bool masked) const;
    /// What the preview shows: the masked statements, or "-- Nothing to change".
    QString previewText() const;
    bool touchesOwnAccount() const;
    bool canSave() const;
    /// The user with spaces and tabs trimmed at both ends, line breaks kept.
    static QString trimmedName(const QString& text);

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* hostField() const { return m_host; }
    QToolButton* commonMenu() const { return m_common; }
    QCheckBox* changesPasswordToggle() const { return m_changesPassword; }
    QLineEdit* passwordField() const { return m_password; }
    QCheckBox* expireNowToggle() const { return m_expireNow; }
    QComboBox* lifetimePicker() const { return m_lifetime; }
    QSpinBox* daysStepper() const { return m_days; }
    QCheckBox* lockedToggle() const { return m_locked; }
    QSpinBox* connectionsStepper() const { return m_connections; }
    QLabel* connectionsLabel() const { return m_connectionsLabel; }
    QCheckBox* roleToggle(const QString& id) const;
    QWidget* hostRow() const { return m_hostRow; }
    QWidget* passwordSection() const { return m_passwordSection; }
    QWidget* accessSection() const { return m_accessSection; }
    QWidget* rolesSection() const { return m_rolesSection; }
    RoleSQLPreview* preview() const { return m_preview; }
    QLabel* warningLabel() const { return m_warning; }
    QLabel* errorLabel() const;
    QPushButton* saveButton() const;
    bool isRunning() const { return m_isRunning; }
    const std::optional<PGError>& error() const { return m_error; }

    /// Runs the statements through the model; on success selects the account and closes.
    QCoro::Task<void> save();

private:
    void build();
    void fill();
    void update();
    bool hasHost() const;

    MySQLAccountsModel& m_model;
    AccountEditorRequest m_request;
    QSet<QString> m_roles;
    bool m_isRunning = false;
    std::optional<PGError> m_error;

    QLineEdit* m_name = nullptr;
    QWidget* m_hostRow = nullptr;
    QLineEdit* m_host = nullptr;
    QToolButton* m_common = nullptr;
    QWidget* m_passwordSection = nullptr;
    QCheckBox* m_changesPassword = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_expireNow = nullptr;
    QComboBox* m_lifetime = nullptr;
    QSpinBox* m_days = nullptr;
    QWidget* m_accessSection = nullptr;
    QCheckBox* m_locked = nullptr;
    QSpinBox* m_connections = nullptr;
    QLabel* m_connectionsLabel = nullptr;
    QWidget* m_rolesSection = nullptr;
    QList<QCheckBox*> m_roleToggles;
    RoleSQLPreview* m_preview = nullptr;
    QLabel* m_warning = nullptr;
    SheetFooter* m_footer = nullptr;
};

} // namespace velto
