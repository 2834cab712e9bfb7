// Streams a 1,000,000-row, 5-column table from the test server three ways, each in its
// own process so that its peak memory is its own:
//   ours:  PGConnection::queryStream with batch 500, consumed on the main thread into a
//          PGStatementResult;
//   libpq: bare PQexec into one result (the floor);
//   psql:  psql -At -c, output to /dev/null (the peer a user would pick).
// Needs the VELTO_TEST_PG_* variables (or .test-servers.env in the source tree).

#include "PGClient/postgres/PGConnection.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>
#include <QTimer>

#include <libpq-fe.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* const kTable = "velto_bench_stream";
const int kRows = 1000000;

void loadServerEnvironment() {
    QFile file(QStringLiteral(VELTO_SOURCE_DIR "/.test-servers.env"));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        const int eq = line.indexOf('=');
        if (eq > 0 && !line.startsWith('#')) {
            setenv(line.left(eq).constData(), line.mid(eq + 1).constData(), 0);
        }
    }
}

std::string var(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string conninfo() {
    return "host=" + var("VELTO_TEST_PG_HOST") + " port=" + var("VELTO_TEST_PG_PORT") +
           " user=" + var("VELTO_TEST_PG_USER") + " password=" + var("VELTO_TEST_PG_PASSWORD") +
           " dbname=" + var("VELTO_TEST_PG_DATABASE") + " sslmode=disable";
}

std::string selectText() {
    return std::string("SELECT * FROM ") + kTable;
}

int prepareTable() {
    PGconn* c = PQconnectdb(conninfo().c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "cannot connect: %s", PQerrorMessage(c));
        return 1;
    }
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    auto exec = [c](const std::string& sql) {
        PGresult* r = PQexec(c, sql.c_str());
        const bool ok =
            PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        std::string first = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        if (!ok) {
            std::fprintf(stderr, "%s: %s", sql.c_str(), PQresultErrorMessage(r));
        }
        PQclear(r);
        return first;
    };
    exec(std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
         " (id int, name text, amount numeric, at timestamptz, flag bool)");
    if (exec(std::string("SELECT count(*) FROM ") + kTable) != std::to_string(kRows)) {
        exec(std::string("TRUNCATE ") + kTable);
        exec(std::string("INSERT INTO ") + kTable +
             " SELECT g, 'name ' || g, (g * 1.25)::numeric(12,2), "
             "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second', g % 2 = 0 "
             "FROM generate_series(1, " +
             std::to_string(kRows) + ") g");
        exec(std::string("ANALYZE ") + kTable);
    }
    PQfinish(c);
    return 0;
}

int runLibpq() {
    PGconn* c = PQconnectdb(conninfo().c_str());
    PGresult* r = PQexec(c, selectText().c_str());
    const int rows = PQntuples(r);
    PQclear(r);
    PQfinish(c);
    return rows == kRows ? 0 : 2;
}

QCoro::Task<int64_t> consume(std::shared_ptr<velto::PGConnection> conn) {
    velto::PGStatementResult result;
    velto::QueryStream stream =
        conn->queryStream(QString::fromStdString(selectText()), std::nullopt, 500);
    while (auto event = co_await stream.next()) {
        if (auto* c = event->asColumns()) {
            result.columns = c->columns;
        } else if (auto* r = event->asRows()) {
            result.appendChunk(r->result);
        } else if (auto* done = event->asCompleted()) {
            result.command = done->command;
        }
    }
    co_await conn->close();
    co_return result.rowCount;
}

QCoro::Task<void> runOursTask(int* status) {
    velto::PGConnectionConfig config;
    config.host = QString::fromStdString(var("VELTO_TEST_PG_HOST"));
    config.port = std::atoi(var("VELTO_TEST_PG_PORT").c_str());
    config.user = QString::fromStdString(var("VELTO_TEST_PG_USER"));
    config.password = QString::fromStdString(var("VELTO_TEST_PG_PASSWORD"));
    config.database = QString::fromStdString(var("VELTO_TEST_PG_DATABASE"));
    config.sslMode = velto::PGConnectionConfig::SSLMode::disable;
    config.applicationName = QStringLiteral("velto bench");
    try {
        auto conn =
            co_await velto::PGConnection::connect(config, std::chrono::seconds(20), "bench");
        const int64_t rows = co_await consume(conn);
        *status = rows == kRows ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ours: %s\n", e.what());
        *status = 1;
    }
    QCoreApplication::exit(*status);
}

int runOurs(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int status = 1;
    QTimer::singleShot(0, [&status] { runOursTask(&status); });
    app.exec();
    return status;
}

struct Measure {
    double seconds;
    double megabytes;
    int status;
};

Measure spawnAndMeasure(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return {0, 0, -1};
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss / 1024.0,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

Measure median(std::vector<Measure> runs) {
    std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
    Measure m = runs[runs.size() / 2];
    for (const auto& r : runs) {
        m.status = std::max(m.status, r.status);
    }
    return m;
}

} // namespace

int main(int argc, char** argv) {
    loadServerEnvironment();
    if (argc > 1 && std::string(argv[1]) == "--ours") {
        return runOurs(argc, argv);
    }
    if (argc > 1 && std::string(argv[1]) == "--libpq") {
        return runLibpq();
    }
    if (var("VELTO_TEST_PG_PORT").empty()) {
        std::fprintf(stderr, "VELTO_TEST_PG_PORT is not set; run scripts/test-servers start\n");
        return 1;
    }
    if (prepareTable() != 0) {
        return 1;
    }
    setenv("PGPASSWORD", var("VELTO_TEST_PG_PASSWORD").c_str(), 1);
    std::string psql = var("VELTO_TEST_PG_BIN") + "/psql";
    if (access(psql.c_str(), X_OK) != 0) {
        psql = "psql";
    }
    const std::string self = "/proc/self/exe";
    char path[4096] = {0};
    const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
    const std::string exe = n > 0 ? std::string(path, size_t(n)) : std::string(argv[0]);
    const int runs = 3;
    std::vector<Measure> ours, libpq, peer;
    for (int i = 0; i < runs; ++i) {
        libpq.push_back(spawnAndMeasure({exe, "--libpq"}));
        ours.push_back(spawnAndMeasure({exe, "--ours"}));
        peer.push_back(spawnAndMeasure({psql, "-X", "-At", "-h", var("VELTO_TEST_PG_HOST"), "-p",
                                        var("VELTO_TEST_PG_PORT"), "-U", var("VELTO_TEST_PG_USER"),
                                        "-d", var("VELTO_TEST_PG_DATABASE"), "-c", selectText()}));
    }
    const Measure o = median(ours), l = median(libpq), p = median(peer);
    if (o.status != 0 || l.status != 0 || p.status != 0) {
        std::fprintf(stderr, "a variant failed (ours %d, libpq %d, psql %d)\n", o.status, l.status,
                     p.status);
        return 1;
    }
    std::printf("figure: ours_stream_wall %.3f s\n", o.seconds);
    std::printf("figure: ours_stream_peak_memory %.1f MB\n", o.megabytes);
    std::printf("figure: libpq_pqexec_wall %.3f s\n", l.seconds);
    std::printf("figure: libpq_pqexec_peak_memory %.1f MB\n", l.megabytes);
    std::printf("figure: psql_wall %.3f s\n", p.seconds);
    std::printf("figure: psql_peak_memory %.1f MB\n", p.megabytes);
    std::printf("ratio: stream_time_vs_libpq %.3f\n", o.seconds / l.seconds);
    std::printf("ratio: stream_memory_vs_libpq %.3f\n", o.megabytes / l.megabytes);
    std::printf("ratio: stream_time_vs_psql %.3f\n", o.seconds / p.seconds);
    std::printf("ratio: stream_memory_vs_psql %.3f\n", o.megabytes / p.megabytes);
    return 0;
}
