// The table tab's filters and sort through the real session, on SQLite files and the local
// PostgreSQL server: drafts, applying, recent filter sets, sort, cell filters, row values,
// link labels and moved tabs.

#include "Velto/table/tests/TableTestSupport.h"

#include "Velto/app/TabTransfer.h"
#include "Velto/table/PerTableStore.h"
#include "Velto/table/RecentFilters.h"

#include "VeltoCore/tablequery/RelationNames.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;

namespace {

/// `artist` (id key, name, born with NULL every fifth row), 30 rows; a store of recent
/// filters of its own.
struct Fixture {
    // Declared first so that it is destroyed last: the SQLite file and the filter directory lie
    // inside it, and the session and store must let go of them before the directory is removed.
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    CatalogRelation relation;
    std::unique_ptr<PerTableStore> filters;

    // Models opened here share one session and one store, so a recent filter recorded by one shows
    // up in the next. The default page of 100 holds all 30 rows; tests that need a second page
    // pass 10. The model is handed the store by reference, so the fixture has to be declared
    // before the models it opens.
    std::unique_ptr<EditedTable> open(QList<ColumnFilter> initial = {}, int64_t pageSize = 100) {
        auto model = std::make_unique<EditedTable>(session, relation, std::move(initial), pageSize);
        model->setFilterStore(*filters);
        return model;
    }
};

std::unique_ptr<Fixture> makeFixture() {
    auto f = std::make_unique<Fixture>();
    f->session = sqliteSession(f->dir.filePath("t.sqlite"));
    // The row counts expected below follow from this data: born is NULL for ids 5, 10, 15, 20, 25
    // and 30, six rows, and otherwise 1900 + id, so id 29 has the highest value, 1929.
    execute(*f->session,
            "CREATE TABLE artist (id INTEGER PRIMARY KEY, name TEXT, born INTEGER);"
            "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 30)"
            " INSERT INTO artist SELECT n, 'artist_' || n,"
            " CASE WHEN n % 5 = 0 THEN NULL ELSE 1900 + n END FROM g");
    f->relation = reloadAndFind(*f->session, "main", "artist");
    f->filters = std::make_unique<PerTableStore>(f->dir.filePath("filters"));
    return f;
}

/// Counts the page loads the model starts.
struct LoadStarts {
    int count = 0;
    explicit LoadStarts(TableBrowserModel& model) {
        // The signal is also taken when a task goes away, hence the check for a running task
        // before counting. The lambda keeps a pointer to this counter, so the counter must not be
        // copied or moved while the model still emits.
        QObject::connect(&model, &TableBrowserModel::loadTaskChanged, &model, [this, &model] {
            if (model.hasLoadTask()) {
                ++count;
            }
        });
    }
};

bool loaded(const TableBrowserModel& model) {
    // Waiting tells that the load ended, the status that it ended with rows. Tests that call
    // awaitLoad alone do not care how the load came out.
    return awaitLoad(model) && model.status().kind == TableBrowserModel::Status::Kind::loaded;
}

ColumnFilter condition(QString column, FilterOperator op, QString value, bool enabled = true) {
    // Takes the enabled flag as an argument so that a table row can state a disabled condition in
    // one expression.
    ColumnFilter filter = ColumnFilter::make(std::move(column), op, std::move(value));
    filter.isEnabled = enabled;
    return filter;
}

/// Column, operator and value of each condition, for comparing without ids.
QStringList shapes(const QList<ColumnFilter>& filters) {
    QStringList out;
    for (const ColumnFilter& filter : filters) {
        // A disabled "name contains z" gives "name contains z (off)". An operator without a value
        // keeps the separating space, so IS NULL on born reads "born isNull " and the expected
        // strings must end in that space too.
        out.append((filter.isAnyColumn() ? QStringLiteral("*") : filter.column) + u' ' +
                   FilterOperators::rawName(filter.op) + u' ' + filter.value +
                   (filter.isEnabled ? QString() : QStringLiteral(" (off)")));
    }
    return out;
}

} // namespace

TEST(TableFilters, ApplyingReloadsTheFirstPageWithTheFilteredRowsAndForgetsTheCount) {
    auto f = makeFixture();
    auto model = f->open({}, 10);
    int interactions = 0;
    model->setOnInteraction([&] { ++interactions; });
    model->reload();
    ASSERT_TRUE(loaded(*model));
    // Moves to offset 10 so that the return to offset 0 after applying can be seen; the count
    // below is taken for the same reason, to have something to forget.
    model->nextPage();
    ASSERT_TRUE(loaded(*model));
    model->countRows();
    ASSERT_TRUE(awaitCount(*model));
    ASSERT_EQ(model->exactCount(), 30);

    model->setDraftFilters({condition("name", FilterOperator::startsWith, "artist_2")});
    // Editing the drafts changes nothing applied.
    EXPECT_TRUE(model->query().filters.isEmpty());
    EXPECT_FALSE(model->hasLoadTask());
    model->applyFilters();
    // The callback was set before the reload, the page change and the count, so a total of 1 also
    // shows that none of those three counted as an interaction.
    EXPECT_EQ(interactions, 1);
    EXPECT_EQ(model->query().offset, 0);
    EXPECT_FALSE(model->exactCount());
    ASSERT_TRUE(loaded(*model));
    // Eleven names start with "artist_2": artist_2 itself and artist_20 to artist_29. The page of
    // 10 is therefore full, and the count further down gives 11.
    EXPECT_EQ(model->result().rowCount, 10);
    EXPECT_EQ(loadedValue(*model, 0, 1), "artist_2");
    // The compared value travels as a bound parameter and is not written into the SQL text.
    EXPECT_EQ(model->lastStatement()->parameters.size(), 1);
    EXPECT_TRUE(model->hasActiveFilter());
    model->countRows();
    ASSERT_TRUE(awaitCount(*model));
    EXPECT_EQ(model->exactCount(), 11);

    // Recorded as the table's newest recent filter.
    const QList<FilterPreset> recent = model->recentFilters();
    ASSERT_EQ(recent.size(), 1);
    EXPECT_EQ(shapes(recent[0].filters), QStringList({"name startsWith artist_2"}));
}

TEST(TableFilters, RawModeAppliesTheTextAndKeepsTheConditions) {
    auto f = makeFixture();
    auto model = f->open();
    model->setDraftFilters({condition("id", FilterOperator::equals, "1")});
    model->setUseRawWhere(true);
    model->setDraftRawWhere("id > 25");
    model->applyFilters();
    // The query carries both the conditions and the raw text. The raw text decides: ids 26 to 30
    // come back, five rows, whereas "id equals 1" combined with it would leave none.
    EXPECT_EQ(shapes(model->query().filters), QStringList({"id equals 1"}));
    EXPECT_EQ(model->query().rawWhere, "id > 25");
    ASSERT_TRUE(loaded(*model));
    EXPECT_EQ(model->result().rowCount, 5);
    const QList<FilterPreset> recent = model->recentFilters();
    ASSERT_EQ(recent.size(), 1);
    EXPECT_EQ(recent[0].rawWhere, "id > 25");

    // Back in condition mode the raw text stays drafted but no longer applies.
    model->setUseRawWhere(false);
    // Switching the mode touches the drafts alone; it takes this second apply to drop the raw text
    // from the query. The kept condition then selects the single row with id 1.
    model->applyFilters();
    EXPECT_FALSE(model->query().rawWhere);
    EXPECT_EQ(model->draftRawWhere(), "id > 25");
    ASSERT_TRUE(loaded(*model));
    EXPECT_EQ(model->result().rowCount, 1);
}

TEST(TableFilters, NothingActiveRecordsNoRecentFilter) {
    auto f = makeFixture();
    auto model = f->open();
    // Two ways to be inactive: an equals without a value, and a complete condition that is
    // switched off. Applying still loads, but all 30 rows come back and the store stays empty.
    model->setDraftFilters({condition("name", FilterOperator::equals, ""),
                            condition("name", FilterOperator::equals, "x", false)});
    model->applyFilters();
    ASSERT_TRUE(loaded(*model));
    EXPECT_EQ(model->result().rowCount, 30);
    EXPECT_TRUE(model->recentFilters().isEmpty());
    EXPECT_FALSE(model->hasActiveFilter());
}

TEST(TableFilters, TheActiveFilterCountLeavesOutDisabledAndBlankConditions) {
    // The toolbar's badge counted every stored condition, disabled and blank ones too.
    struct Row {
        // Printed through SCOPED_TRACE, so a failing expectation names the case it belongs to.
        const char* name;
        QList<ColumnFilter> filters;
        std::optional<QString> rawWhere;
        int count;
    } rows[] = {
        {"none", {}, std::nullopt, 0},
        {"two active",
         {condition("name", FilterOperator::equals, "x"),
          condition("id", FilterOperator::greater, "3")},
         std::nullopt,
         2},
        {"disabled and blank left out",
         {condition("name", FilterOperator::equals, "x"),
          condition("name", FilterOperator::equals, "y", false),
          condition("name", FilterOperator::equals, "")},
         std::nullopt,
         1},
        {"a raw text is one", {condition("name", FilterOperator::equals, "x")}, "id > 3", 1},
        {"spaces are a raw text too", {}, "  ", 1},
        {"an empty raw text is none", {condition("name", FilterOperator::equals, "x")}, "", 1},
    };
    auto f = makeFixture();
    auto model = f->open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Restoring sets drafts and query without a load, so the cases can share one model. A raw
        // text that is not empty counts as one and hides the conditions; with an empty one the
        // conditions count again, which is why the last case gives 1 and not 0.
        model->restoreFilters(row.filters, true, row.rawWhere, std::nullopt, 0);
        EXPECT_EQ(model->activeFilterCount(), row.count);
        EXPECT_EQ(model->hasActiveFilter(), row.count > 0);
    }
}

TEST(TableFilters, RecentFiltersAreNewestFirstAtMostTenWithoutEquivalents) {
    auto f = makeFixture();
    auto model = f->open();
    // Each set is recorded when it is applied, so the loop need not wait for its loads. After
    // twelve rounds the ten newest are left, 12 down to 3, and 1 and 2 have dropped out.
    for (int i = 1; i <= 12; ++i) {
        model->setDraftFilters({condition("id", FilterOperator::equals, QString::number(i))});
        model->applyFilters();
    }
    // The same condition again under a new id and disabled-then-enabled state moves up.
    model->setDraftFilters({condition("id", FilterOperator::equals, "5")});
    model->applyFilters();
    ASSERT_TRUE(awaitLoad(*model));
    QStringList values;
    for (const FilterPreset& preset : model->recentFilters()) {
        values.append(preset.filters.value(0).value);
    }
    // The repeated 5 leaves its old place between 6 and 4 and goes to the front. The list stays at
    // ten entries, so 3 is not pushed out.
    EXPECT_EQ(values, QStringList({"5", "12", "11", "10", "9", "8", "7", "6", "4", "3"}));

    // Another store reading the written file sees the same list.
    f->filters->flush();
    PerTableStore again(f->filters->directory());
    EXPECT_EQ(RecentFilters::list(again, f->session->profile().id, quotedName(f->relation)),
              model->recentFilters());

    // Created after the applies above, so it sees just the signals of the clear.
    QSignalSpy revisions(f->filters.get(), &PerTableStore::revisionChanged);
    model->clearRecentFilters();
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_TRUE(model->recentFilters().isEmpty());
}

TEST(TableFilters, AnUnreadableRecentFiltersFileReadsAsNone) {
    auto f = makeFixture();
    // Has to spell the name the store uses, the profile id in upper case without braces. With
    // another name the store would find no file, and the list would be empty without the broken
    // contents being read.
    const QString path = f->filters->directory() + "/" +
                         f->session->profile().id.toString(QUuid::WithoutBraces).toUpper() +
                         ".json";
    struct Row {
        const char* name;
        QByteArray contents;
    };
    const Row rows[] = {
        {"not JSON", "{\"main.artist\": ["},
        {"an entry of the wrong shape", "{\"artist\": [{\"matchAll\": 1}], \"main.artist\": 3}"},
        {"a preset missing its filters", "{\"artist\": [{\"matchAll\": true}]}"},
    };
    // Nothing has been recorded yet, so the directory may not exist, and QFile does not create
    // missing directories.
    QDir().mkpath(f->filters->directory());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.contents);
        file.close();
        // A new store for each case reads the contents just written and not a list held from the
        // case before. It is declared ahead of the model that refers to it and so outlives it.
        PerTableStore store(f->filters->directory());
        TableBrowserModel model(f->session, f->relation, {}, 10);
        model.setFilterStore(store);
        EXPECT_TRUE(model.recentFilters().isEmpty());
        // A new set replaces what could not be read.
        model.setDraftFilters({condition("id", FilterOperator::equals, "3")});
        model.applyFilters();
        ASSERT_TRUE(awaitLoad(model));
        EXPECT_EQ(model.recentFilters().size(), 1);
    }
}

TEST(TableFilters, ThePresetFillsTheDraftsAndApplies) {
    auto f = makeFixture();
    struct Row {
        const char* name;
        QList<ColumnFilter> filters;
        bool matchAll;
        std::optional<QString> rawWhere;
        // False when the preset must be refused as a whole; the drafts, the query and the filter
        // bar then stay as they were.
        bool applies;
        QStringList drafts; ///< the draft conditions afterwards
        bool rawMode;
        // Expected row count after the load; not looked at when the preset does not apply. The
        // first case joins its conditions with OR, so "id less 4" gives 1, 2 and 3 and "id equals
        // 9" one more: four rows, although the first condition was stored disabled.
        int rows;
    };
    const Row rows[] = {
        {"conditions come back enabled under new ids",
         {condition("id", FilterOperator::less, "4", false),
          condition("id", FilterOperator::equals, "9")},
         false,
         std::nullopt,
         true,
         {"id less 4", "id equals 9"},
         false,
         4},
        {"an any-column set always fits",
         {condition(ColumnFilter::anyColumn(), FilterOperator::contains, "_17")},
         true,
         std::nullopt,
         true,
         {"* contains _17"},
         false,
         1},
        {"a raw text keeps the drafted conditions",
         {},
         true,
         QStringLiteral("born IS NULL"),
         true,
         {"name equals kept"},
         true,
         6},
        {"a column the table lost applies nothing",
         {condition("id", FilterOperator::equals, "1"),
          condition("gone", FilterOperator::equals, "1")},
         true,
         std::nullopt,
         false,
         {"name equals kept"},
         false,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto model = f->open();
        // A draft that is there beforehand shows which presets replace the conditions and which
        // leave them: the raw text and the refused preset both end with "name equals kept".
        model->setDraftFilters({condition("name", FilterOperator::equals, "kept")});
        LoadStarts loads(*model);
        model->applyPreset(row.filters, row.matchAll, row.rawWhere);
        EXPECT_EQ(shapes(model->draftFilters()), row.drafts);
        EXPECT_EQ(model->useRawWhere(), row.rawMode);
        // Checked without waiting, as the load task is set within the call. The counter starts
        // after the model is set up, so it sees this one call.
        EXPECT_EQ(loads.count, row.applies ? 1 : 0);
        EXPECT_EQ(model->showFilters(), row.applies);
        if (!row.applies) {
            EXPECT_TRUE(model->query().filters.isEmpty());
            continue;
        }
        // Runs over the preset's conditions, so the raw text case, which has none, skips it. New
        // ids keep a condition in the bar apart from the stored preset it came from.
        for (int i = 0; i < row.filters.size(); ++i) {
            EXPECT_NE(model->draftFilters()[i].id, row.filters[i].id);
        }
        if (!row.rawWhere) {
            EXPECT_EQ(model->draftMatchAll(), row.matchAll);
        }
        ASSERT_TRUE(loaded(*model));
        EXPECT_EQ(model->result().rowCount, row.rows);
    }
}

TEST(TableFilters, ClearingRemovesEveryFilterAndReloadsOnlyWhenSomethingWasFiltered) {
    auto f = makeFixture();
    auto model = f->open({}, 10);
    model->reload();
    ASSERT_TRUE(loaded(*model));
    model->nextPage();
    ASSERT_TRUE(loaded(*model));
    // Nothing filtered: the bar closes, nothing reloads, the offset stays.
    model->setShowFilters(true);
    // An equals without a value is a draft that filters nothing, so clearing has drafts to remove
    // but no applied filter, and the page at offset 10 can stay.
    model->setDraftFilters({condition("id", FilterOperator::equals, "")});
    model->setDraftMatchAll(false);
    model->clearFilters();
    EXPECT_FALSE(model->showFilters());
    EXPECT_TRUE(model->draftFilters().isEmpty());
    EXPECT_FALSE(model->hasLoadTask());
    EXPECT_EQ(model->query().offset, 10);
    EXPECT_FALSE(model->draftMatchAll()); // the match mode is left as it was

    // The condition alone would match six rows. The raw text narrows that to ids 5, 10 and 15, so
    // the three rows expected below show that the raw text is the one in force.
    model->setDraftFilters({condition("born", FilterOperator::isNull, "")});
    model->setUseRawWhere(true);
    model->setDraftRawWhere("id < 20 AND born IS NULL");
    model->applyFilters();
    ASSERT_TRUE(loaded(*model));
    EXPECT_EQ(model->result().rowCount, 3);
    // Taken so that clearing has a count to forget: the 3 belongs to the filtered rows and would
    // be wrong for the whole table.
    model->countRows();
    ASSERT_TRUE(awaitCount(*model));
    model->clearFilters();
    EXPECT_FALSE(model->useRawWhere());
    EXPECT_TRUE(model->draftRawWhere().isEmpty());
    EXPECT_TRUE(model->query().filters.isEmpty());
    EXPECT_FALSE(model->query().rawWhere);
    EXPECT_FALSE(model->exactCount());
    EXPECT_EQ(model->query().offset, 0);
    ASSERT_TRUE(loaded(*model));
    EXPECT_EQ(model->result().rowCount, 10);
}

TEST(TableFilters, SortReloadsTheFirstPageAndKeepsTheCount) {
    auto f = makeFixture();
    auto model = f->open({}, 10);
    int interactions = 0;
    model->setOnInteraction([&] { ++interactions; });
    model->reload();
    ASSERT_TRUE(loaded(*model));
    model->nextPage();
    ASSERT_TRUE(loaded(*model));
    model->countRows();
    ASSERT_TRUE(awaitCount(*model));
    // The flag in GridSort is true for ascending, as the statement below shows: born gets DESC, id
    // gets no keyword. The list order is the order of the sort keys.
    model->setSort({GridSort{"born", false}, GridSort{"id", true}});
    EXPECT_EQ(interactions, 1);
    EXPECT_EQ(model->query().offset, 0);
    // Sorting changes the order of the rows and not which of them match, so the count of 30 still
    // holds, unlike after a filter change.
    EXPECT_EQ(model->exactCount(), 30);
    EXPECT_EQ(model->gridSort(), QList<GridSort>({GridSort{"born", false}, GridSort{"id", true}}));
    ASSERT_TRUE(loaded(*model));
    EXPECT_EQ(model->lastStatement()->sql, "SELECT id, name, born FROM main.artist ORDER BY born "
                                           "DESC, id LIMIT 10");
    // Id 29 has the highest born, 1929. Id 30 has NULL, which SQLite ranks below other values, so
    // a descending sort puts it at the end.
    EXPECT_EQ(loadedValue(*model, 0, 0), "29");
}

TEST(TableFilters, EveryReloadingOperationAsksBeforeDroppingPendingChanges) {
    auto f = makeFixture();
    struct Row {
        const char* name;
        std::function<void(EditedTable&)> run;
        // Tells whether the command took effect. It is asked twice, and must say no while the
        // question is open and yes after it is confirmed. The lookups use value(0), which yields a
        // default condition when the list is empty.
        std::function<bool(const EditedTable&)> done;
    };
    const Row rows[] = {
        {"apply",
         [](EditedTable& m) {
             m.setDraftFilters({condition("id", FilterOperator::equals, "3")});
             m.applyFilters();
         },
         [](const EditedTable& m) { return m.query().filters.value(0).value == "3"; }},
        {"clear", [](EditedTable& m) { m.clearFilters(); },
         [](const EditedTable& m) { return m.query().filters.isEmpty() && !m.showFilters(); }},
        {"sort",
         [](EditedTable& m) {
             m.setSort({GridSort{"name", true}});
         },
         [](const EditedTable& m) { return m.query().sort.size() == 1; }},
        {"cell filter", [](EditedTable& m) { m.filterOnCell(0, 1, FilterOperator::equals); },
         [](const EditedTable& m) { return m.query().filters.size() == 2; }},
        {"preset",
         [](EditedTable& m) {
             m.applyPreset({condition("id", FilterOperator::equals, "4")}, true, std::nullopt);
         },
         [](const EditedTable& m) { return m.query().filters.value(0).value == "4"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts with one applied condition so that each command leaves a visible change: clearing
        // empties the list, and the cell filter brings it to two, born IS NOT NULL plus the name
        // of the first row.
        auto model = f->open({condition("born", FilterOperator::isNotNull, "")});
        model->reload();
        ASSERT_TRUE(loaded(*model));
        model->setPendingRows(3);
        // With rows pending the command does not run but is put aside as the pending discard, so
        // the query is unchanged and no load has begun.
        row.run(*model);
        EXPECT_FALSE(row.done(*model));
        EXPECT_FALSE(model->hasLoadTask());
        EXPECT_EQ(model->discardingCount(), 3);
        ASSERT_TRUE(model->pendingDiscard());
        // Drops the pending rows and then runs the stored command again. The order matters: with
        // rows still pending, the second run would ask once more and not get through.
        model->confirmPendingDiscard();
        EXPECT_EQ(model->pendingRows(), 0); // discarded before the command ran again
        EXPECT_TRUE(row.done(*model));
        ASSERT_TRUE(awaitLoad(*model));
    }
    // "Keep Editing" runs nothing.
    auto model = f->open();
    model->setPendingRows(1);
    model->setSort({GridSort{"name", true}});
    // Cancelling leaves both sides alone: the sort is not applied and the pending row is still
    // there.
    model->cancelPendingDiscard();
    EXPECT_TRUE(model->query().sort.isEmpty());
    EXPECT_EQ(model->pendingRows(), 1);
}

TEST(TableFilters, BeginFilteringPutsTheKeyboardInAnAnyColumnCondition) {
    auto f = makeFixture();
    struct Row {
        const char* name;
        QList<ColumnFilter> drafts;
        QStringList after;
        int focusIndex; ///< the condition that gets the focus
        bool sameID;    ///< the focused condition was there before
    };
    const Row rows[] = {
        {"an empty bar gets one", {}, {"* contains "}, 0, false},
        {"an any-column condition takes the focus, nothing added",
         {condition("id", FilterOperator::equals, "1"),
          condition(ColumnFilter::anyColumn(), FilterOperator::startsWith, "a")},
         {"id equals 1", "* startsWith a"},
         1,
         true},
        {"a blank equals becomes the search",
         {condition("id", FilterOperator::equals, "1"),
          condition("name", FilterOperator::equals, ""),
          condition("born", FilterOperator::equals, "")},
         {"id equals 1", "* contains ", "born equals "},
         1,
         false},
        {"IS NULL with no value is not blank",
         {condition("born", FilterOperator::isNull, "")},
         {"born isNull ", "* contains "},
         1,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto model = f->open();
        model->setDraftFilters(row.drafts);
        // Raw mode is on beforehand so that each case also shows the switch back to conditions,
        // which is needed for the focused condition to be visible in use.
        model->setUseRawWhere(true);
        model->beginFiltering();
        EXPECT_EQ(shapes(model->draftFilters()), row.after);
        EXPECT_FALSE(model->useRawWhere());
        EXPECT_TRUE(model->showFilters());
        // In the third case both name and born are blank equals conditions. The first of them, at
        // index 1, becomes the search and the second is left alone, so a call turns at most one
        // condition.
        const ColumnFilter& focused = model->draftFilters()[row.focusIndex];
        EXPECT_EQ(model->filterFocus(), focused.id);
        EXPECT_NE(focused.id, 0u);
        // The size check comes first because the focused condition may be a newly added one with
        // no counterpart in the drafts. The replaced blank equals does have a counterpart at its
        // index, but its id differs: it is a new condition, not the old one edited.
        EXPECT_EQ(row.sameID, row.drafts.size() > row.focusIndex &&
                                  row.drafts[row.focusIndex].id == focused.id);
        EXPECT_FALSE(model->hasLoadTask());
        EXPECT_TRUE(model->query().filters.isEmpty());
    }
    // Twice on an empty bar: one condition only.
    auto model = f->open();
    model->beginFiltering();
    // Takes the focus away so that the second call has to set it again; it must find the
    // any-column condition of the first call and not add another.
    model->setFilterFocus(std::nullopt);
    model->beginFiltering();
    EXPECT_EQ(model->draftFilters().size(), 1);
    EXPECT_EQ(model->filterFocus(), model->draftFilters()[0].id);
}

TEST(TableFilters, DraftEditsTheBarMakes) {
    auto f = makeFixture();
    auto model = f->open();
    // With no focused cell the default column cannot come from the grid, which leaves the first
    // column of the relation.
    model->setFocused(std::nullopt);
    model->prepareDraftFilters(); // no page, no focus: the first column
    ASSERT_EQ(shapes(model->draftFilters()), QStringList({"id equals "}));
    model->prepareDraftFilters(); // already has one
    EXPECT_EQ(model->draftFilters().size(), 1);

    const quint64 first = model->draftFilters()[0].id;
    const quint64 second = model->appendDraftFilter("name");
    EXPECT_NE(second, first);
    // A copy: changes to it reach the model when updateDraftFilter is called with the condition's
    // id, and not before.
    ColumnFilter edited = model->draftFilters()[1];
    edited.op = FilterOperator::less;
    model->updateDraftFilter(second, edited);
    // Less-than does not go with a search over any column, so the change of column turns the
    // operator into contains.
    edited.column = ColumnFilter::anyColumn();
    model->updateDraftFilter(second, edited);
    EXPECT_EQ(shapes(model->draftFilters()), QStringList({"id equals ", "* contains "}));
    edited = model->draftFilters()[1];
    edited.op = FilterOperator::startsWith;
    edited.column = "name";
    model->updateDraftFilter(second, edited);
    // The counterpart of the step above: starts-with also works on any column, so it survives the
    // same change. Resetting the operator without looking at it would lose the user's choice here.
    edited.column = ColumnFilter::anyColumn();
    model->updateDraftFilter(second, edited);
    EXPECT_EQ(model->draftFilters()[1].op, FilterOperator::startsWith);
    model->updateDraftFilter(12345, edited); // no such condition
    EXPECT_EQ(model->draftFilters().size(), 2);
    model->removeDraftFilter(first);
    EXPECT_EQ(model->draftFilters().size(), 1);
    EXPECT_EQ(model->draftFilters()[0].id, second);
    EXPECT_TRUE(model->query().filters.isEmpty());
    EXPECT_FALSE(model->hasLoadTask());

    // With a page and a focused cell the focused column is the default.
    auto loadedModel = f->open();
    loadedModel->reload();
    ASSERT_TRUE(loaded(*loadedModel));
    // Row 3, column 2, both counted from 0, so the new condition is on born.
    loadedModel->setFocused(GridPosition{3, 2});
    loadedModel->prepareDraftFilters();
    EXPECT_EQ(shapes(loadedModel->draftFilters()), QStringList({"born equals "}));
}

TEST(TableFilters, ACellFilterAddsTheCellsValueToTheCompleteConditions) {
    auto f = makeFixture();
    struct Row {
        const char* name;
        QList<ColumnFilter> drafts;
        bool rawMode;
        // Row and column count from 0 within the loaded page: (2, 1) is the name of id 3, and (4,
        // 2) the born of id 5, which is NULL.
        int row;
        int column;
        FilterOperator op;
        // Complete conditions stay in their order and the new one goes last. IS NOT NULL is
        // complete without a value, and a disabled condition is kept too; a missing column or an
        // equals without a value makes a condition go. When raw mode was on, the drafted
        // conditions are dropped as well, since they were not what filtered the page.
        QStringList after;
    };
    const Row rows[] = {
        {"a value with equals", {}, false, 2, 1, FilterOperator::equals, {"name equals artist_3"}},
        {"a NULL with equals is IS NULL",
         {},
         false,
         4,
         2,
         FilterOperator::equals,
         {"born isNull "}},
        {"a NULL with not-equals is IS NOT NULL",
         {},
         false,
         4,
         2,
         FilterOperator::notEquals,
         {"born isNotNull "}},
        {"a row that is not loaded counts as NULL",
         {},
         false,
         500,
         2,
         FilterOperator::contains,
         {"born isNull "}},
        {"incomplete conditions go, complete ones stay in front",
         {condition("id", FilterOperator::greater, "1"), condition("", FilterOperator::equals, "x"),
          condition("name", FilterOperator::equals, ""),
          condition("born", FilterOperator::isNotNull, ""),
          condition("name", FilterOperator::contains, "z", false)},
         false,
         0,
         0,
         FilterOperator::notEquals,
         {"id greater 1", "born isNotNull ", "name contains z (off)", "id notEquals 1"}},
        {"a raw text in use is replaced",
         {condition("id", FilterOperator::greater, "1")},
         true,
         0,
         1,
         FilterOperator::equals,
         {"name equals artist_1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto model = f->open({}, 10);
        model->reload();
        ASSERT_TRUE(loaded(*model));
        model->setDraftFilters(row.drafts);
        model->setUseRawWhere(row.rawMode);
        // Set in all cases, in raw mode or not, to show that the cell filter leaves the drafted
        // text in place while keeping it out of the query.
        model->setDraftRawWhere("id = 2");
        model->filterOnCell(row.row, row.column, row.op);
        EXPECT_EQ(shapes(model->draftFilters()), row.after);
        EXPECT_NE(model->draftFilters().last().id, 0u);
        EXPECT_FALSE(model->useRawWhere());
        EXPECT_TRUE(model->showFilters());
        EXPECT_EQ(model->draftRawWhere(), "id = 2");
        EXPECT_FALSE(model->query().rawWhere);
        EXPECT_EQ(model->query().filters, model->draftFilters());
        ASSERT_TRUE(loaded(*model));
    }

    // A cell filter on NULL reloads with the NULL rows.
    auto model = f->open({}, 10);
    model->reload();
    ASSERT_TRUE(loaded(*model));
    // A NULL cell has no filter text, which is what makes the filter fall back to IS NULL.
    EXPECT_FALSE(model->cellFilterText(4, 2));
    EXPECT_EQ(model->cellFilterText(4, 1), "artist_5");
    // The last argument chooses between keeping and leaving out the cell's value: false gives the
    // equals form, here IS NULL, and true the not-equals form.
    model->filterByCell(4, 2, false);
    ASSERT_TRUE(loaded(*model));
    EXPECT_EQ(model->result().rowCount, 6);
    // Row 0 of the filtered page is id 5, the first with a NULL born. Leaving it out takes the six
    // rows down to five, with the earlier condition still applied.
    model->filterByCell(0, 0, true);
    ASSERT_TRUE(loaded(*model));
    EXPECT_EQ(shapes(model->query().filters), QStringList({"born isNull ", "id notEquals 5"}));
    EXPECT_EQ(model->result().rowCount, 5);

    // A column outside the page does nothing.
    model->filterOnCell(0, 3, FilterOperator::equals);
    model->filterOnCell(0, -1, FilterOperator::equals);
    EXPECT_EQ(model->query().filters.size(), 2);
    EXPECT_FALSE(model->hasLoadTask());
}

TEST(TableFilters, LoadedCellTextAndRowValues) {
    auto f = makeFixture();
    auto model = f->open({}, 10);
    EXPECT_FALSE(model->loadedCellText(0, 0)); // nothing loaded yet
    // Before the first load there are no columns to list, so the result is empty; a missing row on
    // a loaded page, at the end of this test, names its columns with no values.
    EXPECT_EQ(model->rowValues(0, true), RowLink::RowValues());
    model->reload();
    ASSERT_TRUE(loaded(*model));
    EXPECT_EQ(model->loadedCellText(9, 1), "artist_10");
    // The result is none both for a NULL, as here for the born of id 10, and for a position
    // outside the page, as in the three checks that follow. A caller cannot tell the two apart
    // from the text.
    EXPECT_FALSE(model->loadedCellText(9, 2));
    EXPECT_FALSE(model->loadedCellText(10, 1));
    EXPECT_FALSE(model->loadedCellText(0, 3));
    EXPECT_FALSE(model->loadedCellText(-1, 0));

    const RowLink::RowValues values = model->rowValues(4, true);
    EXPECT_EQ(values,
              (RowLink::RowValues{{"id", "5"}, {"name", "artist_5"}, {"born", std::nullopt}}));
    // With no pending edits in the model both values of the flag give the same row.
    EXPECT_EQ(model->rowValues(4, false), values);
    // A row off the page: every column, each none.
    EXPECT_EQ(
        model->rowValues(10, true),
        (RowLink::RowValues{{"id", std::nullopt}, {"name", std::nullopt}, {"born", std::nullopt}}));
}

TEST(TableFilters, ReferenceTitles) {
    // The title is built by a static function from the link and the selected schema, so this test
    // needs neither a session nor a model.
    RowLink link;
    link.relation.schemaName = "public";
    link.relation.name = "orders";
    link.columns = {"customer_id", "region"};
    struct Row {
        const char* name;
        std::optional<QString> schema;
        QString title;
    };
    const Row rows[] = {
        {"same schema", QStringLiteral("public"), "orders (customer_id, region)"},
        {"another schema", QStringLiteral("sales"), "public.orders (customer_id, region)"},
        {"no schema selected", std::nullopt, "public.orders (customer_id, region)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The schema is left out just when it equals the selected one. With none selected there is
        // nothing to compare with, so the title is qualified.
        EXPECT_EQ(TableBrowserModel::referenceTitle(link, row.schema), row.title);
    }
    link.columns = {"id"};
    EXPECT_EQ(TableBrowserModel::referenceTitle(link, QStringLiteral("public")), "orders (id)");
}

TEST(TableFilters, RestoringFiltersSetsDraftsAndQueryWithoutReloading) {
    auto f = makeFixture();
    auto model = f->open();
    model->reload();
    ASSERT_TRUE(loaded(*model));
    model->countRows();
    ASSERT_TRUE(awaitCount(*model));
    model->setSort({GridSort{"name", true}});
    // The sort's load must be over before the restore, or the later check that no load is running
    // would see this one.
    ASSERT_TRUE(awaitLoad(*model));
    int interactions = 0;
    model->setOnInteraction([&] { ++interactions; });
    const QList<ColumnFilter> filters{condition("id", FilterOperator::less, "5")};
    // The fourth argument is the sort: none keeps the present one, while the empty list in the
    // second restore removes it. The last is the page offset, taken over as given, even though 40
    // lies beyond the table's 30 rows.
    model->restoreFilters(filters, false, std::nullopt, std::nullopt, 40);
    EXPECT_EQ(model->query().filters, filters);
    EXPECT_FALSE(model->query().matchAll);
    EXPECT_EQ(model->query().offset, 40);
    EXPECT_EQ(model->query().sort, QList<SortKey>({SortKey{"name", true}})); // kept
    // The count of 30 belonged to the unfiltered table and does not hold for the restored
    // conditions.
    EXPECT_FALSE(model->exactCount());
    EXPECT_EQ(model->draftFilters(), filters);
    EXPECT_FALSE(model->draftMatchAll());
    EXPECT_FALSE(model->useRawWhere());
    EXPECT_TRUE(model->showFilters());
    EXPECT_FALSE(model->hasLoadTask());
    EXPECT_EQ(interactions, 0);

    // A raw text of spaces: raw mode, an active filter, yet nothing filters.
    model->restoreFilters({}, true, QStringLiteral("  "), QList<SortKey>{}, 0);
    EXPECT_TRUE(model->useRawWhere());
    EXPECT_EQ(model->draftRawWhere(), "  ");
    EXPECT_TRUE(model->query().sort.isEmpty());
    EXPECT_TRUE(model->hasActiveFilter());
    // The two questions differ for a text of spaces: hasActiveFilter sees a text that is not
    // empty, isFiltered sees nothing that would restrict the rows.
    EXPECT_FALSE(model->query().isFiltered());
    EXPECT_FALSE(model->showFilters());
}

TEST(TableFilters, AMovedTabBringsItsFiltersSortAndMode) {
    auto f = makeFixture();
    const QList<ColumnFilter> filters{condition("id", FilterOperator::greater, "20")};
    struct Row {
        const char* name;
        // Fills the record the tab is made from. Fields a case leaves alone keep their defaults,
        // and the first case shows that those leave a new model as it is.
        std::function<void(TabTransfer&)> fill;
        QStringList queryFilters;
        bool matchAll;
        std::optional<QString> rawWhere;
        int sortKeys;
        bool showFilters;
        TableTabModel::Mode mode;
    };
    const Row rows[] = {
        {"an empty record changes nothing",
         [](TabTransfer&) {},
         {},
         true,
         std::nullopt,
         0,
         false,
         TableTabModel::Mode::data},
        {"filters, match mode and sort",
         [&](TabTransfer& t) {
             // Conditions and sort keys travel as JSON, so this case also covers writing them out
             // and reading them back.
             t.filters = filtersToJSON(filters);
             t.matchAll = false;
             t.sort = sortToJSON({SortKey{"born", false}});
         },
         {"id greater 20"},
         false,
         std::nullopt,
         1,
         true,
         TableTabModel::Mode::data},
        {"a raw text and structure mode",
         [](TabTransfer& t) {
             t.rawWhere = QStringLiteral("born IS NULL");
             t.showStructure = true;
         },
         {},
         true,
         QStringLiteral("born IS NULL"),
         0,
         true,
         TableTabModel::Mode::structure},
        {"undecodable filters are left out",
         [](TabTransfer& t) {
             // Valid JSON, but the elements are numbers and not conditions. Taking over the tab
             // must go on without filters and not fail.
             t.filters = nlohmann::json::array({1, 2});
         },
         {},
         true,
         std::nullopt,
         0,
         false,
         TableTabModel::Mode::data},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TabTransfer transfer;
        transfer.kind = TabTransfer::Kind::table;
        row.fill(transfer);
        auto model = f->open();
        model->applyTransfer(transfer);
        EXPECT_EQ(shapes(model->query().filters), row.queryFilters);
        // Drafts and query must agree after the move; otherwise the bar would show something other
        // than what the next load uses.
        EXPECT_EQ(shapes(model->draftFilters()), row.queryFilters);
        EXPECT_EQ(model->query().matchAll, row.matchAll);
        EXPECT_EQ(model->draftMatchAll(), row.matchAll);
        EXPECT_EQ(model->query().rawWhere, row.rawWhere);
        EXPECT_EQ(model->useRawWhere(), row.rawWhere.has_value());
        EXPECT_EQ(model->query().sort.size(), row.sortKeys);
        EXPECT_EQ(model->showFilters(), row.showFilters);
        EXPECT_EQ(model->mode(), row.mode);
        // Taking over a tab sets state and leaves the first load to a later call.
        EXPECT_FALSE(model->hasLoadTask());

        // What the tab hands on when it moves again is what it took over.
        TabTransfer out;
        // A second move through a fresh record and model: whatever fillTransfer leaves out would
        // show up as a difference between the two models.
        model->fillTransfer(out);
        auto next = f->open();
        next->applyTransfer(out);
        EXPECT_EQ(next->query().filters, model->query().filters);
        EXPECT_EQ(next->query().sort, model->query().sort);
        EXPECT_EQ(next->query().rawWhere, model->query().rawWhere);
        EXPECT_EQ(next->mode(), model->mode());
    }
}

// ---- The local PostgreSQL server ----

namespace {

struct PostgresTable {
    std::shared_ptr<DatabaseSession> session;
    QString name;
    CatalogRelation relation;
    // Holds just the filter files here, as the table itself lives on the server. It stands before
    // the store so that it is destroyed after it.
    QTemporaryDir dir;
    std::unique_ptr<PerTableStore> filters;

    ~PostgresTable() {
        // The server outlives the test, so the table has to be dropped by hand. Without a session
        // or a name there is nothing to drop, and IF EXISTS covers a table whose creation failed.
        if (session && !name.isEmpty()) {
            execute(*session, "DROP TABLE IF EXISTS public." + name);
        }
    }
    // Unlike the SQLite fixture, this opens the plain model, as these tests set no pending rows.
    // Models must be gone before this object is, because its destructor drops the table they read.
    std::unique_ptr<TableBrowserModel> open(int64_t pageSize = 50) {
        auto model =
            std::make_unique<TableBrowserModel>(session, relation, QList<ColumnFilter>{}, pageSize);
        model->setFilterStore(*filters);
        return model;
    }
};

/// 100 rows: id, name "name n", score NULL for every tenth row.
std::unique_ptr<PostgresTable> makeTable(std::shared_ptr<DatabaseSession> session) {
    auto table = std::make_unique<PostgresTable>();
    // The parameter is empty after the move, so the code below goes through the member.
    table->session = std::move(session);
    // Set before the table is created, so the destructor knows what to drop from then on. A name
    // of its own keeps the table apart from others on the same server.
    table->name = uniqueName("tf");
    // Both %1 markers receive the table name; the percent sign followed by a space is SQL's modulo
    // and not a marker. Score is three times the id, and NULL for the ten ids that divide by 10.
    execute(*table->session,
            QString("CREATE TABLE public.%1 (id integer PRIMARY KEY, name text, score integer);"
                    "INSERT INTO public.%1 SELECT g, 'name ' || g,"
                    " CASE WHEN g % 10 = 0 THEN NULL ELSE g * 3 END"
                    " FROM generate_series(1, 100) AS g")
                .arg(table->name));
    table->relation = reloadAndFind(*table->session, "public", table->name);
    table->filters = std::make_unique<PerTableStore>(table->dir.filePath("filters"));
    return table;
}

} // namespace

TEST(TableFiltersPostgres, ApplyingFiltersReloadsTheFilteredFirstPage) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    auto model = table->open(20);
    model->reload();
    ASSERT_TRUE(loaded(*model));
    model->nextPage();
    ASSERT_TRUE(loaded(*model));
    model->countRows();
    ASSERT_TRUE(awaitCount(*model));
    ASSERT_EQ(model->exactCount(), 100);

    model->setDraftFilters({condition("name", FilterOperator::contains, "7"),
                            condition("score", FilterOperator::greater, "100")});
    model->applyFilters();
    EXPECT_FALSE(model->exactCount());
    EXPECT_EQ(model->query().offset, 0);
    // The server's message is added to a failure; value_or covers a load that did not finish and
    // so has no error to show.
    ASSERT_TRUE(loaded(*model)) << model->status().error.value_or(PGError()).message.toStdString();
    // A 7 in the name and a score above 100 (id 34 up, every tenth row NULL): 37, 47, 57,
    // 67, 71-79, 87, 97.
    EXPECT_EQ(model->result().rowCount, 15);
    model->countRows();
    ASSERT_TRUE(awaitCount(*model));
    EXPECT_EQ(model->exactCount(), 15);
    ASSERT_EQ(model->recentFilters().size(), 1);

    // Either condition.
    model->setDraftMatchAll(false);
    model->applyFilters();
    ASSERT_TRUE(loaded(*model));
    // Full page, so the row count says no more than that at least 20 match; the exact count below
    // gives the real number.
    EXPECT_EQ(model->result().rowCount, 20);
    model->countRows();
    ASSERT_TRUE(awaitCount(*model));
    // Nineteen names contain a 7, 60 rows have a score above 100, and 15 are in both: 19 + 60 - 15
    // = 64.
    EXPECT_EQ(model->exactCount(), 64);
    // The conditions are the same as before and the match mode alone differs, so the mode is part
    // of what makes two recent sets equivalent.
    EXPECT_EQ(model->recentFilters().size(), 2);

    // A raw WHERE on the server's own SQL.
    model->setUseRawWhere(true);
    model->setDraftRawWhere("score IS NULL AND id > 50");
    model->applyFilters();
    ASSERT_TRUE(loaded(*model));
    // Ids 60, 70, 80, 90 and 100. The two conditions are still drafted but take no part in raw
    // mode.
    EXPECT_EQ(model->result().rowCount, 5);
}

TEST(TableFiltersPostgres, ACellFilterOnNullGivesIsNullAndSortReloads) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    auto model = table->open(20);
    model->reload();
    ASSERT_TRUE(loaded(*model));
    // Makes sure that the cell used next, the score of the tenth row, is NULL; with a value in it
    // the filter would be an equals and the expectations below would not fit.
    ASSERT_FALSE(model->loadedCellText(9, 2));
    model->filterOnCell(9, 2, FilterOperator::equals);
    EXPECT_EQ(shapes(model->draftFilters()), QStringList({"score isNull "}));
    ASSERT_TRUE(loaded(*model));
    EXPECT_EQ(model->result().rowCount, 10);
    EXPECT_EQ(loadedValue(*model, 0, 0), "10");

    // The IS NULL condition stays applied under the new sort: still ten rows, now from id 100
    // down.
    model->setSort({GridSort{"id", false}});
    ASSERT_TRUE(loaded(*model));
    EXPECT_EQ(loadedValue(*model, 0, 0), "100");
    EXPECT_EQ(model->result().rowCount, 10);

    // Adds to the IS NULL condition and keeps the descending sort, so id 90 moves up to the first
    // row and nine are left.
    model->filterByCell(0, 1, true); // not "name 100"
    ASSERT_TRUE(loaded(*model));
    EXPECT_EQ(model->result().rowCount, 9);
    EXPECT_EQ(loadedValue(*model, 0, 0), "90");

    model->clearFilters();
    ASSERT_TRUE(loaded(*model));
    // All 100 rows match again, and the page size of 20 sets the row count.
    EXPECT_EQ(model->result().rowCount, 20);
    EXPECT_EQ(loadedValue(*model, 0, 0), "100"); // the sort stays
}
