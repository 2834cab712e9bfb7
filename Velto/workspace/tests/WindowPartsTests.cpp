// The parts of a workspace window that need no server: screen fitting and the placer, the
// failure texts, the close guard, the SSH question sheet, the failure view's sign-in, the
// launch automation's switch and table names, and the passes of their own that the window's
// start and its view take their steps in.

#include "WorkspaceTestSupport.h"

#include "Velto/app/PassOfItsOwn.h"
#include "Velto/workspace/ConnectionFailedView.h"
#include "Velto/workspace/ConnectionFailure.h"
#include "Velto/workspace/LaunchAutomation.h"
#include "Velto/workspace/SSHQuestionSheet.h"
#include "Velto/workspace/WindowCloseGuard.h"
#include "Velto/workspace/WindowPlacement.h"

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Two screens side by side, Qt's top-left origin: a panel of 30 at the top of the first,
// a dock of 60 at the bottom of the second.
const ScreenFrames kLeft{QRectF(0, 0, 1000, 800), QRectF(0, 30, 1000, 770)};
// Its left edge lies on the first screen's right edge, x = 1000, so a point on that line shows
// which of two neighbours owns a shared side edge. The visible part ends at y = 840, the limit
// that frames placed low on this screen are pushed up to.
const ScreenFrames kRight{QRectF(1000, 0, 1600, 900), QRectF(1000, 0, 1600, 840)};
// One above the first: its bottom edge is the first's top edge.
const ScreenFrames kAbove{QRectF(0, -600, 1000, 600), QRectF(0, -600, 1000, 600)};

// One pass of the event loop, once the 1 ms timers started so far are due.
void runOnePass() {
    // The thread sleeps instead of waiting in an event loop, so nothing is delivered during the 3
    // ms. Whatever comes due is left for the single call below, which keeps the passes countable.
    QThread::msleep(3);
    // Without WaitForMoreEvents the call handles what is ready and returns, so a pass with nothing
    // due doesn't block the test.
    QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
}

// A QCoro task starts running inside the call, so "before" is in the list by the time the caller
// has its task. The list is held by reference and must outlive the coroutine. The window is not
// touched after the wait, because it may have been destroyed by then.
QCoro::Task<void> goOnInAPassOfItsOwn(QWidget* window, QStringList& ran) {
    ran << QStringLiteral("before");
    co_await passOfItsOwn(window);
    ran << QStringLiteral("after");
}

} // namespace

// The tab page's step ran in the pass that painted the window's frame built just before it
// (the frame's layout, delivered between the step's two timers, posted that paint), and the
// two together held the window past a frame.
TEST(PassOfItsOwn, AStepOfAWidgetWaitsForAPassInWhichItsWindowDidntPaint) {
    QWidget window;
    window.resize(200, 100);
    window.show();
    // Showing the window brings paints of its own. These passes let them drain, so that the paint
    // the step has to avoid later is the one the test asks for.
    for (int i = 0; i < 5; ++i) {
        runOnePass();
    }
    // The step is started for a child, while the paint that has to hold it back is the top-level
    // window's. The wait must therefore look at the widget's window and not at the widget alone.
    // The parent deletes the child.
    auto* view = new QWidget(&window);
    bool ran = false;
    runInPassOfItsOwn(view, [&] { ran = true; });
    runOnePass();
    // One pass is not enough even without a paint. This has to hold before the update below,
    // otherwise the paint would come too late to delay anything.
    ASSERT_FALSE(ran);
    // The update schedules a paint for the next pass, the second since the step was started. The
    // step must let that pass go by and run in the third, which has no paint.
    window.update(); // as that pass's layout would
    runOnePass();
    EXPECT_FALSE(ran) << "not in the pass of the window's paint";
    runOnePass();
    EXPECT_TRUE(ran);
}

// The window's start waits between its steps; closed meanwhile, it lets go of its session
// only once it goes on.
TEST(PassOfItsOwn, ACoroutineGoesOnInAPassOfItsOwnEvenWhenItsWindowIsGone) {
    // The window is held by a pointer so that it can be destroyed in the middle of the coroutine's
    // wait.
    auto window = std::make_unique<QWidget>();
    QStringList ran;
    auto task = goOnInAPassOfItsOwn(window.get(), ran);
    EXPECT_EQ(ran, QStringList{"before"});
    runOnePass();
    EXPECT_EQ(ran, QStringList{"before"});
    // The coroutine is suspended here and the plain pointer it passed on now dangles. The wait has
    // to notice that the window is gone and still resume. If it were dropped together with the
    // window, "after" would never be reached and whatever the coroutine's frame holds would stay
    // held.
    window.reset();
    runOnePass();
    runOnePass();
    EXPECT_EQ(ran, (QStringList{"before", "after"}));
}

// The point in the middle of the frame's top edge picks the screen, with the main screen as the
// fallback. The frame is then cut to that screen's visible size and moved inside it. For (1500,
// 700, 500, 400) the point is (1750, 700) on the second screen, and the bottom limit 840 gives y =
// 840 − 400 = 440, although the main index names the first.
TEST(FitFrameToScreen, FitsOntoTheScreenUnderTheTopCentre) {
    struct Row {
        const char* name;
        QRectF frame;
        QList<ScreenFrames> screens;
        // An index into the row's screens. No value and an index past the end (3 with one screen)
        // come to the same: there is no fallback and the frame is returned as it was.
        std::optional<qsizetype> main;
        QRectF expected;
    };
    // Shared edges decide the last rows. (800, 100, 400, 300) has its top centre at x = 1000,
    // which is the second screen's left edge, so x moves from 800 to 1000. (100, 0, 400, 300) has
    // it at y = 0, the bottom edge of the screen above, so the frame ends there: y = 0 − 300 =
    // −300.
    const Row rows[] = {
        {"inside stays", {100, 100, 400, 300}, {kLeft, kRight}, 0, {100, 100, 400, 300}},
        {"top-centre on the second screen fits there",
         {1500, 700, 500, 400},
         {kLeft, kRight},
         0,
         {1500, 440, 500, 400}},
        {"top-centre on no screen goes to the main screen",
         {5000, 5000, 300, 200},
         {kLeft, kRight},
         1,
         {2300, 640, 300, 200}},
        {"no screen and no main screen: unchanged",
         {5000, 5000, 300, 200},
         {},
         std::nullopt,
         {5000, 5000, 300, 200}},
        {"no screen holds it and the main index names none: unchanged",
         {5000, 5000, 300, 200},
         {kLeft},
         3,
         {5000, 5000, 300, 200}},
        {"wider than the visible frame: its width, at its left",
         {-50, 100, 1400, 300},
         {kLeft},
         0,
         {0, 100, 1000, 300}},
        {"taller than the visible frame: its height, at its top",
         {100, 10, 300, 2000},
         {kLeft},
         0,
         {100, 30, 300, 770}},
        {"under the dock is moved up",
         {1200, 700, 400, 300},
         {kLeft, kRight},
         0,
         {1200, 540, 400, 300}},
        {"past the right edge is moved left",
         {700, 100, 400, 300},
         {kLeft},
         0,
         {600, 100, 400, 300}},
        // The top edge counts as outside: a top-centre exactly on the first screen's top
        // edge belongs to the screen above it.
        {"top edge belongs to the screen above",
         {100, 0, 400, 300},
         {kLeft, kAbove},
         0,
         {100, -300, 400, 300}},
        {"top edge with no screen above goes to the main screen",
         {100, 0, 400, 300},
         {kLeft, kRight},
         1,
         {1000, 0, 400, 300}},
        {"left edge is inside, right edge outside",
         {800, 100, 400, 300},
         {kLeft, kRight},
         0,
         {1000, 100, 400, 300}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fitFrameToScreen(row.frame, row.screens, row.main), row.expected);
    }
}

TEST(WindowPlacer, AppliesThePendingFrameOnceAndHoldsItForOneSecond) {
    ManualClock clock;
    QWidget window;
    // Position and size both differ from the pending frame, so the check after apply() proves that
    // both were set.
    window.setGeometry(10, 10, 300, 200);
    window.show(); // move and resize events reach a shown window only
    int taken = 0;
    bool held = false;
    // The placer takes the frame while it is constructed, so the counter is already 1 before
    // apply(). The frame is expected back unchanged, which needs a test screen that holds it,
    // since fitting would shift it otherwise.
    WindowPlacer placer(
        &window,
        [&]() -> std::optional<QRectF> {
            ++taken;
            return QRectF(40, 50, 320, 240);
        },
        clock);
    // Replaces the question whether a mouse button is down, so the test can start and end a drag
    // without real input.
    placer.mouseButtonHeld = [&] { return held; };
    EXPECT_EQ(taken, 1);
    ASSERT_TRUE(placer.frameToApply());
    placer.apply();
    EXPECT_EQ(window.geometry(), QRect(40, 50, 320, 240));
    // Applying uses the frame up and starts the guarded second in the same call.
    EXPECT_FALSE(placer.frameToApply());
    EXPECT_TRUE(placer.isGuarding());

    clock.advance(std::chrono::milliseconds(500));
    // The check follows without any event processing in between, so the placer has to put the
    // window back from within this call, as the move reaches it.
    window.setGeometry(70, 80, 320, 240);
    EXPECT_EQ(window.geometry(), QRect(40, 50, 320, 240)) << "put back within the second";

    held = true;
    window.setGeometry(90, 90, 320, 240);
    EXPECT_EQ(window.geometry(), QRect(90, 90, 320, 240)) << "a drag is left alone";
    held = false;

    // Together with the 500 ms above the clock is now 1500 ms past apply(), beyond the one second
    // of guarding. The drag in between did not extend it.
    clock.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(placer.isGuarding());
    window.setGeometry(5, 5, 320, 240);
    EXPECT_EQ(window.geometry(), QRect(5, 5, 320, 240)) << "free after the second";
    placer.apply();
    EXPECT_EQ(window.geometry(), QRect(5, 5, 320, 240)) << "applied once only";
}

TEST(WindowPlacer, WithoutAPendingFrameTouchesNothing) {
    ManualClock clock;
    QWidget window;
    window.setGeometry(10, 10, 300, 200);
    WindowPlacer placer(
        &window, [] { return std::optional<QRectF>(); }, clock);
    placer.apply();
    EXPECT_EQ(window.geometry(), QRect(10, 10, 300, 200));
    EXPECT_FALSE(placer.isGuarding());
    // With nothing applied no timer may be left on the clock, as one would mean that a guard was
    // started for a window nobody placed.
    EXPECT_EQ(clock.pending(), 0);
}

TEST(WindowPlacer, TwoWindowsTakeOnlyTheirOwnFrameAndASecondPlacerGetsNone) {
    WorkspaceFixture f;
    AppModel& app = f.app();
    TabTransfer transfer;
    transfer.sourceProfileID = f.profile.id;
    // Each prepared window gets an ID of its own, under which its frame waits. The two frames
    // differ in every number, so a mix-up would show in the checks.
    const auto a = app.prepareTransferWindow(transfer, QRectF(10, 20, 400, 300));
    const auto b = app.prepareTransferWindow(transfer, QRectF(30, 40, 500, 350));
    ManualClock clock;
    QWidget wa, wb, wa2;
    WindowPlacer pa(
        &wa, [&] { return app.takePendingFrame(a.windowID); }, clock);
    WindowPlacer pb(
        &wb, [&] { return app.takePendingFrame(b.windowID); }, clock);
    // Asks for the first window's ID a second time, from another widget. The first placer took
    // that frame during its construction, so the order of these declarations matters: this one has
    // to come after it.
    WindowPlacer again(
        &wa2, [&] { return app.takePendingFrame(a.windowID); }, clock);
    // The expected value goes through the same fitting with the machine's own screens, so the
    // check holds whatever size the test screen has.
    EXPECT_EQ(pa.frameToApply(), fitFrameToScreen(QRectF(10, 20, 400, 300)));
    EXPECT_EQ(pb.frameToApply(), fitFrameToScreen(QRectF(30, 40, 500, 350)));
    EXPECT_FALSE(again.frameToApply());
}

TEST(ConnectionFailure, ClassifiesTitlesAndHints) {
    ConnectionProfile pg;
    pg.name = "Shop";
    pg.user = "alice";
    ConnectionProfile lite = ConnectionProfile::sqliteFile("/tmp/x.db", "Local file");
    // Copied before the engine is set, so this profile shares its name and user with the first
    // one, which is left without an engine.
    ConnectionProfile maria = pg;
    maria.setEngine(DatabaseEngine::mysql);
    // Builds an error with an optional SQLSTATE. Rows that leave the state out test what the
    // message text and the kind decide by themselves.
    auto error = [](PGError::Kind kind, QString message, std::optional<QString> state = {}) {
        PGError e{kind, std::move(message)};
        e.sqlState = std::move(state);
        return e;
    };
    using K = PGError::Kind;
    struct Row {
        const char* name;
        PGError error;
        ConnectionProfile profile;
        bool signIn;
        bool missing;
        QString title;
        // The text "nothing" is a marker that skips the hint check for that row. No value is a
        // real expectation: the failure must come without a hint.
        std::optional<QString> hint;
    };
    // State 28000 stands in three rows with different results: a missing password is a sign-in
    // failure, a missing pg_hba entry and an unknown role are not. The state alone can't classify,
    // the message has to be read too. In the timeout row the kind wins over the words "connection
    // refused", which would otherwise give the hint about nothing listening.
    const Row rows[] = {
        {"no password supplied", error(K::connectionFailed, "fe_sendauth: no password supplied"),
         pg, true, true, "Sign in to Shop", "nothing"},
        {"MySQL remark in upper case",
         error(K::connectionFailed, "Access denied for user 'bob'@'localhost' (using password: NO)",
               "28000"),
         maria, true, true, "Sign in to Shop", "nothing"},
        {"wrong password",
         error(K::connectionFailed, "FATAL:  password authentication failed for user \"alice\"",
               "28P01"),
         pg, true, false, "Couldn’t sign in to Shop", "Check the user name and password."},
        {"pg_hba entry",
         error(K::connectionFailed,
               "FATAL:  no pg_hba.conf entry for host \"10.0.0.1\", user \"alice\"", "28000"),
         pg, false, false, "Couldn’t connect to Shop",
         "The server isn’t configured to accept this user from your address (pg_hba.conf)."},
        {"unknown role is not a sign-in failure",
         error(K::connectionFailed, "FATAL:  role \"bob\" does not exist", "28000"), pg, false,
         false, "Couldn’t connect to Shop", std::nullopt},
        {"SQLite never signs in", error(K::connectionFailed, "authentication failed"), lite, false,
         false, "Couldn’t connect to Local file", std::nullopt},
        {"timeout whatever the message", error(K::timeout, "connection refused after a while"), pg,
         false, false, "Couldn’t connect to Shop",
         "The server didn’t answer. Check the host, port, VPN and firewall."},
        {"refused",
         error(K::connectionFailed,
               "connection to server at \"127.0.0.1\", port 1 failed: Connection refused"),
         pg, false, false, "Couldn’t connect to Shop",
         "Nothing is listening on that host and port. Is the server running?"},
        {"certificate", error(K::connectionFailed, "SSL error: certificate verify failed"), pg,
         false, false, "Couldn’t connect to Shop",
         "The server’s certificate isn’t trusted. Edit the connection to choose its CA "
         "certificate, or set TLS to “Require” if you trust the network."},
        {"unknown database",
         error(K::connectionFailed, "FATAL:  database \"nope\" does not exist", "3D000"), pg, false,
         false, "Couldn’t connect to Shop",
         "The database name is wrong, or you don’t have access to it."},
        {"unknown host", error(K::connectionFailed, "could not translate host name \"x\""), pg,
         false, false, "Couldn’t connect to Shop", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ConnectionFailure::isSignInFailure(row.error, row.profile), row.signIn);
        EXPECT_EQ(ConnectionFailure::isPasswordMissing(row.error, row.profile), row.missing);
        EXPECT_EQ(ConnectionFailure::title(row.error, row.profile), row.title);
        // A row without a hint also passes this condition, as an empty optional differs from the
        // marker, so its missing hint is really compared.
        if (row.hint != QString("nothing")) {
            EXPECT_EQ(ConnectionFailure::hint(row.error), row.hint);
        }
    }
}

TEST(ConnectionFailure, MessageLinesAreTrimmedAndBlankOnesDropped) {
    // Splitting gives five lines, of which the empty one, the one with just a tab and the one
    // after the last break are dropped. Trimming works on the ends of a line: the two spaces
    // inside "FATAL:  x" stay.
    EXPECT_EQ(ConnectionFailure::displayMessage("  FATAL:  x \n\n\t\n\tDETAIL: y\t\n"),
              "FATAL:  x\nDETAIL: y");
    EXPECT_EQ(ConnectionFailure::displayMessage(""), "");
    ConnectionProfile p;
    p.name = "Shop";
    // Without a user name the label falls back to the connection's name. Once the user is set
    // below, it takes precedence.
    EXPECT_EQ(ConnectionFailure::passwordLabel(p), "Password for Shop");
    p.user = "alice";
    EXPECT_EQ(ConnectionFailure::passwordLabel(p), "Password for alice");
}

TEST(ConnectionFailedView, SignsInOnlyWithAPasswordAndKeepsOnlyWhenAllowed) {
    ConnectionProfile pg;
    pg.name = "Shop";
    pg.user = "alice";
    PGError wrong{PGError::Kind::connectionFailed, "password authentication failed"};
    wrong.sqlState = "28P01";
    // Both settings run through the same steps, because the keep flag that reaches the callback
    // depends on whether the box exists.
    for (const bool canKeep : {true, false}) {
        SCOPED_TRACE(canKeep ? "may keep" : "may not keep");
        QList<std::pair<QString, bool>> calls;
        int retries = 0;
        // The callbacks are for a retry, for signing in with a password and its keep flag, and a
        // third that is left null. The calls are recorded so that the checks can tell the first
        // two apart.
        ConnectionFailedView view(pg, wrong, canKeep,
                                  {[&] { ++retries; },
                                   [&](const QString& p, bool keep) {
                                       calls.append({p, keep});
                                   },
                                   nullptr});
        EXPECT_TRUE(view.isSignInFailure());
        EXPECT_EQ(view.defaultButton()->text(), "Connect");
        EXPECT_FALSE(view.defaultButton()->isEnabled());
        EXPECT_EQ(view.keepBox() != nullptr, canKeep);
        EXPECT_EQ(view.editButton(), nullptr) << "no stored profile, no Edit Connection…";
        // Emitting the signal stands for pressing Return in the field. That path goes around the
        // disabled button, so the empty password has to be turned away there as well.
        emit view.passwordField()->returnPressed();
        EXPECT_TRUE(calls.isEmpty()) << "an empty field signs in with nothing";
        view.passwordField()->setText("secret");
        EXPECT_TRUE(view.defaultButton()->isEnabled());
        view.defaultButton()->click();
        ASSERT_EQ(calls.size(), 1);
        // Where the box is offered it starts ticked, so an untouched view passes true. Without the
        // box the flag has to be false.
        EXPECT_EQ(calls[0], std::pair(QString("secret"), canKeep));
        EXPECT_EQ(retries, 0);
    }
}

TEST(WindowCloseGuard, AsksOnlyWithUnsavedWorkAndForgetsARefusedDiscard) {
    QStringList work;
    bool refuse = false;
    // Counts the close events that get as far as the window itself. A close the guard stops leaves
    // the count alone, and the refuse flag lets the window turn down a close that the guard let
    // through.
    struct Window : QMainWindow {
        bool* refuse = nullptr;
        int closes = 0;
        void closeEvent(QCloseEvent* e) override {
            if (*refuse) {
                e->ignore();
            } else {
                ++closes;
                e->accept();
            }
        }
    };
    Window window;
    window.refuse = &refuse;
    window.setWindowTitle("Shop");
    window.show();
    // The guard asks for the list of unsaved work at the time of a close, so the test changes the
    // list between closes without telling the guard.
    WindowCloseGuard guard(&window, [&] { return work; });

    EXPECT_TRUE(window.close()) << "nothing unsaved closes at once";
    EXPECT_FALSE(guard.alert());
    window.show();

    work = {"An open transaction", "A running query"};
    // The close fails at once and the question stays open beside the window. close() does not wait
    // for the answer, so the test can go on and press the alert's buttons.
    EXPECT_FALSE(window.close());
    ASSERT_TRUE(guard.alert());
    EXPECT_EQ(guard.alert()->text(), "Close “Shop” and discard unsaved work?");
    EXPECT_EQ(guard.alert()->informativeText(), "• An open transaction\n• A running query");
    // Still the one close from before there was work: the event that raised the question didn't
    // reach the window.
    EXPECT_EQ(window.closes, 1);
    guard.alert()->button(QMessageBox::Cancel)->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible()) << "Cancel keeps the window";
    EXPECT_FALSE(guard.confirmed());

    // Discard, but the window itself refuses the renewed close: the choice is forgotten.
    refuse = true;
    EXPECT_FALSE(window.close());
    ASSERT_TRUE(waitUntil([&] { return guard.alert() != nullptr; }));
    QList<QAbstractButton*> buttons = guard.alert()->buttons();
    // The button is found by its label, as it has no standard button ID the test could ask for.
    // Changing the label means changing it here too.
    auto discard = std::find_if(buttons.begin(), buttons.end(), [](QAbstractButton* b) {
        return b->text() == "Discard and Close";
    });
    ASSERT_NE(discard, buttons.end());
    (*discard)->click();
    ASSERT_TRUE(waitUntil([&] { return !guard.alert(); }));
    // The renewed close may come in a later pass than the one in which the alert disappears. These
    // passes give it time to be tried and refused before the state is checked.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(guard.confirmed()) << "a close that did not happen must ask again";

    refuse = false;
    // The window would accept now, yet the close fails again: the earlier choice is gone, so the
    // question has to be answered anew.
    EXPECT_FALSE(window.close());
    ASSERT_TRUE(guard.alert());
    buttons = guard.alert()->buttons();
    discard = std::find_if(buttons.begin(), buttons.end(),
                           [](QAbstractButton* b) { return b->text() == "Discard and Close"; });
    (*discard)->click();
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    // The second count is the confirmed close. The refused one in between was not counted.
    EXPECT_EQ(window.closes, 2);
    EXPECT_TRUE(guard.confirmed());
    window.show();
    // The work list still has its two entries, so it is the kept confirmation that lets this close
    // through.
    EXPECT_TRUE(window.close()) << "after Discard and Close nothing is asked again";
}

TEST(WindowCloseGuard, AnEmptyTitleLeavesNothingBetweenTheQuotes) {
    EXPECT_EQ(WindowCloseGuard::messageFor(""), "Close “” and discard unsaved work?");
}

TEST(SSHQuestionSheet, ShowsEachKindWithItsTitleFieldAndAnswer) {
    struct Row {
        const char* name;
        SSHQuestion::Kind kind;
        QString prompt;
        // Whether the secret can be stored at all. With false the sheet shows no box and must
        // answer with a remember flag of false.
        bool canRemember;
        QString title;
        QString icon;
        QString fieldLabel; // empty: no field
        QString remember;   // empty: no checkbox
        QString button;
    };
    // Both stored kinds of secret share one question kind, so the wording is chosen from the
    // prompt: "Enter passphrase for key" gives the key's title, icon and label, the other prompts
    // the password's, with the host in the title.
    const Row rows[] = {
        {"password", SSHQuestion::Kind::secret, "bob@db's password: ", true,
         "SSH password for db.example.com", "lock.fill", "Password", "Save in keyring", "Connect"},
        {"passphrase", SSHQuestion::Kind::secret, "Enter passphrase for key 'id': ", true,
         "Unlock your SSH key", "key.fill", "Passphrase", "Save the passphrase in the keyring",
         "Connect"},
        {"no secret store", SSHQuestion::Kind::secret, "Password: ", false,
         "SSH password for db.example.com", "lock.fill", "Password", "", "Connect"},
        {"host key", SSHQuestion::Kind::confirmation, "Are you sure (yes/no)?", true,
         "SSH needs your confirmation", "questionmark.circle", "", "", "Continue"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QList<std::pair<std::optional<QString>, bool>> answers;
        SSHQuestionSheet sheet(SSHQuestion(row.kind, row.prompt, "db.example.com"), row.canRemember,
                               [&](std::optional<QString> t, bool r) {
                                   answers.append({t, r});
                               });
        EXPECT_EQ(sheet.titleLabel()->text(), row.title);
        EXPECT_EQ(SSHQuestionSheet::iconFor(sheet.question()), row.icon);
        // The picture was read out by its symbol's name ("key.fill").
        for (const QWidget* part : sheet.findChildren<QWidget*>()) {
            EXPECT_NE(part->accessibleName(), row.icon) << part->metaObject()->className();
        }
        EXPECT_EQ(sheet.defaultButton()->text(), row.button);
        if (row.fieldLabel.isEmpty()) {
            EXPECT_FALSE(sheet.field());
            // A confirmation has no text to give, so submitting it answers "yes", the word the
            // prompt asks for. The remember flag is false although this row could remember.
            sheet.submit();
            ASSERT_EQ(answers.size(), 1);
            EXPECT_EQ(answers[0], std::pair(std::optional<QString>("yes"), false));
            continue;
        }
        ASSERT_TRUE(sheet.field());
        EXPECT_EQ(sheet.field()->placeholderText(), row.fieldLabel);
        if (row.remember.isEmpty()) {
            EXPECT_FALSE(sheet.rememberBox());
        } else {
            ASSERT_TRUE(sheet.rememberBox());
            EXPECT_EQ(sheet.rememberBox()->text(), row.remember);
            EXPECT_EQ(sheet.rememberBox()->toolTip(), "Saved once the tunnel opens with it");
        }
        EXPECT_FALSE(sheet.defaultButton()->isEnabled());
        // Submitting directly goes around the disabled button, so the sheet itself has to hold
        // back an empty secret.
        sheet.submit();
        EXPECT_TRUE(answers.isEmpty()) << "an empty secret answers nothing";
        sheet.field()->setText("pw");
        sheet.submit();
        ASSERT_EQ(answers.size(), 1);
        // Nobody touched the box, so a remember flag equal to canRemember means that the box
        // starts ticked where it exists.
        EXPECT_EQ(answers[0], std::pair(std::optional<QString>("pw"), row.canRemember));
    }
}

TEST(SSHQuestionSheet, EscapeDismissesWithoutAnAnswerOfItsOwn) {
    int answers = 0, dismissals = 0;
    SSHQuestionSheet sheet(SSHQuestion(SSHQuestion::Kind::secret, "Password:", "h"), true,
                           [&](std::optional<QString>, bool) { ++answers; });
    QObject::connect(&sheet, &SSHQuestionSheet::dismissed, [&] { ++dismissals; });
    // In a dialog Escape ends in reject(), which is called directly here. The answer callback
    // stays silent and the signal comes once, so whoever opened the sheet has to settle the
    // question from the signal.
    sheet.reject();
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(dismissals, 1);
}

TEST(LaunchAutomation, UnattendedOptionsNeedTheSwitch) {
    LaunchOptions o;
    o.query = "DELETE FROM t";
    o.runQuery = true;
    o.explain = true;
    o.assistantSend = true;
    o.demoEdits = true;
    o.openTables = {"users"};
    o.palette = true;
    // Four flags that would run or change something by themselves are cleared. The query text, the
    // tables to open and the palette pass through, as they do no more than open things.
    const LaunchOptions off = LaunchAutomation::allowed(o, false);
    EXPECT_FALSE(off.runQuery);
    EXPECT_FALSE(off.explain);
    EXPECT_FALSE(off.assistantSend);
    EXPECT_FALSE(off.demoEdits);
    EXPECT_EQ(off.query, o.query) << "opening a tab with the text runs nothing";
    EXPECT_EQ(off.openTables, o.openTables);
    EXPECT_TRUE(off.palette);
    EXPECT_EQ(LaunchAutomation::allowed(o, true), o);

    // The variable is read anew at each call, since the result follows the three changes here. It
    // belongs to the whole process, so it is removed at the end to keep it from the tests that run
    // later.
    qputenv("VELTO_AUTOMATION", "yes");
    EXPECT_FALSE(LaunchAutomation::switchOn()) << "only \"1\" turns it on";
    qputenv("VELTO_AUTOMATION", "1");
    EXPECT_TRUE(LaunchAutomation::switchOn());
    qunsetenv("VELTO_AUTOMATION");
    EXPECT_FALSE(LaunchAutomation::switchOn());
}

TEST(LaunchAutomation, TableNamesSplitAtTheFirstDot) {
    using Name = std::optional<std::pair<QString, QString>>;
    struct Row {
        const char* entry;
        Name expected;
    };
    // Text after the first dot stays whole, so "a.b.c" is table "b.c" in schema "a". An empty side
    // counts as not given: ".orders" and "orders." both fall back to the default schema, and with
    // no name left on either side there is no result.
    const Row rows[] = {
        {"sales.orders", std::pair<QString, QString>("sales", "orders")},
        {"a.b.c", std::pair<QString, QString>("a", "b.c")},
        {"orders", std::pair<QString, QString>("public", "orders")},
        {".orders", std::pair<QString, QString>("public", "orders")},
        {"orders.", std::pair<QString, QString>("public", "orders")},
        {".", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        EXPECT_EQ(LaunchAutomation::tableName(row.entry, "public"), row.expected);
    }
}
