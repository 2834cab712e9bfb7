// The filter bar over a real table tab model (an SQLite file): its cells, what its buttons
// and menus do to the drafts, focus, raw-mode wording per engine, the recent-filters menu,
// and snapshots to look at (two conditions, raw mode, a narrow bar that breaks lines).

#include "Velto/table/tests/TableTestSupport.h"
#include "testsupport/ViewCheck.h"

#include "Velto/table/FilterBar.h"
#include "Velto/table/FilterLines.h"
#include "Velto/table/PerTableStore.h"

#include "VeltoCore/tablequery/RelationNames.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace velto;
using namespace velto::test;

namespace {

// Images land beside the test executable, under snapshots/filter-bar, so the application object
// has to exist first. The result of mkpath is not looked at; a folder that could not be made shows
// up later, as the failed save in snapshot().
QString snapshotFile(const QString& name) {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/filter-bar");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Members go in reverse order: the store, the relation, the test's hold on the session, and last
// the temporary folder that contains both the database and the stored filters. Keep `dir` first,
// or the folder would be removed while the others still use it.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    CatalogRelation relation;
    std::unique_ptr<PerTableStore> filters;

    // Each call makes a separate model on the same session, relation and filter store, and loads
    // nothing. A test that needs rows calls reload() or applies a filter, then waits with
    // awaitLoad. The model is handed the fixture's own store, so declare the fixture before the
    // model and let it outlive it.
    std::unique_ptr<TableBrowserModel> open(QList<ColumnFilter> initial = {}) {
        auto model =
            std::make_unique<TableBrowserModel>(session, relation, std::move(initial), 100);
        model->setFilterStore(*filters);
        return model;
    }
};

// Two rows are enough for the tests: name = 'Ada' keeps exactly one of them, and Bob has a NULL
// created_at. The column order matters too, since one test picks email by its position after id.
std::unique_ptr<Fixture> makeFixture() {
    auto f = std::make_unique<Fixture>();
    f->session = sqliteSession(f->dir.filePath("shop.sqlite"));
    execute(*f->session, "CREATE TABLE customer (id INTEGER PRIMARY KEY, email TEXT, name TEXT,"
                         " created_at TEXT);"
                         "INSERT INTO customer VALUES (1, 'ada@example.com', 'Ada', '2024-01-02'),"
                         " (2, 'bob@example.com', 'Bob', NULL)");
    // Has to follow the CREATE TABLE, since the relation is looked up in the catalog as it stands
    // after the reload.
    f->relation = reloadAndFind(*f->session, "main", "customer");
    f->filters = std::make_unique<PerTableStore>(f->dir.filePath("filters"));
    return f;
}

/// A bar shown in a window of `width` at its height for that width.
struct Shown {
    // Declared before `bar` because members are built in this order and the bar takes the window
    // as its parent. That parent also owns the bar, so the plain pointer is valid as long as this
    // struct and is never deleted by hand.
    QWidget window;
    FilterBar* bar;

    Shown(TableBrowserModel& model, int width) : bar(new FilterBar(&model, &window)) {
        window.resize(width, 100);
        window.show();
        settle(width);
    }
    // The window has no layout, so the bar is sized by hand. One pass may not be enough: handling
    // events can change the cells and with them the height the bar asks for, so the height is
    // asked again on each of three passes. The last processEvents handles what the final resize
    // caused.
    void settle(int width) {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            const int height = bar->heightForWidth(width);
            bar->setGeometry(0, 0, width, height);
            window.resize(width, height);
        }
        QApplication::processEvents();
    }
    /// Saves the bar's image; fails the test when it cannot.
    void snapshot(const QString& name) {
        const QImage image = bar->grab().toImage();
        expectReadableEverywhere(*bar, QStringLiteral("FilterBarTests.cpp:86"));
        // An ASSERT in a helper leaves only the helper. The test is marked as failed but runs on
        // after the snapshot() call.
        ASSERT_FALSE(image.isNull());
        const QString file = snapshotFile(name);
        ASSERT_TRUE(image.save(file)) << file.toStdString();
    }
    // Finds children at any depth and drops those hidden within the bar. Because visibility is
    // judged relative to the bar, the answer does not depend on whether the window itself is on
    // screen. The order is that of findChildren, and the tests rely on it matching the order of
    // the condition lines.
    template <typename T>
    QList<T*> all() const {
        QList<T*> found;
        for (T* widget : bar->findChildren<T*>()) {
            if (widget->isVisibleTo(bar)) {
                found.append(widget);
            }
        }
        return found;
    }
    // `which` counts only the buttons with this name, from 0: the && skips seen++ for the others.
    // With three lines, button("Remove Condition", 1) passes over the first match and returns the
    // second line's button. Returns null when there are fewer matches, so check the pointer where
    // the button may be absent.
    QToolButton* button(const QString& name, int which = 0) const {
        int seen = 0;
        for (QToolButton* b : all<QToolButton>()) {
            if (b->accessibleName() == name && seen++ == which) {
                return b;
            }
        }
        return nullptr;
    }
    // Counts like button(). Several tests use the null result as the check itself: no visible
    // "Match" menu means the bar offers no match choice.
    QComboBox* combo(const QString& name, int which = 0) const {
        int seen = 0;
        for (QComboBox* c : all<QComboBox>()) {
            if (c->accessibleName() == name && seen++ == which) {
                return c;
            }
        }
        return nullptr;
    }
};

QStringList items(const QComboBox& combo) {
    QStringList out;
    for (int i = 0; i < combo.count(); ++i) {
        out.append(combo.itemText(i));
    }
    return out;
}

ColumnFilter condition(QString column, FilterOperator op, QString value, bool enabled = true) {
    ColumnFilter filter = ColumnFilter::make(std::move(column), op, std::move(value));
    filter.isEnabled = enabled;
    return filter;
}

} // namespace

// The drafts start empty, so showing the bar is what creates the condition. The test then follows
// the focus through the bar's own record, Qt's keyboard focus and the model's pending request.
TEST(FilterBar, ShownEmptyItMakesAConditionOnTheFocusedColumnAndFocusesIt) {
    auto f = makeFixture();
    auto model = f->open();
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    // Row 0, column 1. The table is created with id first and email second, which is why the new
    // condition is expected on email.
    model->setFocused(GridPosition{0, 1});
    Shown shown(*model, 720);
    ASSERT_EQ(model->draftFilters().size(), 1);
    const ColumnFilter& made = model->draftFilters()[0];
    EXPECT_EQ(made.column, "email");
    EXPECT_EQ(made.op, FilterOperator::equals);
    EXPECT_TRUE(made.value.isEmpty());
    EXPECT_TRUE(made.isEnabled);
    // focusedField is what the bar believes, and focusWidget below is where keys really go. Both
    // are checked because one can be right without the other.
    EXPECT_EQ(shown.bar->focusedField(), made.id);
    ASSERT_TRUE(shown.bar->valueField(made.id));
    EXPECT_EQ(QApplication::focusWidget(), shown.bar->valueField(made.id));
    EXPECT_EQ(shown.bar->valueField(made.id)->placeholderText(), "Value");
    // The request is used up once the bar has served it. If it stayed, a later update could pull
    // the keyboard back to this field.
    EXPECT_FALSE(model->filterFocus());
    // One condition: remove disabled, no match choice.
    EXPECT_FALSE(shown.button("Remove Condition")->isEnabled());
    EXPECT_FALSE(shown.combo("Match"));
}

// The relation is built by hand with just a schema and a name, and nothing is loaded, so there are
// no columns to choose from. The bar must still make its one condition.
TEST(FilterBar, ShownEmptyOnATableWithoutColumnsTheConditionHasNoColumn) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(DatabaseEngine::postgres);
    auto session = DatabaseSession::create(profile, PGConnectionConfig());
    CatalogRelation relation;
    relation.schemaName = "public";
    relation.name = "gone";
    QTemporaryDir dir;
    PerTableStore store(dir.filePath("filters"));
    TableBrowserModel model(session, relation, {}, 100);
    model.setFilterStore(store);
    Shown shown(model, 600);
    ASSERT_EQ(model.draftFilters().size(), 1);
    EXPECT_TRUE(model.draftFilters()[0].column.isEmpty());
    // Index -1 means that no entry is chosen: an empty column is neither taken for "Any column"
    // nor matched to the blank entry after it.
    EXPECT_EQ(shown.combo("Column")->currentIndex(), -1);
    EXPECT_EQ(items(*shown.combo("Column")), QStringList({"Any column", ""}));
}

TEST(FilterBar, AConditionOnAFieldWithoutAColumnNamesItsField) {
    // A filter on a document's nested field showed a blank column picker.
    auto f = makeFixture();
    // The customer table has no address.city, so the picker can show that name only if the bar
    // adds it to the entries. The second condition, on a real column, checks that ordinary lines
    // are unaffected.
    auto model = f->open();
    model->setDraftFilters({condition("address.city", FilterOperator::equals, "Oslo"),
                            condition("name", FilterOperator::equals, "Ada")});
    Shown shown(*model, 760);
    for (const auto& [which, name] :
         {std::pair(0, QStringLiteral("address.city")), std::pair(1, QStringLiteral("name"))}) {
        QComboBox* column = shown.combo("Column", which);
        ASSERT_TRUE(column);
        EXPECT_EQ(column->currentText(), name);
        EXPECT_EQ(column->currentData().toString(), name);
    }
    // Named once however often the line is brought up to date.
    model->setDraftFilters({condition("address.city", FilterOperator::equals, "Bergen"),
                            condition("name", FilterOperator::equals, "Ada")});
    // Runs the event loop, so updates the bar may have queued are done before the entries are
    // counted. An entry added on each update would give a count of 2 here.
    shown.settle(760);
    EXPECT_EQ(items(*shown.combo("Column")).count("address.city"), 1);
}

// One long sequence in which each step works on the drafts left by the one before. Index 0 starts
// as id, 1 as name, 2 as email, and 3 is the condition added by the button. Inserting a step in
// the middle can shift what the later indexes refer to. The last two checks hold for the whole
// sequence: the drafts changed, the applied query did not.
TEST(FilterBar, ButtonsAndMenusEditTheDraftsOnly) {
    auto f = makeFixture();
    auto model = f->open();
    model->setDraftFilters({condition("id", FilterOperator::less, "3"),
                            condition("name", FilterOperator::startsWith, "A"),
                            condition("email", FilterOperator::equals, "x")});
    Shown shown(*model, 760);
    // Focus went to the last condition.
    EXPECT_EQ(shown.bar->focusedField(), model->draftFilters()[2].id);
    ASSERT_TRUE(shown.combo("Match"));
    EXPECT_EQ(items(*shown.combo("Match")), QStringList({"Match all", "Match any"}));
    EXPECT_TRUE(shown.button("Remove Condition", 0)->isEnabled());

    // The add button of the second line appends at the end with that line's column.
    QTest::mouseClick(shown.button("Add Condition", 1), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(model->draftFilters().size(), 4);
    // A copy, not a reference: its id is still needed after the typing below has changed the
    // draft.
    const ColumnFilter added = model->draftFilters()[3];
    EXPECT_EQ(added.column, "name");
    EXPECT_EQ(added.op, FilterOperator::equals);
    EXPECT_EQ(shown.bar->focusedField(), added.id);
    EXPECT_EQ(QApplication::focusWidget(), shown.bar->valueField(added.id));

    // Typing edits the draft in place and keeps the keyboard in the field.
    QTest::keyClicks(shown.bar->valueField(added.id), "Bo");
    EXPECT_EQ(model->draftFilters()[3].value, "Bo");
    EXPECT_EQ(QApplication::focusWidget(), shown.bar->valueField(added.id));

    // "Any column" on "<" becomes contains; on "starts with" it stays.
    QComboBox* first = shown.combo("Column", 0);
    // Setting the index from code does not emit activated; Qt sends that signal only for a user's
    // choice. So the test emits it itself, here and for the other menus. Index 0 is "Any column".
    first->setCurrentIndex(0);
    emit first->activated(0);
    QApplication::processEvents();
    // "<" is not among the six operators offered for any column, so it has to be replaced. "starts
    // with" is among them, which is why the second line keeps its operator.
    EXPECT_EQ(model->draftFilters()[0].op, FilterOperator::contains);
    EXPECT_TRUE(model->draftFilters()[0].isAnyColumn());
    QComboBox* second = shown.combo("Column", 1);
    second->setCurrentIndex(0);
    emit second->activated(0);
    QApplication::processEvents();
    EXPECT_EQ(model->draftFilters()[1].op, FilterOperator::startsWith);
    EXPECT_EQ(items(*shown.combo("Operator", 0)),
              QStringList({"contains", "=", "starts with", "ends with", "LIKE", "IN"}));
    EXPECT_EQ(shown.bar->valueField(model->draftFilters()[0].id)->placeholderText(), "Search");
    // The third line still has a real column, email, and so keeps the full operator list.
    EXPECT_EQ(shown.combo("Operator", 2)->count(), 16);

    // IS NULL shows no value field; IN shows the list placeholder.
    QComboBox* op = shown.combo("Operator", 2);
    // Entries are found by the operator stored as their data, so the test does not depend on their
    // position or wording.
    op->setCurrentIndex(op->findData(int(FilterOperator::isNull)));
    emit op->activated(op->currentIndex());
    QApplication::processEvents();
    // valueField gives null for a condition whose operator takes no value, though the condition
    // itself is still in the drafts.
    EXPECT_FALSE(shown.bar->valueField(model->draftFilters()[2].id));
    op = shown.combo("Operator", 0);
    op->setCurrentIndex(op->findData(int(FilterOperator::inList)));
    emit op->activated(op->currentIndex());
    QApplication::processEvents();
    EXPECT_EQ(shown.bar->valueField(model->draftFilters()[0].id)->placeholderText(), "a, b, c");

    // A disabled condition stays editable, drawn at 55 %.
    QList<QCheckBox*> boxes = shown.all<QCheckBox>();
    // One checkbox per condition, in line order, so boxes[1] belongs to the "starts with" line.
    ASSERT_EQ(boxes.size(), 4);
    boxes[1]->click();
    EXPECT_FALSE(model->draftFilters()[1].isEnabled);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(boxes[1]->graphicsEffect());
    ASSERT_TRUE(effect);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.55);
    EXPECT_TRUE(shown.combo("Column", 1)->isEnabled());

    // Match any; then remove lines down to one.
    shown.combo("Match")->setCurrentIndex(1);
    emit shown.combo("Match")->activated(1);
    EXPECT_FALSE(model->draftMatchAll());
    // Starting from four conditions, three removals leave one. The first line's button is looked
    // up again on every pass, because the click removes the line it belongs to. With a single
    // condition left, the bar is back to a disabled remove button and no match choice.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(shown.button("Remove Condition", 0), Qt::LeftButton);
        QApplication::processEvents();
    }
    EXPECT_EQ(model->draftFilters().size(), 1);
    EXPECT_FALSE(shown.button("Remove Condition")->isEnabled());
    EXPECT_FALSE(shown.combo("Match"));

    // None of it applied anything.
    EXPECT_TRUE(model->query().filters.isEmpty());
    EXPECT_FALSE(model->hasLoadTask());
}

// Follows one bar through applying by Return, switching to raw mode and back, and clearing.
// query() is compared with the drafts at each stage to tell applied from merely edited.
TEST(FilterBar, ReturnAndApplyApplyClearCloses) {
    auto f = makeFixture();
    auto model = f->open();
    model->setDraftFilters({condition("name", FilterOperator::equals, "Ada")});
    Shown shown(*model, 720);
    int applied = 0;
    QObject::connect(model.get(), &TableBrowserModel::loadTaskChanged, [&] {
        // The signal reports a change of the load task in either direction, so only those that
        // find a task present are counted as starts.
        if (model->hasLoadTask()) {
            ++applied; // a load started
        }
    });
    QLineEdit* field = shown.bar->valueField(model->draftFilters()[0].id);
    ASSERT_TRUE(field);
    QTest::keyClick(field, Qt::Key_Return);
    // Checked before waiting: the query changes as soon as the key is handled, while the row count
    // further down needs the finished load.
    EXPECT_EQ(model->query().filters.size(), 1);
    EXPECT_EQ(applied, 1); // once, not once per handler
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(model->result().rowCount, 1);

    // Raw mode keeps both drafts; its field applies on Return too.
    QToolButton* rawSwitch = nullptr;
    // Found by being checkable, not by its text, since the text is one of the things checked and
    // differs between engines.
    for (QToolButton* b : shown.all<QToolButton>()) {
        if (b->isCheckable()) {
            rawSwitch = b;
        }
    }
    ASSERT_TRUE(rawSwitch);
    EXPECT_EQ(rawSwitch->text(), "</> SQL");
    EXPECT_EQ(rawSwitch->toolTip(), "Write the WHERE clause yourself");
    rawSwitch->click();
    EXPECT_TRUE(model->useRawWhere());
    ASSERT_TRUE(shown.bar->rawField());
    QTest::keyClicks(shown.bar->rawField(), "id = 2");
    EXPECT_EQ(model->draftRawWhere(), "id = 2");
    QTest::keyClick(shown.bar->rawField(), Qt::Key_Return);
    EXPECT_EQ(model->query().rawWhere, "id = 2");
    ASSERT_TRUE(awaitLoad(*model));
    // Switching back must lose nothing: the raw text stays as a draft beside the one condition, so
    // the user can go to and fro between the modes.
    rawSwitch->click();
    EXPECT_FALSE(model->useRawWhere());
    EXPECT_EQ(model->draftRawWhere(), "id = 2");
    EXPECT_EQ(model->draftFilters().size(), 1);

    QPushButton* clear = nullptr;
    for (QPushButton* b : shown.all<QPushButton>()) {
        if (b->text() == "Clear") {
            clear = b;
        }
    }
    ASSERT_TRUE(clear);
    clear->click();
    // Clear does two things at once: it takes the applied filters out of the query and closes the
    // bar.
    EXPECT_FALSE(model->showFilters());
    EXPECT_TRUE(model->query().filters.isEmpty());
}

// Each row builds its own session with nothing but the engine set in the profile, and no load is
// started. The wording therefore has to come from the engine alone.
TEST(FilterBar, RawModeWordingFollowsTheEngine) {
    struct Row {
        const char* name;
        DatabaseEngine engine;
        QString keyword;
        QString placeholder;
        QString title;
    };
    const Row rows[] = {
        {"MongoDB", DatabaseEngine::mongodb, "find", "{ age: { $gt: 30 }, tags: 'admin' }",
         "</> Query"},
        {"Redis", DatabaseEngine::redis, "MATCH", "user:1*, session:[a-f]*", "</> Pattern"},
        {"another engine", DatabaseEngine::mysql, "WHERE",
         "role = 'admin' AND created_at > now() - interval '7 days'", "</> SQL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.setEngine(row.engine);
        auto session = DatabaseSession::create(profile, PGConnectionConfig());
        CatalogRelation relation;
        relation.schemaName = "db0";
        relation.name = "users";
        QTemporaryDir dir;
        PerTableStore store(dir.filePath("filters"));
        TableBrowserModel model(session, relation, {}, 100);
        model.setFilterStore(store);
        // Set before the bar is made, so the bar opens in raw mode and its raw field exists from
        // the start.
        model.setUseRawWhere(true);
        Shown shown(model, 720);
        ASSERT_TRUE(shown.bar->rawField());
        EXPECT_EQ(shown.bar->rawField()->placeholderText(), row.placeholder);
        QStringList labels;
        for (QLabel* label : shown.all<QLabel>()) {
            labels.append(label->text());
        }
        // The keyword is looked for among all visible labels, so other labels may come and go. On
        // failure the message lists the ones found.
        EXPECT_TRUE(labels.contains(row.keyword)) << labels.join(',').toStdString();
        bool found = false;
        for (QToolButton* b : shown.all<QToolButton>()) {
            found = found || (b->isCheckable() && b->text() == row.title);
        }
        EXPECT_TRUE(found);
    }
}

// Covers the button's enabled state, the shortened texts, a set that can no longer be applied, and
// applying or clearing from the menu.
TEST(FilterBar, TheRecentFiltersMenu) {
    auto f = makeFixture();
    auto model = f->open();
    Shown shown(*model, 720);
    QToolButton* recent = shown.button("Recent Filters");
    ASSERT_TRUE(recent);
    EXPECT_FALSE(recent->isEnabled());
    EXPECT_EQ(recent->toolTip(), "Filters you apply to this table are kept here");

    // Summaries: "name = " and the value; 91 characters are cut to 89 and "…".
    const QString long91 = QString(91 - 7, u'x');
    const QString long90 = QString(90 - 7, u'y');
    const QList<FilterPreset> presets{
        {{condition("name", FilterOperator::equals, long91)}, true, std::nullopt},
        {{condition("name", FilterOperator::equals, long90)}, true, std::nullopt},
        {{condition("gone", FilterOperator::equals, "1")}, true, std::nullopt},
        {{condition(ColumnFilter::anyColumn(), FilterOperator::contains, "a")}, true, std::nullopt},
    };
    ASSERT_EQ(presets[0].summary().size(), 91);
    // Applied from last to first, because the newest set is listed first. The set applied last,
    // presets[0], ends up on top, and the menu's order then matches the order of `presets`.
    for (auto it = presets.rbegin(); it != presets.rend(); ++it) {
        model->setDraftFilters(it->filters);
        // Recorded through the store as applying would.
        model->applyPreset(it->filters, it->matchAll, it->rawWhere);
        ASSERT_TRUE(awaitLoad(*model));
    }
    // The set naming a lost column was not applied, so put it in by hand.
    ASSERT_EQ(model->recentFilters().size(), 3);
    QList<FilterPreset> stored = model->recentFilters();
    // The three recorded sets are long91, long90 and the any-column search. Putting the
    // lost-column set at index 2 restores the order of `presets`, so actions[i] can be compared
    // with presets[i].
    stored.insert(2, presets[2]);
    nlohmann::json array = nlohmann::json::array();
    for (const FilterPreset& p : stored) {
        array.push_back(p.toJSON());
    }
    // Written under the profile's id and the relation's quoted name, the key by which the model
    // finds this table's recent sets. The model and the bar are told nothing directly; the button
    // has to follow the change in the store.
    f->filters->setValue(f->session->profile().id, quotedName(f->relation), array);
    QApplication::processEvents();
    EXPECT_TRUE(recent->isEnabled());
    EXPECT_EQ(recent->toolTip(), "Recent filters for this table");

    QMenu* menu = recent->menu();
    // Stands in for opening the menu, so anything the bar does to the entries at that moment is
    // done before they are read. No popup has to appear.
    emit menu->aboutToShow();
    QList<QAction*> actions;
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator()) {
            actions.append(a);
        }
    }
    ASSERT_EQ(actions.size(), 5) << "four sets and Clear Recent Filters";
    // The 91-character summary keeps 89 characters and gains the ellipsis, 90 in all. The
    // 90-character one below must come through uncut.
    EXPECT_EQ(actions[0]->text().size(), 90);
    EXPECT_TRUE(actions[0]->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(actions[0]->text().left(89), presets[0].summary().left(89));
    EXPECT_EQ(actions[1]->text(), presets[1].summary());
    // A set on a column the table lacks is listed but cannot be chosen. The any-column set after
    // it names no particular column and stays available.
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_TRUE(actions[3]->isEnabled());
    EXPECT_EQ(actions[4]->text(), "Clear Recent Filters");

    // Choosing a set applies it at once, which is why the query and not the draft is checked.
    // value(0) gives a default filter if the list is empty, so a failure is reported instead of
    // stopping the program.
    actions[1]->trigger();
    EXPECT_EQ(model->query().filters.value(0).value, long90);
    ASSERT_TRUE(awaitLoad(*model));

    emit menu->aboutToShow();
    // The clear entry is the last one. It is taken from the menu afresh, because pointers kept in
    // `actions` may not outlast a second filling.
    menu->actions().last()->trigger();
    EXPECT_TRUE(model->recentFilters().isEmpty());
    EXPECT_FALSE(recent->isEnabled());
}

// Three moments for a focus request: before the bar exists, while it is shown, and while it is
// hidden. In each case the request must end up served and then cleared from the model.
TEST(FilterBar, AFocusRequestFromTheModelMovesTheKeyboard) {
    auto f = makeFixture();
    auto model = f->open();
    model->setDraftFilters({condition("id", FilterOperator::equals, "1"),
                            condition("name", FilterOperator::equals, "")});
    const quint64 firstID = model->draftFilters()[0].id;
    // Without this request the last condition would get the keyboard, so asking for the first one
    // shows that the request wins.
    model->setFilterFocus(firstID);
    Shown shown(*model, 720);
    EXPECT_EQ(shown.bar->focusedField(), firstID);
    EXPECT_FALSE(model->filterFocus());
    model->beginFiltering(); // turns the blank second condition into a search
    QApplication::processEvents();
    // The id is read again after beginFiltering, so the test holds whether the search keeps the
    // blank condition's id or gets a new one.
    const quint64 searchID = model->draftFilters()[1].id;
    EXPECT_TRUE(model->draftFilters()[1].isAnyColumn());
    EXPECT_EQ(shown.bar->focusedField(), searchID);
    EXPECT_FALSE(model->filterFocus());
    EXPECT_EQ(QApplication::focusWidget(), shown.bar->valueField(searchID));

    // A request made while the bar is hidden waits for the bar to be shown.
    shown.bar->hide();
    model->setFilterFocus(firstID);
    // Still pending: a hidden bar must not use up the request, or the keyboard would not move when
    // the bar is shown again.
    EXPECT_EQ(model->filterFocus(), firstID);
    shown.bar->show();
    QApplication::processEvents();
    EXPECT_EQ(shown.bar->focusedField(), firstID);
    EXPECT_FALSE(model->filterFocus());
    EXPECT_EQ(QApplication::focusWidget(), shown.bar->valueField(firstID));
}

// Each block has its own model and bar, which are gone before the next begins. Besides saving
// images, the test checks a few positions that hold whatever the font or style. Only drafts are
// set, so no query runs.
TEST(FilterBar, Snapshots) {
    auto f = makeFixture();
    {
        auto model = f->open();
        model->setDraftFilters({condition("email", FilterOperator::endsWith, "@example.com"),
                                condition("created_at", FilterOperator::isNull, "")});
        Shown shown(*model, 760);
        EXPECT_EQ(shown.bar->height(), shown.bar->heightForWidth(760));
        shown.snapshot("two-conditions");
        // Wide enough for the controls and the match choice at the ends of the lines.
        shown.settle(1040);
        // Equal vertical centres mean that the match menu sits at the end of the second
        // condition's line and not on a row of its own.
        EXPECT_EQ(shown.combo("Match")->geometry().center().y(),
                  shown.combo("Column", 1)->geometry().center().y());
        shown.snapshot("two-conditions-wide");
    }
    {
        auto model = f->open();
        model->setUseRawWhere(true);
        model->setDraftRawWhere("email LIKE '%@example.com' AND created_at IS NOT NULL");
        Shown shown(*model, 760);
        shown.snapshot("raw-where");
    }
    {
        auto model = f->open();
        model->setDraftFilters({condition("email", FilterOperator::contains, "example"),
                                condition("created_at", FilterOperator::isNull, ""),
                                condition("name", FilterOperator::equals, "Ada", false)});
        Shown shown(*model, 330);
        // Narrow: the lines break, so the bar is taller than one row per condition.
        const int wide = shown.bar->heightForWidth(900);
        EXPECT_GT(shown.bar->height(), wide);
        // The value field of the first condition sits below its column menu.
        QLineEdit* value = shown.bar->valueField(model->draftFilters()[0].id);
        ASSERT_TRUE(value);
        EXPECT_GT(value->y(), shown.combo("Column", 0)->geometry().bottom());
        shown.snapshot("narrow");
    }
}
