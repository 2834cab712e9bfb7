// Stop against a server that stopped answering: each engine's server of the test's own
// (scripts/test-servers private), paused with SIGSTOP, so no other test waits on it.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"
#include "testsupport/PrivateServer.h"
#include "testsupport/StoppedProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

const QString kScript = QStringLiteral(VELTO_SOURCE_DIR "/scripts/test-servers");

// A private server that can be paused (SIGSTOP) as a server that stops answering, and goes
// on again before it is ended.
class PausableServer : public PrivateServer {
public:
    using PrivateServer::PrivateServer;
    ~PausableServer() { resume(); }

    // The server's processes: the one of its pid file and, for PostgreSQL, its children.
    QList<pid_t> processes() const {
        const QString pidFile = name() == u"postgres" ? QStringLiteral("pg/data/postmaster.pid")
                                                      : QStringLiteral("mariadb/mysqld.pid");
        QFile file(path(pidFile));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        const pid_t main = pid_t(QString::fromUtf8(file.readLine()).trimmed().toInt());
        QList<pid_t> out{main};
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly)) {
                continue;
            }
            // pid (name) state ppid …: the name may hold spaces, so read after its ")".
            const QString text = QString::fromUtf8(stat.readAll());
            const QStringList after =
                text.mid(text.lastIndexOf(u')') + 2).split(u' ', Qt::SkipEmptyParts);
            if (after.size() > 1 && after[1].toInt() == main) {
                out.append(pid_t(entry.toInt()));
            }
        }
        return out;
    }
    void pause() {
        m_paused = processes();
        for (pid_t pid : m_paused) {
            ::kill(pid, SIGSTOP);
        }
    }
    void resume() {
        for (pid_t pid : std::exchange(m_paused, {})) {
            ::kill(pid, SIGCONT);
        }
    }

private:
    QList<pid_t> m_paused;
};

QCoro::Task<std::optional<PGError>> failureOfStopped(std::shared_ptr<DatabaseSession> session,
                                                     QueryStream stream) {
    QTimer::singleShot(0, session.get(), [session] { session->cancel(); });
    try {
        while (auto event = co_await stream.next()) {
        }
    } catch (const PGError& error) {
        co_return error;
    }
    co_return std::nullopt;
}

} // namespace

TEST(SessionStop, AStopTheServerNeverAnswersClosesTheConnectionAndTheSessionReconnects) {
    // The stop gave up, or waited without end, and the run stayed "Running" with nothing said.
    // With only the backend stopped, the postmaster took the cancel and the run waited on.
    struct Row {
        const char* name;
        const char* server;
        const char* prefix;
        DatabaseEngine engine;
        const char* sleep;
        bool backendOnly;
        bool inTransaction = false; ///< the user's BEGIN came first
    };
    const Row rows[] = {
        {"postgres", "postgres", "VELTO_TEST_PG_", DatabaseEngine::postgres, "SELECT pg_sleep(60)",
         false},
        {"mariadb", "mariadb", "VELTO_TEST_MARIADB_", DatabaseEngine::mysql, "SELECT SLEEP(60)",
         false},
        {"postgres, its backend alone", "postgres", "VELTO_TEST_PG_", DatabaseEngine::postgres,
         "SELECT pg_sleep(60)", true},
        // The close rolled the user's transaction back and the failure didn't say so.
        {"postgres, inside the user's transaction", "postgres", "VELTO_TEST_PG_",
         DatabaseEngine::postgres, "SELECT pg_sleep(60)", false, true},
        {"mariadb, inside the user's transaction", "mariadb", "VELTO_TEST_MARIADB_",
         DatabaseEngine::mysql, "SELECT SLEEP(60)", false, true},
    };
    if (!QFile::exists(kScript) || qEnvironmentVariableIsEmpty("VELTO_TEST_SERVERS_DIR")) {
        if (inCI()) {
            FAIL() << "the test servers did not start";
        }
        GTEST_SKIP() << "no test servers here; run scripts/test-servers start";
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PausableServer server{QString::fromLatin1(row.server)};
        ASSERT_TRUE(server.started()) << server.output().toStdString();
        const QString prefix = QString::fromLatin1(row.prefix);
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.name = QStringLiteral("Stop test");
        profile.setEngine(row.engine);
        profile.host = server.value(prefix + "HOST");
        profile.port = server.value(prefix + "PORT").toInt();
        profile.user = server.value(prefix + "USER");
        profile.database = server.value(prefix + "DATABASE");
        profile.sslMode = PGConnectionConfig::SSLMode::disable;
        auto session = DatabaseSession::create(
            profile, profile.pgConfig(server.value(prefix + "PASSWORD"), std::nullopt));
        runTask(session->connect(), 60s, "connect");
        ASSERT_EQ(session->state(), DatabaseSession::State::connected());
        const int64_t reconnects = session->reconnectCount();
        if (row.inTransaction) {
            runTask(session->queryOnPrimary(QStringLiteral("BEGIN"), std::nullopt), 30s, "begin");
        }

        QueryStream stream =
            session->queryStream(QString::fromLatin1(row.sleep), std::nullopt, 500);
        spinUntil([] { return false; }, 300ms); // the statement is under way
        std::optional<StoppedProcess> backend;
        if (row.backendOnly) {
            const std::optional<PGSessionInfo> info =
                runTask(session->primary()->sessionInfo(), 10s, "session info");
            ASSERT_TRUE(info);
            backend.emplace(pid_t(info->backendPID));
            ASSERT_TRUE(backend->stopped()) << "the backend could not be signalled";
        } else {
            server.pause();
        }
        QElapsedTimer timer;
        timer.start();
        const std::optional<PGError> failure =
            runTask(failureOfStopped(session, std::move(stream)), 20s, "stopped run");
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message,
                  QString::fromUtf8("The server didn’t answer the stop request, so the connection "
                                    "was closed; what the statement did is unknown.") +
                      (row.inTransaction ? QStringLiteral(" The open transaction was rolled back.")
                                         : QString()));
        EXPECT_LT(timer.elapsed(), 7000);
        // With the server up, the reconnect may be over at once.
        EXPECT_TRUE(spinUntil(
            [&] { return session->isReconnecting() || session->reconnectCount() > reconnects; },
            5s));

        backend.reset();
        server.resume();
        EXPECT_TRUE(spinUntil(
            [&] { return !session->isReconnecting() && session->reconnectCount() > reconnects; },
            60s));
        EXPECT_EQ(
            firstCell(runTask(session->readQuery(QStringLiteral("SELECT 'back'"), std::nullopt),
                              30s, "after")),
            QStringLiteral("back"));
        session->disconnect();
    }
}
