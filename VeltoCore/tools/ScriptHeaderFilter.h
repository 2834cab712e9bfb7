#pragma once

// Takes "SET transaction_timeout = 0;" out of a script's header on its way into psql:
// pg_dump 17 and later write it, and older servers stop at the unknown setting. Only the
// header (comments, blank lines, SET lines, the search-path call, "\restrict") is looked
// at; after its first other line every byte passes untouched and uncopied.

#include <QByteArray>
#include <QString>

namespace velto {

struct ScriptHeaderFilter {
    QByteArray pending; ///< an unfinished header line
    bool inHeader = true;

    /// The bytes to pass on for one chunk.
    QByteArray process(const QByteArray& chunk);
    /// What is still pending, unexamined; empties it.
    QByteArray finish();
    static bool isHeaderLine(const QString& line);
};

} // namespace velto
