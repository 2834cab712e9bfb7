#pragma once

// Reads the structure of a PostgreSQL database into a Catalog, in two steps:
// `load` (one batch: server facts, schemas, relations, types, routines,
// extensions) and `fetchDetails` + `applyDetails` (one batch: columns,
// constraints, indexes, policies, triggers, locked relations). The owner
// publishes the catalog after each step. No state is kept between calls.
//
// Definition functions (pg_get_indexdef and kin) would wait behind an
// ACCESS EXCLUSIVE lock; the details batch never evaluates them for a locked
// relation and reports it in `lockedRelations` instead.

#include "ClientCore/DatabaseConnection.h"
#include "VeltoCore/catalog/Catalog.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace velto::CatalogLoader {

/// The first step over a connection to a PostgreSQL server; `detailsLoaded` is
/// false. Server errors pass unchanged; a reply without six results is `internal`.
QCoro::Task<Catalog> load(std::shared_ptr<DatabaseConnection> connection);
/// The six results of the details batch, transient catalog errors retried.
QCoro::Task<QList<PGStatementResult>> fetchDetails(std::shared_ptr<DatabaseConnection> connection,
                                                   qint64 serverVersion);
/// Stores the details in `catalog` and sets `detailsLoaded`; throws the internal
/// error and leaves `catalog` unchanged unless `results` holds exactly six.
void applyDetails(const QList<PGStatementResult>& results, Catalog& catalog);
/// The built-in functions for completion, one per name.
QCoro::Task<QList<BuiltinFunction>> builtins(std::shared_ptr<DatabaseConnection> connection);
/// The columns of one relation, found by schema and name, as the details step reads
/// them, in column-number order; none when no such relation is there. One statement,
/// for a caller that can't wait for the whole catalog. Server errors pass unchanged.
QCoro::Task<std::optional<QList<CatalogColumn>>>
relationColumns(std::shared_ptr<DatabaseConnection> connection, QString schemaName, QString name);

/// "CASE WHEN <relation> <> ALL (<locked OIDs>) THEN <value> END": NULL for a
/// relation held in an access-exclusive lock, without evaluating the value.
QString unlessLockedSQL(const QString& relationOIDExpression, const QString& valueExpression);
/// A column's default as text, from `a` (pg_attribute) and `d` (pg_attrdef): deparsed without
/// its relation (with it, each call reads the relation's whole column list: 905 ms for 300
/// defaults of a table 1,600 columns wide), since a default can name no column; a generated
/// column's expression can, and is deparsed with it.
QString columnDefaultSQL();
/// The OIDs of the relations that some session of this database holds in an
/// access-exclusive lock, as an SQL array expression ('{}' when none).
QString lockedRelationsSQL();
/// SQLSTATE 55P03, or XX000 with "could not open relation" / "cache lookup failed".
bool isTransientError(std::exception_ptr error);
bool isTransientError(const std::exception& error);

/// The batches exactly as sent (for tests and for the benchmark's report).
QString overviewSQL();
QString detailsSQL(qint64 serverVersion);
/// The statement of `builtins`.
QString builtinsSQL();
/// The statement of `relationColumns`; $1 the schema, $2 the relation's name.
QString relationColumnsSQL();

/// Runs `operation` (a callable giving QCoro::Task<T>) and retries transient
/// errors up to three times, after 50, 100 and 150 ms on a monotonic clock.
template <typename Operation>
auto withTransientRetry(Operation operation) -> decltype(operation());

/// The internal error of a reply that is not what the loader expects.
PGError unexpectedReplyError();

/// A wait on a precise monotonic timer (a coarse timer may fire 5% early).
QCoro::Task<void> retryWait(std::chrono::milliseconds duration);

template <typename Operation>
auto withTransientRetry(Operation operation) -> decltype(operation()) {
    using Task = decltype(operation());
    using T = typename Task::value_type;
    using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
    for (int retry = 1;; ++retry) {
        std::exception_ptr failure;
        std::optional<Slot> value;
        // The task is held in a named local: GCC 12 frees the frame of a temporary
        // task awaited inside a try block too early.
        try {
            Task task = operation();
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value.emplace(true);
            } else {
                value.emplace(co_await std::move(task));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            if constexpr (std::is_void_v<T>) {
                co_return;
            } else {
                co_return std::move(*value);
            }
        }
        if (retry > 3 || !isTransientError(failure)) {
            std::rethrow_exception(failure);
        }
        co_await retryWait(std::chrono::milliseconds(50 * retry));
    }
}

} // namespace velto::CatalogLoader
