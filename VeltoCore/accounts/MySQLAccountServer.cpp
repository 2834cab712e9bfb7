#include "VeltoCore/accounts/MySQLAccountServer.h"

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
    auto body = [sql](std::shared_ptr<DatabaseConnection> held) {
        return heldQuery(std::move(held), sql);
    };
    auto reading = session->withExclusivePrimary(body);
    co_return co_await std::move(reading);
}

QCoro::Task<void> applyAlone(std::weak_ptr<DatabaseSession> weak, QStringList statements) {
    const std::shared_ptr<DatabaseSession> session = weak.lock();
    if (!session) {
        throw CommitFailure::transaction(DatabaseSession::notConnected());
    }
    QList<std::pair<QString, int>> items;
    for (int i = 0; i < statements.size(); ++i) {
        items.append(std::make_pair(statements[i], i));
    }
    co_await session->runOutsideTransaction(std::move(items),
                                            MySQLAccountServer::openTransactionRefusal());
    co_await session->refreshTransactionState();
}

} // namespace

MySQLAccountServer::MySQLAccountServer(Runner runner, QObject* parent)
    : QObject(parent), m_runner(std::move(runner)) {}

MySQLAccountServer& MySQLAccountServer::of(const std::shared_ptr<DatabaseSession>& session) {
    if (auto* made =
            session->findChild<MySQLAccountServer*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *made;
    }
    std::weak_ptr<DatabaseSession> weak = session;
    Runner runner;
    runner.read = [weak](QString sql) { return metaRead(weak, std::move(sql)); };
    runner.readOnPrimary = [weak](QString sql) { return primaryRead(weak, std::move(sql)); };
    runner.apply = [weak](QStringList statements) {
        return applyAlone(weak, std::move(statements));
    };
    runner.isMariaDB = [weak] {
        const std::shared_ptr<DatabaseSession> session = weak.lock();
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
    if (m_noBackslashEscapes) {
        co_return *m_noBackslashEscapes;
    }
    QPointer<MySQLAccountServer> self(this);
    const Runner runner = m_runner;
    auto reading = runner.readOnPrimary(QStringLiteral("SELECT @@SESSION.sql_mode"));
    const PGStatementResult result = co_await std::move(reading);
    const QString mode = result.rowCount > 0 ? CellReaders::text(result, 0, 0) : QString();
    const bool on =
        mode.split(u',').contains(QStringLiteral("NO_BACKSLASH_ESCAPES"), Qt::CaseInsensitive);
    if (self) {
        self->m_noBackslashEscapes = on;
    }
    co_return on;
}

QCoro::Task<void> MySQLAccountServer::apply(QStringList statements) {
    const Runner runner = m_runner;
    co_await runner.apply(std::move(statements));
}

} // namespace velto
