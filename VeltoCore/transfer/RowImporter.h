#pragma once

// Puts the records of a CSV file into a table by plain statements where the server's own
// bulk path is not used: batched INSERTs with positional parameters inside one exclusive
// section and, when no transaction is open, a transaction of its own (SQL engines other
// than PostgreSQL); for MySQL and MariaDB one LOAD DATA LOCAL INFILE fed from the records
// instead, the INSERTs when the server refuses it; insertMany shell statements of 500
// documents without a transaction (MongoDB). The file is read chunk by chunk; only one
// batch is held (and, for LOAD DATA, the file line of each row sent).

#include "ClientCore/DatabaseConnection.h"
#include "MongoClient/bson/BSONValue.h"
#include "VeltoCore/transfer/ImportChanges.h"
#include "sql/SQLDialect.h"

#include <QByteArray>
#include <QChar>
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velto::RowImporter {

/// The next chunk of the (filtered) file, or none at its end; may throw.
using Source = std::function<std::optional<QByteArray>()>;
/// Records the file's reader parsed (off the importing thread), or none at the end; the
/// future may carry the reader's failure. `lines`: the file line each record began on,
/// parallel to `rows`, or empty when unknown.
struct Records {
    QList<QList<std::optional<QString>>> rows;
    QList<int64_t> lines;
};
using RecordSource = std::function<QFuture<std::optional<Records>>()>;

/// Rows per INSERT: 500 up to 64 columns, then 32000 / columns, at least 1. SQL Server
/// takes at most 2100 parameters: min(1000, max(1, 2099 / columns)) there.
int rowsPerStatement(int columns, SQLDialect dialect);

/// `table` quoted and qualified; `columns` unquoted, the n-th field goes to the n-th.
/// Inside an open transaction sends no BEGIN/COMMIT/ROLLBACK (the section's guard
/// savepoint undoes a failure); else a failure rolls the whole file back. Each INSERT's
/// count of changed rows (where the server gives one) is checked against the rows it sent:
/// a server that kept fewer fails the import with ImportTransaction::shortfall, undone as
/// any failure is. Returns the rows the server kept.
QCoro::Task<int64_t> insertRows(QString table, QStringList columns, QChar delimiter, bool hasHeader,
                                std::shared_ptr<DatabaseConnection> connection, SQLDialect dialect,
                                Source source);
/// MySQL and MariaDB: the server's warnings about each batch (SHOW WARNINGS, notes left
/// out) are counted into `changes`, with the file lines of the rows they name. `server`:
/// the server's name in a shortfall's message ("MariaDB"); empty: the dialect's.
QCoro::Task<int64_t> insertRows(QString table, QStringList columns, bool hasHeader,
                                std::shared_ptr<DatabaseConnection> connection, SQLDialect dialect,
                                RecordSource source,
                                std::shared_ptr<ImportChanges> changes = nullptr,
                                QString server = {});

/// insertMany of at most 500 documents per statement; documents sent before a failure stay.
/// A statement whose inserted count `n` falls short of the documents it sent ends the
/// import with a failure that says so (what came before stays).
QCoro::Task<int64_t> insertDocuments(QString database, QString collection, QStringList fields,
                                     QHash<QString, QString> hints, QChar delimiter, bool hasHeader,
                                     std::shared_ptr<DatabaseConnection> connection, Source source);
QCoro::Task<int64_t> insertDocuments(QString database, QString collection, QStringList fields,
                                     QHash<QString, QString> hints, bool hasHeader,
                                     std::shared_ptr<DatabaseConnection> connection,
                                     RecordSource source);

/// A non-empty field as a document value: by its hinted type, else inferred (int32,
/// int64, double, bool, date for long texts starting with a digit, else string).
BSONValue documentValue(const QString& text, const QString& field,
                        const QHash<QString, QString>& hints);

} // namespace velto::RowImporter
