#pragma once

// What a backup file holds, from its first bytes: "PGDMP" at the start is a custom
// archive, "ustar" at offset 257 a tar archive, anything else (an unreadable or short
// file too) is taken as an SQL script, and psql then reports what is wrong with it.

#include <QString>

namespace velto {

enum class BackupFileKind { custom, tar, plain };

namespace BackupFileKinds {
/// Reads at most 512 bytes; never fails.
BackupFileKind detect(const QString& path);
} // namespace BackupFileKinds

} // namespace velto
