// Ours, as a process of its own:
//   export-pg FORMAT SELECT OUT ROWS       the export run over one COPY … TO STDOUT, FORMAT
//                                          csv, json or xlsx;
//   export-mariadb SELECT OUT ROWS         the export run through the row exporter;
//   export-sqlite DATABASE SELECT OUT ROWS the same on an SQLite file;
//   import-pg CSV TABLE ROWS               the transfer job's CSV import into a PostgreSQL
//                                          session (one COPY … FROM STDIN), started as
//                                          soon as the session is connected, while its
//                                          catalog loads;
//   import-mariadb CSV TABLE ROWS          the same into a MariaDB session (one LOAD DATA
//                                          LOCAL INFILE the job feeds).
// Every CSV output has a header. PostgreSQL settings come from the PG* variables the
// driver sets for every variant, MariaDB's from VELTO_TEST_MARIADB_* (plain TCP, as the
// peer). Prints `result: rows N`, the session's connect time (import: also the read of the
// table's columns, the catalog load after the connect, when the catalog's overview was
// published, counted like the connect from its start, and the import) and its peak memory.

#include "MySQLClient/MySQLConnection.h"
#include "PGClient/PGConnection.h"
#include "SQLiteClient/SQLiteConnection.h"
#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/transfer/CSVFieldFilter.h"
#include "VeltoCore/transfer/CSVImportPlan.h"
#include "VeltoCore/transfer/CSVPreview.h"
#include "VeltoCore/transfer/Exporter.h"
#include "VeltoCore/transfer/ImportTarget.h"
#include "VeltoCore/transfer/TransferJob.h"

#include "BenchSupport.h"
#include "SessionBench.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

QElapsedTimer sinceStart;

velto::MySQLConfig mariadbConfig() {
    velto::MySQLConfig c;
    c.host = bench::variable("VELTO_TEST_MARIADB_HOST");
    c.port = bench::variable("VELTO_TEST_MARIADB_PORT").toInt();
    c.user = bench::variable("VELTO_TEST_MARIADB_USER");
    c.password = bench::variable("VELTO_TEST_MARIADB_PASSWORD");
    c.database = bench::variable("VELTO_TEST_MARIADB_DATABASE");
    c.tls = velto::WireTLSMode::disabled;
    return c;
}

QCoro::Task<int64_t> exportWith(std::shared_ptr<velto::DatabaseConnection> connection,
                                QString select, QString out,
                                velto::ExportFormat format = velto::ExportFormat::csv) {
    std::printf("result: connected_at_s %.4f\n", double(sinceStart.nsecsElapsed()) * 1e-9);
    QElapsedTimer timer;
    timer.start();
    // Progress goes where the app's transfer job sends it.
    auto progress = std::make_shared<velto::TransferProgress>();
    auto running =
        velto::Exporter::exportRows(select, std::nullopt, velto::ExportOptions(format), out,
                                    connection, [progress](int64_t n) { progress->add(n); });
    const int64_t n = (co_await std::move(running)).rows;
    std::printf("result: export_s %.4f\n", double(timer.nsecsElapsed()) * 1e-9);
    timer.restart();
    co_await connection->close();
    std::printf("result: close_s %.4f\n", double(timer.nsecsElapsed()) * 1e-9);
    co_return n;
}

// What a user's first import right after connecting does: the window starts the connect,
// and once the session is connected the table's import sheet reads the table's columns
// (one statement of its own while the catalog is not loaded yet), maps the file's header
// onto them and starts the job. The session is connected while its catalog overview is
// still being read, which the window shows once it arrives (`overview_s`, from the
// connect's start), and the catalog goes on loading on the meta connection meanwhile, as
// in the app: its CPU counts in this process's (it ends well before a million rows are
// in), and the process waits for it before it disconnects.
QCoro::Task<int64_t> importInto(QString csv, QString table, bool mariadb) {
    velto::ConnectionProfile profile = bench::postgresProfile();
    QString password = bench::variable("PGPASSWORD");
    if (mariadb) {
        profile.setEngine(velto::DatabaseEngine::mysql);
        profile.host = bench::variable("VELTO_TEST_MARIADB_HOST");
        profile.port = bench::variable("VELTO_TEST_MARIADB_PORT").toInt();
        profile.user = bench::variable("VELTO_TEST_MARIADB_USER");
        profile.database = bench::variable("VELTO_TEST_MARIADB_DATABASE");
        password = bench::variable("VELTO_TEST_MARIADB_PASSWORD");
    }
    profile.name = QStringLiteral("bench");
    auto session = bench::makeSession(profile, password);
    using Kind = velto::DatabaseSession::State::Kind;
    QElapsedTimer clock;
    clock.start();
    double connectedAt = -1, overviewAt = -1, catalogAt = -1;
    const QMetaObject::Connection watch = QObject::connect(
        session.get(), &velto::DatabaseSession::isLoadingCatalogChanged, session.get(),
        [&catalogAt, &clock, s = session.get()] {
            if (!s->isLoadingCatalog() && s->catalog() && s->catalog()->detailsLoaded) {
                catalogAt = double(clock.nsecsElapsed()) * 1e-9;
            }
        });
    const QMetaObject::Connection shown =
        QObject::connect(session.get(), &velto::DatabaseSession::catalogChanged, session.get(),
                         [&overviewAt, &clock, s = session.get()] {
                             if (overviewAt < 0 && s->catalog()) {
                                 overviewAt = double(clock.nsecsElapsed()) * 1e-9;
                             }
                         });
    QCoro::Task<void> connecting = session->connect();
    while (session->state().kind == Kind::connecting) {
        co_await qCoro(session.get(), &velto::DatabaseSession::stateChanged);
    }
    if (session->state().kind != Kind::connected) {
        co_await std::move(connecting);
        throw std::runtime_error(
            "connect: " +
            (session->state().error ? session->state().error->message : QString()).toStdString());
    }
    connectedAt = double(clock.nsecsElapsed()) * 1e-9;
    std::printf("result: connect_s %.4f\n", connectedAt);

    velto::CatalogRelation relation;
    relation.schemaName = mariadb ? profile.database : QStringLiteral("public");
    relation.name = table;
    QElapsedTimer reading;
    reading.start();
    if (mariadb) {
        // The sheet of an engine other than PostgreSQL reads the columns from the catalog.
        while (session->isLoadingCatalog() || !session->catalog()) {
            co_await qCoro(session.get(), &velto::DatabaseSession::isLoadingCatalogChanged);
        }
        const auto found = session->catalog()->relationNamed(relation.schemaName, table);
        if (!found) {
            throw std::runtime_error("no table " + table.toStdString());
        }
        relation = *found;
    }
    const QList<velto::CatalogColumn> columns =
        co_await velto::ImportTarget::columns(session, relation);
    std::printf("result: columns_s %.4f\n", double(reading.nsecsElapsed()) * 1e-9);
    QStringList names;
    for (const velto::CatalogColumn& c : columns) {
        if (c.isWritable()) {
            names << c.name;
        }
    }
    const velto::CSVPreview preview = velto::CSVPreview::read(csv, std::nullopt, 5);
    const int fileColumns = int(preview.header.size());
    const velto::CSVImportPlan plan{
        velto::CSVImportPlan::suggestedTargets(preview.header, fileColumns, names),
        preview.delimiter, true};
    if (plan.importedColumnIndices().isEmpty()) {
        throw std::runtime_error("no column of the file's header names a column of the table");
    }
    QSet<int> keep;
    for (int i : plan.importedColumnIndices()) {
        keep.insert(i);
    }
    velto::TransferJob job;
    QElapsedTimer importing;
    importing.start();
    job.startImport(csv, plan, relation, velto::CSVFieldFilter(plan.delimiter, keep, fileColumns),
                    session, {});
    while (job.isRunning()) {
        co_await qCoro(&job, &velto::TransferJob::stateChanged);
    }
    std::printf("result: import_s %.4f\n", double(importing.nsecsElapsed()) * 1e-9);
    co_await std::move(connecting);
    if (overviewAt >= 0) {
        std::printf("result: overview_s %.4f\n", overviewAt);
    }
    if (catalogAt >= 0) {
        std::printf("result: catalog_s %.4f\n", catalogAt - connectedAt);
    }
    QObject::disconnect(watch);
    QObject::disconnect(shown);
    session->disconnect();
    if (job.state().kind != velto::TransferJob::State::Kind::finished) {
        throw std::runtime_error("import ended: " + job.state().message.toStdString());
    }
    co_return job.state().rows;
}

QCoro::Task<void> run(QStringList args, int* status) {
    const QString mode = args.value(1);
    try {
        int64_t rows = -1;
        int64_t expected = 0;
        if (mode == u"export-pg") {
            expected = args.value(5).toLongLong();
            const QString name = args.value(2);
            const velto::ExportFormat format = name == u"json"   ? velto::ExportFormat::json
                                               : name == u"xlsx" ? velto::ExportFormat::xlsx
                                                                 : velto::ExportFormat::csv;
            auto c = co_await velto::PGConnection::connect(
                bench::postgresConfig(QStringLiteral("velto bench")), std::chrono::seconds(20),
                "bench");
            rows = co_await exportWith(c, args.value(3), args.value(4), format);
        } else if (mode == u"export-mariadb") {
            expected = args.value(4).toLongLong();
            auto c = co_await velto::MySQLConnection::open(mariadbConfig(), "bench");
            rows = co_await exportWith(c, args.value(2), args.value(3));
        } else if (mode == u"export-sqlite") {
            expected = args.value(5).toLongLong();
            auto c = co_await velto::SQLiteConnection::open(args.value(2), true, false, "bench");
            rows = co_await exportWith(c, args.value(3), args.value(4));
        } else if (mode == u"import-pg") {
            expected = args.value(4).toLongLong();
            rows = co_await importInto(args.value(2), args.value(3), false);
        } else if (mode == u"import-mariadb") {
            expected = args.value(4).toLongLong();
            rows = co_await importInto(args.value(2), args.value(3), true);
        }
        std::printf("result: rows %lld\n", (long long)rows);
        *status = rows == expected ? 0 : 2;
        if (*status != 0) {
            std::fprintf(stderr, "ours %s: %lld rows, expected %lld\n", qPrintable(mode),
                         (long long)rows, (long long)expected);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ours %s: %s\n", qPrintable(mode), e.what());
        *status = 1;
    }
    std::printf("result: peak_kb %ld\n", bench::highWaterKilobytes());
    std::fflush(stdout);
    QCoreApplication::exit(*status);
}

} // namespace

int main(int argc, char** argv) {
    sinceStart.start();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QStringList modes = {u"export-pg"_qs, u"export-mariadb"_qs, u"export-sqlite"_qs,
                               u"import-pg"_qs, u"import-mariadb"_qs};
    if (args.size() < 5 || !modes.contains(args[1])) {
        std::fprintf(
            stderr,
            "usage: %s export-pg csv|json|xlsx SELECT OUT ROWS | export-mariadb SELECT OUT ROWS | "
            "export-sqlite "
            "DATABASE SELECT OUT ROWS | import-pg|import-mariadb CSV TABLE ROWS\n",
            argv[0]);
        return 2;
    }
    int status = 1;
    QTimer::singleShot(0, [&] { run(args, &status); });
    app.exec();
    return status;
}
