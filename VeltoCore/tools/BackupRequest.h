#pragma once

// Asks a workspace window for a backup sheet: a fresh id per request (one sheet each) and
// the tables to back up, in order; no tables means the whole database.

#include "VeltoCore/tools/BackupOptions.h"

#include <QList>
#include <QUuid>

namespace velto {

struct BackupRequest {
    QUuid id = QUuid::createUuid();
    QList<BackupOptions::Table> tables;
    bool operator==(const BackupRequest&) const = default;
};

} // namespace velto
