#pragma once

// Text that goes to a server as bytes. A file's bytes that aren't text in its encoding still
// have to reach the server as they stood (a raw BLOB in a dump), so they travel through a
// QString as lone surrogates, byte 0xXY as U+DCXY, as Python's "surrogateescape" keeps them;
// encoding gives each back as its byte. Valid text never decodes to one: UTF-8 has no
// surrogates, and every Latin-1 byte is a character.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace velto {

enum class WireEncoding {
    utf8,
    /// ISO 8859-1: each byte is the character of its value (PostgreSQL's LATIN1).
    latin1,
    /// MySQL's and MariaDB's latin1: Windows-1252, its five unassigned bytes as C1 controls.
    mysqlLatin1,
};

/// The bytes as text in `encoding`, bytes that aren't text in it as U+DC80–U+DCFF; a leading
/// byte-order mark is the text's own U+FEFF.
QString decodeKeepingBytes(QByteArrayView bytes, WireEncoding encoding = WireEncoding::utf8);

/// The text's bytes in `encoding`, each U+DC80–U+DCFF standing alone as its byte (any other
/// lone surrogate as U+FFFD in UTF-8). None when a character has no byte in `encoding`;
/// `unsent` then holds the first one.
std::optional<QByteArray> encodeKeepingBytes(QStringView text,
                                             WireEncoding encoding = WireEncoding::utf8,
                                             char32_t* unsent = nullptr);

/// Whether the text holds a lone surrogate (a kept byte, or a broken pair).
bool holdsLoneSurrogate(QStringView text);

/// The text with every lone surrogate written as U+FDD0 and a private-use character (and
/// U+FDD0 itself doubled), so that a JSON writer keeps it; unescapeLoneSurrogates undoes it.
/// The text itself when it holds neither.
QString escapeLoneSurrogates(const QString& text);
QString unescapeLoneSurrogates(const QString& text);

} // namespace velto
