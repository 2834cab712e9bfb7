// The monitor view offscreen: the overlay's texts, the end-session question, the context
// menu per engine, the state badges and stats tiles, and one live PostgreSQL read.

#include "Velto/monitor/ActivityMonitorView.h"
#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/SessionRows.h"
#include "Velto/monitor/tests/PaneTestSupport.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/ViewCheck.h"

#include "PGClient/PGConnection.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

BackendActivity row(int32_t pid, const char* state, const char* type = "client backend") {
    BackendActivity b;
    b.pid = pid;
    b.state = s(state);
    b.backendType = s(type);
    return b;
}

std::shared_ptr<DatabaseSession> offlineSession(DatabaseEngine engine = DatabaseEngine::postgres) {
    ConnectionProfile profile;
    profile.name = s("offline");
    profile.setEngine(engine);
    return DatabaseSession::create(profile, profile.pgConfig(std::nullopt, std::nullopt));
}

// Read as shown, at its narrowest, and as a tab's page as narrow as a window of 800 px with the
// sidebar and the inspector leaves it.
void snapshot(QWidget& widget, const QString& name, bool page = true) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    ViewCheckOptions options;
    if (page) {
        options.pageWidths = {narrowPageWidth};
    }
    expectReadableEverywhere(widget, name, options);
}

// A session in a transaction, whose place the server's order gives (idle sessions rank alike,
// and the table keeps those where they stand).
BackendActivity placed(int32_t pid, const char* state = "idle in transaction") {
    BackendActivity b = row(pid, state);
    b.transactionDuration = 5;
    return b;
}

QList<BackendActivity> placedRows(int count) {
    QList<BackendActivity> rows;
    for (int pid = 1; pid <= count; ++pid) {
        rows << placed(pid);
    }
    return rows;
}

// A monitor on screen, with idle sessions shown, whose rows come from the test only.
struct QuietMonitor {
    QuietMonitor() : model(made()), view(model, nullptr) {
        view.resize(900, 400);
        model->setPaused(true);
        view.show();
        model->stop();
    }
    static std::shared_ptr<ActivityMonitorModel> made() {
        auto model = std::make_shared<ActivityMonitorModel>(offlineSession());
        model->setHideIdle(false);
        return model;
    }
    std::shared_ptr<ActivityMonitorModel> model;
    ActivityMonitorView view;
};

// What a table model announced, for the tests of updates in place.
struct TableChanges {
    explicit TableChanges(QAbstractItemModel* table) {
        QObject::connect(table, &QAbstractItemModel::modelReset, &context, [this] { ++resets; });
        QObject::connect(table, &QAbstractItemModel::layoutChanged, &context,
                         [this] { ++layouts; });
        QObject::connect(table, &QAbstractItemModel::rowsRemoved, &context,
                         [this](const QModelIndex&, int a, int b) { removed << std::pair(a, b); });
        QObject::connect(table, &QAbstractItemModel::rowsInserted, &context,
                         [this](const QModelIndex&, int a, int b) { inserted << std::pair(a, b); });
        QObject::connect(
            table, &QAbstractItemModel::dataChanged, &context,
            [this](const QModelIndex& a, const QModelIndex& b) { changed << std::pair(a, b); });
    }
    void clear() {
        resets = layouts = 0;
        removed.clear();
        inserted.clear();
        changed.clear();
    }
    QObject context; // the connections end with the record
    int resets = 0;
    int layouts = 0;
    QList<std::pair<int, int>> removed;
    QList<std::pair<int, int>> inserted;
    QList<std::pair<QModelIndex, QModelIndex>> changed;
};

QList<int> shownPids(const SessionsTableModel& table) {
    QList<int> out;
    for (const BackendActivity& b : table.rows()) {
        out << b.pid;
    }
    return out;
}

QList<int> selectedPids(const QTableView& grid) {
    QList<int> out;
    for (const QModelIndex& i : grid.selectionModel()->selectedRows()) {
        out << i.data(Qt::UserRole).toInt();
    }
    std::sort(out.begin(), out.end());
    return out;
}

const EmptyStateView* emptyState(const ActivityMonitorView& view) {
    return qobject_cast<const EmptyStateView*>(view.overlay());
}

QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions()) {
        texts << (a->isSeparator() ? s("-") : a->text() + (a->isEnabled() ? s("") : s(" (off)")));
    }
    return texts;
}

} // namespace

TEST(ActivityMonitorView, OverlayTexts) {
    auto model = std::make_shared<ActivityMonitorModel>(offlineSession());
    ActivityMonitorView view(model, nullptr);
    view.resize(900, 400);
    // Nothing read yet: a progress indicator.
    ASSERT_TRUE(view.overlay());
    EXPECT_FALSE(emptyState(view));

    // A filter that matches nothing says so even before the first read.
    model->setFilter(s("zzz"));
    ASSERT_TRUE(emptyState(view));
    EXPECT_EQ(emptyState(view)->title(), s("No matches"));
    EXPECT_EQ(emptyState(view)->message(), s("No session matches “zzz”."));
    model->setFilter(QString());

    // Only idle sessions and idle is hidden.
    model->setBackends({row(1, "idle"), row(2, "idle")});
    runTask(model->refresh()); // fails offline, keeps the rows
    ASSERT_TRUE(emptyState(view));
    EXPECT_EQ(emptyState(view)->title(), s("Couldn’t read activity"));
    EXPECT_EQ(emptyState(view)->message(), s("Not connected"));
}

TEST(ActivityMonitorView, FirstFailedReadShowsItsError) {
    auto model = std::make_shared<ActivityMonitorModel>(offlineSession());
    ActivityMonitorView view(model, nullptr);
    runTask(model->refresh());
    ASSERT_FALSE(model->lastUpdated());
    ASSERT_TRUE(emptyState(view)) << "no spinner once the first read has failed";
    EXPECT_EQ(emptyState(view)->title(), s("Couldn’t read activity"));
    EXPECT_EQ(emptyState(view)->symbol(), s("exclamationmark.triangle"));
    EXPECT_EQ(emptyState(view)->message(), s("Not connected"));
}

TEST(ActivityMonitorView, AllQuietAndNoSessions) {
    auto model = std::make_shared<ActivityMonitorModel>(offlineSession());
    model->setBackends({row(1, "idle"), row(2, "idle")});
    model->setLastUpdated(QDateTime::currentDateTime());
    ActivityMonitorView view(model, nullptr);
    view.resize(900, 400);
    ASSERT_TRUE(emptyState(view));
    EXPECT_EQ(emptyState(view)->title(), s("All quiet"));
    EXPECT_EQ(emptyState(view)->symbol(), s("waveform.path.ecg"));
    EXPECT_EQ(emptyState(view)->message(),
              s("Nothing is running right now; every session is idle."));
    auto* button = qobject_cast<QPushButton*>(emptyState(view)->actions());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), s("Show Idle Sessions"));
    snapshot(view, s("monitor-all-quiet"));
    // Read where a reader walking the window finds it: laid over the table's rows, it was
    // no child of anything a reader reads, the table listing its cells only.
    QStringList read;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* at,
                                                               int depth) {
        if (!at || depth > 30) {
            return;
        }
        read << at->text(QAccessible::Name);
        for (int i = 0; i < at->childCount(); ++i) {
            walk(at->child(i), depth + 1);
        }
    };
    walk(QAccessible::queryAccessibleInterface(&view), 0);
    EXPECT_TRUE(read.contains(s("All quiet"))) << read.join(s(" | ")).toStdString();
    EXPECT_TRUE(read.contains(s("Show Idle Sessions")));
    button->click();
    EXPECT_FALSE(model->hideIdle());
    EXPECT_TRUE(view.showIdle()->isChecked());
    EXPECT_FALSE(view.overlay()) << "two idle rows now show";
    model->setBackends({});
    ASSERT_TRUE(emptyState(view));
    EXPECT_EQ(emptyState(view)->title(), s("No sessions"));
    EXPECT_EQ(emptyState(view)->message(), std::nullopt);
    EXPECT_FALSE(emptyState(view)->actions());
}

TEST(ActivityMonitorView, EndSessionQuestion) {
    BackendActivity alice = row(4711, "active");
    alice.user = s("alice");
    alice.application = s("psql");
    alice.client = s("local socket");
    const struct {
        DatabaseEngine engine;
        BackendActivity row;
        const char* title;
        const char* message;
    } cases[] = {
        {DatabaseEngine::postgres, alice, "End the session with PID 4711?",
         "The connection (alice · psql · local socket) is closed and any open transaction is "
         "rolled back."},
        {DatabaseEngine::mysql,
         [] {
             BackendActivity b = row(42, "Query");
             b.user = s("bob");
             return b;
         }(),
         "End session 42?",
         "The connection (bob) is closed and any open transaction is rolled back."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(SessionsPane::endSessionTitle(
                      monitorFor(*offlineSession(c.engine))->capabilities(), c.row),
                  s(c.title));
        EXPECT_EQ(SessionsPane::endSessionMessage(c.row), s(c.message));
    }

    auto model = std::make_shared<ActivityMonitorModel>(offlineSession());
    model->setBackends({alice});
    model->setLastUpdated(QDateTime::currentDateTime());
    ActivityMonitorView view(model, nullptr);
    std::unique_ptr<QMenu> menu(view.contextMenu({alice.id()}));
    QAction* end = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == s("End Session…")) {
            end = a;
        }
    }
    ASSERT_TRUE(end);
    end->trigger();
    ASSERT_TRUE(model->pendingTermination());
    ASSERT_TRUE(view.confirmation());
    EXPECT_EQ(view.confirmation()->text(), s("End the session with PID 4711?"));
    // Mended: the question was the window's title too, which the window manager cut to the
    // narrow box; the window is titled as the other questions are, by the app's name.
    EXPECT_EQ(view.confirmation()->windowTitle(), QString());
    QApplication::processEvents();
    snapshot(*view.confirmation(), s("end-session-question"), false);
    EXPECT_EQ(view.confirmation()->informativeText(),
              s("The connection (alice · psql · local socket) is closed and any open transaction "
                "is rolled back."));
    QStringList buttons;
    for (QAbstractButton* b : view.confirmation()->buttons()) {
        buttons << b->text();
    }
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{s("Cancel"), s("End Session")}));
    // Return ended the session: the safe button is the default.
    ASSERT_TRUE(view.confirmation()->defaultButton());
    EXPECT_EQ(view.confirmation()->defaultButton()->text(), s("Cancel"));
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view.confirmation(), &ret);
    EXPECT_FALSE(model->pendingTermination()) << "Return chose Cancel";
    if (view.confirmation()) {
        view.confirmation()->reject();
    }
    EXPECT_FALSE(model->pendingTermination());
}

TEST(ActivityMonitorView, ContextMenuPerEngine) {
    BackendActivity blocked = row(300, "active");
    blocked.blockedBy = {200, 100};
    BackendActivity idle = row(7, "idle");
    const struct {
        DatabaseEngine engine;
        BackendActivity row;
        QStringList items;
    } cases[] = {
        {DatabaseEngine::postgres,
         blocked,
         {s("Cancel Query"), s("End Session…"), s("-"), s("Copy Query"),
          s("Open Query in a Query Tab (off)"), s("-"), s("Select Blocker 200"),
          s("Select Blocker 100")}},
        {DatabaseEngine::postgres,
         idle,
         {s("Cancel Query (off)"), s("End Session…"), s("-"), s("Copy Query"),
          s("Open Query in a Query Tab (off)")}},
        {DatabaseEngine::mssql,
         idle,
         {s("End Session…"), s("-"), s("Copy Query"), s("Open Query in a Query Tab (off)")}},
        {DatabaseEngine::redis,
         blocked,
         {s("Unblock Client"), s("End Session…"), s("-"), s("Copy Query"),
          s("Open Query in a Query Tab (off)"), s("-"), s("Select Blocker 200"),
          s("Select Blocker 100")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine.rawValue().toStdString());
        auto model = std::make_shared<ActivityMonitorModel>(offlineSession(c.engine));
        model->setBackends({c.row});
        ActivityMonitorView view(model, nullptr);
        std::unique_ptr<QMenu> menu(view.contextMenu({c.row.id()}));
        EXPECT_EQ(menuTexts(menu.get()), c.items);
        std::unique_ptr<QMenu> none(view.contextMenu({s("999")}));
        EXPECT_TRUE(none->actions().isEmpty());
        if (c.row.isBlocked()) {
            menu->actions().last()->trigger();
            EXPECT_EQ(model->selection(), (QSet<QString>{s("100")}));
        }
    }
}

TEST(ActivityMonitorView, StateBadgesAndWaitsReadWhole) {
    // The State capsule cut "active" to "acti…" with room to spare, each tint read at about
    // 2:1 on its own wash, and the Wait column cut PostgreSQL's usual waits.
    auto model = std::make_shared<ActivityMonitorModel>(offlineSession());
    BackendActivity blocked = row(1, "active");
    blocked.blockedBy = {3};
    blocked.waitEvent = s("Lock: advisory");
    BackendActivity active = row(2, "active");
    BackendActivity open = row(3, "idle in transaction");
    open.waitEvent = s("Client: ClientRead");
    model->setBackends({blocked, active, open});
    model->setLastUpdated(QDateTime::currentDateTime());
    ActivityMonitorView view(model, nullptr);
    view.resize(1100, 420);
    view.show();
    QApplication::processEvents();
    ASSERT_FALSE(view.overlay());
    snapshot(view, s("monitor-badges"));
    auto* table = view.findChild<QTableView*>();
    ASSERT_TRUE(table);
    const QFontMetrics fm(table->font());
    const int wait = 4; // the Wait column of a PostgreSQL monitor
    ASSERT_EQ(view.rows()->headerData(wait, Qt::Horizontal, Qt::DisplayRole).toString(), s("Wait"));
    EXPECT_GE(table->columnWidth(wait), fm.horizontalAdvance(s("Client: ClientRead")) + 12);
}

TEST(SessionRows, BadgesTilesAndCells) {
    BackendActivity blocked = row(1, "active");
    blocked.blockedBy = {12, 40};
    const struct {
        BackendActivity row;
        const char* text;
        QColor color;
    } badges[] = {
        {blocked, "blocked", Palette::red()},
        {row(2, "active"), "active", Palette::green()},
        {row(3, "idle in transaction (aborted)"), "idle in txn", Palette::orange()},
        {row(4, "", "autovacuum launcher"), "autovacuum launcher",
         Palette::secondary(QApplication::palette())},
        {row(5, "idle"), "idle", Palette::secondary(QApplication::palette())},
    };
    for (const auto& b : badges) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(SessionStateBadge{b.row}.text(), s(b.text));
        EXPECT_EQ(SessionStateBadge{b.row}.color(), b.color);
    }
    EXPECT_EQ(blockedByText(blocked), s("Blocked by 12, 40"));

    BackendActivity both = row(6, "active");
    both.queryDuration = 31;
    both.transactionDuration = 40;
    EXPECT_EQ(durationCellText(both), s("31.0 s"));
    EXPECT_TRUE(durationIsLong(both));
    BackendActivity young = row(7, "idle in transaction");
    young.transactionDuration = 125;
    EXPECT_EQ(durationCellText(young), s("2m 5s"));
    EXPECT_FALSE(durationIsLong(young));

    auto model = std::make_shared<ActivityMonitorModel>(offlineSession());
    BackendActivity txn = row(4711, "idle in transaction");
    txn.transactionDuration = 125;
    model->setBackends({txn, row(8, "idle", "walwriter")});
    EXPECT_EQ(connectionCount(model->backends()), 1);
    const QList<Stat> full = statTiles(StatsVariant::full, 1, *model);
    ASSERT_EQ(full.size(), 4);
    EXPECT_EQ(full[0].label, s("connection"));
    EXPECT_EQ(full[1].value, 0);
    EXPECT_EQ(full[1].shownColor(), Palette::secondary(QApplication::palette()));
    EXPECT_EQ(full[2].shownColor(), Palette::orange());
    EXPECT_EQ(statTiles(StatsVariant::compact, 2, *model)[0].label, s("conn."));
    const QList<Stat> symbols = statTiles(StatsVariant::symbols, 3, *model);
    EXPECT_EQ(symbols[0].label, std::nullopt);
    EXPECT_EQ(symbols[0].symbol, s("person.2"));
    EXPECT_EQ(symbols[0].toolTip(), s("3 connections"));
    EXPECT_EQ(longestTransactionText(*model), s("Longest transaction 2m 5s · PID 4711"));
    txn.transactionDuration = 1;
    model->setBackends({txn});
    EXPECT_EQ(longestTransactionText(*model), std::nullopt);

    // A Redis client inside MULTI read "idle in transaction": Redis has no transactions.
    auto redis = std::make_shared<ActivityMonitorModel>(offlineSession(DatabaseEngine::redis));
    redis->setBackends({txn});
    EXPECT_EQ(statTiles(StatsVariant::full, 1, *redis)[2].label, s("in MULTI"));
    EXPECT_EQ(statTiles(StatsVariant::symbols, 1, *redis)[2].toolTip(), s("1 in MULTI"));
    EXPECT_EQ((SessionStateBadge{txn, redis->capabilities().openTransactionBadge}.text()),
              s("in MULTI"));
}

// Mended: with ten connections or more the full strip no longer fit beside the controls,
// and the narrower ones had no Longest transaction: in a window of 1600 px with its sidebar
// and inspector, the figure was gone. The strip shortens its words and keeps the figure, with
// the whole text in its tooltip.
TEST(ActivityMonitorView, TheStripKeepsTheLongestTransactionWhateverItsWidth) {
    auto model = QuietMonitor::made();
    QList<BackendActivity> rows;
    for (int pid = 100001; pid <= 100012; ++pid) {
        rows << row(pid, pid % 3 == 0 ? "active" : "idle in transaction");
    }
    BackendActivity longest = placed(104711);
    longest.transactionDuration = 3725;
    rows << longest;
    model->setBackends(rows);
    model->setLastUpdated(QDateTime::currentDateTime());
    model->setPaused(true);
    // The pane in the detail column of the window: as wide as the window leaves it.
    QWidget window;
    window.resize(1600, 400);
    ActivityMonitorView view(model, nullptr, &window);
    window.show();
    model->stop();
    const QString whole = s("Longest transaction 1h 2m · PID 104711");
    for (const int width : {1600, 1020, 760}) {
        SCOPED_TRACE(width);
        view.setGeometry(0, 0, width, 400);
        QApplication::processEvents();
        auto* chip = view.findChild<QWidget*>(s("longestTransaction"));
        ASSERT_TRUE(chip);
        EXPECT_TRUE(chip->isVisible());
        QStringList texts;
        for (QLabel* label : chip->findChildren<QLabel*>()) {
            texts << label->text();
        }
        EXPECT_TRUE(texts.join(u' ').contains(s("1h 2m · PID 104711")))
            << texts.join(u'|').toStdString();
        if (!texts.contains(whole)) {
            EXPECT_EQ(chip->toolTip(), whole);
        }
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
        EXPECT_TRUE(view.grab().save(dir + s("/monitor-strip-%1.png").arg(width)));
    }
}

// Mended: the strip took its variant only when the pane was shown or resized, so a long
// transaction that came with a later poll put its chip into the full strip that had just fit
// without it, and the figure was squeezed to a few pixels.
TEST(ActivityMonitorView, ALongTransactionThatComesLaterStillFitsTheStrip) {
    auto model = QuietMonitor::made();
    QList<BackendActivity> rows;
    for (int pid = 100001; pid <= 100004; ++pid) {
        rows << row(pid, "active");
    }
    model->setBackends(rows);
    model->setLastUpdated(QDateTime::currentDateTime());
    model->setPaused(true);
    QWidget window;
    window.resize(1000, 400);
    ActivityMonitorView view(model, nullptr, &window);
    window.show();
    model->stop();
    for (const int width : {900, 760, 640}) {
        SCOPED_TRACE(width);
        model->setBackends(rows);
        view.setGeometry(0, 0, width, 400);
        QApplication::processEvents();
        BackendActivity longest = placed(129623);
        longest.transactionDuration = 11.3;
        model->setBackends(QList<BackendActivity>(rows) << longest);
        QApplication::processEvents();
        auto* chip = view.findChild<QWidget*>(s("longestTransaction"));
        ASSERT_TRUE(chip);
        const QRect strip = chip->parentWidget()->rect();
        EXPECT_TRUE(strip.contains(chip->geometry())) << "the chip lies inside its strip";
        for (QLabel* label : chip->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) {
                continue;
            }
            if (auto* elided = qobject_cast<ElidedLabel*>(label)) {
                // The narrowest strip cuts the figure with its "…" and keeps it whole in the tip.
                EXPECT_TRUE(!elided->isCut() || elided->shownText().endsWith(u'…'));
                EXPECT_EQ(chip->toolTip(), s("Longest transaction 11.3 s · PID 129623"));
            } else {
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
            }
        }
        snapshot(view, s("monitor-strip-later-longest-%1").arg(width));
    }
}

// Showing a rebuilt strip's tiles lays out the panes above it at once. Where that resized the
// sessions pane, its refit rebuilt the strip under the rebuild still showing those tiles, which
// it went on to use once they were gone: a crash, seen behind Check Database Health on a loaded
// machine. Here the pane is as wide as it asks to be, so every new figure resizes it.
TEST(ActivityMonitorView, APaneResizedWhileItsStripIsRebuiltRefitsAfterTheRebuild) {
    auto model = QuietMonitor::made();
    QList<BackendActivity> rows;
    for (int pid = 31001; pid <= 31006; ++pid) {
        rows << row(pid, pid % 2 == 0 ? "active" : "idle in transaction");
    }
    model->setBackends(rows);
    model->setLastUpdated(QDateTime::currentDateTime());
    model->setPaused(true);
    QWidget window;
    auto* line = new QHBoxLayout(&window);
    auto* view = new ActivityMonitorView(model, nullptr, &window);
    view->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    line->addWidget(view);
    line->addStretch();
    window.resize(1400, 400);
    window.show();
    model->stop();
    for (const double duration : {2.0, 75.0, 4000.0, 3.0, 90061.0, 12.5, 700000.0}) {
        SCOPED_TRACE(duration);
        BackendActivity longest = placed(31007);
        longest.transactionDuration = duration;
        model->setBackends(QList<BackendActivity>(rows) << longest);
        QApplication::processEvents();
        auto* chip = view->findChild<QWidget*>(s("longestTransaction"));
        ASSERT_TRUE(chip);
        EXPECT_TRUE(chip->parentWidget()->rect().contains(chip->geometry()))
            << "the chip lies inside its strip";
    }
}

// At 800 px the row kept the strip in its symbols form although it didn't fit beside the
// controls: the tiles were squeezed to "4", a sliver of "2" and "(" for 0, and the longest
// transaction's chip was empty. Where the row can't hold it, the strip stands on its own line
// above the controls, each tile whole.
//
// A longer figure ("1m 24s") beside the inspector in an 800 px window didn't fit the line even
// so, and ran past its chip's side: the chip takes a line of its own there.
class StripAtEveryWidth : public ::testing::TestWithParam<double> {};

TEST_P(StripAtEveryWidth, TheStripStandsAboveTheControlsWhereTheRowCannotHoldIt) {
    auto model = QuietMonitor::made();
    QList<BackendActivity> rows;
    for (int pid = 27001; pid <= 27042; ++pid) {
        rows << row(pid, pid % 3 == 0 ? "active" : "idle in transaction");
    }
    BackendActivity longest = placed(27043);
    longest.transactionDuration = GetParam();
    const QString duration = durationText(GetParam());
    rows << longest;
    model->setBackends(rows);
    model->setLastUpdated(QDateTime::currentDateTime());
    model->setPaused(true);
    QWidget window;
    window.resize(1280, 400);
    ActivityMonitorView view(model, nullptr, &window);
    window.show();
    model->stop();
    // At 420 px even the symbols strip runs out of line: only the chip's figure gives way.
    // 330 px is the pane's room beside the sidebar and the inspector in a 900 px window, 290
    // in an 800 px one.
    for (const int width : {1040, 560, 420, 330, 290}) {
        SCOPED_TRACE(width);
        view.setGeometry(0, 0, width, 400);
        QApplication::processEvents();
        auto* chip = view.findChild<QWidget*>(s("longestTransaction"));
        ASSERT_TRUE(chip);
        QWidget* strip = chip->parentWidget();
        EXPECT_LE(strip->mapTo(&view, QPoint(strip->width(), 0)).x(), width - 12)
            << "the strip ends inside the pane";
        for (QLabel* label : strip->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) {
                continue;
            }
            if (auto* elided = qobject_cast<ElidedLabel*>(label)) {
                if (width >= 560) {
                    EXPECT_FALSE(elided->isCut()) << "a short figure is whole where it has room";
                } else {
                    EXPECT_TRUE(!elided->isCut() || elided->shownText().endsWith(u'…'));
                    // The chip read "⌛ …" beside the inspector at 900 px: the duration stays.
                    EXPECT_TRUE(elided->shownText().startsWith(duration))
                        << elided->shownText().toStdString();
                }
            } else {
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
            }
        }
        auto* filter = view.findChild<QLineEdit*>();
        ASSERT_TRUE(filter);
        EXPECT_GE(filter->width(), filter->minimumWidth());
        const QRect chipInPane(chip->mapTo(&view, QPoint(0, 0)), chip->size());
        EXPECT_TRUE(view.rect().contains(chipInPane)) << "the chip stands inside the pane";
        snapshot(view, s("monitor-strip-stacked-%1-%2").arg(width).arg(GetParam()));
    }
}

INSTANTIATE_TEST_SUITE_P(ActivityMonitorView, StripAtEveryWidth, ::testing::Values(6.1, 84.0));

// A server that refused the read (SQL Server without VIEW SERVER STATE) showed "0 conn. ·
// 0 active · 0 idle in txn · 0 blocked" beside "Couldn’t read activity": what wasn't read
// isn't counted as nothing.
TEST(ActivityMonitorView, AFailedFirstReadCountsNothing) {
    auto model = std::make_shared<ActivityMonitorModel>(offlineSession(DatabaseEngine::mssql));
    ActivityMonitorView view(model, nullptr);
    view.resize(900, 400);
    view.show();
    runTask(model->refresh());
    ASSERT_FALSE(model->lastUpdated());
    ASSERT_TRUE(emptyState(view));
    EXPECT_EQ(emptyState(view)->title(), s("Couldn’t read activity"));
    QApplication::processEvents();
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (label->isVisible()) {
            EXPECT_NE(label->text(), s("0")) << "no count is shown";
        }
    }
}

TEST(ActivityMonitorViewLive, PostgresTabReadsSessions) {
    VELTO_REQUIRE_POSTGRES(server);
    auto session = DatabaseSession::create(server.profile, server.config);
    runTask(session->connect(), 60s, "connect");
    auto blocker = await(PGConnection::connect(server.config, 10s, "monitor-blocker"), "blocker");
    await(blocker->query("BEGIN"));
    await(blocker->query("SELECT pg_advisory_xact_lock(424242)"));
    auto waiter = await(PGConnection::connect(server.config, 10s, "monitor-waiter"), "waiter");
    const int32_t waiterPid = firstCell(await(waiter->query("SELECT pg_backend_pid()")))->toInt();
    auto waiting = waiter->query("SELECT pg_advisory_lock(424242)");

    auto model = std::make_shared<ActivityMonitorModel>(session);
    {
        ActivityMonitorView view(model, nullptr);
        view.resize(1100, 420);
        view.show();
        EXPECT_TRUE(model->pollTask()) << "the shown sessions section polls";
        ASSERT_TRUE(spinUntil(
            [&] {
                for (const BackendActivity& b : model->backends()) {
                    if (b.pid == waiterPid && b.isBlocked()) {
                        return true;
                    }
                }
                return false;
            },
            15s));
        spinUntil([] { return false; }, 300ms);
        EXPECT_GT(view.rows()->rowCount(), 0);
        EXPECT_FALSE(view.overlay());
        EXPECT_EQ(view.rows()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), s("PID"));
        int found = -1;
        for (int r = 0; r < view.rows()->rowCount(); ++r) {
            if (view.rows()->rows()[r].pid == waiterPid) {
                found = r;
            }
        }
        ASSERT_GE(found, 0);
        EXPECT_EQ(view.rows()->index(found, 1).data().toString(), s("blocked"));
        snapshot(view, s("monitor-postgres"));
        view.hide();
        EXPECT_FALSE(model->pollTask()) << "a hidden section stops polling";
    }
    await(blocker->query("ROLLBACK"));
    await(std::move(waiting));
    session->disconnect();
}

namespace {

// Shows the view over a connected session until a read has landed, with idle rows shown.
void showUntilRead(ActivityMonitorView& view, ActivityMonitorModel& model) {
    model.setHideIdle(false);
    view.resize(1100, 420);
    view.show();
    ASSERT_TRUE(spinUntil([&] { return model.lastUpdated().has_value(); }, 15s))
        << (model.lastError() ? model.lastError()->toStdString() : "");
    spinUntil([] { return false; }, 300ms);
}

ConnectionProfile mariadbProfile(const QString& name, const QString& host, const QString& port,
                                 const QString& user) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = name;
    profile.setEngine(DatabaseEngine::mysql);
    profile.host = host;
    profile.port = port.toInt();
    profile.user = user;
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    return profile;
}

QStringList headers(const ActivityMonitorView& view) {
    QStringList titles;
    for (int c = 0; c < view.rows()->columnCount(); ++c) {
        titles << view.rows()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    return titles;
}

} // namespace

TEST(ActivityMonitorViewLive, MariaDBSessions) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_MARIADB_PORT");
    VELTO_REQUIRE_ENV(user, "VELTO_TEST_MARIADB_USER");
    VELTO_REQUIRE_ENV(database, "VELTO_TEST_MARIADB_DATABASE");
    ConnectionProfile profile = mariadbProfile(s("MariaDB monitor view"), host, port, user);
    profile.database = database;
    auto session = DatabaseSession::create(
        profile, profile.pgConfig(env("VELTO_TEST_MARIADB_PASSWORD"), std::nullopt));
    runTask(session->connect(), 60s, "connect");
    auto model = std::make_shared<ActivityMonitorModel>(session);
    {
        ActivityMonitorView view(model, nullptr);
        showUntilRead(view, *model);
        EXPECT_EQ(headers(view), (QStringList{s("ID"), s("State"), s("Duration"), s("Query"),
                                              s("Doing"), s("User"), s("Database"), s("Client")}));
        EXPECT_GT(view.rows()->rowCount(), 0);
        snapshot(view, s("monitor-mariadb"));
    }
    session->disconnect();
}

namespace {

QCoro::Task<void> execute(std::shared_ptr<DatabaseSession> session, QString sql) {
    co_await session->queryOnPrimary(sql, std::nullopt);
}

} // namespace

// Mended: the note on what an account without the PROCESS privilege can't see had no symbol.
TEST(ActivityMonitorViewLive, AnAccountWithoutProcessGetsTheNoteWithItsSymbol) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_MARIADB_PORT");
    VELTO_REQUIRE_ENV(user, "VELTO_TEST_MARIADB_USER");
    ConnectionProfile profile = mariadbProfile(s("MariaDB without PROCESS"), host, port, user);
    auto admin = DatabaseSession::create(
        profile, profile.pgConfig(env("VELTO_TEST_MARIADB_PASSWORD"), std::nullopt));
    runTask(admin->connect(), 60s, "connect admin");
    const QString limited =
        s("monitor_np_") + QUuid::createUuid().toString(QUuid::Id128).left(12).toLower();
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    runTask(execute(admin, s("CREATE USER '%1'@'%' IDENTIFIED BY '%2'").arg(limited, password)),
            30s, "create user");
    profile.user = limited;
    auto session = DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
    runTask(session->connect(), 60s, "connect");
    auto model = std::make_shared<ActivityMonitorModel>(session);
    {
        ActivityMonitorView view(model, nullptr);
        showUntilRead(view, *model);
        EXPECT_FALSE(model->access().transactions);
        ASSERT_TRUE(view.note());
        EXPECT_TRUE(view.note()->isVisibleTo(&view));
        ASSERT_TRUE(noteText(view.note()));
        EXPECT_EQ(noteText(view.note())->text(),
                  s("Only this account’s sessions, without their transactions: seeing "
                    "everyone’s needs the PROCESS privilege."));
        bool symbol = false;
        for (QLabel* label : view.note()->findChildren<QLabel*>()) {
            symbol = symbol || !label->pixmap().isNull();
        }
        EXPECT_TRUE(symbol) << "the note has its symbol";
        snapshot(view, s("monitor-mariadb-without-process"));
    }
    session->disconnect();
    runTask(execute(admin, s("DROP USER '%1'@'%'").arg(limited)), 30s, "drop user");
    admin->disconnect();
}

// Mended: a client in BLPOP was shown "blocked in blpop" but counted "0 blocked": the count
// knew only sessions that wait for another session.
TEST(ActivityMonitorViewLive, ARedisClientInBLPOPIsCountedBlocked) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_PASSWORD");
    auto session = redisPaneSession(s("VELTO_TEST_REDIS"));
    runTask(session->connect(), 60s, "connect");
    QProcess blocked;
    blocked.start(s("redis-cli"), {"-h", host, "-p", port, "--no-auth-warning", "-a", password,
                                   "BLPOP", uniqueName("monitor_view_list"), "30"});
    ASSERT_TRUE(blocked.waitForStarted());
    auto model = std::make_shared<ActivityMonitorModel>(session);
    {
        ActivityMonitorView view(model, nullptr);
        showUntilRead(view, *model);
        const auto waiting = [&] {
            const QList<BackendActivity>& rows = model->backends();
            return std::find_if(rows.begin(), rows.end(), [](const BackendActivity& b) {
                       return b.waitEvent == u"blocked in blpop";
                   }) != rows.end();
        };
        ASSERT_TRUE(spinUntil(waiting, 15s));
        spinUntil([] { return false; }, 200ms);
        // Other tests may hold clients in BLPOP on this server as well: each one counts.
        const QList<BackendActivity>& rows = model->backends();
        const auto inBlockingCommands =
            std::count_if(rows.begin(), rows.end(), [](const BackendActivity& b) {
                return b.waitEvent.startsWith(u"blocked in ");
            });
        ASSERT_GE(inBlockingCommands, 1);
        EXPECT_EQ(model->blockedCount(), inBlockingCommands);
        // The strip's tile: its number beside "blocked".
        QString count;
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (label->text() == u"blocked" && label->isVisible()) {
                for (QLabel* sibling : label->parentWidget()->findChildren<QLabel*>()) {
                    if (sibling != label && !sibling->text().isEmpty()) {
                        count = sibling->text();
                    }
                }
            }
        }
        EXPECT_EQ(count, QString::number(inBlockingCommands));
        snapshot(view, s("monitor-redis-blocked"));
    }
    blocked.kill();
    blocked.waitForFinished(5000);
    session->disconnect();
}

TEST(ActivityMonitorViewLive, RedisClusterSessions) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_CLUSTER_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_CLUSTER_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = s("Redis cluster monitor view");
    profile.setEngine(DatabaseEngine::redis);
    profile.host = host;
    profile.port = port.toInt();
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    auto session = DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
    runTask(session->connect(), 60s, "connect");
    auto model = std::make_shared<ActivityMonitorModel>(session);
    ASSERT_TRUE(model->capabilities().clusterNodes);
    {
        ActivityMonitorView view(model, nullptr);
        showUntilRead(view, *model);
        EXPECT_EQ(headers(view).mid(0, 2), (QStringList{s("Client ID"), s("Node")}));
        EXPECT_GT(view.rows()->rowCount(), 0);
        // A node that did not answer is named above the table (no read lands meanwhile).
        model->setPaused(true);
        model->setBackends(model->backends(), {{s("127.0.0.1:1"), s("Connection refused")}});
        EXPECT_FALSE(view.unansweredLabel()->isHidden());
        EXPECT_EQ(view.unansweredLabel()->text(),
                  s("1 node didn’t answer (127.0.0.1:1); its clients aren’t shown."));
        EXPECT_EQ(view.unansweredLabel()->toolTip(), s("127.0.0.1:1: Connection refused"));
        snapshot(view, s("monitor-redis-cluster"));
    }
    session->disconnect();
}

// Each poll announced every cell of the table as changed, so the view repainted every visible
// row at each read and a long session list stalled the main thread in proportion.
TEST(ActivityMonitorView, APollAnnouncesOnlyTheCellsThatChanged) {
    auto model = std::make_shared<ActivityMonitorModel>(offlineSession());
    model->setHideIdle(false);
    ActivityMonitorView view(model, nullptr);
    QList<BackendActivity> rows;
    for (int pid = 1; pid <= 50; ++pid) {
        rows << row(pid, "idle");
    }
    model->setBackends(rows);
    SessionsTableModel* table = view.rows();
    ASSERT_EQ(table->rowCount(), 50);
    QList<std::pair<QModelIndex, QModelIndex>> announced;
    QObject::connect(
        table, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& a, const QModelIndex& b) { announced << std::pair(a, b); });
    int resets = 0;
    QObject::connect(table, &QAbstractItemModel::modelReset, [&] { ++resets; });

    rows[7].query = s("SELECT 1");
    model->setBackends(rows);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].first,
              table->index(7, table->columnOf(SessionsTableModel::Column::query)));
    EXPECT_EQ(announced[0].second, announced[0].first);
    EXPECT_EQ(table->data(announced[0].first, Qt::DisplayRole).toString(), s("SELECT 1"));

    announced.clear();
    model->setBackends(rows);
    EXPECT_TRUE(announced.isEmpty()) << "the same rows again change no cell";
    EXPECT_EQ(resets, 0);

    rows.removeLast();
    model->setBackends(rows);
    EXPECT_EQ(resets, 0) << "a session that left takes only its row";
    EXPECT_EQ(table->rowCount(), 49);
}

// A poll that brought or lost a session reset the table, so the view lost its current row
// and repainted every row; now the rows are paired by session and updated in place.
TEST(ActivityMonitorView, APollUpdatesTheTableInPlace) {
    QuietMonitor monitor;
    const std::shared_ptr<ActivityMonitorModel>& model = monitor.model;
    ActivityMonitorView& view = monitor.view;
    QList<BackendActivity> rows = placedRows(40);
    model->setBackends(rows);
    SessionsTableModel* table = view.rows();
    QTableView* grid = view.table();
    ASSERT_EQ(table->rowCount(), 40);
    auto pids = [&] { return shownPids(*table); };
    auto selected = [&] { return selectedPids(*grid); };
    auto rowOf = [&](int pid) { return int(pids().indexOf(pid)); };
    // The user selects two sessions, the second one current, and scrolls down.
    QItemSelection picked;
    for (int pid : {10, 20}) {
        picked.select(table->index(rowOf(pid), 0),
                      table->index(rowOf(pid), table->columnCount() - 1));
    }
    grid->selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect);
    grid->selectionModel()->setCurrentIndex(table->index(rowOf(20), 0),
                                            QItemSelectionModel::NoUpdate);
    ASSERT_EQ(model->selection(), (QSet<QString>{s("10"), s("20")}));
    grid->verticalScrollBar()->setValue(8);
    const int scrolled = grid->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    TableChanges seen(table);

    // Session 5 leaves, 100 and 101 arrive after session 12, session 15 starts a statement.
    rows.removeAt(4);
    rows.insert(11, placed(101));
    rows.insert(11, placed(100));
    rows[rows.indexOf(placed(15))].query = s("SELECT 15");
    model->setBackends(rows);
    EXPECT_EQ(seen.resets + seen.layouts, 0);
    EXPECT_EQ(seen.removed, (QList<std::pair<int, int>>{{4, 4}})) << "only session 5's row";
    EXPECT_EQ(seen.inserted, (QList<std::pair<int, int>>{{11, 12}}));
    ASSERT_EQ(seen.changed.size(), 1) << "only session 15's Query cell";
    EXPECT_EQ(seen.changed[0].first,
              table->index(rowOf(15), table->columnOf(SessionsTableModel::Column::query)));
    EXPECT_EQ(seen.changed[0].second, seen.changed[0].first);
    EXPECT_EQ(pids().mid(9, 6), (QList<int>{11, 12, 100, 101, 13, 14}));
    EXPECT_EQ(selected(), (QList<int>{10, 20}));
    EXPECT_EQ(grid->selectionModel()->currentIndex().data(Qt::UserRole).toInt(), 20);
    EXPECT_EQ(grid->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(model->selection(), (QSet<QString>{s("10"), s("20")}));
    snapshot(view, s("monitor-in-place"));

    // The server lists session 40 first now: the rows move, selection and current row along.
    seen.clear();
    rows.prepend(rows.takeLast());
    model->setBackends(rows);
    EXPECT_EQ(seen.resets, 0);
    EXPECT_EQ(seen.layouts, 1);
    EXPECT_TRUE(seen.changed.isEmpty());
    EXPECT_EQ(pids().first(), 40);
    EXPECT_EQ(selected(), (QList<int>{10, 20}));
    EXPECT_EQ(grid->selectionModel()->currentIndex().data(Qt::UserRole).toInt(), 20);

    // A selected session that leaves takes its row; the other stays selected, and what the
    // user selected is not rewritten by the poll.
    seen.clear();
    rows.removeAt(rows.indexOf(placed(10)));
    model->setBackends(rows);
    EXPECT_EQ(seen.resets + seen.layouts, 0);
    ASSERT_EQ(seen.removed.size(), 1);
    EXPECT_EQ(selected(), (QList<int>{20}));
    EXPECT_EQ(model->selection(), (QSet<QString>{s("10"), s("20")}));

    // Two rows with one id can't be paired: the table is rebuilt, every row shown.
    seen.clear();
    rows << placed(20, "active");
    model->setBackends(rows);
    EXPECT_EQ(seen.resets, 1);
    EXPECT_EQ(table->rowCount(), rows.size());
}

// PostgreSQL gives a new backend the slot of one that left, so a poll found one session gone
// and another in its place; that was a removed and an inserted row, the whole table below
// them laid out and repainted. Now the row changes, and the session that left is no longer
// shown selected.
TEST(ActivityMonitorView, ASessionInTheSlotOfOneThatLeftChangesItsRow) {
    QuietMonitor monitor;
    const std::shared_ptr<ActivityMonitorModel>& model = monitor.model;
    ActivityMonitorView& view = monitor.view;
    QList<BackendActivity> rows = placedRows(40);
    model->setBackends(rows);
    SessionsTableModel* table = view.rows();
    QTableView* grid = view.table();
    const int last = table->columnCount() - 1;
    QItemSelection picked;
    for (int r : {9, 19}) { // sessions 10 and 20
        picked.select(table->index(r, 0), table->index(r, last));
    }
    grid->selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect);
    QCoreApplication::processEvents(); // the table's deferred layout sets the scroll range
    grid->verticalScrollBar()->setValue(8);
    const int scrolled = grid->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    TableChanges seen(table);

    // 41 takes selected session 10's slot; 42 and 43 arrive where 30 was; 35 and 36 leave
    // with nobody in their place; 1 is replaced at the top and 40 at the bottom.
    rows[0] = placed(44);
    rows[9] = placed(41, "active");
    rows[29] = placed(42);
    rows.insert(30, placed(43));
    rows.remove(35, 2); // sessions 35 and 36
    rows.last() = placed(45);
    model->setBackends(rows);

    EXPECT_EQ(seen.resets + seen.layouts, 0);
    EXPECT_EQ(seen.inserted, (QList<std::pair<int, int>>{{30, 30}})) << "43 only";
    EXPECT_EQ(seen.removed, (QList<std::pair<int, int>>{{35, 36}})) << "35 and 36 only";
    // Cell by cell (the view repaints a range of cells as the whole table), and only the
    // cells that read differently: the PID, and 41's state.
    const int id = table->columnOf(SessionsTableModel::Column::id);
    const int state = table->columnOf(SessionsTableModel::Column::state);
    QList<std::pair<QModelIndex, QModelIndex>> cells;
    for (const auto& [r, c] : {std::pair(0, id), std::pair(9, id), std::pair(9, state),
                               std::pair(29, id), std::pair(38, id)}) {
        cells << std::pair(table->index(r, c), table->index(r, c));
    }
    EXPECT_EQ(seen.changed, cells);
    QList<int> pids;
    for (const BackendActivity& b : table->rows()) {
        pids << b.pid;
    }
    EXPECT_EQ(pids.mid(0, 2), (QList<int>{44, 2}));
    EXPECT_EQ(pids.mid(8, 3), (QList<int>{9, 41, 11}));
    EXPECT_EQ(pids.mid(28, 9), (QList<int>{29, 42, 43, 31, 32, 33, 34, 37, 38}));
    EXPECT_EQ(pids.last(), 45);
    EXPECT_EQ(table->data(table->index(9, 0), Qt::DisplayRole).toString(), s("41"));
    EXPECT_EQ(table->data(table->index(9, 0), Qt::UserRole).toString(), s("41"));
    QList<int> selected;
    for (const QModelIndex& i : grid->selectionModel()->selectedRows()) {
        selected << i.data(Qt::UserRole).toInt();
    }
    EXPECT_EQ(selected, (QList<int>{20})) << "the session that left is no longer selected";
    EXPECT_EQ(model->selection(), (QSet<QString>{s("10"), s("20")}));
    EXPECT_EQ(grid->verticalScrollBar()->value(), scrolled);
}

// PostgreSQL's session statement orders by blocked, active and transaction start only, and
// its sort handed the idle sessions back in a new order on many reads: rows jumped, and with
// a session replaced, the one that left and the one that came fell into different gaps, so
// the table moved, removed and inserted rows and repainted all of itself. Rows the statement
// ranks alike now stay where they stand, and a new session takes the place of one that left.
TEST(ActivityMonitorView, SessionsOfOneRankStayWhereTheyStand) {
    QuietMonitor monitor;
    const std::shared_ptr<ActivityMonitorModel>& model = monitor.model;
    SessionsTableModel* table = monitor.view.rows();
    QList<BackendActivity> read{placed(7, "active"), row(2, "", "checkpointer"),
                                row(3, "", "walwriter")};
    for (int pid = 101; pid <= 112; ++pid) {
        read << row(pid, "idle");
    }
    model->setBackends(read);
    model->setSelection({s("104"), s("110")});
    auto pids = [&] { return shownPids(*table); };
    auto selected = [&] { return selectedPids(*monitor.view.table()); };
    const QList<int> before = pids();
    ASSERT_EQ(before.mid(0, 4), (QList<int>{7, 2, 3, 101}));
    TableChanges seen(table);
    const int id = table->columnOf(SessionsTableModel::Column::id);

    // The same sessions in another order among the idle ones and the server's own: nothing.
    QList<BackendActivity> shuffled{read[0], read[2], read[1]};
    for (qsizetype r = read.size() - 1; r >= 3; --r) {
        shuffled << read[r];
    }
    model->setBackends(shuffled);
    EXPECT_EQ(model->backends(), shuffled) << "the model keeps the server's order";
    EXPECT_EQ(pids(), before);
    EXPECT_EQ(seen.resets + seen.layouts, 0);
    EXPECT_TRUE(seen.removed.isEmpty() && seen.inserted.isEmpty() && seen.changed.isEmpty());

    // 103 leaves and 120 arrives, listed first among the idle: it takes 103's row, and only
    // its PID cell reads differently.
    seen.clear();
    QList<BackendActivity> next{read[0], read[2], read[1], row(120, "idle")};
    for (int pid : {112, 111, 110, 109, 108, 107, 106, 105, 104, 102, 101}) {
        next << row(pid, "idle");
    }
    model->setBackends(next);
    EXPECT_EQ(pids(),
              (QList<int>{7, 2, 3, 101, 102, 120, 104, 105, 106, 107, 108, 109, 110, 111, 112}));
    EXPECT_EQ(seen.resets + seen.layouts, 0);
    EXPECT_TRUE(seen.removed.isEmpty() && seen.inserted.isEmpty());
    ASSERT_EQ(seen.changed.size(), 1) << "only 120's PID cell";
    EXPECT_EQ(seen.changed[0].first, table->index(5, id));
    EXPECT_EQ(selected(), (QList<int>{104, 110}));

    // A session whose rank changes goes where the server puts it; the idle stay as they are.
    seen.clear();
    next.removeAt(next.indexOf(row(106, "idle")));
    next.insert(1, placed(106, "active"));
    model->setBackends(next);
    EXPECT_EQ(pids(),
              (QList<int>{7, 106, 2, 3, 101, 102, 120, 104, 105, 107, 108, 109, 110, 111, 112}));
    EXPECT_EQ(seen.resets, 0);
    EXPECT_EQ(seen.layouts, 1);
    EXPECT_TRUE(seen.removed.isEmpty() && seen.inserted.isEmpty());

    // Two arrive where one left: one takes its row, the other joins the end of the idle.
    seen.clear();
    next.removeAt(next.indexOf(row(110, "idle")));
    next.insert(4, row(121, "idle"));
    next.insert(4, row(122, "idle"));
    model->setBackends(next);
    EXPECT_EQ(pids().mid(4),
              (QList<int>{101, 102, 120, 104, 105, 107, 108, 109, 122, 111, 112, 121}));
    EXPECT_EQ(seen.resets + seen.layouts, 0);
    EXPECT_TRUE(seen.removed.isEmpty());
    EXPECT_EQ(seen.inserted, (QList<std::pair<int, int>>{{15, 15}}));
    ASSERT_EQ(seen.changed.size(), 1) << "only 122's PID cell";
    EXPECT_EQ(seen.changed[0].first, table->index(12, id));
    EXPECT_EQ(selected(), (QList<int>{104})) << "110 left, and 122 in its row is not 110";
    snapshot(monitor.view, s("monitor-sessions-kept-in-place"));
}

// A read that isn't sorted by rank (here idle sessions and server processes two by two, as no
// PostgreSQL sort gives them) is shown in its own order, and the table never does more than a
// bounded amount of work to keep rows in place.
TEST(ActivityMonitorView, AReadNotSortedByRankKeepsItsOwnOrder) {
    QuietMonitor monitor;
    QList<BackendActivity> read;
    for (int pair = 0; pair < 40; ++pair) {
        const bool idle = pair % 2 == 0;
        for (int i = 0; i < 2; ++i) {
            read << row(1000 + 2 * pair + i, idle ? "idle" : "",
                        idle ? "client backend" : "walsender");
        }
    }
    monitor.model->setBackends(read);
    for (qsizetype r = 0; r + 1 < read.size(); r += 2) {
        read.swapItemsAt(r, r + 1);
    }
    monitor.model->setBackends(read);
    QList<int> listed;
    for (const BackendActivity& b : read) {
        listed << b.pid;
    }
    EXPECT_EQ(shownPids(*monitor.view.rows()), listed);
}

// The table repainted after a poll shaped every cell's text again through the style; the
// pane's delegate keeps each text's line and must draw the cells exactly as the style did,
// selected or not, cut with an ellipsis, marked blocked, coloured or monospaced.
TEST(ActivityMonitorView, TheSessionsTablePaintsItsCellsAsTheStyleDoes) {
    QuietMonitor monitor;
    QList<BackendActivity> rows;
    for (int pid = 1; pid <= 6; ++pid) {
        BackendActivity b = row(4000 + pid, pid % 2 ? "idle" : "active");
        b.user = s("alice");
        b.application = s("psql");
        b.client = s("local socket");
        b.waitEvent = pid == 3 ? s("Client: ClientRead") : QString();
        b.query = pid == 4 ? s("SELECT ") + QString(s("a_rather_long_column_name, ")).repeated(12) +
                                 s("1 FROM t")
                           : s("SELECT 1");
        // "1m 8s" on a second row: in Noto Sans Mono no pixel of its thin strokes is covered
        // whole, and its strongest pixel was read as a text too light for that row.
        b.queryDuration =
            pid % 2 ? std::nullopt : std::optional<double>(pid == 2 ? 68 : pid * 20.5);
        b.transactionDuration = pid % 2 ? std::nullopt : std::optional<double>(pid * 20.5);
        rows << b;
    }
    rows[5].blockedBy = {4002};
    monitor.model->setBackends(rows);
    monitor.model->setSelection({s("4003")});
    QTableView* grid = monitor.view.table();
    QCoreApplication::processEvents();
    QAbstractItemDelegate* ours = grid->itemDelegate();
    ASSERT_TRUE(dynamic_cast<PaneCellDelegate*>(ours));
    const QImage drawn = grid->viewport()->grab().toImage();
    QStyledItemDelegate styled;
    grid->setItemDelegate(&styled);
    const QImage byStyle = grid->viewport()->grab().toImage();
    grid->setItemDelegate(ours);
    snapshot(monitor.view, s("monitor-sessions-cells"));
    EXPECT_EQ(drawn, byStyle);
}

// The state badge shaped its word twice on every paint; it keeps each word's measure and
// line now, and must draw exactly what QPainter::drawText drew, from the first paint on and
// after the column narrows, the font grows or the appearance turns dark.
TEST(ActivityMonitorView, TheStateBadgeKeepsItsWordsAndDrawsThemAsDrawTextDoes) {
    // The badge as drawn with the painter's own text drawing, where the delegate says.
    struct DrawnByPainter : QStyledItemDelegate {
        explicit DrawnByPainter(const SessionBadgeDelegate& badge) : badge(badge) {}
        void paint(QPainter* painter, const QStyleOptionViewItem& option,
                   const QModelIndex& index) const override {
            QStyleOptionViewItem opt = option;
            initStyleOption(&opt, index);
            opt.text.clear();
            opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
            for (const DrawnText& t : badge.drawnTexts(option, index)) {
                const QRect capsule = t.rect.adjusted(-7, 0, 7, 0);
                QColor fill = index.data(Qt::ForegroundRole).value<QColor>();
                fill.setAlphaF(0.14f);
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing);
                painter->setPen(Qt::NoPen);
                painter->setBrush(fill);
                painter->drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
                painter->setPen(t.colour);
                painter->setFont(t.font);
                painter->drawText(t.rect, Qt::AlignVCenter | Qt::AlignLeft, t.shown);
                painter->restore();
            }
        }
        const SessionBadgeDelegate& badge;
    };
    const QPalette light = QApplication::palette();
    QuietMonitor monitor;
    QList<BackendActivity> rows;
    for (const char* state : {"idle", "active", "idle in transaction", "active", "idle"}) {
        rows << row(5000 + int(rows.size()), state);
    }
    rows[3].blockedBy = {5001};
    rows << row(5005, "", "autovacuum launcher");
    monitor.model->setBackends(rows);
    monitor.model->setSelection({s("5001")});
    QTableView* grid = monitor.view.table();
    const int state = monitor.view.rows()->columnOf(SessionsTableModel::Column::state);
    auto* ours = dynamic_cast<SessionBadgeDelegate*>(grid->itemDelegateForColumn(state));
    ASSERT_TRUE(ours);
    DrawnByPainter byPainter(*ours);
    const QFont font = grid->font();

    struct Step {
        const char* name;
        std::function<void()> apply;
    };
    const Step steps[] = {
        {"as shown", [] {}},
        {"a narrow column cuts the longer words", [&] { grid->setColumnWidth(state, 60); }},
        {"a larger font",
         [&] {
             QFont larger = font;
             larger.setPointSizeF(font.pointSizeF() * 1.4);
             grid->setFont(larger);
             grid->resizeColumnToContents(state); // as wide as its longest badge
         }},
        {"the dark appearance", [] { Palette::applyToApp(Palette::darkAppearance()); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply();
        QCoreApplication::processEvents();
        const QImage first = grid->viewport()->grab().toImage();
        const QImage again = grid->viewport()->grab().toImage(); // from the kept words
        grid->setItemDelegateForColumn(state, &byPainter);
        const QImage byDrawText = grid->viewport()->grab().toImage();
        grid->setItemDelegateForColumn(state, ours);
        EXPECT_EQ(first, byDrawText);
        EXPECT_EQ(again, byDrawText);
    }
    snapshot(monitor.view, s("monitor-session-badges-dark"));
    Palette::applyToApp(light);
}

TEST(ActivityMonitorView, ShiftTabWalksBackTheWayTabCame) {
    // Shift+Tab didn't take the keys back the way Tab had brought them.
    QuietMonitor monitor;
    monitor.model->setBackends(placedRows(6));
    ASSERT_TRUE(showActive(monitor.view));
    QWidget* start = monitor.view.filterField();
    start->setFocus();
    ASSERT_TRUE(start->hasFocus());
    const auto describe = [](const QWidget* w) {
        return w ? QString::fromLatin1(w->metaObject()->className()) + u' ' +
                       (w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName())
                 : QStringLiteral("nothing");
    };
    const auto walk = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QStringList stops;
        QList<QWidget*> widgets;
        for (int i = 0; i < 40; ++i) {
            QWidget* now = QApplication::focusWidget();
            widgets << now;
            stops << describe(now);
            QTest::keyClick(now, key, modifiers);
            if (QApplication::focusWidget() == start) {
                break;
            }
        }
        EXPECT_EQ(QApplication::focusWidget(), start)
            << "came round: " << stops.join(", ").toStdString();
        return widgets;
    };
    const QList<QWidget*> forward = walk(Qt::Key_Tab, Qt::NoModifier);
    const QList<QWidget*> backward = walk(Qt::Key_Backtab, Qt::ShiftModifier);
    QList<QWidget*> reversed{forward.first()};
    for (qsizetype i = forward.size() - 1; i >= 1; --i) {
        reversed << forward[i];
    }
    QStringList there;
    QStringList back;
    for (QWidget* w : forward) {
        there << describe(w);
    }
    for (QWidget* w : backward) {
        back << describe(w);
    }
    EXPECT_EQ(backward, reversed) << "Tab: " << there.join(", ").toStdString()
                                  << "\nShift+Tab: " << back.join(", ").toStdString();
    EXPECT_EQ(forward.count(monitor.view.table()), 1)
        << "the table is one stop: " << there.join(", ").toStdString();
}
