// Opening, closing, reopening, duplicating and moving the tabs of a workspace window.

#include "Velto/app/AppModel.h"
#include "Velto/assistant/AssistantModel.h"
#include "Velto/workspace/WorkspaceModel.h"

#include <QSet>

#include <any>

#include <algorithm>

namespace velto {

namespace {

// What a tab leaving this window was doing ends with it: a compare's run held its other
// side's connection and tunnel open after its tab had moved to another window.
void stopWork(const WorkspaceTab& tab) {
    if (auto table = tab.table()) {
        table->cancelTasks();
    }
    // The cancel goes to the session and not to the query, so it is sent only while this query
    // runs; closing an idle query tab must not cancel anything on the session.
    if (auto query = tab.query(); query && query->isRunning()) {
        query->session()->cancel();
    }
    if (auto compare = tab.compare()) {
        compare->stop();
    }
}

} // namespace

// ---- Table tabs ----

void WorkspaceModel::wireTableModel(const std::shared_ptr<TableTabModel>& model) {
    // The model keeps the callbacks and can be held by others through its shared pointer, so they
    // must not assume the window still exists. The QPointer turns null when the window is
    // destroyed and the callbacks then do nothing.
    QPointer<WorkspaceModel> self(this);
    model->setOpenQuery([self](const QString& sql, bool run) {
        if (self) {
            self->openAssistantQuery(sql, run);
        }
    });
    if (AssistantModel* assistant = model->assistant()) {
        assistant->tipActedOn = [self] {
            if (self) {
                self->tipActedOn("AssistantTip");
            }
        };
    }
}

void WorkspaceModel::pinOnInteraction(const std::shared_ptr<WorkspaceTab>& tab) {
    auto table = tab->table();
    if (!table) {
        return;
    }
    // The tab owns the table model and the model owns this callback. A shared pointer here would
    // close that circle and neither would ever be freed.
    std::weak_ptr<WorkspaceTab> weak = tab;
    table->setOnInteraction([weak] {
        if (auto t = weak.lock()) {
            t->setPreview(false);
        }
    });
}

// Makes a wired tab without putting it in the list; the caller inserts and selects it. Callers
// check that m_env.makeTableModel is set before they come here, since calling an empty function
// throws. Null means the factory gave no model.
std::shared_ptr<WorkspaceTab> WorkspaceModel::makeTableTab(const CatalogRelation& relation,
                                                           const QList<ColumnFilter>& filters,
                                                           bool preview) {
    auto model = m_env.makeTableModel(m_session, relation, filters);
    if (!model) {
        return nullptr;
    }
    wireTableModel(model);
    return std::make_shared<WorkspaceTab>(WorkspaceTab::Content{model}, preview);
}

// Shows a table in a tab and returns its model, or null if none could be made. Without filters a
// tab that already shows the relation is selected again; with filters a new tab is opened even if
// the table is open, so the existing tab keeps its own filters.
std::shared_ptr<TableTabModel> WorkspaceModel::openTable(const CatalogRelation& relation,
                                                         bool permanent,
                                                         const QList<ColumnFilter>& filters) {
    if (filters.isEmpty()) {
        for (const auto& t : m_tabs) {
            auto table = t->table();
            if (table && table->relation().oid == relation.oid) {
                // The change goes one way: a permanent request pins a preview, but a preview
                // request leaves a pinned tab pinned.
                if (permanent && t->isPreview()) {
                    t->setPreview(false);
                }
                selectTab(t);
                return table;
            }
        }
    }
    if (!m_env.makeTableModel) {
        return nullptr;
    }
    // Only a plain, non-permanent request makes a preview. A request with filters is permanent
    // whatever the flag says, so it never takes the place of the current preview.
    const bool preview = !permanent && filters.isEmpty();
    auto tab = makeTableTab(relation, filters, preview);
    if (!tab) {
        return nullptr;
    }
    tipEvent("openedTable");
    auto oldPreview =
        std::find_if(m_tabs.begin(), m_tabs.end(), [](const auto& t) { return t->isPreview(); });
    // A new preview takes the old one's slot, so browsing through five tables leaves one preview
    // tab and not five. A permanent tab is inserted after the selection and leaves the preview
    // alone.
    if (preview && oldPreview != m_tabs.end()) {
        // The replaced preview's page load must not run on for a tab that is gone.
        if (auto old = (*oldPreview)->table()) {
            old->cancelTasks();
        }
        // Read before the slot is overwritten, while the old tab's id can still be compared.
        const bool wasSelected = m_selectedTabID == (*oldPreview)->id();
        *oldPreview = tab;
        emit tabsChanged();
        scheduleTabsSave();
        if (wasSelected) {
            // The old id is gone: nothing of it is left to end or drop.
            m_selectedTabID.reset();
        }
    } else {
        insertTab(positionAfterSelection(), tab);
        tipEvent("openedTab");
    }
    selectTab(tab);
    pinOnInteraction(tab);
    auto model = tab->table();
    // Selecting an idle table has started its first load already; a second would only
    // cancel and repeat it.
    if (model->isIdle()) {
        model->reload();
    }
    return model;
}

// Opens the table permanently, not as a preview. Nothing is opened when the catalog is not there
// or does not know the name.
void WorkspaceModel::openDiagramTable(const QString& schema, const QString& name,
                                      bool showStructure) {
    const auto catalog = m_session->catalog();
    if (catalog) {
        if (auto relation = catalog->relationNamed(schema, name)) {
            setSelectedSchema(schema);
            openTable(*relation, true);
        }
    }
    if (showStructure) {
        if (auto t = selectedTab()) {
            if (auto table = t->table()) {
                table->setMode(TableTabModel::Mode::structure);
            }
        }
    }
}

// ---- Snapshots ----

TabTransfer WorkspaceModel::makeTransfer(const WorkspaceTab& tab) const {
    // Writes down what is needed to rebuild the tab elsewhere; acceptTransfer() is the reader. The
    // source window id lets the reader tell a move inside its own window from an arrival. Monitor
    // and roles tabs add nothing to the common fields, because their models are built anew from
    // the receiving session.
    TabTransfer t;
    t.kind = tab.kind();
    t.tabID = tab.id();
    t.sourceWindowID = m_windowID;
    t.sourceProfileID = profileID();
    t.title = tab.title();
    if (auto table = tab.table()) {
        t.schema = table->relation().schemaName;
        t.table = table->relation().name;
        table->fillTransfer(t);
    } else if (auto query = tab.query()) {
        t.queryID = query->id();
        // The tab list's save runs after every tab switch: an unchanged text is handed over
        // as the string it is, an edited one made whole once per change.
        const PieceText taken = query->editor().snapshot();
        t.sql = taken.toString();
        // Gives the finished string back to the editor together with the snapshot it was made
        // from, so that the next call can reuse it while the text stays the same.
        query->editor().textMade(taken, *t.sql);
        if (query->source()) {
            // Stored as JSON, which acceptQuery() parses again and may find unreadable.
            t.querySource = nlohmann::json(*query->source());
        }
        t.savedText = query->savedText();
    } else if (auto diagram = tab.diagram()) {
        t.schema = diagram->schema();
    } else if (auto compare = tab.compare()) {
        t.schema = compare->schema();
    }
    return t;
}

// ---- Closing ----

void WorkspaceModel::rememberClosed(TabTransfer transfer) {
    // A fresh id keeps acceptTransfer() from taking the entry for a tab of this window. With the
    // real id it would look for the closed tab, not find it and refuse to reopen.
    transfer.sourceWindowID = QUuid::createUuid();
    m_recentlyClosed.append(std::move(transfer));
    // New entries go to the end and reopening takes from the end, so the oldest ones are dropped
    // first.
    while (m_recentlyClosed.size() > recentlyClosedLimit) {
        m_recentlyClosed.removeFirst();
    }
    emit recentlyClosedChanged();
}

// Picks the next tab after a removal, given the index the removed tab had. If another tab was
// selected, the selection stays.
void WorkspaceModel::selectAfterRemoval(bool wasSelected, int index) {
    if (!wasSelected) {
        return;
    }
    if (!m_tabs.isEmpty()) {
        // The right neighbour has moved into the freed index; only the last tab falls back to its
        // left one. From A, B, C, removing B (index 1) selects C, and removing C gives min(2, 1) =
        // 1, which is B.
        selectTab(m_tabs[std::min(index, int(m_tabs.size()) - 1)]);
    } else {
        setSelectedTabID(std::nullopt);
        setSidebarSelection(std::nullopt);
    }
}

// Closes at once or asks first. With unsaved work the tab is brought to the front, the question is
// handed a callback, and this call returns with the tab still open; the callback runs closeTab()
// again from the top.
void WorkspaceModel::closeTab(const std::shared_ptr<WorkspaceTab>& tab) {
    if (!tab) {
        return;
    }
    const int index = indexOf(tab->id());
    if (index < 0) {
        return;
    }
    QPointer<WorkspaceModel> self(this);
    // The callback is stored by a model that the tab owns, so it holds the tab weakly. By the time
    // the user answers, the tab or the window may be gone, and then nothing happens.
    std::weak_ptr<WorkspaceTab> weak = tab;
    auto closeAgain = [self, weak] {
        auto t = weak.lock();
        if (self && t) {
            self->closeTab(t);
        }
    };
    auto query = tab->query();
    // The stored callback also marks that the question was asked: as long as it is set, the
    // repeated call passes here even if changes remain.
    if (query && query->hasUnsavedChanges() && !query->pendingCloseSave()) {
        selectTab(tab);
        query->setPendingCloseSave(closeAgain);
        return;
    }
    auto table = tab->table();
    // A table has no such mark. The repeated call gets past here only when hasUnsavedWork() has
    // become false; otherwise the warning comes up again.
    if (table && table->hasUnsavedWork()) {
        selectTab(tab);
        table->closeWarning(closeAgain);
        return;
    }
    // The snapshot is taken first, while the tab is still in the list and its work has not been
    // stopped.
    rememberClosed(makeTransfer(*tab));
    stopWork(*tab);
    // Must be read before the removal, which can change the selection that selectAfterRemoval()
    // needs to know about.
    const bool wasSelected = m_selectedTabID == tab->id();
    removeTabAt(index);
    if (query) {
        saveQueryDrafts();
    }
    selectAfterRemoval(wasSelected, index);
}

void WorkspaceModel::closeOtherTabs(const std::shared_ptr<WorkspaceTab>& keep) {
    // closeTab() removes from m_tabs, so the loop walks a copy. A tab with unsaved work asks and
    // stays open while the loop goes on with the rest. With a null keep, every tab is asked to
    // close.
    const auto copy = m_tabs;
    for (const auto& t : copy) {
        if (!keep || t->id() != keep->id()) {
            closeTab(t);
        }
    }
}

void WorkspaceModel::closeTabsToRight(const std::shared_ptr<WorkspaceTab>& tab) {
    if (!tab) {
        return;
    }
    const int index = indexOf(tab->id());
    if (index < 0) {
        return;
    }
    // Also a copy, for the same reason. With four tabs and index 1, mid(2) gives the tabs at 2 and
    // 3.
    const auto copy = m_tabs.mid(index + 1);
    for (const auto& t : copy) {
        closeTab(t);
    }
}

// Copies a tab by sending its snapshot through acceptTransfer(). Only table and query tabs can be
// copied; other kinds are ignored.
void WorkspaceModel::duplicateTab(const std::shared_ptr<WorkspaceTab>& tab) {
    if (!tab ||
        (tab->kind() != TabTransfer::Kind::table && tab->kind() != TabTransfer::Kind::query)) {
        return;
    }
    const int index = indexOf(tab->id());
    if (index < 0) {
        return;
    }
    TabTransfer snapshot = makeTransfer(*tab);
    // Made to look like a tab from elsewhere, or acceptTransfer() would move the original instead
    // of adding a copy.
    snapshot.sourceWindowID = QUuid::createUuid();
    // Without an id acceptQuery() gives the copy a new one and does not look for results. With
    // source and saved text dropped as well, the copy is not tied to where the original was saved.
    snapshot.queryID.reset();
    snapshot.querySource.reset();
    snapshot.savedText.reset();
    acceptTransfer(snapshot, index + 1, false);
}

void WorkspaceModel::reopenClosedTab() {
    // An entry that cannot be opened, such as a table the catalog no longer has, is dropped and
    // the next older one is tried, so one call brings back at most one tab.
    while (!m_recentlyClosed.isEmpty()) {
        const TabTransfer entry = m_recentlyClosed.takeLast();
        emit recentlyClosedChanged();
        if (acceptTransfer(entry, 0, true)) {
            return;
        }
    }
}

// ---- Moving ----

std::optional<QString>
WorkspaceModel::tabMoveRefusal(const std::shared_ptr<WorkspaceTab>& tab) const {
    // No value means the tab may move; a text is the reason shown to the user. Only query and
    // table tabs can be refused.
    if (!tab) {
        return std::nullopt;
    }
    if (auto query = tab->query()) {
        const QString name = QStringLiteral("“") + query->title() + QStringLiteral("”");
        if (query->isRunning()) {
            return name +
                   QStringLiteral(" is running. Wait for it to finish, or stop it (Ctrl+.).");
        }
        // An open transaction belongs to the connection, so it holds back a query tab even when
        // that query is idle.
        if (m_session->isInTransaction()) {
            return QStringLiteral("This window’s connection has an open transaction, and it can’t "
                                  "move with ") +
                   name + QStringLiteral(". Commit or roll it back first.");
        }
        return std::nullopt;
    }
    if (auto table = tab->table()) {
        if (table->hasUnsavedWork()) {
            return QStringLiteral("“") + table->relation().name +
                   QStringLiteral("” has unsaved changes. Commit or discard them, then move the "
                                  "tab.");
        }
    }
    return std::nullopt;
}

// Takes a tab out because it goes on in another window. Unlike closeTab() it asks nothing and
// leaves no entry among the recently closed tabs. With carry set, a query's draft and results are
// handed over too.
void WorkspaceModel::detachTab(const QUuid& tabID, bool carry) {
    const int index = indexOf(tabID);
    if (index < 0) {
        return;
    }
    const auto tab = m_tabs[index];
    // A moved tab's work starts again in its new window; here it ends with the tab.
    stopWork(*tab);
    auto query = tab->query();
    // The id is given up before saveQueryDrafts() runs below, so that save no longer counts the
    // draft as this window's own.
    if (query && carry) {
        // The receiving window answers for the draft now, and takes the results.
        m_ownedDraftIDs.remove(query->id());
        if (auto results = query->resultsSnapshot(); results && m_env.app) {
            // Parked under the tab id, where acceptQuery() of the receiving window looks when it
            // finds no live source tab.
            m_env.app->holdResults(std::any(std::move(*results)), tabID);
        }
    }
    const bool wasSelected = m_selectedTabID == tabID;
    removeTabAt(index);
    if (query) {
        saveQueryDrafts();
    }
    selectAfterRemoval(wasSelected, index);
}

// The index is a gap in the list as it stands before the move, from 0 to the size; values outside
// are clamped.
void WorkspaceModel::moveTab(const std::shared_ptr<WorkspaceTab>& tab, int index, bool atEnd) {
    if (!tab) {
        return;
    }
    const int i = indexOf(tab->id());
    if (i < 0) {
        return;
    }
    int target = atEnd ? int(m_tabs.size()) : std::max(index, 0);
    target = std::min(target, int(m_tabs.size()));
    // Taking the tab out shifts all later gaps down by one. In A, B, C, D, moving A to gap 2 gives
    // target 1 and B, A, C, D; moving D to gap 1 needs no correction and gives A, D, B, C.
    if (i < target) {
        --target;
    }
    // The gaps on both sides of the tab end here: for i = 1, gap 1 stays 1 and gap 2 becomes 1. No
    // signal and no save follow.
    if (target == i) {
        return;
    }
    auto moving = m_tabs.takeAt(i);
    m_tabs.insert(target, std::move(moving));
    emit tabsChanged();
    scheduleTabsSave();
}

// The common way in for moved, duplicated and reopened tabs. A transfer from this window is only a
// reorder; any other builds a new tab on this window's session. False means that nothing was
// added, and reopenClosedTab() relies on that to try the next entry.
bool WorkspaceModel::acceptTransfer(const TabTransfer& transfer, int index, bool atEnd) {
    if (transfer.sourceWindowID == m_windowID) {
        auto own = tab(transfer.tabID);
        if (!own) {
            return false;
        }
        moveTab(own, index, atEnd);
        return true;
    }
    tipActedOn("TabsTip");
    std::shared_ptr<WorkspaceTab> added;
    switch (transfer.kind) {
    case TabTransfer::Kind::table: {
        const auto catalog = m_session->catalog();
        if (!transfer.schema || !transfer.table || !catalog || !m_env.makeTableModel) {
            return false;
        }
        // Found again by name, since the receiving window has its own catalog and may not have the
        // table at all.
        const auto relation = catalog->relationNamed(*transfer.schema, *transfer.table);
        if (!relation) {
            return false;
        }
        added = makeTableTab(*relation, {}, false);
        if (!added) {
            return false;
        }
        // The saved state goes in before the reload below, so the first load already uses it.
        added->table()->applyTransfer(transfer);
        break;
    }
    case TabTransfer::Kind::query:
        added = acceptQuery(transfer);
        break;
    case TabTransfer::Kind::diagram:
        // A new model on this window's session; its positions come back from the defaults.
        added = std::make_shared<WorkspaceTab>(
            WorkspaceTab::Content{makeDiagramModel(transfer.schema.value_or(m_selectedSchema))});
        break;
    case TabTransfer::Kind::compare:
        // One compare tab per window: an existing one moves to the end instead.
        for (const auto& t : m_tabs) {
            if (t->compare()) {
                moveTab(t, 0, true);
                selectTab(t);
                return true;
            }
        }
        added = makeCompareTab(transfer.schema);
        if (!added) {
            return false;
        }
        break;
    case TabTransfer::Kind::monitor:
        // An engine without activity support cannot show this tab, so the transfer is refused.
        if (!m_session || !m_session->profile().engine().features().activity) {
            return false;
        }
        // A new model on this window's session; the rows come with its first read.
        added = std::make_shared<WorkspaceTab>(
            WorkspaceTab::Content{std::make_shared<ActivityMonitorModel>(m_session)});
        break;
    case TabTransfer::Kind::roles:
        if (!m_session || (m_session->profile().engine() != DatabaseEngine::postgres &&
                           m_session->profile().engine() != DatabaseEngine::mysql)) {
            return false;
        }
        added =
            std::make_shared<WorkspaceTab>(WorkspaceTab::Content{RolesTab::makeModel(m_session)});
        break;
    }
    int position = atEnd ? int(m_tabs.size()) : std::max(index, 0);
    // Positions past the end are clamped: index 7 with three tabs inserts at 3.
    position = std::min(position, int(m_tabs.size()));
    insertTab(position, added);
    if (auto table = added->table()) {
        pinOnInteraction(added);
        // Loading starts ahead of selectTab(), which begins a load itself when it finds an idle
        // table.
        table->reload();
    }
    selectTab(added);
    // Saved once the tab is in the list, so that the new query is among this window's drafts.
    if (added->query()) {
        saveQueryDrafts();
    }
    return true;
}

// Builds a query tab from a transfer without inserting it. The text, source and saved text come
// from the transfer; results are taken over only for a query that keeps its id and stays on the
// same profile.
std::shared_ptr<WorkspaceTab> WorkspaceModel::acceptQuery(const TabTransfer& transfer) {
    QSet<QString> titles;
    for (const auto& t : m_tabs) {
        if (auto q = t->query()) {
            titles.insert(q->title());
        }
    }
    QString title = transfer.title;
    // The suffix is added to the original title each time and not to the last attempt. With
    // "Report" and "Report (2)" open, an arriving "Report" becomes "Report (3)".
    for (int n = 2; titles.contains(title); ++n) {
        title = transfer.title + QStringLiteral(" (") + QString::number(n) + u')';
    }
    // A moved or reopened query keeps its identity; a duplicate comes without an id and gets a new
    // one.
    const QUuid queryID = transfer.queryID.value_or(QUuid::createUuid());
    auto model = makeQueryModel(queryID, title, transfer.sql.value_or(QString()));
    if (transfer.querySource) {
        try {
            model->setSource(transfer.querySource->get<QuerySource>());
        } catch (const nlohmann::json::exception&) {
            // A source this build cannot read: the tab is an unsaved query.
        }
    }
    model->setSavedText(transfer.savedText);
    if (transfer.queryID && transfer.sourceProfileID == profileID()) {
        std::optional<QueryEditorModel::Results> results;
        if (m_env.app) {
            // The source tab may still be open in its window, so its results are read there first.
            // Only if that gives none are the ones parked by detachTab() taken.
            for (WorkspaceHandle* handle : m_env.app->liveWorkspaces()) {
                auto* source = qobject_cast<WorkspaceModel*>(handle);
                if (!source || source->windowID() != transfer.sourceWindowID) {
                    continue;
                }
                if (auto live = source->tab(transfer.tabID)) {
                    if (auto q = live->query()) {
                        results = q->resultsSnapshot();
                    }
                }
            }
            if (!results) {
                if (auto parked = m_env.app->takeResults(transfer.tabID)) {
                    // The pointer form of any_cast gives null for another type instead of
                    // throwing, and the tab then opens without results.
                    if (auto* held = std::any_cast<QueryEditorModel::Results>(&*parked)) {
                        results = std::move(*held);
                    }
                }
            }
        }
        if (results) {
            model->adoptResults(std::move(*results));
        }
    }
    return std::make_shared<WorkspaceTab>(WorkspaceTab::Content{model});
}

// Makes a wired tab without inserting it; null if there is no factory or the factory gives no
// model.
std::shared_ptr<WorkspaceTab> WorkspaceModel::makeCompareTab(const std::optional<QString>& schema) {
    if (!m_env.makeCompareModel) {
        return nullptr;
    }
    auto model = m_env.makeCompareModel(m_env.app, m_session, schema);
    if (!model) {
        return nullptr;
    }
    QPointer<WorkspaceModel> self(this);
    model->setOpenQuery([self](const QUuid& id, const QString& title, const QString& sql) {
        if (self) {
            self->openQueryForConnection(id, title, sql);
        }
    });
    return std::make_shared<WorkspaceTab>(WorkspaceTab::Content{model});
}

// Keeps to one compare tab per window. An open one is reused, and its schema is changed only when
// the caller names one; otherwise a new tab goes to the end.
void WorkspaceModel::openSchemaCompare(const std::optional<QString>& schema) {
    for (const auto& t : m_tabs) {
        if (auto compare = t->compare()) {
            if (schema) {
                compare->setSchema(schema);
            }
            selectTab(t);
            return;
        }
    }
    auto tab = makeCompareTab(schema);
    if (!tab) {
        return;
    }
    insertTab(int(m_tabs.size()), tab);
    selectTab(tab);
}

} // namespace velto
