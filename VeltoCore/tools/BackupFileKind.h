#pragma once

// What a backup file holds, from its first bytes: "PGDMP" at the start is a custom
// archive, "ustar" at offset 257 a tar archive, anything else (an unreadable or short
// file too) is taken as an SQL script, and psql then reports what is wrong with it.

#include <QByteArray>
#include <QString>

namespace velto {

enum class BackupFileKind { custom, tar, plain };

namespace BackupFileKinds {
/// The number of first bytes the kind is told from.
inline constexpr qsizetype kHeadBytes = 512;
/// The kind of a file that begins with `head` (only its first kHeadBytes count).
BackupFileKind fromHead(const QByteArray& head);
/// Reads at most kHeadBytes without blocking (platform/LocalFile); never fails: a FIFO,
/// device or folder is plain, and the restore refuses it.
BackupFileKind detect(const QString& path);
} // namespace BackupFileKinds

} // namespace velto
