// Streams a 1,000,000-row table (int, varchar, decimal, datetime, tinyint) from the test
// MariaDB three ways, each in its own process so that its peak memory is its own:
//   ours:  MySQLConnection::queryStream with batch 500, consumed on the main thread into
//          a PGStatementResult;
//   peer:  mariadb -B --quick, output to /dev/null (the client a user would pick);
//   floor: the C client library with mysql_use_result, keeping the cells compactly
//          (bench_mysql_stream_floor, which links nothing else).
// All three use plain TCP to the same server. Needs the VELTO_TEST_MARIADB_* variables
// (or .test-servers.env in the source tree).

#include "MySQLClient/MySQLConnection.h"
#include "MySQLClient/MySQLSession.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>
#include <QTimer>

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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    loadServerEnvironment();
    if (argc > 1 && std::string(argv[1]) == "--ours") {
        return runOurs(argc, argv);
    }
    if (var("VELTO_TEST_MARIADB_PORT").empty()) {
        std::fprintf(stderr,
                     "VELTO_TEST_MARIADB_PORT is not set; run scripts/test-servers start\n");
        return 1;
    }
    if (prepareTable() != 0) {
        return 1;
    }
    char path[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string exe = n > 0 ? std::string(path, size_t(n)) : std::string(argv[0]);
    const std::string floorExe = exe + "_floor";
    const std::string host = var("VELTO_TEST_MARIADB_HOST"), port = var("VELTO_TEST_MARIADB_PORT"),
                      user = var("VELTO_TEST_MARIADB_USER"),
                      password = var("VELTO_TEST_MARIADB_PASSWORD"),
                      database = var("VELTO_TEST_MARIADB_DATABASE");
    setenv("MYSQL_PWD", password.c_str(), 1); // keeps the password off the peer's command line
    const int rounds = 5;
    std::vector<double> oursTime, oursMemory, peerTime, peerMemory, floorTime, floorMemory;
    std::vector<double> timeVsPeer, memoryVsFloor, timeVsFloor;
    for (int i = 0; i < rounds; ++i) {
        const Measure f = spawnAndMeasure(
            {floorExe, host, port, user, database, selectText(), std::to_string(kRows)});
        const Measure o = spawnAndMeasure({exe, "--ours"});
        const Measure p =
            spawnAndMeasure({"mariadb", "--no-defaults", "-B", "--quick", "--skip-ssl", "-h", host,
                             "-P", port, "-u", user, database, "-e", selectText()});
        if (o.status != 0 || p.status != 0 || f.status != 0) {
            std::fprintf(stderr, "a variant failed (ours %d, mariadb %d, floor %d)\n", o.status,
                         p.status, f.status);
            return 1;
        }
        oursTime.push_back(o.seconds);
        oursMemory.push_back(o.megabytes);
        peerTime.push_back(p.seconds);
        peerMemory.push_back(p.megabytes);
        floorTime.push_back(f.seconds);
        floorMemory.push_back(f.megabytes);
        timeVsPeer.push_back(o.seconds / p.seconds);
        memoryVsFloor.push_back(o.megabytes / f.megabytes);
        timeVsFloor.push_back(o.seconds / f.seconds);
    }
    std::printf("figure: ours_stream_wall %.3f s\n", median(oursTime));
    std::printf("figure: ours_stream_peak_memory %.1f MB\n", median(oursMemory));
    std::printf("figure: mariadb_quick_wall %.3f s\n", median(peerTime));
    std::printf("figure: mariadb_quick_peak_memory %.1f MB\n", median(peerMemory));
    std::printf("figure: libmariadb_use_result_wall %.3f s\n", median(floorTime));
    std::printf("figure: libmariadb_use_result_peak_memory %.1f MB\n", median(floorMemory));
    std::printf("ratio: stream_time_vs_mariadb_quick %.3f\n", median(timeVsPeer));
    std::printf("ratio: stream_memory_vs_libmariadb %.3f\n", median(memoryVsFloor));
    std::printf("ratio: stream_time_vs_libmariadb %.3f\n", median(timeVsFloor));
    return 0;
}
