/*
 * Builds the argument lists for pg_dump, pg_restore and psql from the backup and restore options,
 * and translates formats, contents and tools to fixed names and back. Each argument is its own
 * list entry, so a path with blanks needs no shell quoting. The lookups from a name search through
 * rawValue, which keeps both directions in step.
 */
#include "VeltoCore/tools/BackupOptions.h"

#include "VeltoCore/tools/PGTool.h"

#include <algorithm>

namespace velto {

namespace {

// Adds nothing for everything, as the tools handle structure and data by default.
void addContents(QStringList& args, BackupOptions::Contents contents) {
    if (contents == BackupOptions::Contents::schemaOnly) {
        args << QStringLiteral("--schema-only");
    } else if (contents == BackupOptions::Contents::dataOnly) {
        args << QStringLiteral("--data-only");
    }
}

} // namespace

// pg_dump reads schema and table options as patterns and folds unquoted names to lower case.
// Quoting makes the name literal, with inner quotes doubled: a"b becomes "a""b".
QString BackupOptions::quotedName(const QString& name) {
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QStringList BackupOptions::dumpArguments(const QString& path) const {
    // Indexed by the enum's value, so Format must keep the order custom, plain, tar, starting at
    // 0.
    static const char letters[] = {'c', 'p', 't'};
    QStringList args;
    args << QStringLiteral("--format=") + QLatin1Char(letters[int(format)])
         << QStringLiteral("--file=") + path << QStringLiteral("--verbose")
         << QStringLiteral("--no-password");
    addContents(args, contents);
    for (const QString& schema : schemas) {
        args << QStringLiteral("--schema=") + quotedName(schema);
    }
    // The dot stays outside the quotes, as in "public"."users"; inside them it would be part of a
    // name. pg_dump ignores --schema once a --table is given.
    for (const Table& table : tables) {
        args << QStringLiteral("--table=") + quotedName(table.schema) + QLatin1Char('.') +
                    quotedName(table.name);
    }
    if (noOwner) {
        args << QStringLiteral("--no-owner");
    }
    if (noPrivileges) {
        args << QStringLiteral("--no-privileges");
    }
    // For archives, dropping existing objects is chosen at restore time instead. --if-exists is
    // valid only together with --clean.
    if (format == Format::plain && clean) {
        args << QStringLiteral("--clean") << QStringLiteral("--if-exists");
    } else if (format == Format::custom) {
        // Out-of-range levels are pulled to the nearest end: 12 gives 9 and -1 gives 0.
        args << QStringLiteral("--compress=") + QString::number(std::clamp(compression, 0, 9));
    }
    return args;
}

QString BackupOptions::rawValue(Format format) {
    switch (format) {
    case Format::custom:
        return QStringLiteral("custom");
    case Format::plain:
        return QStringLiteral("plain");
    case Format::tar:
        return QStringLiteral("tar");
    }
    return {};
}

QString BackupOptions::rawValue(Contents contents) {
    switch (contents) {
    case Contents::everything:
        return QStringLiteral("everything");
    case Contents::schemaOnly:
        return QStringLiteral("schemaOnly");
    case Contents::dataOnly:
        return QStringLiteral("dataOnly");
    }
    return {};
}

// The match is exact and case-sensitive, so "Custom" gives none.
std::optional<BackupOptions::Format> BackupOptions::formatFromRaw(const QString& raw) {
    for (Format f : allFormats()) {
        if (rawValue(f) == raw) {
            return f;
        }
    }
    return std::nullopt;
}

std::optional<BackupOptions::Contents> BackupOptions::contentsFromRaw(const QString& raw) {
    for (Contents c : allContents()) {
        if (rawValue(c) == raw) {
            return c;
        }
    }
    return std::nullopt;
}

QString BackupOptions::label(Format format) {
    switch (format) {
    case Format::custom:
        return QStringLiteral("Custom archive (.dump)");
    case Format::plain:
        return QStringLiteral("SQL script (.sql)");
    case Format::tar:
        return QStringLiteral("Tar archive (.tar)");
    }
    return {};
}

// Without the dot; keep it in line with the extension shown in label().
QString BackupOptions::fileExtension(Format format) {
    switch (format) {
    case Format::custom:
        return QStringLiteral("dump");
    case Format::plain:
        return QStringLiteral("sql");
    case Format::tar:
        return QStringLiteral("tar");
    }
    return {};
}

QString BackupOptions::label(Contents contents) {
    switch (contents) {
    case Contents::everything:
        return QStringLiteral("Structure and data");
    case Contents::schemaOnly:
        return QStringLiteral("Structure only");
    case Contents::dataOnly:
        return QStringLiteral("Data only");
    }
    return {};
}

// --exit-on-error stops at the first failure, where pg_restore would otherwise carry on and count
// errors. --no-password makes it fail instead of waiting at a prompt. The archive path goes last,
// as the positional argument.
QStringList RestoreOptions::pgRestoreArguments(const QString& path) const {
    QStringList args{QStringLiteral("--verbose"), QStringLiteral("--no-password"),
                     QStringLiteral("--exit-on-error")};
    if (clean) {
        args << QStringLiteral("--clean") << QStringLiteral("--if-exists");
    }
    if (noOwner) {
        args << QStringLiteral("--no-owner");
    }
    if (noPrivileges) {
        args << QStringLiteral("--no-privileges");
    }
    if (singleTransaction) {
        args << QStringLiteral("--single-transaction");
    }
    addContents(args, contents);
    args << path;
    return args;
}

// Clean, owner, privilege and contents choices have no effect here, since a script's statements
// are already fixed. Skipping psqlrc keeps a user's startup file from changing the run, and
// without ON_ERROR_STOP psql would continue past a failed statement.
QStringList RestoreOptions::psqlArguments(const std::optional<QString>& path) const {
    QStringList args{QStringLiteral("--no-psqlrc"), QStringLiteral("--set=ON_ERROR_STOP=1"),
                     QStringLiteral("--quiet")};
    // psql honours this only along with --file or --command; the --file below is always added.
    if (singleTransaction) {
        args << QStringLiteral("--single-transaction");
    }
    // Standard input as a file: psql then names the line of each error ("psql:<stdin>:12:"),
    // its own refusals included, which it prints bare otherwise.
    args << QStringLiteral("--file=") + path.value_or(QStringLiteral("-"));
    return args;
}

// With --file=- pg_restore writes SQL to standard output and needs no connection. That output
// suits psqlArguments without a path, which reads standard input and adds the single transaction
// itself.
QStringList RestoreOptions::scriptArguments(const QString& path) const {
    QStringList args{QStringLiteral("--file=-")};
    if (clean) {
        args << QStringLiteral("--clean") << QStringLiteral("--if-exists");
    }
    if (noOwner) {
        args << QStringLiteral("--no-owner");
    }
    if (noPrivileges) {
        args << QStringLiteral("--no-privileges");
    }
    addContents(args, contents);
    args << path;
    return args;
}

namespace PGTools {

// These are the tools' program names, and toolFromRaw accepts exactly these.
QString rawValue(PGTool tool) {
    switch (tool) {
    case PGTool::dump:
        return QStringLiteral("pg_dump");
    case PGTool::restore:
        return QStringLiteral("pg_restore");
    case PGTool::psql:
        return QStringLiteral("psql");
    }
    return {};
}

std::optional<PGTool> toolFromRaw(const QString& raw) {
    for (PGTool t : allTools) {
        if (rawValue(t) == raw) {
            return t;
        }
    }
    return std::nullopt;
}

} // namespace PGTools

} // namespace velto
