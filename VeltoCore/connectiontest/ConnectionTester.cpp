#include "VeltoCore/connectiontest/ConnectionTester.h"

#include "MSSQLClient/MSSQLConfig.h"
#include "MSSQLClient/MSSQLConnection.h"
#include "MongoClient/connection/MongoConfig.h"
#include "MongoClient/connection/MongoConnection.h"
#include "MySQLClient/MySQLConnection.h"
#include "PGClient/PGConnection.h"
#include "RedisClient/RedisConfig.h"
#include "RedisClient/RedisConnection.h"
#include "SQLiteClient/SQLiteConnection.h"
#include "VeltoCore/connections/MSSQLSettings.h"
#include "VeltoCore/connections/MongoSettings.h"
#include "VeltoCore/connections/MySQLSettings.h"
#include "VeltoCore/session/RedisNodeForwards.h"
#include "VeltoCore/session/RedisSessionRow.h"
#include "VeltoCore/session/SessionSetup.h"
#include "VeltoCore/ssh/SSHHandOver.h"
#include "VeltoCore/ssh/SSHTunnel.h"
#include "VeltoCore/ssh/SSHTunnelError.h"

#include <QCoroFuture>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace velto::ConnectionTester {

namespace {

using Clock = std::chrono::steady_clock;

QString label() {
    return QString::fromUtf8(connectionLabel);
}

// A failure the engine or the set-up explained is passed on as it stands; anything else
// gets the step's kind and its own words.
PGError asError(std::exception_ptr failure, PGError::Kind otherKind) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const PGError& error) {
        return error;
    } catch (const std::exception& error) {
        return PGError(otherKind, QString::fromUtf8(error.what()));
    } catch (...) {
        return PGError(otherKind, QString::fromUtf8("The test failed for an unknown reason."));
    }
}

// Closing is best effort: the answer is already decided.
QCoro::Task<void> closeQuietly(std::shared_ptr<DatabaseConnection> connection) {
    if (!connection) {
        co_return;
    }
    try {
        co_await connection->close();
    } catch (...) {
    }
}

QCoro::Task<void> closeForwards(std::shared_ptr<RedisNodeForwards> forwards) {
    if (!forwards) {
        co_return;
    }
    try {
        co_await forwards->closeAll();
    } catch (...) {
    }
}

Report makeReport(Clock::duration latency, PGSessionInfo info,
                  std::optional<RedisClusterSummary> cluster) {
    Report report;
    report.latency = std::chrono::duration_cast<std::chrono::nanoseconds>(latency);
    report.info = std::move(info);
    report.cluster = std::move(cluster);
    return report;
}

// ---- SQL Server and Redis: the same steps on any DatabaseConnection ----

using Opener = std::function<QCoro::Task<std::shared_ptr<DatabaseConnection>>()>;

QCoro::Task<std::shared_ptr<DatabaseConnection>> openMSSQL(MSSQLConfig config) {
    std::shared_ptr<DatabaseConnection> connection =
        co_await MSSQLConnection::connect(std::move(config), label());
    co_return connection;
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> openRedis(RedisConfig config) {
    std::shared_ptr<RedisConnection> redis =
        co_await RedisConnection::open(std::move(config), label());
    co_return std::make_shared<RedisSessionConnection>(std::move(redis));
}

// Time spent starting tunnels while the latency runs (a cluster's shared tunnel opens on
// the first redirect): ssh's set-up and the user's answers to it are not the server's.
struct TunnelTime {
    std::atomic<std::int64_t> nanoseconds{0};
    void add(Clock::duration spent) {
        nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
    }
    Clock::duration total() const { return std::chrono::nanoseconds(nanoseconds.load()); }
};

// Open, probe, set-up, details, cluster summary, close, node forwards closed: the
// latency covers all of it but the tunnel starts on the way.
QCoro::Task<Answer> testServer(Opener open, QString probe, ConnectionProfile profile,
                               std::shared_ptr<RedisNodeForwards> forwards,
                               std::shared_ptr<TunnelTime> tunnels) {
    constexpr PGError::Kind other = PGError::Kind::connectionFailed;
    const Clock::time_point start = Clock::now();
    std::shared_ptr<DatabaseConnection> connection;
    std::exception_ptr failure;
    try {
        connection = co_await open();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await closeForwards(forwards);
        co_return asError(failure, other);
    }
    std::optional<PGSessionInfo> info;
    std::optional<RedisClusterSummary> cluster;
    try {
        co_await connection->query(probe);
        co_await SessionSetup::applySettings(profile, connection, SessionSetup::Role::primary,
                                             true);
        info = co_await connection->sessionInfo();
        cluster = co_await RedisSessionConnection::clusterSummary(connection);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await closeQuietly(connection);
    co_await closeForwards(forwards);
    const Clock::duration latency =
        Clock::now() - start - (tunnels ? tunnels->total() : Clock::duration::zero());
    if (failure) {
        co_return asError(failure, other);
    }
    if (!info) {
        co_return missingDetails();
    }
    co_return makeReport(latency, std::move(*info), std::move(cluster));
}

// ---- MongoDB ----

QCoro::Task<Answer> testMongo(MongoConfig config) {
    constexpr PGError::Kind other = PGError::Kind::connectionFailed;
    const Clock::time_point start = Clock::now();
    std::shared_ptr<MongoConnection> connection;
    std::optional<PGSessionInfo> info;
    std::exception_ptr failure;
    try {
        connection = co_await MongoConnection::connect(std::move(config), label());
        co_await connection->query(QString::fromUtf8("db.runCommand({ ping: 1 })"));
        info = co_await connection->sessionInfo();
    } catch (...) {
        failure = std::current_exception();
    }
    const Clock::duration latency = Clock::now() - start;
    connection.reset(); // dropped
    if (failure) {
        co_return asError(failure, other);
    }
    if (!info) {
        co_return missingDetails();
    }
    co_return makeReport(latency, std::move(*info), std::nullopt);
}

// ---- Tunnels ----

// The secrets the user gave ssh during one test, the latest per prompt: a later tunnel of
// the same test (a cluster's shared tunnel) asks ssh's same questions again.
struct GivenSecrets {
    std::mutex lock;
    QList<std::pair<QString, QString>> secrets;
};

// `ask`, noting each secret the user gives.
Ask noting(Ask ask, std::shared_ptr<GivenSecrets> given) {
    if (!ask || !*ask) {
        return ask;
    }
    AskPassServer::QuestionHandler inner = *ask;
    return AskPassServer::QuestionHandler([inner, given](const SSHQuestion& question) {
        QFuture<AskPassServer::Answer> answer = inner(question);
        if (question.kind != SSHQuestion::Kind::secret) {
            return answer;
        }
        const QString prompt = question.prompt;
        return answer.then([given, prompt](QFuture<AskPassServer::Answer> done) {
            AskPassServer::Answer text;
            try {
                if (!done.isCanceled() && done.resultCount() > 0) {
                    text = done.result();
                }
            } catch (...) {
            }
            if (text) {
                std::lock_guard hold(given->lock);
                given->secrets.removeIf([&](const auto& s) { return s.first == prompt; });
                given->secrets.append({prompt, *text});
            }
            return text;
        });
    });
}

// For one more tunnel start of the test: each secret given so far answers its prompt once,
// before `ask`.
Ask answeringFirst(Ask ask, std::shared_ptr<GivenSecrets> given, const SSHTunnelConfig& ssh) {
    if (!ask || !*ask) {
        return ask; // ssh can't ask: it runs in batch mode
    }
    auto offered = std::make_shared<GivenSecrets>();
    {
        std::lock_guard hold(given->lock);
        offered->secrets = given->secrets;
    }
    Ask later = noting(std::move(ask), given);
    return AskPassServer::QuestionHandler(
        [later, offered, ssh](const SSHQuestion& question) -> QFuture<AskPassServer::Answer> {
            if (question.kind == SSHQuestion::Kind::secret) {
                std::lock_guard hold(offered->lock);
                SSHHandOver handOver{ssh, std::exchange(offered->secrets, {})};
                std::optional<QString> secret = handOver.take(question.prompt);
                offered->secrets = std::move(handOver.secrets);
                if (secret) {
                    return QtFuture::makeReadyFuture(AskPassServer::Answer(std::move(secret)));
                }
            }
            return (*later)(question);
        });
}

QCoro::Task<std::shared_ptr<RedisNodeForwards::Tunnel>>
openSharedTunnel(SSHTunnelConfig ssh, QString host, qint64 port, Ask ask,
                 std::shared_ptr<GivenSecrets> given, std::shared_ptr<TunnelTime> tunnels,
                 SSHTunnel::CancelFlag cancel) {
    const Clock::time_point start = Clock::now();
    Ask answering = answeringFirst(std::move(ask), std::move(given), ssh);
    std::exception_ptr failure;
    std::shared_ptr<SSHTunnel> tunnel;
    try {
        tunnel = co_await SSHTunnel::start(std::move(ssh), std::move(host), port, std::nullopt,
                                           tunnelWait, std::move(answering), true, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    tunnels->add(Clock::now() - start);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return RedisNodeForwards::tunnelOf(std::move(tunnel));
}

struct Target {
    QString host;
    qint64 port = 0;
};

} // namespace

size_t qHash(const Report& report, size_t seed) {
    const RedisClusterSummary cluster = report.cluster.value_or(RedisClusterSummary{});
    return qHashMulti(seed, qint64(report.latency.count()), report.info,
                      report.sshHost.value_or(QString()), report.sshHost.has_value(),
                      report.cluster.has_value(), qint64(cluster.primaries),
                      qint64(cluster.replicas.value_or(-1)), cluster.reached.value_or(QString()));
}

PGError missingDetails() {
    return PGError(PGError::Kind::internal,
                   QString::fromUtf8("Connected, but couldn’t read the server’s details."));
}

QCoro::Task<Answer> testPostgreSQL(PGConnectionConfig config, ConnectionProfile profile) {
    constexpr PGError::Kind other = PGError::Kind::internal;
    const Clock::time_point start = Clock::now();
    std::shared_ptr<PGConnection> connection;
    std::exception_ptr failure;
    try {
        connection = co_await PGConnection::connect(config, postgresConnectTimeout, label());
        co_await connection->query(QString::fromUtf8("SELECT 1"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        connection.reset(); // dropped
        co_return asError(failure, other);
    }
    try {
        co_await SessionSetup::applySettings(profile, connection, SessionSetup::Role::primary,
                                             true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await closeQuietly(connection);
        co_return asError(failure, other);
    }
    const Clock::duration latency = Clock::now() - start;
    std::optional<PGSessionInfo> info;
    try {
        info = co_await connection->sessionInfo();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await closeQuietly(connection);
    if (failure) {
        co_return asError(failure, other);
    }
    if (!info) {
        co_return missingDetails();
    }
    co_return makeReport(latency, std::move(*info), std::nullopt);
}

QCoro::Task<Answer> testMySQL(MySQLConfig config, ConnectionProfile profile) {
    constexpr PGError::Kind other = PGError::Kind::internal;
    const Clock::time_point start = Clock::now();
    std::shared_ptr<MySQLConnection> connection;
    std::exception_ptr failure;
    try {
        connection = co_await MySQLConnection::open(config, label());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_return asError(failure, other);
    }
    std::optional<PGSessionInfo> info;
    try {
        co_await connection->query(QString::fromUtf8("SELECT 1"));
        co_await SessionSetup::applySettings(profile, connection, SessionSetup::Role::primary,
                                             true);
        info = co_await connection->sessionInfo();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await closeQuietly(connection);
    const Clock::duration latency = Clock::now() - start;
    if (failure) {
        co_return asError(failure, other);
    }
    if (!info) {
        co_return missingDetails();
    }
    co_return makeReport(latency, std::move(*info), std::nullopt);
}

QCoro::Task<Answer> testSQLite(ConnectionProfile profile) {
    constexpr PGError::Kind other = PGError::Kind::internal;
    if (!profile.filePath || profile.filePath->isEmpty()) {
        co_return PGError(PGError::Kind::connectionFailed,
                          QString::fromUtf8("Choose the database file."));
    }
    const Clock::time_point start = Clock::now();
    std::shared_ptr<SQLiteConnection> connection;
    std::optional<PGSessionInfo> info;
    std::exception_ptr failure;
    try {
        connection = co_await SQLiteConnection::open(*profile.filePath, true, false, label());
        co_await connection->query(QString::fromUtf8("SELECT count(*) FROM sqlite_schema"));
        info = co_await connection->sessionInfo();
    } catch (...) {
        failure = std::current_exception();
    }
    const Clock::duration latency = Clock::now() - start;
    connection.reset(); // dropped
    if (failure) {
        co_return asError(failure, other);
    }
    if (!info) {
        co_return missingDetails();
    }
    co_return makeReport(latency, std::move(*info), std::nullopt);
}

QCoro::Task<Answer> test(ConnectionProfile profile, std::optional<QString> password,
                         std::optional<QString> defaultCAFile, Ask ask,
                         SSHTunnel::CancelFlag cancel) {
    const DatabaseEngine engine = profile.engine();
    if (engine == DatabaseEngine::sqlite) {
        co_return co_await testSQLite(std::move(profile));
    }

    const PGConnectionConfig pg = profile.pgConfig(password, defaultCAFile);
    Target target;
    target.host = profile.host.isEmpty() ? QString::fromUtf8("localhost") : profile.host;
    target.port = profile.port;
    MySQLConfig mysql;
    MSSQLConfig mssql;
    RedisConfig redis;
    MongoConfig mongo;
    switch (engine) {
    case DatabaseEngine::mysql:
        mysql = mysqlConfig(pg);
        break;
    case DatabaseEngine::mssql:
        mssql = MSSQLSettings::mssqlConfig(pg);
        target.host = mssql.host;
        break;
    case DatabaseEngine::redis:
        redis = redisConfig(pg);
        target.host = redis.host;
        break;
    case DatabaseEngine::mongodb:
        mongo = MongoSettings::mongoConfig(pg);
        if (mongo.hosts.isEmpty()) {
            target.host = QString::fromUtf8("localhost");
            target.port = 27017;
        } else {
            target.host = mongo.hosts.first().host;
            target.port = mongo.hosts.first().port;
        }
        break;
    case DatabaseEngine::postgres:
    case DatabaseEngine::sqlite:
        break;
    }

    // One Test asks each of ssh's secrets once, however many tunnels it starts.
    auto given = std::make_shared<GivenSecrets>();
    auto tunnels = std::make_shared<TunnelTime>();
    std::shared_ptr<SSHTunnel> tunnel;
    if (profile.ssh) {
        std::optional<PGError> refused;
        try {
            tunnel = co_await SSHTunnel::start(*profile.ssh, target.host, target.port, std::nullopt,
                                               tunnelWait, noting(ask, given), false, cancel);
        } catch (const SSHTunnelCancelled&) {
            refused = PGError(PGError::Kind::connectionFailed,
                              QString::fromUtf8("SSH tunnel: ") +
                                  SSHTunnel::cancelledSignIn(profile.ssh->host));
        } catch (const SSHTunnelError& error) {
            refused = PGError(PGError::Kind::connectionFailed,
                              QString::fromUtf8("SSH tunnel: ") + error.message());
        } catch (const std::exception& error) {
            refused = PGError(PGError::Kind::connectionFailed,
                              QString::fromUtf8("SSH tunnel: ") + QString::fromUtf8(error.what()));
        }
        if (refused) {
            co_return *refused;
        }
    }
    const QString loopback = QString::fromUtf8("127.0.0.1");
    std::shared_ptr<RedisNodeForwards> forwards;

    Answer answer;
    switch (engine) {
    case DatabaseEngine::postgres:
    case DatabaseEngine::sqlite: {
        PGConnectionConfig settings = pg;
        if (tunnel) {
            // libpq connects to the tunnel's end while TLS still checks the server's name.
            settings.extraParameters.insert(QString::fromUtf8("hostaddr"), loopback);
            settings.port = tunnel->localPort();
        }
        answer = co_await testPostgreSQL(std::move(settings), profile);
        break;
    }
    case DatabaseEngine::mysql:
        if (tunnel) {
            mysql.address = loopback;
            mysql.port = tunnel->localPort();
        }
        answer = co_await testMySQL(std::move(mysql), profile);
        break;
    case DatabaseEngine::mssql: {
        if (tunnel) {
            // The tunnel ends at one port: no instance for the Browser to resolve.
            mssql.address = loopback;
            mssql.port = tunnel->localPort();
            mssql.instance = std::nullopt;
        }
        Opener open = [mssql] { return openMSSQL(mssql); };
        answer = co_await testServer(std::move(open), QString::fromUtf8("SELECT 1"), profile,
                                     nullptr, nullptr);
        break;
    }
    case DatabaseEngine::redis: {
        if (tunnel) {
            // A cluster announces its nodes by their own addresses: each is reached through
            // a forward of a second, shared SSH connection.
            const SSHTunnelConfig ssh = *profile.ssh;
            const QString host = redis.host;
            const qint64 port = profile.port;
            RedisNodeForwards::Opener openShared = [ssh, host, port, ask, given, tunnels, cancel] {
                return openSharedTunnel(ssh, host, port, ask, given, tunnels, cancel);
            };
            forwards = RedisNodeForwards::create(RedisNodeForwards::tunnelOf(tunnel),
                                                 RedisNodeForwards::nodeKey(host, port),
                                                 std::move(openShared));
            redis.address = loopback;
            redis.port = tunnel->localPort();
            redis.forwarder = forwards->forwarder();
        }
        Opener open = [redis] { return openRedis(redis); };
        answer = co_await testServer(std::move(open), QString::fromUtf8("PING"), profile, forwards,
                                     tunnels);
        break;
    }
    case DatabaseEngine::mongodb:
        if (tunnel) {
            MongoHost end;
            end.host = loopback;
            end.port = tunnel->localPort();
            mongo.tunnelAddress = end;
        }
        answer = co_await testMongo(std::move(mongo));
        break;
    }

    co_await closeForwards(forwards);
    if (tunnel) {
        tunnel->stop();
        if (Report* report = std::get_if<Report>(&answer)) {
            report->sshHost = profile.ssh->host;
        }
    }
    co_return answer;
}

} // namespace velto::ConnectionTester
