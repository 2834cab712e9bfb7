// The editor's Test button runs the connection tester: on each local server its report
// shows the latency, the server and, for a cluster, its nodes; a wrong password shows the
// engine's words; ssh's questions are answered in the editor's question row. Snapshots of
// the editor land in the test binary's folder under "snapshots".

#include "Velto/welcome/ConnectionClipboard.h"
#include "Velto/welcome/ConnectionEditor.h"
#include "VeltoCore/ssh/AskPassServer.h"
#include "VeltoCore/ssh/SSHAsker.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/RunTask.h"
#include "testsupport/SSHTestHome.h"
#include "testsupport/TestEnv.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using velto::test::expectReadableEverywhere;
using namespace std::chrono_literals;

namespace {

QString snapshotDir() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    return dir;
}

void snapshot(QWidget& widget, const QString& name) {
    const QString path = snapshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    // The editor widened as far as people widen it, too.
    velto::test::ViewCheckOptions options;
    options.widths = {1280, 800};
    expectReadableEverywhere(widget, QStringLiteral("ConnectionEditorTesterTests.cpp:42"), options);
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A server as the editor's fields take it; none when it is not running.
struct Server {
    DatabaseEngine engine;
    QString host;
    int port = 0;
    QString user;
    QString database;
    QString password;
};

std::optional<Server> server(DatabaseEngine engine, const char* prefix, bool withUser,
                             bool withDatabase, const char* passwordName) {
    const auto var = [prefix](const char* name) {
        return test::env((QByteArray(prefix) + name).constData());
    };
    const auto host = var("HOST");
    const auto port = var("PORT");
    const auto password = test::env(passwordName);
    const auto user = withUser ? var("USER") : std::optional<QString>(QString());
    const auto database = withDatabase ? var("DATABASE") : std::optional<QString>(QString());
    if (!host || !port || !password || !user || !database) {
        return std::nullopt;
    }
    return Server{engine, *host, port->toInt(), *user, *database, *password};
}

std::optional<Server> postgres() {
    return server(DatabaseEngine::postgres, "VELTO_TEST_PG_", true, true, "VELTO_TEST_PG_PASSWORD");
}
std::optional<Server> mariadb() {
    return server(DatabaseEngine::mysql, "VELTO_TEST_MARIADB_", true, true,
                  "VELTO_TEST_MARIADB_PASSWORD");
}
std::optional<Server> redis() {
    return server(DatabaseEngine::redis, "VELTO_TEST_REDIS_", true, false,
                  "VELTO_TEST_REDIS_USER_PASSWORD");
}

void choose(QComboBox* box, const QString& data) {
    box->setCurrentIndex(box->findData(data));
}

// A new connection's editor with the server's settings typed in.
std::unique_ptr<ConnectionEditor> editorFor(const Server& s, const QString& password) {
    auto editor = std::make_unique<ConnectionEditor>(
        EditorRequest{QUuid::createUuid(), ConnectionClipboard::newConnection().profile, "", true},
        nullptr);
    editor->resize(560, 720);
    choose(editor->choice("engine"), s.engine.rawValue());
    editor->field("name")->setText(QStringLiteral("Tested server"));
    editor->field("host")->setText(s.host);
    editor->number("port")->setValue(s.port);
    editor->field("user")->setText(s.user);
    editor->field("database")->setText(s.engine == DatabaseEngine::redis ? QString() : s.database);
    choose(editor->choice("sslMode"),
           PGConnectionConfig::rawValue(PGConnectionConfig::SSLMode::disable));
    // Redis takes "No password" by default, under which the field takes none.
    choose(editor->choice("passwordStorage"),
           PasswordStorage(PasswordStorage::keychain).rawValue());
    editor->field("password")->setText(password);
    return editor;
}

// Clicks Test as the user would and waits for its result.
void clickTest(ConnectionEditor& editor) {
    bool finished = false;
    QObject::connect(&editor, &ConnectionEditor::testFinished, &editor,
                     [&finished] { finished = true; });
    editor.button("test")->click();
    if (!finished) { // an answer known at once (no file chosen) never waits
        EXPECT_TRUE(editor.isTesting());
        EXPECT_FALSE(editor.button("test")->isEnabled()) << "one test at a time";
    }
    ASSERT_TRUE(spinUntil([&] { return finished; }, 120s)) << "the test never finished";
    EXPECT_TRUE(editor.button("test")->isEnabled());
}

struct Row {
    const char* name;
    std::function<std::optional<Server>()> server;
    const char* snapshot; ///< a snapshot of the successful report, when set
};

// Servers of the standalone Redis lock; the cluster has its own test.
const Row kRows[] = {
    {"PostgreSQL", postgres, "connection-editor-test-postgres"},
    {"MariaDB", mariadb, nullptr},
    {"Redis", redis, nullptr},
};

std::optional<Server> need(const Row& row) {
    auto s = row.server();
    if (!s) {
        if (test::inCI()) {
            ADD_FAILURE() << row.name << " test server did not start";
        } else {
            std::cerr << row.name << " test server is not running; row skipped\n";
        }
    }
    return s;
}

TEST(ConnectionEditorTest, TestButtonReportsLatencyAndServer) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const auto s = need(row);
        if (!s) {
            continue;
        }
        auto editor = editorFor(*s, s->password);
        editor->show();
        clickTest(*editor);
        ASSERT_EQ(editor->testStatus(), "Connected") << editor->testStatus().toStdString();
        const QString report = editor->testReport();
        EXPECT_TRUE(report.startsWith("Latency: ")) << report.toStdString();
        EXPECT_TRUE(report.contains("\nServer: ")) << report.toStdString();
        EXPECT_TRUE(report.contains("Not encrypted")) << report.toStdString();
        EXPECT_FALSE(report.contains("Cluster: ")) << "not a cluster";
        EXPECT_FALSE(report.contains(s->password)) << "the password is never shown";
        EXPECT_TRUE(editor->findChild<QLabel*>("testReport")->isVisible());
        if (row.snapshot) {
            snapshot(*editor, row.snapshot);
        }
    }
}

TEST(ConnectionEditorTest, SwitchingTheEngineClearsTheLastTestsResult) {
    // The PostgreSQL test's "Connected" and report stayed on screen under MariaDB.
    const auto s = need(kRows[0]);
    if (!s) {
        return;
    }
    auto editor = editorFor(*s, s->password);
    editor->show();
    clickTest(*editor);
    ASSERT_EQ(editor->testStatus(), "Connected");
    choose(editor->choice("engine"), DatabaseEngine(DatabaseEngine::mysql).rawValue());
    EXPECT_EQ(editor->testStatus(), "");
    EXPECT_TRUE(editor->testReport().isEmpty());
    EXPECT_FALSE(editor->findChild<QLabel*>("testReport")->isVisible());
    snapshot(*editor, "connection-editor-engine-switched");
}

TEST(ConnectionEditorTest, WrongPasswordShowsTheEnginesMessageAndNoReport) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const auto s = need(row);
        if (!s) {
            continue;
        }
        // A report of an earlier test does not stay beside a failure.
        auto editor = editorFor(*s, s->password);
        editor->show();
        clickTest(*editor);
        ASSERT_EQ(editor->testStatus(), "Connected");
        const QString wrong = QStringLiteral("wrong-") + s->password;
        editor->field("password")->setText(wrong);
        clickTest(*editor);
        const QString status = editor->testStatus();
        EXPECT_NE(status, "Connected");
        EXPECT_FALSE(status.isEmpty());
        EXPECT_FALSE(status.contains(wrong)) << "the password is never shown";
        EXPECT_TRUE(editor->testReport().isEmpty());
        EXPECT_FALSE(editor->findChild<QLabel*>("testReport")->isVisible());
        if (row.name == std::string("PostgreSQL")) {
            EXPECT_TRUE(status.contains("password authentication failed")) << status.toStdString();
            snapshot(*editor, "connection-editor-test-failure");
        }
    }
}

// Under "No password" a typed password signed Test in ("Signed in as default"), and the
// saved connection then had none: "The server needs a password."
TEST(ConnectionEditorTest, UnderNoPasswordTestSignsInWithoutOne) {
    const auto s = need(kRows[2]);
    if (!s) {
        return;
    }
    auto editor = editorFor(*s, s->password);
    editor->show();
    choose(editor->choice("passwordStorage"), PasswordStorage(PasswordStorage::none).rawValue());
    EXPECT_FALSE(editor->field("password")->isEnabled());
    clickTest(*editor);
    EXPECT_NE(editor->testStatus(), "Connected") << editor->testReport().toStdString();
    EXPECT_EQ(editor->profile().passwordStorage, PasswordStorage::none);
    snapshot(*editor, "connection-editor-no-password");
    choose(editor->choice("passwordStorage"),
           PasswordStorage(PasswordStorage::askEveryTime).rawValue());
    EXPECT_TRUE(editor->field("password")->isEnabled());
    clickTest(*editor);
    EXPECT_EQ(editor->testStatus(), "Connected");
}

TEST(ConnectionEditorTest, SQLiteFileIsTestedAndAMissingOneExplained) {
    QTemporaryDir dir;
    auto editor = std::make_unique<ConnectionEditor>(
        EditorRequest{QUuid::createUuid(), ConnectionClipboard::newConnection().profile, "", true},
        nullptr);
    choose(editor->choice("engine"), DatabaseEngine(DatabaseEngine::sqlite).rawValue());
    clickTest(*editor);
    EXPECT_EQ(editor->testStatus(), "Choose the database file.");

    const QString path = dir.filePath("shop.sqlite");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // an empty file is an empty database
    }
    editor->findChild<QLineEdit*>("file")->setText(path);
    clickTest(*editor);
    ASSERT_EQ(editor->testStatus(), "Connected") << editor->testStatus().toStdString();
    EXPECT_TRUE(editor->testReport().contains("Server: SQLite "))
        << editor->testReport().toStdString();
    EXPECT_FALSE(editor->testReport().contains("encrypted")) << "a file has no TLS";
}

TEST(ConnectionEditorTest, ThroughSSHTheQuestionRowTakesThePassword) {
    VELTO_REQUIRE_ENV(sshHost, "VELTO_TEST_SSH_HOST");
    VELTO_REQUIRE_ENV(sshPort, "VELTO_TEST_SSH_PORT");
    VELTO_REQUIRE_ENV(hostKey, "VELTO_TEST_SSH_HOST_KEY");
    VELTO_REQUIRE_ENV(sshUser, "VELTO_TEST_SSH_PASSWORD_USER");
    VELTO_REQUIRE_ENV(sshPassword, "VELTO_TEST_SSH_PASSWORD");
    const auto s = postgres();
    if (!s) {
        if (test::inCI()) {
            FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_PG_* is not set";
    }
    test::SSHTestHome home(sshHost, sshPort, hostKey);
    ASSERT_TRUE(home.isValid());
    AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));

    auto editor = editorFor(*s, s->password);
    editor->show();
    editor->findChild<QGroupBox*>()->setChecked(true);
    editor->field("sshHost")->setText(sshHost);
    editor->number("sshPort")->setValue(sshPort.toInt());
    editor->field("sshUser")->setText(sshUser);

    // Types the password into the question row, as the user would, when it shows.
    int asked = 0;
    QObject::connect(editor->sshAsker(), &SSHAsker::questionChanged, editor.get(), [&] {
        if (!editor->sshAsker()->question()) {
            return;
        }
        ++asked;
        QWidget* row = editor->findChild<QWidget*>("sshQuestion");
        EXPECT_TRUE(row->isVisible());
        EXPECT_FALSE(editor->findChild<QLabel*>("sshPrompt")->text().isEmpty());
        QLineEdit* answer = editor->findChild<QLineEdit*>("sshAnswer");
        EXPECT_EQ(answer->echoMode(), QLineEdit::Password);
        if (asked == 1) {
            snapshot(*editor, "connection-editor-ssh-question");
        }
        QMetaObject::invokeMethod(
            editor.get(),
            [&editor, answer, sshPassword] {
                answer->setText(sshPassword);
                editor->button("sshContinue")->click();
            },
            Qt::QueuedConnection);
    });
    clickTest(*editor);
    ASSERT_EQ(editor->testStatus(), "Connected") << editor->testStatus().toStdString();
    EXPECT_GE(asked, 1);
    EXPECT_TRUE(editor->testReport().contains("Through SSH: " + sshHost))
        << editor->testReport().toStdString();
    EXPECT_FALSE(editor->findChild<QWidget*>("sshQuestion")->isVisible());
    EXPECT_TRUE(editor->findChild<QLineEdit*>("sshAnswer")->text().isEmpty());
    EXPECT_FALSE(editor->testReport().contains(sshPassword));
    EXPECT_FALSE(editor->testStatus().contains(sshPassword));
}

TEST(ConnectionEditorTest, OneCancelInTheQuestionRowEndsTheTestsSignIn) {
    // Cancel only answered ssh with nothing: it asked for the password twice more, each a
    // failed login on the bastion, before the test ended.
    VELTO_REQUIRE_ENV(sshHost, "VELTO_TEST_SSH_HOST");
    VELTO_REQUIRE_ENV(sshPort, "VELTO_TEST_SSH_PORT");
    VELTO_REQUIRE_ENV(hostKey, "VELTO_TEST_SSH_HOST_KEY");
    VELTO_REQUIRE_ENV(sshUser, "VELTO_TEST_SSH_PASSWORD_USER");
    const auto s = postgres();
    if (!s) {
        if (test::inCI()) {
            FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_PG_* is not set";
    }
    test::SSHTestHome home(sshHost, sshPort, hostKey);
    ASSERT_TRUE(home.isValid());
    AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));

    auto editor = editorFor(*s, s->password);
    editor->show();
    editor->findChild<QGroupBox*>()->setChecked(true);
    editor->field("sshHost")->setText(sshHost);
    editor->number("sshPort")->setValue(sshPort.toInt());
    editor->field("sshUser")->setText(sshUser);
    int asked = 0;
    QObject::connect(editor->sshAsker(), &SSHAsker::questionChanged, editor.get(), [&] {
        if (!editor->sshAsker()->question()) {
            return;
        }
        ++asked;
        QMetaObject::invokeMethod(
            editor.get(), [&editor] { editor->button("sshCancel")->click(); },
            Qt::QueuedConnection);
    });
    clickTest(*editor);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(editor->testStatus().startsWith("SSH tunnel: SSH authentication failed. "))
        << editor->testStatus().toStdString();
    EXPECT_TRUE(editor->testStatus().contains("The sign-in to " + sshHost + " was cancelled."))
        << editor->testStatus().toStdString();
    EXPECT_TRUE(QDir(home.path()).entryList({"velto-ssh*"}, QDir::AllEntries).isEmpty());
}

TEST(ConnectionEditorTest, AFirstSeenHostKeyIsNamedByItsFingerprintBeforeItIsTrusted) {
    // The refusal of a host key never seen said to trust it but never showed which key.
    VELTO_REQUIRE_ENV(sshHost, "VELTO_TEST_SSH_HOST");
    VELTO_REQUIRE_ENV(sshPort, "VELTO_TEST_SSH_PORT");
    VELTO_REQUIRE_ENV(sshUser, "VELTO_TEST_SSH_PASSWORD_USER");
    const auto s = postgres();
    if (!s) {
        if (test::inCI()) {
            FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_PG_* is not set";
    }
    // A known-hosts file that knows no host.
    test::SSHTestHome home(QStringLiteral("elsewhere.invalid"), QStringLiteral("22"),
                           QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFXmAXlUqHEPs2n8JY"
                                          "TsHU6NoovBRbELSEzjS5GoCcN6"));
    ASSERT_TRUE(home.isValid());
    AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));

    auto editor = editorFor(*s, s->password);
    editor->show();
    editor->findChild<QGroupBox*>()->setChecked(true);
    editor->field("sshHost")->setText(sshHost);
    editor->number("sshPort")->setValue(sshPort.toInt());
    editor->field("sshUser")->setText(sshUser);
    clickTest(*editor);
    const QString status = editor->testStatus();
    EXPECT_TRUE(status.contains(QRegularExpression(
        QStringLiteral("The server’s ED25519 key fingerprint is SHA256:[A-Za-z0-9+/]{43}\\."))))
        << status.toStdString();
    EXPECT_TRUE(status.contains("turn on “Trust a server key seen for the first time”"))
        << status.toStdString();
    snapshot(*editor, "connection-editor-first-seen-host-key");
}

TEST(ConnectionEditorTest, RequireSaysItDoesNotCheckTheCertificateOnTheWireClients) {
    ConnectionEditor editor(
        EditorRequest{QUuid::createUuid(), ConnectionClipboard::newConnection().profile, "", true},
        nullptr);
    QComboBox* ssl = editor.choice("sslMode");
    const int require =
        ssl->findData(PGConnectionConfig::rawValue(PGConnectionConfig::SSLMode::require));
    struct LabelRow {
        DatabaseEngine::Case engine;
        const char* title;
    };
    const LabelRow rows[] = {
        {DatabaseEngine::mssql, "Require (encrypts without checking the certificate)"},
        {DatabaseEngine::mysql, "Require (encrypts without checking the certificate)"},
        {DatabaseEngine::redis, "Require (encrypts without checking the certificate)"},
        {DatabaseEngine::postgres, "Require"},
    };
    for (const LabelRow& row : rows) {
        SCOPED_TRACE(row.title);
        choose(editor.choice("engine"), DatabaseEngine(row.engine).rawValue());
        EXPECT_EQ(ssl->itemText(require), row.title);
    }
}

TEST(ConnectionEditorTest, ANewProfileVerifiesARemoteServerAndASavedOneKeepsItsMode) {
    ConnectionEditor fresh(
        EditorRequest{QUuid::createUuid(), ConnectionClipboard::newConnection().profile, "", true},
        nullptr);
    QComboBox* ssl = fresh.choice("sslMode");
    const auto mode = [](QComboBox* box) { return box->currentData().toString(); };
    EXPECT_EQ(mode(ssl), "prefer");
    fresh.field("host")->setText(QString());
    fresh.field("host")->insert(QStringLiteral("db.example.com"));
    EXPECT_EQ(mode(ssl), "verify-full");
    fresh.field("host")->selectAll();
    fresh.field("host")->insert(QStringLiteral("localhost"));
    EXPECT_EQ(mode(ssl), "prefer");

    // A choice the user made stays.
    choose(ssl, "disable");
    fresh.field("host")->selectAll();
    fresh.field("host")->insert(QStringLiteral("db.example.com"));
    EXPECT_EQ(mode(ssl), "disable");

    ConnectionProfile stored = ConnectionClipboard::newConnection().profile;
    stored.sslMode = ConnectionProfile::SSLMode::prefer;
    ConnectionEditor saved(EditorRequest{QUuid::createUuid(), stored, "", false}, nullptr);
    saved.field("host")->selectAll();
    saved.field("host")->insert(QStringLiteral("db.example.com"));
    EXPECT_EQ(mode(saved.choice("sslMode")), "prefer");
}

TEST(ConnectionEditorTest, ReportLinesNameWhatTheTestFound) {
    ConnectionTester::Report report;
    report.latency = 3400us;
    report.info.serverVersion = 70204;
    report.info.serverVersionString = QStringLiteral("Redis 7.2.4");
    report.info.user = QStringLiteral("default");
    report.info.database = QStringLiteral("2");
    report.info.host = QStringLiteral("10.0.0.1");
    report.info.port = QStringLiteral("7000");
    report.info.tlsProtocol = QStringLiteral("TLSv1.3");
    report.info.tlsCipher = QStringLiteral("TLS_AES_256_GCM_SHA384");
    report.sshHost = QStringLiteral("bastion");
    report.cluster = RedisClusterSummary{3, 3, QStringLiteral("10.0.0.1:7000")};
    EXPECT_EQ(ConnectionEditor::reportLines(report, DatabaseEngine::redis),
              QStringList({"Latency: 3.4 ms", "Server: Redis 7.2.4",
                           "Signed in as default to database 2 on 10.0.0.1:7000",
                           "Encrypted: TLSv1.3, TLS_AES_256_GCM_SHA384", "Through SSH: bastion",
                           "Cluster: 3 primaries, 3 replicas (reached 10.0.0.1:7000)"}));

    ConnectionTester::Report maria;
    maria.latency = 1240ms;
    maria.info.serverVersionString = QStringLiteral("10.11.6-MariaDB-0+deb12u1");
    maria.info.user = QStringLiteral("app");
    // A bare version number gets the product's name.
    maria.info.database = QStringLiteral("shop");
    EXPECT_EQ(ConnectionEditor::reportLines(maria, DatabaseEngine::mysql),
              QStringList({"Latency: 1.2 s", "Server: MariaDB 10.11.6-MariaDB-0+deb12u1",
                           "Signed in as app to shop", "Not encrypted"}));
}

// The editor through the local sshd with the user whose key has a passphrase.
struct KeyTunnel {
    QString host, port, hostKey, user, keyFile, passphrase;
};

std::optional<KeyTunnel> keyTunnel() {
    const auto get = [](const char* name) { return test::env(name); };
    const auto host = get("VELTO_TEST_SSH_HOST");
    const auto port = get("VELTO_TEST_SSH_PORT");
    const auto hostKey = get("VELTO_TEST_SSH_HOST_KEY");
    const auto user = get("VELTO_TEST_SSH_KEY_USER");
    const auto keyFile = get("VELTO_TEST_SSH_KEY_FILE");
    const auto passphrase = get("VELTO_TEST_SSH_KEY_PASSPHRASE");
    if (!host || !port || !hostKey || !user || !keyFile || !passphrase) {
        return std::nullopt;
    }
    return KeyTunnel{*host, *port, *hostKey, *user, *keyFile, *passphrase};
}

// The PostgreSQL server through the sshd as its key user.
class EditorThroughKeyTunnel : public ::testing::Test {
protected:
    void SetUp() override {
        s = postgres();
        t = keyTunnel();
        if (!s || !t) {
            if (test::inCI()) {
                FAIL() << "the PostgreSQL or sshd test server did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_PG_* or VELTO_TEST_SSH_* is not set";
        }
        AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));
    }

    // A new connection's editor on the server through the tunnel, with known hosts that hold
    // the sshd's key for `knownPort`.
    std::unique_ptr<ConnectionEditor> tunnelEditor(const QString& knownPort) {
        home.emplace(t->host, knownPort, t->hostKey);
        EXPECT_TRUE(home->isValid());
        auto editor = editorFor(*s, s->password);
        editor->findChild<QGroupBox*>()->setChecked(true);
        editor->field("sshHost")->setText(t->host);
        editor->number("sshPort")->setValue(t->port.toInt());
        editor->field("sshUser")->setText(t->user);
        editor->field("sshIdentityFile")->setText(t->keyFile);
        return editor;
    }

    std::optional<Server> s;
    std::optional<KeyTunnel> t;
    std::optional<test::SSHTestHome> home;
};

TEST_F(EditorThroughKeyTunnel, ReturnInThePassphrasePromptAnswersItAndKeepsTheForm) {
    // Return in the passphrase row answered it, then went on to the sheet, which pressed
    // its default button and closed with everything typed in it.
    auto editor = tunnelEditor(t->port);
    bool closed = false;
    QObject::connect(editor.get(), &QDialog::finished, editor.get(), [&] { closed = true; });
    ASSERT_TRUE(test::showActive(*editor));

    QString prompt;
    QObject::connect(editor->sshAsker(), &SSHAsker::questionChanged, editor.get(), [&] {
        if (!editor->sshAsker()->question()) {
            return;
        }
        prompt = editor->sshAsker()->question()->prompt;
        QMetaObject::invokeMethod(
            editor.get(),
            [&editor, this] {
                QLineEdit* answer = editor->findChild<QLineEdit*>("sshAnswer");
                EXPECT_TRUE(answer->hasFocus()) << "the row takes the keys when it shows";
                QTest::keyClicks(answer, t->passphrase);
                QTest::keyClick(answer, Qt::Key_Return);
            },
            Qt::QueuedConnection);
    });
    // Test from the keyboard; after it the keys are back on Test.
    QPushButton* test = editor->button("test");
    test->setFocus();
    bool finished = false;
    QObject::connect(editor.get(), &ConnectionEditor::testFinished, editor.get(),
                     [&finished] { finished = true; });
    QTest::keyClick(test, Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return finished; }, 120s)) << "the test never finished";
    EXPECT_EQ(QApplication::focusWidget(), test);
    EXPECT_FALSE(closed) << "Return answered the prompt only";
    EXPECT_TRUE(editor->isVisible());
    ASSERT_EQ(editor->testStatus(), "Connected") << editor->testStatus().toStdString();
    EXPECT_FALSE(prompt.isEmpty());
    EXPECT_EQ(editor->field("name")->text(), "Tested server") << "the form is as it was";

    // What ssh was told goes with a connect of the same tunnel, and with nothing else.
    const auto handOver = editor->sshHandOver(editor->profile());
    ASSERT_TRUE(handOver);
    EXPECT_EQ(handOver->secrets, (QList<std::pair<QString, QString>>{{prompt, t->passphrase}}));
    ConnectionProfile elsewhere = editor->profile();
    elsewhere.ssh->port += 1;
    EXPECT_FALSE(editor->sshHandOver(elsewhere));
}

TEST_F(EditorThroughKeyTunnel, AnUnknownHostKeyNamesTheBoxThatTrustsIt) {
    // The refusal of a server key seen for the first time didn't say that the box just
    // above lets such a key in.
    // The known hosts hold the key for another port only: this server's is unknown.
    auto editor = tunnelEditor(QStringLiteral("1"));
    editor->show();
    QObject::connect(editor->sshAsker(), &SSHAsker::questionChanged, editor.get(), [&] {
        if (editor->sshAsker()->question()) {
            QMetaObject::invokeMethod(
                editor.get(),
                [&editor, this] {
                    editor->findChild<QLineEdit*>("sshAnswer")->setText(t->passphrase);
                    editor->button("sshContinue")->click();
                },
                Qt::QueuedConnection);
        }
    });
    auto* trust = editor->findChild<QCheckBox*>("acceptNewHostKeys");
    ASSERT_TRUE(trust);
    ASSERT_FALSE(trust->isChecked());
    clickTest(*editor);
    const QString status = editor->testStatus();
    EXPECT_TRUE(status.contains("you have requested strict checking")) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("turn on “") + trust->text() + u'”'))
        << status.toStdString();
    snapshot(*editor, "connection-editor-unknown-host-key");

    // With the box on, the same test goes through.
    trust->setChecked(true);
    clickTest(*editor);
    EXPECT_EQ(editor->testStatus(), "Connected") << editor->testStatus().toStdString();
}

} // namespace
