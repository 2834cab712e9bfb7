// ssh's questions in a session: the stored secret used once per tunnel start and
// forgotten when the server refuses it, the answer kept only after the tunnel came up,
// notices, dismissals; and a PostgreSQL session through the local sshd.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"
#include "testsupport/SSHTestHome.h"

#include "VeltoCore/ssh/AskPassServer.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// An in-memory stored secret that counts what the session does with it.
struct StoredSecret {
    // Shared, so that the callbacks given to a session and the test look at the same value. An
    // empty optional means that nothing is stored.
    std::shared_ptr<std::optional<QString>> value = std::make_shared<std::optional<QString>>();
    // Keeps the calls in order. A save is noted with its text, so a test can tell what was saved
    // and when.
    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();

    // The callbacks capture the shared pointers and not this object, so they stay valid for as
    // long as the session holds them.
    SSHSecrets secrets() const {
        auto v = value;
        auto c = calls;
        return SSHSecrets{[v, c] {
                              *c << "load";
                              // The future is finished already, so a question answered from the
                              // store completes without a turn of the event loop.
                              return QtFuture::makeReadyFuture(*v);
                          },
                          [v, c](const QString& text) {
                              *c << "save " + text;
                              *v = text;
                          },
                          [v, c] {
                              *c << "forget";
                              v->reset();
                          }};
    }
};

// Never connected by the tests: they call ask() themselves, so the question handling runs without
// ssh or a server.
std::shared_ptr<DatabaseSession> bareSession() {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    return DatabaseSession::create(profile, PGConnectionConfig());
}

SSHQuestion secret(const QString& prompt) {
    return SSHQuestion(SSHQuestion::Kind::secret, prompt, "db.example.com");
}

using AnswerSlot = std::shared_ptr<std::optional<std::optional<QString>>>;

// The slot tells three cases apart: empty while the question waits, set but holding no text when
// it was dismissed, and set with text when it was answered. Session and question are taken by
// value, so the coroutine's frame keeps them alive while it is suspended.
QCoro::Task<void> askInto(std::shared_ptr<DatabaseSession> session, SSHQuestion question,
                          AnswerSlot out) {
    *out = co_await session->ask(std::move(question));
}

// Starts ask() and gives its result slot; the coroutine runs until it waits for the user.
AnswerSlot startAsk(DatabaseSession& s, SSHQuestion question) {
    auto slot = std::make_shared<std::optional<std::optional<QString>>>();
    // The task is dropped on purpose: a QCoro coroutine starts at once and goes on after its Task
    // object is gone. The shared slot is how its result gets out.
    askInto(s.shared_from_this(), std::move(question), slot);
    return slot;
}

} // namespace

TEST(SessionSSHPrompts, RightStoredSecretAnswersWithoutASheet) {
    auto s = bareSession();
    StoredSecret stored;
    *stored.value = QString("right");
    s->setSSHSecrets(stored.secrets());
    auto answer = startAsk(*s, secret("Password:"));
    spinFor(10ms);
    // Must hold before the next line, which dereferences both levels.
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, QString("right"));
    EXPECT_FALSE(s->sshQuestion());
    // The session remembers which prompt the stored secret answered. The same prompt coming again
    // is how it notices a refusal.
    EXPECT_EQ(s->sshAttempt().savedPrompt, QString("Password:"));
    EXPECT_EQ(*stored.calls, QStringList({"load"}));
}

TEST(SessionSSHPrompts, RefusedStoredSecretIsForgottenOnceAndTheUserAsked) {
    auto s = bareSession();
    StoredSecret stored;
    *stored.value = QString("wrong");
    s->setSSHSecrets(stored.secrets());
    // Read without running the event loop, because the store answers at once.
    EXPECT_EQ(**startAsk(*s, secret("Password:")), QString("wrong"));

    // ssh repeats the prompt: the server refused it.
    auto second = startAsk(*s, secret("Password:"));
    spinFor(10ms);
    // Still empty: the question waits for the user and the stored secret isn't offered a second
    // time.
    EXPECT_FALSE(second->has_value());
    ASSERT_TRUE(s->sshQuestion());
    EXPECT_EQ(s->sshAttempt().savedPrompt, QString(""));
    // Forgotten at the first repeat, and not loaded again.
    EXPECT_EQ(*stored.calls, QStringList({"load", "forget"}));
    s->answerPrompt(QString("typed"), false);
    spinFor(10ms);
    EXPECT_EQ(**second, QString("typed"));

    // A third time only asks again.
    auto third = startAsk(*s, secret("Password:"));
    spinFor(10ms);
    EXPECT_TRUE(s->sshQuestion());
    // No second forget. The stored secret was dealt with at the first repeat, so this one refuses
    // what the user typed.
    EXPECT_EQ(*stored.calls, QStringList({"load", "forget"}));
    s->answerPrompt(std::nullopt, false);
    spinFor(10ms);
    // Finished without an answer. The outer level is set and the inner one is empty, which differs
    // from a question that still waits.
    EXPECT_EQ(*third, std::optional<std::optional<QString>>(std::optional<QString>()));
}

TEST(SessionSSHPrompts, APassphraseThenAPasswordForgetNothing) {
    auto s = bareSession();
    StoredSecret stored;
    *stored.value = QString("phrase");
    s->setSSHSecrets(stored.secrets());
    EXPECT_EQ(**startAsk(*s, secret("Enter passphrase for key:")), QString("phrase"));
    // A different prompt asks for a different secret, so it doesn't mean that the passphrase was
    // refused.
    auto password = startAsk(*s, secret("Password:"));
    spinFor(10ms);
    // The stored value has been used once in this start, so it isn't tried as the password; the
    // user is asked.
    EXPECT_TRUE(s->sshQuestion());
    EXPECT_EQ(*stored.calls, QStringList({"load"}));
    s->answerPrompt(QString("pw"), true);
    spinFor(10ms);
    EXPECT_EQ(**password, QString("pw"));
    // The answer to remember only waits here. No tunnel has come up, so it is not yet handed to
    // the store.
    EXPECT_EQ(s->sshAttempt().toSave, QString("pw"));
}

TEST(SessionSSHPrompts, NoticeIsTrimmedShownAndAnsweredAtOnce) {
    auto s = bareSession();
    // Trimming takes the surrounding white space and also the closing colon, which gives the text
    // expected below.
    auto answer = startAsk(*s, SSHQuestion(SSHQuestion::Kind::notice, "  Welcome to db:\n", "h"));
    spinFor(10ms);
    EXPECT_EQ(**answer, QString(""));
    EXPECT_EQ(s->sshNotice(), QString("Welcome to db"));
    // A notice needs no decision, so no question is published for it.
    EXPECT_FALSE(s->sshQuestion());
}

TEST(SessionSSHPrompts, ConfirmationIgnoresRememberAndANewQuestionRefusesTheOld) {
    auto s = bareSession();
    StoredSecret stored;
    s->setSSHSecrets(stored.secrets());
    auto older =
        startAsk(*s, SSHQuestion(SSHQuestion::Kind::confirmation, "Accept the host key?", "h"));
    spinFor(10ms);
    auto newer = startAsk(*s, SSHQuestion(SSHQuestion::Kind::confirmation, "Really?", "h"));
    spinFor(10ms);
    // The older question ends as dismissed when the newer one takes its place; otherwise its
    // coroutine would wait for an answer nobody could give any more.
    EXPECT_EQ(*older, std::optional<std::optional<QString>>(std::optional<QString>()));
    s->answerPrompt(QString("yes"), true);
    spinFor(10ms);
    EXPECT_EQ(**newer, QString("yes"));
    // Remember was on and the session has a store, but a confirmation's yes is no secret to keep.
    EXPECT_FALSE(s->sshAttempt().toSave);
}

TEST(SessionSSHPrompts, WithoutStoredSecretsEveryQuestionIsAsked) {
    auto s = bareSession();
    auto answer = startAsk(*s, secret("Password:"));
    spinFor(10ms);
    EXPECT_TRUE(s->sshQuestion());
    EXPECT_TRUE(s->isAwaitingSSHAnswer());
    // Asks to remember although the session has no store; the answer must still get through.
    s->answerPrompt(QString("pw"), true);
    spinFor(10ms);
    EXPECT_EQ(**answer, QString("pw"));
}

TEST(SessionSSHPrompts, ControlMasterOpenerOfAGoneSessionIsNotConnected) {
    auto s = bareSession();
    DatabaseSession::ControlMasterOpener opener =
        s->controlMasterOpener(SSHTunnelConfig{"example.com", 22, "u", std::nullopt, false});
    // Drops the session while the opener lives on. The opener must not keep the session alive, and
    // calling it has to fail instead of reaching into an object that is gone.
    s.reset();
    try {
        runTask(opener());
        // Reached only if the opener didn't throw.
        ADD_FAILURE() << "opened";
    } catch (const PGError& error) {
        EXPECT_EQ(error.kind, PGError::Kind::connectionLost);
        EXPECT_EQ(error.message, "Not connected");
    }
}

// adoptSide() makes the owner show and answer the questions of the side session, while the state
// of the attempt, such as the answer to save, stays with the session that asked.
TEST(SessionSSHPrompts, ASideSessionsQuestionsAreItsOwnersToShowAndEndWithIt) {
    // A schema compare's other session asked ssh's questions where no window looked, and its
    // question outlived Stop and the window.
    auto owner = bareSession();
    auto side = bareSession();
    StoredSecret stored;
    // Only the side gets a store, so whether the owner offers to remember an answer shows whose
    // store is consulted.
    side->setSSHSecrets(stored.secrets());
    owner->adoptSide(side);

    // The store is empty at this point, so the question goes on to the user.
    auto first = startAsk(*side, secret("Enter passphrase for key '/k':"));
    spinFor(10ms);
    ASSERT_TRUE(owner->sshQuestion()) << "the window follows its own session's questions";
    EXPECT_FALSE(side->sshQuestion());
    EXPECT_TRUE(owner->canRememberSSHAnswer()) << "the side's profile keeps secrets";
    // Answered on the owner, yet it is the side's waiting coroutine that gets the text.
    owner->answerPrompt(QString("phrase"), true);
    spinFor(10ms);
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(**first, QString("phrase"));
    EXPECT_EQ(side->sshAttempt().toSave, QString("phrase")) << "the asking session keeps it";
    EXPECT_FALSE(owner->sshAttempt().toSave);
    // With the side's question gone the owner speaks for itself again, and it has no store.
    EXPECT_FALSE(owner->canRememberSSHAnswer());

    // The side's disconnect (a Stop) withdraws its question and leaves the owner's alone.
    auto second = startAsk(*side, secret("Password:"));
    spinFor(10ms);
    ASSERT_TRUE(owner->sshQuestion());
    side->disconnect();
    spinFor(10ms);
    EXPECT_FALSE(owner->sshQuestion());
    // The withdrawn question ends as dismissed, so the coroutine behind it finishes.
    EXPECT_EQ(*second, std::optional<std::optional<QString>>(std::optional<QString>()));
    auto own = startAsk(*owner, secret("Own:"));
    spinFor(10ms);
    // The question shown now belongs to the owner. A disconnect of the side may withdraw only what
    // the side itself asked.
    side->disconnect();
    spinFor(10ms);
    ASSERT_TRUE(owner->sshQuestion());
    EXPECT_EQ(owner->sshQuestion()->prompt, QString("Own:"));
    owner->answerPrompt(QString("mine"), false);
    spinFor(10ms);
    EXPECT_EQ(**own, QString("mine"));

    // The owner's disconnect (its window closing) ends the side's question too.
    auto third = startAsk(*side, secret("Password:"));
    spinFor(10ms);
    ASSERT_TRUE(owner->sshQuestion());
    owner->disconnect();
    spinFor(10ms);
    EXPECT_FALSE(owner->sshQuestion());
    EXPECT_EQ(*third, std::optional<std::optional<QString>>(std::optional<QString>()));
}

// ---- Through the local sshd ----

class SessionThroughSSH : public ::testing::Test {
protected:
    // A missing server skips the tests on a developer's machine but fails them in CI, where a skip
    // would hide that nothing was tested. Both FAIL and GTEST_SKIP return from here at once.
    void SetUp() override {
        const auto need = [](const char* name) -> QString { return qEnvironmentVariable(name); };
        sshHost = need("VELTO_TEST_SSH_HOST");
        sshPort = need("VELTO_TEST_SSH_PORT");
        hostKey = need("VELTO_TEST_SSH_HOST_KEY");
        sshUser = need("VELTO_TEST_SSH_PASSWORD_USER");
        sshPassword = need("VELTO_TEST_SSH_PASSWORD");
        auto pg = postgresServer();
        if (sshHost.isEmpty() || sshPort.isEmpty() || hostKey.isEmpty() || sshUser.isEmpty() ||
            !pg) {
            if (inCI()) {
                FAIL() << "the sshd or PostgreSQL test server did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_SSH_* or VELTO_TEST_PG_* is not set";
        }
        server = *pg;
        // Made only once the settings are known to be there, which is why the member is optional.
        home.emplace(sshHost, sshPort, hostKey);
        ASSERT_TRUE(home->isValid());
        // Set before any session of the test connects, since ssh's questions reach the session
        // through this helper.
        AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));
    }
    void TearDown() override { home.reset(); }

    // The database host is the one seen from the ssh server, hence the loopback address: sshd and
    // PostgreSQL are reached on the same machine. The tunnel gets no key file, so this user signs
    // in with a password.
    std::shared_ptr<DatabaseSession> session() {
        ConnectionProfile profile = server.profile;
        profile.host = "127.0.0.1";
        profile.ssh = SSHTunnelConfig{sshHost, sshPort.toInt(), sshUser, std::nullopt, false};
        return DatabaseSession::create(profile, profile.pgConfig(server.config.password, {}));
    }

    // Answers each question the sheet would show with the next of `answers` (none:
    // dismissed), as the window does, after the question is published.
    void answerWith(DatabaseSession* s, QList<std::pair<std::optional<QString>, bool>> answers,
                    std::shared_ptr<QStringList> asked) {
        // Shared because the slot below runs long after this function has returned, and each
        // question takes one answer off the same list.
        auto queue = std::make_shared<QList<std::pair<std::optional<QString>, bool>>>(answers);
        // The session is also the context object, so the connection goes away with it and the raw
        // pointer is not used afterwards.
        QObject::connect(s, &DatabaseSession::sshQuestionChanged, s, [s, queue, asked] {
            // The signal also comes when a question is taken away, and then there is nothing to
            // answer.
            if (!s->sshQuestion()) {
                return;
            }
            *asked << s->sshQuestion()->prompt.trimmed();
            const auto next = queue->isEmpty() ? std::make_pair(std::optional<QString>(), false)
                                               : queue->takeFirst();
            // Queued, so that the answer is given after the signal has returned and not from
            // inside the session's own publishing of the question.
            QMetaObject::invokeMethod(
                s, [s, next] { s->answerPrompt(next.first, next.second); }, Qt::QueuedConnection);
        });
    }

    PostgresServer server;
    QString sshHost, sshPort, hostKey, sshUser, sshPassword;
    std::optional<SSHTestHome> home;
};

TEST_F(SessionThroughSSH, WrongStoredSecretIsForgottenAndTheRememberedAnswerSavedAfterwards) {
    auto s = session();
    StoredSecret stored;
    *stored.value = QString("not the password");
    s->setSSHSecrets(stored.secrets());
    auto asked = std::make_shared<QStringList>();
    // One answer, with remember on. A second question would be dismissed and the connect would
    // fail.
    answerWith(s.get(), {{sshPassword, true}}, asked);
    runTask(s->connect(), 90s, "connect through sshd");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << (s->state().error ? s->state().error->message.toStdString() : std::string());
    EXPECT_EQ(asked->size(), 1); // asked once more after the stored secret was refused
    // The order is the point: the refused secret goes first, and the typed one is saved after it
    // has opened the tunnel.
    EXPECT_EQ(*stored.calls, QStringList({"load", "forget", "save " + sshPassword}));
    EXPECT_FALSE(s->sshQuestion());
    EXPECT_FALSE(s->isAwaitingSSHAnswer());

    const auto tool = s->toolConnection("backup");
    // Both are checked before they are dereferenced below.
    ASSERT_TRUE(tool);
    ASSERT_TRUE(s->tunnel());
    // An outside tool has to go through the tunnel too, so its connection string names the
    // tunnel's local port and not the server's.
    EXPECT_TRUE(tool->connectionString.contains(QString("port='%1'").arg(s->tunnel()->localPort())))
        << tool->connectionString.toStdString();
    // Neither the ssh password nor the database password may show up in the connection string.
    EXPECT_FALSE(tool->connectionString.contains(sshPassword));
    if (server.config.password) {
        EXPECT_FALSE(tool->connectionString.contains(*server.config.password));
    }
    EXPECT_EQ(firstCell(runTask(s->readQuery("SELECT 1", std::nullopt))), "1");
    s->disconnect();
}

TEST_F(SessionThroughSSH, RememberedAnswerThatIsRefusedIsNeverSaved) {
    auto s = session();
    StoredSecret stored;
    s->setSSHSecrets(stored.secrets());
    auto asked = std::make_shared<QStringList>();
    // Refused with remember on, then accepted with it off: nothing is saved.
    answerWith(s.get(), {{QString("wrong"), true}, {sshPassword, false}}, asked);
    runTask(s->connect(), 90s, "connect through sshd");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << (s->state().error ? s->state().error->message.toStdString() : std::string());
    // The first answer was refused and the second accepted.
    EXPECT_EQ(asked->size(), 2);
    // The filter finds any entry that contains the word, since a save is logged together with its
    // text. The second answer, given with remember off, must also cancel the wish to save the
    // first.
    EXPECT_FALSE(stored.calls->filter("save").size());
    s->disconnect();
}

TEST_F(SessionThroughSSH, DismissingTheQuestionFailsTheConnectWithTheTunnelsWords) {
    auto s = session();
    auto asked = std::make_shared<QStringList>();
    // With an empty list answerWith() dismisses whatever is asked.
    answerWith(s.get(), {}, asked); // every question dismissed
    runTask(s->connect(), 90s, "connect through sshd");
    ASSERT_EQ(s->state().kind, DatabaseSession::State::Kind::failed);
    EXPECT_EQ(s->state().error->kind, PGError::Kind::connectionFailed);
    EXPECT_TRUE(s->state().error->message.startsWith("SSH tunnel: "))
        << s->state().error->message.toStdString();
    EXPECT_GE(asked->size(), 1);
    // A failed start leaves nothing behind for the window to show: no question, no notice and no
    // connection.
    EXPECT_FALSE(s->sshQuestion());
    EXPECT_FALSE(s->sshNotice());
    EXPECT_FALSE(s->primary());
}

TEST_F(SessionThroughSSH, ASecretHandedOverAnswersItsPromptOnceAndGoesWithTheStart) {
    // After a test in the editor had the password, the workspace's connect asked for it
    // again: the test's answer never reached the session.
    QString prompt;
    {
        // This first session only learns the prompt's exact wording from the server, because a
        // hand-over finds its secret by the prompt's text.
        auto first = session();
        QObject::connect(first.get(), &DatabaseSession::sshQuestionChanged, first.get(), [&] {
            if (first->sshQuestion()) {
                prompt = first->sshQuestion()->prompt;
                // Queued for the same reason as in answerWith(): the session is still publishing
                // the question when this slot runs.
                QMetaObject::invokeMethod(
                    first.get(), [&] { first->answerPrompt(sshPassword, false); },
                    Qt::QueuedConnection);
            }
        });
        runTask(first->connect(), 90s, "connect through sshd");
        ASSERT_EQ(first->state(), DatabaseSession::State::connected());
        first->disconnect();
    }
    // With no prompt captured, no hand-over below could match and the rows would test nothing.
    ASSERT_FALSE(prompt.isEmpty());

    struct Row {
        const char* name;
        QString secret;
        // Whether the hand-over names the tunnel the session is about to open.
        bool sameTunnel;
        int asked; ///< questions the user saw
    };
    const Row rows[] = {
        {"the right secret", sshPassword, true, 0},
        {"a secret the server refuses", QStringLiteral("not the password"), true, 1},
        {"a secret of another tunnel", sshPassword, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto s = session();
        // Holds the tunnel the secrets belong to, and each secret together with the prompt it
        // answers.
        SSHHandOver handOver{*s->profile().ssh, {{prompt, row.secret}}};
        if (!row.sameTunnel) {
            // A different user makes it another tunnel. The secret is right, but it must not be
            // offered here, so the user is asked once.
            handOver.tunnel.user = QStringLiteral("someone-else");
        }
        s->handOverSSHSecrets(handOver);
        EXPECT_TRUE(s->holdsSSHHandOver());
        auto asked = std::make_shared<QStringList>();
        // One typed answer is ready for the rows that need it. In the first row it stays unused.
        answerWith(s.get(), {{sshPassword, false}}, asked);
        runTask(s->connect(), 90s, "connect through sshd");
        ASSERT_EQ(s->state(), DatabaseSession::State::connected())
            << (s->state().error ? s->state().error->message.toStdString() : std::string());
        // The refused secret counts 1: ssh repeats the prompt, and the hand-over doesn't answer it
        // twice.
        EXPECT_EQ(asked->size(), row.asked) << asked->join(", ").toStdString();
        // Gone in all three rows, also where it never matched, so that no later start can use it.
        EXPECT_FALSE(s->holdsSSHHandOver()) << "the start took the hand-over with it";
        s->disconnect();
    }
}

TEST_F(SessionThroughSSH, OneCancelEndsTheStartWithTheWordsOfAFailedConnect) {
    // Cancel only answered ssh with nothing: ssh asked for the password twice more, each a
    // failed login on the bastion, and the start ran on until the third Cancel.
    auto s = session();
    auto asked = std::make_shared<QStringList>();
    answerWith(s.get(), {}, asked); // the first question is cancelled
    runTask(s->connect(), 90s, "connect through sshd");
    ASSERT_EQ(s->state().kind, DatabaseSession::State::Kind::failed);
    EXPECT_EQ(s->state().error->kind, PGError::Kind::connectionFailed);
    // The refused sign-in's own words, then the cancel's.
    EXPECT_EQ(s->state().error->message,
              "SSH tunnel: SSH authentication failed. Check the user and key (or that your agent "
              "is unlocked).\nThe sign-in to " +
                  sshHost + " was cancelled.");
    // Exactly one: after the cancel ssh gets no chance to repeat its prompt.
    EXPECT_EQ(asked->size(), 1) << asked->join(", ").toStdString();
    EXPECT_FALSE(s->sshQuestion());
    EXPECT_FALSE(s->isAwaitingSSHAnswer());
    // Looks for files and folders alike; the start's own working files must be gone from the test
    // home.
    EXPECT_TRUE(QDir(home->path()).entryList({"velto-ssh*"}, QDir::AllEntries).isEmpty())
        << "the start's ssh went with its files";
}

TEST_F(SessionThroughSSH, SaveAndReconnectStopsARunningStatementThroughTheTunnelBeforeEndingIt) {
    // The tunnel was stopped before the old connections were closed: the statement's cancel
    // had no way to the server, the pane said only "Not connected", and the backend ran its
    // whole minute.
    auto s = session();
    auto asked = std::make_shared<QStringList>();
    // Two answers, because the first connect and the reconnect each start a tunnel that asks for
    // the password.
    answerWith(s.get(), {{sshPassword, false}, {sshPassword, false}}, asked);
    runTask(s->connect(), 90s, "connect through sshd");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << (s->state().error ? s->state().error->message.toStdString() : std::string());
    // Goes to the server directly, so it can still look at the backends while the tunnel is being
    // replaced.
    auto watcher = DatabaseSession::create(server.profile, server.config);
    runTask(watcher->connect(), 60s, "connect beside the tunnel");
    ASSERT_EQ(watcher->state(), DatabaseSession::State::connected());
    // Unique, so that the statements of other tests on the same server are not counted.
    const QString marker = uniqueName(QStringLiteral("reconnect_stop"));
    // arg() puts the marker in the middle, which leaves a LIKE pattern with a percent sign on both
    // sides. The watcher's own query contains the marker too, so its backend is left out by pid.
    const QString running = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                           "state = 'active' AND query LIKE '%%1%' AND "
                                           "pid <> pg_backend_pid()")
                                .arg(marker);

    auto failure = std::make_shared<std::optional<PGError>>();
    // Starts the sleep and doesn't wait for it; its error lands in the shared slot later. The SQL
    // comment carries the marker into pg_stat_activity.
    primaryFailureOf(s, QStringLiteral("SELECT pg_sleep(60) /* %1 */").arg(marker), failure);
    // The reconnect must meet a statement that is really running. Starting it earlier could close
    // the connection before the sleep had reached the server.
    ASSERT_TRUE(spinUntil(
        [&] { return firstCell(runTask(watcher->readQuery(running, std::nullopt))) == "1"; }, 10s))
        << "the sleep reached the server";
    ConnectionProfile edited = s->profile();
    // An unusual value, so that the 43s read back at the end can only come from the edited
    // settings.
    edited.statementTimeout = 43;
    runTask(s->applyEditedProfile(edited, edited.pgConfig(server.config.password, {})), 90s,
            "Save & Reconnect");
    // The sleep would last 60 seconds, so an error within 10 means that it was stopped.
    ASSERT_TRUE(spinUntil([&] { return failure->has_value(); }, 10s));
    EXPECT_EQ(s->explainError(**failure).message.toStdString(),
              "The reconnect stopped this statement.");
    // Checked on the server as well: the session can report an error while the backend goes on
    // sleeping.
    EXPECT_TRUE(spinUntil(
        [&] { return firstCell(runTask(watcher->readQuery(running, std::nullopt))) == "0"; }, 5s))
        << "the old backend still sleeps";
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    EXPECT_EQ(s->reconnectNotice(), QString("Reconnected with the new settings."));
    EXPECT_EQ(firstCell(runTask(s->queryOnPrimary("SHOW statement_timeout", std::nullopt))), "43s");
    s->disconnect();
    watcher->disconnect();
}

// ---- With a passphrase key ----

class SessionThroughSSHKey : public SessionThroughSSH {
protected:
    void SetUp() override {
        SessionThroughSSH::SetUp();
        // A skip or failure in the base SetUp returns from that function only, so this one has to
        // look before it goes on.
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        keyUser = qEnvironmentVariable("VELTO_TEST_SSH_KEY_USER");
        keyFile = qEnvironmentVariable("VELTO_TEST_SSH_KEY_FILE");
        passphrase = qEnvironmentVariable("VELTO_TEST_SSH_KEY_PASSPHRASE");
        // Same rule as for the server itself: a failure in CI, a skip elsewhere.
        if (keyUser.isEmpty() || keyFile.isEmpty() || passphrase.isEmpty()) {
            if (inCI()) {
                FAIL() << "the sshd test server has no key user";
            }
            GTEST_SKIP() << "VELTO_TEST_SSH_KEY_* is not set";
        }
    }

    // Like session(), but with the key's user and file, so that ssh asks for the key's passphrase
    // and not for a password.
    std::shared_ptr<DatabaseSession> keySession() {
        ConnectionProfile profile = server.profile;
        profile.host = "127.0.0.1";
        profile.ssh = SSHTunnelConfig{sshHost, sshPort.toInt(), keyUser, keyFile, false};
        return DatabaseSession::create(profile, profile.pgConfig(server.config.password, {}));
    }

    QString keyUser, keyFile, passphrase;
};

TEST_F(SessionThroughSSHKey, SaveAndReconnectStartsOneTunnelAsksOnceAndKeepsTheSavedPassphrase) {
    // Stopping the old tunnel ended the old connections, whose loss started the automatic
    // reconnect beside the edit's own: two tunnels asked for the passphrase at once, the
    // second asking was taken for the server refusing the saved one, which was deleted, and
    // the window showed a failed sign-in while the session reconnected behind it.
    struct Row {
        const char* name;
        bool saved;
        // Counts the questions of the reconnect alone; those of the first connect are cleared
        // before it.
        int askedByTheEdit;
    };
    const Row rows[] = {
        {"the passphrase saved in the keyring", true, 0},
        {"the passphrase typed each time", false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto s = keySession();
        StoredSecret stored;
        // In the other row the session gets no store at all, so each tunnel start has to ask the
        // user.
        if (row.saved) {
            *stored.value = passphrase;
            s->setSSHSecrets(stored.secrets());
        }
        auto asked = std::make_shared<QStringList>();
        // More answers than the two a correct run can need. A surplus question is then answered
        // and shows in the count, instead of failing the connect for another reason.
        answerWith(s.get(), {{passphrase, false}, {passphrase, false}, {passphrase, false}}, asked);
        runTask(s->connect(), 90s, "connect through sshd");
        ASSERT_EQ(s->state(), DatabaseSession::State::connected())
            << (s->state().error ? s->state().error->message.toStdString() : std::string());
        // The stored passphrase answers the first start by itself; without it the user types it
        // once.
        ASSERT_EQ(asked->size(), row.saved ? 0 : 1);
        // From here on the list holds only what the reconnect asks.
        asked->clear();

        ConnectionProfile edited = s->profile();
        // Any changed setting would do; this one can be read back from the server.
        edited.statementTimeout = 77;
        runTask(s->applyEditedProfile(edited, edited.pgConfig(server.config.password, {})), 90s,
                "Save & Reconnect");
        // Whatever the old connections' loss would still start has had its chance.
        spinFor(1500ms);
        ASSERT_EQ(s->state(), DatabaseSession::State::connected())
            << (s->state().error ? s->state().error->message.toStdString() : std::string());
        EXPECT_EQ(asked->size(), row.askedByTheEdit) << asked->join(", ").toStdString();
        // A forget would mean that a second start's question was taken for a refusal of the saved
        // passphrase.
        EXPECT_FALSE(stored.calls->contains("forget")) << stored.calls->join(", ").toStdString();
        if (row.saved) {
            EXPECT_EQ(*stored.value, passphrase);
            // One load for the first connect and one for the edit. A third would come from another
            // tunnel started beside them.
            EXPECT_EQ(stored.calls->count("load"), 2) << "one tunnel start each";
        }
        EXPECT_FALSE(s->isReconnecting());
        EXPECT_FALSE(s->reconnectTask());
        // The two counters tell the reconnects apart: the edit's own counts as a reconfigure, and
        // the automatic one after a loss must not have run.
        EXPECT_EQ(s->reconnectCount(), 0) << "no automatic reconnect ran";
        EXPECT_EQ(s->reconfigureCount(), 1);
        EXPECT_EQ(s->reconnectNotice(), QString("Reconnected with the new settings."));
        // The new connection works and carries the edited timeout of 77 seconds.
        EXPECT_EQ(firstCell(runTask(s->queryOnPrimary("SHOW statement_timeout", std::nullopt))),
                  "77s");
        s->disconnect();
    }
}
