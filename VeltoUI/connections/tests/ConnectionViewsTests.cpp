// The connection list's views: the cells' texts, marks and highlight, and the outline's
// selection, keys, renames, context clicks and drops against a real store.

#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connections/InMemorySecretStore.h"
#include "VeltoUI/connections/ConnectionCells.h"
#include "VeltoUI/connections/ConnectionColors.h"
#include "VeltoUI/connections/ConnectionListContent.h"
#include "VeltoUI/connections/ConnectionOutline.h"
#include "VeltoUI/connections/WelcomeActionRow.h"
#include "platform/ReduceMotion.h"
#include "platform/UserDefaults.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDropEvent>
#include <QEnterEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Checks the cells, engine tiles, action rows and the outline by configuring real objects, sending
// them events and reading back texts, pixels and state. For the outline, store changes become
// visible only when the fixture's `show` builds a new list and applies it, and the outline's
// callbacks append to lists that the tests read. Events go out synchronously, while layout and
// deferred work need `settle` to turn the event loop. The tests that set the default locale, the
// Reduce Motion key or the animation clock undo that at their end, because later tests share the
// process.
ConnectionProfile server(const QString& name) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = name;
    p.host = "db.example.com";
    p.port = 5432;
    p.user = "app";
    p.database = "main";
    p.sslMode = ConnectionProfile::SSLMode::require;
    p.passwordStorage = PasswordStorage::none;
    return p;
}

// Several rounds, because handling one event can post the next: showing a widget leads to layout,
// and a rename request waits for a later turn of the loop. It handles what is pending and does not
// wait for time to pass.
void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
}

// The order of the members matters: the outline keeps a reference to the store, so the store is
// declared first and destroyed after it.
struct OutlineFixture : ::testing::Test {
    QTemporaryDir dir;
    ConnectionStore store{dir.filePath("connections.json"),
                          std::make_shared<InMemorySecretStore>()};
    ConnectionOutline outline{store};
    QList<QSet<QUuid>> selections;
    QList<QUuid> opened;
    QList<QList<QUuid>> deleted;
    QList<ConnectionListItemPtr> menuItems;
    // The last content key given to the outline. `show` raises it before use, so the first one
    // applied is 1.
    qint64 key = 0;

    void SetUp() override {
        outline.selectionChanged = [this](QSet<QUuid> ids) { selections << ids; };
        outline.onOpen = [this](QUuid id) { opened << id; };
        outline.onDelete = [this](QList<QUuid> ids) { deleted << ids; };
        // Records the row, null included, and returns no menu, so that no popup opens during a
        // test.
        outline.menu = [this](ConnectionListItemPtr item) -> QMenu* {
            menuItems << item;
            return nullptr;
        };
        // Clicks and drops aim at row rectangles, which need a shown widget with room for its
        // rows. The height also leaves empty space below them, which the right-click test uses.
        outline.resize(360, 600);
        outline.show();
    }
    // Changes the store only; the outline gets a row for it with the next `show` that has a new
    // key.
    QUuid add(const QString& name, std::optional<QUuid> folder = {}, bool favorite = false) {
        ConnectionProfile p = server(name);
        p.folderID = folder;
        p.favorite = favorite ? std::optional<bool>(true) : std::nullopt;
        store.upsert(p, std::nullopt);
        return p.id;
    }
    void show(QSet<QUuid> selection = {}, bool expandsAll = false, bool newKey = true) {
        ConnectionOutline::Description d;
        d.items = ConnectionListContent::build(store, "", ConnectionSort::manual);
        // With `newKey` false the items are built afresh but the key repeats, so the outline keeps
        // its old rows and takes over just the selection.
        d.contentKey = newKey ? ++key : key;
        // Expanding everything stands for a search, during which the list can't be reordered.
        d.canReorder = !expandsAll;
        d.expandsAll = expandsAll;
        d.selection = std::move(selection);
        outline.apply(d);
        settle();
    }
    // Sent straight to the outline, so the test needs neither keyboard focus nor an active window.
    void press(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&outline, &event);
    }
};

} // namespace

TEST(ConnectionCell, ShowsTheProfileAndItsMarks) {
    ConnectionProfile p = server("Orders");
    p.environment = ConnectionEnvironment::production;
    ConnectionCell cell;
    cell.configure(p);
    EXPECT_EQ(cell.title()->text(), "Orders");
    // No engine value: named PostgreSQL, two spaces before the summary.
    EXPECT_EQ(cell.subtitle()->text(), "PostgreSQL  app@db.example.com/main");
    EXPECT_FALSE(cell.badge()->isHidden());
    EXPECT_EQ(cell.badge()->text(), "PROD");
    EXPECT_EQ(cell.badge()->color(), displayColor(ConnectionColor::red));
    EXPECT_TRUE(cell.lock()->isHidden()) << "require verifies nothing";
    EXPECT_TRUE(cell.lastUsed()->isHidden()) << "never connected";
    EXPECT_EQ(cell.toolTip(), "PostgreSQL · app@db.example.com/main") << "no second line";
    EXPECT_EQ(cell.accessibleName(), "Orders, PostgreSQL, Production, app@db.example.com/main");

    p.sslMode = ConnectionProfile::SSLMode::verifyFull;
    p.environment = ConnectionEnvironment::local;
    p.lastConnectedAt = QDateTime::currentDateTime().addSecs(-7200);
    // The same cell is configured again on purpose: every mark has to follow the new profile, with
    // nothing left over from the first one.
    cell.configure(p);
    EXPECT_FALSE(cell.lock()->isHidden());
    EXPECT_EQ(cell.lock()->accessibleName(), "Verified TLS");
    EXPECT_EQ(cell.badge()->text(), "LOCAL");
    EXPECT_EQ(cell.badge()->color(), displayColor(ConnectionColor::gray));
    EXPECT_FALSE(cell.lastUsed()->isHidden());
    // Just the start of the second line is compared, since the time comes from the clock and its
    // wording from the locale.
    EXPECT_TRUE(cell.toolTip().contains("\nLast connected ")) << cell.toolTip().toStdString();

    // The highlight changes only the subtitle's colours.
    cell.setHighlighted(true);
    EXPECT_TRUE(cell.subtitle()->highlighted());
    cell.setHighlighted(false);
    EXPECT_FALSE(cell.subtitle()->highlighted());
}

TEST(ConnectionCell, AnSQLiteFileThatIsGoneShowsTheWarning) {
    QTemporaryDir dir;
    const QString path = dir.filePath("here.sqlite");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An empty file will do: the warning depends on whether the file is there, not on what it
    // holds.
    file.close();
    struct Row {
        const char* name;
        std::optional<QString> path;
        bool warned;
    } rows[] = {
        {"file there", path, false},
        {"file removed", dir.filePath("gone.sqlite"), true},
        {"no path", std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionProfile p = ConnectionProfile::sqliteFile(row.path.value_or(QString()), "Local");
        // `sqliteFile` is given a plain string, so the optional path is set afterwards; that is
        // how the third case gets a profile with no path at all.
        p.filePath = row.path;
        ConnectionCell cell;
        cell.configure(p);
        // For SQLite the lock's place holds the file warning. Its accessible name is expected in
        // all three cases, also where the mark is hidden.
        EXPECT_EQ(!cell.lock()->isHidden(), row.warned);
        EXPECT_EQ(cell.lock()->accessibleName(), "File not found");
        EXPECT_TRUE(cell.subtitle()->text().startsWith("SQLite  "));
    }
}

TEST(ConnectionCell, RelativeDatesAreTheLocalesShortWords) {
    const QLocale before;
    // The expected texts are US English, so the test must not depend on the machine's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A fixed "now" keeps the cases independent of the clock, and its hour matters: 30 hours
    // before 10:00 is 04:00 on the day before, hence "yesterday".
    const QDateTime now(QDate(2026, 12, 19), QTime(10, 0));
    struct Row {
        const char* name;
        qint64 secondsAgo;
        const char* text;
    } rows[] = {
        {"minutes", 5 * 60, "5 min. ago"},  {"hours", 3 * 3600, "3 hr. ago"},
        {"a day", 30 * 3600, "yesterday"},  {"days", 3 * 86400, "3 days ago"},
        {"weeks", 15 * 86400, "2 wk. ago"}, {"years", 800 * 86400, "2 yr. ago"},
    };
    // The largest unit that fits is shown as a whole number: 15 days are 2 weeks and a day, 800
    // days are 2 years and 70 days.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ConnectionCell::relativeDateText(now.addSecs(-row.secondsAgo), now), row.text);
    }
    // The default locale belongs to the whole process, and the folder cell's test formats its
    // counts with it.
    QLocale::setDefault(before);
}

TEST(ConnectionFolderCell, SpeaksItsNameAndCount) {
    struct Row {
        int count;
        const char* label;
    } rows[] = {{3, "Work, folder, 3 connections"},
                {1, "Work, folder, 1 connection"},
                {0, "Work, folder, 0 connections"},
                {1200, "Work, folder, 1200 connections"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ConnectionFolderCell cell;
        cell.configure(ConnectionFolder{QUuid::createUuid(), "Work", true}, row.count);
        // The spoken count has plain digits and the visible one the locale's form: 1200 is read as
        // "1200 connections" but may be drawn as "1,200". Only a count of 1 takes the singular; 0
        // takes the plural.
        EXPECT_EQ(cell.accessibleName(), row.label);
        EXPECT_EQ(cell.count()->text(), QLocale().toString(row.count)) << "locale digits";
        EXPECT_EQ(cell.originalName(), "Work");
    }
}

TEST(ConnectionFolderCell, DrawsItsFolderSymbol) {
    ConnectionFolderCell cell;
    const QPixmap symbol = cell.symbol()->pixmap();
    ASSERT_FALSE(symbol.isNull());
    EXPECT_EQ(symbol.deviceIndependentSize(), QSizeF(16, 16));
    EXPECT_EQ(symbol.devicePixelRatio(), 2.0) << "sharp on high-density screens too";
    // The image is measured in pixels, two to a point: 16 points make 32 pixels, and (16, 20) is
    // the point (8, 10).
    const QImage image = symbol.toImage();
    const QColor accent = cell.palette().color(QPalette::Highlight);
    EXPECT_EQ(image.pixelColor(16, 20).rgb(), accent.rgb()) << "the folder's front";
    EXPECT_EQ(image.pixelColor(8, 7).rgb(), accent.darker(130).rgb()) << "its tab";
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "a clear corner";
    EXPECT_EQ(image.pixelColor(28, 2).alpha(), 0) << "beside the tab";
}

TEST(EngineTile, ImagesAreCachedPerEngineColourAndSize) {
    const QPixmap a = EngineTile::image(DatabaseEngine::mysql, std::nullopt, 34);
    const QPixmap b = EngineTile::image(DatabaseEngine::mysql, std::nullopt, 34);
    // Pixmaps have the same cache key when they share their data, so equal keys show that the
    // second call drew nothing new.
    EXPECT_EQ(a.cacheKey(), b.cacheKey());
    EXPECT_EQ(a.size(), QSize(80, 80)) << "34 points, 3 of padding each side, scale 2";
    EXPECT_NE(EngineTile::image(DatabaseEngine::mysql, ConnectionColor::teal, 34).cacheKey(),
              a.cacheKey());
}

TEST(EngineTile, CacheKeysNameEngineColourAndSize) {
    EXPECT_EQ(EngineTile::cacheKey(DatabaseEngine::mysql, ConnectionColor::blue, 34),
              "mysql-blue-34.0");
    // Without a colour the middle part is empty, which leaves two dashes in a row. The size always
    // has one decimal.
    EXPECT_EQ(EngineTile::cacheKey(DatabaseEngine::postgres, std::nullopt, 34), "postgres--34.0");
    EXPECT_EQ(EngineTile::cacheKey(DatabaseEngine::mssql, std::nullopt, 12.5), "sqlserver--12.5");
    EXPECT_EQ(EngineTile::mark(DatabaseEngine::mssql), "Ms");
    // The cache outlives each test, so only the difference counts. Size 21 has to be new to it: a
    // tile drawn earlier in the same engine, colour and size would make the growth less than 2.
    const qsizetype before = EngineTile::cachedCount();
    const QPixmap plain = EngineTile::image(DatabaseEngine::mssql, std::nullopt, 21);
    const QPixmap tinted = EngineTile::image(DatabaseEngine::mssql, ConnectionColor::pink, 21);
    EXPECT_EQ(EngineTile::cachedCount(), before + 2) << "with and without a colour, apart";
    EXPECT_EQ(EngineTile::image(DatabaseEngine::mssql, std::nullopt, 21).cacheKey(),
              plain.cacheKey());
    // The tile's middle row, left of the mark: the connection's colour, not the engine's.
    const auto middle = [](const QPixmap& tile) {
        const QImage image = tile.toImage();
        // The x position is 3 points of padding plus 3 points into the tile, times the scale of 2:
        // pixel 12. The red channel then tells the colours apart, 255 for pink against 153 for
        // crimson, with 200 between them.
        return image.pixelColor(2 * (3 + 3), image.height() / 2);
    };
    EXPECT_GT(middle(tinted).red(), 200) << "pink (255, 45, 85)";
    EXPECT_LT(middle(plain).red(), 200) << "SQL Server's crimson (153, 41, 61)";
}

// Animations advance on this clock only, so a loaded machine can't finish a fade between
// two looks at it.
class SteppedAnimationClock : public QAnimationDriver {
public:
    // Qt's animation timer reads its time here while this driver is installed, so no animation
    // moves between two steps.
    qint64 elapsed() const override { return m_now; }
    // The order counts: pending events go first so that a newly started animation reaches `start`,
    // which sets the clock to zero; time added before that would be lost. `advance` then lets the
    // animations read the new time, and the last round handles what they caused, such as repaints.
    void step(int milliseconds) {
        QApplication::processEvents(); // the animation timer starts from a queued call
        m_now += milliseconds;
        advance();
        QApplication::processEvents();
    }

protected:
    // Time counts from the start of the running animations, as the real clock's does.
    void start() override {
        m_now = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_now = 0;
};

TEST(WelcomeActionRow, TheHighlightFadesInAndOutUnderThePointer) {
    SteppedAnimationClock clock;
    clock.install();
    for (const bool reduced : {false, true}) {
        // The row asks for the preference at the moment a fade starts, so it is set before the
        // pointer enters.
        UserDefaults::standard().set(QString::fromLatin1(reduceMotionKey), reduced);
        WelcomeActionRow row("New Connection…", "Any of six databases", "plus", Qt::blue, "Ctrl+N");
        row.resize(320, 50);
        row.show();
        EXPECT_EQ(row.hoverLevel(), 0);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&row, &enter);
        EXPECT_TRUE(row.hovering());
        // Starts the fade's clock with no time passed.
        clock.step(0);
        // Part of the way in both modes: 40 of 120 ms with ease-out gives about 0.56, and 40 of
        // 150 ms with ease-in-out about 0.14.
        clock.step(40);
        EXPECT_GT(row.hoverLevel(), 0) << reduced;
        EXPECT_LT(row.hoverLevel(), 1) << "it fades, it does not jump";
        // 290 ms in all, past the end of either duration, so the level is exactly the end value.
        clock.step(250);
        EXPECT_EQ(row.hoverLevel(), 1);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&row, &leave);
        clock.step(0);
        clock.step(250);
        EXPECT_EQ(row.hoverLevel(), 0);
    }
    clock.uninstall();
    UserDefaults::standard().remove(QString::fromLatin1(reduceMotionKey));
}

TEST(WelcomeActionRow, ALongDetailIsCutInTheMiddleOnOneLine) {
    const QString detail = "Keys, hashes, streams and every other type in one long detail line";
    WelcomeActionRow row("Open Keys…", detail, "key", Qt::red);
    // The shortcut's label is created only for a non-empty shortcut; the row was built without
    // one.
    EXPECT_EQ(row.findChild<QLabel*>("shortcut"), nullptr);
    row.resize(180, 50);
    row.show();
    settle();
    const int lineHeight = row.detailLabel()->fontMetrics().height();
    EXPECT_LT(row.detailLabel()->height(), 2 * lineHeight) << "never wraps";
    // The size hint is the width of the uncut text. A narrower label therefore means that the text
    // is cut; at 900 points below, the label has to reach the hint.
    EXPECT_LT(row.detailLabel()->width(), row.detailLabel()->sizeHint().width());
    EXPECT_EQ(row.detail(), detail) << "the whole text stays for assistive tools";
    EXPECT_EQ(row.accessibleDescription(), detail);
    row.resize(900, 50);
    settle();
    EXPECT_GE(row.detailLabel()->width(), row.detailLabel()->sizeHint().width())
        << "without a shortcut the texts take the width";
}

TEST_F(OutlineFixture, FirstUpdateLoadsExpandsAndSelects) {
    const QUuid work = store.addFolder("Work").id;
    const QUuid shut = store.addFolder("Shut").id;
    store.setFolderExpanded(shut, false);
    const QUuid inWork = add("A", work);
    const QUuid inShut = add("B", shut);
    const QUuid loose = add("C");
    show({inWork, inShut, loose});
    ASSERT_TRUE(outline.rowForFolder(work));
    EXPECT_TRUE(outline.rowForFolder(work)->isExpanded());
    EXPECT_FALSE(outline.rowForFolder(shut)->isExpanded());
    // B sits in a collapsed folder: it has no visible row and stays unselected.
    EXPECT_EQ(outline.selectedConnectionIDs(), (QSet<QUuid>{inWork, loose}));
    EXPECT_TRUE(selections.isEmpty()) << "applying a selection never writes it back";

    // Same key: the old rows stay although the store changed.
    add("D");
    show({loose}, false, false);
    // Work, Shut and C. D is in the store and in the new items, but would show up as a fourth row
    // only with a new key.
    EXPECT_EQ(outline.topLevelItemCount(), 3);
    EXPECT_EQ(outline.selectedConnectionIDs(), QSet<QUuid>{loose});

    // Expanding by hand is stored; under expand-all it is not.
    outline.rowForFolder(shut)->setExpanded(true);
    // Shut was added second, so it is folder 1.
    EXPECT_TRUE(store.folders()[1].isExpanded);
    show({}, true);
    // The step above stored Shut as open. Collapsing it here changes the row alone, so the stored
    // flag must still say open.
    outline.rowForFolder(shut)->setExpanded(false);
    EXPECT_TRUE(store.folders()[1].isExpanded);
}

TEST_F(OutlineFixture, ReturnAndDeleteActOnTheSelection) {
    const QUuid work = store.addFolder("Work").id;
    const QUuid a = add("A");
    const QUuid b = add("B");
    show({a});
    // Return and the keypad's Enter are different keys in Qt; both have to open the connection,
    // which makes two openings.
    press(Qt::Key_Return);
    press(Qt::Key_Enter);
    EXPECT_EQ(opened, (QList<QUuid>{a, a}));

    show({a, b});
    press(Qt::Key_Return);
    EXPECT_EQ(opened.size(), 2) << "two connections open nothing";

    // A folder and a connection: Return opens the connection, Delete asks for it only.
    outline.rowForFolder(work)->setSelected(true);
    // This leaves the folder and A selected. Both keys count the selected connections and ignore
    // the folder beside them.
    outline.rowForConnection(b)->setSelected(false);
    press(Qt::Key_Return);
    EXPECT_EQ(opened.last(), a);
    press(Qt::Key_Delete);
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0], QList<QUuid>{a});
    // The outline only asks the caller to delete connections; the folder that was selected with
    // them is still in the store.
    EXPECT_EQ(store.folders().size(), 1);

    // A folder alone is deleted at once.
    outline.clearSelection();
    outline.rowForFolder(work)->setSelected(true);
    EXPECT_TRUE(selections.last().isEmpty()) << "folders alone select no connection";
    // Backspace acts like Delete. The folder is removed from the store directly, without a call to
    // `onDelete`.
    press(Qt::Key_Backspace);
    EXPECT_TRUE(store.folders().isEmpty());
}

TEST_F(OutlineFixture, InlineRenamesGoThroughTheStore) {
    struct Row {
        const char* name;
        QString typed;
        bool escape;
        const char* stored;
    } rows[] = {
        {"unchanged", "Work", false, "Work"},        {"spaces around", "  Work  ", false, "Work"},
        {"new name", "Projects", false, "Projects"}, {"blank", "   ", false, "Work"},
        {"escape", "Other", true, "Work"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const ConnectionFolder& f : store.folders()) {
            store.deleteFolder(f.id);
        }
        // Each case starts with this one folder, so folder 0 below is the one being renamed.
        const QUuid work = store.addFolder("Work").id;
        int taken = 0;
        outline.renameTaken = [&] { ++taken; };
        // Built by hand because the fixture's `show` has no way to ask for a rename.
        ConnectionOutline::Description d;
        d.items = ConnectionListContent::build(store, "", ConnectionSort::manual);
        d.contentKey = ++key;
        d.renamingFolder = work;
        outline.apply(d);
        // The outline puts the rename off to the next turn of the event loop; before this the cell
        // is not yet editing.
        settle();
        EXPECT_EQ(taken, 1);
        ConnectionFolderCell* cell = outline.folderCell(outline.rowForFolder(work));
        ASSERT_TRUE(cell);
        ASSERT_TRUE(cell->isEditing());
        EXPECT_TRUE(outline.selectedConnectionIDs().isEmpty());
        cell->nameField()->setText(row.typed);
        // From here to the end of the loop body this event hides the fixture's content key of the
        // same name.
        QKeyEvent key(QEvent::KeyPress, row.escape ? Qt::Key_Escape : Qt::Key_Return,
                      Qt::NoModifier);
        // The key goes to the name field, since Return sent to the outline would act on the
        // selection instead.
        QApplication::sendEvent(cell->nameField(), &key);
        EXPECT_FALSE(cell->isEditing());
        EXPECT_EQ(store.folders()[0].name, row.stored);
        // No new content has been applied, so this is still the cell that was edited. After blank
        // text or Escape it has to put the stored name back by itself.
        EXPECT_EQ(cell->nameField()->text(), row.stored) << "the field shows the stored name";
    }
}

TEST_F(OutlineFixture, RightClicksSelectTheRowAndPassIt) {
    const QUuid a = add("A", {}, true);
    const QUuid b = add("B");
    const QUuid c = add("C");
    show({b, c});
    // Favourites make headers: Favorites(A), Connections(B, C).
    const QTreeWidgetItem* header = outline.topLevelItem(0);
    ASSERT_TRUE(outline.itemFor(header)->isHeader());

    const QRect cRect = outline.visualItemRect(outline.rowForConnection(c));
    // Makes sure the point really hits C's row; otherwise the clicks below would fail for a reason
    // that has nothing to do with menus.
    ASSERT_EQ(outline.itemAt(cRect.center()), outline.rowForConnection(c))
        << cRect.x() << "," << cRect.y() << " " << cRect.width() << "x" << cRect.height();
    outline.contextMenuAt(cRect.center());
    EXPECT_EQ(outline.selectedConnectionIDs(), (QSet<QUuid>{b, c})) << "inside the selection";
    ASSERT_EQ(menuItems.size(), 1);
    ASSERT_TRUE(menuItems[0]);
    EXPECT_EQ(menuItems[0]->profile()->id, c);

    // A lies outside the selection of B and C, so the click selects it alone and reports that
    // through `selectionChanged`, as any change by the user does.
    outline.contextMenuAt(outline.visualItemRect(outline.rowForConnection(a)).center());
    EXPECT_EQ(outline.selectedConnectionIDs(), QSet<QUuid>{a}) << "an unselected row alone";
    EXPECT_EQ(selections.last(), QSet<QUuid>{a});

    outline.contextMenuAt(outline.visualItemRect(header).center());
    EXPECT_EQ(menuItems.last(), nullptr) << "a header passes none";
    outline.contextMenuAt(QPoint(5, outline.viewport()->height() - 2));
    EXPECT_EQ(menuItems.last(), nullptr) << "empty space passes none";
    // Neither the click on the header nor the one on empty space may touch the selection.
    EXPECT_EQ(outline.selectedConnectionIDs(), QSet<QUuid>{a});
}

TEST_F(OutlineFixture, DropsMoveThroughTheStore) {
    const QUuid work = store.addFolder("Work").id;
    const QUuid other = store.addFolder("Other").id;
    // Closed beforehand, so that the drop's opening of the folder can be seen in the store.
    store.setFolderExpanded(work, false);
    const QUuid a = add("A");
    const QUuid b = add("B");
    show();
    // Valid until the next `show` with a new key, which rebuilds the rows; after that a row has to
    // be looked up again.
    QTreeWidgetItem* workRow = outline.rowForFolder(work);

    // Two connections dragged onto a folder: filed there, and the folder opens.
    std::unique_ptr<QMimeData> two(
        outline.dragData({outline.rowForConnection(a), outline.rowForConnection(b)}));
    ASSERT_TRUE(two);
    EXPECT_TRUE(outline.proposedDrop(*two, workRow, -1));
    EXPECT_TRUE(outline.acceptDrop(*two, workRow, -1));
    EXPECT_EQ(store.profilesInPlace(ConnectionStore::Folder{work}).size(), 2);
    EXPECT_TRUE(store.folders()[0].isExpanded);

    // A folder dragged with connections moves only the folder: Other before Work.
    show();
    std::unique_ptr<QMimeData> mixed(
        outline.dragData({outline.rowForFolder(other), outline.rowForConnection(a)}));
    // Index 0 at the top level points at Work, so Other is placed before it. A is in the drag as
    // well but stays in Work, which still holds two connections.
    EXPECT_TRUE(outline.acceptDrop(*mixed, nullptr, 0));
    EXPECT_EQ(store.folders()[0].id, other);
    EXPECT_EQ(store.profilesInPlace(ConnectionStore::Folder{work}).size(), 2);

    // Text that is no UUID is no drag.
    QMimeData junk;
    // The type is one the outline accepts; the refusal comes from the content, which yields no id.
    junk.setData(ConnectionOutline::connectionType, "not-a-uuid");
    EXPECT_FALSE(outline.proposedDrop(junk, nullptr, 0));
}

TEST_F(OutlineFixture, ADropEventOntoAFolderRowFilesTheConnection) {
    const QUuid work = store.addFolder("Work").id;
    const QUuid a = add("A");
    show();
    std::unique_ptr<QMimeData> data(outline.dragData({outline.rowForConnection(a)}));
    // The middle of the row means "onto the folder"; nearer to its edge Qt would point between two
    // rows.
    const QPoint onto = outline.visualItemRect(outline.rowForFolder(work)).center();
    QDragEnterEvent enter(onto, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Drag events go to the viewport, which is where a Qt scroll area receives them, and not to
    // the outline itself.
    QApplication::sendEvent(outline.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The move has to come before the drop: it places Qt's drop indicator, from which the outline
    // reads the row and index to drop at.
    QDragMoveEvent move(onto, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(outline.viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(onto), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(outline.viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(store.profile(a)->folderID, work);
    EXPECT_TRUE(outline.rowForConnection(a)) << "the outline's rows wait for the caller";

    // A drag of nothing this list knows is refused.
    QMimeData text;
    text.setText("hello");
    // Plain text carries neither of the two drag types, so it is turned away on entering.
    QDragEnterEvent other(onto, Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(outline.viewport(), &other);
    EXPECT_FALSE(other.isAccepted());
}
