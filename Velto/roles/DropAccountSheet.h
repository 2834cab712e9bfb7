#pragma once

// The sheet that drops one MySQL or MariaDB user or role: what dropping means, the
// statement, and on a production connection the user name typed before Drop works
// (DropSheet).

#include "Velto/roles/DropSheet.h"
#include "Velto/roles/MySQLAccountsModel.h"

namespace velto {

class DropAccountSheet : public DropSheet {
    Q_OBJECT
public:
    DropAccountSheet(MySQLAccountsModel& model, MySQLAccount account, QWidget* parent = nullptr);

    QString statement() const;
    QStringList statements() const override { return {statement()}; }

private:
    MySQLAccountsModel& m_model;
    MySQLAccount m_account;
};

} // namespace velto
