/*
 * Turns the state of a session into the colour and texts that describe its connection. The
 * functions that take a DatabaseSession read it at each call and store nothing, so a caller has to
 * ask again after the session changes. The two version functions split the server's version string
 * at spaces and look for MariaDB in it before they use the engine. detailRows and clusterLines
 * build separate lists, and neither contains the other's rows.
 */
#include "Velto/workspace/ConnectionSummary.h"

#include "Velto/workspace/WorkspaceTab.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/Palette.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace velto::ConnectionSummary {

QColor statusColor(const DatabaseSession& session) {
    // The connection state is tested first, so the transaction status matters only while the
    // session is connected.
    if (session.state().kind != DatabaseSession::State::Kind::connected) {
        return Palette::gray();
    }
    switch (session.transactionStatus()) {
    case PGTransactionStatus::inTransaction:
        return Palette::orange();
    case PGTransactionStatus::failed:
        return Palette::red();
    // Every status other than the two above counts as healthy, here and in toolTip().
    default:
        return Palette::green();
    }
}

// The first word is taken as the version number, so "16.2 (Debian)" keeps only "16.2" behind the
// engine's short name. Empty or all-space text has no words and gives no value, which keeps
// words.first() valid below.
std::optional<QString> shortVersion(const PGSessionInfo& info, DatabaseEngine engine) {
    const QStringList words = info.serverVersionString.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return std::nullopt;
    }
    const QString& w = words.first();
    // The text decides here, not the engine, so a MariaDB server reached through another engine's
    // profile is still named correctly: "10.11.6-MariaDB" becomes "MariaDB 10.11.6".
    if (info.serverVersionString.contains(QStringLiteral("MariaDB"))) {
        return QStringLiteral("MariaDB ") + QString(w).remove(QStringLiteral("-MariaDB"));
    }
    if (engine == DatabaseEngine::mssql) {
        QStringList kept;
        // Words with a dot are dropped as build numbers and the rest are kept in order: "SQL
        // Server 2022 16.0.1" gives "SQL Server 2022". The engine's short name is not put in
        // front.
        for (const QString& word : words) {
            if (!word.contains('.')) {
                kept.append(word);
            }
        }
        return kept.join(' ');
    }
    if (engine == DatabaseEngine::redis) {
        return info.serverVersionString;
    }
    return engine.shortName() + ' ' + w;
}

QString toolTip(const DatabaseSession& session) {
    const auto& p = session.profile();
    QString text = p.displayName() + QStringLiteral(" (") + p.subtitle() + QStringLiteral(")");
    if (session.state().kind != DatabaseSession::State::Kind::connected) {
        return text + QStringLiteral(" · connecting");
    }
    switch (session.transactionStatus()) {
    case PGTransactionStatus::inTransaction:
        return text + QStringLiteral(" · inside a transaction");
    case PGTransactionStatus::failed:
        return text + QStringLiteral(" · transaction failed; roll back to continue");
    default:
        return text + QStringLiteral(" · connected");
    }
}

QString engineDisplayName(const PGSessionInfo& info, DatabaseEngine engine) {
    const QStringList words = info.serverVersionString.split(' ', Qt::SkipEmptyParts);
    if (info.serverVersionString.contains(QStringLiteral("MariaDB")) && !words.isEmpty()) {
        return QStringLiteral("MariaDB ") +
               QString(words.first()).remove(QStringLiteral("-MariaDB"));
    }
    // Without a version the engine's name stands alone, where shortVersion() gives no value at
    // all.
    if (words.isEmpty()) {
        return engine.displayName();
    }
    return engine.displayName() + ' ' + words.first();
}

QString fileSizeText(const QString& path) {
    const QFileInfo file(path);
    // A directory or a path that leads nowhere gets the fallback text, since QFileInfo::size()
    // would report a number for those too.
    if (!file.exists() || !file.isFile()) {
        return QStringLiteral("size unknown");
    }
    return QLocale::system().formattedDataSize(file.size());
}

QString processIDLabel(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::postgres:
        return QStringLiteral("Backend PID");
    case DatabaseEngine::mssql:
        return QStringLiteral("Session ID");
    case DatabaseEngine::redis:
        return QStringLiteral("Client ID");
    default:
        return QStringLiteral("Connection ID");
    }
}

QList<DetailLine> clusterLines(const std::optional<RedisClusterSummary>& cluster,
                               const std::optional<PGSessionInfo>& info) {
    if (!cluster) {
        return {};
    }
    QString summary = cluster->summaryText();
    // An empty summary has no first character to upper-case, so the index needs this check.
    if (!summary.isEmpty()) {
        summary[0] = summary[0].toUpper();
    }
    QList<DetailLine> lines = {{QStringLiteral("Cluster"), summary, QString()}};
    // Plain text comparison: a host name never equals the IP address the node reports.
    if (cluster->reached && (!info || info->host + u':' + info->port != *cluster->reached)) {
        // Without session info there is no address to compare with, so the reached node is listed
        // as well. With info for "cache:7000", a reached "cache:7001" adds the row and
        // "cache:7000" doesn't.
        lines.append({QStringLiteral("Node"), *cluster->reached,
                      QStringLiteral("The node this connection reached: CLIENT, CONFIG GET and "
                                     "CLUSTER commands go there")});
    }
    return lines;
}

QList<DetailLine> clusterLines(const DatabaseSession& session) {
    return clusterLines(session.redisCluster(), session.info());
}

QList<std::pair<QString, QString>> detailRows(const DatabaseSession& session) {
    if (!session.info()) {
        return {};
    }
    const PGSessionInfo& info = *session.info();
    const DatabaseEngine engine = session.profile().engine();
    // For SQLite the host field holds the file's path, and the server rows further down are
    // replaced by these three.
    if (engine == DatabaseEngine::sqlite) {
        QString path = info.host;
        const QString home = QDir::homePath();
        // The slash is part of the test so that a home of "/home/me" doesn't match
        // "/home/me2/x.db". "/home/me/x.db" becomes "~/x.db".
        if (path.startsWith(home + '/')) {
            path = '~' + path.mid(home.size());
        }
        // The size is looked up with the full path, because QFileInfo doesn't expand "~".
        return {{QStringLiteral("Engine"), QStringLiteral("SQLite ") + info.serverVersionString},
                {QStringLiteral("File"), path},
                {QStringLiteral("Size"), fileSizeText(info.host)}};
    }
    QString encryption = QStringLiteral("None");
    if (info.tlsProtocol) {
        encryption = *info.tlsProtocol + QStringLiteral(" · ") + info.tlsCipher.value_or(QString());
    }
    QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("Server"), engineDisplayName(info, engine)},
        {QStringLiteral("Address"), info.host + ':' + info.port},
        {QStringLiteral("Database"),
         info.database.isEmpty() ? QStringLiteral("None") : info.database},
        {QStringLiteral("User"), info.user},
        {QStringLiteral("Encryption"), encryption},
        {processIDLabel(engine), QString::number(info.backendPID)},
    };
    // The time zone row appears only when the server reported one, and then comes last.
    if (info.timeZone) {
        rows.append({QStringLiteral("Time zone"), *info.timeZone});
    }
    return rows;
}

} // namespace velto::ConnectionSummary
