/*
 * Fills DropSheet with the account's texts and its one DROP statement, while the base class
 * handles the confirmation, the run and the error.
 */
#include "Velto/roles/DropAccountSheet.h"

#include "VeltoCore/accounts/MySQLAccountSQL.h"

namespace velto {

namespace {

QString explanationOf(const MySQLAccount& account) {
    return account.isRole
               ? QStringLiteral("Accounts that have it lose the privileges it gives them.")
               : QString::fromUtf8("It can’t sign in again, and its sessions keep running until "
                                   "they end. Views and routines it defines stop working.");
}

} // namespace

DropAccountSheet::DropAccountSheet(MySQLAccountsModel& model, MySQLAccount account, QWidget* parent)
    : DropSheet(model, {account.id(), account.user, explanationOf(account), 500, SQLDialect::mysql},
                parent),
      m_model(model), m_account(std::move(account)) {
    // Called here and not in DropSheet's constructor, because statements() needs m_account and
    // reaches this class's override only once the base is built.
    update();
}

QString DropAccountSheet::statement() const {
    return MySQLAccountSQL::drop(m_account, m_model.noBackslashEscapes());
}

} // namespace velto
