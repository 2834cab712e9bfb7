/*
 * Reads accounts and grants through one session and applies account statements on its primary
 * connection. The public methods work only through the functions in the runner, which of() binds
 * to the session. The server's backslash mode is read once and kept for writing statements, but
 * apply reads it again right before each statement and rewrites the text if it has changed.
 * Statements run one by one without a common transaction, so a failure stops the rest and leaves
 * the earlier ones in force.
 */
#include "VeltoCore/accounts/MySQLAccountServer.h"

#include "VeltoCore/accounts/MySQLAccountSQL.h"

#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QPointer>

namespace velto {

namespace {

QCoro::Task<PGStatementResult> heldQuery(std::shared_ptr<DatabaseConnection> connection,
                                         QString sql) {
    co_return co_await connection->query(sql, std::nullopt);
}

QCoro::Task<PGStatementResult> metaRead(std::weak_ptr<DatabaseSession> weak, QString sql) {
    // The strong pointer stays in the coroutine's frame, so the session cannot be destroyed while
    // the query is waiting for its result.
    const std::shared_ptr<DatabaseSession> session = weak.lock();
    if (!session) {
        throw DatabaseSession::notConnected();
    }
    co_return co_await session->metaQuery(sql, std::nullopt);
}

// On the primary, where the account statements run: a startup SQL may set the mode there.
QCoro::Task<PGStatementResult> primaryRead(std::weak_ptr<DatabaseSession> weak, QString sql) {
    const std::shared_ptr<DatabaseSession> session = weak.lock();
    if (!session) {
        throw DatabaseSession::notConnected();
    }
    // The lambda is not a coroutine itself: it hands its values to heldQuery, whose frame owns
    // them. Captures used across a suspension would be gone once the lambda object is destroyed.
    auto body = [sql](std::shared_ptr<DatabaseConnection> held) {
        return heldQuery(std::move(held), sql);
    };
    auto reading = session->withExclusivePrimary(body);
    co_return co_await std::move(reading);
}

bool holdsNoBackslashEscapes(const PGStatementResult& result) {
    // No row counts as the mode being off. Splitting at the commas compares whole names, so
    // ANSI_QUOTES,NO_BACKSLASH_ESCAPES is found but a longer name that merely contains it is not.
    const QString mode = result.rowCount > 0 ? CellReaders::text(result, 0, 0) : QString();
    return mode.split(u',').contains(QStringLiteral("NO_BACKSLASH_ESCAPES"), Qt::CaseInsensitive);
}

// Inside the statement's section: the live status, the mode and the statement with nothing
// between them, so a mode changed in a query tab is seen. Gives the mode read.
QCoro::Task<bool> runWrittenForTheMode(std::shared_ptr<DatabaseConnection> held, QString sql,
                                       bool writtenFor) {
    // Checked before anything else is sent, because an account statement implicitly commits
    // whatever transaction is open on this connection.
    const PGTransactionStatus status = co_await held->transactionStatus();
    if (status != PGTransactionStatus::idle) {
        throw PGError(PGError::Kind::unsupported, MySQLAccountServer::openTransactionRefusal());
    }
    const PGStatementResult mode =
        co_await held->query(QStringLiteral("SELECT @@SESSION.sql_mode"), std::nullopt);
    const bool on = holdsNoBackslashEscapes(mode);
    co_await held->queryAll(MySQLAccountSQL::rewrittenFor(sql, writtenFor, on));
    co_return on;
}

QCoro::Task<void> applyAlone(std::weak_ptr<DatabaseSession> weak, QStringList statements,
                             bool writtenFor, std::function<void(bool)> modeRead) {
    const std::shared_ptr<DatabaseSession> session = weak.lock();
    if (!session) {
        throw CommitFailure::transaction(DatabaseSession::notConnected());
    }
    // Nothing to run: the session's own refusals (no primary, a relock waiting) only.
    co_await session->runOutsideTransaction({}, MySQLAccountServer::openTransactionRefusal());
    for (int i = 0; i < statements.size(); ++i) {
        // C++ does not allow co_await inside a catch handler, so the exception is kept and dealt
        // with after it, where the transaction state can be refreshed.
        std::exception_ptr failure;
        try {
            const QString sql = statements[i];
            auto body = [sql, writtenFor](std::shared_ptr<DatabaseConnection> held) {
                return runWrittenForTheMode(std::move(held), sql, writtenFor);
            };
            auto running = session->withExclusivePrimary(body);
            const bool on = co_await std::move(running);
            if (modeRead) {
                modeRead(on);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            continue;
        }
        co_await session->refreshTransactionState();
        ChangeStatement statement;
        statement.origin = ChangeStatement::Origin::structure(i);
        // Carries the statement as handed in, not as rewritten for the live mode. It may hold a
        // password, so whoever shows it has to mask it with the mode it was written for.
        statement.statement = BoundStatement{statements[i], {}};
        throw CommitFailure::server(std::move(statement), PGError::from(failure));
    }
    co_await session->refreshTransactionState();
}

} // namespace

MySQLAccountServer::MySQLAccountServer(Runner runner, QObject* parent)
    : QObject(parent), m_runner(std::move(runner)) {}

MySQLAccountServer& MySQLAccountServer::of(const std::shared_ptr<DatabaseSession>& session) {
    // The child list of the session is the registry: the first call creates the server and later
    // calls find the same one, together with its remembered mode.
    if (auto* made =
            session->findChild<MySQLAccountServer*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *made;
    }
    // The runner is owned by a child of the session. A strong pointer in these lambdas would have
    // the session keep itself alive.
    std::weak_ptr<DatabaseSession> weak = session;
    Runner runner;
    runner.read = [weak](QString sql) { return metaRead(weak, std::move(sql)); };
    runner.readOnPrimary = [weak](QString sql) { return primaryRead(weak, std::move(sql)); };
    runner.apply = [weak](QStringList statements, bool noBackslashEscapes,
                          std::function<void(bool)> modeRead) {
        return applyAlone(weak, std::move(statements), noBackslashEscapes, std::move(modeRead));
    };
    runner.isMariaDB = [weak] {
        const std::shared_ptr<DatabaseSession> session = weak.lock();
        // A session that is gone answers false; the reads that follow then throw notConnected.
        return session && session->isMariaDB();
    };
    // A child of the session: it lives as long as the session, and so does the mode it keeps.
    return *new MySQLAccountServer(std::move(runner), session.get());
}

QString MySQLAccountServer::openTransactionRefusal() {
    return QString::fromUtf8("A transaction is open, and MySQL commits it before changing an "
                             "account. Commit or roll it back first.");
}

QCoro::Task<QList<MySQLAccount>> MySQLAccountServer::accounts() {
    // The copy lives in the coroutine's frame, so the functions stay valid even if this object is
    // deleted with its session while the load is suspended.
    const Runner runner = m_runner;
    auto loading = MySQLAccountLoader::accounts(runner.isMariaDB(), runner.read);
    co_return co_await std::move(loading);
}

QCoro::Task<QList<MySQLGrant>> MySQLAccountServer::grants(MySQLAccount account) {
    const Runner runner = m_runner;
    const bool noBackslashEscapes = co_await this->noBackslashEscapes();
    auto loading = MySQLAccountLoader::grants(std::move(account), runner.read, noBackslashEscapes);
    co_return co_await std::move(loading);
}

QCoro::Task<bool> MySQLAccountServer::noBackslashEscapes() {
    // Later calls are answered without a query. Calls that arrive before the first read has
    // finished each send their own and store what they read.
    if (m_noBackslashEscapes) {
        co_return *m_noBackslashEscapes;
    }
    QPointer<MySQLAccountServer> self(this);
    const Runner runner = m_runner;
    auto reading = runner.readOnPrimary(QStringLiteral("SELECT @@SESSION.sql_mode"));
    const PGStatementResult result = co_await std::move(reading);
    const bool on = holdsNoBackslashEscapes(result);
    if (self) {
        self->m_noBackslashEscapes = on;
    }
    co_return on;
}

QCoro::Task<void> MySQLAccountServer::apply(QStringList statements, bool noBackslashEscapes) {
    QPointer<MySQLAccountServer> self(this);
    const Runner runner = m_runner;
    // Called after each statement that succeeded, with the mode it ran under, so the remembered
    // value follows a change made since the first read. The guarded pointer covers a server
    // deleted while the statements run.
    auto modeRead = [self](bool on) {
        if (self) {
            self->m_noBackslashEscapes = on; // the next load writes for it
        }
    };
    co_await runner.apply(std::move(statements), noBackslashEscapes, modeRead);
}

} // namespace velto
