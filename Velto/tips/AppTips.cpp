/*
 * Supplies the texts of the feature tips, registers their display rules with a TipsEngine and
 * prepares that engine at launch. registerTips() walks allTips() and uses identifier() as the key
 * of each tip, while content() is a plain lookup that touches no engine. The one-argument
 * configure() goes through engine(), which registers the tips on first use, so the rules and the
 * switch parameter exist before the launch options are applied. An automated launch first clears
 * its datastore folder through removeTree(), which hands the work to the recursive removeAt().
 */
#include "Velto/tips/AppTips.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/app/LaunchOptions.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {

namespace {

// Each level is addressed by a name relative to an open folder descriptor, so the walk never
// resolves a full path again while it deletes. One descriptor stays open per level of nesting
// until that level is done. The result is true when the entry is gone.
bool removeAt(int parent, const char* name) {
    struct stat st {};
    // The entry itself is examined, not its target: a link to a folder is no directory here and is
    // unlinked below like a plain file.
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that does not exist counts as removed, so the first run, with no folder yet,
        // succeeds. Any other stat error is a failure.
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    }
    // O_NOFOLLOW: a folder swapped for a link after the stat is refused, not entered.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // On success the stream owns the descriptor and closedir() closes it; only when fdopendir()
    // fails must it be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        // Following these two would send the walk back into this folder or up into its parent.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        // The call stands before `&& ok` so that it runs even after an earlier failure: with three
        // entries and the first one stuck, the other two are still removed and the result is
        // false.
        ok = removeAt(::dirfd(dir), entry->d_name) && ok;
    }
    ::closedir(dir);
    // Removing a folder succeeds only when it is empty, so entries left behind by a listing that
    // ended early also turn the result false.
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

} // namespace

// registerTips() covers just what is listed here. A new enum value needs an entry, a larger array
// size in both declarations, and a case in each switch below; a size raised without an entry would
// fill the gap with a second Tip::palette, the enum's zero value.
const std::array<AppTips::Tip, 9>& AppTips::allTips() {
    static const std::array<Tip, 9> tips = {Tip::palette, Tip::filter,  Tip::goToRow,
                                            Tip::tabs,    Tip::review,  Tip::readOnly,
                                            Tip::explain, Tip::history, Tip::assistant};
    return tips;
}

// Rules, display state and window ownership are all looked up by this string, and an invalidated
// tip stays so across runs, so changing a string makes the tip a new one to the engine.
QString AppTips::identifier(Tip tip) {
    switch (tip) {
    case Tip::palette:
        return QStringLiteral("PaletteTip");
    case Tip::filter:
        return QStringLiteral("FilterTip");
    case Tip::goToRow:
        return QStringLiteral("GoToRowTip");
    case Tip::tabs:
        return QStringLiteral("TabsTip");
    case Tip::review:
        return QStringLiteral("ReviewTip");
    case Tip::readOnly:
        return QStringLiteral("ReadOnlyTip");
    case Tip::explain:
        return QStringLiteral("ExplainTip");
    case Tip::history:
        return QStringLiteral("HistoryTip");
    case Tip::assistant:
        return QStringLiteral("AssistantTip");
    }
    return {};
}

// Only the palette's text depends on `engine`; the other cases ignore it. The third member is a
// symbol name that SymbolIcon has to know, otherwise a dot is drawn.
AppTips::Content AppTips::content(Tip tip, DatabaseEngine engine) {
    switch (tip) {
    case Tip::palette: {
        QString message;
        if (engine == DatabaseEngine::mongodb) {
            message = QStringLiteral("Ctrl+K finds any collection, saved query or command. "
                                     "Ctrl+P jumps straight to a collection.");
        } else if (engine == DatabaseEngine::redis) {
            message = QStringLiteral("Ctrl+K finds keys, saved queries and commands. Ctrl+P jumps "
                                     "straight to your keys.");
        } else {
            // Every engine not named above gets the wording with tables, including one added to
            // the enum later.
            message = QStringLiteral("Ctrl+K finds any table, saved query or command. Ctrl+P "
                                     "jumps straight to a table.");
        }
        return {QStringLiteral("Everything is a keystroke away"), message,
                QStringLiteral("command")};
    }
    case Tip::filter:
        return {QStringLiteral("Filter in the database"),
                QStringLiteral("Filters (Ctrl+F) run on the server, so they work on millions of "
                               "rows. Ctrl+Alt+F searches every column at once."),
                QStringLiteral("line.3.horizontal.decrease.circle")};
    case Tip::goToRow:
        return {QStringLiteral("Jump to any row"),
                QStringLiteral(
                    "Meta+G goes straight to a row number, however far down the table it is."),
                QStringLiteral("arrow.down.to.line")};
    case Tip::tabs:
        return {QStringLiteral("Tabs can move"),
                QStringLiteral("Drag a tab out of the bar to give it a window of its own, or "
                               "onto another window of this connection."),
                QStringLiteral("rectangle.on.rectangle")};
    case Tip::review:
        // Shown beside "1 unsaved change": the title says what has not happened yet.
        return {QStringLiteral("Nothing is saved yet"),
                QStringLiteral("Your edits wait here until you commit. Review shows exactly what "
                               "will run (Ctrl+Shift+S)."),
                QStringLiteral("checklist")};
    case Tip::readOnly:
        // The 10 minutes are plain text, so this sentence does not follow a change to the lock's
        // duration.
        return {QStringLiteral("Read-only until you say so"),
                QStringLiteral("You can’t change anything on this connection yet. Click the lock "
                               "to allow changes for 10 minutes; it locks again by itself."),
                QStringLiteral("lock")};
    case Tip::explain:
        return {QStringLiteral("Why is it slow?"),
                QStringLiteral("Explain shows the plan the database chose (Ctrl+E). On PostgreSQL "
                               "and SQL Server, Explain Analyze runs the query and marks its "
                               "slowest step (Ctrl+Alt+E)."),
                QStringLiteral("chart.bar.doc.horizontal")};
    case Tip::history:
        return {QStringLiteral("Every query is kept"),
                QStringLiteral("History has everything you’ve run on this connection, and "
                               "searches it (Ctrl+Y)."),
                QStringLiteral("clock.arrow.circlepath")};
    case Tip::assistant:
        return {QStringLiteral("Stuck on an error?"),
                QStringLiteral("Ask Claude explains it and suggests a fix (Ctrl+L). You can "
                               "preview exactly what’s sent before it goes."),
                QStringLiteral("sparkles")};
    }
    return {};
}

// A tip is due only when all its rules hold: the switch rule that each one starts with, plus at
// most one event count added in the switch. Donations made while the switch is off still count, so
// turning it on can make a tip due at once.
void AppTips::registerTips(TipsEngine& engine) {
    engine.defineParameter(QString::fromLatin1(enabled), true);
    const auto on = TipsEngine::parameterIs(QString::fromLatin1(enabled), true);
    auto atLeast = [](const char* event, int count) {
        return TipsEngine::donatedAtLeast(QString::fromLatin1(event), count);
    };
    for (const Tip tip : allTips()) {
        TipsEngine::Tip t{identifier(tip), {on}, false};
        switch (tip) {
        case Tip::palette:
            // With a count of 2, the first connection leaves the tip hidden and the second makes
            // it due.
            t.rules.push_back(atLeast(connected, 2));
            break;
        case Tip::filter:
            t.rules.push_back(atLeast(openedTable, 3));
            break;
        case Tip::goToRow:
            t.rules.push_back(atLeast(turnedPage, 3));
            break;
        case Tip::tabs:
            t.rules.push_back(atLeast(openedTab, 6));
            break;
        case Tip::review:
            // No event rule: the tip is due as soon as the switch is on and the daily limit allows
            // it. Its anchor decides when there is something to point at.
            break;
        case Tip::readOnly:
            // Stays due on a day when another tip has already been shown, and showing it does not
            // use up that day's turn.
            t.ignoresDisplayFrequency = true;
            break;
        case Tip::explain:
            t.rules.push_back(atLeast(ranQuery, 3));
            break;
        case Tip::history:
            // Counts the same event as the explain tip: the third query makes that one due, the
            // tenth this one.
            t.rules.push_back(atLeast(ranQuery, 10));
            break;
        case Tip::assistant:
            t.rules.push_back(atLeast(queryFailed, 1));
            break;
        }
        engine.registerTip(std::move(t));
    }
}

QString AppTips::automationFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Only an absolute path is accepted, since a relative one would depend on the working
    // directory: "/run/user/1000" gives "/run/user/1000/velto-tips-automation", while "run" falls
    // through to the cache folder.
    if (!runtime.isEmpty() && runtime.startsWith(u'/')) {
        return runtime + QStringLiteral("/velto-tips-automation");
    }
    // The generic cache location carries no application name, so "Velto" is added here.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Velto/tips-automation");
}

bool AppTips::removeTree(const QString& path) {
    // AT_FDCWD only matters for a relative path, which then starts at the working directory. The
    // encoded name is a temporary that lives until the call returns.
    return removeAt(AT_FDCWD, QFile::encodeName(path).constData());
}

// The tips must already be registered on `engine`. The two branches exclude each other, so an
// automated launch leaves a pending reset request in place for the user's next ordinary launch.
void AppTips::configure(const LaunchOptions& launch, TipsEngine& engine, UserDefaults& defaults,
                        bool showsTips, const QString& automationFolder) {
    TipsEngine::Options options;
    options.displayFrequency = TipsEngine::DisplayFrequency::daily;
    if (launch.isAutomated) {
        // Each automated run starts from an empty datastore of its own. The folder is the
        // user's, and a link planted in its place is removed, never followed.
        removeTree(automationFolder);
        try {
            AppPaths::createPrivateDirectory(automationFolder);
            options.datastoreFolder = automationFolder;
        } catch (const AppFolderError&) {
            // The run goes on on the usual datastore; every tip is hidden below anyway.
        }
        engine.hideAllTipsForTesting();
    } else if (defaults.boolValue(QString::fromLatin1(resetAtLaunchKey)) == true) {
        engine.resetDatastore();
        // One request gives one reset; with the key left in place, each ordinary launch would
        // discard the counts again.
        defaults.remove(QString::fromLatin1(resetAtLaunchKey));
    }
    engine.configure(options);
    // Replaces the default of true given at registration with the user's own setting.
    engine.setParameter(QString::fromLatin1(enabled), showsTips);
}

// Creation and registration share one static initializer, so no caller can get the engine without
// its tips. The application object becomes its parent and must therefore exist before the first
// call. The empty second argument is the clock, which the tests replace with their own.
TipsEngine& AppTips::engine() {
    static TipsEngine* shared = [] {
        auto* made = new TipsEngine(UserDefaults::standard(), {}, qApp);
        registerTips(*made);
        return made;
    }();
    return *shared;
}

void AppTips::configure(const LaunchOptions& launch) {
    configure(launch, engine(), UserDefaults::standard(), DisplaySettings::shared().showsTips());
}

} // namespace velto
