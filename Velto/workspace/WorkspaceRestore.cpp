// Saving and restoring a window's open tabs, and following catalog reloads.

#include "Velto/app/AppModel.h"
#include "Velto/query/QueryDrafts.h"
#include "Velto/workspace/WorkspaceModel.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace velto {

QDateTime WorkspaceModel::now() const {
    return m_env.now ? m_env.now() : QDateTime::currentDateTimeUtc();
}

// ---- Saving ----

void WorkspaceModel::scheduleTabsSave() {
    if (m_tabsSaveTask) {
        m_tabsSaveTask->cancel();
    }
    m_tabsSavePending = true;
    QPointer<WorkspaceModel> self(this);
    // The handle is replaced only by the next schedule, never from inside its own action.
    m_tabsSaveTask = m_clock.after(std::chrono::milliseconds(500), [self] {
        if (!self) {
            return;
        }
        self->m_tabsSavePending = false;
        self->saveOpenTabs();
    });
}

void WorkspaceModel::saveOpenTabs() {
    if (isEphemeral()) {
        return;
    }
    QList<TabTransfer> transfers;
    for (const auto& t : m_tabs) {
        transfers.append(makeTransfer(*t));
    }
    // Tabs still waiting in their stored form go back where they stood, so a window that
    // never connects, or closes with the application, loses none of them.
    std::optional<QUuid> selected = m_selectedTabID;
    for (const WaitingTab& w : m_waiting) {
        transfers.insert(std::min(w.index, int(transfers.size())), w.transfer);
        if (!selected && m_restoredSelection == w.oldID) {
            selected = w.oldID;
        }
    }
    OpenTabs::File file = m_openTabs.current(profileID());
    file.insert(m_windowID, OpenTabs::Window{std::move(transfers), selected, now()});
    m_openTabs.saveLater(std::move(file), profileID());
}

QString WorkspaceModel::profileDisplayName() const {
    return m_session->profile().displayName();
}

void WorkspaceModel::prepareForTermination() {
    for (const auto& t : m_tabs) {
        if (auto table = t->table()) {
            table->endEditing(true);
            table->releaseEditDraft();
        }
    }
    if (m_tabsSaveTask) {
        m_tabsSaveTask->cancel();
    }
    m_tabsSavePending = false;
    saveOpenTabs();
    if (m_draftSaveTask) {
        m_draftSaveTask->cancel();
    }
    m_draftSavePending = false;
    saveQueryDrafts();
    // The process ends soon: both files are on disk before this returns.
    m_openTabs.flush(profileID());
    QueryDrafts::flush(profileID());
}

void WorkspaceModel::discardEditDrafts() {
    for (const auto& t : m_tabs) {
        if (auto table = t->table()) {
            table->discardEditDraft();
        }
    }
}

void WorkspaceModel::windowDidClose(bool terminating) {
    // A save still pending would put the closed window's entry back.
    if (m_tabsSaveTask) {
        m_tabsSaveTask->cancel();
        m_tabsSaveTask.reset();
    }
    m_tabsSavePending = false;
    if (m_draftSaveTask) {
        m_draftSaveTask->cancel();
        m_draftSaveTask.reset();
    }
    m_draftSavePending = false;
    saveQueryDrafts();
    if (terminating) {
        QueryDrafts::flush(profileID());
    }
    if (terminating || isEphemeral()) {
        return;
    }
    OpenTabs::File file = m_openTabs.current(profileID());
    if (file.remove(m_windowID) > 0) {
        m_openTabs.saveLater(std::move(file), profileID());
    }
    discardEditDrafts();
}

// ---- Restoring ----

QList<WorkspaceModel::WaitingTab> WorkspaceModel::pendingTables() const {
    QList<WaitingTab> tables;
    for (const WaitingTab& w : m_waiting) {
        if (w.transfer.kind == TabTransfer::Kind::table) {
            tables.append(w);
        }
    }
    return tables;
}

bool WorkspaceModel::restoresTabs() const {
    // Only the first window of a connection restores: the entries in the file belong to the
    // open windows now.
    if (m_env.app) {
        for (WorkspaceHandle* handle : m_env.app->liveWorkspaces()) {
            auto* other = qobject_cast<WorkspaceModel*>(handle);
            if (other && other != this && other->profileID() == profileID()) {
                return false;
            }
        }
    }
    return true;
}

QFuture<WorkspaceModel::StoredTabs> WorkspaceModel::readStoredTabs() const {
    // The store outlives every window (the process's own, or a test's).
    const OpenTabs* store = &m_openTabs;
    return QtConcurrent::run(
        [store, profile = profileID(), dialect = m_session->profile().engine().dialect()] {
            return readStored(*store, profile, dialect);
        });
}

WorkspaceModel::StoredTabs WorkspaceModel::readStored(const OpenTabs& store, const QUuid& profile,
                                                      SQLDialect dialect) {
    QString tabsAside, draftsAside;
    StoredTabs stored{
        store.readStored(profile, &tabsAside), QueryDrafts::load(profile, &draftsAside), {}};
    // Named by its folder: the file's own name is one long word a line can't break.
    const auto setAside = [&stored](const QString& name, const char* what, const char* folder) {
        if (!name.isEmpty()) {
            stored.words << QString::fromUtf8("The saved %1 of this connection couldn’t be read; "
                                              "the file was set aside in the “%2” folder.")
                                .arg(QString::fromUtf8(what), QString::fromUtf8(folder));
        }
    };
    setAside(tabsAside, "tabs", "tabs");
    setAside(draftsAside, "query drafts", "drafts");
    // A file tab's record keeps its file, not its text: without its draft the text is read from
    // the file too.
    if (stored.tabs) {
        QSet<QUuid> drafted;
        for (const QueryDrafts::Draft& d : stored.drafts) {
            drafted.insert(d.id);
        }
        for (const OpenTabs::Window& window : *stored.tabs) {
            for (const TabTransfer& tab : window.tabs) {
                if (tab.kind != TabTransfer::Kind::query || !tab.queryID || tab.sql ||
                    !tab.querySource || drafted.contains(*tab.queryID)) {
                    continue;
                }
                QuerySource source;
                try {
                    source = tab.querySource->get<QuerySource>();
                } catch (const nlohmann::json::exception&) {
                    continue;
                }
                if (!source.isFile()) {
                    continue;
                }
                QueryDrafts::Draft d;
                d.id = *tab.queryID;
                d.title = tab.title;
                d.updatedAt = window.updatedAt;
                d.source = source;
                d.textKept = QueryDrafts::Draft::Kept{}; // the file's, whatever it holds now
                stored.drafts.append(std::move(d));
                drafted.insert(*tab.queryID);
            }
        }
    }
    // The texts kept beside the drafts, and the files' own texts, are read here too.
    stored.words << QueryDrafts::readKept(stored.drafts, profile, [dialect](const QString& path) {
        return WorkspaceModel::readQueryFile(path, dialect);
    });
    return stored;
}

void WorkspaceModel::restoreTabs() {
    if (restoresTabs()) {
        restoreTabs(readStored(m_openTabs, profileID(), m_session->profile().engine().dialect()));
    }
}

void WorkspaceModel::restoreTabs(StoredTabs stored) {
    if (!restoresTabs()) {
        return;
    }
    const QList<OpenTabs::Window> windows = m_openTabs.take(profileID(), std::move(stored.tabs));
    if (!stored.words.isEmpty()) {
        setTransactionNotice(TransactionNotice::make(stored.words.join(u' '), true));
    }
    if (windows.isEmpty()) {
        restoreDrafts(stored.drafts);
        return;
    }
    QHash<QUuid, QueryDrafts::Draft> drafts;
    const QList<QueryDrafts::Draft>& draftList = stored.drafts;
    for (const QueryDrafts::Draft& d : draftList) {
        if (!drafts.contains(d.id)) {
            drafts.insert(d.id, d);
        }
    }
    QSet<QUuid> restoredQueries;
    for (const OpenTabs::Window& window : windows) {
        for (const TabTransfer& saved : window.tabs) {
            if (saved.kind == TabTransfer::Kind::diagram) {
                auto tab = std::make_shared<WorkspaceTab>(WorkspaceTab::Content{
                    makeDiagramModel(saved.schema.value_or(m_selectedSchema))});
                insertTab(int(m_tabs.size()), tab);
                m_restoredIDs.insert(saved.tabID, tab->id());
                continue;
            }
            if (saved.kind == TabTransfer::Kind::monitor && m_session &&
                m_session->profile().engine().features().activity) {
                auto tab = std::make_shared<WorkspaceTab>(
                    WorkspaceTab::Content{std::make_shared<ActivityMonitorModel>(m_session)});
                insertTab(int(m_tabs.size()), tab);
                m_restoredIDs.insert(saved.tabID, tab->id());
                continue;
            }
            if (saved.kind == TabTransfer::Kind::roles && m_session &&
                (m_session->profile().engine() == DatabaseEngine::postgres ||
                 m_session->profile().engine() == DatabaseEngine::mysql)) {
                auto tab = std::make_shared<WorkspaceTab>(
                    WorkspaceTab::Content{RolesTab::makeModel(m_session)});
                insertTab(int(m_tabs.size()), tab);
                m_restoredIDs.insert(saved.tabID, tab->id());
                continue;
            }
            if (saved.kind == TabTransfer::Kind::compare && m_env.makeCompareModel) {
                if (auto tab = makeCompareTab(saved.schema)) {
                    insertTab(int(m_tabs.size()), tab);
                    m_restoredIDs.insert(saved.tabID, tab->id());
                    continue;
                }
            }
            if (saved.kind != TabTransfer::Kind::query) {
                // Tables wait for the catalog, the kinds without a model here for one.
                m_waiting.append({int(m_tabs.size() + m_waiting.size()), saved, saved.tabID});
                continue;
            }
            const QUuid queryID = saved.queryID.value_or(QUuid::createUuid());
            if (restoredQueries.contains(queryID)) {
                continue; // saved by two windows: it comes back once
            }
            restoredQueries.insert(queryID);
            const auto draft = drafts.constFind(queryID);
            const bool hasDraft = draft != drafts.constEnd();
            auto model =
                makeQueryModel(queryID, hasDraft ? draft->title : saved.title,
                               hasDraft ? draft->text.toString() : saved.sql.value_or(QString()));
            if (hasDraft) {
                model->setSource(draft->source);
                model->setSavedText(draft->savedText);
            }
            auto tab = std::make_shared<WorkspaceTab>(WorkspaceTab::Content{model});
            insertTab(int(m_tabs.size()), tab);
            m_restoredIDs.insert(saved.tabID, tab->id());
            m_ownedDraftIDs.insert(queryID);
        }
    }
    // The drafts no tab took, oldest first; empty ones are not opened.
    QList<QueryDrafts::Draft> left;
    QSet<QUuid> seen = restoredQueries;
    for (const QueryDrafts::Draft& d : draftList) {
        if (!seen.contains(d.id) && !d.text.isEmpty()) {
            seen.insert(d.id);
            left.append(d);
        }
    }
    std::stable_sort(left.begin(), left.end(),
                     [](const auto& a, const auto& b) { return a.updatedAt < b.updatedAt; });
    for (const QueryDrafts::Draft& d : left) {
        auto model = makeQueryModel(d.id, d.title, d.text.toString());
        model->setSource(d.source);
        model->setSavedText(d.savedText);
        insertTab(int(m_tabs.size()), std::make_shared<WorkspaceTab>(WorkspaceTab::Content{model}));
        m_ownedDraftIDs.insert(d.id);
    }
    m_restoredSelection = windows.last().selectedTabID;
    if (m_restoredSelection) {
        const auto mapped = m_restoredIDs.constFind(*m_restoredSelection);
        if (mapped != m_restoredIDs.constEnd()) {
            if (auto t = tab(*mapped)) {
                selectTab(t);
            }
        }
    }
    // The taken entries leave the file only with this write, so a crash before the first
    // deferred save loses nothing.
    saveOpenTabs();
}

void WorkspaceModel::openPendingTables() {
    // Each waiting entry's index is its place among the tabs and the entries still
    // waiting, so the saved order holds whichever of them open, wait on or drop out.
    const auto catalog = m_session->catalog();
    // The overview that comes before the details has no columns or keys: a tab made from it
    // would load its first page without key marks, alignment or key order.
    if (m_env.makeTableModel && catalog && catalog->detailsLoaded) {
        int i = 0;
        while (i < m_waiting.size()) {
            const WaitingTab w = m_waiting[i];
            if (w.transfer.kind != TabTransfer::Kind::table) {
                ++i;
                continue;
            }
            std::optional<CatalogRelation> relation;
            if (w.transfer.schema && w.transfer.table) {
                relation = catalog->relationNamed(*w.transfer.schema, *w.transfer.table);
            }
            std::shared_ptr<WorkspaceTab> added;
            if (relation) {
                added = makeTableTab(*relation, {}, false);
            }
            m_waiting.removeAt(i);
            if (!added) {
                // The table is gone: the entries after it move up into its place.
                for (int j = i; j < m_waiting.size(); ++j) {
                    --m_waiting[j].index;
                }
                continue;
            }
            added->table()->applyTransfer(w.transfer);
            pinOnInteraction(added);
            // Entries before it that still wait are not tabs.
            insertTab(std::min(w.index - i, int(m_tabs.size())), added);
            m_restoredIDs.insert(w.oldID, added->id());
        }
    }
    // Without a catalog (or a table model) the tables keep waiting: the saves carry them.
    if (m_restoredSelection) {
        const auto mapped = m_restoredIDs.constFind(*m_restoredSelection);
        if (mapped != m_restoredIDs.constEnd()) {
            if (auto t = tab(*mapped)) {
                selectTab(t);
            }
        }
        if (pendingTables().isEmpty()) {
            m_restoredSelection.reset();
        }
    }
    if (auto t = selectedTab()) {
        if (auto table = t->table(); table && table->isIdle()) {
            table->reload();
        }
    }
}

// ---- Catalog reloads ----

QString WorkspaceModel::replacementSchema(const Catalog& catalog) {
    QSet<QString> names;
    for (const CatalogSchema& s : catalog.schemas) {
        names.insert(s.name);
    }
    for (const QString& entry : catalog.searchPath) {
        if (names.contains(entry)) {
            return entry;
        }
    }
    for (const CatalogSchema& s : catalog.schemas) {
        if (s.name != u"pg_catalog" && s.name != u"information_schema") {
            return s.name;
        }
    }
    return QStringLiteral("public");
}

void WorkspaceModel::ensureSelectedSchema() {
    const auto catalog = m_session->catalog();
    if (!catalog) {
        return;
    }
    for (const CatalogSchema& s : catalog->schemas) {
        if (s.name == m_selectedSchema) {
            return;
        }
    }
    setSelectedSchema(replacementSchema(*catalog));
}

void WorkspaceModel::catalogDidReload() {
    const auto catalog = m_session->catalog();
    if (!catalog) {
        return;
    }
    ensureSelectedSchema();
    const auto tabs = m_tabs;
    // Whether a result maps to one table depends on the catalog.
    for (const auto& t : tabs) {
        if (const auto query = t->query()) {
            query->attachResultEditors();
        }
    }
    QStringList gone;
    for (const auto& t : tabs) {
        auto table = t->table();
        if (!table) {
            continue;
        }
        const CatalogRelation& shown = table->relation();
        const auto found = catalog->relations.constFind(shown.oid);
        if (found != catalog->relations.constEnd()) {
            table->updateRelation(*found);
            continue;
        }
        if (!catalog->detailsLoaded) {
            continue;
        }
        // A restore drops and creates its tables again under new OIDs: a table of the same
        // name is the one the tab shows, and keeps its filters and sort.
        if (const std::optional<CatalogRelation> again =
                catalog->relationNamed(shown.schemaName, shown.name)) {
            table->updateRelation(*again);
            if (!table->hasUnsavedWork() && table->isIdle()) {
                table->reload();
            }
        } else if (!table->hasUnsavedWork()) {
            gone << (shown.schemaName.isEmpty() ? shown.name
                                                : shown.schemaName + u'.' + shown.name);
            closeTab(t);
        }
    }
    if (!gone.isEmpty()) {
        const QString names = gone.join(QStringLiteral(", "));
        setTransactionNotice(TransactionNotice::make(
            gone.size() == 1 ? QStringLiteral("Closed the tab of ") + names +
                                   QStringLiteral(": the table no longer exists.")
                             : QStringLiteral("Closed the tabs of ") + names +
                                   QStringLiteral(": those tables no longer exist."),
            false));
    }
    for (const auto& t : tabs) {
        if (const auto diagram = t->diagram()) {
            diagram->reload(true);
        }
    }
    // Tables that waited through a connect without a catalog come back now.
    if (!pendingTables().isEmpty()) {
        openPendingTables();
    }
}

} // namespace velto

namespace velto {

QStringList WorkspaceModel::unsavedWorkSummary(bool forQuit) const {
    // At quit the row edits of a saved connection survive as edit drafts, which the quit
    // writes; only structure edits are lost then.
    const bool structureOnly = forQuit && !isEphemeral();
    QStringList lines;
    QStringList unsavedTables;
    for (const auto& t : m_tabs) {
        auto table = t->table();
        if (!table) {
            continue;
        }
        if (table->hasStructureEdits() || (!structureOnly && table->hasRowEdits())) {
            unsavedTables.append(table->relation().name);
        }
    }
    if (!unsavedTables.isEmpty()) {
        QString line = structureOnly ? QStringLiteral("Unsaved structure changes")
                                     : QStringLiteral("Unsaved changes");
        if (unsavedTables.size() == 1) {
            line += QStringLiteral(" to “") + unsavedTables.first() + QStringLiteral("”");
        } else {
            line += QStringLiteral(" in ") + QString::number(unsavedTables.size()) +
                    QStringLiteral(" tables");
        }
        lines.append(line);
    }
    if (m_session->isInTransaction()) {
        lines.append(QStringLiteral("An open transaction, which will be rolled back"));
    }
    for (const auto& t : m_tabs) {
        if (auto q = t->query(); q && q->isRunning()) {
            lines.append(QStringLiteral("A running query, which will be cancelled"));
            break;
        }
    }
    return lines;
}

} // namespace velto
