/*
 * Connects command ids with the models of the focused tab. focusOf() collects the workspace, the
 * query editor and the table browser; describe() copies their state into the plain values of a
 * CommandFocus; run() carries out an id on the same models. A table tab gets the first chance at
 * an id, and what it doesn't know goes on to the workspace and query commands. Work is handed to
 * the models, which do their own asking and reporting.
 */
#include "Velto/shell/WorkspaceCommands.h"

#include "Velto/shell/TransferCommands.h"

#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/ResultEditor.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/table/TableTransfer.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "VeltoCore/catalog/CatalogKinds.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoro/QCoroTask>

namespace velto::WorkspaceCommands {

namespace {

// A fire-and-forget task on the main thread; the session and the workspace report failures
// through their own state.
template <typename Task>
void detach(Task task) {
    // Returns at once while the task goes on, so a caller can't tell from the return whether the
    // work succeeded or has even ended.
    QCoro::connect(std::move(task), qApp, [] {});
}

} // namespace

// The result holds raw pointers that keep nothing alive, so take it afresh for each use and don't
// store it. Without a workspace or a selected tab the other two stay null. The cast leaves browser
// null for a table model of another type.
FocusedModels focusOf(WorkspaceModel* workspace) {
    FocusedModels models{workspace, nullptr, nullptr};
    if (workspace) {
        if (const auto tab = workspace->selectedTab()) {
            models.query = tab->query().get();
            models.browser = dynamic_cast<TableBrowserModel*>(tab->table().get());
        }
    }
    return models;
}

// Fills only the parts whose model is present and leaves the others untouched. The caller has to
// pass a fresh CommandFocus, or parts from an earlier focus would remain.
void describe(const FocusedModels& models, CommandFocus& focus) {
    if (WorkspaceModel* w = models.workspace) {
        // The session is dereferenced without a check, so a workspace passed here must have one.
        const DatabaseSession& s = *w->session();
        CommandFocus::Workspace out;
        out.engine = s.profile().engine();
        out.connected = s.state().kind == DatabaseSession::State::Kind::connected;
        out.inspectorShown = w->inspectorShown();
        out.tabCount = int(w->tabs().size());
        out.hasSelectedTab = w->selectedTab() != nullptr;
        out.recentlyClosedEmpty = w->recentlyClosed().isEmpty();
        out.selectedTabHasRows = w->selectedTabHasRows();
        out.transactionIndicator = int(s.transactionIndicator());
        out.transactionStatus = s.transactionStatus();
        out.isInTransaction = s.isInTransaction();
        out.manualCommit = s.manualCommit();
        out.transactionRefusal = w->transactionRefusal();
        focus.workspace = out;
    }
    if (QueryEditorModel* q = models.query) {
        CommandFocus::Query out;
        out.isRunning = q->isRunning();
        out.hasSource = q->source().has_value();
        out.sessionIsSQL = q->session()->profile().engine().isSQL();
        // Without a selected run both values keep the defaults of CommandFocus::Query. A run
        // without an editor counts as having no edits.
        if (const StatementRunRef run = q->selectedRun()) {
            out.selectedRunHasColumns = !run->columns().isEmpty();
            out.selectedRunHasEdits = run->editor() && !run->editor()->changeSet().isEmpty();
        }
        // The browser is left out on purpose of the models passed here, so the answer concerns the
        // query's own result alone.
        out.selectedRunExportable =
            TransferCommands::exportSource(FocusedModels{nullptr, q, nullptr}).has_value();
        out.showsFind = q->showsFind();
        out.hasFindMatches = !q->findMatches().isEmpty();
        out.assistantPresented = q->assistant().isPresented();
        focus.query = out;
    }
    if (TableBrowserModel* b = models.browser) {
        CommandFocus::Browser out;
        out.structureMode = b->mode() == TableTabModel::Mode::structure;
        out.structureChanged = b->hasStructureEdits();
        out.hasDataChanges = !b->changes().isEmpty();
        out.hasActiveFilter = b->hasActiveFilter();
        // Offset, loaded rows and page size go out as raw numbers; nothing about previous or next
        // pages is decided here.
        out.offset = b->query().offset;
        out.loadedRows = b->result().rowCount;
        out.pageSize = b->query().limit;
        out.editBlockReason = b->editBlockReason();
        out.hasSelectedRows = !b->selectedRows().isEmpty();
        out.hasFocusedCell = b->focused().has_value();
        out.relationIsTable = RelationKinds::isTable(b->relation().kind);
        out.sessionReadOnly = b->session()->isReadOnly();
        out.importRefusal = TableTransfer::importRefusal(*b);
        out.hasUnsavedChanges = b->hasUnsavedChanges();
        out.assistantPresented = b->assistant()->isPresented();
        focus.browser = out;
    }
}

namespace {

// The Table menu's items and View's Data and Structure, on the focused table tab.
bool runTable(const QString& id, TableBrowserModel& b) {
    using Mode = TableTabModel::Mode;
    if (id == u"reload") {
        b.confirmAndReload();
    } else if (id == u"filter") {
        b.toggleFilters();
    } else if (id == u"findInResults") {
        // The switch to the data comes first, so the command also works while the tab shows its
        // structure.
        b.chooseMode(Mode::data);
        b.beginFiltering();
    } else if (id == u"clearFilters") {
        b.clearFilters();
    } else if (id == u"previousPage") {
        b.previousPage();
    } else if (id == u"nextPage") {
        b.nextPage();
    } else if (id == u"countRows") {
        b.countRows();
    } else if (id == u"insertRow") {
        b.insertRow({});
    } else if (id == u"duplicateRow") {
        b.duplicateRows(b.selectedRows());
    } else if (id == u"setToNull") {
        b.setSelectionToNull();
    } else if (id == u"pasteAsNewRows") {
        b.pasteAsNewRows();
    } else if (id == u"reviewChanges") {
        b.reviewChanges();
    } else if (id == u"discardChanges") {
        b.discardCurrentChanges();
    } else if (id == u"showData") {
        b.chooseMode(Mode::data);
    } else if (id == u"showStructure") {
        b.chooseMode(Mode::structure);
    } else if (id == u"assistant") {
        b.assistant()->toggle();
    } else {
        // Tells run() that the id is not a table command, so that it tries the workspace and query
        // commands next.
        return false;
    }
    return true;
}

} // namespace

// True means that the id was recognised, not that something happened: "closeTab" without a
// selected tab or "formatSQL" without a query still returns true. False means an unknown id, no
// workspace, or "assistant" with neither a table nor a query to show it for.
bool run(const QString& id, const FocusedModels& models) {
    WorkspaceModel* w = models.workspace;
    QueryEditorModel* q = models.query;
    TableBrowserModel* b = models.browser;
    if (!w) {
        return false;
    }
    // The table comes before the rest because ids overlap: "findInResults" and "assistant" exist
    // for both kinds of tab, and the branches further down see them only when no browser is
    // focused.
    if (b && runTable(id, *b)) {
        return true;
    }
    using Mode = WorkspaceModel::PaletteMode;
    if (id == u"openTable") {
        w->showPalette(Mode::tables);
    } else if (id == u"commandPalette") {
        w->showPalette(Mode::everything);
    } else if (id == u"closeTab") {
        if (const auto tab = w->selectedTab()) {
            w->closeTab(tab);
        }
    } else if (id == u"reopenClosedTab") {
        w->reopenClosedTab();
    } else if (id == u"save") {
        // With edits the save item asks the tab's view to commit them (its confirmations
        // included); otherwise it saves the query text. The menu never commits by itself.
        if (b && b->mode() == TableTabModel::Mode::data && !b->changes().isEmpty()) {
            // The mode on show decides which edits count. Data changes that wait while the
            // structure is shown are not committed by this command.
            b->requestCommit();
        } else if (b && b->mode() == TableTabModel::Mode::structure && b->hasStructureEdits()) {
            // Commit Structure Changes: the structure tab asks and commits.
            b->structure()->requestCommit();
        } else if (q) {
            const StatementRunRef run = q->selectedRun();
            if (run && run->editor() && !run->editor()->changeSet().isEmpty()) {
                // Edits in the selected result win over the query text: while there are any, this
                // command commits them and leaves the text unsaved.
                run->editor()->requestCommit();
            } else {
                q->save();
            }
        }
    } else if (id == u"saveAs") {
        if (q) {
            q->setShowSaveAs(true);
        }
    } else if (id == u"restore") {
        w->setShowRestore(true);
    } else if (id == u"backUp") {
        w->setBackupRequest(BackupRequest{});
    } else if (id == u"toggleInspector") {
        w->setInspectorShown(!w->inspectorShown());
    } else if (id == u"toggleSidebar") {
        w->setSidebarShown(!w->sidebarShown());
    } else if (id == u"previousTab" || id == u"nextTab") {
        // One branch serves both directions: 1 selects the tab after the current one, -1 the tab
        // before it.
        w->selectAdjacentTab(id == u"nextTab" ? 1 : -1);
    } else if (id == u"newQuery") {
        w->newQueryTab();
    } else if (id == u"showDiagram") {
        w->openDiagram();
    } else if (id == u"showActivity") {
        w->openMonitor();
    } else if (id == u"checkHealth") {
        // The section is set on the monitor that openMonitor() returns; when it returns none,
        // there is nothing to switch.
        if (const auto monitor = w->openMonitor()) {
            monitor->setSection(MonitorSection::health);
        }
    } else if (id == u"rolesAndUsers") {
        w->openRoles();
    } else if (id == u"runStatement" || id == u"runAll") {
        if (q) {
            // The flag is true for "runAll" and false for "runStatement"; the explain and find
            // commands below pass their variant the same way.
            q->run(id == u"runAll");
        }
    } else if (id == u"stop") {
        if (q && q->isRunning()) {
            q->stop();
        }
    } else if (id == u"explain" || id == u"explainAnalyze") {
        if (q) {
            q->explain(id == u"explainAnalyze");
        }
    } else if (id == u"formatSQL") {
        if (q) {
            q->formatSQL();
        }
    } else if (id == u"history") {
        if (q) {
            q->setShowHistory(true);
        }
    } else if (id == u"assistant" && q) {
        // Here the query is part of the condition, unlike in the neighbouring branches, so without
        // one the id falls through to the final false.
        q->assistant().toggle();
    } else if (id == u"findInResults") {
        if (q) {
            q->showFind();
        }
    } else if (id == u"findNext" || id == u"findPrevious") {
        if (q) {
            q->findNext(id == u"findPrevious");
        }
    } else if (id == u"goToRow") {
        w->setShowGoToRow(true);
    } else if (id == u"beginTransaction") {
        // The first argument is the isolation level, with nullopt for none chosen; the second asks
        // for a read-only transaction. The three variants below set one or the other, not both.
        w->beginTransaction(std::nullopt, false);
    } else if (id == u"beginTransactionAs:readOnly") {
        w->beginTransaction(std::nullopt, true);
    } else if (id == u"beginTransactionAs:repeatableRead") {
        w->beginTransaction(DatabaseSession::Isolation::repeatableRead, false);
    } else if (id == u"beginTransactionAs:serializable") {
        w->beginTransaction(DatabaseSession::Isolation::serializable, false);
    } else if (id == u"commitTransaction") {
        // Committing goes through a request to the workspace, while rolling back ends the
        // transaction directly with false.
        w->requestCommit();
    } else if (id == u"rollBackTransaction") {
        w->endTransaction(false);
    } else if (id == u"commitManually") {
        w->session()->toggleManualCommit();
    } else if (id == u"compareSchemas") {
        const QString& schema = w->selectedSchema();
        // No selected schema is passed on as nullopt, so that an empty name is not taken for a
        // schema.
        w->openSchemaCompare(schema.isEmpty() ? std::nullopt : std::optional<QString>(schema));
    } else if (id == u"refreshSchema") {
        // The reload is a coroutine that outlives this call, so true is returned before the
        // catalog is up to date.
        detach(w->session()->reloadCatalog());
    } else {
        return false;
    }
    return true;
}

} // namespace velto::WorkspaceCommands
