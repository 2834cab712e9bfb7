#pragma once

// Turns the change set of one table into the statements a commit runs and the review
// shows: one DELETE per deleted row, one UPDATE per edited row that is not deleted, one
// INSERT per new row, in that order, for PostgreSQL, SQLite, MySQL/MariaDB and SQL
// Server. Every UPDATE and DELETE singles out its row by the key (or by the whole loaded
// row when the table has none) and, with conflict detection, also checks that the
// values the user saw are still there; each statement expects exactly one row.
//
// Values are always bound as $1, $2, … (numbered per statement); only NULL, DEFAULT,
// SQL Server's boolean 1/0 and a few conversions are written into the text, and every
// name goes through SQLQuote. An INSERT that leaves a key column to the server asks for
// the key it made (insertKeys), so a commit whose outcome is unknown can find the row
// again. A plain value, built per commit or review.

#include "ClientCore/PGSessionInfo.h"
#include "MongoClient/bson/BSONValue.h"
#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/catalog/RowIdentity.h"
#include "VeltoCore/changes/ChangeSet.h"
#include "VeltoCore/changes/ChangeSetError.h"
#include "VeltoCore/changes/ChangeStatement.h"
#include "VeltoCore/changes/CommitReadBack.h"
#include "sql/SQLDialect.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velto {

struct ChangeSetSQL {
    /// The loaded values of a row key.
    using LoadedRows = std::function<LoadedValues(ChangeSet::RowKey)>;

    QString schema; ///< MongoDB: the database; Redis: the logical database ("db3")
    QString table;  ///< MongoDB: the collection
    /// The table's columns as the catalog knows them, in catalog order.
    QList<CatalogColumn> columns;
    /// The columns that single out a row, in key order: a primary or NOT NULL unique key,
    /// or the row-address columns; empty for a MySQL or SQL Server table without a key.
    QList<CatalogColumn> identity;
    /// Also require the loaded values to be unchanged: the edited columns of an UPDATE,
    /// every column of a DELETE.
    bool detectConflicts = false;
    /// The identity is not a key (a row address, or empty): statements also match every
    /// loaded column, and with no identity MySQL and SQL Server touch at most one row.
    bool matchesWholeRow = false;
    SQLDialect dialect = SQLDialect::postgres;

    /// How an insert that leaves a key column to the server learns the key it made.
    enum class InsertKeys {
        untold,    ///< it doesn't (SQL Server, SQLite before 3.35)
        returning, ///< INSERT … RETURNING the key columns
        insertID   ///< the reply's insert id fills the one AUTO_INCREMENT key column (MySQL)
    };
    InsertKeys insertKeys = InsertKeys::untold;

    /// What the connected server takes: returning on PostgreSQL, on SQLite 3.35 and later
    /// and on MariaDB 10.5 and later; insertID on other MySQL and MariaDB servers (also
    /// when the server is not known yet); untold otherwise.
    static InsertKeys insertKeysFor(SQLDialect dialect, const std::optional<PGSessionInfo>& info);

    /// identity and matchesWholeRow from a catalog row identity (address form: true);
    /// the dialect is postgres.
    static ChangeSetSQL fromIdentity(QString schema, QString table, QList<CatalogColumn> columns,
                                     const RowIdentity& identity, bool detectConflicts);

    /// The statements, or a thrown ChangeSetError (the first refusal stops the build).
    /// `loaded` is called once per deleted row and once per edited row that is not
    /// deleted. MongoDB goes to mongoStatements, Redis to redisStatements.
    QList<ChangeStatement> statements(const ChangeSet& changes, const LoadedRows& loaded) const;

    /// MongoDB: a deleteOne per deleted document, an updateOne per edited one ($set, then
    /// $unset for DEFAULT), an insertOne per new one (a new ObjectId first when it sets no
    /// _id), in shell text over db.getSiblingDB(schema).getCollection(table). Hazard: each
    /// saves as it runs; there is no transaction around them.
    QList<ChangeStatement> mongoStatements(const ChangeSet& changes,
                                           const LoadedRows& loaded) const;
    /// The filter of a loaded document: _id read back as its __velto_id_type (else as its
    /// catalog type, else its candidates) and, with detectConflicts, the loaded values of
    /// `fieldsToCheck` that the catalog knows and can compare. Throws ChangeSetError.
    BSONDocument mongoFilter(const LoadedValues& loaded, const QStringList& fieldsToCheck) const;
    /// A cell text as the value of `field`, typed by its catalog type; text that a strict
    /// type can't hold, or that isn't a document or array for such a field, throws
    /// ChangeSetError (invalidValue) naming the field.
    BSONValue mongoValue(const QString& text, const QString& field) const;

    /// Redis: per deleted, edited and new key one EVAL whose script checks that the key
    /// still holds the loaded value (a new key: that it doesn't exist) before it writes,
    /// replying 1, or 0 for a conflict; a deletion that can't be compared is a plain DEL.
    /// Only `columns` is read (a column "value" makes it a key list, else a hash table),
    /// and `schema`, the logical database ("db3"), which every statement carries.
    /// Every argument is a bound parameter ($1 the script), never command-line text.
    QList<ChangeStatement> redisStatements(const ChangeSet& changes,
                                           const LoadedRows& loaded) const;

    /// After a commit whose outcome is unknown: the read-back of the changes it can decide
    /// (CommitReadBack says which), the first maxChanges of them in statement order; none
    /// when it can decide none, or the table has no key (matchesWholeRow). `returnedKeys`
    /// are the keys the server gave inserted rows (CommitFailure::insertedKeys): they find
    /// those rows in place of given key values. Never throws.
    std::optional<CommitReadBack>
    readBack(const ChangeSet& changes, const LoadedRows& loaded,
             const QMap<int64_t, LoadedValues>& returnedKeys = {}) const;

    /// The first column named exactly `name`.
    std::optional<CatalogColumn> column(const QString& name) const;
    /// The names sorted stably by their columns' number; an unknown name counts as 0.
    QStringList sortedByPosition(const QStringList& names) const;

    bool operator==(const ChangeSetSQL&) const = default;
};

} // namespace velto
