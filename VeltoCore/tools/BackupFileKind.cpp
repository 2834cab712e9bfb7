/*
 * Tells a backup's format from its leading bytes: detect reads them, and fromHead compares
 * signatures without touching a file.
 */
#include "VeltoCore/tools/BackupFileKind.h"

#include "platform/LocalFile.h"

namespace velto::BackupFileKinds {

BackupFileKind fromHead(const QByteArray& head) {
    if (head.startsWith("PGDMP")) {
        return BackupFileKind::custom;
    }
    // The signature ends at 257 + 5 = 262.
    if (head.size() >= 262 && head.mid(257, 5) == "ustar") {
        return BackupFileKind::tar;
    }
    return BackupFileKind::plain;
}

BackupFileKind detect(const QString& path) {
    return fromHead(LocalFile::head(path, kHeadBytes).bytes);
}

} // namespace velto::BackupFileKinds
