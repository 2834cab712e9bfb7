/*
 * Writes a grant's level as the object of a GRANT statement and as a text key, and holds the
 * privilege lists offered per level. The key is built on the target, and the id and both hashes
 * are built on the key. A change to the quoting of names therefore reaches the SQL, the ids and
 * the hashes at once.
 */
#include "VeltoCore/accounts/MySQLGrant.h"

#include "sql/SQLQuote.h"

#include <QHashFunctions>

namespace velto {

namespace {

// Quotes where the name needs it: shop stays bare, my-db becomes `my-db`.
QString name(const QString& text) {
    return SQLQuote::identifier(text, SQLDialect::mysql);
}

} // namespace

QString MySQLGrant::Level::target() const {
    if (std::holds_alternative<Server>(value)) {
        return QStringLiteral("*.*");
    }
    if (const auto* database = std::get_if<Database>(&value)) {
        return name(database->schema) + QStringLiteral(".*");
    }
    if (const auto* table = std::get_if<Table>(&value)) {
        return name(table->schema) + u'.' + name(table->table);
    }
    const auto& columns = std::get<Columns>(value);
    return name(columns.schema) + u'.' + name(columns.table);
}

// Quoted names cannot hold an unquoted separator, so the key is unique per level.
QString MySQLGrant::Level::key() const {
    // The target leaves the column names out, so they are added here; otherwise grants on (a) and
    // (a,b) of one table would share a key. Columns a and b of shop.orders give
    // "columns:shop.orders(a,b)".
    if (const auto* columns = std::get_if<Columns>(&value)) {
        QStringList names;
        for (const QString& column : columns->columns) {
            names << name(column);
        }
        return QStringLiteral("columns:") + target() + u'(' + names.join(u',') + u')';
    }
    // Indexed by the variant's order: Server 0, Database 1, Table 2. Columns, index 3, has
    // returned above, so reordering the alternatives means reordering this array.
    const QString kinds[] = {QStringLiteral("server:"), QStringLiteral("database:"),
                             QStringLiteral("table:")};
    return kinds[value.index()] + target();
}

MySQLGrant::MySQLGrant(Level level, QStringList privileges, bool isGrantable)
    : level(std::move(level)), privileges(std::move(privileges)), isGrantable(isGrantable) {}

// Privileges are left out: two grants on one level that differ in privileges alone share an id.
QString MySQLGrant::id() const {
    return level.key() + u'|' + (isGrantable ? QStringLiteral("true") : QStringLiteral("false"));
}

const QStringList& MySQLGrant::databasePrivileges() {
    static const QStringList list{
        "SELECT",      "INSERT",         "UPDATE",        "DELETE",
        "CREATE",      "DROP",           "ALTER",         "INDEX",
        "REFERENCES",  "CREATE VIEW",    "SHOW VIEW",     "TRIGGER",
        "EXECUTE",     "CREATE ROUTINE", "ALTER ROUTINE", "CREATE TEMPORARY TABLES",
        "LOCK TABLES", "EVENT"};
    return list;
}

const QStringList& MySQLGrant::serverOnlyPrivileges() {
    static const QStringList list{"PROCESS", "SHOW DATABASES",     "CREATE USER",
                                  "RELOAD",  "REPLICATION CLIENT", "REPLICATION SLAVE"};
    return list;
}

const QStringList& MySQLGrant::tablePrivileges() {
    static const QStringList list{"SELECT",     "INSERT",  "UPDATE",      "DELETE",
                                  "CREATE",     "DROP",    "ALTER",       "INDEX",
                                  "REFERENCES", "TRIGGER", "CREATE VIEW", "SHOW VIEW"};
    return list;
}

size_t qHash(const MySQLGrant::Level& level, size_t seed) {
    return qHash(level.key(), seed);
}

size_t qHash(const MySQLGrant& grant, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, grant.level);
    seed = combine(seed, grant.privileges);
    return combine(seed, grant.isGrantable);
}

} // namespace velto
