#pragma once

// The one-line summary of an archive that the restore sheet shows, read from the header
// comment lines of "pg_restore --list": "From shop · made … · PostgreSQL 15.4 · 214 items".

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace velto::ArchiveSummary {

/// The value of the first header line that begins with `prefix`, spaces and colons
/// trimmed from both ends; none when no line does.
std::optional<QString> headerValue(const QString& prefix, const QStringList& headerLines);
/// The summary of a listing; none when it has no "TOC Entries" line and nothing else.
std::optional<QString> fromListing(const QString& listing);
/// Lists the archive and summarises it; "This archive couldn’t be read." when the
/// listing fails, and pg_restore's unavailable message when there is none to list it.
QCoro::Task<std::optional<QString>> archiveSummary(QString path);

} // namespace velto::ArchiveSummary
