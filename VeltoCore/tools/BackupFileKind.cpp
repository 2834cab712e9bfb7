#include "VeltoCore/tools/BackupFileKind.h"

#include <QFile>

namespace velto::BackupFileKinds {

BackupFileKind detect(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return BackupFileKind::plain;
    }
    QByteArray head = file.read(512);
    if (head.startsWith("PGDMP")) {
        return BackupFileKind::custom;
    }
    if (head.size() >= 262 && head.mid(257, 5) == "ustar") {
        return BackupFileKind::tar;
    }
    return BackupFileKind::plain;
}

} // namespace velto::BackupFileKinds
