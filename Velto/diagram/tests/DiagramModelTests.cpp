/*
 * Checks how the diagram model turns a catalog into graph, cards and positions, keeps them across
 * reloads and restarts, and exports them. Small schemas are ready when the constructor returns;
 * big ones are built on the thread pool and delivered through the event loop, so those tests call
 * waitForBuild() before they look. Where timing matters, a PoolHold keeps the pool busy while the
 * test acts, and releasing it lets the queued work start. Each test has its own Defaults, the
 * store through which models share saved positions, so no layout leaks from one test to another.
 */
#include "Velto/diagram/DiagramModel.h"

#include "DiagramFixtures.h"
#include "Velto/diagram/DiagramBuild.h"
#include "VeltoCore/diagram/DiagramLayout.h"
#include "testsupport/PoolHold.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace velto {
namespace {

using namespace diagramtest;

// Column numbers in the order drawn. The row that stands for hidden columns is another alternative
// of the variant and is skipped here; moreCount() reads it.
QList<qint16> shownNumbers(const DiagramCard& card) {
    QList<qint16> out;
    for (const auto& row : card.rows()) {
        if (const auto* c = std::get_if<DiagramGraph::Column>(&row)) {
            out.append(c->number);
        }
    }
    return out;
}

std::optional<qint64> moreCount(const DiagramCard& card) {
    const auto rows = card.rows();
    // A card can have no rows at all, and last() must not be called on an empty list. The summary
    // row is looked for only at the end, so one drawn elsewhere would count as missing.
    if (!rows.isEmpty()) {
        if (const auto* m = std::get_if<DiagramCard::More>(&rows.last())) {
            return m->count;
        }
    }
    return std::nullopt;
}

// Both ends are included, and the result is empty when from is above to.
QList<qint16> range(int from, int to) {
    QList<qint16> out;
    for (int i = from; i <= to; ++i) {
        out.append(qint16(i));
    }
    return out;
}

// Height is 38 for the title plus 21 for each row, the summary row included: 24 columns give 38 +
// 24 * 21 = 542, and 25 columns give 24 shown plus the summary, 563. Keys are always shown, even
// past 24; places left over up to 24 go to the first other columns, and table order is kept. With
// keys 28 to 30 of 30, that is 1 to 21 and the three keys, which leaves 6 hidden.
TEST(DiagramCard, RowsAndHeights) {
    struct Row {
        const char* name;
        int columns;
        QList<qint16> keys;
        bool keysOnly;
        QList<qint16> shown;
        std::optional<qint64> more;
        double height;
    };
    const Row rows[] = {
        {"24 columns, no keys", 24, {}, false, range(1, 24), std::nullopt, 542},
        {"25 columns, no keys", 25, {}, false, range(1, 24), 1, 563},
        {"30 columns, last 3 keys", 30, {28, 29, 30}, false, range(1, 21) + range(28, 30), 6, 563},
        {"30 columns, 26 keys", 30, range(1, 26), false, range(1, 26), 4, 21 * 27 + 38},
        {"keys mode, 5 columns, no keys", 5, {}, true, {}, 5, 59},
        {"no columns", 0, {}, false, {}, std::nullopt, 38},
        {"no columns, keys mode", 0, {}, true, {}, std::nullopt, 38},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DiagramGraph::Table t;
        t.oid = 1;
        t.name = "t";
        for (int i = 1; i <= row.columns; ++i) {
            DiagramGraph::Column c;
            c.number = qint16(i);
            c.name = QStringLiteral("c%1").arg(i);
            c.type = "integer";
            // The foreign-key flag alone makes a column a key here; no primary key or linked
            // column is involved.
            c.isForeignKey = row.keys.contains(qint16(i));
            t.columns.append(c);
        }
        const DiagramCard card(t, row.keysOnly, {});
        EXPECT_EQ(shownNumbers(card), row.shown);
        EXPECT_EQ(moreCount(card), row.more);
        EXPECT_EQ(card.size.height(), row.height);
    }
}

// Width follows the longest content between a floor of 200 and a ceiling of 380, which the short
// id column and the 200-letter name reach.
TEST(DiagramCard, WidthsAndTitles) {
    DiagramGraph::Table t;
    t.name = "t";
    t.columns.append({1, "id", "integer", true, false, true});
    EXPECT_EQ(DiagramCard(t, false, {}).size.width(), 200);
    t.columns.append({2, QString(200, u'x'), "integer", false, false, true});
    EXPECT_EQ(DiagramCard(t, false, {}).size.width(), 380);
    const double w = DiagramCard(t, false, {}).size.width();
    EXPECT_EQ(w, std::ceil(w));

    // A type is measured by its short name, whichever way it is written; a name between the
    // two limits gives a width of its own.
    auto widthWith = [](const QString& type) {
        DiagramGraph::Table one;
        one.name = "t";
        one.columns.append({1, "a_fairly_long_column_name", type, false, false, true});
        return DiagramCard(one, false, {}).size.width();
    };
    const std::pair<const char*, const char*> spellings[] = {
        {"character varying(120)", "varchar(120)"},
        {"timestamp with time zone", "timestamptz"},
        {"bit varying(8)", "varbit(8)"},
        {"integer", "integer"},
    };
    for (const auto& [full, shortName] : spellings) {
        const double width = widthWith(full);
        EXPECT_EQ(width, widthWith(shortName)) << full;
        // Strictly inside the limits, as at either limit two different texts would give the same
        // width and the equality above would prove nothing.
        EXPECT_GT(width, 200) << full;
        EXPECT_LT(width, 380) << full;
    }

    // Linked columns count as keys: a referenced column shows in keys mode.
    DiagramGraph::Table referenced;
    referenced.columns.append({1, "code", "text", false, false, true});
    referenced.columns.append({2, "other", "text", false, false, true});
    // Neither column is flagged as a key; only the set passed as the last argument names column 1,
    // and that is enough to show it.
    EXPECT_EQ(shownNumbers(DiagramCard(referenced, true, {1})), (QList<qint16>{1}));

    DiagramGraph::Table external;
    external.schema = "Sales";
    external.name = "orders";
    external.isExternal = true;
    // An external table is titled with its schema, and only the part that needs quotes gets them:
    // the capital in Sales calls for them, orders does not.
    EXPECT_EQ(DiagramCard::title(external), "\"Sales\".orders");
}

// Cards are made on the pool while the main thread makes its own: characters no card has
// met yet, met by several threads at once, measure as one card at a time measures them.
TEST(DiagramCard, CardsMadeOnSeveralThreadsAtOnceMeasureAsTheMainThreadDoes) {
    auto tableOf = [](int thread, int i) {
        DiagramGraph::Table t;
        t.oid = OID(i + 1);
        // Greek, Cyrillic, CJK and a combining mark, each thread from a different start.
        const char16_t base[] = {0x3b1, 0x430, 0x4e00, 0x5d0};
        // The two letters come from neighbouring entries of the array, so thread 0 mixes the first
        // and second script and thread 3 the last and first. The threads thus meet both shared and
        // different characters.
        t.name = QStringLiteral("t_") + QChar(char16_t(base[thread % 4] + i % 23)) +
                 QChar(char16_t(base[(thread + 1) % 4] + i % 17));
        if (i % 9 == 0) {
            t.name += QChar(0x301); // shaped whole
        }
        t.columns.append({1, QStringLiteral("c") + QChar(char16_t(0x100 + i % 200)),
                          QStringLiteral("character varying(%1)").arg(i), true, false, true});
        return t;
    };
    constexpr int threads = 4;
    constexpr int count = 400;
    // All tables are made before any thread starts, so that only the measuring runs in parallel.
    // Both outer vectors have their full size by then and each worker appends only to its own
    // inner list, so no lock is needed.
    std::vector<std::vector<DiagramGraph::Table>> tables(threads);
    for (int k = 0; k < threads; ++k) {
        for (int i = 0; i < count; ++i) {
            tables[size_t(k)].push_back(tableOf(k, i));
        }
    }
    std::vector<std::vector<QSizeF>> sizes(threads);
    std::vector<std::thread> workers;
    for (int k = 0; k < threads; ++k) {
        workers.emplace_back([&, k] {
            for (const auto& t : tables[size_t(k)]) {
                sizes[size_t(k)].push_back(DiagramCard(t, false, {}).size);
            }
        });
    }
    for (auto& w : workers) {
        // Every worker has to be finished before the sizes are read, and before the vectors they
        // refer to go out of scope.
        w.join();
    }
    for (int k = 0; k < threads; ++k) {
        for (int i = 0; i < count; ++i) {
            const auto& t = tables[size_t(k)][size_t(i)];
            // The expected size is measured afterwards on the main thread alone, so a width spoilt
            // by threads meeting at a new character shows up as a difference.
            ASSERT_EQ(sizes[size_t(k)][size_t(i)], DiagramCard(t, false, {}).size)
                << t.name.toStdString();
        }
    }
}

// Cards are measured and the order worked out in parallel; the result must be what one
// card at a time and the plain layout give, new characters included.
TEST(DiagramModel, ABigSchemaGetsTheCardsAndPlacesOfOneAtATime) {
    CatalogBuilder b;
    constexpr int count = 3000;
    for (int i = 1; i <= count; ++i) {
        const OID oid = OID(i);
        b.relation(oid, "public",
                   i % 97 == 0 ? QStringLiteral("t\u00e2ble_%1 \u2602").arg(i)
                               : QStringLiteral("table_%1").arg(i));
        // From 2 to 31 columns, so some cards pass the 24-row limit, as table 29 does with 31. Two
        // is the least allowed because the foreign key below sits on column 2.
        const int columns = 2 + i % 30;
        b.columns(oid, columns);
        b.key(10000 + oid, oid, ConstraintKind::primaryKey, "pk", {1});
        // The first table is left out because i - 1 would be a division by zero, and every
        // eleventh so that some tables have no outgoing key. The target is always an earlier
        // table: for 5 it is 1 + 65 % 4 = 2. There are therefore no cycles and no self-references.
        if (i > 1 && i % 11 != 0) {
            b.key(20000 + oid, oid, ConstraintKind::foreignKey, "fk", {2},
                  OID(1 + (i * 13) % (i - 1)), {1});
        }
    }
    Defaults d;
    DiagramModel model(postgresProfile(), b.make(), "public", d.store.get());
    ASSERT_TRUE(waitForBuild(model));
    const auto& tables = model.graph().tables();
    ASSERT_EQ(tables.size(), count);
    ASSERT_EQ(model.cards().size(), count);
    QHash<OID, QSizeF> sizes;
    for (qsizetype i = 0; i < tables.size(); ++i) {
        // An empty set of linked columns is enough for comparison: every foreign key points at
        // column 1, which is a key already, so the links change no card.
        const DiagramCard one(tables[i], false, {});
        ASSERT_EQ(model.cards()[i], one) << tables[i].name.toStdString();
        // Compares addresses, as card() has to hand out the element of cards() itself and not a
        // copy.
        ASSERT_EQ(model.card(tables[i].oid), &model.cards()[i]);
        sizes.insert(tables[i].oid, one.size);
    }
    EXPECT_EQ(model.positions(), DiagramLayout::arrange(tables, model.graph().edges(), sizes));
}

// A big schema is built on the pool: the model shows nothing of it until graph, cards,
// positions and the painter's geometry arrive together, as the same build on the calling
// thread makes them, and the main loop turns meanwhile.
TEST(DiagramModel, ABigSchemaArrivesWholeFromThePool) {
    Defaults d;
    const auto catalog = big().make();
    // Taken before the model is made, so its build is queued but cannot run, and the checks below
    // see the model in its unfinished state without a race.
    test::PoolHold hold;
    DiagramModel model(postgresProfile(), catalog, "public", d.store.get());
    EXPECT_TRUE(model.isBuilding());
    EXPECT_TRUE(model.graph().tables().isEmpty());
    EXPECT_TRUE(model.cards().isEmpty());
    hold.release();
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    // An interval of 0 fires on each turn of the event loop, so the count stays at 0 if the main
    // thread is blocked until the build is there.
    ticker.start(0);
    bool wholeWhenAnnounced = false;
    QObject::connect(&model, &DiagramModel::cardsChanged, [&] {
        // Evaluated inside the signal, since a listener may read everything at once: the building
        // flag must already be down and the cards, positions and geometry in place.
        wholeWhenAnnounced =
            !model.isBuilding() && model.cards().size() == model.graph().tables().size() &&
            model.positions().size() == model.graph().tables().size() && model.builtGeometry();
    });
    ASSERT_TRUE(waitForBuild(model));
    EXPECT_GT(turns, 0);
    EXPECT_TRUE(wholeWhenAnnounced);
    // Runs the same build step directly on this thread from the same catalog, as the reference for
    // what the pool delivered.
    const DiagramBuild here = DiagramBuild::make({catalog, "public", false, {}, {}, false, {}});
    EXPECT_EQ(model.graph(), here.graph);
    EXPECT_EQ(model.positions(), here.positions);
    ASSERT_EQ(model.cards().size(), here.cards.size());
    for (qsizetype i = 0; i < model.cards().size(); ++i) {
        // A card refers to its table instead of owning it, so handing the result over from the
        // pool must leave every card pointing into the model's own graph.
        ASSERT_EQ(&model.cards()[i].table(), &model.graph().tables()[i]);
        ASSERT_EQ(model.cards()[i].size, here.cards[i].size);
    }
    EXPECT_EQ(model.builtGeometry()->bounds, model.bounds());
    // Any change afterwards leaves the built geometry behind.
    model.move(1, QPointF(8, 8));
    EXPECT_FALSE(model.builtGeometry());
}

// Only the newest reload's build is taken, whichever finishes first.
TEST(DiagramModel, TheNewestReloadWinsOverOneStillBuilding) {
    struct Row {
        const char* name;
        std::function<void(DiagramModel&, CatalogBuilder&)> change;
        QString firstTable;
    };
    // The first case replaces the catalog with one as big, so two builds compete on the pool. The
    // second switches to a schema with a single table, whose small build can be in place while the
    // old big one is still queued.
    const Row rows[] = {
        {"a newer catalog",
         [](DiagramModel& m, CatalogBuilder&) {
             m.setHeldCatalog(big("renamed_").make());
             m.reload(true);
         },
         "renamed_1"},
        {"another schema",
         [](DiagramModel& m, CatalogBuilder& b) {
             b.schema("other").relation(900000, "other", "lonely").column(900000, 1, "id", "int");
             m.setHeldCatalog(b.make());
             m.setSchema("other");
         },
         "lonely"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Defaults d;
        auto builder = big();
        test::PoolHold hold;
        DiagramModel model(postgresProfile(), builder.make(), "public", d.store.get());
        ASSERT_TRUE(model.isBuilding());
        int installs = 0;
        QObject::connect(&model, &DiagramModel::cardsChanged,
                         [&] { installs += model.cards().isEmpty() ? 0 : 1; });
        row.change(model, builder);
        hold.release();
        ASSERT_TRUE(waitForBuild(model));
        // Whatever is still on the pool arrives late and must change nothing.
        QThreadPool::globalInstance()->waitForDone();
        // With the pool empty, a late result can only be waiting in the event queue; these turns
        // deliver it before the checks.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_FALSE(model.graph().tables().isEmpty());
        EXPECT_EQ(model.graph().tables().front().name, row.firstTable);
        // A second install would mean that the outdated build was shown as well, even if the right
        // one came last.
        EXPECT_EQ(installs, 1);
        EXPECT_EQ(model.cards().size(), model.graph().tables().size());
    }
}

// The tab closes while its build is on the pool: the build ends on its own and touches
// nothing that went with the tab.
TEST(DiagramModel, ClosingWhileBuildingIsSafe) {
    {
        // Declared before the store and the model so that it is destroyed after both. The queued
        // build therefore starts when model, store and folder no longer exist.
        test::PoolHold hold;
        Defaults d;
        auto model = std::make_unique<DiagramModel>(postgresProfile(), big().make(), "public",
                                                    d.store.get());
        ASSERT_TRUE(model->isBuilding());
        model.reset();
    } // the build starts only now
    // Waits until the build has ended, then turns the loop so that a result addressed to the
    // closed model would arrive within this test.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    // There is no value to compare; getting here without a crash is the result.
    SUCCEED();
}

// Arrange pressed before the first layout arrived stored the positions of the empty graph in
// use, over the stored layout of the whole schema.
TEST(DiagramModel, ArrangeWhileBuildingStoresTheWholeNewLayout) {
    Defaults d;
    const auto catalog = big().make();
    {
        DiagramModel first(postgresProfile(), catalog, "public", d.store.get());
        ASSERT_TRUE(waitForBuild(first));
        // Leaves a complete stored layout with one unmistakable place in it, which tells a stored
        // position from a freshly computed one later on.
        first.move(5, QPointF(4000, 4000));
        first.savePositions();
    }
    test::PoolHold hold;
    DiagramModel model(postgresProfile(), catalog, "public", d.store.get());
    ASSERT_TRUE(model.isBuilding());
    // At this moment the graph in use is empty, so storing right away would replace the full
    // layout with nothing. The request has to wait for the build.
    model.arrange();
    const auto stored = d.store->objectValue(model.positionsKey());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), size_t(catalog->relations.size())) << "nothing is stored early";
    hold.release();
    ASSERT_TRUE(waitForBuild(model));
    EXPECT_NE(model.positions().value(5), QPointF(4000, 4000)) << "laid out again, not read";
    EXPECT_EQ(model.zoomRequest(), DiagramModel::ZoomRequest::overview);
    const auto after = d.store->objectValue(model.positionsKey());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), size_t(catalog->relations.size()));
    // Equality shows that what was stored is the new layout itself, not just one of the right
    // size.
    EXPECT_EQ(model.storedPositions(), model.positions());
}

// What the user does while a build runs is what the build brings: the detail mode chosen
// meanwhile, and a card dragged meanwhile stays where it was dropped.
TEST(DiagramModel, DetailAndDragsWhileBuildingAreKept) {
    Defaults d;
    auto builder = big();
    // Held through a pointer because the pool is blocked twice: resetting it lets the first build
    // run, and a new one is taken before the reload.
    auto hold = std::make_unique<test::PoolHold>();
    DiagramModel model(postgresProfile(), builder.make(), "public", d.store.get());
    // The queued build was asked for before this call, so its cards have to follow the mode that
    // is in force when they arrive.
    model.setDetail(DiagramModel::Detail::keys);
    hold.reset();
    ASSERT_TRUE(waitForBuild(model));
    ASSERT_TRUE(model.card(3));
    EXPECT_EQ(model.card(3)->rows().size(), 3) << "id and parent_id, then one more column";

    builder.relation(50000, "public", "late").column(50000, 1, "id", "integer");
    model.setHeldCatalog(builder.make());
    hold = std::make_unique<test::PoolHold>();
    model.reload(true);
    ASSERT_TRUE(model.isBuilding());
    // During a reload the old graph and cards stay in use, so table 7 can still be dragged. The
    // build began from older positions and must not put the card back.
    model.move(7, QPointF(-400, -400));
    hold.reset();
    ASSERT_TRUE(waitForBuild(model));
    EXPECT_EQ(model.positions().value(7), QPointF(-400, -400));
    // The new table proves that the second build was installed, so the dragged position survived
    // it and was not merely left untouched.
    EXPECT_TRUE(model.card(50000));
}

// No wait is needed, as three tables are built in the constructor. A computed layout is not stored
// by itself; only a save or an arrange writes it.
TEST(DiagramModel, FirstLoadLaysOutAndLogsNothingToDefaults) {
    Defaults d;
    DiagramModel model(postgresProfile(), shop().make(), "public", d.store.get());
    EXPECT_EQ(model.graph().tables().size(), 3);
    EXPECT_EQ(model.cards().size(), 3);
    EXPECT_EQ(model.positions().size(), 3);
    EXPECT_FALSE(d.store->objectValue(model.positionsKey()));
    EXPECT_EQ(model.positionsKey(), "Diagram.localhost:5432/shop.public");
}

TEST(DiagramModel, PositionsKeysSeparateServersAndFiles) {
    Defaults d;
    auto keyOf = [&](ConnectionProfile p) {
        // Only the key is of interest, so the model lives for this one expression.
        // postgresProfile() gives each profile a new random id, and the equality below shows that
        // the id is not part of the key.
        return DiagramModel(p, shop().make(), "main", d.store.get()).positionsKey();
    };
    EXPECT_EQ(keyOf(postgresProfile("localhost", 5432, "shop")),
              keyOf(postgresProfile("localhost", 5432, "shop")));
    EXPECT_NE(keyOf(postgresProfile("localhost", 5432, "shop")),
              keyOf(postgresProfile("localhost", 5433, "shop")));
    // Two SQLite files of one name in two folders: no host, no port, one database name.
    ConnectionProfile a;
    a.setEngine(DatabaseEngine::sqlite);
    a.filePath = "/tmp/one/music.sqlite";
    ConnectionProfile b = a;
    b.filePath = "/tmp/two/music.sqlite";
    EXPECT_NE(keyOf(a), keyOf(b));
    // The empty host and port 0 still take their places in the key, so the file path is what tells
    // the two apart.
    EXPECT_TRUE(keyOf(a).startsWith("Diagram.:0/"));
}

TEST(DiagramModel, MovedPositionsSurviveReloadAndRestart) {
    Defaults d;
    auto catalog = shop().make();
    DiagramModel model(postgresProfile(), catalog, "public", d.store.get());
    model.move(20, QPointF(400, 1000));
    model.savePositions();
    // Reloading with the same catalog takes the path on which positions already in use are kept.
    model.reload(true);
    EXPECT_EQ(model.positions().value(20), QPointF(400, 1000));

    // A second store over the same file sees only what was written to disk, so this fails if the
    // save stayed in the first store's memory.
    auto reopened = d.reopened();
    DiagramModel again(postgresProfile(), catalog, "public", reopened.get());
    EXPECT_EQ(again.positions().value(20), QPointF(400, 1000));
    // Saving one drag stores all the cards: the ones never moved come back to the same places too.
    EXPECT_EQ(again.positions(), model.positions());
}

TEST(DiagramModel, NewTablesGoEightyBelowTheLowestCard) {
    Defaults d;
    auto builder = shop();
    DiagramModel model(postgresProfile(), builder.make(), "public", d.store.get());
    const auto before = model.positions();
    double bottom = 0;
    for (auto it = before.begin(); it != before.end(); ++it) {
        // Uses the lower edge, top plus height, because a tall card that starts higher up may
        // reach further down than the card with the largest y.
        bottom = std::max(bottom, it->y() + model.card(it.key())->size.height());
    }
    builder.relation(40, "public", "invoices").column(40, 1, "id", "integer");
    model.setHeldCatalog(builder.make());
    model.reload(true);
    for (auto it = before.begin(); it != before.end(); ++it) {
        // Room for a new table is made without shifting any existing card.
        EXPECT_EQ(model.positions().value(it.key()), it.value());
    }
    EXPECT_GE(model.positions().value(40).y(), bottom + 80);
}

// Cards refer to the graph's tables: a new graph must never be met with the old cards.
TEST(DiagramModel, CardsReferToTheTablesOfTheGraphInUse) {
    Defaults d;
    auto builder = shop();
    DiagramModel model(postgresProfile(), builder.make(), "public", d.store.get());
    int announced = 0;
    QObject::connect(&model, &DiagramModel::graphChanged, [&] {
        ++announced;
        for (const auto& t : model.graph().tables()) {
            // During this signal a card may be missing, which is allowed. One that exists must
            // point at the new graph's table, as the old graph's tables are gone.
            if (const auto* card = model.card(t.oid)) {
                EXPECT_EQ(&card->table(), &t) << t.name.toStdString();
            }
        }
    });
    builder.relation(40, "public", "invoices").column(40, 1, "id", "integer");
    model.setHeldCatalog(builder.make());
    model.reload(true);
    model.setDetail(DiagramModel::Detail::keys);
    // The reload announces one graph change. Switching the detail mode afterwards rebuilds the
    // cards over the same graph and must not announce another.
    ASSERT_EQ(announced, 1);
    ASSERT_EQ(model.cards().size(), model.graph().tables().size());
    for (qsizetype i = 0; i < model.cards().size(); ++i) {
        EXPECT_EQ(&model.cards()[i].table(), &model.graph().tables()[i]);
    }
}

TEST(DiagramModel, DroppedSelectionIsClearedAndKeptPositionsWinOverStoredOnes) {
    Defaults d;
    auto builder = shop();
    DiagramModel model(postgresProfile(), builder.make(), "public", d.store.get());
    model.move(30, QPointF(0, 2000));
    model.savePositions();
    model.setSelection(30);
    // A copy, so the full builder can bring the table back later. Only the relation entry is
    // removed; its columns and key stay behind without an owner.
    auto without = builder;
    without.catalog.relations.remove(30);
    model.setHeldCatalog(without.make());
    model.reload(true);
    // The selection is an oid, so it has to be dropped with its table or it would name a card that
    // does not exist.
    EXPECT_FALSE(model.selection());
    EXPECT_FALSE(model.card(30));
    // Back again while other positions are kept: placed as new, the stored entry unread.
    model.setHeldCatalog(builder.make());
    model.reload(true);
    EXPECT_NE(model.positions().value(30), QPointF(0, 2000));
}

TEST(DiagramModel, UnusableStoredEntriesAreIgnored) {
    Defaults d;
    // Supplies the key to store under and the untouched layout that the last check compares with.
    DiagramModel probe(postgresProfile(), shop().make(), "public", d.store.get());
    const QString key = probe.positionsKey();
    auto value = UserDefaults::Value::object();
    // Entries are named schema.table and hold x and y. Three numbers are not a position, so this
    // entry alone is passed over while the pair for customers is used.
    value["public.orders"] = {1.0, 2.0, 3.0};
    value["public.customers"] = {8.0, 12.0};
    d.store->set(key, value);
    DiagramModel model(postgresProfile(), shop().make(), "public", d.store.get());
    EXPECT_EQ(model.positions().value(10), QPointF(8, 12));
    EXPECT_TRUE(model.positions().contains(20)); // placed as a new table

    // A text in place of a list makes the whole stored object unusable. Even the valid pair for
    // customers is then ignored, and the result is the plain layout.
    value["public.products"] = "text";
    d.store->set(key, value);
    DiagramModel laidOut(postgresProfile(), shop().make(), "public", d.store.get());
    EXPECT_EQ(laidOut.positions(), probe.positions());
}

TEST(DiagramModel, ArrangeIgnoresDragsStoresAndAsksForTheOverview) {
    Defaults d;
    DiagramModel model(postgresProfile(), shop().make(), "public", d.store.get());
    const auto laidOut = model.positions();
    model.move(10, QPointF(1000, 1000));
    model.arrange();
    // Arranging the same graph gives the same places as the first load, so the layout does not
    // depend on where the cards were before.
    EXPECT_EQ(model.positions(), laidOut);
    EXPECT_EQ(model.zoomRequest(), DiagramModel::ZoomRequest::overview);
    const auto stored = d.store->objectValue(model.positionsKey());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 3u);
}

TEST(DiagramModel, DetailRebuildsCardsWithoutMoving) {
    Defaults d;
    DiagramModel model(postgresProfile(), shop().make(), "public", d.store.get());
    const auto positions = model.positions();
    const qint64 revision = model.revision();
    // Setting the mode that is already in use must be a no-op: the revision stays, so nobody
    // redraws for it.
    model.setDetail(DiagramModel::Detail::columns);
    EXPECT_EQ(model.revision(), revision);
    model.setDetail(DiagramModel::Detail::keys);
    EXPECT_GT(model.revision(), revision);
    EXPECT_EQ(model.positions(), positions);
    ASSERT_TRUE(model.card(30));
    EXPECT_EQ(model.card(30)->rows().size(), 2); // id, then "2 more columns"
}

// A column another table's key points at counts as a key where the card picks keys: in
// keys mode, and on a table wider than a card. A narrow table in columns mode shows all.
TEST(DiagramModel, ReferencedColumnsArePickedWhereACardPicksKeys) {
    // The table called wide has the primary key 1 and the referenced column 28, so 22 of its 24
    // rows are left for others: columns 2 to 23. Columns 24 to 27, 29 and 30 are hidden, which is
    // why 25 has no row.
    CatalogBuilder b;
    b.relation(1, "public", "wide").columns(1, 30);
    b.key(101, 1, ConstraintKind::primaryKey, "wide_pkey", {1});
    b.relation(2, "public", "narrow").columns(2, 5);
    b.key(102, 2, ConstraintKind::primaryKey, "narrow_pkey", {1});
    b.relation(3, "public", "referrer").columns(3, 3);
    b.key(103, 3, ConstraintKind::foreignKey, "to_wide", {2}, 1, {28});
    b.key(104, 3, ConstraintKind::foreignKey, "to_narrow", {3}, 2, {4});
    Defaults d;
    DiagramModel model(postgresProfile(), b.make(), "public", d.store.get());
    ASSERT_TRUE(model.card(1) && model.card(2));
    EXPECT_TRUE(model.card(1)->rowOf(28)) << "shown among the first 24 as a key";
    EXPECT_EQ(model.card(1)->rowOf(25), std::nullopt);
    EXPECT_EQ(shownNumbers(*model.card(2)), range(1, 5));
    model.setDetail(DiagramModel::Detail::keys);
    // Keys mode drops the fill-up columns and keeps the table's own key with the one pointed at
    // from outside.
    EXPECT_EQ(shownNumbers(*model.card(1)), (QList<qint16>{1, 28}));
    EXPECT_EQ(shownNumbers(*model.card(2)), (QList<qint16>{1, 4}));
}

TEST(DiagramModel, FindSchemasAndMissingCatalog) {
    Defaults d;
    DiagramModel model(postgresProfile(), shop().make(), "public", d.store.get());
    model.setSearch("ORD");
    // The search ignores case and matches within the name: of the three tables only orders
    // contains it. Clearing the text below matches nothing, not everything.
    EXPECT_EQ(model.matches(), (QSet<OID>{20}));
    model.setSearch("");
    EXPECT_TRUE(model.matches().isEmpty());
    EXPECT_EQ(model.schemaNames(), (QStringList{"public", "sales"}));

    auto pending = shop();
    // With this flag off the relations are there but their details may not be, so the model shows
    // an empty diagram instead of a partial one.
    pending.catalog.detailsLoaded = false;
    DiagramModel reading(postgresProfile(), pending.make(), "public", d.store.get());
    EXPECT_TRUE(reading.graph().tables().isEmpty());
    EXPECT_TRUE(reading.cards().isEmpty());
}

TEST(DiagramModel, ExportNamesAndWrites) {
    Defaults d;
    // The catalog has no schema of this name; it is chosen for its slash and colon, which must
    // become dashes in a file name.
    DiagramModel model(postgresProfile(), shop().make(), "a/b:c", d.store.get());
    EXPECT_EQ(model.proposedImageName(true), "a-b-c diagram.pdf");
    EXPECT_EQ(model.proposedMermaidName(), "a-b-c.mmd");

    QTemporaryDir dir;
    QString proposed;
    QString target = dir.filePath("out.mmd");
    // Takes the place of a file dialog and answers at once. The target is captured by reference,
    // so changing the variable redirects the next save.
    model.chooseFile = [&](const QString&, const QString& name, const QString&, auto chosen) {
        proposed = name;
        chosen(target);
    };
    model.saveMermaid();
    ASSERT_TRUE(waitForExports(model));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("erDiagram\n"));

    // No render hook yet: nothing is written, no message.
    target = dir.filePath("out.png");
    model.saveImage(false);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(model.error());

    // The parent folder does not exist, so writing fails. The failure shows only after the export
    // has ended, with a message and the path that was tried.
    target = dir.filePath("missing/folder/out.mmd");
    model.saveMermaid();
    ASSERT_TRUE(waitForExports(model));
    ASSERT_TRUE(model.error());
    EXPECT_FALSE(model.error()->isEmpty());
    EXPECT_EQ(model.failedPath(), target);
}

// Saving held the window while the whole text or image was made and written: 670 ms for the
// Mermaid text of 20,000 tables. Both are now made and written on the pool, from the diagram
// as it was at the command, while the model says that an export is under way.
TEST(DiagramModel, SavesAreMadeAndWrittenOnThePool) {
    Defaults d;
    DiagramModel model(postgresProfile(), shop().make(), "public", d.store.get());
    QTemporaryDir dir;
    QString target;
    model.chooseFile = [&](const QString&, const QString&, const QString&, auto chosen) {
        chosen(target);
    };
    const std::thread::id main = std::this_thread::get_id();
    std::thread::id drawnOn;
    // Called with the format, this returns the work to be done later. The inner function therefore
    // copies pdf, which is gone by the time it runs, and notes the thread it runs on.
    model.render = [&](bool pdf) -> DiagramModel::RenderWork {
        return [&drawnOn, pdf] {
            drawnOn = std::this_thread::get_id();
            return std::optional<QByteArray>(pdf ? "%PDF-" : "\x89PNG");
        };
    };
    int exportingChanges = 0;
    QObject::connect(&model, &DiagramModel::exportingChanged, [&] { ++exportingChanges; });
    // Taken before anything changes; the schema switch further down would give a different text if
    // the export read the live model.
    const QString before = model.graph().mermaid();

    struct Row {
        const char* name;
        std::function<void()> save;
        QByteArray written;
    };
    const Row rows[] = {
        {"mermaid", [&] { model.saveMermaid(); }, before.toUtf8()},
        {"png", [&] { model.saveImage(false); }, "\x89PNG"},
        {"pdf", [&] { model.saveImage(true); }, "%PDF-"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        target = dir.filePath(QString::fromLatin1(row.name));
        exportingChanges = 0;
        {
            test::PoolHold hold; // the pool is busy: nothing can be made before the call returns
            row.save();
            EXPECT_TRUE(model.isExporting());
            EXPECT_FALSE(QFile::exists(target)) << "written on the main thread";
            // What the window does meanwhile does not reach what is written.
            model.setDetail(DiagramModel::Detail::keys);
            // The sales schema has no tables, so the model's graph is empty while the export still
            // waits for the pool.
            model.setSchema("sales");
        }
        ASSERT_TRUE(waitForExports(model));
        // Once when the export starts and once when it ends; changing mode and schema in between
        // adds none.
        EXPECT_EQ(exportingChanges, 2);
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), row.written);
        EXPECT_FALSE(model.error());
        // Puts schema and mode back so that the next row starts from the same diagram.
        model.setSchema("public");
        model.setDetail(DiagramModel::Detail::columns);
    }
    // A default id belongs to no thread and would pass the comparison with the main thread even if
    // nothing had been drawn, so it is ruled out first.
    EXPECT_NE(drawnOn, std::thread::id());
    EXPECT_NE(drawnOn, main);
}

// A tab closed while its export is made: the work finishes on the pool and hands its result
// to nobody.
TEST(DiagramModel, AModelThatGoesDuringAnExportTakesNothing) {
    Defaults d;
    auto model =
        std::make_unique<DiagramModel>(postgresProfile(), shop().make(), "public", d.store.get());
    bool delivered = false;
    {
        test::PoolHold hold;
        model->makeMermaid([&](const QString&) { delivered = true; });
        // The export is still queued behind the hold, so the model is gone before its work begins.
        // The flag lives outside the block because a wrong delivery would write to it later.
        model.reset();
    }
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) {
        // A finished export would report through the event loop, so these turns give a stray
        // result the chance to set the flag.
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(delivered);
}

} // namespace
} // namespace velto
