#pragma once

// What the accounts pane reads and changes on a MySQL or MariaDB server: the accounts and
// roles, one account's grants, whether the sql_mode holds NO_BACKSLASH_ESCAPES (which the
// statement builders follow), and the account statements, all through a runner. A session
// has one, made on first use and kept as long as the session; tests make their own over
// recorded results. Main thread only.
//
// Hazard: the mode a pane wrote its statements for may be stale (a query tab can SET
// sql_mode on the primary at any time), so apply reads it again in the section that runs
// each statement and writes the statement for the mode it found.

#include "VeltoCore/accounts/MySQLAccount.h"
#include "VeltoCore/accounts/MySQLAccountLoader.h"
#include "VeltoCore/accounts/MySQLGrant.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;

class MySQLAccountServer : public QObject {
    Q_OBJECT
public:
    struct Runner {
        /// One SQL text on the metadata connection.
        MySQLAccountLoader::Query read;
        /// One SQL text in an exclusive section of the primary, where the statements run.
        MySQLAccountLoader::Query readOnPrimary;
        /// The statements (written for the given NO_BACKSLASH_ESCAPES), each in a section of
        /// its own on the primary and only while no transaction is open, written again for
        /// the mode that section reads when it differs; throws only CommitFailure, naming
        /// the statement by its position in the list. Calls back with each mode read.
        std::function<QCoro::Task<void>(QStringList statements, bool noBackslashEscapes,
                                        std::function<void(bool)> modeRead)>
            apply;
        /// Asked at every list read: the server's flavour is known once connected.
        std::function<bool()> isMariaDB;
    };

    explicit MySQLAccountServer(Runner runner, QObject* parent = nullptr);
    /// The session's own: its runner holds the session weakly, and a call after the
    /// session went fails "Not connected".
    static MySQLAccountServer& of(const std::shared_ptr<DatabaseSession>& session);

    /// Every account and role, read on meta in the server's flavour; the loader's errors
    /// pass through.
    QCoro::Task<QList<MySQLAccount>> accounts();
    /// The grants the account holds directly, read on meta.
    QCoro::Task<QList<MySQLGrant>> grants(MySQLAccount account);
    /// Whether the primary's sql_mode holds NO_BACKSLASH_ESCAPES: read the first time and
    /// kept, and renewed by every apply; a failed read is not kept and throws.
    QCoro::Task<bool> noBackslashEscapes();
    /// Runs the statements, written for `noBackslashEscapes`, through the runner's apply.
    QCoro::Task<void> apply(QStringList statements, bool noBackslashEscapes);

    /// The message an account change gets while a transaction is open.
    static QString openTransactionRefusal();

private:
    Runner m_runner;
    std::optional<bool> m_noBackslashEscapes;
};

} // namespace velto
