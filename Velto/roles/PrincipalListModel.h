#pragma once

// What every principal list (a PostgreSQL server's roles, a MySQL or MariaDB server's
// accounts) shares and its pane reads without knowing the kind: the session, the list's
// loading and failure, the filter and the built-in toggle, the grant sheet's flag, the
// privileges' loading and failure, the notice of the last change and the confirmation
// waiting for the user. The kinds' own state lives in PrincipalList<Principal>. Main
// thread only; the views set the simple fields and call the operations.

#include "ClientCore/PGError.h"
#include "Velto/app/TransactionNotice.h"
#include "Velto/roles/PendingRoleChange.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;

class PrincipalListModel : public QObject {
    Q_OBJECT
public:
    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<PGError>& error() const { return m_error; }
    const QString& filter() const { return m_filter; }
    bool showsBuiltIn() const { return m_showsBuiltIn; }
    bool privilegesLoading() const { return m_privilegesLoading; }
    const std::optional<PGError>& privilegesError() const { return m_privilegesError; }
    bool isGranting() const { return m_isGranting; }
    const std::optional<TransactionNotice>& notice() const { return m_notice; }
    const std::optional<PendingRoleChange>& pendingConfirmation() const {
        return m_pendingConfirmation;
    }

    void setFilter(const QString& filter);
    void setShowsBuiltIn(bool on);
    void setGranting(bool on);
    void setNotice(std::optional<TransactionNotice> notice);
    /// Every assignment publishes.
    void setPendingConfirmation(std::optional<PendingRoleChange> change);

    /// Loads the list and keeps or picks the selection; a failure keeps the old data.
    /// Never throws.
    virtual QCoro::Task<void> reload() = 0;
    /// Runs the statements as this kind's changes run, posts the notice or the masked
    /// failure, reloads, and returns the failure.
    virtual QCoro::Task<std::optional<PGError>> apply(QStringList statements, QString notice) = 0;
    /// Selects nothing.
    virtual void clearSelection() = 0;

signals:
    /// Any observable field changed (for editing and pendingConfirmation: was assigned).
    void changed();

protected:
    PrincipalListModel(std::shared_ptr<DatabaseSession> session, QObject* parent);

    /// Stores `value`; whether it differed.
    template <typename T>
    static bool assign(T& field, T value) {
        if (field == value) {
            return false;
        }
        field = std::move(value);
        return true;
    }

    std::shared_ptr<DatabaseSession> m_session;
    bool m_isLoading = false;
    std::optional<PGError> m_error;
    QString m_filter;
    bool m_showsBuiltIn = false;
    bool m_privilegesLoading = false;
    std::optional<PGError> m_privilegesError;
    uint64_t m_privilegesTicket = 0;
    bool m_isGranting = false;
    std::optional<TransactionNotice> m_notice;
    std::optional<PendingRoleChange> m_pendingConfirmation;
};

} // namespace velto
