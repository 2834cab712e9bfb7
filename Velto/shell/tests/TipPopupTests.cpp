// The tips fed and shown: the windows' hooks donate the tips' events, a due tip shows in a
// popup over its anchor in the front window only, and the What's New window opens once
// after an update. A temporary defaults store and a fake clock throughout.

#include "../../app/tests/AppModelTestSupport.h"
#include "Velto/app/LaunchOptions.h"
#include "Velto/app/PassOfItsOwn.h"
#include "Velto/shell/TipHooks.h"
#include "Velto/shell/WhatsNewView.h"
#include "Velto/shell/WindowTips.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/table/TableTab.h"
#include "Velto/tips/AppTips.h"
#include "Velto/tips/TipWindows.h"
#include "Velto/updates/ReleaseNotes.h"
#include "Velto/welcome/WelcomeModel.h"
#include "platform/TipsEngine.h"
#include "platform/UserDefaults.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using AppTips::Tip;
using velto::test::expectReadableEverywhere;

namespace {

// Handling one event can post another, as when a resize posts a layout request, so five passes are
// made where a single one could leave work queued. It doesn't wait for timers: a test of something
// delayed needs QTest::qWait as well.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

// Keeps the pictures the report describes under the build folder, beside the program: never
// where the test happens to be started.
QString snapshotPath(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/tips");
    // Saving a picture doesn't create missing folders, so the path is made first. mkpath also
    // succeeds when the folder is already there, so tests can call this in any order.
    QDir().mkpath(dir);
    return dir + u'/' + name;
}

// The tips state of one test, shared by its windows. Members are built in the order declared, and
// that order matters: the defaults file lies in dir, and the engine takes both defaults and clock.
// Destruction runs backwards, so the folder goes last. The engine's clock function holds this, so
// the object must stay where it was built.
struct Tips {
    explicit Tips(bool automated = false) {
        AppTips::registerTips(engine);
        LaunchOptions launch;
        launch.isAutomated = automated;
        AppTips::configure(launch, engine, defaults, true, dir.filePath(QStringLiteral("auto")));
    }
    // Asks the engine alone, with no window involved, so the hook tests can tell that a tip is due
    // without a popup being shown.
    bool due(Tip tip) const { return engine.shouldDisplay(AppTips::identifier(tip)); }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    // Read through the engine's function rather than handed over as a value, so a test changes the
    // day by assigning here. The assignment itself tells the engine nothing; call refresh() after
    // it.
    QDateTime clock = QDateTime(QDate(2026, 12, 28), QTime(10, 0));
    TipsEngine engine{defaults, [this] { return clock; }};
    TipWindows windows;
};

// A window like a workspace window: a toolbar row with the query run controls and the tab
// strip, over an empty page.
struct Window {
    // Stretches on both sides of the run button keep it midway in the space right of the strip, so
    // it moves when the row's contents change. The page takes all the spare height, which leaves
    // the bar as tall as its contents need. The object names matter: the environment carries no
    // anchor widget, and the tests find the run button by its name.
    Window(Tips& tips, const QString& title) : id(QUuid::createUuid()) {
        window.setWindowTitle(title);
        auto* central = new QWidget;
        auto* column = new QVBoxLayout(central);
        auto* bar = new QWidget;
        auto* row = new QHBoxLayout(bar);
        auto* strip = new QLabel(QStringLiteral("Query 1   Query 2"));
        strip->setObjectName(QStringLiteral("tabStrip"));
        row->addWidget(strip);
        row->addStretch(1);
        auto* run = new QPushButton(QStringLiteral("▶ Run"));
        run->setObjectName(QStringLiteral("runControls"));
        row->addWidget(run);
        row->addStretch(1);
        column->addWidget(bar);
        auto* page = new QLabel(QStringLiteral("SELECT * FROM orders;"));
        page->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        column->addWidget(page, 1);
        window.setCentralWidget(central);
        window.resize(720, 420);
        WindowTips::Environment env;
        env.engine = &tips.engine;
        // Windows built on the same Tips share this registry, which records a tip's owner by
        // window id. The id therefore has to differ from window to window.
        env.windows = &tips.windows;
        env.window = id;
        // The constructor's parameter hides the member of the same name, so this-> is needed to
        // reach the member.
        this->tips = new WindowTips(&window, std::move(env));
    }
    void front() {
        window.show();
        window.raise();
        window.activateWindow();
        // activateWindow is a request that the platform may not grant, so the application is told
        // directly too. The wait then confirms it before a test relies on this window being in
        // front.
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        settle();
    }
    // Null when this window has no popup for the tip, which is how the tests tell that it isn't
    // shown here.
    TipPopup* popup(Tip tip) const { return tips->popup(tip); }

    QUuid id;
    QMainWindow window;
    WindowTips* tips = nullptr;
};

} // namespace

TEST(TipHooks, WindowEventsAndFinishedStatementsReachTheEngine) {
    Tips t;
    WorkspaceModel::Environment env;
    QList<QueryEditorModel::HistoryEntry> recorded;
    // Set before install, which must keep the handler already there and add its own work to it:
    // recorded grows only if this one is still called.
    env.recordHistory = [&](const QueryEditorModel::HistoryEntry& e) { recorded << e; };
    TipHooks::install(env, t.engine);

    EXPECT_FALSE(t.due(Tip::assistant));
    QueryEditorModel::HistoryEntry failed;
    failed.sql = QStringLiteral("SELEC 1");
    env.recordHistory(failed);
    EXPECT_TRUE(t.due(Tip::assistant)) << "due after the first failed statement";
    EXPECT_EQ(recorded.size(), 1) << "the history still records it";

    QueryEditorModel::HistoryEntry done;
    // The failed entry left this flag alone, so an entry counts as failed unless it is set.
    done.succeeded = true;
    for (int i = 0; i < 3; ++i) {
        env.recordHistory(done);
    }
    // Each entry gives one event or the other, not both: one failed and three finished statements
    // make 3 and 1, not 4 and 1.
    EXPECT_EQ(t.engine.donationCount(QString::fromLatin1(AppTips::ranQuery)), 3);
    EXPECT_EQ(t.engine.donationCount(QString::fromLatin1(AppTips::queryFailed)), 1);

    for (int i = 0; i < 6; ++i) {
        env.tipEvent(QStringLiteral("openedTab"));
    }
    EXPECT_TRUE(t.due(Tip::tabs));
    env.tipActedOn(QStringLiteral("TabsTip"));
    EXPECT_FALSE(t.due(Tip::tabs)) << "the feature was used";
    // Checked besides due(), since a tip can stop being due for other reasons, such as another tip
    // having been shown that day.
    EXPECT_TRUE(t.engine.isInvalidated(QStringLiteral("TabsTip")));
}

TEST(TipHooks, ATableTabsFiltersAndReviewsCloseTheirTips) {
    using Act = std::function<void(TableBrowserModel&)>;
    const struct {
        const char* what;
        Tip tip;
        Act act;
    } cases[] = {
        {"the filter bar toggled", Tip::filter, [](TableBrowserModel& m) { m.toggleFilters(); }},
        {"filtering begun", Tip::filter, [](TableBrowserModel& m) { m.beginFiltering(); }},
        {"the data review", Tip::review, [](TableBrowserModel& m) { m.setShowReview(true); }},
        {"the structure review", Tip::review,
         [](TableBrowserModel& m) {
             m.setMode(TableTabModel::Mode::structure);
             // The structure model is expected only once the mode has been switched, so the order
             // of these steps matters. Its review flag is a separate one from the table model's
             // own, used in the case before.
             ASSERT_NE(m.structure(), nullptr);
             m.structure()->setShowReview(true);
         }},
    };
    for (const auto& c : cases) {
        // Fresh for each case: two cases share the filter tip and two the review tip, so with one
        // engine the second of each pair would start with its tip already invalidated.
        Tips t;
        WorkspaceModel::Environment env;
        std::shared_ptr<TableBrowserModel> table;
        env.makeTableModel = [&](const std::shared_ptr<DatabaseSession>& session,
                                 const CatalogRelation& relation,
                                 const QList<ColumnFilter>& filters) {
            // Kept in the outer variable because the factory returns the base type, while the
            // cases act on a TableBrowserModel. It also keeps the model alive, as the caller below
            // drops the returned pointer.
            table = TableTab::make(session, relation, filters, 100);
            return std::static_pointer_cast<TableTabModel>(table);
        };
        TipHooks::install(env, t.engine);
        CatalogRelation relation;
        relation.schemaName = QStringLiteral("public");
        relation.name = QStringLiteral("orders");
        env.makeTableModel(DatabaseSession::create(ConnectionProfile(), PGConnectionConfig()),
                           relation, {});
        ASSERT_TRUE(table);
        // Making a table model must not count as using a feature. Without this check a hook that
        // fired at once would pass every case.
        for (const Tip other : AppTips::allTips()) {
            EXPECT_FALSE(t.engine.isInvalidated(AppTips::identifier(other))) << c.what;
        }
        c.act(*table);
        EXPECT_TRUE(t.engine.isInvalidated(AppTips::identifier(c.tip))) << c.what;
        table->setShowReview(false);
        table->setShowFilters(false);
    }
}

TEST(WindowTips, InAWindowNarrowerThanTheTipTheTipNarrowsToFit) {
    // The tip kept its full width and ran past the window's side, its text cut off.
    Tips t;
    Window w(t, QStringLiteral("narrow"));
    w.front();
    for (int i = 0; i < 3; ++i) {
        t.engine.donate(QString::fromLatin1(AppTips::ranQuery));
    }
    settle();
    TipPopup* popup = w.popup(Tip::explain);
    ASSERT_NE(popup, nullptr);
    // Taken while the window is 720 wide, as the measure for the narrowed tip.
    const int full = popup->width();
    w.window.resize(240, 420);
    settle();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_LT(popup->width(), full);
    // The popup's geometry is in the window's coordinates, so the window's area starts at 0,0. At
    // 240 wide, a tip at x 10 may be at most 230 wide.
    EXPECT_TRUE(QRect(QPoint(0, 0), w.window.size()).contains(popup->geometry()))
        << popup->geometry().x() << "+" << popup->width() << " in " << w.window.width();
    auto* message = popup->findChild<QLabel*>(QStringLiteral("tipMessage"));
    ASSERT_NE(message, nullptr);
    // Wrapped text needs more height as it narrows, so the label must be at least as tall as its
    // text requires at its present width.
    EXPECT_LE(message->heightForWidth(message->width()), message->height()) << "every line shown";
}

TEST(WindowTips, ATipFollowsItsAnchorWhenOnlyTheAnchorMoves) {
    // Mended: in a 900 px window the pending bar put its buttons under its capsule after the
    // window's resize had placed the review tip, and the tip stayed where the bar had been,
    // over the capsule. A tip is placed again whenever its anchor moves or grows.
    Tips t;
    Window w(t, QStringLiteral("moving anchor"));
    w.front();
    for (int i = 0; i < 3; ++i) {
        t.engine.donate(QString::fromLatin1(AppTips::ranQuery));
    }
    settle();
    TipPopup* popup = w.popup(Tip::explain);
    ASSERT_NE(popup, nullptr);
    auto* run = w.window.findChild<QPushButton*>(QStringLiteral("runControls"));
    ASSERT_NE(run, nullptr);
    // Measures both afresh at each call, in the window's coordinates. QRect's bottom is the last
    // row inside: a button at y 10 and 30 tall ends at 39, so a tip starting at 40 passes. The 2
    // px allow for rounding when centring.
    const auto below = [&] {
        const QRect at(run->mapTo(&w.window, QPoint(0, 0)), run->size());
        return popup->geometry().top() > at.bottom() &&
               std::abs(popup->geometry().center().x() - at.center().x()) <= 2;
    };
    ASSERT_TRUE(below());
    // The row grows taller without the window changing: the button moves down and right.
    auto* row = static_cast<QHBoxLayout*>(run->parentWidget()->layout());
    auto* tall = new QLabel(QStringLiteral("a\nb\nc\nd"));
    // The stretches on either side of the button shrink equally, so it moves right by about half
    // the width added: 160 and a gap shift it a little over 80.
    row->insertWidget(0, tall);
    tall->setFixedWidth(160);
    settle();
    settle();
    EXPECT_TRUE(below()) << "the tip stays under the button it is about";
}

TEST(WindowTips, OnlyTheFrontWindowShowsTheTip) {
    Tips t;
    Window first(t, QStringLiteral("first"));
    Window second(t, QStringLiteral("second"));
    // Clear of the first window, which is 720 wide.
    second.window.move(760, 0);
    // Both windows take a turn in front, so the second has been shown and active before the tip
    // falls due, and the first ends up active.
    second.front();
    first.front();
    EXPECT_EQ(first.popup(Tip::explain), nullptr) << "nothing due yet";

    for (int i = 0; i < 3; ++i) {
        t.engine.donate(QString::fromLatin1(AppTips::ranQuery));
    }
    settle();
    TipPopup* popup = first.popup(Tip::explain);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(second.popup(Tip::explain), nullptr);
    EXPECT_EQ(t.windows.owner(QStringLiteral("ExplainTip")), first.id);
    EXPECT_TRUE(t.engine.isShown(QStringLiteral("ExplainTip")));
    EXPECT_EQ(popup->findChild<QLabel*>(QStringLiteral("tipTitle"))->text(), "Why is it slow?");
    // Below the run controls, the arrow pointing up at them.
    QWidget* anchor = first.window.findChild<QWidget*>(QStringLiteral("runControls"));
    EXPECT_EQ(popup->arrowEdge(), Qt::TopEdge);
    // The point at the button's full height is the first row below it.
    EXPECT_GE(popup->y(), anchor->mapTo(&first.window, QPoint(0, anchor->height())).y());
    const QString picture = snapshotPath(QStringLiteral("tip-popup.png"));
    EXPECT_TRUE(first.window.grab().save(picture)) << picture.toStdString();
    expectReadableEverywhere(first.window, QStringLiteral("TipPopupTests.cpp:212"));

    // The other window in front shows nothing, also after the owner closes.
    second.front();
    EXPECT_EQ(second.popup(Tip::explain), nullptr);
    EXPECT_EQ(first.popup(Tip::explain), nullptr) << "a window in the back shows no tip";
    first.window.close();
    second.front();
    EXPECT_EQ(second.popup(Tip::explain), nullptr);
}

TEST(WindowTips, OneNewTipADayAndClosingEndsIt) {
    Tips t;
    Window w(t, QStringLiteral("w"));
    w.front();
    for (int i = 0; i < 3; ++i) {
        t.engine.donate(QString::fromLatin1(AppTips::ranQuery));
    }
    for (int i = 0; i < 6; ++i) {
        t.engine.donate(QString::fromLatin1(AppTips::openedTab));
    }
    settle();
    const bool explain = w.popup(Tip::explain) != nullptr;
    const bool tabs = w.popup(Tip::tabs) != nullptr;
    // Which tip comes first is left open. Unequal flags mean exactly one is up, so this fails for
    // both and for neither.
    EXPECT_NE(explain, tabs) << "one new tip today";

    const Tip shown = explain ? Tip::explain : Tip::tabs;
    const Tip waiting = explain ? Tip::tabs : Tip::explain;
    t.clock = t.clock.addDays(1);
    // Makes the engine look at the moved clock, now 29 December, and decide again what is due.
    t.engine.refresh();
    settle();
    EXPECT_NE(w.popup(waiting), nullptr) << "the next day brings the other one";

    // Yesterday's tip is still up beside the new one, so its own close button can be clicked.
    QTest::mouseClick(w.popup(shown)->findChild<QToolButton*>(QStringLiteral("tipClose")),
                      Qt::LeftButton);
    settle();
    EXPECT_EQ(w.popup(shown), nullptr);
    // Tells a closed tip from one merely hidden, as happens when its window goes to the back.
    EXPECT_TRUE(t.engine.isClosed(AppTips::identifier(shown)));
}

TEST(WindowTips, AnAutomatedLaunchShowsNone) {
    Tips t(true);
    t.defaults.set(QString::fromLatin1(AppTips::resetAtLaunchKey), true);
    Window w(t, QStringLiteral("w"));
    w.front();
    // One failure and six opened tabs make the assistant and tabs tips due in an ordinary launch,
    // as the hooks test shows, so the absence of popups here comes from the automated launch.
    t.engine.donate(QString::fromLatin1(AppTips::queryFailed));
    for (int i = 0; i < 6; ++i) {
        t.engine.donate(QString::fromLatin1(AppTips::openedTab));
    }
    settle();
    for (const Tip tip : AppTips::allTips()) {
        EXPECT_EQ(w.popup(tip), nullptr) << AppTips::identifier(tip).toStdString();
    }
}

TEST(WhatsNew, TheWelcomeWindowOpensItOnceAfterAnUpdate) {
    struct Row {
        const char* name;
        bool option;
        int opened; // over two showings of the welcome window
        std::optional<QString> storedAfter;
    };
    // In the first row the first showing opens the notes and stores 1.10, so the second finds
    // nothing new. In the second the option opens them at both showings, even in an automated
    // launch, and leaves 1.9 stored.
    const Row rows[] = {
        {"1.9 to 1.10", false, 1, QStringLiteral("1.10")},
        {"-VeltoWhatsNew", true, 2, QStringLiteral("1.9")},
    };
    const std::vector<ReleaseNotes> notes = {{QStringLiteral("1.10"), std::nullopt, {}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LaunchOptions launch;
        launch.whatsNew = row.option;
        launch.isAutomated = row.option;
        test::ModelFixture f(launch);
        f.defaults->set(QString::fromLatin1(ReleaseNotes::lastSeenKey), std::string("1.9"));
        // This state belongs to the class, not to one model, so it would carry over from the row
        // before.
        WelcomeModel::resetLaunchHandled();
        QStringList windows;
        // Records the ids of the windows asked for instead of opening them.
        WelcomeModel model(*f.model, *f.defaults, [&](const QString& id) { windows << id; });
        UserDefaults& defaults = *f.defaults;
        model.releaseNotesDue = [&] {
            return ReleaseNotes::shouldShow(launch, defaults, QStringLiteral("1.10"), notes);
        };
        model.appeared();
        settle();
        EXPECT_TRUE(windows.isEmpty()) << "once the frame is on screen";
        EXPECT_EQ(defaults.stringValue(QString::fromLatin1(ReleaseNotes::lastSeenKey)),
                  std::optional<QString>(QStringLiteral("1.9")))
            << "the version is stored once the frame is on screen";
        model.appeared();
        // Both showings are still waiting out their delay here, so the count that follows covers
        // the two together.
        QTest::qWait(int(2 * kFrameShownDelay.count()));
        EXPECT_EQ(windows.count(QStringLiteral("whatsNew")), row.opened);
        EXPECT_EQ(defaults.stringValue(QString::fromLatin1(ReleaseNotes::lastSeenKey)),
                  row.storedAfter);
    }
}

TEST(WhatsNew, TheWindowListsTheNotes) {
    const std::vector<ReleaseNotes> notes = ReleaseNotes::decode(R"([
        {"version": "1.10", "title": "Autumn", "items": [
            {"symbol": "sparkles", "tint": "purple", "title": "Ask about errors",
             "detail": "A failed statement offers the assistant, which explains it and suggests a fix."},
            {"symbol": "checklist", "tint": "Purple", "title": "Review before commit",
             "detail": "Pending edits wait until you review what will run."}]},
        {"version": "1.9", "items": [
            {"symbol": "lock", "tint": "green", "title": "Read-only connections",
             "detail": "A lock keeps a connection read-only until you allow changes."}]}])",
                                                                 QStringLiteral("1.10"));
    // Counts versions, not items: an entry without a title and a tint written with a capital must
    // not cost a version.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(WhatsNewView::versionLine(notes), "Version 1.10 · Autumn");
    bool dismissed = false;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("What’s New in Velto"));
    // The callback writes to dismissed, which is declared before the window and so outlives the
    // view the window owns.
    auto* view = new WhatsNewView(notes, [&] { dismissed = true; });
    window.setCentralWidget(view);
    window.show();
    settle();
    // 500 wide; 700 high where the screen holds it, less where not (its notes scroll).
    EXPECT_EQ(view->sizeHint(), QSize(500, 700));
    EXPECT_EQ(view->width(), 500);
    EXPECT_LE(view->height(), 700);
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("whatsNewTitle"))->text(),
              "What’s New in Velto");
    const QString picture = snapshotPath(QStringLiteral("whats-new.png"));
    EXPECT_TRUE(window.grab().save(picture)) << picture.toStdString();
    expectReadableEverywhere(window, QStringLiteral("TipPopupTests.cpp:328"));
    QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("continue")), Qt::LeftButton);
    EXPECT_TRUE(dismissed);
}

TEST(TipViewPictures, TheTestsWriteNothingWhereTheyAreStarted) {
    // The What's New test wrote snapshots/whats-new.png into the folder the program was
    // started from (a checkout, a home folder).
    if (qEnvironmentVariableIsSet("VELTO_TEST_STARTED_ELSEWHERE")) {
        // The child's filter already leaves this test out. The variable also stops the child from
        // starting a further child should the filter be widened.
        GTEST_SKIP() << "the child run";
    }
    QTemporaryDir started;
    ASSERT_TRUE(started.isValid());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELTO_TEST_STARTED_ELSEWHERE"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // A file saved under a relative path would land in this empty folder. The program itself is
    // started by its absolute path, so it is still found.
    child.setWorkingDirectory(started.path());
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=WhatsNew.*:WindowTips.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Hidden entries are listed too, so a dot file left behind also fails the test.
    EXPECT_EQ(
        QDir(started.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
        QStringList());
}
