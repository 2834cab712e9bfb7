#pragma once

// The choices of one backup and of one restore, and the exact argument lists of pg_dump,
// pg_restore and psql that carry them out. No list holds the connection or a password:
// the runner adds "--dbname=" last and hands the password over in the environment.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

struct BackupOptions {
    enum class Format { custom, plain, tar };
    enum class Contents { everything, schemaOnly, dataOnly };
    struct Table {
        QString schema;
        QString name;
        bool operator==(const Table&) const = default;
    };

    Format format = Format::custom;
    Contents contents = Contents::everything;
    QStringList schemas;
    QList<Table> tables;
    bool noOwner = false;
    bool noPrivileges = false;
    bool clean = false; ///< plain scripts only
    int compression = 6;

    /// pg_dump's arguments for writing to `path`.
    QStringList dumpArguments(const QString& path) const;

    static QList<Format> allFormats() { return {Format::custom, Format::plain, Format::tar}; }
    static QList<Contents> allContents() {
        return {Contents::everything, Contents::schemaOnly, Contents::dataOnly};
    }
    static QString rawValue(Format format);
    static QString rawValue(Contents contents);
    /// Exactly the raw values, case-sensitive; none for any other text.
    static std::optional<Format> formatFromRaw(const QString& raw);
    static std::optional<Contents> contentsFromRaw(const QString& raw);
    /// "Custom archive (.dump)", "SQL script (.sql)", "Tar archive (.tar)".
    static QString label(Format format);
    /// "dump", "sql", "tar".
    static QString fileExtension(Format format);
    /// "Structure and data", "Structure only", "Data only".
    static QString label(Contents contents);
    /// A name for a pattern argument: in double quotes, inner double quotes doubled.
    static QString quotedName(const QString& name);

    bool operator==(const BackupOptions&) const = default;
};

struct RestoreOptions {
    bool clean = false;
    bool noOwner = true;
    bool noPrivileges = false;
    bool singleTransaction = true;
    BackupOptions::Contents contents = BackupOptions::Contents::everything;

    /// pg_restore restoring the archive at `path` straight into the database.
    QStringList pgRestoreArguments(const QString& path) const;
    /// psql running a script: from the file when a path is given, else from standard input
    /// ("--file=-").
    QStringList psqlArguments(const std::optional<QString>& path) const;
    /// pg_restore turning the archive at `path` into a script on its standard output.
    QStringList scriptArguments(const QString& path) const;

    bool operator==(const RestoreOptions&) const = default;
};

} // namespace velto
