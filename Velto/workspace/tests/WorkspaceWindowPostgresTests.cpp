// The workspace window on the real DatabaseSession against the local PostgreSQL test server
// (scripts/test-servers): the failure views of the common failures, the password prompt,
// signing in, the close guard over an open transaction, a window closed while connecting,
// Try Again in place, and ssh's password question through the local sshd. Pictures of the
// views go to snapshots/workspace-window/ beside the test program.

#include "Velto/compare/SchemaCompareModel.h"
#include "Velto/diagram/DiagramModel.h"
#include "Velto/inspector/InspectorView.h"
#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/roles/PrincipalListModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "VeltoCore/catalog/Catalog.h"
#include "WorkspaceTestSupport.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/OnScreen.h"
#include "testsupport/SSHTestHome.h"
#include "testsupport/ViewCheck.h"

#include "Velto/monitor/ActivityMonitorView.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/StatementRun.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/roles/MySQLAccountsModel.h"
#include "Velto/roles/RoleEditorSheet.h"
#include "Velto/roles/RolesModel.h"
#include "Velto/shell/Scenes.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/table/tests/CellsUnder.h"
#include "Velto/workspace/CatalogSidebar.h"
#include "Velto/workspace/CommandPalette.h"
#include "Velto/workspace/ConnectingView.h"
#include "Velto/workspace/ConnectionBanner.h"
#include "Velto/workspace/ConnectionCapsule.h"
#include "Velto/workspace/ConnectionFailedView.h"
#include "Velto/workspace/PasswordPrompt.h"
#include "Velto/workspace/SSHQuestionSheet.h"
#include "Velto/workspace/TabStrip.h"
#include "Velto/workspace/TransactionControl.h"
#include "Velto/workspace/WindowCloseGuard.h"
#include "Velto/workspace/WorkspaceToolbar.h"
#include "Velto/workspace/WorkspaceView.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/ssh/AskPassServer.h"
#include "VeltoUI/editor/CompletionPopup.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/style/Palette.h"

#include "testsupport/TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// The folder is created on each call, since saving a picture does not create missing directories;
// mkpath also succeeds when the folder is already there. The path hangs off the program's own
// directory, so it needs the application object to exist.
QString snapshotDir() {
    const QString dir = QCoreApplication::applicationDirPath() + "/snapshots/workspace-window";
    QDir().mkpath(dir);
    return dir;
}

// Pending events run first, so that queued layout and repaint work is in the picture. A picture
// that can't be saved is an EXPECT failure and the test goes on; the widget is then handed to the
// readability check with the same options. The options are taken by value, so changing them here
// leaves the caller's untouched.
void snapshot(QWidget& widget, const QString& name, ViewCheckOptions options = {}) {
    QCoreApplication::processEvents();
    const QString path = snapshotDir() + "/" + name + ".png";
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    // The window at a laptop's and a small screen's width too (it takes no less than its minimum).
    if (qobject_cast<WorkspaceWindow*>(&widget)) {
        // This replaces any widths the caller passed, but for a workspace window only. An alert, a
        // sheet or a single control fails the cast and keeps the caller's options.
        options.widths = {1280, 800};
    }
    expectReadableEverywhere(widget, QStringLiteral("WorkspaceWindowPostgresTests.cpp:56"),
                             options);
}

// Listening on port 0 lets the system pick an unused port. The probe is closed when it goes out of
// scope, which the callers count on: the refused-port row needs nobody listening on the number,
// and the Try Again test later puts its Forwarder on that same number.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Pipes every connection on a local port to the test server, from the moment it listens.
class Forwarder : public QObject {
public:
    // Everything here runs from socket signals on the test's own thread, so bytes move only while
    // that thread's event loop runs. A test that blocked without handling events would stall the
    // connection it is waiting for.
    Forwarder(QString host, quint16 port) : m_host(std::move(host)), m_port(port) {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Several connections may be waiting by the time the slot runs, so the loop takes them
            // until none is left. Taking one per signal could leave a client connected but not
            // relayed.
            while (QTcpSocket* in = m_server.nextPendingConnection()) {
                // The outgoing socket is a child of the incoming one, and Qt makes the incoming
                // one a child of the server. Destroying the Forwarder therefore frees both ends of
                // each relayed connection.
                auto* out = new QTcpSocket(in);
                // This returns before the connection stands. What the client sends in the meantime
                // is not lost, because a TCP socket that is still connecting queues what is
                // written to it.
                out->connectToHost(m_host, m_port);
                // The socket written to is the context object, so the connection is dropped when
                // either end is destroyed and the lambda can't run with a dangling pointer to one
                // of them.
                QObject::connect(in, &QTcpSocket::readyRead, out,
                                 [in, out] { out->write(in->readAll()); });
                QObject::connect(out, &QTcpSocket::readyRead, in,
                                 [in, out] { in->write(out->readAll()); });
                // A hang-up on one side is passed to the other, so the client notices when the
                // server goes and the server when the client goes. The pair does not loop, since
                // closing a socket that is already closed has no further effect.
                QObject::connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::close);
                QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::close);
            }
        });
    }
    bool listen(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }

private:
    QString m_host;
    quint16 m_port;
    QTcpServer m_server;
};

// Holds what a window needs from outside: the profile of the test server, its password, and lists
// that record what the window asked to open. Windows keep callbacks that point back into the
// fixture, so the fixture must outlive them; tests declare it first, so that it is destroyed last.
struct WindowFixture : WorkspaceFixture {
    WindowFixture() {
        local.id = QUuid::createUuid();
        local.name = "Local";
        local.host = env("VELTO_TEST_PG_HOST").value_or(QString());
        // A variable that isn't set becomes an empty string, and the port 0. The constructor
        // doesn't complain, so a test that really connects asks for its environment variables
        // before it builds a fixture.
        local.port = env("VELTO_TEST_PG_PORT").value_or(QString()).toInt();
        local.user = env("VELTO_TEST_PG_USER").value_or(QString());
        local.database = env("VELTO_TEST_PG_DATABASE").value_or(QString());
        local.sslMode = PGConnectionConfig::SSLMode::disable;
        // An explicit false rather than none. The test of the production marking resets it to
        // none, and there the session opens read-only; with this value left in place it could not
        // show that.
        local.readOnlyOverride = false;
        password = env("VELTO_TEST_PG_PASSWORD").value_or(QString());
    }

    WorkspaceWindow::Options options() {
        WorkspaceWindow::Options o;
        // The model gets the fixture's defaults, saved tabs and clock in place of the
        // application's. What a test writes into them before the window starts is therefore what
        // the window finds, as with the saved tabs of the restore test.
        o.configureModel = [this](WorkspaceModel::Environment& env) {
            env.defaults = &defaults;
            env.openTabs = &openTabs;
            env.clock = &clock;
            env.recordHistory = nullptr;
        };
        // Requests to open another window or an address are written down instead of carried out.
        // Tests read the lists afterwards, for instance to see that Edit asked for "welcome", and
        // no browser starts during a run.
        o.openWindow = [this](const QString& id) { openedWindows.append(id); };
        o.openURL = [this](const QUrl& url) { openedURLs.push_back(url); };
        return o;
    }

    /// A window on the profile, stored with the password (none: no password stored).
    std::unique_ptr<WorkspaceWindow> open(const ConnectionProfile& profile,
                                          const std::optional<QString>& stored) {
        // The profile goes into the store first, because the window is given just its id and has
        // to look the rest up. The window is returned unshown, so its start has not run and a test
        // can still connect to its signals.
        app().store().upsert(profile, stored);
        auto window = std::make_unique<WorkspaceWindow>(
            app(), WorkspaceWindowValue{profile.id, QUuid::createUuid()}, options());
        window->resize(1000, 680);
        return window;
    }

    /// Shows the window (which starts it) and waits for the start to end.
    static bool startAndWait(WorkspaceWindow& window, int timeoutMs = 30000) {
        int ended = 0;
        QObject::connect(&window, &WorkspaceWindow::startEnded, &window, [&] { ++ended; });
        window.show();
        // True means that a start ended, whether it connected, failed or stopped at the password
        // prompt; false means the time ran out. Callers must therefore still check connected() or
        // shown() to learn how it ended.
        return waitUntil([&] { return ended > 0; }, timeoutMs);
    }

    // The profile that works. Tests that need a broken or different one copy it and change the
    // copy, so the differences from a working connection are visible in the test itself.
    ConnectionProfile local;
    QString password;
    QStringList openedWindows;
    std::vector<QUrl> openedURLs;
};

// A window without a session counts as not connected. That is a normal state: before the start has
// run, and while the password prompt is up, session() is null.
bool connected(const WorkspaceWindow& w) {
    return w.session() && w.session()->state() == DatabaseSession::State::connected();
}

// The page is looked up anew in the present content. A start can replace the page, so tests call
// this again after each attempt instead of keeping the pointer from the one before; null means
// that no failure page is up.
ConnectionFailedView* failureView(WorkspaceWindow& w) {
    return w.content() ? w.content()->findChild<ConnectionFailedView*>() : nullptr;
}

} // namespace

// Each row takes the working profile and breaks one thing, so the answer of the server, the
// network or the name lookup is the one under test. Fixture and window are new for each row, so no
// stored password, opened address or pending editor carries over to the next.
TEST(WorkspaceWindowPostgres, CommonFailuresShowTheirTitleHintAndBadge) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    struct Row {
        const char* name;
        // Changes the row's copies of the profile and the password in place, before they are
        // stored. The fixture's own values stay as they were.
        std::function<void(ConnectionProfile&, QString&)> change;
        QString title;
        // None means that the view must have no hint label at all, which is different from an
        // empty one. The unknown-host row expects this.
        std::optional<QString> hint;
        QString badge;
        // Whether the page offers to sign in again. It decides the default button too: Connect for
        // a sign-in failure, Try Again for the others.
        bool signIn;
        QString article;
    };
    const Row rows[] = {
        {"wrong-password", [](ConnectionProfile&, QString& pw) { pw = "not-the-password"; },
         "Couldn’t sign in to Local", QString("Check the user name and password."),
         "person.badge.key", true, "postgres-password-authentication-failed"},
        {"unknown-database",
         [](ConnectionProfile& p, QString&) { p.database = "velto_no_such_database"; },
         "Couldn’t connect to Local",
         QString("The database name is wrong, or you don’t have access to it."), "bolt.horizontal",
         false, "postgres-database-does-not-exist"},
        // A refusal by pg_hba.conf showed the red badge of a broken network. The server's
        // rules name no replication connections, so it has no entry for this one.
        {"refused-by-the-access-rules",
         [](ConnectionProfile& p, QString&) { p.extraParameters.insert("replication", "true"); },
         "Couldn’t connect to Local",
         QString("The server isn’t configured to accept this user from your address "
                 "(pg_hba.conf)."),
         "person.badge.key", false, "postgres-no-pg-hba-entry"},
        {"refused-port", [](ConnectionProfile& p, QString&) { p.port = freePort(); },
         "Couldn’t connect to Local",
         QString("Nothing is listening on that host and port. Is the server running?"),
         "bolt.horizontal", false, "postgres-connection-refused"},
        {"unknown-host", [](ConnectionProfile& p, QString&) { p.host = "no-such-host.invalid"; },
         "Couldn’t connect to Local", std::nullopt, "bolt.horizontal", false,
         "postgres-unknown-host"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowFixture f;
        ConnectionProfile profile = f.local;
        QString pw = f.password;
        row.change(profile, pw);
        auto window = f.open(profile, pw);
        ASSERT_TRUE(WindowFixture::startAndWait(*window));
        ASSERT_EQ(window->shown(), WorkspaceWindow::Shown::failed);
        ConnectionFailedView* view = failureView(*window);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->titleLabel()->text(), row.title);
        // A missing label is turned into none before comparing, so both a hint that is absent and
        // one with other words fail against the row. The error's message is printed then, as it
        // shows which failure the page was really built for.
        EXPECT_EQ(view->hintLabel() ? std::optional(view->hintLabel()->text()) : std::nullopt,
                  row.hint)
            << window->session()->state().error->message.toStdString();
        EXPECT_EQ(view->badgeSymbol(), row.badge);
        // A reader hears what the badge means, not its symbol's name.
        EXPECT_EQ(view->badge()->accessibleName(), row.badge == u"person.badge.key"
                                                       ? QStringLiteral("Sign-in problem")
                                                       : QStringLiteral("Connection problem"));
        // The badge and this flag are separate. A refusal by the access rules has the key badge
        // like a wrong password, but it is no sign-in failure, because typing another password
        // would not help; its default button stays Try Again.
        EXPECT_EQ(view->isSignInFailure(), row.signIn);
        EXPECT_EQ(view->defaultButton()->text(), row.signIn ? "Connect" : "Try Again");
        ASSERT_TRUE(view->messageBox());
        // The wording is not pinned here, just that there is some. The text that is fixed per
        // failure is checked through the title and the hint above.
        EXPECT_FALSE(view->messageBox()->toPlainText().isEmpty());
        // The help article for the failure, opened through the window's opener.
        ASSERT_TRUE(view->articleLink());
        EXPECT_EQ(view->articleLink()->text(), "What this error means");
        // The tool tip carries the full address, and its end is built from the row:
        // "postgres-connection-refused" must give "/errors/postgres-connection-refused/".
        EXPECT_TRUE(view->articleLink()->toolTip().endsWith("/errors/" + row.article + "/"))
            << view->articleLink()->toolTip().toStdString();
        view->articleLink()->click();
        ASSERT_EQ(f.openedURLs.size(), 1u);
        // The list had to have exactly one entry, so one click opens one page. Comparing its
        // encoded form with the tool tip shows that the address the user reads is the address that
        // opens.
        EXPECT_EQ(f.openedURLs.front().toString(QUrl::FullyEncoded),
                  view->articleLink()->toolTip());
        EXPECT_TRUE(view->editButton()) << "a stored profile can be edited";
        // Editing happens in the welcome window, so the click has two effects to check: the
        // application holds a pending editor request, and the opener was asked for "welcome".
        view->editButton()->click();
        EXPECT_EQ(f.openedWindows, QStringList{"welcome"});
        EXPECT_TRUE(f.app().pendingEditor());
        // The window stays in its failed state: the workspace with its tabs is not shown.
        EXPECT_TRUE(window->workspace());
        snapshot(*window, QString("failure-") + row.name);
    }
}

// No server is needed here. The window is never shown, so its start doesn't run and the page it
// was built with stays up for the whole test.
TEST(WorkspaceWindowPostgres, ConnectingViewBeforeTheSessionExists) {
    WindowFixture f;
    auto window = f.open(f.local, f.password);
    // Not shown yet: the start task has not run.
    EXPECT_EQ(window->shown(), WorkspaceWindow::Shown::connecting);
    auto* card = window->content()->findChild<ConnectingView*>();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->titleLabel()->text(), "Connecting to Local…");
    // Visibility is asked relative to the card. isVisible() would be false for the whole page
    // because the window isn't shown, and could not tell the hidden notice from the one set below.
    EXPECT_FALSE(card->noticeLabel()->isVisibleTo(card));
    card->setNotice(QString("Opening an SSH tunnel to bastion.example.com"));
    EXPECT_TRUE(card->noticeLabel()->isVisibleTo(card));
    snapshot(*window, "connecting");
    // Cancel has to work before anything has started. It must close the window and take it off the
    // application's list, though there is no session or connect to give up.
    card->cancelButton()->click();
    EXPECT_TRUE(window->isClosed()) << "Cancel closes the window";
    EXPECT_TRUE(f.app().windows().isEmpty());
}

TEST(WorkspaceWindowPostgres, TheConnectingPageStaysUntilTheWorkspaceReplacesIt) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WindowFixture f;
    auto window = f.open(f.local, f.password);
    // A QPointer turns null when the page is deleted. A rebuilt page is then noticed by the
    // comparison below, even if the new one happened to be allocated at the same address.
    QPointer<QWidget> connecting = window->content();
    // Records which page was shown at each change of content, connected before the window is shown
    // so that the first change counts. A rebuilt connecting page would add an entry ahead of the
    // workspace.
    std::vector<WorkspaceWindow::Shown> built;
    QObject::connect(window.get(), &WorkspaceWindow::contentChanged, window.get(),
                     [&] { built.push_back(window->shown()); });
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->session() != nullptr; }));
    // A quick local connect may have reached the workspace before the wait returns, so the page is
    // compared only while the window is still connecting. The recorded list below covers both
    // cases.
    if (window->shown() == WorkspaceWindow::Shown::connecting) {
        EXPECT_EQ(window->content(), connecting.data()) << "the session's connect rebuilt the page";
    }
    ASSERT_TRUE(waitUntil([&] { return connected(*window); }, 30000));
    // The page the window was made with, then the workspace: no second connecting page.
    EXPECT_EQ(built, std::vector{WorkspaceWindow::Shown::workspace});
}

TEST(WorkspaceWindowPostgres, AskEveryTimeShowsThePromptAndItsPasswordConnects) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WindowFixture f;
    ConnectionProfile profile = f.local;
    profile.user.clear(); // the title falls back to the display name
    profile.passwordStorage = PasswordStorage::askEveryTime;
    // No password is stored and the profile says to ask, so the start ends at the prompt without
    // contacting the server. The sign-in test also stores none, but keeps the default storage and
    // so gets as far as the server's refusal.
    auto window = f.open(profile, std::nullopt);
    ASSERT_TRUE(WindowFixture::startAndWait(*window));
    EXPECT_TRUE(window->needsPassword());
    // Until a password is given there is neither a session nor a workspace model, and the
    // application counts no live workspace. Code that runs at this point has to cope with both
    // being null.
    EXPECT_FALSE(window->session());
    EXPECT_FALSE(window->workspace());
    EXPECT_TRUE(f.app().liveWorkspaces().isEmpty());
    ASSERT_EQ(window->shown(), WorkspaceWindow::Shown::password);
    auto* prompt = qobject_cast<PasswordPrompt*>(window->content());
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->titleLabel()->text(), "Password for Local");
    snapshot(*window, "password-prompt");

    // Give the user back so the server knows whom to check.
    profile.user = f.local.user;
    // The id is the same, so this replaces the stored profile instead of adding one. The window is
    // told nothing directly; the start that follows the prompt has to work with the new user name.
    f.app().store().upsert(profile, std::nullopt);
    int ended = 0;
    // Connected before the click, because the click begins the next start. The earlier wait
    // counted the start that ended at the prompt; this counter begins at zero for the one that
    // uses the password.
    QObject::connect(window.get(), &WorkspaceWindow::startEnded, window.get(), [&] { ++ended; });
    prompt->field()->setText(f.password);
    prompt->connectButton()->click();
    ASSERT_TRUE(waitUntil([&] { return ended > 0; }, 30000));
    EXPECT_FALSE(window->needsPassword());
    EXPECT_TRUE(connected(*window));
    EXPECT_EQ(window->shown(), WorkspaceWindow::Shown::workspace);
    EXPECT_FALSE(window->overlay()->isVisibleTo(window->content()));
    // A password can be in three places: held in memory for the open windows, queued to be kept,
    // or in the store. For a profile that asks each time, only the first may have it, and closing
    // the last window empties that too.
    EXPECT_EQ(f.app().promptedPasswords().value(profile.id), f.password);
    EXPECT_FALSE(f.app().passwordsToKeep().contains(profile.id));
    EXPECT_FALSE(f.app().store().password(profile.id)) << "a prompted password is not kept";

    window->close();
    EXPECT_TRUE(f.app().promptedPasswords().isEmpty()) << "forgotten with the last window";
}

TEST(WorkspaceWindowPostgres, SignInKeepsThePasswordOnlyOnceTheServerTookIt) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WindowFixture f;
    // With no stored password and the default storage the window does try to connect. It ends on
    // the failure page with a password field, not on the prompt page that a profile set to ask
    // gets.
    auto window = f.open(f.local, std::nullopt);
    ASSERT_TRUE(WindowFixture::startAndWait(*window));
    ASSERT_EQ(window->shown(), WorkspaceWindow::Shown::failed);
    ConnectionFailedView* view = failureView(*window);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isPasswordMissing())
        << window->session()->state().error->message.toStdString();
    EXPECT_EQ(view->titleLabel()->text(), "Sign in to Local");
    ASSERT_TRUE(view->detailLabel());
    EXPECT_EQ(view->detailLabel()->text(), "The server asked for a password.");
    EXPECT_FALSE(view->hintLabel());
    EXPECT_FALSE(view->articleLink()) << "no help link while the password is missing";
    // The box starts ticked. The rest of the test leaves it so, which is why the accepted password
    // is expected in the store at the end.
    ASSERT_TRUE(view->keepBox());
    EXPECT_TRUE(view->keepBox()->isChecked());
    snapshot(*window, "failure-password-missing");

    // Makes one attempt from the failure page that is up at that moment and returns whether its
    // start ended. The page is fetched inside, since the first attempt's page may have been
    // replaced by the time of the second.
    auto signIn = [&](const QString& pw) {
        int ended = 0;
        auto link = QObject::connect(window.get(), &WorkspaceWindow::startEnded, window.get(),
                                     [&] { ++ended; });
        ConnectionFailedView* v = failureView(*window);
        v->passwordField()->setText(pw);
        v->defaultButton()->click();
        const bool done = waitUntil([&] { return ended > 0; }, 30000);
        // The counter is a local of this lambda and the signal outlives the call. Without the
        // disconnect, the next attempt would write to a variable that is gone.
        QObject::disconnect(link);
        return done;
    };
    ASSERT_TRUE(signIn("not-the-password"));
    ASSERT_EQ(window->shown(), WorkspaceWindow::Shown::failed);
    EXPECT_EQ(failureView(*window)->titleLabel()->text(), "Couldn’t sign in to Local");
    // The box was ticked when the wrong password was sent, so wanting to keep it is not enough: it
    // may reach the store only after the server has accepted it.
    EXPECT_FALSE(f.app().store().password(f.local.id)) << "a refused password is not kept";

    ASSERT_TRUE(signIn(f.password));
    EXPECT_TRUE(connected(*window));
    EXPECT_EQ(f.app().store().password(f.local.id), f.password);
    // Once stored, the password must also be off the waiting list. An entry left there would still
    // be waiting to be kept for this profile.
    EXPECT_FALSE(f.app().passwordsToKeep().contains(f.local.id));
}

// A page a refresh took out waited for its deletion while the window closed, and outlived the
// model it reads: a saved query's change queued for its sidebar then read the model (a crash
// in the next test of the program).
TEST(WorkspaceWindowPostgres, AClosedWindowLeavesNoViewOfItsModelBehind) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WindowFixture f;
    // No password is stored, so the window goes through the failure page first and then signs in
    // from it. That makes it swap pages during its life, which a window that connects at once
    // would do differently.
    auto window = f.open(f.local, std::nullopt);
    ASSERT_TRUE(WindowFixture::startAndWait(*window));
    ASSERT_EQ(window->shown(), WorkspaceWindow::Shown::failed);
    int ended = 0;
    QObject::connect(window.get(), &WorkspaceWindow::startEnded, window.get(), [&] { ++ended; });
    ConnectionFailedView* failed = failureView(*window);
    failed->passwordField()->setText(f.password);
    failed->defaultButton()->click();
    ASSERT_TRUE(waitUntil([&] { return ended > 0; }, 30000));
    ASSERT_TRUE(connected(*window));
    // No events are handled between this and the scan below. A page merely queued for deletion
    // would therefore still exist and be found, which is what the test is after.
    window.reset();
    QStringList left;
    // allWidgets() also lists hidden widgets and those without a parent, so a sidebar detached
    // from its window is found as well. The class of its top-level widget goes into the message,
    // to show where it was left.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (qobject_cast<CatalogSidebar*>(widget)) {
            left << QString::fromLatin1(widget->window()->metaObject()->className());
        }
    }
    EXPECT_TRUE(left.isEmpty()) << "sidebars left in " << left.join(u", ").toStdString();
}

TEST(WorkspaceWindowPostgres, ClosingWithAnOpenTransactionAsksAndCancelKeepsTheWindow) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WindowFixture f;
    auto window = f.open(f.local, f.password);
    ASSERT_TRUE(WindowFixture::startAndWait(*window));
    ASSERT_TRUE(connected(*window));
    WorkspaceModel* w = window->workspace();
    ASSERT_TRUE(w);
    w->beginTransaction(std::nullopt, false);
    // Begin is answered by the server later, and until then there may be nothing for the guard to
    // find. Waiting for a summary that isn't empty makes sure that the close below meets an open
    // transaction.
    ASSERT_TRUE(waitUntil([&] { return !w->unsavedWorkSummary(false).isEmpty(); }));

    // close() returns false because the close was refused for now, and it returns at once with the
    // question still open. The alert doesn't block, so the test can read it and press its buttons.
    EXPECT_FALSE(window->close());
    QMessageBox* alert = window->closeGuard()->alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "Close “Local” and discard unsaved work?");
    // The text beneath the question is a list of what would be lost, with a bullet before the
    // first item. Only that beginning is checked, not how the transaction is described.
    EXPECT_TRUE(alert->informativeText().startsWith("• "));
    snapshot(*alert, "close-guard-alert");
    // Pressing Cancel must leave everything as it was: the window visible and not closed, the
    // session connected. Events are handled before the checks, so that a close queued by the
    // answer would show.
    alert->button(QMessageBox::Cancel)->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isClosed());
    EXPECT_TRUE(connected(*window));
}

TEST(WorkspaceWindowPostgres, AWindowClosedWhileConnectingGivesItsSessionUpWhenConnectReturns) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WindowFixture f;
    auto window = f.open(f.local, f.password);
    window->show();
    // The wait ends as soon as there is a session, not when it is connected. The case under test
    // is the short time in between, and the state is asserted below so that the test can't pass by
    // being late.
    ASSERT_TRUE(waitUntil([&] { return window->session() != nullptr; }));
    // A copy of the shared pointer keeps the session alive after the window has gone, so its state
    // can still be read. It also makes the owner count below meaningful.
    const std::shared_ptr<DatabaseSession> session = window->session();
    ASSERT_EQ(session->state().kind, DatabaseSession::State::Kind::connecting);
    window->close();
    ASSERT_TRUE(window->isClosed());
    // The connect that was on its way ends; nothing of the window's completion runs.
    ASSERT_TRUE(waitUntil(
        [&] { return session->state().kind != DatabaseSession::State::Kind::connecting; }));
    // Gone like a window Scenes deletes on close; the start task lets go of the session
    // once its connect has returned.
    window.reset();
    // A count of one means that this test's copy is the last. The start task held one too, so
    // reaching one shows that the task has ended and not merely that the window was destroyed.
    ASSERT_TRUE(waitUntil([&] { return session.use_count() == 1; }, 30000));
    QCoreApplication::processEvents();
    // The server may well have accepted the connection after the window closed. Even so the
    // session must not stay connected, and the application must not list it.
    EXPECT_NE(session->state().kind, DatabaseSession::State::Kind::connected);
    EXPECT_TRUE(f.app().sessions().isEmpty());
    EXPECT_TRUE(f.app().recentProfiles().isEmpty()) << "connectionSucceeded must not run";
    // Only the first window to connect claims the launch automation. A window closed before it
    // connected must leave the claim for a later one.
    EXPECT_FALSE(f.app().launchAutomationClaimed());
}

TEST(WorkspaceWindowPostgres, TryAgainInPlaceCompletesTheWorkspaceOnceConnected) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WindowFixture f;
    ConnectionProfile profile = f.local;
    profile.host = "127.0.0.1";
    // Nothing listens on this port yet, so the first start is refused. The profile isn't changed
    // afterwards; the second try works because the Forwarder takes this port.
    profile.port = freePort();
    auto window = f.open(profile, f.password);
    ASSERT_TRUE(WindowFixture::startAndWait(*window));
    ASSERT_EQ(window->shown(), WorkspaceWindow::Shown::failed);
    WorkspaceModel* w = window->workspace();
    ASSERT_TRUE(w);
    // The model exists while the failure page is up, so a tab can be added now. It serves as a
    // mark: if the retry built a new model, "Query 1" would be gone.
    w->newQueryTab("SELECT 1");
    const auto session = window->session();

    // Built after the failed start, so the first connect can't reach it. It relays to the real
    // server, which makes the profile's wrong port right without an edit.
    Forwarder forwarder(f.local.host, quint16(f.local.port));
    ASSERT_TRUE(forwarder.listen(quint16(profile.port)));
    int ended = 0;
    QObject::connect(window.get(), &WorkspaceWindow::startEnded, window.get(), [&] { ++ended; });
    failureView(*window)->defaultButton()->click(); // Try Again
    ASSERT_TRUE(waitUntil([&] { return ended > 0; }, 30000));
    // Comparing the pointers shows that the retry reuses both objects. Anything that holds on to
    // the session or the model stays valid across Try Again.
    EXPECT_EQ(window->session(), session) << "the same session reconnected";
    EXPECT_EQ(window->workspace(), w) << "the same model and tabs";
    EXPECT_EQ(titles(*w), QStringList{"Query 1"});
    EXPECT_TRUE(connected(*window));
    EXPECT_EQ(window->shown(), WorkspaceWindow::Shown::workspace);
    // The completion ran: the connection was recorded and the databases are listed.
    ASSERT_EQ(f.app().recentProfiles().size(), 1);
    EXPECT_EQ(f.app().recentProfiles().first().id, profile.id);
    // The list of databases is read from the server after the connection stands, so it is waited
    // for; right after the start has ended it may still be empty.
    EXPECT_TRUE(waitUntil([&] { return !w->databases().isEmpty(); }));
}

TEST(WorkspaceWindowPostgres, SSHPasswordQuestionIsASheetOneCancelEndsTheStartAndTheWindowCloses) {
    // Cancel only answered ssh with nothing: "SSH password for …" came back twice more, each
    // a failed login on the bastion, and meanwhile the window-modal sheet held the window's
    // close, its tabs' × and Stop.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    VELTO_REQUIRE_ENV(sshHost, "VELTO_TEST_SSH_HOST");
    VELTO_REQUIRE_ENV(sshPort, "VELTO_TEST_SSH_PORT");
    VELTO_REQUIRE_ENV(hostKey, "VELTO_TEST_SSH_HOST_KEY");
    VELTO_REQUIRE_ENV(sshUser, "VELTO_TEST_SSH_PASSWORD_USER");
    // The ways a user can get rid of the question. The first two must lead to the failure page;
    // closing the window leaves no page, so its row stops earlier.
    enum class End { cancel, escape, closeWindow };
    struct Row {
        const char* name;
        End end;
    };
    const Row rows[] = {
        {"Cancel", End::cancel},
        {"Escape or the window's own dismissal", End::escape},
        {"closing the window", End::closeWindow},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own home for ssh. The check further down looks for leftovers in it,
        // and files from an earlier row would be mistaken for this one's.
        SSHTestHome home(sshHost, sshPort, hostKey);
        ASSERT_TRUE(home.isValid());
        WindowFixture f;
        f.app(); // it points the askpass server at its own folder, so the helper comes after
        AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));
        ConnectionProfile profile = f.local;
        profile.host = "127.0.0.1";
        // The start goes through the ssh server first. The question is refused in each row, so the
        // tunnel never opens and the database's own host and password don't come into play.
        profile.ssh = SSHTunnelConfig{sshHost, sshPort.toInt(), sshUser, std::nullopt, false};
        auto window = f.open(profile, f.password);
        int ended = 0;
        QObject::connect(window.get(), &WorkspaceWindow::startEnded, window.get(),
                         [&] { ++ended; });
        window->show();
        // The wait also ends when the start does. If ssh fails without asking, the assertion below
        // then reports the session's error at once instead of after the full time limit.
        ASSERT_TRUE(waitUntil([&] { return window->sshSheet() != nullptr || ended > 0; }, 30000));
        ASSERT_TRUE(window->sshSheet())
            << (window->session() && window->session()->state().error
                    ? window->session()->state().error->message.toStdString()
                    : std::string("no error"));
        SSHQuestionSheet* sheet = window->sshSheet();
        EXPECT_EQ(sheet->titleLabel()->text(), "SSH password for " + sshHost);
        ASSERT_TRUE(sheet->rememberBox()) << "the stored profile can keep SSH secrets";
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr)
            << "the sheet leaves the window's close, its tabs and Stop to the user";
        if (row.end == End::cancel) {
            snapshot(*window, "ssh-question-window");
            snapshot(*sheet, "ssh-question-sheet");
        }
        // The window may let go of its session when it closes, and the checks below still read it.
        // This copy keeps it alive in the row that closes the window.
        const std::shared_ptr<DatabaseSession> session = window->session();
        // Connected after the first question is already up, so it counts just the questions that
        // come later. A null question is the sheet being taken away and is not counted.
        int sheets = 0;
        QObject::connect(session.get(), &DatabaseSession::sshQuestionChanged, window.get(), [&] {
            if (session->sshQuestion()) {
                ++sheets;
            }
        });

        switch (row.end) {
        case End::cancel: {
            QPushButton* cancel = nullptr;
            // The button is found by its text, so the test presses what the user reads as Cancel.
            // The next row rejects the sheet directly, which is the path Escape takes.
            for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
                if (button->text() == u"Cancel") {
                    cancel = button;
                }
            }
            ASSERT_TRUE(cancel);
            cancel->click();
            break;
        }
        case End::escape:
            sheet->reject();
            break;
        case End::closeWindow:
            window->close();
            break;
        }
        EXPECT_TRUE(waitUntil(
            [&] {
                // Two things must be over: the session no longer waits for an answer, and the
                // velto-ssh entries have gone from the row's home. The limit is five seconds where
                // connects get thirty, because giving up has no reply to wait for.
                return !session->isAwaitingSSHAnswer() &&
                       QDir(home.path()).entryList({"velto-ssh*"}, QDir::AllEntries).isEmpty();
            },
            5000))
            << "the start's ssh and askpass ended at once";
        EXPECT_EQ(sheets, 0) << "ssh asked nothing more";
        EXPECT_FALSE(session->sshQuestion());
        // Closing gives the session up, so it is back to idle, not failed. There is no failure
        // page to inspect, and the row ends here.
        if (row.end == End::closeWindow) {
            EXPECT_EQ(session->state(), DatabaseSession::State::idle());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return ended > 0; }, 10000));
        EXPECT_FALSE(window->sshSheet());
        ASSERT_EQ(window->shown(), WorkspaceWindow::Shown::failed);
        ConnectionFailedView* view = failureView(*window);
        ASSERT_TRUE(view);
        // A refused sign-in, in the refused sign-in's words.
        EXPECT_EQ(view->titleLabel()->text(), "Couldn’t sign in to " + profile.displayName());
        ASSERT_TRUE(view->messageBox());
        EXPECT_EQ(view->messageBox()->toPlainText(),
                  "SSH tunnel: SSH authentication failed. Check the user and key (or that your "
                  "agent is unlocked).\nThe sign-in to " +
                      sshHost + " was cancelled.");
        // The Remember box was offered, but a cancelled question has no answer worth keeping. The
        // store must hold no ssh secret for this profile afterwards.
        EXPECT_FALSE(f.app().store().sshSecrets(profile.id, "x").load().result())
            << "nothing was kept";
        if (row.end == End::cancel) {
            snapshot(*window, "ssh-question-cancelled");
        }
    }
}

TEST(WorkspaceWindowPostgres, OnlyTheFirstConnectedWindowRunsTheLaunchAutomation) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    struct Row {
        const char* name;
        bool allowed;
        bool runs;
    };
    // The switch decides just whether the query runs. In both rows the window claims the
    // automation, opens the tab with the text and hides the inspector.
    const Row rows[] = {{"under the switch", true, true}, {"without it", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowFixture f;
        f.launch.query = "SELECT 41 + 1";
        f.launch.runQuery = true;
        f.launch.selectTab = 5; // out of range: no wait, nothing selected
        // A table that doesn't exist. It must open no tab and must not stop the other steps, so
        // "Query 1" is expected to be the one tab in the window.
        f.launch.openTables = {"public.velto_no_such_table"};
        f.launch.inspector = false;
        // The default says the opposite of the launch option. The inspector must be hidden and the
        // default still true afterwards, so the option has to act on the window without being
        // saved.
        f.defaults.set("inspectorShown", true);
        // Called for storing the profile and password. The window it makes is never shown, so it
        // starts nothing and claims nothing; the next assignment replaces it with one that has the
        // row's switch set.
        auto first = f.open(f.local, f.password);
        auto options = f.options();
        options.automationAllowed = row.allowed;
        first = std::make_unique<WorkspaceWindow>(
            f.app(), WorkspaceWindowValue{f.local.id, QUuid::createUuid()}, options);
        ASSERT_TRUE(WindowFixture::startAndWait(*first));
        ASSERT_TRUE(connected(*first));
        // Checked before looking at the switch: the first window that connects takes the claim
        // even if it may not run the query. That is why the second window below gets no tab in
        // either row.
        EXPECT_TRUE(f.app().launchAutomationClaimed());
        WorkspaceModel* w = first->workspace();
        ASSERT_EQ(titles(*w), QStringList{"Query 1"});
        const auto query = w->selectedTab()->query();
        ASSERT_TRUE(query);
        EXPECT_EQ(query->editor().text(), "SELECT 41 + 1");
        EXPECT_FALSE(w->inspectorShown()) << "the launch option hides the inspector";
        EXPECT_EQ(f.defaults.boolValue("inspectorShown"), true) << "and leaves the default";
        if (row.runs) {
            // Both parts are needed. Before the run has begun the query isn't running either, so
            // without the second part the wait could end too early, and last() would be called on
            // an empty list.
            ASSERT_TRUE(waitUntil([&] { return !query->isRunning() && !query->runs().isEmpty(); }));
            EXPECT_EQ(query->runs().last()->rowCount(), 1);
        } else {
            // That nothing happens can't be waited for, so events are handled for a fixed time. A
            // run started by mistake would have added its entry in that time.
            spinFor(std::chrono::milliseconds(800));
            EXPECT_TRUE(query->runs().isEmpty()) << "nothing runs without the switch";
        }

        // A second window of the connection connects after the claim: no automated step.
        auto second = std::make_unique<WorkspaceWindow>(
            f.app(), WorkspaceWindowValue{f.local.id, QUuid::createUuid()}, options);
        // The second window connects with the same options and launch settings. The claim is taken
        // by then, so it opens with no tabs, while the inspector option still applies to it.
        ASSERT_TRUE(WindowFixture::startAndWait(*second));
        ASSERT_TRUE(connected(*second));
        EXPECT_TRUE(second->workspace()->tabs().isEmpty());
        EXPECT_FALSE(second->workspace()->inspectorShown())
            << "the inspector option is for every window";
    }
}

namespace {

/// The fixture's options with the application's table tabs and tab pages, automation on.
WorkspaceWindow::Options appOptions(WindowFixture& f) {
    // Starts from the fixture's options, so these windows too use the test's defaults, saved tabs
    // and clock and record what they would open.
    auto options = f.options();
    const auto configure = options.configureModel;
    // The earlier callback is captured by value, because the options member it came from is
    // overwritten by this very assignment. Capturing the options by reference would make the
    // callback call itself.
    options.configureModel = [configure](WorkspaceModel::Environment& env) {
        // The fixture's part runs first, so the application's setup works on an environment that
        // already has the test's objects in it. Swapped round, the fixture would overwrite what
        // the application had set.
        configure(env);
        Scenes::configureModel(env);
    };
    // Builds the view with the application's tab pages. Tests that look for the monitor, the table
    // grid or an editor inside the window need these options rather than the plain ones.
    options.makeView = [](WorkspaceModel& model, QWidget* parent) -> QWidget* {
        auto* view = new WorkspaceView(model, parent);
        view->setTabContentFactory(Scenes::tabPages());
        return view;
    };
    options.automationAllowed = true;
    return options;
}

/// The local profile's window with the application's tab pages, started; none when it
/// didn't connect.
std::unique_ptr<WorkspaceWindow> connectedAppWindow(WindowFixture& f) {
    f.app().store().upsert(f.local, f.password);
    auto window = std::make_unique<WorkspaceWindow>(
        f.app(), WorkspaceWindowValue{f.local.id, QUuid::createUuid()}, appOptions(f));
    window->resize(1000, 680);
    // Both are checked, as a start that ended may have failed. Returning null lets the calling
    // test stop at its own assertion instead of going on with a window on its failure page.
    if (!WindowFixture::startAndWait(*window) || !connected(*window)) {
        return nullptr;
    }
    return window;
}

} // namespace

TEST(WorkspaceWindowPostgres, TheTransactionControlLeavesBeginningOnceTheBeginAnswers) {
    // The control drew its face when the status changed, before Begin's own flag dropped, and
    // kept "Beginning the transaction…" on a disabled Commit until the tab changed.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WindowFixture f;
    auto window = connectedAppWindow(f);
    ASSERT_TRUE(window);
    WorkspaceModel* w = window->workspace();
    ASSERT_TRUE(w);
    w->beginTransaction(std::nullopt, false);
    // Two separate states have to be right: the session is in a transaction, and the model's own
    // flag for beginning has dropped. The control is judged only after both, when it has no reason
    // left to show the waiting text.
    ASSERT_TRUE(
        waitUntil([&] { return w->session()->isInTransaction() && !w->isBeginningTransaction(); }));
    TransactionControl* control = nullptr;
    // The control may be created a little after the state changes, so the search is repeated
    // inside the wait. The assignment in the condition keeps the pointer for the lines below.
    ASSERT_TRUE(waitUntil([&] { return (control = window->findChild<TransactionControl*>()); }));
    // Events are handled for a moment longer, so the control has had its chance to redraw. The
    // face checked below is then the one it settles on, not one it passes through.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(control->commitButton()->isVisibleTo(control));
    EXPECT_TRUE(control->commitButton()->isEnabled());
    EXPECT_NE(control->commitButton()->toolTip().toStdString(), "Beginning the transaction…");
    EXPECT_TRUE(control->rollbackButton()->isEnabled());
    // The open transaction's symbol and clock, in either appearance.
    snapshot(*control, "transaction-control-open");

    // Rolling back tests the second button and also ends the transaction. The window then goes
    // away with no open work for the close guard to ask about.
    control->rollbackButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !w->session()->isInTransaction(); }));
}

TEST(WorkspaceWindowPostgres, LaunchAutomationOpensCompletionAtTheEndOfTheQuery) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WindowFixture f;
    f.launch.query = "SELECT * FROM ";
    f.launch.demoComplete = true;
    f.app().store().upsert(f.local, f.password);
    WorkspaceWindow window(f.app(), WorkspaceWindowValue{f.local.id, QUuid::createUuid()},
                           appOptions(f));
    window.resize(1000, 680);
    ASSERT_TRUE(WindowFixture::startAndWait(window));
    ASSERT_TRUE(connected(window));
    auto* text = window.findChild<SQLTextView*>();
    ASSERT_TRUE(text);
    const auto query = window.workspace()->selectedTab()->query();
    ASSERT_TRUE(query);
    // "SELECT * FROM " has 14 characters with its last blank, so the range from 14 to 14 is a
    // caret behind the text with nothing selected. A caret anywhere else would ask for completion
    // in another place.
    EXPECT_EQ(query->editor().selectedRange(), (TextRange{14, 14}));
    // The list was filled at the caret; offscreen no window is active, so the popup itself
    // stays hidden as it does while the application is inactive.
    EXPECT_FALSE(text->completion().items().isEmpty());
    window.close();
}

namespace {

/// Runs `text` on the seed session's primary connection and waits for it.
void runOnPrimary(const std::shared_ptr<DatabaseSession>& seed, const QString& text) {
    // The lambda captures nothing and takes both values as parameters. A coroutine keeps its
    // parameters in its own frame, while captures would belong to the temporary lambda, which may
    // be gone when the coroutine resumes after the query.
    runTask([](std::shared_ptr<DatabaseSession> s, QString t) -> QCoro::Task<void> {
        co_await s->queryOnPrimary(t, std::nullopt);
    }(seed, text));
}

} // namespace

TEST(WorkspaceWindowPostgres, LaunchAutomationEditsAndFocusesTheSelectedTable) {
    VELTO_REQUIRE_PG_SESSION(seed);
    // The name is lower case because the statements use it without quotes, and PostgreSQL folds
    // unquoted names to lower case. The launch option below names the table as text and must match
    // the name the server stored.
    const QString table = uniqueName("ws_demo").toLower();
    const auto sql = [&](const QString& text) { runOnPrimary(seed, text); };
    // Six rows, with ids from 1 to 6 and nickname left NULL. The fixed number lets the test see
    // that the page has arrived, and it leaves room for the edits to fall on different rows.
    sql("CREATE TABLE public." + table +
        " (id int PRIMARY KEY, email text, name text, nickname text, role text);"
        " INSERT INTO public." +
        table +
        " SELECT n, 'u' || n || '@example.com', 'user ' || n, NULL, 'reader'"
        " FROM generate_series(1, 6) n");
    WindowFixture f;
    f.launch.openTables = {"public." + table};
    f.launch.selectTab = 0; // another 0.8 s for the page to arrive before the edits
    f.launch.demoEdits = true;
    // The cell the launch should move to, as row and column. The same pair is expected back from
    // the model's requested focus below, so it must be passed on without being shifted.
    f.launch.focus = std::pair<std::int64_t, std::int64_t>{3, 2};
    const auto options = appOptions(f);
    f.app().store().upsert(f.local, f.password);
    WorkspaceWindow window(f.app(), WorkspaceWindowValue{f.local.id, QUuid::createUuid()}, options);
    window.resize(1000, 680);
    ASSERT_TRUE(WindowFixture::startAndWait(window));
    ASSERT_TRUE(connected(window));
    const auto tab = window.workspace()->selectedTab();
    ASSERT_TRUE(tab);
    const auto model = std::dynamic_pointer_cast<TableBrowserModel>(tab->table());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->result().rowCount, 6);

    // Row 1's fourth column, row 2's fifth, row 4 deleted, one row with the two names.
    const ChangeSet& changes = model->changes();
    EXPECT_EQ(changes.value(1, "nickname"), EditValue::fromText("Ada Lovelace"));
    EXPECT_EQ(changes.value(2, "role"), EditValue::fromText("admin"));
    EXPECT_TRUE(changes.isDeleted(4));
    ASSERT_EQ(changes.insertions.size(), 1);
    EXPECT_EQ(changes.insertions.first().values.value("email"),
              EditValue::fromText("grace@example.com"));
    EXPECT_EQ(changes.insertions.first().values.value("name"), EditValue::fromText("Grace Hopper"));
    // Two updated rows, one deleted row and one inserted row make four. Each counts once, although
    // the inserted row has two values.
    EXPECT_EQ(changes.changedRowCount(), 4);
    ASSERT_TRUE(model->requestedFocus());
    EXPECT_EQ(model->requestedFocus()->position, (GridPosition{3, 2}));
    snapshot(window, "launch-demo-edits");
    window.close();
    sql("DROP TABLE public." + table);
}

namespace {

/// A profile of the test server's MariaDB, on its test database.
ConnectionProfile mariadbProfile(const QString& name) {
    // Variables that aren't set give empty strings and port 0, as for the local profile. The
    // password is not part of a profile, so callers read it themselves and hand it to the store.
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = name;
    profile.setEngine(DatabaseEngine::mysql);
    profile.host = env("VELTO_TEST_MARIADB_HOST").value_or(QString());
    profile.port = env("VELTO_TEST_MARIADB_PORT").value_or(QString()).toInt();
    profile.user = env("VELTO_TEST_MARIADB_USER").value_or(QString());
    profile.database = env("VELTO_TEST_MARIADB_DATABASE").value_or(QString());
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    profile.readOnlyOverride = false;
    return profile;
}

/// A window on the profile with the "VeltoRoles" default set, started and connected, and
/// the roles model of its selected tab (null when another tab is in front).
struct RolesWindow {
    RolesWindow(WindowFixture& f, const ConnectionProfile& profile,
                const std::optional<QString>& password, const char* value) {
        // Written before the window is made, because the start reads the default. Set afterwards,
        // it would open nothing.
        f.defaults.set("VeltoRoles", QString::fromLatin1(value).toStdString());
        f.app().store().upsert(profile, password);
        window = std::make_unique<WorkspaceWindow>(
            f.app(), WorkspaceWindowValue{profile.id, QUuid::createUuid()}, appOptions(f));
        window->resize(1000, 680);
        started = WindowFixture::startAndWait(*window) && connected(*window);
        // A start that failed leaves the tab null, and with it the roles. Tests check `started`
        // first, so a connection that failed isn't reported as a missing roles tab.
        const auto tab = started ? window->workspace()->selectedTab() : nullptr;
        roles = tab ? tab->roles() : nullptr;
    }
    // Closes the window while the fixture still exists. The tests make this object after the
    // fixture, so it is destroyed before it.
    ~RolesWindow() { window->close(); }
    std::unique_ptr<WorkspaceWindow> window;
    bool started = false;
    std::shared_ptr<PrincipalListModel> roles;
};

} // namespace

TEST(WorkspaceWindowPostgres, TheRolesDefaultOpensTheRolesTabAndItsSheet) {
    // The roles step was missing: "VeltoRoles" opened nothing.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    struct Row {
        const char* value;
        bool editing;
        bool granting;
    };
    // The value is a word, or "select:" with a name behind it. "list" just opens the tab, "new"
    // and "grant" open it with their step begun, and the last row names a role and must begin
    // neither step.
    const Row rows[] = {{"list", false, false},
                        {"new", true, false},
                        {"grant", false, true},
                        {"select:someone", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        WindowFixture f;
        RolesWindow w(f, f.local, f.password, row.value);
        ASSERT_TRUE(w.started);
        // The cast gives null for the accounts model of MySQL and MariaDB, so this also shows that
        // a PostgreSQL window gets the roles model and not just some list of principals.
        const auto roles = std::dynamic_pointer_cast<RolesModel>(w.roles);
        ASSERT_TRUE(roles) << "the roles tab is selected";
        EXPECT_EQ(w.window->workspace()->tabs().size(), 1);
        EXPECT_EQ(roles->editing().has_value(), row.editing);
        // Only the "new" row gets in here. The editor must hold no existing role, since that would
        // mean editing one, and its login right is expected to be on from the start.
        if (roles->editing()) {
            EXPECT_FALSE(roles->editing()->role) << "a new role";
            EXPECT_TRUE(roles->editing()->canLogin);
            // The model has its editor state already, but the sheet that shows it may be opened by
            // a queued event. Handling events first lets the search below find it.
            QCoreApplication::processEvents();
            auto* sheet = w.window->findChild<RoleEditorSheet*>();
            ASSERT_TRUE(sheet) << "the editor sheet is open";
            EXPECT_TRUE(sheet->isVisible());
            snapshot(*w.window, "launch-roles-new");
            snapshot(*sheet, "launch-roles-new-sheet");
        }
        EXPECT_EQ(roles->isGranting(), row.granting);
    }
}

TEST(WorkspaceWindowPostgres, TheRolesDefaultDrivesTheAccountsOfAMariaDBWindow) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    struct Row {
        const char* value;
        bool editing;
        bool granting;
        std::optional<QString> selected; ///< none: the list's own pick stays
    };
    // Accounts are named with their host, as in mariadb.sys@localhost, so everything behind
    // "select:" has to be taken as the id. Cutting it at the @ would select nothing.
    const Row rows[] = {
        {"new", true, false, std::nullopt},
        {"grant", false, true, std::nullopt},
        {"select:mariadb.sys@localhost", false, false, QStringLiteral("mariadb.sys@localhost")}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        WindowFixture f;
        const ConnectionProfile profile = mariadbProfile("Accounts");
        RolesWindow w(f, profile, env("VELTO_TEST_MARIADB_PASSWORD"), row.value);
        ASSERT_TRUE(w.started);
        const auto accounts = std::dynamic_pointer_cast<MySQLAccountsModel>(w.roles);
        ASSERT_TRUE(accounts) << "the accounts tab is selected";
        EXPECT_EQ(accounts->editing().has_value(), row.editing);
        if (accounts->editing()) {
            EXPECT_FALSE(accounts->editing()->account) << "a new account";
            EXPECT_FALSE(accounts->editing()->isRole);
        }
        EXPECT_EQ(accounts->isGranting(), row.granting);
        // For the other rows no selection is checked, because the list may pick an account by
        // itself.
        if (row.selected) {
            EXPECT_EQ(accounts->selectedID(), row.selected);
        }
    }
}

namespace {

// Loaded with something listed, or why not.
template <typename Model>
std::optional<QString> principalsLoaded(const WorkspaceTab::Content& content) {
    // The tab's content holds a pointer to the base class that both kinds of list share. The
    // template argument names the model expected, so one function serves the roles and the
    // accounts row.
    auto m =
        std::dynamic_pointer_cast<Model>(std::get<std::shared_ptr<PrincipalListModel>>(content));
    // The error comes first, so a failed load is reported in its own words. A list that is still
    // loading or has come back empty gets the general answer, which the caller may see change on
    // its next try.
    if (m->error()) {
        return m->error()->message;
    }
    return m->isLoading() || m->principals().isEmpty() ? std::optional<QString>("nothing listed")
                                                       : std::nullopt;
}

} // namespace

// Mended: a roles or accounts tab restored with its window loaded as it appeared, before
// the session was connected, and showed "Not connected" with Try Again; it reloaded only
// on a reconnect. Every kind that comes back at once must have loaded once connected.
TEST(WorkspaceWindowPostgres, EveryRestoredTabKindLoadsOnceTheSessionIsConnected) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    VELTO_REQUIRE_ENV(mariadb, "VELTO_TEST_MARIADB_HOST");
    using Kind = TabTransfer::Kind;
    using Content = WorkspaceTab::Content;
    // Each row names a kind of tab and a function that returns none once its content has loaded,
    // or the reason why it hasn't. Each kind shows this differently, so the test below can treat
    // them alike.
    const struct Row {
        const char* name;
        Kind kind;
        bool mariadb;
        // Loaded, and why not when it isn't.
        std::function<std::optional<QString>(const Content&)> loaded;
    } rows[] = {
        {"roles", Kind::roles, false, principalsLoaded<RolesModel>},
        {"accounts", Kind::roles, true, principalsLoaded<MySQLAccountsModel>},
        {"compare", Kind::compare, false,
         [](const Content& c) -> std::optional<QString> {
             // The content holds the base type of compare tabs, and the list of databases belongs
             // to the schema comparison. The cast goes to the model that has it.
             auto m = std::dynamic_pointer_cast<SchemaCompareModel>(
                 std::get<std::shared_ptr<CompareTabModel>>(c));
             if (m->serverDatabasesError()) {
                 return m->serverDatabasesError();
             }
             return m->serverDatabases().isEmpty() ? std::optional<QString>("no databases")
                                                   : std::nullopt;
         }},
        {"monitor", Kind::monitor, false,
         [](const Content& c) -> std::optional<QString> {
             // An error is looked at before the time of the last update. A failed read is then
             // reported even if an earlier one had succeeded.
             const auto& m = std::get<std::shared_ptr<ActivityMonitorModel>>(c);
             if (m->lastError()) {
                 return m->lastError();
             }
             return m->lastUpdated() ? std::nullopt : std::optional<QString>("not read");
         }},
        {"diagram", Kind::diagram, false,
         [](const Content& c) -> std::optional<QString> {
             // A catalog alone isn't enough, as it can be there before its details. The diagram
             // counts as loaded once both have arrived.
             const auto& m = std::get<std::shared_ptr<DiagramModel>>(c);
             return m->catalog() && m->catalog()->detailsLoaded
                        ? std::nullopt
                        : std::optional<QString>("no catalog");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowFixture f;
        ConnectionProfile profile = f.local;
        QString password = f.password;
        // Turns the copy of the PostgreSQL profile into one of the MariaDB server. The id stays
        // the same, so the saved tab below still belongs to this profile.
        if (row.mariadb) {
            profile.setEngine(DatabaseEngine::mysql);
            profile.host = env("VELTO_TEST_MARIADB_HOST").value_or(QString());
            profile.port = env("VELTO_TEST_MARIADB_PORT").value_or(QString()).toInt();
            profile.user = env("VELTO_TEST_MARIADB_USER").value_or(QString());
            profile.database = env("VELTO_TEST_MARIADB_DATABASE").value_or(QString());
            password = env("VELTO_TEST_MARIADB_PASSWORD").value_or(QString());
        }
        // Written as though a window of an earlier session had saved it, with ids of its own for
        // the tab and the window. The window under test gets another id and finds the tab through
        // the profile.
        TabTransfer saved;
        saved.kind = row.kind;
        saved.tabID = QUuid::createUuid();
        saved.sourceWindowID = QUuid::createUuid();
        saved.sourceProfileID = profile.id;
        saved.title = QString::fromUtf8(row.name);
        // MariaDB has no schemas inside a database, so the database's name takes that place.
        // PostgreSQL tabs use the usual public schema.
        saved.schema = row.mariadb ? profile.database : QStringLiteral("public");
        // Saved before the window exists, because tabs are restored as it starts. The record has
        // the one tab, names it as the selected one and is dated a minute before the fixture's
        // present time.
        f.openTabs.save(
            {{saved.sourceWindowID, OpenTabs::Window{{saved}, saved.tabID, f.now.addSecs(-60)}}},
            profile.id);
        // The application's own tab pages, so that each restored tab shows its real pane.
        f.app().store().upsert(profile, password);
        auto window = std::make_unique<WorkspaceWindow>(
            f.app(), WorkspaceWindowValue{profile.id, QUuid::createUuid()}, appOptions(f));
        window->resize(1000, 680);
        ASSERT_TRUE(WindowFixture::startAndWait(*window));
        ASSERT_TRUE(connected(*window));
        WorkspaceModel* w = window->workspace();
        ASSERT_TRUE(w);
        ASSERT_EQ(w->tabs().size(), 1);
        const Content& content = w->tabs().first()->content();
        std::optional<QString> why = row.loaded(content);
        // The condition stores the reason on each try, so after a timeout the last one is still in
        // `why`. The result of the wait isn't needed: the comparison below fails in that case and
        // prints the reason.
        waitUntil([&] { return !(why = row.loaded(content)); }, 15000);
        EXPECT_EQ(why, std::nullopt) << why.value_or(QString()).toStdString();
        // The toolbar's title of these tabs drew in a serif fallback (an empty family), and
        // no snapshot had the toolbar with one of them in front.
        // Each tab's view is checked whole in its own test; here the toolbar's font.
        ViewCheckOptions fonts;
        // Turns off the checks for fit, contrast, names and covering, which leaves the one for
        // fonts. Contents differ from kind to kind here, and just the toolbar's title is in
        // question.
        fonts.fit = fonts.contrast = fonts.names = fonts.covers = false;
        snapshot(*window, QStringLiteral("restored-") + QString::fromUtf8(row.name), fonts);
        window->close();
    }
}

TEST(WorkspaceWindowPostgres, TheConnectionNoticeLeavesTheMonitorsSwitcherClickable) {
    // The connection notice was drawn over the top of the tab: in the monitor it covered
    // the section switcher, so clicks there went to the notice.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WindowFixture f;
    auto window = connectedAppWindow(f);
    ASSERT_TRUE(window);
    WorkspaceModel* w = window->workspace();
    ASSERT_TRUE(w->openMonitor());
    ActivityMonitorView* monitor = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Finding the view is not enough. The click position below is worked out from its
        // geometry, which is settled only once the view is shown.
        monitor = window->findChild<ActivityMonitorView*>();
        return monitor && monitor->isVisible();
    }));
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    // The notice is set directly, so no connection has to be broken for it. What is under test is
    // where the window puts it.
    w->session()->setReconnectNotice(QStringLiteral("Reconnected. Run the statement again."));
    ASSERT_TRUE(waitUntil([&] { return view->connectionBanner()->isVisible(); }));
    spinFor(std::chrono::milliseconds(100));
    QTabBar* switcher = monitor->switcher();
    // Takes a section that isn't the current one, as that is the one a user would click: the
    // second when the first is in front, otherwise the first.
    const int other = switcher->currentIndex() == 0 ? 1 : 0;
    const QPoint at = switcher->tabRect(other).center();
    // childAt() returns the innermost visible widget at a point, so it tells who would get the
    // click. The point goes through screen coordinates, because the switcher and the window
    // measure from different corners.
    QWidget* hit = window->childAt(window->mapFromGlobal(switcher->mapToGlobal(at)));
    EXPECT_TRUE(hit == switcher || switcher->isAncestorOf(hit))
        << "the click lands on " << (hit ? hit->metaObject()->className() : "nothing");
    // Both rectangles are put into the window's coordinates before they are compared. The hit test
    // covers a single point; this one shows that no part of the switcher lies under the notice.
    const QRect banner(view->connectionBanner()->mapTo(window.get(), QPoint(0, 0)),
                       view->connectionBanner()->size());
    const QRect tabs(switcher->mapTo(window.get(), QPoint(0, 0)), switcher->size());
    EXPECT_FALSE(banner.intersects(tabs)) << "the notice leaves the switcher uncovered";
    snapshot(*window, "monitor-connection-notice");
    w->session()->setReconnectNotice(std::nullopt);
}

TEST(WorkspaceWindowPostgres, TheReconnectedNoticeLiesApartFromTheTablesNote) {
    // After a lost commit reply "Reconnected." lay on top of the table's own note, "The
    // changes were found saved.": the two were drawn in one place over the grid.
    VELTO_REQUIRE_PG_SESSION(seed);
    const QString table = uniqueName("ws_note").toLower();
    const auto sql = [&](const QString& text) { runOnPrimary(seed, text); };
    // One row is enough, and it makes the check strict: it is the grid's first row, right beneath
    // the place where the note appears.
    sql("CREATE TABLE public." + table + " (id int PRIMARY KEY, name text);" +
        " INSERT INTO public." + table + " VALUES (1, 'one')");
    WindowFixture f;
    f.launch.openTables = {"public." + table};
    f.launch.selectTab = 0;
    f.app().store().upsert(f.local, f.password);
    WorkspaceWindow window(f.app(), WorkspaceWindowValue{f.local.id, QUuid::createUuid()},
                           appOptions(f));
    window.resize(1000, 680);
    ASSERT_TRUE(WindowFixture::startAndWait(window));
    ASSERT_TRUE(connected(window));
    const auto tab = window.workspace()->selectedTab();
    ASSERT_TRUE(tab);
    const auto model = std::dynamic_pointer_cast<TableBrowserModel>(tab->table());
    ASSERT_TRUE(model);
    ASSERT_TRUE(waitUntil([&] { return model->result().rowCount == 1; }));

    // The table's banner holds the commit's note; the refusal is the same banner in the
    // same place, and one a test can set.
    model->setEditRefusal(QStringLiteral("Reconnected. The changes were found saved."));
    // Both notes are up at the same time from here on. With one of them alone the overlap could
    // not arise, so the waits below are for the two banners together.
    window.workspace()->session()->setReconnectNotice(QStringLiteral("Reconnected."));
    auto* view = window.findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(waitUntil([&] { return view->connectionBanner()->isVisible(); }));
    auto* tableView = window.findChild<TableBrowserView*>();
    ASSERT_TRUE(tableView);
    // The table's banner may not exist until it has something to say, so the condition checks for
    // null before it asks whether the banner is visible.
    ASSERT_TRUE(waitUntil([&] { return tableView->banner() && tableView->banner()->isVisible(); }));
    spinFor(std::chrono::milliseconds(100));
    const QRect notice(view->connectionBanner()->mapTo(&window, QPoint(0, 0)),
                       view->connectionBanner()->size());
    const QRect note(tableView->banner()->mapTo(&window, QPoint(0, 0)),
                     tableView->banner()->size());
    EXPECT_FALSE(notice.intersects(note)) << "the notice covers the table's note";
    // The note lay over the grid's first row, hiding the row it was about.
    const GridTableView& grid = tableView->grid()->table();
    // Makes sure that the grid has rows on screen. Without any, no cell could lie beneath a note
    // and the two checks below would pass without showing anything.
    ASSERT_TRUE(grid.visibleRows());
    // The covered cells are joined into one text and compared with an empty one. A failure then
    // names the cells instead of just saying false.
    EXPECT_EQ(cellsUnder(grid, note, window).join(u"; ").toStdString(), "")
        << "the note covers these cells";
    EXPECT_EQ(cellsUnder(grid, notice, window).join(u"; ").toStdString(), "")
        << "the notice covers these cells";
    snapshot(window, "reconnected-over-note");
    window.close();
    sql("DROP TABLE public." + table);
}

TEST(WorkspaceWindowPostgres, AWindowOnAnotherDatabaseTakesTheMarkingOfItsSavedConnection) {
    // Mended: Compare ▸ another database ▸ Open in a window took the first connection's marking
    // whole, so a window on the database a saved connection marks Production opened as
    // Staging, without its read-only lock.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WindowFixture f;
    ConnectionProfile staging = f.local;
    staging.name = "shop staging (direct)";
    // The staging profile sits on another database of the same server, while the production one
    // keeps the fixture's. The two can then be told apart by their database alone.
    staging.database = "postgres";
    staging.environment = ConnectionEnvironment::staging;
    f.app().store().upsert(staging, f.password);
    ConnectionProfile production = f.local;
    // A new id makes this a second saved connection. With the copied one, storing it would replace
    // the staging profile.
    production.id = QUuid::createUuid();
    production.name = "shop production";
    production.environment = ConnectionEnvironment::production;
    // The override is taken away, so the marking alone decides whether the session may write. With
    // the fixture's explicit false the lock checked below would not show.
    production.readOnlyOverride = std::nullopt;
    f.app().store().upsert(production, f.password);
    // Asks for a profile like the staging one but on the database that the production profile
    // names. The result is the id of a derived profile, which must carry the marking saved for
    // that database.
    const QUuid derived = f.app().databaseProfile(staging.id, f.local.database);
    WorkspaceWindow window(f.app(), WorkspaceWindowValue{derived, QUuid::createUuid()},
                           appOptions(f));
    window.resize(1000, 680);
    ASSERT_TRUE(WindowFixture::startAndWait(window));
    ASSERT_TRUE(connected(window));
    EXPECT_EQ(window.session()->profile().database, f.local.database);
    // The marking is read from the session's profile, so it is the one in force and not just the
    // one stored. Staging here would mean that it was copied from the starting connection.
    EXPECT_EQ(window.session()->profile().environment, ConnectionEnvironment::production);
    EXPECT_TRUE(window.session()->isReadOnly()) << "production opens locked";
    snapshot(window, QStringLiteral("derived-window-marked-production"));
    window.close();
}

TEST(WorkspaceWindowPostgres, ANewWindowOpensWithinItsScreen) {
    // Mended: new windows opened at 1320 x 820 whatever the screen, so on 1280 x 720,
    // 1024 x 600 and 800 x 700 screens the toolbar's last buttons, the inspector and the
    // bottom lay off screen; where the window system put a window low (a cascade), its
    // bottom reached below a 1920 x 1200 screen.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    // The size of the screen is fixed when a program starts, so this test runs itself again in a
    // child process for each size. The parent starts the children and returns; the checks below
    // run in the child.
    if (!inScreenChild()) {
        for (const QSize size :
             {QSize(1280, 720), QSize(1024, 600), QSize(800, 700), QSize(1920, 1200)}) {
            // The child is told which test to run by its full name. When the test is renamed, this
            // text has to change with it.
            runOnScreen("WorkspaceWindowPostgres.ANewWindowOpensWithinItsScreen", size);
        }
        return;
    }
    WindowFixture f;
    f.app().store().upsert(f.local, f.password);
    WorkspaceWindow window(f.app(), WorkspaceWindowValue{f.local.id, QUuid::createUuid()},
                           appOptions(f));
    // The area left for windows, without panels or docks. It is taken before the start, as both
    // the move below and the final check are measured against it.
    const QRect free = window.screen()->availableGeometry();
    // Where a window manager cascades a later window: low on the screen.
    window.move(free.left() + 60, free.bottom() - 200);
    ASSERT_TRUE(WindowFixture::startAndWait(window));
    ASSERT_TRUE(connected(window));
    QCoreApplication::processEvents();
    // The frame is included, because a title bar off the screen is as much out of reach as a
    // button. The move above put the top 200 px from the bottom, so the window has to be moved up
    // and perhaps made smaller to pass.
    EXPECT_TRUE(free.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " on "
        << free.width() << "x" << free.height();
    // As wide as the screen takes, its frame included, up to the usual 1320.
    EXPECT_TRUE(window.width() == 1320 || window.frameGeometry().width() == free.width())
        << window.width();
    auto* view = window.findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    // A window within its screen can still cut off its own content, so each visible item of the
    // toolbar is checked too. Hidden ones are left out, as their geometry means nothing.
    for (QWidget* item :
         view->toolbar()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (item->isVisibleTo(&window)) {
            const QRect r(item->mapTo(&window, QPoint(0, 0)), item->size());
            EXPECT_TRUE(window.rect().contains(r)) << item->objectName().toStdString();
        }
    }
    snapshot(window, QStringLiteral("new-window-on-%1x%2").arg(free.width()).arg(free.height()));
    window.close();
}

TEST(WorkspaceWindowPostgres, TheWorkspaceFitsAWindowAsWideAsItsScreen) {
    // On a screen narrower than the content's least width the window took the screen's width
    // while its content kept 900 px: the toolbar's last buttons, the strip's last chip, the
    // editor's line ends and the inspector were cut at the right edge.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WindowFixture f;
    auto window = connectedAppWindow(f);
    ASSERT_TRUE(window);
    WorkspaceModel* w = window->workspace();
    ASSERT_TRUE(w);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    // The inspector takes width from the tab beside it, so it is part of the tightest case. The
    // rows below show and hide it through the model.
    view->setInspector(new InspectorView(*w));
    // Five tabs with long statements, numbered 0 to 4, so the tab strip and the editor have more
    // to show than a narrow window has room for. With short content nothing could be cut off.
    for (int i = 0; i < 5; ++i) {
        w->newQueryTab(
            QStringLiteral("SELECT %1 AS a_rather_long_column_name_to_reach_the_end;").arg(i));
    }
    window->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QRect free = window->screen()->availableGeometry();
    // Qt doesn't make a window smaller than its least size. If that were wider than the screen,
    // the right edge would be off it however the window is resized.
    EXPECT_LE(window->minimumSizeHint().width(), free.width());
    EXPECT_LE(window->contentMinimum().width(), 900);
    struct Row {
        const char* name;
        int width;
        bool inspector;
    };
    const Row rows[] = {
        {"as wide as the screen, inspector shown", free.width(), true},
        {"as wide as the screen, inspector hidden", free.width(), false},
        {"wide, inspector shown", 1280, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        w->setInspectorShown(row.inspector);
        window->resize(row.width, 640);
        // Events are handled twice, because laying out the window can queue further layout for the
        // views inside it. One round could leave the inner parts at their old width.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Shows that the window really took the width. If the least size stood in the way the
        // resize would be cut short, and the checks below would run on a wider window than the row
        // names.
        ASSERT_EQ(window->width(), row.width);
        // Puts the part's rectangle into the coordinates of the widget around it and demands that
        // it lies wholly inside. It uses EXPECT, so one part that is cut off doesn't hide the
        // others.
        const auto inside = [](QWidget* part, QWidget* within) {
            const QRect r(part->mapTo(within, QPoint(0, 0)), part->size());
            EXPECT_TRUE(within->rect().contains(r))
                << part->metaObject()->className() << " " << part->objectName().toStdString()
                << " at " << r.x() << "+" << r.width() << " in " << within->width();
        };
        inside(view, window.get());
        // The inspector is hidden in one row, so parts are checked only when they are visible
        // within the window.
        for (QWidget* part : {static_cast<QWidget*>(view->toolbar()),
                              static_cast<QWidget*>(view->tabStrip()), view->inspector()}) {
            if (part->isVisibleTo(window.get())) {
                inside(part, window.get());
            }
        }
        for (QWidget* item :
             view->toolbar()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (item->isVisibleTo(window.get())) {
                inside(item, view->toolbar());
            }
        }
        auto* text = window->findChild<SQLTextView*>();
        ASSERT_TRUE(text);
        if (text->isVisibleTo(window.get())) {
            inside(text, window.get());
        }
        const QString name = QStringLiteral("fits-%1-%2")
                                 .arg(row.width)
                                 .arg(row.inspector ? "inspector" : "no-inspector");
        snapshot(*window, name);
        // The palette belongs to the whole application. It is remembered here and put back after
        // the dark picture; otherwise the next row and later tests would run in the dark colours.
        const QPalette before = QApplication::palette();
        Palette::applyToApp(Palette::darkAppearance());
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->grab().save(snapshotDir() + "/" + name + "-dark.png"));
        Palette::applyToApp(before);
        QCoreApplication::processEvents();
    }
    window->close();
}

namespace {

/// The selected query tab's editor in `window`, its text set to `text` with the caret at its
/// end, and the completion list Ctrl+Space opens there.
const QList<CompletionItem>& completeAtEnd(WorkspaceWindow& window, QueryEditorModel& query,
                                           const QString& text) {
    SQLTextView* editor = nullptr;
    // There can be one editor for each query tab, and only the one in front is visible. Keys sent
    // to a hidden one would complete in another tab's text.
    for (SQLTextView* view : window.findChildren<SQLTextView*>()) {
        if (view->isVisible()) {
            editor = view;
        }
    }
    // The function returns a reference, so the empty list must live on after it. A plain local
    // would be gone by the time the caller reads it.
    static const QList<CompletionItem> none;
    if (!editor) {
        ADD_FAILURE() << "no editor is shown";
        return none;
    }
    // The text is set through the model, and the empty selection behind its last character places
    // the caret. For text of 12 characters that is the range from 12 to 12.
    query.editor().replaceText(text);
    query.editor().select({text.size(), text.size()});
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
    // A reference to the editor's own list, which the next completion may change. The callers turn
    // it into strings at once through itemTexts().
    return editor->completion().items();
}

QStringList itemTexts(const QList<CompletionItem>& items, CompletionItem::Kind kind) {
    QStringList texts;
    for (const CompletionItem& item : items) {
        if (item.kind == kind) {
            // Gives the label, the detail up to its first middle dot, and the text that would be
            // inserted. A column only_s2 of type integer becomes "only_s2 integer -> only_s2", so
            // one comparison covers both what is shown and what is typed.
            texts << item.label + " " + item.detail.section(QString::fromUtf8(" · "), 0, 0) +
                         " -> " + item.insertText;
        }
    }
    return texts;
}

} // namespace

TEST(WorkspaceWindowPostgres, CompletionAndOpenTableFollowTheSearchPathTheQueryTabSet) {
    // Completion read the search path of the catalog's own connection: after `set
    // search_path = s2, public;` in a query tab it offered public.t's column, and `delete
    // from t` + Ctrl+Space + Return inserted a bare `t` for public.t, which the server read
    // as s2.t.
    VELTO_REQUIRE_PG_SESSION(seed);
    const QString schema = uniqueName("ws_path").toLower();
    const QString table = uniqueName("t").toLower();
    const auto sql = [&](const QString& text) { runOnPrimary(seed, text); };
    // The same table name in two schemas, each with a column the other lacks and a row with id 1.
    // The column shows which table completion read, and the row that goes missing shows which one
    // the DELETE reached.
    sql("CREATE SCHEMA " + schema + "; CREATE TABLE public." + table +
        " (id int PRIMARY KEY, only_pub int); INSERT INTO public." + table +
        " VALUES (1, 1); CREATE TABLE " + schema + "." + table +
        " (id int PRIMARY KEY, only_s2 int); INSERT INTO " + schema + "." + table +
        " VALUES (1, 1)");
    // Runs however the test ends, a failed assertion included. It is declared before the window,
    // so the window and its session are gone by the time the schema and the table are dropped.
    const auto cleanup =
        qScopeGuard([&] { sql("DROP SCHEMA " + schema + " CASCADE; DROP TABLE public." + table); });
    WindowFixture f;
    auto window = connectedAppWindow(f);
    ASSERT_TRUE(window);
    WorkspaceModel* w = window->workspace();
    // The catalog is loaded after connecting. Completion works from it, so the test waits until
    // the new table is in it before it asks for anything.
    ASSERT_TRUE(waitUntil([&] {
        const auto catalog = w->session()->catalog();
        return catalog && catalog->relationNamed(schema, table);
    }));
    ASSERT_TRUE(showActive(*window));
    ASSERT_TRUE(waitUntil([&] { return w->sessionSearchPath().has_value(); }))
        << "read once connected";
    EXPECT_TRUE(w->sessionSearchPath()->contains("public"));

    auto query = w->newQueryTab("set search_path = " + schema + ", public;");
    query->run(true);
    ASSERT_TRUE(waitUntil([&] { return !query->isRunning(); }));
    // The path is read back after the statement has run, so it is waited for on its own. The order
    // matters: the schema comes before public, which makes a bare table name mean the schema's
    // table.
    ASSERT_TRUE(waitUntil([&] {
        return w->sessionSearchPath() == QStringList{schema, "public"};
    })) << w->sessionSearchPath().value_or(QStringList{"none"}).join(", ").toStdString();

    // The columns of the table the session reads.
    const QStringList columns =
        itemTexts(completeAtEnd(*window, *query, "select * from " + table + " where only"),
                  CompletionItem::Kind::column);
    EXPECT_EQ(columns, QStringList{"only_s2 integer -> only_s2"})
        << columns.join(" | ").toStdString();

    // The session's first table first and bare; the hidden one with its schema.
    const QStringList tables = itemTexts(completeAtEnd(*window, *query, "delete from " + table),
                                         CompletionItem::Kind::table);
    // The item for the session's own table inserts just the name. The other is hidden behind it,
    // so its item has to insert "public." as well, or choosing it would reach the wrong table.
    ASSERT_EQ(tables, (QStringList{table + " " + schema + " -> " + table,
                                   table + " public -> public." + table}))
        << tables.join(" | ").toStdString();
    SQLTextView* editor = qobject_cast<SQLTextView*>(QApplication::focusWidget());
    ASSERT_TRUE(editor);
    // Return takes the schema's name too: the word typed names the other table.
    QTest::keyClick(editor, Qt::Key_Down);
    // The key before this moved from the first item to the second, the public table. Return must
    // replace the word already typed, giving "delete from public." and the name, not the name
    // twice.
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(query->editor().text(), "delete from public." + table);
    query->editor().replaceText(query->editor().text() + " where id = 1");
    query->run(true);
    ASSERT_TRUE(waitUntil([&] { return !query->isRunning(); }));
    // Counts through the seed session, a different connection from the window's, so it sees what
    // was committed. The names carry their schema, because this session still has its own search
    // path.
    const auto count = [&](const QString& qualified) {
        return runTask(seed->queryOnPrimary("SELECT count(*) FROM " + qualified, std::nullopt))
            .row(0)
            .first->value(0, 0)
            .value_or(QString());
    };
    // Zero rows here and one in the other schema: the deletion hit the table that the list named,
    // although a bare name would have meant the other one.
    EXPECT_EQ(count("public." + table), "0") << "the row deleted is the one completion named";
    EXPECT_EQ(count(schema + "." + table), "1");

    // Where the window names its database, the path it works on.
    auto* capsule = window->findChild<ConnectionCapsule*>();
    ASSERT_TRUE(capsule);
    capsule->setShowDetails(true);
    auto* details = window->findChild<ConnectionDetails*>();
    ASSERT_TRUE(details);
    // Collects the texts of all labels in the details, so the check depends on what is shown and
    // not on which label shows it.
    QStringList shown;
    for (QLabel* label : details->findChildren<QLabel*>()) {
        shown << label->text();
    }
    EXPECT_TRUE(shown.contains(schema + ", public")) << shown.join(" | ").toStdString();
    QTest::qWait(50);
    EXPECT_TRUE(details->grab().save(snapshotDir() + "/connection-details-search-path.png"));
    capsule->setShowDetails(false);

    // Open Table lists the session's table first, and Return opens it.
    w->showPalette(WorkspaceModel::PaletteMode::tables);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(waitUntil([&] { return view->palette() != nullptr; }));
    view->palette()->setQuery(table);
    // At least two entries must be listed before the first two are read by index. Both have the
    // same name, so the schema in their detail is what tells them apart.
    ASSERT_GE(view->palette()->shown().size(), 2);
    EXPECT_EQ(view->palette()->shown()[0].detail, schema);
    EXPECT_EQ(view->palette()->shown()[1].detail, "public");
    view->palette()->choose(0);
    ASSERT_TRUE(w->selectedTab() && w->selectedTab()->table());
    EXPECT_EQ(w->selectedTab()->table()->relation().schemaName, schema);
    window->close();
}

TEST(WorkspaceWindowPostgres, OpenTableRanksTheWindowsOwnDatabaseFirstAndNamesAnothersInItsTab) {
    // In a window on shop_local, Open Table listed page_views of shop_cli first, and Return
    // opened shop_cli.page_views under a tab titled "page_views".
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    // In alphabetical order the names run _cli, _local, _prod. The window works on the middle one,
    // so a list sorted by name alone would put it second and fail the check.
    const QString stem = uniqueName("shop").toLower();
    const QStringList databases{stem + "_cli", stem + "_local", stem + "_prod"};
    const QString table = uniqueName("page_views").toLower();
    ConnectionProfile profile = mariadbProfile("Shop");
    const std::optional<QString> password = env("VELTO_TEST_MARIADB_PASSWORD");
    // Runs a statement through the mariadb command-line client, which has to be on the path. An
    // ASSERT in here leaves just this lambda, so the test goes on after it with the failure
    // recorded.
    const auto mariadb = [&](const QString& text) {
        QProcess client;
        // The arguments are passed as a list with no shell between, so the statement needs no
        // quoting. The password is joined to -p, as the client would otherwise ask for it or take
        // the next word for something else.
        client.start("mariadb", {"-h", profile.host, "-P", QString::number(profile.port), "-u",
                                 profile.user, "-p" + password.value_or(QString()), "-e", text});
        ASSERT_TRUE(client.waitForFinished(60000));
        ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    };
    QString create;
    for (const QString& database : databases) {
        create += "CREATE DATABASE " + database + "; CREATE TABLE " + database + "." + table +
                  " (id int PRIMARY KEY); ";
    }
    mariadb(create);
    // Drops the databases when the test ends, after the window declared further down has gone. IF
    // EXISTS lets it pass over those that were not created.
    const auto cleanup = qScopeGuard([&] {
        QString drop;
        for (const QString& database : databases) {
            drop += "DROP DATABASE IF EXISTS " + database + "; ";
        }
        mariadb(drop);
    });
    profile.database = databases[1];
    WindowFixture f;
    f.app().store().upsert(profile, password);
    WorkspaceWindow window(f.app(), WorkspaceWindowValue{profile.id, QUuid::createUuid()},
                           appOptions(f));
    window.resize(1000, 680);
    ASSERT_TRUE(WindowFixture::startAndWait(window));
    ASSERT_TRUE(connected(window));
    WorkspaceModel* w = window.workspace();
    ASSERT_TRUE(waitUntil([&] { return w->session()->catalogListing() != nullptr; }));
    auto* view = window.findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    // Opens the palette, types into it and returns the detail of each entry, here the database. It
    // uses EXPECT for the wait, since an ASSERT can't be used in a lambda that returns a value.
    const auto palette = [&](const QString& typed) {
        w->showPalette(WorkspaceModel::PaletteMode::tables);
        EXPECT_TRUE(waitUntil([&] { return view->palette() != nullptr; }));
        view->palette()->setQuery(typed);
        QStringList details;
        for (const auto& entry : view->palette()->shown()) {
            details << entry.detail;
        }
        return details;
    };
    // The window's own database comes first and the others follow in the order of their names:
    // _local, _cli, _prod.
    EXPECT_EQ(palette(table), (QStringList{databases[1], databases[0], databases[2]}));
    view->palette()->choose(0);
    ASSERT_TRUE(w->selectedTab() && w->selectedTab()->table());
    EXPECT_EQ(w->selectedTab()->table()->relation().schemaName, databases[1]);
    EXPECT_EQ(w->selectedTab()->title(), table) << "the window's own database goes unsaid";

    // Called again to open the palette for the second choice; the list it returns is not needed.
    // The entry at 1 is then the table of _cli, as checked above.
    palette(table);
    view->palette()->choose(1);
    ASSERT_TRUE(w->selectedTab() && w->selectedTab()->table());
    EXPECT_EQ(w->selectedTab()->table()->relation().schemaName, databases[0]);
    // The title names the database, because the tab shows a table from outside the window's own.
    // Without it this tab and the one opened before would read the same.
    EXPECT_EQ(w->selectedTab()->title(), databases[0] + "." + table);
    snapshot(window, "open-table-other-database");

    // After a USE, completion names the window's own table with its database: bare, the name
    // now reaches the other's.
    auto query = w->newQueryTab("use " + databases[2] + ";");
    query->run(true);
    ASSERT_TRUE(waitUntil([&] { return !query->isRunning(); }));
    // The session's database changes after the USE has run, so it is waited for. Asking for
    // completion earlier could still get the names as seen from _local.
    ASSERT_TRUE(waitUntil([&] { return w->sessionDatabase() == databases[2]; }));
    ASSERT_TRUE(showActive(window));
    const QStringList tables = itemTexts(completeAtEnd(window, *query, "delete from " + table),
                                         CompletionItem::Kind::table);
    // value(0) gives an empty string when the list is empty, so the check fails with its message
    // instead of reading past the end. The database chosen by USE comes first and its table is
    // inserted bare.
    EXPECT_EQ(tables.value(0), table + " " + databases[2] + " -> " + table)
        << tables.join(" | ").toStdString();
    // The window's own table must be in the list with its database written out. Its place isn't
    // checked, just that choosing it gives a name that still reaches it after the USE.
    EXPECT_TRUE(tables.contains(table + " " + databases[1] + " -> " + databases[1] + "." + table))
        << tables.join(" | ").toStdString();
    window.close();
}
