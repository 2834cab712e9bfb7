// The welcome window's connection list: rows from the store, search, sorts, and where drops
// land and what they change.

#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connections/InMemorySecretStore.h"
#include "VeltoUI/connections/ConnectionDrop.h"
#include "VeltoUI/connections/ConnectionListContent.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
namespace List = ConnectionListContent;

namespace {

// Runs List::build and ConnectionDrop against a real ConnectionStore that lives in a temporary
// directory with in-memory secrets. Tests fill the store through `add` and `folder`, then compare
// the built rows as one line of text, or resolve a drop against those rows and accept it into the
// store. Built rows are a snapshot: after the store has changed they have to be built again before
// a test can see the new order. The store is declared after its directory, so it is destroyed
// before the directory is removed.
struct Fixture : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<ConnectionStore> store = std::make_unique<ConnectionStore>(
        dir.filePath("connections.json"), std::make_shared<InMemorySecretStore>());

    // The fixed host, user and database contain none of the words the tests search for, so a hit
    // comes from the name unless a test passes its own host.
    QUuid add(const QString& name, std::optional<QUuid> folder = {}, bool favorite = false,
              std::optional<QDateTime> last = {}, const QString& host = "localhost") {
        ConnectionProfile p;
        p.id = QUuid::createUuid();
        p.name = name;
        p.host = host;
        p.port = 5432;
        p.user = "app";
        p.database = "main";
        p.passwordStorage = PasswordStorage::none;
        p.folderID = folder;
        p.favorite = favorite;
        p.lastConnectedAt = last;
        store->upsert(p, std::nullopt);
        return p.id;
    }
    QUuid folder(const QString& name) { return store->addFolder(name).id; }

    // The rows as "title[children…]" text, for exact comparisons.
    static QString shape(const QList<ConnectionListItemPtr>& rows) {
        QStringList parts;
        for (const auto& row : rows) {
            // Folders and headers get brackets even with nothing in them, so an empty folder reads
            // "Empty[]" and can't be mistaken for a connection called "Empty".
            parts << (row->children().isEmpty() && !row->folder() && !row->isHeader()
                          ? row->title()
                          : row->title() + "[" + shape(row->children()) + "]");
        }
        return parts.join(",");
    }
    // Returns std::string because gtest prints that as readable text when a comparison fails.
    std::string build(const QString& search = {}, ConnectionSort sort = ConnectionSort::manual) {
        return shape(List::build(*store, search, sort)).toStdString();
    }
    QStringList names() const {
        QStringList out;
        for (const auto& p : store->profiles()) {
            out << p.name;
        }
        return out;
    }
};

// Depth first, a row before its children; the first match wins, so a test must keep its titles
// distinct. A title that isn't there gives null, which `resolve` takes as the top level.
ConnectionListItemPtr find(const QList<ConnectionListItemPtr>& rows, const QString& title) {
    for (const auto& row : rows) {
        if (row->title() == title) {
            return row;
        }
        if (auto inner = find(row->children(), title)) {
            return inner;
        }
    }
    return nullptr;
}

} // namespace

TEST_F(Fixture, RowsFollowFavouritesFoldersAndSearch) {
    const QUuid work = folder("Work");
    folder("Empty");
    add("api", work);
    add("billing", work, true); // a favourite is listed under Favorites only
    // This folder id belongs to no folder in the store; the connection is expected at the top
    // level among the unfiled ones, not dropped from the list.
    add("orphan", QUuid::createUuid());
    add("scratch");
    EXPECT_EQ(build(), "Favorites[billing],Connections[Work[api],Empty[],orphan,scratch]");
    // The favourite's folder name does not count for the favourite itself: no header rows.
    EXPECT_EQ(build("work"), "Work[api]");
    // One favourite among the hits is enough to bring both headers, even though "Connections" is
    // then empty. The empty folder, by contrast, goes as soon as there is a search text.
    EXPECT_EQ(build("bill"), "Favorites[billing],Connections[]");
    EXPECT_EQ(build("scr"), "scratch");
    EXPECT_EQ(build("zzz"), "");
}

TEST_F(Fixture, SearchIsCaseBlindOverNameAndSubtitleAndNotTrimmed) {
    add("Production");
    // Only the host can match here, and in the other case than the search text.
    add("other", std::nullopt, false, std::nullopt, "PRODDB.example.com");
    add("plain");
    EXPECT_EQ(build("prod"), "Production,other");
    // Trimmed, this search would be empty and list all three connections.
    EXPECT_EQ(build(" "), "") << "no profile has a space in its name or subtitle";
}

TEST_F(Fixture, SortsAreStableAndNumericAndKeepFolders) {
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    const QUuid b = folder("B");
    folder("A");
    add("db 10", std::nullopt, false, t0);
    add("db 2", std::nullopt, false, t0.addSecs(60));
    add("never one");
    add("Db 2");
    add("never two");
    add("in b 3", b);
    add("in b 1", b);
    // "db 2" and "Db 2" tie because case is ignored, and keep the order they were added in; 2
    // comes before 10 because digits compare as numbers. The folders stay B, A under both sorts.
    EXPECT_EQ(build({}, ConnectionSort::name),
              "B[in b 1,in b 3],A[],db 2,Db 2,db 10,never one,never two");
    // The later date comes first (t0 + 60 s before t0). Connections without a date follow in
    // stored order, which is why "in b 3" stays ahead of "in b 1".
    EXPECT_EQ(build({}, ConnectionSort::recent),
              "B[in b 3,in b 1],A[],db 2,db 10,never one,Db 2,never two");
    EXPECT_EQ(ConnectionSort::fromRawValue("Name"), std::nullopt);
    EXPECT_EQ(ConnectionSort::fromRawValue("recent"), ConnectionSort::recent);
    EXPECT_EQ(ConnectionSort(ConnectionSort::recent).title(), "Last Connected");
}

TEST_F(Fixture, ConnectionDropsResolveToTheirPlaceAndPosition) {
    const QUuid work = folder("Work");
    const QUuid a = add("a", work);
    const QUuid b = add("b", work);
    const QUuid fav = add("fav", std::nullopt, true);
    const QUuid loose = add("loose");
    // The favourite brings the headers: rows[0] is Favorites[fav] and rows[1] is
    // Connections[Work[a,b],loose]. The indexes below count on this layout.
    auto rows = List::build(*store, {}, ConnectionSort::manual);
    const auto folderRow = find(rows, "Work");

    // Onto b in the folder: just before b.
    auto drop = ConnectionDrop::resolve(ConnectionDrop::Connections{{loose}}, find(rows, "b"), -1,
                                        rows, true);
    ASSERT_TRUE(drop);
    EXPECT_EQ(drop->item, folderRow);
    // Index -1 meant "onto row b"; b is child 1 of Work, so the drop becomes an insertion at 1 in
    // the folder's row.
    EXPECT_EQ(drop->index, 1);
    EXPECT_EQ(drop->action, ConnectionDrop::Action(ConnectionDrop::MoveConnections{
                                {loose}, ConnectionStore::Folder{work}, b}));
    // Onto itself: before the next one, so it stays.
    drop =
        ConnectionDrop::resolve(ConnectionDrop::Connections{{a}}, find(rows, "a"), -1, rows, true);
    EXPECT_EQ(std::get<ConnectionDrop::MoveConnections>(drop->action).before, b);
    // Without reordering: onto the folder as a whole.
    drop = ConnectionDrop::resolve(ConnectionDrop::Connections{{loose}}, find(rows, "b"), -1, rows,
                                   false);
    EXPECT_EQ(drop->index, -1);
    EXPECT_EQ(std::get<ConnectionDrop::MoveConnections>(drop->action).before, std::nullopt);
    // The top level above "Favorites" makes favourites; below it, unfiled.
    drop = ConnectionDrop::resolve(ConnectionDrop::Connections{{a}}, nullptr, 0, rows, true);
    EXPECT_EQ(drop->item, rows[0]);
    EXPECT_EQ(std::get<ConnectionDrop::MoveConnections>(drop->action).place,
              ConnectionStore::Place(ConnectionStore::Favorites{}));
    // Index 2 lies past both headers, so the drop is handed to the last one.
    drop = ConnectionDrop::resolve(ConnectionDrop::Connections{{fav}}, nullptr, 2, rows, true);
    EXPECT_EQ(drop->item, rows[1]);
    EXPECT_EQ(std::get<ConnectionDrop::MoveConnections>(drop->action).place,
              ConnectionStore::Place(ConnectionStore::Unfiled{}));
    // Into "Connections" at a position among the folders: raised past them.
    drop = ConnectionDrop::resolve(ConnectionDrop::Connections{{fav}}, rows[1], 0, rows, true);
    // Work is child 0 and loose child 1, so index 0 becomes 1 and loose is the connection to
    // insert before.
    EXPECT_EQ(drop->index, 1);
    EXPECT_EQ(std::get<ConnectionDrop::MoveConnections>(drop->action).before, loose);
    // A drag without ids has nothing to move.
    EXPECT_FALSE(ConnectionDrop::resolve(ConnectionDrop::Connections{{}}, nullptr, 0, rows, true));

    // Accepting: a favourite dragged onto "Connections" loses both favourite and folder.
    ConnectionDrop::accept(
        *ConnectionDrop::resolve(ConnectionDrop::Connections{{fav}}, rows[1], -1, rows, true),
        *store);
    EXPECT_FALSE(store->profile(fav)->isFavorite());
    EXPECT_FALSE(store->profile(fav)->folderID);
    // A folder's connection into "Favorites" keeps its folder and shows under Favorites only.
    rows = List::build(*store, {}, ConnectionSort::manual);
    // With the last favourite gone the headers go too. The drop named no connection to insert
    // before, so fav lands behind loose.
    EXPECT_EQ(shape(rows).toStdString(), "Work[a,b],loose,fav");
    // Without headers, index 0 points above Work. The place is raised past the folder, so a leaves
    // Work and lands before loose.
    ConnectionDrop::accept(
        *ConnectionDrop::resolve(ConnectionDrop::Connections{{a}}, nullptr, 0, rows, true), *store);
    EXPECT_EQ(build(), "Work[b],a,loose,fav")
        << "no header: the top level is unfiled, after the folders";
}

TEST_F(Fixture, FolderDropsLandBeforeTheFolderTheyPointAt) {
    const QUuid fa = folder("A");
    const QUuid fb = folder("B");
    const QUuid fc = folder("C");
    add("in c", fc);
    add("loose");
    // Drags folder A to the given place and returns the folder names in their stored order. An
    // empty title stands for the top level.
    auto move = [&](const QString& onto, int index) {
        // The name sort leaves folders in stored order, and having reordering off does not stop a
        // folder from being moved.
        const auto rows = List::build(*store, {}, ConnectionSort::name);
        const auto target = onto.isEmpty() ? nullptr : find(rows, onto);
        const auto drop =
            ConnectionDrop::resolve(ConnectionDrop::Folder{fa}, target, index, rows, false);
        ConnectionDrop::accept(*drop, *store);
        QStringList order;
        for (const auto& f : store->folders()) {
            order << f.name;
        }
        store->moveFolder(fa, fb); // back to A, B, C for the next case
        return order.join("");
    };
    EXPECT_EQ(move({}, 0), "ABC"); // just above A
    EXPECT_EQ(move({}, 1), "ABC"); // just above B
    // Indexes count the rows with A still in place: A 0, B 1, C 2. Before C therefore gives B, A,
    // C.
    EXPECT_EQ(move({}, 2), "BAC"); // just above C
    // A connection inside a folder stands for that folder, so this is again "before C".
    EXPECT_EQ(move("in c", -1), "BAC");
    // An unfiled connection has no folder to insert before, so A goes to the end.
    EXPECT_EQ(move("loose", -1), "BCA");
    (void)fc;

    // Folder texts come first, connection texts second. Text that is no UUID is skipped, and a
    // folder wins although a valid connection id is there too.
    EXPECT_EQ(
        ConnectionDrop::draggedFrom({"junk", fb.toString()}, {QUuid::createUuid().toString()}),
        ConnectionDrop::Dragged(ConnectionDrop::Folder{fb}));
    EXPECT_FALSE(ConnectionDrop::draggedFrom({"junk"}, {"also junk"}));
}
