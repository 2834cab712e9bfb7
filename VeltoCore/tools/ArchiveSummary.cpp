/*
 * Turns the comment lines of a pg_restore listing into one line of text. archiveSummary checks
 * that the tool exists, awaits the listing and hands it to fromListing, which collects the lines
 * starting with ";" and looks up each label through headerValue. A label that isn't found just
 * leaves its part out. Failures come back as text to show, while an empty result means a listing
 * without any of the labels.
 */
#include "VeltoCore/tools/ArchiveSummary.h"

#include "VeltoCore/tools/PGTools.h"

namespace velto::ArchiveSummary {

namespace {

QString trimmed(QString text, const QString& characters) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text[start])) {
        ++start;
    }
    while (end > start && characters.contains(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

} // namespace

std::optional<QString> headerValue(const QString& prefix, const QStringList& headerLines) {
    for (const QString& line : headerLines) {
        if (line.startsWith(prefix)) {
            // Only the ends are trimmed, so the colons inside a time such as 10:20:30 stay.
            return trimmed(line.mid(prefix.size()), QStringLiteral(" :"));
        }
    }
    return std::nullopt;
}

std::optional<QString> fromListing(const QString& listing) {
    QStringList header;
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char(';'))) {
            // The semicolon and indentation must go first, because headerValue matches labels at
            // the start of a line.
            header << trimmed(line.mid(1), QStringLiteral(" \t"));
        }
    }
    QStringList parts;
    if (const auto v = headerValue(QStringLiteral("dbname"), header)) {
        parts << QStringLiteral("From ") + *v;
    }
    if (const auto v = headerValue(QStringLiteral("Archive created at"), header)) {
        parts << QStringLiteral("made ") + *v;
    }
    if (const auto v = headerValue(QStringLiteral("Dumped from database version"), header)) {
        // Keeps the first word: "15.4 (Debian 15.4-1)" becomes "15.4".
        parts << QStringLiteral("PostgreSQL ") + v->section(QLatin1Char(' '), 0, 0);
    }
    const auto entries = headerValue(QStringLiteral("TOC Entries"), header);
    if (entries) {
        parts << *entries + QStringLiteral(" items");
    }
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    return parts.join(QStringLiteral(" · "));
}

QCoro::Task<std::optional<QString>> archiveSummary(QString path) {
    // Without pg_restore nothing can read the archive, and the archive isn't at fault.
    if (!PGTools::toolURL(PGTool::restore)) {
        co_return PGTools::unavailableMessage(PGTool::restore);
    }
    QString listing;
    try {
        listing = co_await PGTools::listArchive(path);
    } catch (...) {
        co_return QStringLiteral("This archive couldn’t be read.");
    }
    co_return fromListing(listing);
}

} // namespace velto::ArchiveSummary
