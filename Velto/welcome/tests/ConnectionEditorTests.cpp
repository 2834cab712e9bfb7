// The connection editor against the local PostgreSQL test server and a real gnome-keyring on
// a private session bus (platform/tests/with-keyring.sh): a new connection is tested through
// a real connect and disconnect, then saved, leaving it in connections.json and its password
// in the keyring.

#include "Velto/app/AppModel.h"
#include "Velto/welcome/ConnectionClipboard.h"
#include "Velto/welcome/ConnectionEditor.h"
#include "Velto/welcome/WelcomeModel.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connections/KeychainSecretStore.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/Palette.h"
#include "platform/SecretService.h"
#include "platform/UserDefaults.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"
#include "testsupport/ViewCheck.h"
#include "testsupport/Wheel.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::showActive;
using velto::test::turnWheel;

namespace {

// Builds a whole app on a throwaway directory: defaults and store live under it, no trust roots
// are exported, and windows asked for are only recorded in opened, never shown. The member order
// matters, since members are destroyed in reverse: the model, which is given references to the app
// and the defaults, goes before both, the app goes before the defaults it points to, and the
// directory outlasts them all.
struct EditorFixture {
    EditorFixture() {
        defaults.emplace(dir.filePath("config/defaults.json"));
        AppModel::Environment env;
        env.defaults = &*defaults;
        env.supportDirectory = dir.filePath("data/Velto");
        env.secrets = std::make_shared<KeychainSecretStore>();
        env.exportTrustRoots = [](const QString&, std::int64_t) -> std::optional<QString> {
            return std::nullopt;
        };
        // With this off and the exporter above answering nullopt, a test gets trust roots only by
        // handing them to the editor itself through setTrustRoots.
        env.exportTrustRootsAtStart = false;
        env.executableDirectory = dir.filePath("bin");
        app = std::make_unique<AppModel>(std::move(env));
        app->openWindowAction = [this](const WorkspaceWindowValue& v) { opened << v; };
        model = std::make_unique<WelcomeModel>(*app, *defaults, [](const QString&) {});
    }
    QTemporaryDir dir;
    std::optional<UserDefaults> defaults;
    std::unique_ptr<AppModel> app;
    std::unique_ptr<WelcomeModel> model;
    QList<WorkspaceWindowValue> opened;
};

// Types into the form's own widgets, so the profile comes from what the editor reads back and not
// from a struct built here. The engine and the TLS mode stay as the editor has them, so the caller
// must open the form on an engine that uses a host and a port.
void fill(ConnectionEditor& editor, const QString& host, int port, const QString& user,
          const QString& database, const QString& password) {
    editor.field("name")->setText("Local test server");
    editor.field("host")->setText(host);
    editor.number("port")->setValue(port);
    editor.field("user")->setText(user);
    editor.field("database")->setText(database);
    // Chosen before the password is typed, because the password field is open or closed by this
    // choice. findData gives -1 for a value the list lacks, and that index would leave the box
    // with nothing selected.
    QComboBox* storage = editor.choice("passwordStorage");
    storage->setCurrentIndex(
        storage->findData(PasswordStorage(PasswordStorage::keychain).rawValue()));
    editor.field("password")->setText(password);
}

} // namespace

TEST(ConnectionEditor, PasswordGoesToSaveOnlyForTheKeyring) {
    // stored is what should go to the keyring for the typed "pw"; nullopt means nothing is handed
    // over. The last row keeps the keyring as its storage and still expects nullopt, so the engine
    // has a say as well as the storage choice.
    struct Row {
        const char* name;
        PasswordStorage storage;
        bool sqlite;
        std::optional<QString> stored;
    } rows[] = {
        {"keyring", PasswordStorage::keychain, false, "pw"},
        {"ask every time", PasswordStorage::askEveryTime, false, std::nullopt},
        {"none", PasswordStorage::none, false, std::nullopt},
        {"SQLite file", PasswordStorage::keychain, true, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionProfile p;
        p.passwordStorage = row.storage;
        if (row.sqlite) {
            p.setEngine(DatabaseEngine::sqlite);
        }
        EXPECT_EQ(ConnectionEditor::passwordToStore(p, "pw"), row.stored);
    }
    // The first flag parts Reconnect from the other two titles; once it is true, the second picks
    // Open over Connect.
    EXPECT_EQ(ConnectionEditor::confirmTitle(false, false), "Save & Reconnect");
    EXPECT_EQ(ConnectionEditor::confirmTitle(true, true), "Save & Open");
    EXPECT_EQ(ConnectionEditor::confirmTitle(true, false), "Save & Connect");
}

// Scrolled across, the form changed what it saves: Environment "Local" became "Staging",
// Access "As the environment says" "Read-only", Statement timeout "None" "1 s", TLS "Prefer"
// "Disable".
TEST(ConnectionEditor, TheWheelScrollsTheFormAndChangesNoChoice) {
    ConnectionEditor editor(ConnectionClipboard::newConnection(), nullptr);
    // Kept low on purpose: the form has to be taller than its view, or the bar has no range and
    // the count checked at the end stays 0.
    editor.resize(800, 420);
    ASSERT_TRUE(showActive(editor));
    // Taken after the window is shown, so whatever showing does to the form is already in it and
    // only the wheel can cause a difference.
    const ConnectionProfile before = editor.profile();
    auto* scroll = editor.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    int scrolled = 0;
    for (const char* name : {"engine", "environment", "port", "passwordStorage", "sslMode",
                             "readOnly", "statementTimeout"}) {
        SCOPED_TRACE(name);
        QWidget* control = editor.findChild<QWidget*>(name);
        ASSERT_TRUE(control);
        scroll->ensureWidgetVisible(control);
        // Read after ensureWidgetVisible, which may move the bar by itself; that movement must not
        // count as the wheel's.
        const int at = scroll->verticalScrollBar()->value();
        // The turns are uneven so that they don't cancel out: one each way would bring a changed
        // box back to its old value and hide the change. Going both ways also reaches a box that
        // stands at the first entry of its list, where one direction has nowhere to go.
        turnWheel(*control, 1);
        turnWheel(*control, -2);
        // Adds 1 for a control over which the bar ended somewhere else. One control may rightly
        // add 0: with the bar at its end, 1 step off and 2 back stops at the end again. So the
        // test asks for a sum above 0 and not for movement at each control.
        scrolled += scroll->verticalScrollBar()->value() != at;
        EXPECT_EQ(editor.profile(), before);
    }
    EXPECT_GT(scrolled, 0) << "the wheel never scrolled the form";
}

// Redis and MongoDB start at "No password" with the field open: what was typed there was
// tested, then dropped from the saved connection.
TEST(ConnectionEditor, ThePasswordFieldTakesTextOnlyWhereAPasswordIsKeptOrAsked) {
    ConnectionEditor editor(ConnectionClipboard::newConnection(), nullptr);
    QComboBox* engine = editor.choice("engine");
    QComboBox* storage = editor.choice("passwordStorage");
    QLineEdit* password = editor.field("password");
    // The rows share one editor and run in order, so each starts from the state the last one left.
    // A row with no chosen storage checks what the engine brings by itself; the MongoDB row with
    // the keyring finds its engine already selected and changes only the storage.
    const struct {
        const char* name;
        DatabaseEngine engine;
        std::optional<PasswordStorage> chosen;
        bool open;
    } rows[] = {
        {"PostgreSQL, keyring", DatabaseEngine::postgres, std::nullopt, true},
        {"Redis by default", DatabaseEngine::redis, std::nullopt, false},
        {"MongoDB by default", DatabaseEngine::mongodb, std::nullopt, false},
        {"MongoDB, keyring chosen", DatabaseEngine::mongodb, PasswordStorage::keychain, true},
        {"Redis, asked each time", DatabaseEngine::redis, PasswordStorage::askEveryTime, true},
        {"PostgreSQL, none chosen", DatabaseEngine::postgres, PasswordStorage::none, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        engine->setCurrentIndex(engine->findData(row.engine.rawValue()));
        if (row.chosen) {
            storage->setCurrentIndex(storage->findData(row.chosen->rawValue()));
        }
        EXPECT_EQ(password->isEnabled(), row.open);
        // Ties the field to the saved value: it is closed exactly when the profile says none.
        // Checking both sides in each row catches a field that closes while the profile still
        // keeps a password, and the reverse.
        EXPECT_EQ(editor.profile().passwordStorage == PasswordStorage::none, !row.open);
        // Mended: the closed field had no word on why it takes no text.
        EXPECT_EQ(password->placeholderText().isEmpty(), row.open);
        EXPECT_EQ(password->toolTip().contains("No password is kept"), !row.open);
    }
}

// Mended: the closed field under "No password" had the fill of an open empty one (dark
// 30,30,32 both; light 244 against 255).
TEST(ConnectionEditor, AClosedFieldIsFilledUnlikeAnOpenOne) {
    for (const QPalette& palette : {Palette::lightAppearance(), Palette::darkAppearance()}) {
        const QColor open = palette.color(QPalette::Active, QPalette::Base);
        const QColor closed = palette.color(QPalette::Disabled, QPalette::Base);
        // qGray weighs a colour down to one level from 0 to 255. Two fills of 30,30,32 both give
        // 30, a difference of 0, and fail; grey 244 against 255 differs by 11 and passes.
        EXPECT_GE(std::abs(qGray(open.rgb()) - qGray(closed.rgb())), 9)
            << open.name().toStdString() << " " << closed.name().toStdString();
        // A closed field takes the window's own colour, so a change to either one in the palette
        // has to be made to both.
        EXPECT_EQ(closed, palette.color(QPalette::Active, QPalette::Window));
    }
}

TEST(ConnectionEditor, FieldsFollowTheEngineAndRoundTrip) {
    ConnectionProfile p = ConnectionClipboard::newConnection().profile;
    // These values are set so that the comparison below covers more than defaults: whatever the
    // form fails to load or to read back shows up as a difference, even if nobody touched its
    // field.
    p.ssh = SSHTunnelConfig{.host = "bastion", .port = 2222, .user = "ops"};
    p.extraParameters = {{"connect_timeout", "5"}};
    p.statementTimeout = 30;
    p.searchPath = "app, public";
    p.color = ConnectionColor::mint;
    ConnectionEditor editor(EditorRequest{QUuid::createUuid(), p, "", false}, nullptr);
    EXPECT_EQ(editor.profile(), p) << "an untouched form gives the profile back";

    QComboBox* engine = editor.choice("engine");
    engine->setCurrentIndex(engine->findData(DatabaseEngine(DatabaseEngine::sqlite).rawValue()));
    editor.field("file")->setText("/data/app.sqlite");
    // isHidden and not isVisible, because this editor is never shown: isVisible would be false for
    // each field, whatever the engine.
    EXPECT_TRUE(editor.field("host")->isHidden());
    EXPECT_FALSE(editor.field("file")->isHidden());
    const ConnectionProfile file = editor.profile();
    EXPECT_EQ(file.engine(), DatabaseEngine::sqlite);
    EXPECT_EQ(file.filePath, "/data/app.sqlite");
    EXPECT_EQ(file.passwordStorage, PasswordStorage::none);

    engine->setCurrentIndex(engine->findData(DatabaseEngine(DatabaseEngine::mysql).rawValue()));
    EXPECT_TRUE(editor.field("service")->isHidden()) << "a libpq service is PostgreSQL's";
    EXPECT_TRUE(editor.field("searchPath")->isHidden());
    // The search path came with the profile and the file path was typed under SQLite, so both
    // fields have held text. A hidden field's leftover must not reach the profile of an engine
    // that doesn't use it.
    const ConnectionProfile mysql = editor.profile();
    EXPECT_EQ(mysql.engineValue, DatabaseEngine::mysql);
    EXPECT_EQ(mysql.searchPath, std::nullopt);
    EXPECT_EQ(mysql.filePath, std::nullopt);
}

TEST(ConnectionEditor, TestVerifiesTheServerWithTheAppsTrustRoots) {
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_PG_PORT");
    VELTO_REQUIRE_ENV(user, "VELTO_TEST_PG_USER");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_PG_PASSWORD");
    VELTO_REQUIRE_ENV(database, "VELTO_TEST_PG_DATABASE");
    VELTO_REQUIRE_ENV(ca, "VELTO_TEST_PG_CA");
    ConnectionEditor editor(
        EditorRequest{QUuid::createUuid(), ConnectionClipboard::newConnection().profile, "", true},
        nullptr);
    // The name localhost is used here and not the host from the environment, because verify-full
    // also compares the host name with the certificate; the test certificate has to be issued for
    // it.
    fill(editor, "localhost", port.toInt(), user, database, password);
    QComboBox* ssl = editor.choice("sslMode");
    ssl->setCurrentIndex(
        ssl->findData(PGConnectionConfig::rawValue(PGConnectionConfig::SSLMode::verifyFull)));
    // The server's certificate comes from the test CA, standing in for the system's roots
    // that a real session is given; before, the test ran without them and always failed.
    editor.setTrustRoots([&] { return std::optional<QString>(ca); });
    test::runTask(editor.runTest(), std::chrono::seconds(30));
    EXPECT_EQ(editor.testStatus(), "Connected");

    // Only the roots change between the two runs, so the second failure can be put down to them.
    // It also shows that the roots are asked for again at a new test, and that a missing file
    // doesn't fall back to connecting unverified.
    editor.setTrustRoots([] { return std::optional<QString>("/nonexistent/velto-roots.pem"); });
    test::runTask(editor.runTest(), std::chrono::seconds(30));
    EXPECT_NE(editor.testStatus(), "Connected") << "an unverified server fails the test";
}

TEST(ConnectionEditor, TestsAgainstTheServerAndSavesWithThePasswordInTheKeyring) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_PG_PORT");
    VELTO_REQUIRE_ENV(user, "VELTO_TEST_PG_USER");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_PG_PASSWORD");
    VELTO_REQUIRE_ENV(database, "VELTO_TEST_PG_DATABASE");
    EditorFixture f;
    f.model->newConnection();
    ASSERT_TRUE(f.model->editing());
    QList<std::tuple<ConnectionProfile, std::optional<QString>, bool>> saves;
    // The editor's callback returns nothing, so the save's task is parked here for the test to
    // wait on. It is filled only when the callback runs.
    std::optional<QCoro::Task<void>> saving;
    ConnectionEditor editor(*f.model->editing(),
                            [&](ConnectionProfile p, std::optional<QString> pw, bool connect) {
                                saves.append({p, pw, connect});
                                saving = f.model->saveProfile(p, pw, connect);
                            });
    // The wrong password goes first, on the same form. That proves the server does check
    // passwords, so the later "Connected" means something, and that a new result replaces the old
    // status.
    fill(editor, host, port.toInt(), user, database, "wrong-" + password);
    test::runTask(editor.runTest(), std::chrono::seconds(30));
    EXPECT_NE(editor.testStatus(), "Connected") << "a wrong password fails the test";
    EXPECT_FALSE(editor.testStatus().isEmpty());

    editor.field("password")->setText(password);
    test::runTask(editor.runTest(), std::chrono::seconds(30));
    ASSERT_EQ(editor.testStatus(), "Connected");

    editor.button("save")->click();
    // Stops the test here if the click didn't reach the callback; otherwise the line below would
    // dereference an empty optional.
    ASSERT_EQ(saves.size(), 1);
    // The keyring is asked off the window's thread.
    test::runTask(std::move(*saving), std::chrono::seconds(30));
    EXPECT_FALSE(std::get<2>(saves[0])) << "Save doesn't connect";
    EXPECT_TRUE(f.opened.isEmpty());
    ASSERT_FALSE(f.model->error()) << f.model->error()->toStdString();

    const ConnectionProfile saved = std::get<0>(saves[0]);
    // Read from the disk and parsed apart from the store, so the test sees what was written and
    // not what the store holds in memory. The directory is fresh, hence exactly one profile.
    QFile file(f.app->store().fileURL());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto json = nlohmann::json::parse(file.readAll().toStdString());
    ASSERT_EQ(json["profiles"].size(), 1u);
    const auto& stored = json["profiles"][0];
    EXPECT_EQ(stored["name"], "Local test server");
    EXPECT_EQ(stored["host"], host.toStdString());
    EXPECT_EQ(stored["port"], port.toInt());
    EXPECT_EQ(stored["passwordStorage"], "keychain");
    EXPECT_EQ(QString::fromUtf8(file.readAll()).contains(password), false);
    EXPECT_EQ(json.dump().find(password.toStdString()), std::string::npos)
        << "the password is never in the file";
    // Asks the secret service directly, with the service name written out, so a change of that
    // name fails here. The account is derived from the id of the profile the editor handed over,
    // which ties the entry to that saved connection.
    EXPECT_EQ(platform::SecretService::lookup("com.dunfeltix.Velto.database-password",
                                              KeychainSecretStore::account(saved.id)),
              password);
    f.app->store().remove(saved.id);
}

TEST(ConnectionEditor, TabAndShiftTabLeaveTheMultiLineFields) {
    // Tab in Options (and Startup SQL) typed a tab character and never left the field.
    ConnectionEditor editor(
        EditorRequest{QUuid::createUuid(), ConnectionClipboard::newConnection().profile, "", true},
        nullptr);
    // Keyboard focus needs an active window; without it the hasFocus checks below would fail for
    // reasons unrelated to Tab.
    ASSERT_TRUE(showActive(editor));
    for (const char* name : {"startupSQL", "options"}) {
        SCOPED_TRACE(name);
        auto* field = editor.findChild<QPlainTextEdit*>(name);
        ASSERT_TRUE(field);
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_FALSE(field->hasFocus()) << "Tab went on";
        // Sent to whatever Tab moved to, not to the field: the way back has to start from the next
        // stop in the chain.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_TRUE(field->hasFocus()) << "Shift+Tab came back";
        EXPECT_FALSE(field->toPlainText().contains(u'\t'));
    }
}

TEST(ConnectionEditor, APastedURLsApplicationNameIsNamedAsNotKept) {
    // The URL's application_name was dropped from the profile without a word.
    const struct {
        const char* name;
        QString url;
        QString said;
    } rows[] = {
        {"with application_name",
         "postgresql://alice@db1:6543/sales?sslmode=verify-full&application_name=reports",
         QString::fromUtf8(
             "The URL’s application_name “reports” isn’t kept: Velto names its own sessions.")},
        {"without", "postgresql://alice@db1:6543/sales?connect_timeout=5", QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionEditor editor(ConnectionClipboard::requestFrom(row.url), nullptr);
        editor.resize(560, editor.sizeHint().height());
        ASSERT_TRUE(showActive(editor));
        EXPECT_EQ(editor.testStatus(), row.said);
        EXPECT_FALSE(editor.profile().extraParameters.contains("application_name"));
        // Shows that only application_name is held back. The second URL's connect_timeout=5 is
        // kept as an extra parameter, while the first URL has none, so value() gives an empty
        // string there.
        EXPECT_EQ(editor.profile().extraParameters.value("connect_timeout"),
                  row.said.isEmpty() ? QStringLiteral("5") : QString());
        if (!row.said.isEmpty()) {
            velto::test::expectReadableEverywhere(editor, QStringLiteral("pasted URL's notice"));
            const QString dir =
                QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/welcome");
            QDir().mkpath(dir);
            EXPECT_TRUE(editor.grab().save(dir + QStringLiteral("/editor-pasted-url-notice.png")));
        }
    }
}

TEST(ConnectionEditor, AtItsNarrowestTheFormNeedsNoSidewaysBar) {
    // The sheet's narrowest width was its buttons', and the form scrolled sideways under it,
    // its fields' right ends behind the bar.
    for (const QString& engine : {QStringLiteral("postgres"), QStringLiteral("mongodb")}) {
        SCOPED_TRACE(engine.toStdString());
        ConnectionEditor editor(
            ConnectionClipboard::requestFrom(engine == QStringLiteral("mongodb")
                                                 ? QStringLiteral("mongodb://alice@db1/sales")
                                                 : QStringLiteral("postgresql://alice@db1/sales")),
            nullptr);
        ASSERT_TRUE(showActive(editor));
        editor.resize(editor.minimumSizeHint().width(), 600);
        // Lets the resize settle first: layout and the bar's visibility may be brought up to date
        // through posted events, and reading them earlier could give the old state.
        QCoreApplication::processEvents();
        auto* scroll = editor.findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
            << "the form is " << scroll->widget()->width() << " px wide in a "
            << scroll->viewport()->width() << " px view";
    }
}

TEST(ConnectionEditor, AfterTestTheKeysStayOnTest) {
    // Test disabled itself while it ran, which sent the keys on to Cancel: the next Space
    // threw the form away.
    ConnectionEditor editor(
        EditorRequest{QUuid::createUuid(), ConnectionClipboard::newConnection().profile, "", true},
        nullptr);
    bool closed = false;
    // finished comes when the dialog is accepted or rejected, so this catches a Space that landed
    // on Cancel.
    QObject::connect(&editor, &QDialog::finished, &editor, [&] { closed = true; });
    // Nothing listens on port 1: the test fails at once, without any server.
    fill(editor, "127.0.0.1", 1, "velto", "velto", "pw");
    ASSERT_TRUE(showActive(editor));
    QPushButton* test = editor.button("test");
    test->setFocus();
    // Two rounds, because the harm showed only at the second Space: the first starts the test, and
    // the next goes to wherever the focus was left.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        bool finished = false;
        // Connected anew in each round and cut at its end, because the lambda holds a reference to
        // this round's finished, which is gone once the round is over.
        QMetaObject::Connection link = QObject::connect(&editor, &ConnectionEditor::testFinished,
                                                        &editor, [&] { finished = true; });
        // Goes to the widget that has the focus, as a real key would. Sending it straight to Test
        // would pass even if the focus had moved away.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 30000));
        QObject::disconnect(link);
        EXPECT_NE(editor.testStatus(), "Connected");
        EXPECT_EQ(QApplication::focusWidget(), test);
        EXPECT_FALSE(closed) << "Space pressed Test again, not Cancel";
    }
}

TEST(ConnectionEditor, WhatTheTestToldSSHGoesToTheSessionOfTheWindowItOpens) {
    // After Save & Connect the workspace asked again for the passphrase the test had just
    // been given.
    EditorFixture f;
    ConnectionProfile p = ConnectionClipboard::newConnection().profile;
    p.name = "Through the bastion";
    p.passwordStorage = PasswordStorage::none;
    p.ssh = SSHTunnelConfig{.host = "bastion", .port = 22, .user = "ops"};
    // Carries the tunnel the answers were given for along with pairs of prompt and answer.
    const SSHHandOver handOver{*p.ssh, {{"Enter passphrase for key 'id': ", "phrase"}}};

    // The returned task isn't waited for, and the checks follow at once. That works only while a
    // save with no password to store gets this far without suspending; a wait added to that path
    // would make them run too early.
    f.model->saveProfile(p, std::nullopt, false, handOver);
    EXPECT_FALSE(f.app->holdsSSHHandOver(p.id)) << "nothing opens, nothing is kept";

    f.model->saveProfile(p, std::nullopt, true, handOver);
    ASSERT_EQ(f.opened.size(), 1);
    EXPECT_TRUE(f.app->holdsSSHHandOver(p.id));
    // The fixture only records the window, so the test asks for its session as the window would.
    // Asking moves the answers from the app to the session: afterwards the session holds them and
    // the app doesn't, so they are handed out once.
    const auto session = f.app->session(p.id, f.opened.first().windowID);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->holdsSSHHandOver()) << "the window's session has it";
    EXPECT_FALSE(f.app->holdsSSHHandOver(p.id)) << "and the app no longer";

    // A window that is already open connects when it will: it gets none.
    f.app->registerWindow(f.opened.first().windowID, p.id);
    f.model->saveProfile(p, std::nullopt, true, handOver);
    EXPECT_FALSE(f.app->holdsSSHHandOver(p.id));
    f.app->closeWindow(f.opened.first().windowID);
    f.app->store().remove(p.id);
}

TEST(ConnectionEditor, TheFirstTabStopIsTheFirstNamedField) {
    // The form's scroll area was a Tab stop of its own, nameless to a reader.
    ConnectionEditor editor(
        EditorRequest{QUuid::createUuid(), ConnectionClipboard::newConnection().profile, "", true},
        nullptr);
    ASSERT_TRUE(showActive(editor));
    // Puts the focus on the dialog itself, so that one Tab leads to the first stop of the chain
    // and not to the one after a field that already had the focus.
    editor.setFocus(Qt::OtherFocusReason);
    QTest::keyClick(&editor, Qt::Key_Tab);
    QWidget* first = QApplication::focusWidget();
    ASSERT_TRUE(first);
    // The cast matches subclasses too, so a scroll area of another kind or a multi-line text field
    // as first stop would also fail.
    EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(first)) << first->metaObject()->className();
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(first);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->text(QAccessible::Name).isEmpty()) << first->metaObject()->className();
}
