#pragma once

// One grant an account holds directly: where, which privileges, and whether it may pass
// them on. Plain values compared over every field.

#include <QString>
#include <QStringList>

#include <variant>

namespace velto {

struct MySQLGrant {
    struct Level {
        struct Server {
            bool operator==(const Server&) const = default;
        };
        struct Database {
            QString schema;
            bool operator==(const Database&) const = default;
        };
        struct Table {
            QString schema;
            QString table;
            bool operator==(const Table&) const = default;
        };
        struct Columns {
            QString schema;
            QString table;
            QStringList columns; ///< compared in order
            bool operator==(const Columns&) const = default;
        };
        std::variant<Server, Database, Table, Columns> value;

        static Level server() { return {Server{}}; }
        static Level database(QString schema) { return {Database{std::move(schema)}}; }
        static Level table(QString schema, QString table) {
            return {Table{std::move(schema), std::move(table)}};
        }
        static Level columns(QString schema, QString table, QStringList columns) {
            return {Columns{std::move(schema), std::move(table), std::move(columns)}};
        }

        /// The object of GRANT and REVOKE: *.*, db.*, or db.table (columns too), names
        /// quoted for MySQL.
        QString target() const;
        /// A text unique per level, for ids.
        QString key() const;

        bool operator==(const Level&) const = default;
    };

    Level level = Level::server();
    QStringList privileges; ///< as the server spells them, in loading order
    bool isGrantable = false;

    MySQLGrant() = default;
    MySQLGrant(Level level, QStringList privileges, bool isGrantable);

    /// The level's key, "|", and "true" or "false".
    QString id() const;

    /// What the grant sheet offers per level.
    static const QStringList& databasePrivileges();
    static const QStringList& serverOnlyPrivileges();
    static const QStringList& tablePrivileges();

    bool operator==(const MySQLGrant&) const = default;
};

size_t qHash(const MySQLGrant::Level& level, size_t seed = 0);
size_t qHash(const MySQLGrant& grant, size_t seed = 0);

} // namespace velto
