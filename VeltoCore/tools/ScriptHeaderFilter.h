#pragma once

// A script on its way into psql. Before the script's first byte goes "\restrict <key> \\"
// with a key of ours, so psql refuses every meta-command of the script (\!, \o |cmd,
// \copy … program, \setenv, \i, \connect…): a backup from someone else runs SQL on the
// server, never a program on this computer. psql's "\\" ends the meta-command within the
// line, so the script's first line shares psql's line 1 and every error names the file's own
// line. The script's own "\restrict" line of its header becomes an empty line (psql refuses a
// second one) and so does its "\unrestrict" with that key, which pg_dump writes as its last
// line and which would fail for the wrong key.
//
// For servers before 17 "SET transaction_timeout = 0;" in the header becomes an empty line
// too: pg_dump 17 and later write it, and older servers stop at the unknown setting. Only the
// header (comments, blank lines, SET lines, the search-path call, "\restrict") is looked at
// line by line, and of each line only its first kHeldBytes: a longer one is none of the lines
// changed, so it passes on as it comes. After the header's first other line the bytes pass in
// runs, searched only for the script's "\unrestrict" line. What is held stays within a few
// KB, and every byte is looked at a bounded number of times.

#include <QByteArray>
#include <QString>

namespace velto {

struct ScriptHeaderFilter {
    /// The start of an unfinished header line: at most kHeldBytes.
    QByteArray pending;
    bool inHeader = true;
    bool dropsTimeout = true; ///< take the transaction_timeout setting out of the header
    /// Our key: "\restrict" with it goes out first. Empty: no restriction, nothing dropped.
    QByteArray restrictKey;

    /// How much of a header line is held to tell what it is.
    static constexpr qsizetype kHeldBytes = 1024;

    /// The bytes to pass on for one chunk.
    QByteArray process(const QByteArray& chunk);
    /// What is still pending; empties it.
    QByteArray finish();
    static bool isHeaderLine(const QString& line);
    /// A fresh key for restrictKey: 32 random letters and digits.
    static QByteArray randomKey();

private:
    QByteArray start();
    QByteArray headerLine(const QByteArray& line);
    QByteArray passOn(QByteArray bytes, bool atEnd);
    bool isUnrestrict(const QByteArray& line) const;

    bool m_started = false;
    bool m_longLine = false;   ///< the rest of a header line longer than kHeldBytes is passing
    QByteArray m_scriptKey;    ///< the key of the script's own "\restrict"
    QByteArray m_held;         ///< after the header: bytes that may begin the unrestrict line
    bool m_atLineStart = true; ///< the last byte passed on ended a line
};

} // namespace velto
