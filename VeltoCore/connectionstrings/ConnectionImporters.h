#pragma once

#include "VeltoCore/connections/ConnectionEnvironment.h"
#include "VeltoCore/connectionstrings/ImportCandidate.h"
#include "VeltoCore/connectionstrings/PropertyList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velto {

/// Readers that find connections in other tools' files. None of them fails: whatever
/// cannot be read is skipped without a message (the import view words the empty result).
/// They touch no file, except that the TablePlus reader checks whether an SSH key exists.
/// Lines end at LF or CRLF.
namespace ConnectionImporters {

/// Where TablePlus keeps its saved connections on a Mac, below the home folder. Nothing
/// lies there on Linux; the readers take whatever file the user picks.
QString tablePlusFileURL();

/// TablePlus's saved-connections property list (XML or binary): candidates in file order.
/// Anything but an array of dictionaries gives none.
std::vector<ImportCandidate> candidatesFromPropertyList(const QByteArray& bytes);

/// NAME=URL lines of a .env file (PostgreSQL, MySQL and MongoDB URLs only), in line order.
/// The label is the file's name as the import view shows it.
std::vector<ImportCandidate> fromText(const QString& text, const QString& sourceLabel);

/// host:port:database:user:password lines of a libpq password file, in line order.
std::vector<ImportCandidate> fromPgpass(const QString& text, const QString& sourceLabel);

/// [name] sections of a libpq service file, in section order.
std::vector<ImportCandidate> fromPgService(const QString& text, const QString& sourceLabel);

/// The same candidates in the same order, each marked with the first saved profile, or
/// else the first earlier candidate, that reaches the same database.
std::vector<ImportCandidate> markDuplicates(std::vector<ImportCandidate> candidates,
                                            const std::vector<ConnectionProfile>& saved);

/// Splits at every unescaped separator; a backslash makes the next character literal and
/// a backslash at the very end is dropped. Always at least one field.
QStringList splitEscaped(const QString& line, QChar separator);

/// One TablePlus entry, or nothing when its driver is unknown or an SQLite entry has no
/// path.
std::optional<ImportCandidate> candidateFromEntry(const PropertyList& entry);

/// An entry's text value when it is text that is not blank; returned untrimmed.
std::optional<QString> entryText(const PropertyList& entry, const QString& key);

/// The entry's "Enviroment" (sic) tag, or the guess from the host.
ConnectionEnvironment entryEnvironment(const std::optional<QString>& host,
                                       const PropertyList& entry);

/// A key file named in TablePlus: a path ("/…", "~…") or a file in ~/.ssh; only when
/// something exists there.
std::optional<QString> resolveKeyFile(const QString& name);

} // namespace ConnectionImporters
} // namespace velto
