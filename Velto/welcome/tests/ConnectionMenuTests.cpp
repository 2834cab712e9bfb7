// The connection list's context menu: which entries it offers for a folder, one or several
// connections and empty space, their checks, and what the entries change.

#include "../../app/tests/AppModelTestSupport.h"
#include "Velto/welcome/ConnectionMenu.h"
#include "Velto/welcome/WelcomeModel.h"
#include "VeltoCore/connections/ConnectionStore.h"

#include <QMenu>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

struct MenuFixture : ::testing::Test {
    ModelFixture f;
    std::unique_ptr<WelcomeModel> model;
    QList<QUuid> copied;

    void SetUp() override {
        f.installWindowActions();
        model = std::make_unique<WelcomeModel>(*f.model, *f.defaults, [](const QString&) {});
    }
    ConnectionStore& store() { return f.model->store(); }
    ConnectionProfile save(ConnectionProfile p) {
        store().upsert(p, std::nullopt);
        return p;
    }
    ConnectionProfile sqlite(const QString& name, std::optional<QString> path) {
        ConnectionProfile p = ConnectionProfile::sqliteFile(path.value_or(QString()), name);
        p.filePath = path;
        return save(p);
    }
    static ConnectionListItemPtr row(const ConnectionProfile& p) {
        return std::make_shared<ConnectionListItem>(
            p.id.toString(), ConnectionListItem::Connection{p}, p.displayName(),
            QList<ConnectionListItemPtr>{});
    }
    static ConnectionListItemPtr row(const ConnectionFolder& folder) {
        return std::make_shared<ConnectionListItem>(folder.id.toString(),
                                                    ConnectionListItem::Folder{folder}, folder.name,
                                                    QList<ConnectionListItemPtr>{});
    }
    QList<ContextMenuEntry> menu(const ConnectionListItemPtr& clicked) {
        ConnectionMenu::Actions actions;
        actions.copyURL = [this](const ConnectionProfile& p) { copied << p.id; };
        return ConnectionMenu::entries(*model, clicked, actions);
    }
    static const ContextMenuEntry& entry(const QList<ContextMenuEntry>& entries,
                                         const QString& title) {
        for (const ContextMenuEntry& e : entries) {
            if (e.title == title) {
                return e;
            }
        }
        static const ContextMenuEntry none;
        ADD_FAILURE() << "no entry " << title.toStdString();
        return none;
    }
};

const QString kColors = "Environment’s Color|-|Red|Orange|Yellow|Green|Mint|Teal|Blue|Indigo|"
                        "Purple|Pink|Brown|Gray";

} // namespace

TEST_F(MenuFixture, EntriesFollowWhatWasClickedAndSelected) {
    const ConnectionProfile pg = save(serverProfile("Shop", "shop"));
    const ConnectionProfile file = sqlite("Local", QStringLiteral("/tmp/local.sqlite"));
    const ConnectionProfile bare = sqlite("No path", std::nullopt);
    const ConnectionProfile other = save(serverProfile("Other", "other"));
    const ConnectionFolder folder = store().addFolder(QStringLiteral("Work"));
    struct Row {
        const char* name;
        QSet<QUuid> selection;
        ConnectionListItemPtr clicked;
        QStringList titles;
    } rows[] = {
        {"one PostgreSQL",
         {pg.id},
         row(pg),
         {"Connect", "Edit…", "Duplicate", "-", "Add to Favorites",
          "Move to Folder>✓No Folder|-|Work|-|New Folder", "Color>✓" + kColors, "-",
          "Copy Connection URL", "-", "Delete…"}},
        {"one SQLite file",
         {file.id},
         row(file),
         {"Connect", "Edit…", "Duplicate", "-", "Add to Favorites",
          "Move to Folder>✓No Folder|-|Work|-|New Folder", "Color>✓" + kColors, "-",
          "Show in Files", "-", "Delete…"}},
        {"SQLite without a path",
         {bare.id},
         row(bare),
         {"Connect", "Edit…", "Duplicate", "-", "Add to Favorites",
          "Move to Folder>✓No Folder|-|Work|-|New Folder", "Color>✓" + kColors, "-", "Delete…"}},
        {"three selected",
         {pg.id, file.id, other.id},
         row(other),
         {"Add to Favorites", "Move to Folder>✓No Folder|-|Work|-|New Folder with 3 Connections",
          "Color>✓" + kColors, "-", "Delete 3 Connections…"}},
        {"a folder", {pg.id}, row(folder), {"Rename", "New Folder", "-", "Delete Folder"}},
        {"empty space with a selection", {pg.id}, nullptr, {"New Folder"}},
        {"a connection with nothing selected", {}, row(pg), {"New Folder"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        model->setSelection(r.selection);
        EXPECT_EQ(ConnectionMenu::titles(menu(r.clicked)), r.titles);
    }
    model->setSelection({pg.id});
    const auto folderMenu = menu(row(folder));
    EXPECT_EQ(entry(folderMenu, "Delete Folder").toolTip,
              "Its connections stay, outside any folder.");
}

TEST_F(MenuFixture, ChecksShowWhatTheSelectionShares) {
    const ConnectionFolder work = store().addFolder(QStringLiteral("Work"));
    const ConnectionFolder home = store().addFolder(QStringLiteral("Home"));
    ConnectionProfile a = serverProfile("A", "a");
    a.favorite = true;
    a.folderID = work.id;
    a.color = ConnectionColor::teal;
    a.environment = ConnectionEnvironment::staging;
    ConnectionProfile b = serverProfile("B", "b");
    b.folderID = home.id;
    b.color = ConnectionColor::teal;
    save(a);
    save(b);
    model->setSelection({a.id, b.id});
    auto entries = menu(row(a));
    // One favourite of two: offered to all; different folders: nothing checked.
    EXPECT_EQ(ConnectionMenu::titles(entries)[0], "Add to Favorites");
    EXPECT_EQ(ConnectionMenu::titles(entries)[1],
              "Move to Folder>No Folder|-|Work|Home|-|New Folder with 2 Connections");
    EXPECT_TRUE(entry(entry(entries, "Color").submenu, "Teal").checked);
    EXPECT_FALSE(entry(entry(entries, "Color").submenu, "Environment’s Color").checked);

    entry(entries, "Add to Favorites").action();
    EXPECT_TRUE(store().profile(b.id)->isFavorite());
    entries = menu(row(a));
    ASSERT_EQ(ConnectionMenu::titles(entries)[0], "Remove from Favorites");
    entry(entries, "Remove from Favorites").action();
    EXPECT_EQ(store().profile(a.id)->favorite, std::nullopt) << "cleared, never false";

    // Moving both into Work checks Work; a colour entry colours both.
    entry(entry(entries, "Move to Folder").submenu, "Work").action();
    entries = menu(row(a));
    EXPECT_TRUE(entry(entry(entries, "Move to Folder").submenu, "Work").checked);
    entry(entry(entries, "Color").submenu, "Environment’s Color").action();
    entries = menu(row(a));
    const ContextMenuEntry& environment =
        entry(entry(entries, "Color").submenu, "Environment’s Color");
    EXPECT_TRUE(environment.checked);
    EXPECT_EQ(environment.dot, QColor(255, 149, 0)) << "the first profile is staging: orange";

    // The new-folder entry files both in a new folder and starts its rename.
    entry(entry(entries, "Move to Folder").submenu, "New Folder with 2 Connections").action();
    ASSERT_EQ(store().folders().size(), 3);
    const QUuid made = store().folders().last().id;
    EXPECT_EQ(store().folders().last().name, "New Folder");
    EXPECT_EQ(model->renamingFolder(), made);
    EXPECT_EQ(store().profile(a.id)->folderID, made);
    EXPECT_EQ(store().profile(b.id)->folderID, made);
}

TEST_F(MenuFixture, ActingEntriesReachTheModel) {
    const ConnectionProfile pg = save(serverProfile("Shop", "shop"));
    model->setSelection({pg.id});
    auto entries = menu(row(pg));
    entry(entries, "Copy Connection URL").action();
    EXPECT_EQ(copied, QList<QUuid>{pg.id});
    entry(entries, "Delete…").action();
    ASSERT_EQ(model->deleting().size(), 1);
    EXPECT_EQ(model->deleting()[0].id, pg.id);
    entry(entries, "Edit…").action();
    ASSERT_TRUE(model->editing());
    EXPECT_FALSE(model->editing()->isNew);
    entry(entries, "Connect").action();
    ASSERT_EQ(f.opened.size(), 1);
    EXPECT_EQ(f.opened[0].profileID, pg.id);

    // The same entries as a menu: checks, dots and submenus carried over.
    std::unique_ptr<QMenu> shown(ConnectionMenu::toMenu(entries));
    QStringList titles;
    for (QAction* action : shown->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(titles,
              (QStringList{"Connect", "Edit…", "Duplicate", "-", "Add to Favorites",
                           "Move to Folder", "Color", "-", "Copy Connection URL", "-", "Delete…"}));
    QMenu* colors = shown->actions()[6]->menu();
    ASSERT_TRUE(colors);
    EXPECT_TRUE(colors->actions()[0]->isChecked());
    EXPECT_FALSE(colors->actions()[2]->icon().isNull()) << "Red carries its dot";
}
