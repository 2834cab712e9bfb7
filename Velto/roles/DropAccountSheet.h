#pragma once

// The sheet that drops one MySQL or MariaDB user or role: what dropping means, the
// statement, and on a production connection the user name typed exactly before Drop
// works. It runs the statement through the accounts model and closes itself on success.

#include "Velto/roles/MySQLAccountsModel.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace velto {

class RoleSQLPreview;

class DropAccountSheet : public QDialog {
    Q_OBJECT
public:
    DropAccountSheet(MySQLAccountsModel& model, MySQLAccount account, QWidget* parent = nullptr);

    bool asksForName() const;
    bool canDrop() const;
    QString statement() const;
    void setTypedName(const QString& text);

    QLabel* explanation() const { return m_explanation; }
    QLabel* askLabel() const { return m_ask; }
    QLineEdit* nameField() const { return m_nameField; }
    RoleSQLPreview* preview() const { return m_preview; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QPushButton* dropButton() const { return m_drop; }

    QCoro::Task<void> drop();

private:
    void build();
    void update();

    MySQLAccountsModel& m_model;
    MySQLAccount m_account;
    QString m_typedName;
    bool m_isRunning = false;
    std::optional<PGError> m_error;

    QLabel* m_explanation = nullptr;
    QLabel* m_ask = nullptr;
    QLineEdit* m_nameField = nullptr;
    RoleSQLPreview* m_preview = nullptr;
    QLabel* m_errorLabel = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_drop = nullptr;
};

} // namespace velto
