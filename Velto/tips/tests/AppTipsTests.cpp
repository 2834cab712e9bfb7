// Feature tips on the tips engine, with a temporary defaults store and a fake clock.

#include "Velto/app/LaunchOptions.h"
#include "Velto/tips/AppTips.h"
#include "Velto/tips/TipWindows.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace velto;
using AppTips::Tip;

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

class AppTipsTest : public ::testing::Test {
protected:
    AppTipsTest() { AppTips::registerTips(engine); }

    void launch(bool automated = false, bool showsTips = true) {
        LaunchOptions options;
        options.isAutomated = automated;
        AppTips::configure(options, engine, defaults, showsTips, automation);
    }
    bool due(Tip tip) const { return engine.shouldDisplay(AppTips::identifier(tip)); }
    void donate(const char* event, int times) {
        for (int i = 0; i < times; ++i) {
            engine.donate(QString::fromLatin1(event));
        }
    }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    QString automation = dir.filePath(QStringLiteral("runtime/velto-tips-automation"));
    QDateTime clock = QDateTime(QDate(2026, 12, 28), QTime(10, 0));
    TipsEngine engine{defaults, [this] { return clock; }};
};

} // namespace

TEST_F(AppTipsTest, EachTipIsDueAfterItsEvents) {
    struct Row {
        const char* name;
        Tip tip;
        const char* event;
        int needed;
    };
    const Row rows[] = {
        {"assistant after the first failed statement", Tip::assistant, AppTips::queryFailed, 1},
        {"palette after the second connection", Tip::palette, AppTips::connected, 2},
        {"explain after the third statement", Tip::explain, AppTips::ranQuery, 3},
        {"history after the tenth statement", Tip::history, AppTips::ranQuery, 10},
        {"tabs after six new tabs", Tip::tabs, AppTips::openedTab, 6},
        {"filter after three tables", Tip::filter, AppTips::openedTable, 3},
        {"go to row after three pages", Tip::goToRow, AppTips::turnedPage, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine.resetDatastore();
        launch();
        donate(row.event, row.needed - 1);
        EXPECT_FALSE(due(row.tip));
        donate(row.event, 1);
        EXPECT_TRUE(due(row.tip));
    }
    // The two with the one rule on `enabled` are due whenever their anchor is on screen.
    EXPECT_TRUE(due(Tip::review));
    EXPECT_TRUE(due(Tip::readOnly));
}

TEST_F(AppTipsTest, ReviewTipDoesNotContradictThePendingCount) {
    // It sits beside "1 unsaved change" and was titled "Nothing has changed yet".
    const AppTips::Content review = AppTips::content(Tip::review);
    EXPECT_EQ(review.title, QStringLiteral("Nothing is saved yet"));
    EXPECT_TRUE(
        review.message.startsWith(QStringLiteral("Your edits wait here until you commit.")));
}

TEST_F(AppTipsTest, AssistantTipSaysWhatItIsAbout) {
    const AppTips::Content assistant = AppTips::content(Tip::assistant);
    EXPECT_EQ(assistant.title, QStringLiteral("Stuck on an error?"));
    EXPECT_EQ(assistant.message, QStringLiteral("Ask Claude explains it and suggests a fix "
                                                "(Ctrl+L). You can preview exactly what’s sent "
                                                "before it goes."));
    EXPECT_EQ(assistant.symbol, QStringLiteral("sparkles"));
    EXPECT_TRUE(AppTips::content(Tip::palette, DatabaseEngine::mongodb)
                    .message.contains(QStringLiteral("collection")));
    EXPECT_TRUE(AppTips::content(Tip::palette, DatabaseEngine::redis)
                    .message.contains(QStringLiteral("your keys")));
    for (const DatabaseEngine engine : {DatabaseEngine::postgres, DatabaseEngine::mysql,
                                        DatabaseEngine::sqlite, DatabaseEngine::mssql}) {
        EXPECT_EQ(AppTips::content(Tip::palette, engine).message,
                  QStringLiteral("Ctrl+K finds any table, saved query or command. Ctrl+P jumps "
                                 "straight to a table."));
    }
    // No Mac glyph is left in any text, and every symbol draws (none falls back to a dot).
    for (const Tip tip : AppTips::allTips()) {
        const QString message = AppTips::content(tip).message;
        EXPECT_NE(SymbolIcon::fileOf(AppTips::content(tip).symbol), QStringLiteral("dot"))
            << AppTips::content(tip).symbol.toStdString();
        for (const QChar glyph : QStringLiteral("⌘⌃⌥⇧⎋")) {
            EXPECT_FALSE(message.contains(glyph)) << message.toStdString();
        }
    }
}

TEST_F(AppTipsTest, OneNewTipADayButTheReadOnlyTip) {
    launch();
    donate(AppTips::queryFailed, 1);
    donate(AppTips::ranQuery, 3);
    ASSERT_TRUE(due(Tip::assistant));
    ASSERT_TRUE(due(Tip::explain));
    QSignalSpy changes(&engine, &TipsEngine::shouldDisplayChanged);

    engine.markShown(AppTips::identifier(Tip::assistant));
    EXPECT_TRUE(due(Tip::assistant)); // the day's tip stays until it is closed
    EXPECT_FALSE(due(Tip::explain));
    EXPECT_FALSE(due(Tip::review));
    EXPECT_TRUE(due(Tip::readOnly));
    EXPECT_GE(changes.count(), 2);
    // The read-only tip shows on the same day and does not use up the next one.
    engine.markShown(AppTips::identifier(Tip::readOnly));
    EXPECT_EQ(engine.lastShownDate(), QDate(2026, 12, 28));

    clock = clock.addSecs(13 * 3600); // 23:00, the same day
    engine.refresh();
    EXPECT_FALSE(due(Tip::explain));
    clock = clock.addSecs(2 * 3600); // the next morning
    engine.refresh();
    EXPECT_TRUE(due(Tip::explain));

    engine.close(AppTips::identifier(Tip::assistant));
    engine.invalidate(AppTips::identifier(Tip::explain));
    EXPECT_FALSE(due(Tip::assistant));
    EXPECT_FALSE(due(Tip::explain));
}

TEST_F(AppTipsTest, TheSwitchHidesEveryTipAndBringsThemBack) {
    launch(false, false);
    donate(AppTips::queryFailed, 1);
    EXPECT_FALSE(due(Tip::assistant));
    EXPECT_FALSE(due(Tip::review));
    engine.setParameter(QString::fromLatin1(AppTips::enabled), true);
    EXPECT_TRUE(due(Tip::assistant));
}

TEST_F(AppTipsTest, CountsAndFlagsOutliveTheProcessUntilAResetAtLaunch) {
    launch();
    donate(AppTips::queryFailed, 1);
    engine.invalidate(AppTips::identifier(Tip::review));
    {
        TipsEngine next(defaults, [this] { return clock; });
        AppTips::registerTips(next);
        EXPECT_EQ(next.donationCount(QString::fromLatin1(AppTips::queryFailed)), 1);
        EXPECT_TRUE(next.isInvalidated(AppTips::identifier(Tip::review)));
    }
    defaults.set(QString::fromLatin1(AppTips::resetAtLaunchKey), true);
    launch();
    EXPECT_FALSE(defaults.storedValue(QString::fromLatin1(AppTips::resetAtLaunchKey)));
    EXPECT_EQ(engine.donationCount(QString::fromLatin1(AppTips::queryFailed)), 0);
    EXPECT_TRUE(due(Tip::review));
    // The launch after that does not reset again.
    donate(AppTips::queryFailed, 1);
    launch();
    EXPECT_EQ(engine.donationCount(QString::fromLatin1(AppTips::queryFailed)), 1);
}

TEST_F(AppTipsTest, AnAutomatedLaunchShowsNoneAndLeavesTheResetAlone) {
    donate(AppTips::queryFailed, 1);
    defaults.set(QString::fromLatin1(AppTips::resetAtLaunchKey), true);
    QDir().mkpath(automation);
    QFile stale(automation + QStringLiteral("/tips.json"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(R"({"tipsDatastore": {"events": {"queryFailed": 9}}})");
    stale.close();

    launch(true);
    for (const Tip tip : AppTips::allTips()) {
        EXPECT_FALSE(due(tip)) << AppTips::identifier(tip).toStdString();
    }
    EXPECT_EQ(defaults.boolValue(QString::fromLatin1(AppTips::resetAtLaunchKey)), true);
    // A fresh datastore of its own; the user's counts stay as they were.
    EXPECT_EQ(engine.donationCount(QString::fromLatin1(AppTips::queryFailed)), 0);
    EXPECT_EQ(modeOf(automation) & 07777, mode_t(S_IFDIR | 0700) & 07777);
    EXPECT_TRUE(S_ISDIR(modeOf(automation)));
    const auto stored = defaults.objectValue(QString::fromLatin1(TipsEngine::datastoreKey));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["events"]["queryFailed"], 1);
}

TEST_F(AppTipsTest, TheAutomationFolderIsRemovedWithoutFollowingALink) {
    // A link planted where the folder goes once led the clean-up into the folder it named.
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QDir().mkpath(victim + QStringLiteral("/inner"));
    QFile keep(victim + QStringLiteral("/inner/keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    QDir().mkpath(QFileInfo(automation).absolutePath());
    ASSERT_TRUE(QFile::link(victim, automation));

    launch(true);
    EXPECT_TRUE(QFile::exists(victim + QStringLiteral("/inner/keep.txt")));
    EXPECT_TRUE(S_ISDIR(modeOf(automation))); // a folder of its own, no longer the link

    // Links inside the folder go too, their targets stay.
    ASSERT_TRUE(QFile::link(victim, automation + QStringLiteral("/link")));
    EXPECT_TRUE(AppTips::removeTree(automation));
    EXPECT_FALSE(QFileInfo::exists(automation));
    EXPECT_TRUE(QFile::exists(victim + QStringLiteral("/inner/keep.txt")));
}

// What the rule is for: the automated datastore is a folder only its user can enter. Where
// it lies does not matter: a runtime folder inside the temporary folder is a common set-up
// (the old check, "not under the temporary folder", failed there).
TEST_F(AppTipsTest, TheAutomationFolderIsTheUsersOwn) {
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    struct Row {
        const char* name;
        bool runtime;
        const char* ending;
    } rows[] = {
        {"under XDG_RUNTIME_DIR", true, "/run/velto-tips-automation"},
        {"in the cache folder without one", false, "/cache/Velto/tips-automation"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        if (row.runtime) {
            const QString runtime = home.filePath(QStringLiteral("run"));
            ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
            qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
        }
        const QString folder = AppTips::automationFolder();
        EXPECT_EQ(folder, home.path() + QString::fromLatin1(row.ending));

        LaunchOptions options;
        options.isAutomated = true;
        AppTips::configure(options, engine, defaults, true, folder);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_EQ(st.st_mode & 07777, mode_t(0700));
    }
    const auto restore = [](const char* name, const QByteArray& value) {
        if (value.isEmpty()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    };
    restore("XDG_RUNTIME_DIR", oldRuntime);
    restore("XDG_CACHE_HOME", oldCache);
}

TEST(TipWindows, OnlyTheWindowInFrontWhenTheTipIsDueShowsIt) {
    TipWindows windows;
    const QString tip = QStringLiteral("AssistantTip");
    const QUuid front = QUuid::createUuid();
    const QUuid back = QUuid::createUuid();
    // Both anchors are eligible; only the front window looks active and claims it.
    windows.claim(tip, true, false, back);
    windows.claim(tip, true, true, front);
    EXPECT_EQ(windows.owner(tip), front);
    EXPECT_TRUE(windows.handsTip(tip, true, front));
    EXPECT_FALSE(windows.handsTip(tip, true, back));
    // Brought to the front, the other window still shows nothing, and cannot claim it.
    windows.claim(tip, true, true, back);
    EXPECT_EQ(windows.owner(tip), front);
    EXPECT_FALSE(windows.handsTip(tip, true, back));
    // A window that does not look active shows no tip, even its own.
    EXPECT_FALSE(windows.handsTip(tip, false, front));
    // Outside a workspace window: shown wherever it is active, claiming nothing.
    windows.claim(QStringLiteral("ReviewTip"), true, true, std::nullopt);
    EXPECT_FALSE(windows.owner(QStringLiteral("ReviewTip")));
    EXPECT_TRUE(windows.handsTip(tip, true, std::nullopt));
}
