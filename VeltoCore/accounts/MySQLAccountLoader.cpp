/*
 * Reads the server's accounts, roles and privileges through a caller-supplied query function and
 * turns the rows into values. The account path asks who is signed in, reads the account table,
 * then attaches role memberships from tables that differ between MySQL and MariaDB, matching rows
 * to accounts by id. The grant path builds four statements, from server level down to columns, and
 * folds their rows into one grant per level. Both paths depend on position: the statements' column
 * order, and for grants the statements' own order, must agree with the code that reads them.
 */
#include "VeltoCore/accounts/MySQLAccountLoader.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/accounts/MySQLAccountSQL.h"
#include "VeltoCore/catalog/CellReaders.h"

#include <algorithm>
#include <iterator>

namespace velto::MySQLAccountLoader {

namespace {

QString text(const PGStatementResult& result, int64_t row, int64_t column) {
    return CellReaders::text(result, row, column);
}

// The statements compute their flags as SQL comparisons, which arrive as 1 or 0. A NULL comparison
// is not equal to "1" and so reads as false.
bool flag(const PGStatementResult& result, int64_t row, int64_t column) {
    return CellReaders::value(result, row, column) == QStringLiteral("1");
}

// A cell with no integer value becomes 0, which for the four limits means no limit.
int64_t number(const PGStatementResult& result, int64_t row, int64_t column) {
    return CellReaders::intValue(result, row, column).value_or(0);
}

// Yields the same twelve columns as the MariaDB statement, since load reads both by index. Column
// 10 guesses at roles: a locked account with no password is taken for one. Column 11 is NULL as a
// placeholder for the default role, which MySQL keeps in a separate table.
QString mysqlAccountsStatement() {
    return QStringLiteral(
        "SELECT User, Host, plugin, account_locked = 'Y', password_expired = 'Y', "
        "password_lifetime,\n"
        "       max_user_connections, max_questions, max_updates, max_connections,\n"
        "       account_locked = 'Y' AND authentication_string = '', NULL\n"
        "FROM mysql.user\n"
        "ORDER BY User, Host");
}

// Lock state and password lifetime come from the JSON in global_priv. The left join keeps accounts
// that have no row there, and coalesce makes their missing lock state count as unlocked.
QString mariadbAccountsStatement() {
    return QStringLiteral(
        "SELECT u.User, u.Host, u.plugin, coalesce(JSON_VALUE(g.Priv, '$.account_locked'), "
        "'0') IN ('1', 'true'),\n"
        "       u.password_expired = 'Y', JSON_VALUE(g.Priv, '$.password_lifetime'), "
        "u.max_user_connections,\n"
        "       u.max_questions, u.max_updates, u.max_connections, u.is_role = 'Y', "
        "u.default_role\n"
        "FROM mysql.user u LEFT JOIN mysql.global_priv g ON g.User = u.User AND g.Host = "
        "u.Host\n"
        "ORDER BY u.User, u.Host");
}

// The pointer leads into the list itself, so callers can edit the account in place; it holds only
// until the list is next appended to. Returns null when no account has the id.
MySQLAccount* find(QList<MySQLAccount>& accounts, const QString& id) {
    for (MySQLAccount& account : accounts) {
        if (account.id() == id) {
            return &account;
        }
    }
    return nullptr;
}

// The statements run in this order, each awaited before the next.
QCoro::Task<QList<MySQLAccount>> load(bool isMariaDB, Query query) {
    // Asked before anything else because the fallback below has nothing but this answer to build
    // an account from, and the loop needs it to mark the current user. A failure here goes
    // straight to the caller.
    const PGStatementResult current = co_await query(QStringLiteral("SELECT CURRENT_USER()"));
    const QString me = current.rowCount > 0 ? text(current, 0, 0) : QString();

    PGStatementResult rows;
    try {
        rows = co_await query(isMariaDB ? mariadbAccountsStatement() : mysqlAccountsStatement());
    } catch (const PGError& error) {
        // The last @ is the separator, as a user name may contain one itself: a@b@localhost splits
        // into user a@b and host localhost.
        const qsizetype at = me.lastIndexOf(u'@');
        // Only a refusal by the server leads to the one-account fallback. Other kinds of error, or
        // an answer without an @, are passed on.
        if (error.kind != PGError::Kind::server || at < 0) {
            throw;
        }
        // No right to read the account tables: the signed-in account is all there is.
        MySQLAccount own(me.left(at), me.mid(at + 1), QString());
        own.isCurrentUser = true;
        co_return QList<MySQLAccount>{own};
    }
    QList<MySQLAccount> accounts;
    for (int64_t row = 0; row < rows.rowCount; ++row) {
        MySQLAccount account(text(rows, row, 0), text(rows, row, 1), text(rows, row, 2));
        account.isLocked = flag(rows, row, 3);
        account.passwordExpired = flag(rows, row, 4);
        // Read without the fallback to 0 that number applies, so that an absent lifetime stays
        // distinct from a lifetime of 0.
        account.passwordLifetime = CellReaders::intValue(rows, row, 5);
        account.maxUserConnections = number(rows, row, 6);
        account.maxQueriesPerHour = number(rows, row, 7);
        account.maxUpdatesPerHour = number(rows, row, 8);
        account.maxConnectionsPerHour = number(rows, row, 9);
        account.isRole = flag(rows, row, 10);
        const QString defaultRole = text(rows, row, 11);
        if (!defaultRole.isEmpty()) {
            account.defaultRoles << defaultRole;
        }
        account.isCurrentUser = account.id() == me;
        accounts.append(std::move(account));
    }

    if (isMariaDB) {
        // Role memberships are an extra: if this query fails with a PGError, the accounts are
        // still returned, without them.
        try {
            const PGStatementResult mapping = co_await query(
                QStringLiteral("SELECT User, Host, Role FROM mysql.roles_mapping ORDER BY Role"));
            for (int64_t row = 0; row < mapping.rowCount; ++row) {
                const QString user = text(mapping, row, 0), host = text(mapping, row, 1);
                const std::optional<QString> role = CellReaders::value(mapping, row, 2);
                // Builds the id by the same rule as MySQLAccount::id. An empty host means that the
                // grantee is itself a role, stored under its bare name.
                MySQLAccount* grantee = find(accounts, host.isEmpty() ? user : user + u'@' + host);
                if (grantee && role) {
                    grantee->roles << *role;
                }
            }
        } catch (const PGError&) {
        }
        co_return accounts;
    }

    try {
        const PGStatementResult edges =
            co_await query(QStringLiteral("SELECT FROM_USER, FROM_HOST, TO_USER, TO_HOST FROM "
                                          "mysql.role_edges ORDER BY FROM_USER, FROM_HOST"));
        for (int64_t row = 0; row < edges.rowCount; ++row) {
            // FROM is the role that was granted and TO the account that received it: a row of app,
            // %, ann, localhost adds app@% to the roles of ann@localhost.
            const QString role = text(edges, row, 0) + u'@' + text(edges, row, 1);
            if (MySQLAccount* grantee =
                    find(accounts, text(edges, row, 2) + u'@' + text(edges, row, 3))) {
                grantee->roles << role;
            }
            // A granted account is a role even when it has a password.
            if (MySQLAccount* granted = find(accounts, role)) {
                granted->isRole = true;
            }
        }
    } catch (const PGError&) {
    }
    // Has its own try, so a failure to read role_edges above doesn't keep the default roles from
    // being loaded, nor the other way round.
    try {
        const PGStatementResult defaults = co_await query(QStringLiteral(
            "SELECT USER, HOST, DEFAULT_ROLE_USER, DEFAULT_ROLE_HOST FROM mysql.default_roles"));
        for (int64_t row = 0; row < defaults.rowCount; ++row) {
            if (MySQLAccount* account =
                    find(accounts, text(defaults, row, 0) + u'@' + text(defaults, row, 1))) {
                account->defaultRoles << text(defaults, row, 2) + u'@' + text(defaults, row, 3);
            }
        }
    } catch (const PGError&) {
    }
    co_return accounts;
}

// Merges one privilege row into the grant of the same level, or starts a new grant. Grantability
// belongs to the whole grant: SELECT with NO followed by INSERT with YES gives one grant holding
// both, marked grantable.
void fold(QList<MySQLGrant>& grants, MySQLGrant::Level level,
          const std::optional<QString>& privilege, const std::optional<QString>& grantable) {
    // USAGE stands for no privileges, so an account with nothing else at a level gets no grant for
    // it.
    if (!privilege || *privilege == QStringLiteral("USAGE")) {
        return;
    }
    const bool isGrantable = grantable == QStringLiteral("YES");
    for (MySQLGrant& grant : grants) {
        if (grant.level == level) {
            grant.privileges << *privilege;
            grant.isGrantable = grant.isGrantable || isGrantable;
            return;
        }
    }
    grants.append(MySQLGrant(std::move(level), {*privilege}, isGrantable));
}

// The servers' own order of the static privileges, as SHOW GRANTS lists them.
int privilegeRank(const QString& privilege) {
    // clang-format off
    static const char* const order[] = {
        "SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "DROP", "RELOAD", "SHUTDOWN",
        "PROCESS", "FILE", "REFERENCES", "INDEX", "ALTER", "SHOW DATABASES", "SUPER",
        "CREATE TEMPORARY TABLES", "LOCK TABLES", "EXECUTE", "REPLICATION SLAVE",
        "REPLICATION CLIENT", "BINLOG MONITOR", "CREATE VIEW", "SHOW VIEW", "CREATE ROUTINE",
        "ALTER ROUTINE", "CREATE USER", "EVENT", "TRIGGER", "CREATE TABLESPACE", "CREATE ROLE",
        "DROP ROLE", "DELETE HISTORY", "SET USER", "FEDERATED ADMIN", "CONNECTION ADMIN",
        "READ_ONLY ADMIN", "REPLICATION SLAVE ADMIN", "REPLICATION MASTER ADMIN",
        "BINLOG ADMIN", "BINLOG REPLAY", "SLAVE MONITOR"};
    // clang-format on
    const int count = int(std::size(order));
    for (int rank = 0; rank < count; ++rank) {
        if (privilege == QLatin1String(order[rank])) {
            return rank;
        }
    }
    // One past the last named rank, so unlisted privileges sort after the listed ones and tie with
    // each other.
    return count;
}

// A statement's index decides both the level of its rows and which columns hold the privilege and
// its grantable mark. The parameters are taken by value because the coroutine still uses them
// after it has suspended, when a caller's temporaries would be gone.
QCoro::Task<QList<MySQLGrant>> loadGrants(QStringList statements, Query query) {
    QList<MySQLGrant> grants;
    for (int level = 0; level < statements.size(); ++level) {
        const PGStatementResult rows = co_await query(statements[level]);
        for (int64_t row = 0; row < rows.rowCount; ++row) {
            auto cell = [&](int64_t column) { return CellReaders::value(rows, row, column); };
            switch (level) {
            case 0:
                fold(grants, MySQLGrant::Level::server(), cell(0), cell(1));
                break;
            case 1:
                fold(grants, MySQLGrant::Level::database(text(rows, row, 0)), cell(1), cell(2));
                break;
            case 2:
                fold(grants, MySQLGrant::Level::table(text(rows, row, 0), text(rows, row, 1)),
                     cell(2), cell(3));
                break;
            default:
                // The fourth statement gives one row per privilege, with its column names joined
                // by commas in column 4.
                fold(grants,
                     MySQLGrant::Level::columns(text(rows, row, 0), text(rows, row, 1),
                                                text(rows, row, 4).split(u',', Qt::SkipEmptyParts)),
                     cell(2), cell(3));
                break;
            }
        }
    }
    // The statements sort by schema and table only, so a grant's privileges come in whatever
    // order the server's sort leaves them, which differs from one load to the next. Named
    // ones take the servers' own order; others (MySQL's dynamic ones) follow as they came.
    for (MySQLGrant& grant : grants) {
        // Stability is what keeps tied privileges in arrival order: DELETE, BACKUP_ADMIN, SELECT
        // becomes SELECT, DELETE, BACKUP_ADMIN.
        std::stable_sort(
            grant.privileges.begin(), grant.privileges.end(),
            [](const QString& a, const QString& b) { return privilegeRank(a) < privilegeRank(b); });
    }
    co_return grants;
}

} // namespace

QCoro::Task<QList<MySQLAccount>> accounts(bool isMariaDB, Query query) {
    return load(isMariaDB, std::move(query));
}

// The inner quotes are part of the stored grantee, so for ann at localhost the text compared is
// 'ann'@'localhost', quotes included; literal then turns that whole text into one SQL string.
QStringList grantStatements(const MySQLAccount& account, bool noBackslashEscapes) {
    // information_schema writes the grantee as 'user'@'host', a MariaDB role as 'name'@''.
    const QString grantee = MySQLAccountSQL::literal(
        u'\'' + account.user + QStringLiteral("'@'") + account.host + u'\'', noBackslashEscapes);
    // The order server, database, table, columns must match the switch in loadGrants. In the last
    // statement the column names are sorted inside GROUP_CONCAT, so two privileges on the same
    // columns yield the same list.
    return {
        QStringLiteral("SELECT PRIVILEGE_TYPE, IS_GRANTABLE FROM "
                       "information_schema.USER_PRIVILEGES WHERE GRANTEE = ") +
            grantee,
        QStringLiteral("SELECT TABLE_SCHEMA, PRIVILEGE_TYPE, IS_GRANTABLE FROM "
                       "information_schema.SCHEMA_PRIVILEGES\nWHERE GRANTEE = ") +
            grantee + QStringLiteral(" ORDER BY TABLE_SCHEMA"),
        QStringLiteral("SELECT TABLE_SCHEMA, TABLE_NAME, PRIVILEGE_TYPE, IS_GRANTABLE FROM "
                       "information_schema.TABLE_PRIVILEGES\nWHERE GRANTEE = ") +
            grantee + QStringLiteral(" ORDER BY TABLE_SCHEMA, TABLE_NAME"),
        QStringLiteral("SELECT TABLE_SCHEMA, TABLE_NAME, PRIVILEGE_TYPE, IS_GRANTABLE, "
                       "GROUP_CONCAT(COLUMN_NAME ORDER BY COLUMN_NAME)\nFROM "
                       "information_schema.COLUMN_PRIVILEGES WHERE GRANTEE = ") +
            grantee +
            QStringLiteral("\nGROUP BY TABLE_SCHEMA, TABLE_NAME, PRIVILEGE_TYPE, "
                           "IS_GRANTABLE\nORDER BY TABLE_SCHEMA, TABLE_NAME"),
    };
}

// Not a coroutine itself: the account is needed only while the statements are built, before
// loadGrants takes them over.
QCoro::Task<QList<MySQLGrant>> grants(MySQLAccount account, Query query, bool noBackslashEscapes) {
    return loadGrants(grantStatements(account, noBackslashEscapes), std::move(query));
}

} // namespace velto::MySQLAccountLoader
