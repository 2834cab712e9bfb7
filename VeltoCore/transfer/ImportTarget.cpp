/*
 * Finds the columns of an import's target table, from the session's loaded catalog if it has them.
 * Otherwise the path splits by engine: PostgreSQL reads them from the server over a side
 * connection, while the others wait for a running catalog load and look once more.
 */
#include "VeltoCore/transfer/ImportTarget.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/catalog/CatalogLoader.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroSignal>

#include <exception>

namespace velto::ImportTarget {

namespace {

QString failureText(const CatalogRelation& relation) {
    return QString::fromUtf8("Couldn’t read the columns of ") + quotedName(relation) +
           QString::fromUtf8(": ");
}

} // namespace

std::optional<QList<CatalogColumn>> catalogColumns(const DatabaseSession& session,
                                                   const CatalogRelation& relation) {
    const std::shared_ptr<const Catalog>& catalog = session.catalog();
    if (!catalog) {
        return std::nullopt;
    }
    // None means the catalog doesn't know the columns yet, which sends the caller on to read or
    // wait; an entry with an empty list counts as known.
    const auto it = catalog->columns.constFind(relation.oid);
    if (it == catalog->columns.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

QCoro::Task<QList<CatalogColumn>> columns(std::shared_ptr<DatabaseSession> session,
                                          CatalogRelation relation) {
    if (std::optional<QList<CatalogColumn>> known = catalogColumns(*session, relation)) {
        co_return std::move(*known);
    }
    if (session->profile().engine() != DatabaseEngine::postgres) {
        // The signal reports a change in either direction, so the state is asked again after each
        // one.
        while (session->isLoadingCatalog()) {
            co_await qCoro(session.get(), &DatabaseSession::isLoadingCatalogChanged);
        }
        co_return catalogColumns(*session, relation).value_or(QList<CatalogColumn>());
    }
    auto body = [schema = relation.schemaName,
                 name = relation.name](std::shared_ptr<DatabaseConnection> connection) {
        return CatalogLoader::relationColumns(std::move(connection), schema, name);
    };
    std::optional<QList<CatalogColumn>> read;
    // A catch block can't contain co_await, so the failure is kept here and given its table name
    // after the block.
    std::exception_ptr failure;
    try {
        auto reading = session->withSideConnection(body);
        read = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        PGError error = PGError::from(failure);
        error.setMessage(failureText(relation) + error.message);
        throw error;
    }
    // Thrown outside the try, so the prefix is added once.
    if (!read) {
        throw PGError(PGError::Kind::server,
                      failureText(relation) +
                          QString::fromUtf8("there is no table or view of that name."));
    }
    co_return std::move(*read);
}

} // namespace velto::ImportTarget
