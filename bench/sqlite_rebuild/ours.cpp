// Ours, as a process of its own over a SQLite file: connect a session, take the design of
// main.t from its catalog, change amount's type to REAL, and run the statements that gives
// (a rebuild) through the session's structure commit.
//   bench_sqlite_rebuild_ours FILE

#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/structure/StructureSQL.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace velto;

namespace {

// Gives the process's exit code: 0 once the rebuild is committed, 1 for a failure reported here. A
// PGError is left to drive(). The path is taken by value, so the coroutine's frame keeps its own
// copy across suspensions.
QCoro::Task<int> run(QString path) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(DatabaseEngine::sqlite);
    profile.filePath = path;
    std::shared_ptr<DatabaseSession> session =
        DatabaseSession::create(profile, PGConnectionConfig());
    auto connecting = session->connect();
    co_await std::move(connecting);
    const std::shared_ptr<const Catalog> catalog = session->catalog();
    // Both are checked because the catalog pointer is dereferenced below.
    if (session->state() != DatabaseSession::State::connected() || !catalog) {
        std::fprintf(stderr, "ours: could not connect\n");
        co_return 1;
    }
    std::optional<TableDesign> original;
    for (const CatalogRelation& relation : catalog->relations) {
        if (relation.schemaName == u"main" && relation.name == u"t") {
            original = TableDesign::from(relation, *catalog);
        }
    }
    if (!original) {
        std::fprintf(stderr, "ours: no table t\n");
        co_return 1;
    }
    // The original stays unchanged, since the statements come from comparing it with the draft.
    TableDesign draft = *original;
    for (ColumnDesign& column : draft.columns) {
        if (column.name == u"amount") {
            column.type = QStringLiteral("REAL");
        }
    }
    const QList<StructureSQL::Statement> statements = StructureSQL::statements(*original, draft);
    // Ends with 1, so that a run that changed nothing is not timed as a rebuild.
    if (statements.isEmpty()) {
        std::fprintf(stderr, "ours: no statements\n");
        co_return 1;
    }
    try {
        auto applying = session->applyStructureChanges(statements, session->transactionIndicator());
        co_await std::move(applying);
    } catch (const CommitFailure& failure) {
        std::fprintf(stderr, "ours: %s\n", qPrintable(failure.error.message));
        co_return 1;
    }
    session->disconnect();
    co_return 0;
}

// Status starts at 1, so a PGError thrown before run() returns still ends the process as a
// failure. Both paths reach exit(), without which the event loop would keep running.
QCoro::Task<void> drive(QString path) {
    int status = 1;
    try {
        auto running = run(path);
        status = co_await std::move(running);
    } catch (const PGError& e) {
        std::fprintf(stderr, "ours: %s\n", qPrintable(e.message));
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[1]);
    // The zero timer starts the work from inside exec(); an exit() called before the loop runs
    // would have no effect.
    QTimer::singleShot(0, &app, [=] { drive(path); });
    // Returns the status drive() passed to exit(), which the driver reads as this run's result.
    return app.exec();
}
