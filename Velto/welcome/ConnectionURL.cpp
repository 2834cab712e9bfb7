#include "Velto/welcome/ConnectionURL.h"

#include "VeltoCore/connections/ConnectionProfile.h"

#include <QUrl>
#include <QUrlQuery>

namespace velto {

namespace {

using SSLMode = ConnectionProfile::SSLMode;

QString postgresMode(SSLMode mode) {
    switch (mode) {
    case SSLMode::disable:
        return QStringLiteral("disable");
    case SSLMode::allow:
        return QStringLiteral("allow");
    case SSLMode::prefer:
        return QStringLiteral("prefer");
    case SSLMode::require:
        return QStringLiteral("require");
    case SSLMode::verifyCA:
        return QStringLiteral("verify-ca");
    case SSLMode::verifyFull:
        return QStringLiteral("verify-full");
    }
    return QStringLiteral("prefer");
}

QString mysqlMode(SSLMode mode) {
    switch (mode) {
    case SSLMode::disable:
        return QStringLiteral("DISABLED");
    case SSLMode::allow:
    case SSLMode::prefer:
        return QStringLiteral("PREFERRED");
    case SSLMode::require:
        return QStringLiteral("REQUIRED");
    case SSLMode::verifyCA:
        return QStringLiteral("VERIFY_CA");
    case SSLMode::verifyFull:
        return QStringLiteral("VERIFY_IDENTITY");
    }
    return QStringLiteral("PREFERRED");
}

bool verifies(SSLMode mode) {
    return mode == SSLMode::verifyCA || mode == SSLMode::verifyFull;
}

QString build(const QString& scheme, const ConnectionProfile& p, const QString& host,
              int defaultPort, const std::optional<QString>& path, const QUrlQuery& query) {
    QUrl url;
    url.setScheme(scheme);
    if (!p.user.isEmpty()) {
        url.setUserName(p.user, QUrl::DecodedMode);
    }
    url.setHost(host, QUrl::DecodedMode);
    if (p.port != defaultPort && p.port > 0 && p.port <= 65535) {
        url.setPort(int(p.port));
    }
    if (path) {
        url.setPath(*path, QUrl::DecodedMode);
    }
    if (!query.isEmpty()) {
        url.setQuery(query);
    }
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    return url.toString(QUrl::FullyEncoded);
}

// A host list ("a:27017,b:27018") is no single URL host, so the MongoDB form is written out.
QString mongoURL(const ConnectionProfile& p) {
    const bool srv = p.extraParameters.value(QStringLiteral("srv")) == u"true";
    if (p.host.isEmpty()) {
        return {};
    }
    QString text = srv ? QStringLiteral("mongodb+srv://") : QStringLiteral("mongodb://");
    if (!p.user.isEmpty()) {
        text += QString::fromLatin1(QUrl::toPercentEncoding(p.user)) + u'@';
    }
    text += p.host;
    if (!srv && !p.host.contains(u',') && p.port > 0 && p.port != 27017) {
        text += u':' + QString::number(p.port);
    }
    text += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(p.database));
    QUrlQuery query;
    for (auto it = p.extraParameters.cbegin(); it != p.extraParameters.cend(); ++it) {
        const QString key = it.key();
        if (key == u"srv" || key.compare(u"password", Qt::CaseInsensitive) == 0) {
            continue;
        }
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                           QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    }
    if ((p.sslMode == SSLMode::require || verifies(p.sslMode)) &&
        !p.extraParameters.contains(QStringLiteral("tls")) &&
        !p.extraParameters.contains(QStringLiteral("ssl")) && !srv) {
        query.addQueryItem(QStringLiteral("tls"), QStringLiteral("true"));
    }
    if (!query.isEmpty()) {
        text += u'?' + query.toString(QUrl::FullyEncoded);
    }
    return text;
}

} // namespace

QString connectionURL(const ConnectionProfile& p) {
    const DatabaseEngine engine = p.engine();
    switch (engine) {
    case DatabaseEngine::sqlite:
        return {};
    case DatabaseEngine::mongodb:
        return mongoURL(p);
    case DatabaseEngine::redis: {
        const bool tls = p.sslMode == SSLMode::require || verifies(p.sslMode);
        QUrlQuery query;
        if (p.sslMode == SSLMode::require) {
            query.addQueryItem(QStringLiteral("ssl_cert_reqs"), QStringLiteral("none"));
        }
        return build(tls ? QStringLiteral("rediss") : QStringLiteral("redis"), p, p.host, 6379,
                     u'/' + (p.database.isEmpty() ? QStringLiteral("0") : p.database), query);
    }
    case DatabaseEngine::mssql: {
        const QStringList parts = p.host.split(u'\\', Qt::SkipEmptyParts);
        QString host = p.host;
        std::optional<QString> path;
        if (parts.size() == 2) {
            host = parts[0];
            path = u'/' + parts[1];
        } else if (const QString instance = p.extraParameters.value(QStringLiteral("instance"));
                   !instance.isEmpty()) {
            path = u'/' + instance;
        }
        QUrlQuery query;
        if (!p.database.isEmpty()) {
            query.addQueryItem(QStringLiteral("database"), p.database);
        }
        if (p.sslMode == SSLMode::require) {
            query.addQueryItem(QStringLiteral("encrypt"), QStringLiteral("true"));
            query.addQueryItem(QStringLiteral("trustServerCertificate"), QStringLiteral("true"));
        } else if (verifies(p.sslMode)) {
            query.addQueryItem(QStringLiteral("encrypt"),
                               p.extraParameters.value(QStringLiteral("encrypt")) == u"strict"
                                   ? QStringLiteral("strict")
                                   : QStringLiteral("true"));
        }
        if (p.extraParameters.contains(QStringLiteral("applicationIntent"))) {
            query.addQueryItem(QStringLiteral("applicationIntent"),
                               p.extraParameters.value(QStringLiteral("applicationIntent")));
        }
        return build(QStringLiteral("sqlserver"), p, host, 1433, path, query);
    }
    case DatabaseEngine::mysql:
    case DatabaseEngine::postgres: {
        const bool mysql = engine == DatabaseEngine::mysql;
        QUrlQuery query;
        if (p.sslMode != SSLMode::prefer) {
            query.addQueryItem(mysql ? QStringLiteral("ssl-mode") : QStringLiteral("sslmode"),
                               mysql ? mysqlMode(p.sslMode) : postgresMode(p.sslMode));
        }
        return build(mysql ? QStringLiteral("mysql") : QStringLiteral("postgres"), p, p.host,
                     mysql ? 3306 : 5432, u'/' + p.database, query);
    }
    }
    return {};
}

} // namespace velto
