/*
 * Connects to a chosen Redis database, fills it through batched commands and finds relations in a
 * catalog, blocking on Redis through wait with a time limit.
 */
#pragma once

// Helpers of the Redis catalog loader's live tests.

#include "RedisClient/tests/RedisTestSupport.h"
#include "VeltoCore/catalog/Catalog.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

namespace velto::test {

inline RedisArgument a(const QByteArray& bytes) {
    return RedisArgument(bytes);
}

inline std::shared_ptr<RedisConnection> open(RedisConfig config, int64_t database) {
    config.database = database;
    return wait(RedisConnection::open(config, QStringLiteral("catalog")), std::chrono::seconds(30));
}

/// Sends the commands in batches of 1,000; any error reply fails the test.
inline void run(const std::shared_ptr<RedisConnection>& c,
                const QList<QList<RedisArgument>>& commands) {
    // mid cuts the last batch short: 2,500 commands go out as 1,000, 1,000 and 500.
    for (qsizetype at = 0; at < commands.size(); at += 1000) {
        const QList<RedisValue> replies =
            wait(c->commands(commands.mid(at, 1000)), std::chrono::seconds(60));
        for (const RedisValue& r : replies) {
            // A fatal assertion returns from run alone; the calling test goes on.
            ASSERT_FALSE(r.isError()) << r.textPayload().toStdString();
        }
    }
}

// The result points into the catalog, which must outlive it; null when no relation has both names.
inline const CatalogRelation* relationNamed(const Catalog& c, const QString& schema,
                                            const QString& name) {
    for (auto it = c.relations.cbegin(); it != c.relations.cend(); ++it) {
        if (it->schemaName == schema && it->name == name) {
            return &it.value();
        }
    }
    return nullptr;
}

/// English digit grouping while it lives.
struct LocaleScope {
    // Initialised before the constructor body runs, so it holds the default from before the
    // change.
    QLocale saved;
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(saved); }
};

} // namespace velto::test
