// Streams a 1,000,000-row table (int, varchar, decimal, datetime, tinyint) from the test
// MariaDB three ways, each in its own process so that its peak memory is its own, taking turns
// in an order that changes every round:
//   ours:  MySQLConnection::queryStream with batch 500, consumed on the main thread into
//          a PGStatementResult;
//   peer:  mariadb -B --quick, output to /dev/null (the client a user would pick);
//   floor: the C client library with mysql_use_result, keeping the cells compactly
//          in storage reserved up front (bench_mysql_stream_floor, which links nothing else).
// All three use plain TCP to the same server. Each variant's CPU time is the user + system
// time of its process. Each ratio is the median of the per-round ratios.
//   bench_mysql_stream [ROUNDS] (7 by default) Needs the VELTO_TEST_MARIADB_* variables
// (or .test-servers.env in the source tree).

#include "MySQLClient/MySQLConnection.h"
#include "MySQLClient/MySQLSession.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kTable = "velto_bench_stream";
const int kRows = 1000000;

std::string var(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string selectText() {
    return std::string("SELECT * FROM ") + kTable;
}

velto::MySQLConfig config() {
    velto::MySQLConfig c;
    c.host = QString::fromStdString(var("VELTO_TEST_MARIADB_HOST"));
    c.port = std::atoi(var("VELTO_TEST_MARIADB_PORT").c_str());
    c.user = QString::fromStdString(var("VELTO_TEST_MARIADB_USER"));
    c.password = QString::fromStdString(var("VELTO_TEST_MARIADB_PASSWORD"));
    c.database = QString::fromStdString(var("VELTO_TEST_MARIADB_DATABASE"));
    c.tls = velto::WireTLSMode::disabled;
    return c;
}

int prepareTable() {
    try {
        velto::MySQLSession s;
        s.connect(config());
        s.runDiscarding(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INT, name VARCHAR(40), "
                                       "amount DECIMAL(12,2), at DATETIME, flag TINYINT)")
                            .arg(kTable));
        // Counted with a statement of its own: runDiscarding drops rows, so compare server-side.
        s.runDiscarding(QStringLiteral("SET @n = (SELECT COUNT(*) FROM %1)").arg(kTable));
        s.runDiscarding(QStringLiteral("SET @refill = IF(@n = %1, 'DO 0', 'TRUNCATE %2')")
                            .arg(kRows)
                            .arg(kTable));
        s.runDiscarding(QStringLiteral("PREPARE refill FROM @refill"));
        s.runDiscarding(QStringLiteral("EXECUTE refill"));
        s.runDiscarding(
            QStringLiteral("INSERT INTO %1 SELECT seq, CONCAT('name ', seq), seq * 1.25, "
                           "TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND, seq % 2 "
                           "FROM seq_1_to_%2 WHERE @n <> %2")
                .arg(kTable)
                .arg(kRows));
        s.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "prepare: %s\n", e.what());
        return 1;
    }
    return 0;
}

QCoro::Task<int64_t> consume(std::shared_ptr<velto::MySQLConnection> conn) {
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
    try {
        auto conn = co_await velto::MySQLConnection::open(config(), QStringLiteral("bench"));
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

} // namespace

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    if (argc > 1 && std::string(argv[1]) == "--ours") {
        return runOurs(argc, argv);
    }
    const int rounds = int(bench::countArgument(argc, argv, 1, 7));
    if (var("VELTO_TEST_MARIADB_PORT").empty()) {
        std::fprintf(stderr,
                     "VELTO_TEST_MARIADB_PORT is not set; run scripts/test-servers start\n");
        return 1;
    }
    if (prepareTable() != 0) {
        return 1;
    }
    const std::string exe = bench::selfDirectory() + "/bench_mysql_stream";
    const std::string host = var("VELTO_TEST_MARIADB_HOST"), port = var("VELTO_TEST_MARIADB_PORT"),
                      user = var("VELTO_TEST_MARIADB_USER"),
                      password = var("VELTO_TEST_MARIADB_PASSWORD"),
                      database = var("VELTO_TEST_MARIADB_DATABASE");
    setenv("MYSQL_PWD", password.c_str(), 1); // keeps the password off the peer's command line
    const std::vector<std::vector<std::string>> commands = {
        {exe, "--ours"},
        {"mariadb", "--no-defaults", "-B", "--quick", "--skip-ssl", "-h", host, "-P", port, "-u",
         user, database, "-e", selectText()},
        {exe + "_floor", host, port, user, database, selectText(), std::to_string(kRows)},
    };
    const char* names[] = {"ours_stream", "mariadb_quick", "libmariadb_use_result"};
    bench::printLoad("start");
    std::vector<double> wall[3], cpu[3], memory[3];
    std::vector<double> timeVsPeer, memoryVsFloor, timeVsFloor, cpuVsFloor, cpuVsPeer;
    for (int round = 0; round < rounds; ++round) {
        bench::Run runs[3];
        for (int v : bench::turnOrder(3, round)) {
            runs[v] = bench::spawn(commands[size_t(v)]);
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed in round %d (status %d)\n", names[v], round,
                             runs[v].status);
                return 1;
            }
            wall[v].push_back(runs[v].wall);
            cpu[v].push_back(runs[v].cpu);
            memory[v].push_back(runs[v].peakMB);
        }
        timeVsPeer.push_back(runs[0].wall / runs[1].wall);
        cpuVsPeer.push_back(runs[0].cpu / runs[1].cpu);
        memoryVsFloor.push_back(runs[0].peakMB / runs[2].peakMB);
        timeVsFloor.push_back(runs[0].wall / runs[2].wall);
        cpuVsFloor.push_back(runs[0].cpu / runs[2].cpu);
        std::fprintf(stderr,
                     "round %d: ours %.3f s (cpu %.3f) %.1f MB, mariadb %.3f s (cpu %.3f), "
                     "floor %.3f s (cpu %.3f) %.1f MB\n",
                     round, runs[0].wall, runs[0].cpu, runs[0].peakMB, runs[1].wall, runs[1].cpu,
                     runs[2].wall, runs[2].cpu, runs[2].peakMB);
    }
    bench::printLoad("after rounds");
    std::printf("figure: rows %d rows, %d rounds\n", kRows, rounds);
    for (int v = 0; v < 3; ++v) {
        std::printf("figure: %s_wall %.3f s (median; range %.3f-%.3f)\n", names[v],
                    bench::median(wall[v]), bench::minimum(wall[v]), bench::maximum(wall[v]));
        std::printf("figure: %s_cpu %.3f s (median; range %.3f-%.3f)\n", names[v],
                    bench::median(cpu[v]), bench::minimum(cpu[v]), bench::maximum(cpu[v]));
        std::printf("figure: %s_peak_memory %.1f MB (median)\n", names[v],
                    bench::median(memory[v]));
    }
    std::printf("ratio: stream_time_vs_mariadb_quick %.3f\n", bench::median(timeVsPeer));
    std::printf("ratio: stream_cpu_vs_mariadb_quick %.3f\n", bench::median(cpuVsPeer));
    std::printf("ratio: stream_memory_vs_libmariadb %.3f\n", bench::median(memoryVsFloor));
    std::printf("ratio: stream_time_vs_libmariadb %.3f\n", bench::median(timeVsFloor));
    std::printf("ratio: stream_cpu_vs_floor %.3f\n", bench::median(cpuVsFloor));
    bench::printLoad("end");
    return 0;
}
