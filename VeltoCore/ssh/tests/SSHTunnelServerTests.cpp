// Tunnels through the local OpenSSH test server (scripts/test-servers) to the local
// PostgreSQL server. The forward is proven with PostgreSQL's SSLRequest: eight bytes,
// answered by the server with one byte, "S" or "N".

#include "VeltoCore/ssh/SSHTunnel.h"
#include "VeltoCore/ssh/SSHTunnelArguments.h"

#include "PGClient/PGConnection.h"

#include "testsupport/ChildRun.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <QCoroFuture>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace velto;
using namespace std::chrono_literals;

namespace {

// One byte from PostgreSQL through the port, or nothing.
std::optional<char> sslRequestReply(int port) {
    // Returns nullopt when the connection is refused, when nothing comes within ten seconds, and
    // when the peer closes without a byte. Callers can't tell these cases apart, so a test that
    // needs the reason must look elsewhere, as the control master test does with lastError().
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const unsigned char request[8] = {0, 0, 0, 8, 0x04, 0xD2, 0x16, 0x2F};
    ::send(fd, request, sizeof request, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    std::optional<char> reply;
    // poll() also reports a descriptor as ready when the other end has closed it. In that case
    // read() gives 0, not 1, and the reply stays empty.
    if (::poll(&p, 1, 10000) == 1) {
        char c = 0;
        if (::read(fd, &c, 1) == 1) {
            reply = c;
        }
    }
    ::close(fd);
    return reply;
}

// Logs in to PostgreSQL on 127.0.0.1:port and reads the server's version.
QCoro::Task<QString> serverVersionThrough(int port, QString user, QString password,
                                          QString database) {
    // The strings are taken by value because this is a coroutine: a reference parameter could
    // dangle once the body resumes after a co_await.
    PGConnectionConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    config.user = user;
    config.password = password;
    config.database = database;
    config.applicationName = QStringLiteral("velto-ssh-test");
    auto connection = co_await PGConnection::connect(config, 20s, QStringLiteral("ssh-test"));
    const std::optional<QString> version =
        co_await connection->parameterStatus(QStringLiteral("server_version"));
    // An unreported version becomes an empty string, which then fails the caller's check of the
    // version's first digits and doesn't throw here.
    co_return version.value_or(QString());
}

// Keeps the questions it was asked and answers each with a fixed text.
struct Answerer {
    // Guards the questions, since the handler may be called on another thread than the one that
    // reads them in the test.
    std::mutex lock;
    std::vector<SSHQuestion> questions;
    // Left unset, it refuses each question. Set it before the tunnel starts, because the tests
    // write it without taking the lock.
    std::optional<QString> answer;

    AskPassServer::QuestionHandler handler() {
        // The handler holds a plain pointer to this object, so the Answerer must outlive every
        // call of it. The tests declare it before the tunnel for that reason.
        return [this](const SSHQuestion& question) {
            std::lock_guard guard(lock);
            questions.push_back(question);
            return QtFuture::makeReadyFuture(answer);
        };
    }
    // Gives a copy made under the lock, so the test can look through it while more questions might
    // still come in.
    std::vector<SSHQuestion> asked() {
        std::lock_guard guard(lock);
        return questions;
    }
};

// An ed25519 public key that is not the server's.
QByteArray otherHostKey() {
    QByteArray blob;
    // Writes a field as SSH does on the wire: a four-byte big-endian length, then the bytes.
    auto put = [&blob](const QByteArray& part) {
        const quint32 n = qToBigEndian<quint32>(static_cast<quint32>(part.size()));
        blob.append(reinterpret_cast<const char*>(&n), 4);
        blob.append(part);
    };
    put("ssh-ed25519");
    // With the name this gives 4 + 11 + 4 + 32 = 51 bytes, a well-formed ed25519 blob. ssh can
    // therefore parse the entry and compare it with the server's key, and doesn't drop the line as
    // malformed.
    put(QByteArray(32, '\x42'));
    return "ssh-ed25519 " + blob.toBase64();
}

// The local port of this process's ssh child's connection to the server at `serverPort`
// (as the server's log names it), or 0.
int sshClientPort(int serverPort) {
    // Works in two steps: it gathers the socket inodes held by ssh processes whose parent is this
    // process, then looks for the row in the kernel's TCP table that has one of those inodes and
    // the server's port. It must run while the connection is open, since the descriptors are gone
    // once ssh exits.
    const QByteArray me = QByteArray::number(::getpid());
    std::set<QByteArray> inodes;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        // The stat line reads "pid (name) state parent ...", and the name may itself hold spaces
        // or brackets. Splitting after the last bracket makes field 0 the state and field 1 the
        // parent's process ID, whatever the name is.
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (!line.contains("(ssh)") || fields.size() < 2 || fields[1] != me) {
            continue;
        }
        const QString fds = QStringLiteral("/proc/") + entry + QStringLiteral("/fd");
        char buffer[64];
        // Sockets and other special files are left out of a QDir listing unless QDir::System is
        // given, and the sockets are what is looked for here.
        for (const QString& name : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            const QByteArray path = QFile::encodeName(fds + QLatin1Char('/') + name);
            const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer - 1);
            if (n > 0) {
                // readlink() writes no terminating zero, so the length has to come from its
                // result.
                const QByteArray text(buffer, n);
                if (text.startsWith("socket:[")) {
                    // "socket:[48213]" loses its first eight characters and the closing bracket,
                    // which leaves "48213".
                    inodes.insert(text.mid(8).chopped(1));
                }
            }
        }
    }
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // The table writes ports as four upper-case hex digits, so 2222 is looked for as ":08AE". The
    // colon and the padding keep a shorter number from matching the tail of a longer one.
    const QByteArray remote =
        ":" + QByteArray::number(serverPort, 16).toUpper().rightJustified(4, '0');
    // The first line holds the column titles.
    table.readLine();
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // Field 1 is the local address, field 2 the remote one and field 9 the socket's inode. The
        // inode check keeps out connections that other processes have to the same server.
        if (fields.size() < 10 || !fields[2].endsWith(remote) || !inodes.count(fields[9])) {
            continue;
        }
        bool ok = false;
        // A local address ending in ":A1B2" gives port 41394.
        const int port = fields[1].mid(fields[1].indexOf(':') + 1).toInt(&ok, 16);
        return ok ? port : 0;
    }
    return 0;
}

class SSHTunnelServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELTO_REQUIRE_ENV(host, "VELTO_TEST_SSH_HOST");
        VELTO_REQUIRE_ENV(port, "VELTO_TEST_SSH_PORT");
        VELTO_REQUIRE_ENV(hostKey, "VELTO_TEST_SSH_HOST_KEY");
        VELTO_REQUIRE_ENV(pgPort, "VELTO_TEST_PG_PORT");
        m_host = host;
        m_port = port.toInt();
        m_hostKey = hostKey;
        m_pgPort = pgPort.toInt();
        m_passwordUser = velto::test::env("VELTO_TEST_SSH_PASSWORD_USER").value_or("");
        m_password = velto::test::env("VELTO_TEST_SSH_PASSWORD").value_or("");
        m_keyUser = velto::test::env("VELTO_TEST_SSH_KEY_USER").value_or("");
        m_keyFile = velto::test::env("VELTO_TEST_SSH_KEY_FILE").value_or("");
        m_passphrase = velto::test::env("VELTO_TEST_SSH_KEY_PASSPHRASE").value_or("");
        // Needs m_host and m_port, so it comes after they are read. The file starts out with the
        // server's real key, and tests about host keys replace it.
        writeKnownHosts(m_hostKey.toUtf8());
        qputenv("VELTO_SSH_KNOWN_HOSTS", QFile::encodeName(knownHosts()));
        // Logs and control folders of these tests go to a private folder.
        m_oldTemp = qgetenv("TMPDIR");
        // Has to be set before a tunnel starts. leftovers() looks in this same folder, so an empty
        // result there would mean little if the tunnel wrote its files elsewhere.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));
    }
    void TearDown() override {
        qunsetenv("VELTO_SSH_KNOWN_HOSTS");
        // qgetenv() gives an empty value for an unset variable. It is unset again here, since an
        // empty TMPDIR is not the same as none.
        if (m_oldTemp.isEmpty()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", m_oldTemp);
        }
    }

    QString knownHosts() const { return m_temp.path() + "/known_hosts"; }
    void writeKnownHosts(const QByteArray& key) {
        QFile file(knownHosts());
        // A failed ASSERT returns from this helper and not from its caller, so the test goes on,
        // though it is marked as failed.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // "[host]:port" is how known_hosts names a server on a port other than the default.
        // Opening with WriteOnly empties the file first, so it holds exactly this one entry.
        file.write("[" + m_host.toUtf8() + "]:" + QByteArray::number(m_port) + " " + key + "\n");
    }
    SSHTunnelConfig passwordConfig() const {
        return SSHTunnelConfig{m_host, m_port, m_passwordUser, std::nullopt, false};
    }
    SSHTunnelConfig keyConfig() const {
        return SSHTunnelConfig{m_host, m_port, m_keyUser, m_keyFile, false};
    }
    QStringList leftovers() const {
        // Whatever a tunnel leaves behind in the private folder, log or control folder. Tests
        // expect this to be empty after a stop and after a failed start.
        return QDir(m_temp.path()).entryList({"velto-ssh*"}, QDir::AllEntries | QDir::System);
    }

    std::shared_ptr<SSHTunnel> open(SSHTunnelConfig config,
                                    std::optional<AskPassServer::QuestionHandler> handler,
                                    bool controlMaster = false,
                                    std::chrono::milliseconds limit = 20s,
                                    SSHTunnel::PortChooser choosePort = {}) {
        return velto::test::runTask(SSHTunnel::start(std::move(config), "127.0.0.1", m_pgPort,
                                                     std::nullopt, limit, std::move(handler),
                                                     controlMaster, {}, std::move(choosePort)),
                                    40s, "the SSH tunnel start");
    }
    // The message of a start that must fail.
    QString failure(SSHTunnelConfig config, std::optional<AskPassServer::QuestionHandler> handler,
                    std::chrono::milliseconds limit = 20s, SSHTunnel::PortChooser choosePort = {}) {
        // Catches just SSHTunnelError. Another type of exception leaves this method and ends the
        // test as an unexpected one.
        try {
            open(std::move(config), std::move(handler), false, limit, std::move(choosePort));
        } catch (const SSHTunnelError& error) {
            return error.message();
        }
        // FAIL() and ASSERT_* return without a value and so can't be used in a method that returns
        // one. This records the failure, and the empty string then fails the caller's comparison
        // too.
        ADD_FAILURE() << "the tunnel opened";
        return {};
    }

    QString m_host;
    int m_port = 0;
    QString m_hostKey;
    int m_pgPort = 0;
    QString m_passwordUser, m_password, m_keyUser, m_keyFile, m_passphrase;
    // The control socket lives below this folder, and Linux limits the path of a Unix socket to
    // about a hundred bytes, so the base has to stay short.
    QTemporaryDir m_temp{"/tmp/vst-XXXXXX"};
    QByteArray m_oldTemp;
};

} // namespace

TEST_F(SSHTunnelServerTest, PasswordAnsweredThroughTheHelperOpensTheTunnel) {
    Answerer answerer;
    answerer.answer = m_password;
    // Picked up front and handed in through the chooser, so the test can check that the tunnel
    // listens on exactly the port it was given.
    const int chosen = SSHTunnel::freeLocalPort();
    auto tunnel =
        open(passwordConfig(), answerer.handler(), false, 20s, [chosen] { return chosen; });
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel->localPort(), chosen);
    EXPECT_TRUE(tunnel->isRunning());
    // Were the two ports equal, the reply below could come straight from PostgreSQL and would
    // prove nothing about the tunnel.
    EXPECT_NE(tunnel->localPort(), m_pgPort);
    const auto reply = sslRequestReply(tunnel->localPort());
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(*reply == 'S' || *reply == 'N') << *reply;
    // And a real login through it.
    VELTO_REQUIRE_ENV(pgUser, "VELTO_TEST_PG_USER");
    VELTO_REQUIRE_ENV(pgPassword, "VELTO_TEST_PG_PASSWORD");
    VELTO_REQUIRE_ENV(pgDatabase, "VELTO_TEST_PG_DATABASE");
    const QString version = velto::test::runTask(
        serverVersionThrough(tunnel->localPort(), pgUser, pgPassword, pgDatabase), 30s,
        "the PostgreSQL login through the tunnel");
    EXPECT_TRUE(version.startsWith("15")) << version.toStdString();

    const auto asked = answerer.asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().kind, SSHQuestion::Kind::secret);
    EXPECT_TRUE(asked.front().prompt.contains("password", Qt::CaseInsensitive))
        << asked.front().prompt.toStdString();
    EXPECT_EQ(asked.front().host, m_host);

    // The child got the askpass environment and no batch mode.
    const pid_t pid = *tunnel->processID();
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    // Entries in environ are separated by zero bytes, and contains() compares whole entries, so
    // both the name and the value of a variable have to match.
    const QList<QByteArray> vars = environ.readAll().split('\0');
    EXPECT_TRUE(vars.contains("SSH_ASKPASS_REQUIRE=force"));
    EXPECT_TRUE(vars.contains("SSH_ASKPASS=" VELTO_ASKPASS_HELPER));
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    // In batch mode ssh doesn't ask for passwords at all, which would leave the helper unused.
    EXPECT_FALSE(cmdline.readAll().split('\0').contains("BatchMode=yes"));

    // The log is private while the tunnel runs, and gone with it.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(tunnel->log()).constData(), &st), 0);
    // The mask drops the file type bits. Only the owner may read or write the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    tunnel->stop();
    // The second call checks that stopping a stopped tunnel does no harm. log() still gives the
    // path afterwards, which the check below relies on.
    tunnel->stop();
    EXPECT_FALSE(tunnel->isRunning());
    EXPECT_FALSE(QFileInfo::exists(tunnel->log()));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(SSHTunnelServerTest, KeyPassphraseAnsweredTheSameWay) {
    Answerer answerer;
    answerer.answer = m_passphrase;
    auto tunnel = open(keyConfig(), answerer.handler());
    ASSERT_TRUE(tunnel);
    EXPECT_TRUE(sslRequestReply(tunnel->localPort()).has_value());
    const auto asked = answerer.asked();
    ASSERT_FALSE(asked.empty());
    // The first question is about the key file and not the account, which shows that the
    // configured key was the one tried.
    EXPECT_TRUE(asked.front().isPassphrase()) << asked.front().prompt.toStdString();
}

TEST_F(SSHTunnelServerTest, AKeyProfileSignsInOnlyWithItsKey) {
    // With its passphrase refused, ssh went on to ask for the account's password three
    // times, each a failed login on the bastion.
    Answerer answerer; // refuses every question
    const QString message = failure(keyConfig(), answerer.handler());
    EXPECT_TRUE(message.startsWith("SSH authentication failed.")) << message.toStdString();
    const auto asked = answerer.asked();
    // Exactly one question: after the refused passphrase ssh must neither repeat it nor move on to
    // a password.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked.front().isPassphrase()) << asked.front().prompt.toStdString();
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(SSHTunnelServerTest, WrongPasswordGivesTheAuthenticationMessageAndSshsLine) {
    Answerer answerer;
    answerer.answer = QStringLiteral("not the password");
    const QString message = failure(passwordConfig(), answerer.handler());
    // The message has two parts: a fixed explanation, a line break, and then what ssh itself
    // printed. The line break is part of the expected prefix, so this also checks where ssh's
    // words begin.
    EXPECT_TRUE(message.startsWith(
        "SSH authentication failed. Check the user and key (or that your agent is unlocked).\n"))
        << message.toStdString();
    EXPECT_TRUE(message.contains("Permission denied")) << message.toStdString();
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(SSHTunnelServerTest, WithoutAHandlerSshRunsInBatchModeAndAsksNothing) {
    // The same password account as above, but with nobody to answer. The start has to fail with an
    // error and not wait for input until its limit.
    const QString message = failure(passwordConfig(), std::nullopt);
    EXPECT_TRUE(message.startsWith("SSH authentication failed.")) << message.toStdString();
}

TEST_F(SSHTunnelServerTest, ChangedHostKeyGivesTheHostKeyMessage) {
    // Same host, port and key type as the server's real entry, but another key, so ssh sees a
    // changed key and not an unknown host. The correct password below can't help, since the host
    // is verified before anyone signs in.
    writeKnownHosts(otherHostKey());
    Answerer answerer;
    answerer.answer = m_password;
    const QString message = failure(passwordConfig(), answerer.handler());
    EXPECT_TRUE(message.startsWith("Couldn’t verify the SSH server’s host key: it has changed, or "
                                   "it isn’t in ~/.ssh/known_hosts."))
        << message.toStdString();
}

TEST_F(SSHTunnelServerTest, DashHostOrUserRefusedBeforeAnythingStarts) {
    struct Row {
        const char* name;
        QString host;
        QString user;
        QString message;
    };
    const QString dash = "The SSH host and user can’t start with “-”.";
    // ssh would read an argument with a leading dash as an option, and ProxyCommand names a
    // command to run. The last row has both faults and fixes the order of the checks: the empty
    // host is reported first.
    const Row rows[] = {
        {"host", "-oProxyCommand=touch /tmp/x", "u", dash},
        {"user", m_host, "-oProxyCommand=x", dash},
        {"empty host wins over a dash user", "", "-x", "The SSH host is empty."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Answerer answerer;
        SSHTunnelConfig config{row.host, m_port, row.user, std::nullopt, true};
        EXPECT_EQ(failure(config, answerer.handler()), row.message);
        // No question and no files show that the refusal came before ssh was started or a log was
        // made.
        EXPECT_TRUE(answerer.asked().empty());
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(SSHTunnelServerTest, ControlMasterAddsASecondForwardAndStopCleansUp) {
    Answerer answerer;
    answerer.answer = m_password;
    auto tunnel = open(passwordConfig(), answerer.handler(), true);
    ASSERT_TRUE(tunnel);
    ASSERT_TRUE(tunnel->control().has_value());
    const SSHTunnel::Control control = *tunnel->control();
    EXPECT_EQ(control.socket, control.directory + "/c");
    EXPECT_EQ(control.destination, m_passwordUser + "@" + m_host);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(control.directory).constData(), &st), 0);
    // The control socket gives access to the signed-in connection, so its folder is open to the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const int second =
        velto::test::runTask(tunnel->forward("127.0.0.1", m_pgPort), 20s, "the second forward");
    // The added forward has a local port of its own, and the first one must keep working beside
    // it, which the two replies below confirm.
    EXPECT_NE(second, tunnel->localPort());
    EXPECT_TRUE(sslRequestReply(second).has_value());
    EXPECT_TRUE(sslRequestReply(tunnel->localPort()).has_value());

    // A forward to a closed port opens, but the connection through it is refused; the
    // log then says why.
    const int closedPort = SSHTunnel::freeLocalPort();
    const int third =
        velto::test::runTask(tunnel->forward("127.0.0.1", closedPort), 20s, "a third");
    // ssh accepts the local connection first and closes it when the far side can't be reached. The
    // helper therefore reads an end of stream and returns nothing.
    EXPECT_FALSE(sslRequestReply(third).has_value());
    std::optional<QString> reason;
    // ssh writes its log on its own time, so the reason may not be there yet. This waits up to 40
    // × 50 ms, about two seconds.
    for (int i = 0; i < 40 && !reason; ++i) {
        QThread::msleep(50);
        reason = tunnel->lastError();
    }
    ASSERT_TRUE(reason.has_value());
    EXPECT_TRUE(reason->contains("Connection refused")) << reason->toStdString();

    tunnel->stop();
    // stop() has to remove the folder as well as the log, or each tunnel with a control master
    // would leave one behind.
    EXPECT_FALSE(QFileInfo::exists(control.directory));
    EXPECT_FALSE(QFileInfo::exists(tunnel->log()));
    try {
        velto::test::runTask(tunnel->forward("127.0.0.1", m_pgPort), 20s, "forward after stop");
        ADD_FAILURE() << "forwarded after stop";
    } catch (const SSHTunnelError& error) {
        EXPECT_EQ(error.message(), "The SSH tunnel is closed.");
    }
}

TEST_F(SSHTunnelServerTest, ForwardWithoutAControlMasterIsRefused) {
    Answerer answerer;
    answerer.answer = m_password;
    auto tunnel = open(passwordConfig(), answerer.handler());
    ASSERT_TRUE(tunnel);
    try {
        velto::test::runTask(tunnel->forward("127.0.0.1", m_pgPort), 20s, "forward");
        ADD_FAILURE() << "forwarded without a control master";
    } catch (const SSHTunnelError& error) {
        // The same message as after a stop: without a control socket there is no way to ask the
        // running ssh for another forward.
        EXPECT_EQ(error.message(), "The SSH tunnel is closed.");
    }
}

TEST_F(SSHTunnelServerTest, SweepKeepsALiveMasterAndRemovesItOnceGone) {
    Answerer answerer;
    answerer.answer = m_password;
    auto tunnel = open(passwordConfig(), answerer.handler(), true);
    ASSERT_TRUE(tunnel);
    const QString directory = tunnel->control()->directory;
    // Old enough to be judged by its socket.
    timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    // Sets both the access and the modification time of the folder ten minutes back.
    times[0].tv_sec -= 600;
    times[1] = times[0];
    ASSERT_EQ(::utimes(QFile::encodeName(directory).constData(), times), 0);
    SSHTunnel::sweepStale();
    // The folder is old, but its master still runs, so the sweep must leave the socket and the
    // tunnel alone.
    EXPECT_TRUE(QFileInfo::exists(directory + "/c"));
    EXPECT_TRUE(tunnel->isRunning());

    // The master ends without its files being removed (as at application exit).
    SSHTunnel::terminateAll();
    // terminateAll() may return before the process has ended. This gives it up to 100 × 20 ms,
    // about two seconds.
    for (int i = 0; i < 100 && tunnel->isRunning(); ++i) {
        QThread::msleep(20);
    }
    EXPECT_FALSE(tunnel->isRunning());
    ASSERT_TRUE(QFileInfo::exists(directory));
    // The folder is aged once more, because removing a socket from it as the master exits would
    // set its modification time to now, and the sweep would then take it for a new one.
    ASSERT_EQ(::utimes(QFile::encodeName(directory).constData(), times), 0);
    SSHTunnel::sweepStale();
    EXPECT_FALSE(QFileInfo::exists(directory));
}

TEST_F(SSHTunnelServerTest, AnOpenQuestionDoesNotTimeTheStartOut) {
    // The question stays open for 6 s against a 3 s time limit.
    auto promise = std::make_shared<QPromise<AskPassServer::Answer>>();
    promise->start();
    // The handler returns an unfinished future at once, and the answer comes later from the timer.
    // The shared pointer keeps the promise alive until then.
    AskPassServer::QuestionHandler slow = [promise, pw = m_password](const SSHQuestion&) {
        QFuture<AskPassServer::Answer> future = promise->future();
        // The handler may run on a thread without an event loop, where a timer would not fire.
        // Queuing to the application object starts the timer on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [promise, pw] {
                // A coarse timer may fire up to 5 % early.
                QTimer::singleShot(6s, Qt::PreciseTimer, [promise, pw] {
                    promise->addResult(AskPassServer::Answer(pw));
                    promise->finish();
                });
            },
            Qt::QueuedConnection);
        return future;
    };
    const auto started = std::chrono::steady_clock::now();
    auto tunnel = open(passwordConfig(), slow, false, 3s);
    // Shows that the question really stayed open past the 3 s limit, so the start succeeded
    // because waiting for an answer wasn't counted, and not because the answer came early.
    EXPECT_GT(std::chrono::steady_clock::now() - started, 6s);
    ASSERT_TRUE(tunnel);
    EXPECT_TRUE(sslRequestReply(tunnel->localPort()).has_value());
}

TEST_F(SSHTunnelServerTest, CancellingWhileAQuestionWaitsCleansUp) {
    auto held = std::make_shared<QPromise<AskPassServer::Answer>>();
    held->start();
    std::atomic<bool> asked{false};
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Cancelled once the question is there: a fixed delay was too short for ssh to reach
    // its question on a machine busy with other test sets.
    AskPassServer::QuestionHandler never = [held, &asked, cancel](const SSHQuestion&) {
        // The flags are atomic because the handler may run on another thread than the test.
        asked = true;
        *cancel = true;
        return held->future();
    };
    // Started with a control master, so the check for leftovers covers the control folder as well
    // as the log.
    EXPECT_THROW(velto::test::runTask(SSHTunnel::start(passwordConfig(), "127.0.0.1", m_pgPort,
                                                       std::nullopt, 20s, never, true, cancel),
                                      30s, "the cancelled start"),
                 SSHTunnelCancelled);
    // Without this the test would also pass if the start had been cancelled before ssh reached its
    // question.
    EXPECT_TRUE(asked);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    // Finished only after the start has ended, so nothing but the cancel flag can have released
    // it.
    held->finish();
}

TEST_F(SSHTunnelServerTest, ACancelledPasswordEndsTheSignInBeforeAnythingMoreIsSent) {
    // Cancel answered ssh with nothing: ssh sent an empty password, asked again, was refused
    // again and sent another, two "Failed password" lines on the server for one Cancel.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> questions{0};
    std::atomic<int> clientPort{0};
    const int sshdPort = m_port;
    // As the window's Cancel does: the start is ended, then ssh gets its answer of none.
    // Questions after the first are answered none at once, as the session's are.
    AskPassServer::QuestionHandler cancelling = [cancel, &questions, &clientPort,
                                                 sshdPort](const SSHQuestion&) {
        // Counts before it decides, so a second question is still recorded and fails the check
        // below, even though it is answered at once.
        if (++questions > 1) {
            return QtFuture::makeReadyFuture(AskPassServer::Answer());
        }
        // Looked up now because ssh is waiting at its question and its connection is surely open.
        // After the cancel the process and its descriptors are gone.
        clientPort = sshClientPort(sshdPort);
        auto answer = std::make_shared<QPromise<AskPassServer::Answer>>();
        answer->start();
        QFuture<AskPassServer::Answer> future = answer->future();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [cancel, answer] {
                *cancel = true;
                // The flag is set before ssh gets its empty answer. In the other order ssh could
                // act on the answer while the start still counted as wanted.
                answer->addResult(AskPassServer::Answer());
                answer->finish();
                // The window is busy for a moment after its sheet went (drawing, the next
                // event): the start's own check of the flag comes only after that.
                QThread::msleep(1500);
            },
            Qt::QueuedConnection);
        return future;
    };
    EXPECT_THROW(
        velto::test::runTask(SSHTunnel::start(passwordConfig(), "127.0.0.1", m_pgPort, std::nullopt,
                                              20s, cancelling, false, cancel),
                             30s, "the cancelled start"),
        SSHTunnelCancelled);
    // What ssh would still have sent has had its time.
    {
        // Runs an event loop and doesn't just sleep, so that a late question queued to this thread
        // would still be delivered and counted.
        QEventLoop loop;
        QTimer::singleShot(1500ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_EQ(questions.load(), 1) << "ssh asked again after the Cancel";
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();

    // The server's own count, for this one connection.
    ASSERT_GT(clientPort.load(), 0) << "the ssh child's connection wasn't found";
    // Without the variable, the log is looked for beside the test key.
    const QString logPath = velto::test::env("VELTO_TEST_SSH_LOG")
                                .value_or(QFileInfo(m_keyFile).dir().filePath("sshd.log"));
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) {
        // On CI an unreadable log is a failure, so the server's count can't be dropped unnoticed.
        // Elsewhere the test is skipped from here on, after the checks above have already run.
        if (velto::test::inCI()) {
            FAIL() << "the sshd log can't be read: " << logPath.toStdString();
        }
        GTEST_SKIP() << "the sshd log can't be read: " << logPath.toStdString();
    }
    // The spaces on both sides matter: " port 4139 " doesn't match a line about port 41394.
    const QByteArray tag = " port " + QByteArray::number(clientPort.load()) + " ";
    int failed = 0;
    int seen = 0;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.contains(tag)) {
            ++seen;
            failed += line.contains("Failed password") ? 1 : 0;
        }
    }
    // Zero failed passwords would prove nothing if the log held no line for this connection, so at
    // least one is required.
    EXPECT_GT(seen, 0) << "the server logged nothing of port " << clientPort.load();
    EXPECT_EQ(failed, 0) << "passwords the Cancel still sent";
}

TEST_F(SSHTunnelServerTest, ServerThatNeverSpeaksTimesOut) {
    // A TCP listener that accepts and stays silent: ssh waits for a banner.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the kernel pick a free one. getsockname() then reads back which
    // one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The kernel completes connections up to the backlog without a call to accept(), so ssh gets
    // connected and then hears nothing.
    ASSERT_EQ(::listen(fd, 4), 0);
    SSHTunnelConfig config{"127.0.0.1", ntohs(address.sin_port), "u", std::nullopt, true};
    // The limit is cut to 1 s, and no handler is passed, so no open question can hold the clock.
    EXPECT_EQ(failure(config, std::nullopt, 1s), "Timed out opening the SSH tunnel to 127.0.0.1.");
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    ::close(fd);
}

TEST_F(SSHTunnelServerTest, ListenerOfAnotherProcessIsNeverTakenForTheTunnel) {
    // The readiness probe used to accept any listener on the local port, so a process
    // that took the port first would have received the database login.
    const int port = SSHTunnel::freeLocalPort();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 16), 0);
    Answerer answerer;
    answerer.answer = m_password;
    // The chooser returns the taken port however often it is asked, so the start can't get round
    // the conflict by trying another.
    const QString message =
        failure(passwordConfig(), answerer.handler(), 20s, [port] { return port; });
    ::close(fd);
    // ssh could not bind the port and exited; its own words explain why.
    EXPECT_TRUE(message.contains("Address already in use") ||
                message.contains("Could not request local forwarding"))
        << message.toStdString();
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

namespace {

QByteArray procText(pid_t pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QString::fromLatin1(name)));
    // Empty when the process has gone or can't be read. The callers below rely on that, since a
    // process may end between being listed and being read.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Running, and not a zombie nobody reaped yet.
bool running(pid_t pid) {
    const QByteArray stat = procText(pid, "stat");
    // In "812 (ssh) S 640 ..." the state letter stands two places after the last bracket. An empty
    // text gives -1 here, and the process counts as not running.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// The running children of `parent` whose command line holds `word`.
QList<pid_t> childrenWith(pid_t parent, const QByteArray& word) {
    QList<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        // Entries such as "self" aren't numbers and are passed over.
        if (!number || !running(pid)) {
            continue;
        }
        const QByteArray stat = procText(pid, "stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // value(1) gives an empty entry, and so 0, if the process ended after the check above. The
        // command line has zero bytes between its arguments, so `word` has to lie within a single
        // one.
        if (fields.value(1).toInt() == parent && procText(pid, "cmdline").contains(word)) {
            found.append(pid);
        }
    }
    return found;
}

bool refuses(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Says only whether something listens on the port. When it is a live tunnel, ssh sees a
    // connection that closes without sending anything.
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return !connected;
}

template <typename Done>
bool within(std::chrono::milliseconds limit, Done done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a limit of
    // zero. The limit isn't checked during a call of done(), so a slow one can overrun it.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

} // namespace

TEST_F(SSHTunnelServerTest, NothingItStartedOutlivesAProcessKilledWithSIGKILL) {
    // After a kill -9 of the app its ssh tunnels lived on, re-parented to init and still
    // forwarding their local ports.
    const QByteArray mode = qgetenv("VELTO_TEST_TUNNEL_CHILD");
    // This test plays two roles. Run normally it starts itself again as a child process with this
    // variable set, and the child takes the branch below, sets up a tunnel and waits. The parent
    // then kills the child and watches what is left.
    if (!mode.isEmpty()) {
        // The child: a tunnel up (or waiting at its question), its port said, then it waits
        // to be killed.
        const int port = SSHTunnel::freeLocalPort();
        auto never = std::make_shared<QPromise<AskPassServer::Answer>>();
        never->start();
        const QString passphrase = m_passphrase;
        AskPassServer::QuestionHandler handler = [mode, never, passphrase](const SSHQuestion&) {
            if (mode == "asking") {
                return never->future();
            }
            return QtFuture::makeReadyFuture(AskPassServer::Answer(passphrase));
        };
        std::printf("port %d\n", port);
        // Output to a pipe is buffered in blocks, so without the flush the parent would see
        // nothing while the child waits.
        std::fflush(stdout);
        // Holds the unfinished start for as long as the child spins. open() can't be used in this
        // mode, since it would block until the question is answered.
        std::optional<QCoro::Task<std::shared_ptr<SSHTunnel>>> starting;
        std::shared_ptr<SSHTunnel> tunnel;
        if (mode == "asking") {
            starting.emplace(SSHTunnel::start(keyConfig(), "127.0.0.1", m_pgPort, std::nullopt,
                                              600s, handler, false, {}, [port] { return port; }));
        } else {
            tunnel = open(keyConfig(), handler, false, 20s, [port] { return port; });
            std::printf("up\n");
            std::fflush(stdout);
        }
        // Keeps the event loop going, which the waiting start needs. The time is a bound in case
        // the kill never comes, and the child then returns normally.
        velto::test::spinFor(600s);
        return;
    }

    struct Row {
        const char* name;
        QString mode;
    };
    const Row rows[] = {{"a tunnel that is up", "up"},
                        {"a tunnel whose passphrase question waits", "asking"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QProcess> child =
            velto::test::startThisTestInAChild("VELTO_TEST_TUNNEL_CHILD", row.mode);
        ASSERT_TRUE(child->waitForStarted(10000));
        const pid_t childPID = pid_t(child->processId());
        QByteArray output;
        int port = 0;
        QList<pid_t> ssh, askpass;
        const bool ready = within(40s, [&] {
            child->waitForReadyRead(50);
            output += child->readAll();
            // The whole output is parsed again on each round. If a read ended in the middle of the
            // number, the next round sees the full line and corrects the port.
            for (const QByteArray& line : output.split('\n')) {
                if (line.startsWith("port ")) {
                    port = line.mid(5).toInt();
                }
            }
            ssh = childrenWith(childPID, "127.0.0.1:" + QByteArray::number(port) + ":");
            if (port == 0 || ssh.size() != 1) {
                return false;
            }
            if (row.mode == "up") {
                return output.contains("\nup\n");
            }
            // ssh starts the helper itself, so it is looked for among ssh's children and not the
            // test child's. Its presence means the question is really waiting.
            askpass = childrenWith(ssh.first(), "velto-askpass");
            return askpass.size() == 1;
        });
        ASSERT_TRUE(ready) << output.toStdString();
        // Checked in this mode only, because ssh opens its local port after signing in, and in the
        // other mode it is still waiting for the passphrase.
        if (row.mode == "up") {
            EXPECT_FALSE(refuses(port)) << "the tunnel listens before the kill";
        }

        ::kill(childPID, SIGKILL);
        // SIGKILL can't be caught, so no destructor or exit handler of the child has run. Whatever
        // ends ssh from here on has to work without the child's help.
        ASSERT_TRUE(child->waitForFinished(10000));
        EXPECT_TRUE(within(2s, [&] { return !running(ssh.first()); }))
            << "ssh outlived the process that started it";
        // Empty when the tunnel was up, so this loop checks something only for the waiting
        // question.
        for (pid_t helper : askpass) {
            EXPECT_TRUE(within(2s, [&] { return !running(helper); })) << "askpass outlived it";
        }
        EXPECT_TRUE(within(2s, [&] { return refuses(port); })) << "the port still forwards";
    }
}

TEST_F(SSHTunnelServerTest, AFirstSeenKeyIsRefusedWithItsTypeAndFingerprint) {
    // The refusal of a key never seen said to trust it but never showed which key it was.
    QFile::remove(knownHosts());
    // An empty file in place of no file: ssh finds no entry for the host, which makes the key
    // unknown and not changed.
    ASSERT_TRUE(QFile(knownHosts()).open(QIODevice::WriteOnly)); // knows no host
    Answerer answerer;
    answerer.answer = m_password;
    const QString message = failure(passwordConfig(), answerer.handler());
    EXPECT_TRUE(SSHTunnel::isUnknownHostKey(message)) << message.toStdString();

    // The fingerprint as ssh-keygen prints it for the server's key.
    QTemporaryDir dir;
    QFile key(dir.filePath("key.pub"));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write(m_hostKey.toUtf8() + "\n");
    // Closed before ssh-keygen starts, since the line might otherwise still sit in QFile's buffer.
    key.close();
    QProcess keygen;
    keygen.start("ssh-keygen", {"-l", "-E", "sha256", "-f", key.fileName()});
    ASSERT_TRUE(keygen.waitForFinished(10000));
    // The output has the form "256 SHA256:... comment (ED25519)", so the second word is the
    // fingerprint with its prefix.
    const QList<QByteArray> printed = keygen.readAllStandardOutput().split(' ');
    ASSERT_GE(printed.size(), 2);
    // The key type is fixed in the expected text, so the test server has to offer an ed25519 host
    // key. Matching the end of the message also checks that nothing follows the fingerprint.
    EXPECT_TRUE(message.endsWith("\nThe server’s ED25519 key fingerprint is " +
                                 QString::fromLatin1(printed[1]) + "."))
        << message.toStdString();
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}
