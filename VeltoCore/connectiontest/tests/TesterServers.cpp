/*
 * Turns environment variables into ready test targets, and a tester's answer into a report or a
 * recorded failure. The database targets share one builder; the SSH target is built separately,
 * and a test joins the two by copying its configuration into a profile. An absent setting gives an
 * empty optional, leaving the choice between skipping and failing to the test. The SSH target's
 * question handler and its holder share one counter, which lets a test see whether ssh asked.
 */
#include "VeltoCore/connectiontest/tests/TesterServers.h"

#include "VeltoCore/ssh/AskPassServer.h"
#include "testsupport/TestEnv.h"

#include <QFuture>
#include <QUuid>

#include <gtest/gtest.h>

namespace velto::test {

namespace {

// The strings are names of variables, not their values. A null `user` or `database` means that the
// engine's target has none and the profile's field is left alone; a name whose variable is unset
// makes the whole target absent.
std::optional<TesterServer> target(DatabaseEngine engine, const char* host, const char* port,
                                   const char* user, const char* database, const char* password) {
    const auto h = env(host);
    const auto p = env(port);
    const auto pw = env(password);
    if (!h || !p || !pw) {
        return std::nullopt;
    }
    TesterServer server;
    server.profile.id = QUuid::createUuid();
    server.profile.name = QStringLiteral("Tester test");
    server.profile.setEngine(engine);
    server.profile.host = *h;
    server.profile.port = p->toInt();
    if (user) {
        const auto u = env(user);
        if (!u) {
            return std::nullopt;
        }
        server.profile.user = *u;
    }
    if (database) {
        const auto d = env(database);
        if (!d) {
            return std::nullopt;
        }
        server.profile.database = *d;
    }
    // These targets are tested without TLS, which is why no CA file is needed.
    server.profile.sslMode = ConnectionProfile::SSLMode::disable;
    server.password = pw;
    return server;
}

} // namespace

std::optional<TesterServer> postgresTarget() {
    return target(DatabaseEngine::postgres, "VELTO_TEST_PG_HOST", "VELTO_TEST_PG_PORT",
                  "VELTO_TEST_PG_USER", "VELTO_TEST_PG_DATABASE", "VELTO_TEST_PG_PASSWORD");
}

std::optional<TesterServer> mariadbTarget() {
    return target(DatabaseEngine::mysql, "VELTO_TEST_MARIADB_HOST", "VELTO_TEST_MARIADB_PORT",
                  "VELTO_TEST_MARIADB_USER", "VELTO_TEST_MARIADB_DATABASE",
                  "VELTO_TEST_MARIADB_PASSWORD");
}

std::optional<TesterServer> redisTarget() {
    return target(DatabaseEngine::redis, "VELTO_TEST_REDIS_HOST", "VELTO_TEST_REDIS_PORT",
                  "VELTO_TEST_REDIS_USER", nullptr, "VELTO_TEST_REDIS_USER_PASSWORD");
}

std::optional<TesterServer> redisClusterTarget() {
    return target(DatabaseEngine::redis, "VELTO_TEST_REDIS_CLUSTER_HOST",
                  "VELTO_TEST_REDIS_CLUSTER_PORT", nullptr, nullptr,
                  "VELTO_TEST_REDIS_CLUSTER_PASSWORD");
}

ConnectionTester::Ask SSHTarget::ask() const {
    // The handler holds copies, so it may outlive this object, while the shared counter stays the
    // one that the test reads.
    const QString typed = password;
    const std::shared_ptr<std::atomic<int>> count = asked;
    return AskPassServer::QuestionHandler(
        [typed, count](const SSHQuestion& question) -> QFuture<AskPassServer::Answer> {
            // Counted before the kind is looked at, so questions that get the default answer count
            // too.
            ++*count;
            if (question.kind != SSHQuestion::Kind::secret) {
                return QtFuture::makeReadyFuture(AskPassServer::Answer());
            }
            return QtFuture::makeReadyFuture(AskPassServer::Answer(typed));
        });
}

std::optional<SSHTarget> sshTarget() {
    const auto host = env("VELTO_TEST_SSH_HOST");
    const auto port = env("VELTO_TEST_SSH_PORT");
    const auto hostKey = env("VELTO_TEST_SSH_HOST_KEY");
    const auto user = env("VELTO_TEST_SSH_PASSWORD_USER");
    const auto password = env("VELTO_TEST_SSH_PASSWORD");
    if (!host || !port || !hostKey || !user || !password) {
        return std::nullopt;
    }
    SSHTarget ssh;
    // No key file is given, so the login rests on the password that the handler supplies.
    ssh.config = SSHTunnelConfig{*host, port->toInt(), *user, std::nullopt, false};
    ssh.password = *password;
    ssh.home = std::make_shared<SSHTestHome>(*host, *port, *hostKey);
    if (!ssh.home->isValid()) {
        return std::nullopt;
    }
    // A static setting, not part of the returned target, so it has to be made before a test starts
    // a tunnel.
    AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));
    return ssh;
}

// Tests dereference the result only after checking it, since a failure is recorded here without
// stopping them.
std::optional<ConnectionTester::Report> reportOf(const ConnectionTester::Answer& answer) {
    if (const auto* error = std::get_if<PGError>(&answer)) {
        ADD_FAILURE() << "the test failed: " << error->message.toStdString();
        return std::nullopt;
    }
    return std::get<ConnectionTester::Report>(answer);
}

} // namespace velto::test
