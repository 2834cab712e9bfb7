#pragma once

// The facts the connection capsule and its details popover show, from the session as it
// is now: the status colour, the short version text, the one-line tooltip and the rows of
// the details grid. No widgets here.

#include "VeltoCore/connections/DatabaseEngine.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace velto {

class DatabaseSession;
struct PGSessionInfo;
struct RedisClusterSummary;

namespace ConnectionSummary {

/// Gray unless connected; then orange in a transaction, red when it failed, else green.
QColor statusColor(const DatabaseSession& session);
/// "PG 16.2", "MariaDB 10.11.6", …; none without info or version words.
std::optional<QString> shortVersion(const PGSessionInfo& info, DatabaseEngine engine);
/// Display name, the subtitle in brackets and the state.
QString toolTip(const DatabaseSession& session);
/// "PostgreSQL 16.2", "MariaDB 10.11.6", …
QString engineDisplayName(const PGSessionInfo& info, DatabaseEngine engine);
/// A file's size as people read it; "size unknown" when it cannot be read.
QString fileSizeText(const QString& path);
/// The rows of the details grid: label and value. Empty without info.
QList<std::pair<QString, QString>> detailRows(const DatabaseSession& session);
/// One row of the details grid with its value's tooltip (empty for none).
struct DetailLine {
    QString label;
    QString value;
    QString toolTip;
    bool operator==(const DetailLine&) const = default;
};
/// The Redis cluster's rows, which follow the "Server" row: "Cluster" with the summary
/// (first letter upper-cased), then "Node" with the reached address unless it is exactly
/// the info's host:port. Empty without a cluster summary.
QList<DetailLine> clusterLines(const std::optional<RedisClusterSummary>& cluster,
                               const std::optional<PGSessionInfo>& info);
QList<DetailLine> clusterLines(const DatabaseSession& session);

/// The label of the process-id row by engine.
QString processIDLabel(DatabaseEngine engine);

} // namespace ConnectionSummary
} // namespace velto
