// A working session in the real app, offscreen, for a trace of its main thread's system calls:
// velto's own start (its app model, scenes and app delegate, as main.cpp builds them), the
// seeded SQLite database opened so that its window restores the connection's query draft, then
// as a person does it: File ▸ Open… with a file chosen in the real file dialog, Run All, Export…
// with its sheet's Export… and the dialog, the result capsule's CSV… save and the dialog,
// File ▸ Save As… and the dialog, File ▸ Save As… again as a saved query, and a setting
// changed in the Settings window, twice. The
// session's part of the trace lies between two markers: an access() of "/velto-bench-session-begin"
// and of "/velto-bench-session-end", both on the main thread. Prints "result: session_ok 1" when
// every step was seen through.
//
// bench_app_start_session DATABASE FOLDER [NEW_DATABASE]
// FOLDER receives the opened, saved and exported files. NEW_DATABASE, a SQLite file no saved
// connection names, is handed on as a file given on the command line, last: its new
// connection is saved within the traced part.

#include "BenchSupport.h"
#include "FileDialogs.h"
#include "Velto/app/AppModel.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QuerySheets.h"
#include "Velto/query/RunStatusCapsule.h"
#include "Velto/settings/SettingsWindow.h"
#include "Velto/shell/AppDelegate.h"
#include "Velto/shell/AppStyle.h"
#include "Velto/shell/Scenes.h"
#include "Velto/transfer/ExportSheet.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/savedqueries/SavedQueries.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "platform/LargeAllocations.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>

#include <unistd.h>

#include <cstdio>
#include <functional>

using namespace velto;

namespace {

void turn() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool turnUntil(const std::function<bool()>& done, int limitMs = 60'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        turn();
    }
    return true;
}

void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        turn();
    }
}

bool fail(const char* what) {
    std::fprintf(stderr, "session: %s\n", what);
    return false;
}

WorkspaceWindow* workspaceWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* workspace = qobject_cast<WorkspaceWindow*>(window);
            workspace && workspace->isVisible() &&
            workspace->shown() == WorkspaceWindow::Shown::workspace && workspace->workspace()) {
            return workspace;
        }
    }
    return nullptr;
}

// Opens the window's menu (its items follow the models then), chooses the item and lets the
// menu close: a click on it.
bool chooseMenuItem(QWidget* window, const QString& menuTitle, const QString& itemTitle) {
    auto* bar = window->findChild<QMenuBar*>();
    if (!bar) {
        return fail("the window has no menu bar");
    }
    for (QAction* top : bar->actions()) {
        QMenu* menu = top->menu();
        if (!menu || top->text().remove(u'&') != menuTitle) {
            continue;
        }
        emit menu->aboutToShow();
        for (QAction* action : menu->actions()) {
            if (action->text().remove(u'&').section(u'\t', 0, 0) == itemTitle) {
                if (!action->isEnabled()) {
                    emit menu->aboutToHide();
                    return fail("a menu item is disabled");
                }
                emit menu->aboutToHide();
                action->trigger();
                return true;
            }
        }
        emit menu->aboutToHide();
    }
    std::fprintf(stderr, "session: no item %s ▸ %s\n", qUtf8Printable(menuTitle),
                 qUtf8Printable(itemTitle));
    return false;
}

std::shared_ptr<QueryEditorModel> selectedQuery(WorkspaceWindow* window) {
    const auto tab = window->workspace()->selectedTab();
    return tab ? tab->query() : nullptr;
}

bool fileHolds(const QString& path) {
    return QFileInfo(path).isFile() && QFileInfo(path).size() > 0;
}

bool session(const QString& folder) {
    // The draft's tab restored with its window, its whole text in the editor.
    WorkspaceWindow* window = nullptr;
    if (!turnUntil([&] { return (window = workspaceWindow()) != nullptr; })) {
        return fail("the database's window did not open");
    }
    if (!turnUntil([&] {
            for (SQLTextView* view : window->findChildren<SQLTextView*>()) {
                if (view->isVisible() && view->textLength() > 0 && !view->isLoading()) {
                    return true;
                }
            }
            return false;
        })) {
        return fail("the draft's text was not restored");
    }
    settle(300);
    auto answer = [](const QString& path) { return bench::answerFileDialog(path, turn); };

    // File ▸ Open… the script (written before the session began).
    const QString script = folder + QStringLiteral("/script.sql");
    const qsizetype tabsBefore = window->workspace()->tabs().size();
    if (!chooseMenuItem(window, QStringLiteral("File"), QStringLiteral("Open…")) ||
        !answer(script)) {
        return fail("the script was not chosen");
    }
    if (!turnUntil([&] {
            const auto query = selectedQuery(window);
            return window->workspace()->tabs().size() > tabsBefore && query &&
                   query->editor().text().startsWith(QStringLiteral("SELECT a, b"));
        })) {
        return fail("the script did not open in a tab");
    }
    settle(200);

    // Query ▸ Run All, then Export… of its result through the sheet and the dialog.
    if (!chooseMenuItem(window, QStringLiteral("Query"), QStringLiteral("Run All"))) {
        return fail("no Run All");
    }
    if (!turnUntil([&] {
            const auto query = selectedQuery(window);
            return query && !query->isRunning() && query->selectedRun();
        })) {
        return fail("the script did not run");
    }
    settle(200);
    const QString exported = folder + QStringLiteral("/exported.csv");
    const bool menuFound =
        chooseMenuItem(window, QStringLiteral("Table"), QStringLiteral("Export…"));
    ExportSheet* sheet = nullptr;
    if (!menuFound || !turnUntil([&] {
            sheet = window->findChild<ExportSheet*>();
            return sheet && sheet->isVisible();
        })) {
        return fail("the export sheet did not show");
    }
    settle(100);
    QPushButton* exportButton = nullptr;
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        if (button->text().remove(u'&') == QStringLiteral("Export…") && button->isVisible()) {
            exportButton = button;
        }
    }
    if (!exportButton || !exportButton->isEnabled()) {
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            std::fprintf(stderr, "session: the sheet's button %s (%s, %s)\n",
                         qUtf8Printable(button->text()), button->isVisible() ? "shown" : "hidden",
                         button->isEnabled() ? "enabled" : "disabled");
        }
        return fail("the export sheet has no Export… button");
    }
    exportButton->click();
    if (!answer(exported) || !turnUntil([&] { return fileHolds(exported); })) {
        return fail("the export was not written");
    }
    settle(300);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* open = qobject_cast<ExportSheet*>(w); open && open->isVisible()) {
            open->close();
        }
    }
    if (sheet && sheet->isVisible()) {
        sheet->close();
    }
    settle(100);

    // Save Results: the capsule's CSV… of the rows shown, and the dialog.
    const QString results = folder + QStringLiteral("/results.csv");
    QAction* saveRows = nullptr;
    for (RunStatusCapsule* capsule : window->findChildren<RunStatusCapsule*>()) {
        if (!saveRows && capsule->isVisible() && capsule->exportMenuButton() &&
            capsule->exportMenuButton()->menu()) {
            for (QAction* action : capsule->exportMenuButton()->menu()->actions()) {
                if (action->text().remove(u'&') == QStringLiteral("CSV…") && action->isEnabled()) {
                    saveRows = action;
                }
            }
        }
    }
    if (!saveRows) {
        return fail("the result's capsule offers no CSV… save");
    }
    saveRows->trigger();
    if (!answer(results) || !turnUntil([&] { return fileHolds(results); })) {
        return fail("the results were not saved");
    }
    settle(200);

    // File ▸ Save As… the script as another file.
    const QString saved = folder + QStringLiteral("/saved.sql");
    if (!chooseMenuItem(window, QStringLiteral("File"), QStringLiteral("Save As…"))) {
        return fail("no Save As…");
    }
    // The sheet asks for a saved query's name or a file: Save as File….
    QPushButton* asFile = nullptr;
    if (!turnUntil(
            [&] {
                for (QPushButton* button : window->findChildren<QPushButton*>()) {
                    if (button->isVisible() && button->isEnabled() &&
                        button->text().remove(u'&') == QStringLiteral("Save as File…")) {
                        asFile = button;
                    }
                }
                return asFile != nullptr;
            },
            20'000)) {
        return fail("the save sheet did not show");
    }
    settle(100);
    asFile->click();
    if (!answer(saved)) {
        return fail("the save dialog did not show or take the name");
    }
    if (!turnUntil([&] { return fileHolds(saved); }, 20'000)) {
        return fail("the script was not saved");
    }
    settle(200);

    // File ▸ Save As… the tab as a saved query: a name typed in the sheet, and Save.
    if (!chooseMenuItem(window, QStringLiteral("File"), QStringLiteral("Save As…"))) {
        return fail("no Save As… for the saved query");
    }
    SaveQuerySheet* saveSheet = nullptr;
    if (!turnUntil(
            [&] {
                for (SaveQuerySheet* candidate : window->findChildren<SaveQuerySheet*>()) {
                    if (candidate->isVisible()) {
                        saveSheet = candidate;
                    }
                }
                return saveSheet != nullptr;
            },
            20'000)) {
        return fail("the save sheet did not show for the saved query");
    }
    settle(100);
    saveSheet->nameField()->setText(QStringLiteral("Session report"));
    if (!saveSheet->saveButton()->isEnabled()) {
        return fail("the save sheet's Save is disabled");
    }
    saveSheet->saveButton()->click();
    const QString savedQueries = SavedQueries::fileURL(window->workspace()->profileID());
    if (!turnUntil([&] { return fileHolds(savedQueries); }, 20'000)) {
        return fail("the saved query was not written");
    }
    settle(200);

    // Settings…: one of its check boxes clicked, and clicked back.
    if (!chooseMenuItem(window, QStringLiteral("File"), QStringLiteral("Settings…"))) {
        return fail("no Settings… item");
    }
    SettingsWindow* settings = nullptr;
    if (!turnUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* s = qobject_cast<SettingsWindow*>(w); s && s->isVisible()) {
                    settings = s;
                }
            }
            return settings != nullptr;
        })) {
        return fail("the Settings window did not show");
    }
    settle(200);
    QCheckBox* box = nullptr;
    for (QCheckBox* candidate : settings->findChildren<QCheckBox*>()) {
        if (!box && candidate->isVisible() && candidate->isEnabled()) {
            box = candidate;
        }
    }
    if (!box) {
        return fail("the Settings window shows no check box");
    }
    box->click();
    settle(100);
    box->click();
    settle(300);
    settings->close();
    settle(300);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: bench_app_start_session DATABASE FOLDER [NEW_DATABASE]\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    LargeAllocations::mapSeparately(); // as velto's main
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velto"));
    QApplication::setStyle(new AppStyle);
    QApplication::setQuitOnLastWindowClosed(false);
    const QString database = QString::fromLocal8Bit(argv[1]);
    const QString folder = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();

    AppModel& app = AppModel::shared();
    Scenes scenes(app);
    AppDelegate delegate(app, scenes);
    delegate.willFinishLaunching();
    scenes.openWindow(QStringLiteral("welcome"));
    delegate.didFinishLaunching();
    settle(300);

    // The benchmark's own file, made before the traced part.
    {
        QFile file(folder + QStringLiteral("/script.sql"));
        if (!file.open(QIODevice::WriteOnly) || file.write("SELECT a, b FROM t;\n") <= 0) {
            std::fprintf(stderr, "session: cannot write the script\n");
            return 1;
        }
    }
    ::access("/velto-bench-session-begin", F_OK);
    delegate.openFiles({database});
    bool ok = session(folder);
    if (ok && argc == 4) {
        const auto workspaces = [] {
            int shown = 0;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* workspace = qobject_cast<WorkspaceWindow*>(window);
                shown += workspace && workspace->isVisible() &&
                         workspace->shown() == WorkspaceWindow::Shown::workspace;
            }
            return shown;
        };
        const int before = workspaces();
        delegate.openFiles({QString::fromLocal8Bit(argv[3])});
        ok = turnUntil([&] { return workspaces() > before; }) ||
             fail("the new database's window did not open");
        settle(500);
    }
    ::access("/velto-bench-session-end", F_OK);
    std::printf("result: session_ok %d\n", ok ? 1 : 0);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
