// What panes that look at the server use: meta queries, the server's databases and the
// generated statements of roles, accounts and schema actions.

#include "VeltoCore/session/DatabaseSession.h"

#include "MySQLClient/MySQLConnection.h"
#include "PGClient/PGConnection.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/changes/CommitFailure.h"

#include <QCoroFuture>

#include <exception>

namespace velto {

namespace {

// No parameters are bound, so `sql` must already be complete text. `position` travels in the
// origin, which lets a failure point back to the entry of the caller's list that caused it.
ChangeStatement structureStatement(const QString& sql, int position) {
    ChangeStatement statement;
    statement.origin = ChangeStatement::Origin::structure(position);
    statement.statement = BoundStatement{sql, {}};
    return statement;
}

// "RECOVERY_PENDING" → "Recovery_pending": each space-separated word's first letter up.
QString capitalizedWords(const QString& text) {
    QStringList words = text.split(u' ');
    for (QString& word : words) {
        // Two spaces in a row give an empty word; it stays in the list as it is, so the join
        // restores the original spacing.
        if (!word.isEmpty()) {
            word = word.left(1).toUpper() + word.mid(1).toLower();
        }
    }
    return words.join(u' ');
}

// Ids 1 to 4 are SQL Server's own databases; of these only master is listed. sqlServerDatabases
// reads the columns by index, so their order here must match it: name, access, state.
QString sqlServerDatabasesQuery() {
    return QStringList{"SELECT d.name, HAS_DBACCESS(d.name), d.state_desc", "FROM sys.databases d",
                       "WHERE d.database_id > 4 OR d.name = 'master'", "ORDER BY d.name"}
        .join(u'\n');
}

// By OID, the privilege test answers NULL for a database dropped while the list is read,
// where the name form (and the size) would fail the whole list.
QString postgresDatabasesQuery() {
    // The size sits inside the CASE because pg_database_size raises an error for a role that may
    // not connect, and one such database would fail the whole list. Those rows get a NULL size
    // instead. postgresDatabases reads the four columns by index.
    return QStringList{"SELECT d.datname,",
                       "       CASE WHEN has_database_privilege(d.oid, 'CONNECT') THEN "
                       "pg_size_pretty(pg_database_size(d.oid)) END,",
                       "       coalesce(has_database_privilege(d.oid, 'CONNECT'), false), "
                       "shobj_description(d.oid, 'pg_database')",
                       "FROM pg_database d",
                       "WHERE d.datallowconn AND NOT d.datistemplate",
                       "ORDER BY d.datname"}
        .join(u'\n');
}

QList<DatabaseSession::ServerDatabase> sqlServerDatabases(const PGStatementResult& result) {
    QList<DatabaseSession::ServerDatabase> databases;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        DatabaseSession::ServerDatabase database;
        database.name = CellReaders::value(result, row, 0).value_or(QString());
        const std::optional<QString> state = CellReaders::value(result, row, 2);
        const bool online = state == QString::fromUtf8("ONLINE");
        // HAS_DBACCESS may answer 1, 0 or NULL; only 1 counts, and the database must be online as
        // well.
        database.canConnect = CellReaders::intValue(result, row, 1) == 1 && online;
        // The state is shown only when it explains why the database can't be opened:
        // RECOVERY_PENDING becomes the comment "Recovery_pending", while an online database
        // without access gets no comment.
        if (state && !online) {
            database.comment = capitalizedWords(*state);
        }
        databases.append(database);
    }
    return databases;
}

QList<DatabaseSession::ServerDatabase> postgresDatabases(const PGStatementResult& result) {
    QList<DatabaseSession::ServerDatabase> databases;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        DatabaseSession::ServerDatabase database;
        database.name = CellReaders::value(result, row, 0).value_or(QString());
        // Stays unset when the query gave NULL, that is, for a database this role may not connect
        // to.
        database.size = CellReaders::value(result, row, 1);
        // PostgreSQL writes a boolean as "t" or "f" in text form; the query's coalesce has already
        // turned NULL into false.
        database.canConnect = CellReaders::value(result, row, 2) == QString::fromUtf8("t");
        database.comment = CellReaders::value(result, row, 3);
        databases.append(database);
    }
    return databases;
}

// Inside the section: the live status and the statement with nothing between them.
QCoro::Task<void> runIfIdle(std::shared_ptr<DatabaseConnection> held, QString sql,
                            QString refusal) {
    const PGTransactionStatus status = co_await held->transactionStatus();
    // An open transaction and a failed one are refused alike. The statement is not sent then, and
    // runOutsideTransaction wraps this error with the item it belongs to.
    if (status != PGTransactionStatus::idle) {
        throw PGError(PGError::Kind::unsupported, refusal);
    }
    co_await held->queryAll(sql);
}

} // namespace

// ---- Metadata ----

QCoro::Task<PGStatementResult> DatabaseSession::metaQuery(QString sql,
                                                          StatementParameters parameters) {
    auto self = shared_from_this();
    // A copy of its own keeps the connection alive over the awaits below, even if the session lets
    // go of m_meta in the meantime.
    std::shared_ptr<DatabaseConnection> meta = m_meta;
    if (!meta) {
        throw notConnected();
    }
    // The monitors' node statements (every node's CLIENT LIST or INFO, a client's kill)
    // go to the adapter's own entry; its query entry refuses them, as query tabs must.
    if (m_profile.engine() == DatabaseEngine::redis) {
        auto redis = std::dynamic_pointer_cast<RedisSessionConnection>(meta);
        const std::optional<RedisNodeStatement> statement = RedisNodeStatement::fromText(sql);
        // Text that is no node statement, or a connection of another type, falls through to the
        // ordinary query below.
        if (redis && statement) {
            QueryStream stream = redis->nodeStatementStream(*statement, 500);
            PGStatementResult result;
            // Folds the stream into one result: row chunks are appended in the order they arrive,
            // while columns and command hold the last value sent. Other events are passed over.
            while (std::optional<QueryEvent> event = co_await stream.next()) {
                if (auto* columns = std::get_if<QueryEvent::Columns>(&event->value)) {
                    result.columns = columns->columns;
                } else if (auto* rows = std::get_if<QueryEvent::Rows>(&event->value)) {
                    result.appendChunk(rows->result);
                } else if (auto* done = std::get_if<QueryEvent::Completed>(&event->value)) {
                    result.command = done->command;
                }
            }
            co_return result;
        }
    }
    co_return co_await meta->query(sql, parameters);
}

// MariaDB shares the mysql engine value, so only the server's version text tells them apart. The
// answer is false as long as m_info is unset.
bool DatabaseSession::isMariaDB() const {
    return m_profile.engine() == DatabaseEngine::mysql && m_info &&
           m_info->serverVersionString.contains(QString::fromUtf8("MariaDB"));
}

// The modes are read from the primary connection, since that is where the user's statements run.
// PostgreSQL fills in one field and leaves the rest at their defaults; with no primary, or another
// engine, both casts give null and all defaults are returned.
SQLModes DatabaseSession::sqlModes() const {
    if (const auto mysql = std::dynamic_pointer_cast<MySQLConnection>(m_primary)) {
        return mysql->sqlModes();
    }
    SQLModes modes;
    if (const auto pg = std::dynamic_pointer_cast<PGConnection>(m_primary)) {
        modes.standardConformingStrings = pg->standardConformingStrings();
    }
    return modes;
}

// ---- Databases ----

QCoro::Task<QList<DatabaseSession::ServerDatabase>> DatabaseSession::listDatabases() {
    auto self = shared_from_this();
    const DatabaseEngine engine = m_profile.engine();
    if (engine == DatabaseEngine::mssql) {
        auto reading = runRead(sqlServerDatabasesQuery(), std::nullopt);
        const PGStatementResult result = co_await std::move(reading);
        co_return sqlServerDatabases(result);
    }
    if (engine == DatabaseEngine::postgres) {
        auto reading = runRead(postgresDatabasesQuery(), std::nullopt);
        const PGStatementResult result = co_await std::move(reading);
        co_return postgresDatabases(result);
    }
    // Other engines get an empty list rather than an error, so a caller can't tell "not supported"
    // from "none found" by the result alone.
    co_return QList<ServerDatabase>();
}

// ---- Generated statements ----

QCoro::Task<void> DatabaseSession::applyStatements(QStringList statements,
                                                   std::optional<CommitFraming> expected) {
    auto self = shared_from_this();
    QList<ChangeStatement> changes;
    for (int i = 0; i < statements.size(); ++i) {
        // The index becomes the position: the third statement carries 2. The whole list then goes
        // to executeOnPrimary in one call, unlike runOutsideTransaction, which sends its items
        // singly.
        changes.append(structureStatement(statements[i], i));
    }
    co_await executeOnPrimary(std::move(changes), expected);
}

// Runs the items in order and stops at the first failure. No transaction surrounds them, so with
// three items and a failure in the second, the first stays applied and the third is never sent.
// Each item takes its own exclusive section, and the idle test is made anew each time.
QCoro::Task<void> DatabaseSession::runOutsideTransaction(QList<std::pair<QString, int>> items,
                                                         QString refusal) {
    auto self = shared_from_this();
    std::shared_ptr<DatabaseConnection> primary = m_primary;
    if (!primary) {
        // Failures found before anything is sent are reported as `transaction`, with no statement
        // attached; those in the loop are reported as `server` and name theirs.
        throw CommitFailure::transaction(notConnected());
    }
    if (std::optional<PGError> refusal = relockPendingRefusal(nullptr)) {
        throw CommitFailure::transaction(*refusal);
    }
    for (const auto& [sql, position] : items) {
        std::exception_ptr failure;
        try {
            const QString text = sql;
            const QString refused = refusal;
            // The lambda is no coroutine itself: it passes copies on to runIfIdle, whose by-value
            // parameters live in that coroutine's own frame. Nothing there refers back to the
            // loop's variables.
            auto body = [text, refused](std::shared_ptr<DatabaseConnection> held) {
                return runIfIdle(std::move(held), text, refused);
            };
            auto running = primary->withExclusiveSection(body);
            co_await running;
        } catch (...) {
            // C++ allows no co_await inside a catch block, so the failure is carried out of it and
            // handled below.
            failure = std::current_exception();
        }
        if (!failure) {
            continue;
        }
        // Done before the throw, so that the caller handling the failure already sees the
        // transaction state the statement left behind.
        co_await refreshTransactionState();
        throw CommitFailure::server(structureStatement(sql, position), PGError::from(failure));
    }
}

} // namespace velto
