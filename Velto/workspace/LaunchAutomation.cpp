/*
 * Replays launch options on a workspace window as one long coroutine with pauses between its
 * steps. run() acts on the options exactly as given, so allowed() has to filter them beforehand.
 * The window may close during a pause; the QPointer then turns null, which is why it is tested
 * again before the workspace model is next used. Later steps build on earlier ones: the table
 * steps work on whatever tab the opening and selecting steps left selected.
 */
#include "Velto/workspace/LaunchAutomation.h"

#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/StatementRun.h"
#include "Velto/roles/MySQLAccountsModel.h"
#include "Velto/roles/RolesModel.h"
#include "Velto/workspace/DeferralClock.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"

#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>
#include <QUuid>

#include <QCoroFuture>

namespace velto {

namespace {

const QLoggingCategory& lcAutomation() {
    return Logging::category("Workspace");
}

// A wait on the window's clock; the handle lives as long as the awaiting frame.
QCoro::Task<void> wait(DeferralClock* clock, double seconds) {
    if (seconds <= 0) {
        co_return;
    }
    // QPromise can only be moved, so it is held through a shared pointer that the callback can
    // capture and copy. The future is taken before the timer is armed, and finish() on the promise
    // is what resumes the awaiting coroutine.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    // The fraction below a millisecond is cut off: 0.8 s becomes 800 ms, 1.2345 s becomes 1234 ms.
    auto handle = clock->after(std::chrono::milliseconds(qint64(seconds * 1000)),
                               [promise] { promise->finish(); });
    co_await done;
}

std::shared_ptr<TableTabModel> selectedTable(WorkspaceModel& w) {
    const auto tab = w.selectedTab();
    return tab ? tab->table() : nullptr;
}

} // namespace

bool LaunchAutomation::switchOn() {
    // Exactly "1" counts; an unset variable reads as an empty string, and "true" or "yes" leave
    // the switch off as well.
    return qEnvironmentVariable("VELTO_AUTOMATION") == u"1";
}

// Works on its own copy of the options, so the caller's flags stay as they were. The query text
// itself is kept: without runQuery it is still put in a tab, just not run.
LaunchOptions LaunchAutomation::allowed(LaunchOptions o, bool allowed) {
    if (allowed) {
        return o;
    }
    auto drop = [](bool& flag, const char* key) {
        if (flag) {
            qCInfo(lcAutomation,
                   "Ignoring the launch option %s: set VELTO_AUTOMATION=1 to allow it", key);
            flag = false;
        }
    };
    drop(o.runQuery, "VeltoRunQuery");
    drop(o.explain, "VeltoExplain");
    drop(o.assistantSend, "VeltoAssistantSend");
    drop(o.demoEdits, "VeltoDemoEdits");
    return o;
}

std::optional<std::pair<QString, QString>>
LaunchAutomation::tableName(const QString& entry, const QString& selectedSchema) {
    // Only the first dot splits: "public.users" gives public and users, and "a.b.c" gives a and
    // "b.c". Once empty pieces are removed, ".users" is the table users of the selected schema,
    // "public." is a table called public there, and "." or an empty entry gives nothing.
    const qsizetype dot = entry.indexOf(u'.');
    QStringList pieces;
    if (dot < 0) {
        pieces = {entry};
    } else {
        pieces = {entry.left(dot), entry.mid(dot + 1)};
    }
    pieces.removeAll(QString());
    if (pieces.size() == 2) {
        return std::pair{pieces[0], pieces[1]};
    }
    if (pieces.size() == 1) {
        return std::pair{selectedSchema, pieces[0]};
    }
    return std::nullopt;
}

// The parameters are taken by value because the coroutine keeps running after the caller's
// statement has ended; references could dangle at the first suspension.
QCoro::Task<void> LaunchAutomation::run(QPointer<WorkspaceModel> w,
                                        std::shared_ptr<DatabaseSession> session, LaunchOptions o,
                                        DeferralClock* clock) {
    if (!clock) {
        clock = &DeferralClock::boot();
    }
    // 1. Tables.
    if (o.openDelay > 0 && !o.openTables.isEmpty()) {
        // This pause comes before the first table, and the loop adds one after each entry, found
        // or not. Two entries with a delay of 2 s therefore take 6 s in total.
        co_await wait(clock, o.openDelay);
    }
    for (const QString& entry : std::as_const(o.openTables)) {
        if (!w) {
            co_return;
        }
        if (const auto name = tableName(entry, w->selectedSchema())) {
            // Without a loaded catalog, or when the relation is not in it, the entry is skipped
            // silently and the loop goes on.
            const auto catalog = session->catalog();
            if (catalog) {
                if (const auto relation = catalog->relationNamed(name->first, name->second)) {
                    if (name->first != w->selectedSchema()) {
                        w->setSelectedSchema(name->first);
                    }
                    w->openTable(*relation, true);
                }
            }
        }
        co_await wait(clock, o.openDelay);
    }
    if (!w) {
        co_return;
    }
    // 2. A tab.
    if (o.selectTab && *o.selectTab >= 0 && *o.selectTab < w->tabs().size()) {
        co_await wait(clock, 0.8);
        // Tabs may have been closed during the wait, so the index is checked against the current
        // list again before it is used.
        if (w && *o.selectTab < w->tabs().size()) {
            w->selectTab(w->tabs()[int(*o.selectTab)]);
        }
    }
    if (!w) {
        co_return;
    }
    // 3. The selected table. The model is held across the waits; a window closed meanwhile
    // ends the steps.
    if (auto table = selectedTable(*w)) {
        if (o.mode == u"structure") {
            table->setMode(TableTabModel::Mode::structure);
        }
        if (o.demoEdits) {
            co_await wait(clock, 0.8);
            if (!w) {
                co_return;
            }
            table->setCellText(1, 3, QStringLiteral("Ada Lovelace"));
            table->setCellText(2, 4, QStringLiteral("admin"));
            table->deleteRow(4);
            table->insertRowOfTexts({{QStringLiteral("email"), QStringLiteral("grace@example.com")},
                                     {QStringLiteral("name"), QStringLiteral("Grace Hopper")}});
        }
        if (o.focus) {
            co_await wait(clock, 0.6);
            if (!w) {
                co_return;
            }
            table->requestFocus(int(o.focus->first), int(o.focus->second));
        }
    }
    // 4. A query tab.
    if (o.query) {
        // This only opens a tab with the text; running it takes runQuery or explain below.
        const auto editor = w->newQueryTab(*o.query);
        if (editor && o.runQuery) {
            co_await wait(clock, 0.5);
            editor->run(true);
            if (o.focus) {
                // The focus request follows a fixed pause, not the end of the run.
                co_await wait(clock, 0.8);
                editor->setRequestedFocus(GridFocusRequest::make(
                    GridPosition{int(o.focus->first), int(o.focus->second)}));
            }
        }
        if (editor && o.explain) {
            co_await wait(clock, 0.5);
            editor->explain(true);
        }
        if (editor && (o.assistantFix || o.assistantExplain)) {
            // Polls until at least one run exists and none is in progress, for at most 50 checks
            // of 0.1 s, about 5 s. The test for an empty list matters because an editor that has
            // not started yet is not running either. After the last check the code carries on with
            // whatever runs there are.
            for (int check = 0; check < 50 && (editor->isRunning() || editor->runs().isEmpty());
                 ++check) {
                co_await wait(clock, 0.1);
                if (!w) {
                    co_return;
                }
            }
            const auto& runs = editor->runs();
            // Walks from the newest run backwards and takes the first one that is not hidden. If
            // both assistant options are set, the question about the error wins.
            for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
                if (!(*it)->isHidden()) {
                    if (o.assistantFix) {
                        editor->askAssistantAboutError(**it);
                    } else {
                        editor->askAssistantAboutPlan(**it);
                    }
                    break;
                }
            }
            if (o.assistantSend) {
                co_await wait(clock, 0.3);
                if (!w) {
                    co_return;
                }
                editor->assistant().send();
            }
        }
        if (editor && o.assistantPrompt) {
            co_await wait(clock, 0.4);
            if (!w) {
                co_return;
            }
            if (o.assistantPreview) {
                co_await wait(clock, 0.6);
                if (!w) {
                    co_return;
                }
                editor->assistant().setShowPayload(true);
            }
        }
        if (editor && o.demoComplete) {
            co_await wait(clock, 0.7);
            if (!w) {
                co_return;
            }
            const qsizetype end = o.query->size();
            editor->editor().select(TextRange{end, end});
            editor->editor().showCompletions();
        }
    }
    if (!w) {
        co_return;
    }
    // 5. The activity monitor, where the engine has one.
    if (o.monitor) {
        w->openMonitor();
    }
    // 6. The roles tab, and on it a new principal's editor, the grant sheet or a selection.
    if (const auto value = w->defaults().stringValue(QStringLiteral("VeltoRoles"))) {
        w->openRoles();
        const auto tab = w->selectedTab();
        // Held across the wait, as the table steps hold their browser.
        const auto roles = tab ? tab->roles() : nullptr;
        if (roles && *value != u"list") {
            co_await wait(clock, 1.5);
            if (!w) {
                co_return;
            }
            // The roles tab can hold either of two model classes, so the cast decides which editor
            // request type fits. The "select:" form is handled for the MySQL model: mid(7) skips
            // the seven characters of the prefix, so "select:app" selects "app".
            if (const auto accounts = std::dynamic_pointer_cast<MySQLAccountsModel>(roles)) {
                if (*value == u"new") {
                    accounts->setEditing(AccountEditorRequest{});
                }
                if (*value == u"grant") {
                    accounts->setGranting(true);
                }
                if (value->startsWith(u"select:")) {
                    accounts->setSelectedID(value->mid(7));
                }
            } else if (const auto postgres = std::dynamic_pointer_cast<RolesModel>(roles)) {
                if (*value == u"new") {
                    postgres->setEditing(RoleEditorRequest{});
                } else if (*value == u"grant") {
                    postgres->setGranting(true);
                }
            }
        }
    }
    // 7. The palette.
    if (o.palette) {
        co_await wait(clock, 0.6);
        if (w) {
            w->showPalette(WorkspaceModel::PaletteMode::everything);
        }
    }
    // 8. A reload after a pause.
    if (o.reloadAfter) {
        co_await wait(clock, *o.reloadAfter);
        if (w) {
            // The table is looked up after the pause, so the one reloaded is the one selected at
            // that moment, which may differ from the table used in step 3. If another kind of tab
            // is in front, nothing happens.
            if (auto table = selectedTable(*w)) {
                table->reload();
            }
        }
    }
}

} // namespace velto
