#pragma once

// A script on its way into psql. Before the script goes "\restrict <key>" with a key of
// ours, so psql refuses every meta-command of the script (\!, \o |cmd, \copy … program,
// \setenv, \i, \connect…): a backup from someone else runs SQL on the server, never a
// program on this computer. The script's own "\restrict" line of its header is then dropped
// (psql refuses a second one) and so is its "\unrestrict" with that key, which pg_dump
// writes as its last line and which would fail for the wrong key.
//
// For servers before 17 "SET transaction_timeout = 0;" is taken out of the header too:
// pg_dump 17 and later write it, and older servers stop at the unknown setting. Only the
// header (comments, blank lines, SET lines, the search-path call, "\restrict") is looked
// at line by line; after its first other line the bytes pass in runs, searched only for the
// script's "\unrestrict" line.

#include <QByteArray>
#include <QString>

namespace velto {

struct ScriptHeaderFilter {
    QByteArray pending; ///< an unfinished header line
    bool inHeader = true;
    bool dropsTimeout = true; ///< take the transaction_timeout setting out of the header
    /// Our key: "\restrict" with it goes out first. Empty: no restriction, nothing dropped.
    QByteArray restrictKey;

    /// The bytes to pass on for one chunk.
    QByteArray process(const QByteArray& chunk);
    /// What is still pending; empties it.
    QByteArray finish();
    static bool isHeaderLine(const QString& line);
    /// A fresh key for restrictKey: 32 random letters and digits.
    static QByteArray randomKey();

private:
    QByteArray passOn(QByteArray bytes, bool atEnd);
    bool isUnrestrict(const QByteArray& line) const;

    bool m_started = false;
    QByteArray m_scriptKey;    ///< the key of the script's own "\restrict"
    QByteArray m_held;         ///< after the header: bytes that may begin the unrestrict line
    bool m_atLineStart = true; ///< the last byte passed on ended a line
};

} // namespace velto
