/*
 * Surrounds a workspace model with parts a test can steer and read back. WorkspaceFixture owns the
 * folder, stores, clock and recording lists, and make() hands a new model an environment of
 * pointers and callbacks into that fixture, so the fixture must outlive the models it makes. Calls
 * flow from the model into those callbacks: a table it asks for becomes a FakeTable that is also
 * kept in the fixture's list, where its counters can be checked. Delays given to ManualClock pass
 * only through advance(), while waitUntil() spins the real event loop for work on other threads. A
 * test that needs an application model calls app() before make(), because the environment takes
 * the pointer as it is then.
 */
#pragma once

// A workspace model on a temporary folder: its own defaults and open-tabs files, a clock
// moved by hand, a recording stand-in for the table browser, and sessions on a temporary
// SQLite file or on the local PostgreSQL test server.

#include "Velto/app/AppModel.h"
#include "Velto/workspace/TabContentFactory.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/connections/InMemorySecretStore.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "platform/FileWriteQueue.h"
#include "platform/UserDefaults.h"

#include "testsupport/RunTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace velto::test {

/// Runs deferred actions only when moved forward.
class ManualClock final : public DeferralClock {
public:
    // The caller must keep the returned handle: its destructor cancels, so a dropped handle means
    // the action does not run.
    std::unique_ptr<Deferral> after(std::chrono::milliseconds delay,
                                    std::function<void()> action) override {
        auto live = std::make_shared<bool>(true);
        // The sequence number settles ties: two actions both due at 3000 run in the order they
        // were scheduled.
        m_entries.push_back({m_now + delay.count(), m_sequence++, std::move(action), live});
        return std::make_unique<Handle>(live);
    }
    /// Moves the clock and runs every live action that came due, in due order.
    void advance(std::chrono::milliseconds by) {
        // The end is fixed before anything runs. Advancing 5000 from 0 with an action due at 2000
        // that schedules another 1000 later runs both, the second at 3000; one scheduled 4000
        // later falls at 6000 and waits for another call.
        const qint64 end = m_now + by.count();
        for (;;) {
            // Searched afresh on each pass, because the action just run may have added entries and
            // so moved the vector's storage.
            auto next = std::min_element(
                m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
                    return std::tie(a.due, a.sequence) < std::tie(b.due, b.sequence);
                });
            if (next == m_entries.end() || next->due > end) {
                break;
            }
            // Taken out before it runs: an action that calls after() can reallocate the vector,
            // which would destroy the function while it executes.
            Entry entry = std::move(*next);
            m_entries.erase(next);
            // Time stands at the entry's own due moment while its action runs, so delays asked for
            // inside it count from there and not from the end of the advance.
            m_now = entry.due;
            if (*entry.live) {
                *entry.live = false;
                entry.action();
            }
        }
        m_now = end;
    }
    // Cancelled entries stay in the list until their due time passes, so they are filtered out
    // here.
    int pending() const {
        return int(std::count_if(m_entries.begin(), m_entries.end(),
                                 [](const Entry& e) { return *e.live; }));
    }

private:
    struct Entry {
        qint64 due;
        qint64 sequence;
        std::function<void()> action;
        std::shared_ptr<bool> live;
    };
    // Holds the flag and not the clock, so cancelling is still valid after the clock is gone.
    struct Handle final : Deferral {
        explicit Handle(std::shared_ptr<bool> live) : live(std::move(live)) {}
        ~Handle() override { cancel(); }
        void cancel() override { *live = false; }
        std::shared_ptr<bool> live;
    };
    // Milliseconds since the clock was made, unrelated to the time of day.
    qint64 m_now = 0;
    qint64 m_sequence = 0;
    std::vector<Entry> m_entries;
};

/// A table browser stand-in that records what the workspace asks of it.
class FakeTable final : public TableTabModel {
public:
    FakeTable(CatalogRelation relation, QList<ColumnFilter> filters)
        : m_relation(std::move(relation)), initialFilters(std::move(filters)) {}

    const CatalogRelation& relation() const override { return m_relation; }
    // An equal relation leaves the counter alone, so a test can tell a real change from a repeated
    // update.
    void updateRelation(const CatalogRelation& relation) override {
        if (relation != m_relation) {
            m_relation = relation;
            ++relationChanges;
        }
    }
    // Idle means not yet asked to load; the first reload() ends it for good.
    bool isIdle() const override { return reloads == 0; }
    void reload() override { ++reloads; }
    void cancelTasks() override { ++cancels; }
    Mode mode() const override { return m_mode; }
    void setMode(Mode mode) override { m_mode = mode; }
    void toggleFilters() override {
        showFilters = !showFilters;
        ++filterToggles;
    }
    /// A raw text, else one per stored condition (the fake keeps no disabled ones).
    int activeFilterCount() const override {
        // Raw text of blanks only counts as none and falls through to the stored conditions; an
        // array of two conditions then gives 2.
        if (rawWhere && !rawWhere->trimmed().isEmpty()) {
            return 1;
        }
        return filters.is_array() ? int(filters.size()) : 0;
    }
    // Keeps the callback for the test to call itself. No connection is made, so the returned list
    // is empty.
    QList<QMetaObject::Connection> followChrome(QObject*, std::function<void()> changed) override {
        chromeFollowers.append(std::move(changed));
        return {};
    }
    bool hasUnsavedWork() const override { return rowEdits || structureEdits; }
    bool hasRowEdits() const override { return rowEdits; }
    bool hasStructureEdits() const override { return structureEdits; }
    // True lets the caller go on at once, without running the action. False means the action is
    // held until confirmDiscard(), and a second question replaces the action of the first.
    bool closeWarning(std::function<void()> action) override {
        ++closeWarnings;
        if (!hasUnsavedWork()) {
            return true;
        }
        pendingDiscard = std::move(action);
        return false;
    }
    /// The user confirms the discard question.
    void confirmDiscard() {
        // Cleared before the action runs, so an action that asks closeWarning() again is let
        // through.
        rowEdits = structureEdits = false;
        // The slot is emptied first: the action runs once however often the user confirms, and may
        // itself leave a new one.
        if (auto action = std::exchange(pendingDiscard, nullptr)) {
            action();
        }
    }
    void applyTransfer(const TabTransfer& t) override {
        if (t.filters) {
            filters = *t.filters;
        }
        if (t.matchAll) {
            matchAll = *t.matchAll;
        }
        // Unlike its neighbours this is copied even when absent, so a transfer without raw text
        // clears the one held here.
        rawWhere = t.rawWhere;
        if (t.sort) {
            sort = *t.sort;
        }
        // Only switches towards the structure view; false or absent leaves the mode as it was.
        if (t.showStructure.value_or(false)) {
            m_mode = Mode::structure;
        }
        ++transfersApplied;
    }
    void fillTransfer(TabTransfer& t) const override {
        t.filters = filters;
        t.matchAll = matchAll;
        t.rawWhere = rawWhere;
        t.sort = sort;
        t.showStructure = m_mode == Mode::structure;
    }
    void endEditing(bool keep) override { endEditings.append(keep); }
    void dropUndoActions() override { ++undoDrops; }
    std::optional<RowCount> knownRowCount() const override { return rowCount; }
    void goToRow(qint64 n) override { rowsAskedFor.append(n); }
    void discardEditDraft() override { ++draftDiscards; }
    void setOnInteraction(std::function<void()> hook) override { onInteraction = std::move(hook); }
    void setOpenQuery(std::function<void(const QString&, bool)> hook) override {
        openQuery = std::move(hook);
    }
    void setCellText(int, int, const QString&) override {}
    void deleteRow(int) override {}
    void insertRowOfTexts(const QMap<QString, QString>&) override {}
    void requestFocus(int, int) override {}

    CatalogRelation m_relation;
    // Kept apart from `filters`: conditions given at creation are not part of activeFilterCount()
    // or fillTransfer().
    QList<ColumnFilter> initialFilters;
    Mode m_mode = Mode::data;
    nlohmann::json filters = nlohmann::json::array();
    bool matchAll = true;
    std::optional<QString> rawWhere;
    nlohmann::json sort = nlohmann::json::array();
    bool rowEdits = false;
    bool structureEdits = false;
    std::optional<RowCount> rowCount;
    std::function<void()> pendingDiscard;
    std::function<void()> onInteraction;
    bool showFilters = false;
    int filterToggles = 0;
    QList<std::function<void()>> chromeFollowers;
    std::function<void(const QString&, bool)> openQuery;
    int reloads = 0, cancels = 0, closeWarnings = 0, undoDrops = 0, draftDiscards = 0;
    int relationChanges = 0, transfersApplied = 0;
    QList<bool> endEditings;
    QList<qint64> rowsAskedFor;
};

/// Tab pages that show the tab's title, so a test can tell which page is in front.
inline TabContentFactory titlePages() {
    return {[](WorkspaceModel&, const std::shared_ptr<WorkspaceTab>& tab, QWidget* parent) {
        auto* page = new QLabel(parent);
        // Tests find the page in the window by this name.
        page->setObjectName(QStringLiteral("tabPage"));
        page->setAlignment(Qt::AlignCenter);
        // Read once, as the page is made; a later change of the title does not reach the label.
        page->setText(tab->title());
        return static_cast<QWidget*>(page);
    }};
}

// Null for a null tab, for a tab without a table model and for one whose model is not the fake.
inline std::shared_ptr<FakeTable> fakeOf(const std::shared_ptr<WorkspaceTab>& tab) {
    return std::dynamic_pointer_cast<FakeTable>(tab ? tab->table() : nullptr);
}

inline CatalogRelation relation(OID oid, const QString& schema, const QString& name,
                                RelationKind kind = RelationKind::table) {
    CatalogRelation r;
    r.oid = oid;
    r.schemaName = schema;
    r.name = name;
    r.kind = kind;
    return r;
}

/// The titles of the window's tabs, left to right.
inline QStringList titles(const WorkspaceModel& m) {
    QStringList out;
    for (const auto& t : m.tabs()) {
        out.append(t->title());
    }
    return out;
}

/// Counts the emissions of one signal while it lives.
class SignalCount {
public:
    template <typename Object, typename Signal>
    SignalCount(Object* object, Signal signal) {
        // The context object ties the connection to this counter: when either end goes, the
        // lambda, which holds `this`, can no longer be called. It takes no arguments, so it fits
        // signals with parameters too.
        QObject::connect(object, signal, &m_context, [this] { ++m_count; });
    }
    int count() const { return m_count; }

private:
    QObject m_context;
    int m_count = 0;
};

/// Replaces the file at `path` with `bytes`.
inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A failed ASSERT leaves only this function; the calling test is marked as failed but carries
    // on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

/// Spins the event loop until `done` holds; false after the timeout.
template <typename Done>
bool waitUntil(Done done, int timeoutMs = 15000) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time, so one that already holds returns true without
    // handling any event.
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        // At most about 20 ms of events per pass, so that a busy queue cannot keep the timeout
        // from being looked at.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct WorkspaceFixture {
    WorkspaceFixture()
        : defaults(dir.filePath("config/defaults.json")), openTabs(dir.filePath("tabs")) {
        profile.id = QUuid("{6f1c2a44-0c57-4f0e-9a6e-1f2b3c4d5e6f}");
        profile.name = "Test";
        profile.host = "db.example.com";
        profile.user = "alice";
        profile.database = "shop";
        profile.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
        // The drafts and saved queries live in the application folder of the data home.
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        // The variable belongs to the whole process, which is why the old value is saved first and
        // put back by the destructor.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    }

    /// The application model the windows are made with from now on.
    AppModel& app() {
        // Made on the first call and then kept, so `secrets` and `launch` have to be set before
        // it.
        if (!appModel) {
            AppModel::Environment env;
            env.defaults = &defaults;
            env.supportDirectory = dir.filePath("data/Velto");
            env.secrets = secrets ? secrets : std::make_shared<InMemorySecretStore>();
            env.now = [this] { return now; };
            env.exportTrustRoots = [](const QString&, std::int64_t) -> std::optional<QString> {
                return std::nullopt;
            };
            env.exportTrustRootsAtStart = false;
            env.executableDirectory = dir.filePath("bin");
            env.launch = launch;
            appModel = std::make_unique<AppModel>(std::move(env));
        }
        return *appModel;
    }

    WorkspaceModel::Environment environment() {
        WorkspaceModel::Environment env;
        // Null unless app() was called earlier; a model made before that keeps the null.
        env.app = appModel.get();
        env.defaults = &defaults;
        env.openTabs = &openTabs;
        env.clock = &clock;
        // Reads the field at the time of the call, so a test can change `now` under a living
        // model.
        env.now = [this] { return now; };
        env.tipEvent = [this](const QString& e) { tipEvents.append(e); };
        env.tipActedOn = [this](const QString& t) { tipsActedOn.append(t); };
        env.noteRecentDocument = [this](const QString& path) { recentDocuments.append(path); };
        env.makeTableModel = [this](const std::shared_ptr<DatabaseSession>&,
                                    const CatalogRelation& r, const QList<ColumnFilter>& f) {
            auto table = std::make_shared<FakeTable>(r, f);
            // Shared with the tab, so the counters can still be read after the tab has closed.
            made.append(table);
            return table;
        };
        return env;
    }

    // Carries the profile but an empty configuration, and nothing here connects it: enough for
    // tests about tabs and views.
    std::shared_ptr<DatabaseSession> idleSession() {
        return DatabaseSession::create(profile, PGConnectionConfig{});
    }

    // A random window id by default; a test that answers a request for a new window passes the
    // requested id instead.
    std::unique_ptr<WorkspaceModel> make(std::shared_ptr<DatabaseSession> session,
                                         QUuid window = QUuid::createUuid()) {
        return std::make_unique<WorkspaceModel>(std::move(session), window, environment());
    }

    // Declared first: the two stores below take their paths from it, and it is destroyed after
    // them.
    QTemporaryDir dir;
    UserDefaults defaults;
    OpenTabs openTabs;
    ManualClock clock;
    ConnectionProfile profile;
    QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 5), QTimeZone::utc());
    QStringList tipEvents, tipsActedOn, recentDocuments;
    QList<std::shared_ptr<FakeTable>> made;
    std::unique_ptr<AppModel> appModel;
    /// The secret store app() is made with; in memory when null.
    std::shared_ptr<SecretStore> secrets;
    LaunchOptions launch; ///< the launch options of the application model made next

    ~WorkspaceFixture() {
        // Drafts and tab files are written on pool threads: one finishing after the folder
        // is gone would make it again and leave it behind.
        FileWriteQueue::shared().flushAll();
        // qgetenv() returns an empty array for a variable that was not set, and that one is
        // removed rather than set to nothing.
        if (m_oldDataHome.isEmpty()) {
            qunsetenv("XDG_DATA_HOME");
        } else {
            qputenv("XDG_DATA_HOME", m_oldDataHome);
        }
    }

private:
    QByteArray m_oldDataHome;
};

} // namespace velto::test
