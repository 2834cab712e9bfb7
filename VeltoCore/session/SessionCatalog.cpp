// Catalog loading: the start and finish shared by every engine, and the PostgreSQL,
// SQLite, MySQL/MariaDB and SQL Server loads. A load generation orders overlapping loads: only the
// latest one publishes, records its failure and clears isLoadingCatalog.

#include "VeltoCore/session/DatabaseSession.h"

#include "MSSQLClient/MSSQLConnection.h"
#include "MySQLClient/MySQLConnection.h"
#include "VeltoCore/catalog/CatalogLoader.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/catalog/MSSQLCatalogLoader.h"
#include "VeltoCore/catalog/MySQLCatalogLoader.h"
#include "VeltoCore/catalog/OffMainThread.h"
#include "VeltoCore/catalog/SQLiteCatalogLoader.h"
#include "VeltoCore/session/ColumnNumbers.h"
#include "VeltoCore/session/SessionLog.h"
#include "platform/LargeAllocations.h"

#include <QCoroSignal>

namespace velto {

// Wraps a finished overview in a ready future so that both overloads take the same path. Of the
// loads in this file only the PostgreSQL one looks at it; without one it reads its own.
QCoro::Task<void> DatabaseSession::reloadCatalog(std::optional<Catalog> overview) {
    std::optional<QFuture<Catalog>> read;
    if (overview) {
        read = QtFuture::makeReadyFuture(std::move(*overview));
    }
    return loadCatalog(std::move(read));
}

QCoro::Task<void> DatabaseSession::reloadCatalog(QFuture<Catalog> overview) {
    return loadCatalog(std::optional<QFuture<Catalog>>(std::move(overview)));
}

QCoro::Task<void> DatabaseSession::loadCatalog(std::optional<QFuture<Catalog>> overview) {
    auto self = shared_from_this();
    // Without a meta connection no ticket is drawn and the loading flag is not raised, so an
    // earlier catalog or error stays as it is.
    if (!m_meta) {
        co_return;
    }
    CatalogLoadRun run;
    // Drawing a ticket is what makes older runs stale: once run 5 starts, isLatestLoad() is false
    // for run 4, which may still be waiting on its connection.
    run.ticket = ++m_catalogLoadTicket;
    run.startedAt = BootInstant::now();
    // Taken now because the transaction may begin or end while the load waits; it later decides
    // whether the catalog is marked as reflecting the transaction.
    run.statusAtStart = m_transactionStatus;
    run.overview = std::move(overview);
    assign(m_isLoadingCatalog, true, &DatabaseSession::isLoadingCatalogChanged);
    const SessionEngineRow* row = SessionEngines::row(m_profile.engine());
    // An engine without a loader is reported through the catalog error, not thrown, and the
    // loading flag goes down again.
    if (!row || !row->loadCatalog) {
        failCatalogLoad(
            run, std::make_exception_ptr(SessionEngines::missingEngineError(m_profile.engine())));
        co_return;
    }
    auto load = row->loadCatalog;
    // Copied out because run is moved into the engine's load on the next line.
    const int64_t ticket = run.ticket;
    co_await (this->*load)(std::move(run));
    // Callers read the catalog once this returns: a load that a newer one overtook waits
    // for the newest to publish or fail.
    while (m_isLoadingCatalog && ticket != m_catalogLoadTicket) {
        // The signal only says that the flag changed, so both conditions are tested again after
        // each wake-up.
        co_await qCoro(this, &DatabaseSession::isLoadingCatalogChanged);
    }
}

bool DatabaseSession::isLatestLoad(const CatalogLoadRun& run) const {
    return run.ticket == m_catalogLoadTicket;
}

// Does not check the ticket itself: the caller must have called isLatestLoad() after its last
// wait.
void DatabaseSession::publishCatalog(const CatalogLoadRun& run, Catalog catalog,
                                     bool reflectsTransaction) {
    (void)run;
    // Without a listing, catalogListing() builds one on first use.
    installCatalog(std::make_shared<const Catalog>(std::move(catalog)), nullptr);
    assign(m_catalogReflectsTransaction, reflectsTransaction,
           &DatabaseSession::catalogReflectsTransactionChanged);
    // Cleared only now, so the error of an earlier load stays visible until a new catalog is
    // really there.
    assign(m_catalogError, std::optional<QString>(), &DatabaseSession::catalogErrorChanged);
}

void DatabaseSession::installCatalog(std::shared_ptr<const Catalog> catalog,
                                     std::shared_ptr<const CatalogListing> listing) {
    // These references are taken before any member changes, so replacing the members cannot
    // destroy a large catalog right here; releaseOffMainThread() gets them at the end.
    std::shared_ptr<const Catalog> old = m_catalog;
    std::shared_ptr<const CatalogListing> oldListing = m_catalogListing;
    // Must come before catalog is moved into m_catalog. The listing is in place before
    // catalogChanged goes out, so a listener that calls catalogListing() gets the matching one.
    m_catalogListingOf = listing ? catalog : nullptr;
    m_catalogListing = std::move(listing);
    assignAlways(m_catalog, std::move(catalog), &DatabaseSession::catalogChanged);
    // Counts installations, not loads: a full PostgreSQL load adds two, one for the overview and
    // one for the details.
    assign(m_catalogGeneration, m_catalogGeneration + 1,
           &DatabaseSession::catalogGenerationChanged);
    releaseOffMainThread(std::move(old));
    releaseOffMainThread(std::move(oldListing));
}

std::shared_ptr<const CatalogListing> DatabaseSession::catalogListing() const {
    if (!m_catalog) {
        return nullptr;
    }
    // Compares pointers, not contents. m_catalogListingOf holds a reference to its catalog, so a
    // later catalog cannot turn up at the same address and pass for it. The building runs on the
    // calling thread and happens once per installed catalog.
    if (m_catalogListingOf != m_catalog) {
        m_catalogListing = std::make_shared<const CatalogListing>(CatalogListing::make(*m_catalog));
        m_catalogListingOf = m_catalog;
    }
    return m_catalogListing;
}

// Called after publishing, so whoever waits for the flag to fall finds the new catalog. With
// succeeded false the flag still falls, but nothing is logged.
void DatabaseSession::finishCatalogLoad(const CatalogLoadRun& run, bool succeeded) {
    if (!isLatestLoad(run)) {
        return;
    }
    if (succeeded) {
        // Nanoseconds to seconds, later printed with six significant digits: a difference of
        // 1234567890 is logged as 1.23457 seconds.
        const double seconds =
            double((BootInstant::now().nanoseconds - run.startedAt.nanoseconds)) / 1e9;
        qCInfo(sessionLog(), "Catalog loaded in %s",
               qUtf8Printable(QString::number(seconds, 'g', 6) + QString::fromUtf8(" seconds")));
        // The catalog it replaced was let go of on the pool; what the allocator keeps of it
        // goes back to the system, or every reload adds to what the process holds.
        QThreadPool::globalInstance()->start([] { LargeAllocations::giveBackFreed(); });
    }
    assign(m_isLoadingCatalog, false, &DatabaseSession::isLoadingCatalogChanged);
}

void DatabaseSession::failCatalogLoad(const CatalogLoadRun& run, std::exception_ptr failure) {
    if (!isLatestLoad(run)) {
        return; // a newer load owns the outcome
    }
    const QString text = PGError::from(failure).description();
    // The error is set before the flag falls, so a caller woken by the flag can read it at once.
    // The catalog is left alone: the last one installed stays usable.
    assign(m_catalogError, std::optional<QString>(text), &DatabaseSession::catalogErrorChanged);
    assign(m_isLoadingCatalog, false, &DatabaseSession::isLoadingCatalogChanged);
}

// A set m_lockedRetry means that a retry is pending. The caller checks this first, so that retries
// don't pile up.
void DatabaseSession::scheduleLockedRetry() {
    std::shared_ptr<SessionTask> task = SessionTask::make();
    assign(m_lockedRetry, task, &DatabaseSession::lockedRetryChanged);
    // The coroutine takes its values as parameters, not captures: the lambda object is gone when
    // this function returns, long before the sleep ends. The weak pointer lets the session die
    // during the 20 seconds.
    auto retry = [](std::weak_ptr<DatabaseSession> weak,
                    std::shared_ptr<SessionTask> task) -> QCoro::Task<void> {
        co_await SessionTask::sleep(task, std::chrono::seconds(20));
        if (task->isCancelled()) {
            co_return;
        }
        auto session = weak.lock();
        if (!session) {
            co_return;
        }
        // Cleared before the reload; otherwise a load that still meets locked relations would see
        // a pending retry and not schedule the next one.
        if (session->m_lockedRetry) {
            session->assign(session->m_lockedRetry, std::shared_ptr<SessionTask>(),
                            &DatabaseSession::lockedRetryChanged);
        }
        co_await session->reloadCatalog();
    };
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on
    // without its task object.
    retry(weak_from_this(), task);
}

// ---- PostgreSQL ----

namespace {

// An extension x at version 1 gives "x 1". Installing, removing or upgrading one changes the list,
// and so does a different order, since lists compare element by element.
QStringList extensionKeys(const Catalog& catalog) {
    QStringList keys;
    for (const CatalogExtension& extension : catalog.extensions) {
        keys << extension.name + u' ' + extension.version;
    }
    return keys;
}

} // namespace

// Publishes twice: first the overview, so that the relations show early, then the same catalog
// completed with details and built-in functions. The loading flag stays up in between. If the
// details fail, the overview stays installed and the error is recorded beside it.
QCoro::Task<void> DatabaseSession::loadPostgresCatalog(CatalogLoadRun run) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        std::optional<Catalog> read;
        if (run.overview) {
            // A failed hand-over leaves read empty, which leads to a fresh read below instead of
            // ending the load.
            try {
                auto waiting = *run.overview;
                read = co_await waiting;
            } catch (...) {
                // Read again below: its failure is the one shown.
            }
        }
        Catalog overview;
        if (read) {
            overview = std::move(*read);
        } else {
            auto body = [](std::shared_ptr<DatabaseConnection> c) {
                return CatalogLoader::load(c);
            };
            auto reading1 = routedRead(body);
            overview = co_await std::move(reading1);
        }
        if (!isLatestLoad(run)) {
            co_return;
        }
        // Everything that reads tens of thousands of rows or sorts their names runs off the
        // main thread; the run's ticket, checked after each wait, keeps a load that a newer
        // one overtook from publishing.
        auto listing = offMainThread([overview] {
            return std::make_shared<const CatalogListing>(CatalogListing::make(overview));
        });
        std::shared_ptr<const CatalogListing> listed = co_await std::move(listing);
        if (!isLatestLoad(run)) {
            co_return;
        }
        // Installs a copy, because overview itself is still needed as the base that the details
        // are applied to.
        installCatalog(std::make_shared<const Catalog>(overview), listed);

        // Taken out now, since overview is later moved into the worker's lambda.
        const qint64 version = overview.serverVersion;
        auto details = [version](std::shared_ptr<DatabaseConnection> c) {
            return CatalogLoader::fetchDetails(c, version);
        };
        auto reading2 = routedRead(details);
        QList<PGStatementResult> replies = co_await std::move(reading2);
        // The details leave the relations as they are, so the overview's listing holds.
        auto applying =
            offMainThread([complete = std::move(overview), replies = std::move(replies)]() mutable {
                // Fills in the lambda's own catalog, which is why the lambda is mutable; the
                // installed overview is const and shared, and must not change.
                CatalogLoader::applyDetails(replies, complete);
                return std::move(complete);
            });
        Catalog complete = co_await std::move(applying);

        const QStringList keys = extensionKeys(complete);
        // The built-ins are read again only when the extensions differ from those they were read
        // for, so most reloads can skip this query.
        if (!m_builtinFunctions || m_builtinFunctions->extensions != keys) {
            QList<BuiltinFunction> functions;
            try {
                auto builtins = [](std::shared_ptr<DatabaseConnection> c) {
                    return CatalogLoader::builtins(c);
                };
                auto reading3 = routedRead(builtins);
                functions = co_await std::move(reading3);
            } catch (...) {
                // Completion goes without built-ins until the extensions change.
            }
            assignAlways(m_builtinFunctions,
                         std::optional<BuiltinFunctions>(BuiltinFunctions{keys, functions}),
                         &DatabaseSession::builtinFunctionsChanged);
        }
        // Always set by now: either it was there with equal keys or it was just assigned. No wait
        // lies between, so the functions belong to this run's extensions.
        complete.builtinFunctions = m_builtinFunctions->functions;
        if (!isLatestLoad(run)) {
            co_return;
        }
        // Noted before complete is moved away on the next line.
        const bool locked = !complete.lockedRelations.isEmpty();
        installCatalog(std::make_shared<const Catalog>(std::move(complete)), listed);
        assign(m_catalogReflectsTransaction,
               run.statusAtStart == PGTransactionStatus::inTransaction,
               &DatabaseSession::catalogReflectsTransactionChanged);
        assign(m_catalogError, std::optional<QString>(), &DatabaseSession::catalogErrorChanged);
        // Relations that were locked during the read are the reason to load again later, unless a
        // retry is already waiting.
        if (locked && !m_lockedRetry) {
            scheduleLockedRetry();
        }
        finishCatalogLoad(run, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        failCatalogLoad(run, failure);
    }
}

// ---- SQLite ----

QCoro::Task<void> DatabaseSession::loadSQLiteCatalog(CatalogLoadRun run) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        // Read before the catalog: if the schema changes between the two reads, the older number
        // is kept and a later comparison still shows a difference. No row leaves it unset.
        std::optional<int64_t> version;
        try {
            auto pragma = [](std::shared_ptr<DatabaseConnection> c) {
                return queryBody(std::move(c), QString::fromUtf8("PRAGMA schema_version"),
                                 std::nullopt);
            };
            auto reading4 = routedRead(pragma);
            const PGStatementResult result = co_await std::move(reading4);
            if (result.rowCount > 0) {
                version = CellReaders::intValue(result, 0, 0);
            }
        } catch (...) {
            // The schema watch then compares against nothing; the load goes on.
        }
        // An overtaken run must not put its older number over that of a newer one, but it goes on
        // to the later check.
        if (isLatestLoad(run)) {
            assign(m_schemaVersion, version, &DatabaseSession::schemaVersionChanged);
        }
        auto body = [](std::shared_ptr<DatabaseConnection> c) {
            return SQLiteCatalogLoader::load(c);
        };
        auto reading5 = routedRead(body);
        Catalog catalog = co_await std::move(reading5);
        // The user's temp tables live on the primary, which the read above may not use.
        if (std::shared_ptr<DatabaseConnection> primary = m_primary) {
            try {
                // Works on a copy of the catalog, so a failure halfway leaves the one read above
                // intact.
                auto temp = [catalog](std::shared_ptr<DatabaseConnection> c) {
                    return SQLiteCatalogLoader::addTempSchema(std::move(c), catalog);
                };
                auto reading7 = primary->performExclusively(std::move(temp));
                catalog = co_await std::move(reading7);
            } catch (...) {
                // The catalog goes on without the temp schema.
            }
        }
        // Unlike PostgreSQL there are no extensions to compare, so the list is read once and kept
        // for the session, with an empty key list.
        if (!m_builtinFunctions) {
            QList<BuiltinFunction> functions;
            try {
                auto builtins = [](std::shared_ptr<DatabaseConnection> c) {
                    return SQLiteCatalogLoader::builtinFunctions(c);
                };
                auto reading6 = routedRead(builtins);
                functions = co_await std::move(reading6);
            } catch (...) {
                // Kept empty for the rest of the session.
            }
            // Tested again because another load may have filled it during the wait; the first
            // result stays.
            if (!m_builtinFunctions) {
                assignAlways(m_builtinFunctions,
                             std::optional<BuiltinFunctions>(BuiltinFunctions{{}, functions}),
                             &DatabaseSession::builtinFunctionsChanged);
            }
        }
        catalog.builtinFunctions = m_builtinFunctions->functions;
        if (!isLatestLoad(run)) {
            co_return;
        }
        publishCatalog(run, std::move(catalog),
                       run.statusAtStart == PGTransactionStatus::inTransaction);
        finishCatalogLoad(run, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        failCatalogLoad(run, failure);
    }
}

// ---- MySQL/MariaDB and SQL Server ----

QCoro::Task<void> DatabaseSession::loadMySQLCatalog(CatalogLoadRun run) {
    auto loader = [](std::shared_ptr<DatabaseConnection> c) { return MySQLCatalogLoader::load(c); };
    co_await loadNumberedCatalog(std::move(run), loader);
}

QCoro::Task<void> DatabaseSession::loadMSSQLCatalog(CatalogLoadRun run) {
    auto loader = [](std::shared_ptr<DatabaseConnection> c) { return MSSQLCatalogLoader::load(c); };
    co_await loadNumberedCatalog(std::move(run), loader);
}

// The load shared by MySQL/MariaDB and SQL Server: read, publish, then hand the column numbers to
// the connections. Only the loader differs.
QCoro::Task<void> DatabaseSession::loadNumberedCatalog(
    CatalogLoadRun run,
    std::function<QCoro::Task<Catalog>(std::shared_ptr<DatabaseConnection>)> loader) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        auto reading = routedRead(loader);
        Catalog catalog = co_await std::move(reading);
        if (!isLatestLoad(run)) {
            co_return;
        }
        publishCatalog(run, std::move(catalog),
                       run.statusAtStart == PGTransactionStatus::inTransaction);
        // The published value itself: a later load may replace m_catalog meanwhile.
        std::shared_ptr<const Catalog> published = m_catalog;
        // Done before the load counts as finished, so that a caller waiting for it finds the
        // connections already supplied. If a newer load starts meanwhile, finishCatalogLoad() does
        // nothing for this run.
        auto sharing = shareColumnNumbers(published);
        co_await std::move(sharing);
        finishCatalogLoad(run, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        failCatalogLoad(run, failure);
    }
}

namespace {

template <typename Connection>
QCoro::Task<void> giveColumnNumbers(std::shared_ptr<DatabaseConnection> connection,
                                    ColumnNumberMap numbers) {
    // The cast picks the engine: a connection of another kind, or a null one, gives a null pointer
    // and is passed over.
    auto engine = std::dynamic_pointer_cast<Connection>(connection);
    if (!engine) {
        co_return;
    }
    try {
        co_await engine->setColumnNumbers(std::move(numbers));
    } catch (...) {
        // A connection that is going away needs no numbers.
    }
}

} // namespace

QCoro::Task<void> DatabaseSession::shareColumnNumbers(std::shared_ptr<const Catalog> catalog) {
    auto self = shared_from_this();
    if (!catalog) {
        co_return;
    }
    // Worked out once from the published catalog; each call below gets its own copy.
    const ColumnNumberMap numbers = ColumnNumbers::byLowerCasedName(*catalog);
    // No braced lists in coroutines: GCC 12 miscompiles their backing arrays.
    QList<std::shared_ptr<DatabaseConnection>> connections;
    // The list holds its own references, so replacing a member during a wait neither disturbs the
    // loop nor frees a connection in use.
    connections.append(m_primary);
    connections.append(m_meta);
    connections.append(m_background);
    // A session's connections are all of one engine: each is one kind or the other.
    for (const std::shared_ptr<DatabaseConnection>& connection : connections) {
        // Both kinds are tried on every connection, one after the other; the call that doesn't
        // match returns without sending anything.
        auto mysql = giveColumnNumbers<MySQLConnection>(connection, numbers);
        co_await std::move(mysql);
        auto mssql = giveColumnNumbers<MSSQLConnection>(connection, numbers);
        co_await std::move(mssql);
    }
}

} // namespace velto
