#pragma once

// Operations on SQLite database files that need no open connection.

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace velto {

/// Creating a database file failed before SQLite was involved: the path is taken, or the
/// file could not be made.
class SQLiteFileError : public std::runtime_error {
public:
    enum class Kind { fileExists, fileWriteFailed };
    SQLiteFileError(Kind kind, QString path, const std::string& message)
        : std::runtime_error(message), m_kind(kind), m_path(std::move(path)) {}
    Kind kind() const { return m_kind; }
    /// The path the operation was given.
    const QString& filePath() const { return m_path; }

private:
    Kind m_kind;
    QString m_path;
};

namespace SQLiteFile {

/// "sqlite", "sqlite3", "db", "db3", "s3db", "sl3" (no dots); built once, shared.
const QSet<QString>& fileExtensions();

/// Whether the file starts with the 16 bytes "SQLite format 3\0". Never fails; blocking.
bool isDatabase(const QString& path);

/// Makes a new database file and runs sql in it (or "PRAGMA user_version = 0; VACUUM").
/// The file is created exclusively: anything already at the path fails with
/// SQLiteFileError::Kind::fileExists and is not touched. On any later failure the files
/// this call made (the database and the journal, WAL and shared-memory files beside it that
/// were not there before) are removed and the error (PGError from SQLite) is rethrown.
QCoro::Task<void> create(QString path, std::optional<QString> sql);

/// The SQLite library's version text.
QString libraryVersion();

} // namespace SQLiteFile

} // namespace velto
