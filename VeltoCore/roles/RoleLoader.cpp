/*
 * Sends each record type's own query through the passed read and turns the result into records:
 * roles row by row within the coroutine, privileges as one whole result handed to offMainThread.
 */
#include "VeltoCore/roles/RoleLoader.h"

#include "VeltoCore/catalog/OffMainThread.h"

#include <QCoroFuture>

namespace velto::RoleLoader {

QCoro::Task<QList<DatabaseRole>> roles(RoleRunner::Read read) {
    const PGStatementResult result = co_await read(DatabaseRole::listQueryText(), std::nullopt);
    QList<DatabaseRole> list;
    list.reserve(qsizetype(result.rowCount));
    for (int64_t row = 0; row < result.rowCount; ++row) {
        list.append(DatabaseRole::fromRow(result, row));
    }
    co_return list;
}

QCoro::Task<QList<RolePrivilege>> privileges(quint32 oid, RoleRunner::Read read) {
    QList<std::optional<QString>> parameters;
    parameters.append(QString::number(oid));
    PGStatementResult result = co_await read(RolePrivilege::listQueryText(), parameters);
    // The result is moved into the closure, so the parsing owns its data and doesn't depend on
    // this coroutine's local variable.
    auto parsing =
        offMainThread([result = std::move(result)] { return RolePrivilege::fromResult(result); });
    co_return co_await std::move(parsing);
}

} // namespace velto::RoleLoader
