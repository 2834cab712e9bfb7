#pragma once

// Names made from what a server, a file or a profile calls things (a database, a table, a
// key, a collection, a tab's title) and offered as a file's name in a save panel. Every
// such name goes through here; a panel's folder never comes from one.

#include <QString>

namespace velto::FileNames {

/// The longest file name Linux file systems take, in bytes of UTF-8 (NAME_MAX).
inline constexpr qsizetype kMaxNameBytes = 255;

/// `name` as one path component, then `ending` (ours, kept as it is: ".csv",
/// " 2024-03-01.dump"). Every "/", ":", control character (U+0000 among them) and unpaired
/// surrogate becomes "-", so "../../x" suggests no folder at all; format characters
/// (general category Cf: bidirectional overrides and isolates, zero-width spaces and
/// joiners) are dropped, so the panel shows the characters in the order they are written.
/// The name is cut at a character boundary so that it and the ending fit in
/// kMaxNameBytes; a name left empty or made only of dots ("." and ".." are folders)
/// becomes "Untitled".
QString safeFileName(const QString& name, const QString& ending = QString());

} // namespace velto::FileNames
