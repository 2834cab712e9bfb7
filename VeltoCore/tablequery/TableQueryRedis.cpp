// The key browse requests of a Redis relation: the page, the count and the row re-read
// as "#velto-browse " texts that the Redis session adapter answers itself.

#include "VeltoCore/tablequery/TableQuery.h"

#include "RedisClient/RedisBrowse.h"
#include "VeltoCore/catalog/RedisCatalogLoader.h"
#include "VeltoCore/catalog/StableOID.h"

namespace velto {

RedisBrowse TableQuery::redisBrowse() const {
    RedisBrowse request;
    request.database = RedisCatalogLoader::databaseNumber(schema).value_or(0);
    request.pattern = table;
    request.matchPattern = rawWhere;
    // The catalog's own id of this relation, so result columns point back at it.
    request.relation =
        stableOID(QStringLiteral("redis:") + QString::number(request.database) + u':' + table);
    request.columns = columns.isEmpty() ? RedisBrowse::builtInColumns() : columns;
    for (const ColumnFilter& filter : activeFilters()) {
        request.filters.append({filter.column, filter.op, filter.value});
    }
    request.matchAll = matchAll;
    for (const SortKey& key : sort) {
        if (key.column == u"key") {
            request.descending = !key.ascending;
            break;
        }
    }
    request.offset = offset;
    request.limit = limit;
    return request;
}

RedisBrowse TableQuery::redisBrowse(const QList<RowKeyValue>& conditions) const {
    RedisBrowse request = redisBrowse();
    QStringList keys;
    for (const RowKeyValue& condition : conditions) {
        // A key is never NULL, so a NULL condition names no key.
        if (condition.column == u"key" && condition.value) {
            keys.append(*condition.value);
        }
    }
    request.keys = keys;
    request.matchPattern.reset();
    request.filters.clear();
    return request;
}

} // namespace velto
