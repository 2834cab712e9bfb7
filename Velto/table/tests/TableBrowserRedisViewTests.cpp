// A Redis hash group's table tab, shown offscreen on the local Redis server: its field
// columns and TTL column, with one field edited and not yet committed, and a tab waiting
// for a query tab's MULTI beside the toolbar's transaction control. Snapshots land under
// snapshots/table-browser.

#include "Velto/table/tests/RedisTableSupport.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "testsupport/ViewCheck.h"

#include "Velto/shell/MenuBar.h"
#include "Velto/shell/WorkspaceCommands.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/table/TableTab.h"
#include "Velto/table/TableTransfer.h"
#include "Velto/table/WaitingBanner.h"
#include "Velto/workspace/PaletteEntries.h"
#include "Velto/workspace/TransactionControl.h"
#include "Velto/workspace/TransactionControlFace.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/style/ClampedLabel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Draws the widget, checks its text through expectReadableEverywhere and saves the picture as
// name.png. The asserts return from this helper alone, so after a failed save the calling test
// carries on with the failure recorded.
void snapshot(QWidget& widget, const QString& name) {
    // One pass isn't enough: handling a posted event such as a layout request can post further
    // ones, a repaint for instance. Five passes let these settle before the grab.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
    const QImage image = widget.grab().toImage();
    expectReadableEverywhere(widget, QStringLiteral("TableBrowserRedisViewTests.cpp:25"));
    ASSERT_FALSE(image.isNull());
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/table-browser");
    // QImage::save doesn't create directories, so the whole path is made first. mkpath also
    // succeeds when the directory already exists.
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(image.save(file)) << file.toStdString();
}

// A session on the local Redis server's database 6, connected.
std::shared_ptr<DatabaseSession> redisSession(const QString& host, const QString& port,
                                              const QString& password) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Redis view test");
    profile.setEngine(DatabaseEngine::redis);
    profile.host = host;
    // toInt gives 0 for text that isn't a number, so a malformed port shows up as a failed
    // connection rather than here.
    profile.port = port.toInt();
    // The tests look their keys up under "db6", so this number and that name have to change
    // together.
    profile.database = QStringLiteral("6");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    auto session = DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
    // Waits up to 60 seconds. The connected state is asserted in the macro below, because a
    // function that returns a value can't use ASSERT_EQ.
    runTask(session->connect(), 60s, "connect");
    return session;
}

// Declares `var`, that session, connected; without the server the test fails in CI and is
// skipped elsewhere.
#define VELTO_REQUIRE_REDIS_VIEW_SESSION(var)                                                      \
    VELTO_REQUIRE_ENV(var##Host, "VELTO_TEST_REDIS_HOST");                                         \
    VELTO_REQUIRE_ENV(var##Port, "VELTO_TEST_REDIS_PORT");                                         \
    VELTO_REQUIRE_ENV(var##Password, "VELTO_TEST_REDIS_PASSWORD");                                 \
    auto var = redisSession(var##Host, var##Port, var##Password);                                  \
    ASSERT_EQ(var->state(), DatabaseSession::State::connected())

} // namespace

TEST(TableBrowserRedisView, AHashGroupWithAnEditedFieldAndItsTTLs) {
    VELTO_REQUIRE_REDIS_VIEW_SESSION(session);

    // The prefix keeps the pattern prefix:* to this test's own keys, which the row numbers used
    // further down depend on.
    const QString prefix = uniqueName(QStringLiteral("rtabview"));
    const char* names[] = {"ann", "bob", "cid", "dee", "eve"};
    // Builds keys :1 to :5 with varied fields. For i = 1 that is key :2 with name bob, city Bergen
    // and visits 7; for i = 2 it is key :3 with cid, Oslo and 14.
    for (int i = 0; i < 5; ++i) {
        const QString key = prefix + QStringLiteral(":%1").arg(i + 1);
        run(session->primary(), "HSET $1 name $2 city $3 visits $4",
            {key, QString::fromLatin1(names[i]), i % 2 ? "Bergen" : "Oslo",
             QString::number(i * 7)});
        // Keys :1, :3 and :5 get 3600, 10800 and 18000 seconds. Keys :2 and :4 get no expiry, so
        // the ttl column has both kinds of cell to show.
        if (i % 2 == 0) {
            run(session->primary(), "EXPIRE $1 $2", {key, QString::number(3600 * (i + 1))});
        }
    }
    // The keys have to be written before this, since the group is looked up in the freshly
    // reloaded catalog.
    const CatalogRelation relation =
        reloadAndFind(*session, QStringLiteral("db6"), prefix + QStringLiteral(":*"));
    WorkspaceFixture fixture;
    WorkspaceModel workspace(session, QUuid::createUuid(), fixture.environment());
    // Declared before the model, which is given its address, so that it is destroyed after the
    // model.
    UndoManager undo;
    auto model = TableTab::make(session, relation, QList<ColumnFilter>{}, 100);
    model->setUndoManager(&undo);
    auto view = std::make_unique<TableBrowserView>(model, workspace);
    view->resize(760, 360);
    view->show();
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    // Redis scans keys in no fixed order. Sorting by key makes row 1 the key ending in :2, which
    // the edit below relies on.
    model->setSort({GridSort{"key", true}});
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::loaded)
        << model->status().error.value_or(PGError()).message.toStdString();
    const QStringList columns = columnNames(*model);
    ASSERT_TRUE(columns.contains("ttl")) << columns.join(", ").toStdString();
    // The field columns come from the hashes, so the position is looked up by name. indexOf gives
    // -1 for a missing column, and the assert stops that from being used as an index.
    const int name = int(columns.indexOf("name"));
    ASSERT_GE(name, 0);
    // Row 1 is key :2, so bob becomes robert. The edit is only staged in the model's changes:
    // nothing here commits it, and the snapshot shows it pending.
    model->setCellText(1, name, QStringLiteral("robert"));
    awaitChecks(*model);
    EXPECT_EQ(model->changes().changedRowCount(), 1);
    snapshot(*view, "redis-hash-group-edited");

    // The view goes before the model it shows, and the session is disconnected last because the
    // DEL commands still run on it.
    view.reset();
    model.reset();
    for (int i = 0; i < 5; ++i) {
        run(session->primary(), "DEL $1", {prefix + QStringLiteral(":%1").arg(i + 1)});
    }
    session->disconnect();
}

TEST(TableBrowserRedisView, ImportCSVIsDisabledOnKeysWithItsReason) {
    // A Redis key tab offered Import CSV… and refused only after the file was read and
    // mapped.
    VELTO_REQUIRE_REDIS_VIEW_SESSION(session);
    const QString prefix = uniqueName(QStringLiteral("rimport"));
    for (const char* n : {":1", ":2"}) {
        run(session->primary(), "HSET $1 name $2",
            {prefix + QString::fromLatin1(n), QStringLiteral("ann")});
    }
    const CatalogRelation relation =
        reloadAndFind(*session, QStringLiteral("db6"), prefix + QStringLiteral(":*"));
    WorkspaceFixture fixture;
    WorkspaceModel workspace(session, QUuid::createUuid(), fixture.environment());
    auto model = TableTab::make(session, relation, QList<ColumnFilter>{}, 100);

    // Asked before any reload, so the refusal has to follow from the kind of relation and not from
    // loaded rows.
    const std::optional<QString> reason = TableTransfer::importRefusal(*model);
    ASSERT_TRUE(reason);
    EXPECT_FALSE(TableTransfer::canImport(*model));
    CommandFocus focus;
    // Follows the same path as the application: the focused models fill a CommandFocus, the menus
    // are built from it, and the item is then found by its id.
    WorkspaceCommands::describe(FocusedModels{&workspace, nullptr, model.get()}, focus);
    const auto item = VeltoCommands::find(VeltoCommands::menus(focus), QStringLiteral("importCSV"));
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->enabled);
    // Both sides are optionals, and the reason is known to be set by now, so this passes only if
    // the item carries the very same text.
    EXPECT_EQ(item->disabledReason, reason);

    // The menu bar shows the reason on the disabled item; the palette leaves it out.
    QMenuBar bar;
    // The focus is captured by copy, so the menus describe the state taken above. The run callback
    // is empty because this test triggers no command.
    new MenuBar(
        &bar, [focus] { return focus; }, [](const QString&) {});
    QAction* import = nullptr;
    // Looks one level deep, in the menus directly on the bar. If the item isn't there, import
    // stays null and the assert below ends the test before it is used.
    for (QAction* menu : bar.actions()) {
        for (QAction* a : menu->menu()->actions()) {
            // Menu texts can hold an & that marks the mnemonic letter, so it is removed before
            // comparing.
            if (a->text().remove(u'&') == QStringLiteral("Import CSV…")) {
                import = a;
            }
        }
    }
    ASSERT_TRUE(import);
    EXPECT_FALSE(import->isEnabled());
    EXPECT_EQ(import->toolTip(), *reason);
    EXPECT_EQ(import->statusTip(), *reason);
    for (const PaletteEntries::Entry& entry : PaletteEntries::commands(workspace, focus)) {
        EXPECT_NE(entry.command, QStringLiteral("importCSV"));
    }
    model.reset();
    for (const char* n : {":1", ":2"}) {
        run(session->primary(), "DEL $1", {prefix + QString::fromLatin1(n)});
    }
    session->disconnect();
}

TEST(TableBrowserRedisView, AltBackspaceOnACellSetsItToNullOrSaysWhyNot) {
    // Alt+Backspace on the ttl of a key that never expires did nothing and said nothing, and
    // on a key list's type it set a NULL that only failed the commit later.
    VELTO_REQUIRE_REDIS_VIEW_SESSION(session);
    const QString prefix = uniqueName(QStringLiteral("rttlnull"));
    // Without EX the key never expires, so :1 has a null ttl, while :2 starts at 3600 seconds. The
    // two rows give the cases below a ttl that can be cleared and one that can't.
    run(session->primary(), "SET $1 one", {prefix + ":1"});
    run(session->primary(), "SET $1 two EX 3600", {prefix + ":2"});
    const CatalogRelation relation =
        reloadAndFind(*session, QStringLiteral("db6"), prefix + QStringLiteral(":*"));
    WorkspaceFixture fixture;
    WorkspaceModel workspace(session, QUuid::createUuid(), fixture.environment());
    UndoManager undo;
    auto model = TableTab::make(session, relation, QList<ColumnFilter>{}, 100);
    model->setUndoManager(&undo);

    // The tab in a window of its own with the menu bar that holds the key.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new QMenuBar(&window);
    layout->setMenuBar(bar);
    auto* view = new TableBrowserView(model, workspace, &window);
    layout->addWidget(view);
    const FocusedModels focused{&workspace, nullptr, model.get()};
    new MenuBar(
        bar,
        [focused] {
            // Described afresh on each call, unlike the fixed copy in the import test, because the
            // selected cell changes from case to case.
            CommandFocus focus;
            WorkspaceCommands::describe(focused, focus);
            return focus;
        },
        [focused](const QString& id) { WorkspaceCommands::run(id, focused); });
    window.resize(900, 400);
    window.show();
    // Qt reports a focus widget and matches window shortcuts only in an active window, and the
    // loop below needs both.
    window.activateWindow();
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    model->setSort({GridSort{"key", true}});
    ASSERT_TRUE(awaitLoad(*model));
    // The exact order matters because the cases below name their columns by index: 1 is type and 2
    // is ttl.
    ASSERT_EQ(columnNames(*model), (QStringList{"key", "type", "ttl", "size", "value"}));
    ASSERT_EQ(column(*model, 2), (QStringList{"<null>", "3600"}));
    auto* table = window.findChild<GridTableView*>();
    ASSERT_TRUE(table);

    // Row 0 is key :1, which never expires, and row 1 is key :2. An unset refusal means that the
    // edit must go through without a message.
    const struct {
        const char* name;
        int row;
        int column;
        bool setsNull;
        std::optional<QString> refusal;
    } rows[] = {
        {"a key with a TTL", 1, 2, true, std::nullopt},
        {"a key that never expires", 0, 2, false,
         QString::fromUtf8("“ttl” is already empty: the key never expires.")},
        {"a key list's type", 1, 1, false,
         QString::fromUtf8("“type” follows the value: write one of another type in a query tab.")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each case starts with no pending change. Otherwise the null set on row 1 by the first
        // case would still be counted in the later ones, which expect 0 changed rows.
        model->discardChanges();
        QApplication::processEvents();
        // The grid's first column is the row numbers.
        const QPoint at = table->cellRect(row.row, row.column + 1).center();
        // Mouse events go to the viewport of a scrolling widget, while the key press below goes to
        // the table itself, which must hold the focus.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
        ASSERT_EQ(model->focused(), std::optional(GridPosition{row.row, row.column}));
        ASSERT_EQ(QApplication::focusWidget(), table);
        QTest::keyClick(table, Qt::Key_Backspace, Qt::AltModifier);
        QApplication::processEvents();
        // Row 0's ttl is null from the start, so it reads null even when the command is refused.
        // The changed row count on the next line tells a refusal from an edit: 1 for the first
        // case, 0 for the others.
        EXPECT_EQ(model->currentValue(row.row, row.column).isNull(), row.setsNull || row.row == 0);
        EXPECT_EQ(model->changes().changedRowCount(), row.setsNull ? 1 : 0);
        EXPECT_EQ(model->editRefusal(), row.refusal);
    }
    // The last refusal as the tab shows it; the stand-in menu bar isn't the window's own.
    delete bar;
    snapshot(window, QStringLiteral("redis-set-null-refused"));
    model->discardChanges();
    for (const char* n : {":1", ":2"}) {
        run(session->primary(), "DEL $1", {prefix + QString::fromLatin1(n)});
    }
    session->disconnect();
}

TEST(TableBrowserRedisView, WhatIsShownEscapedSaysWhyItTakesNoEdit) {
    // A key shown escaped took edits that went to another key, and a value edited out of
    // its escaped form was stored as its characters without a word.
    VELTO_REQUIRE_REDIS_VIEW_SESSION(session);
    const QString prefix = uniqueName(QStringLiteral("rescview"));
    // The backslashes are doubled for C++, so the string holds the quoted, escaped form of the
    // key. The bytes ff and fe can't occur in UTF-8 text, which is why such a key can't be shown
    // as plain characters.
    const QString binaryKey = u'"' + prefix + QStringLiteral(":k\\xff\\xfe\"");
    const QString value = prefix + QStringLiteral(":v");
    run(session->primary(), QStringLiteral("SET ") + binaryKey + QStringLiteral(" v1"));
    // The escaped form is put into the command text itself, where it is read as four bytes: a, 01,
    // ff and V. The STRLEN check below counts on that length.
    run(session->primary(), QStringLiteral("SET ") + value + QStringLiteral(" \"a\\x01\\xffV\""));
    run(session->primary(),
        QStringLiteral("HSET ") + prefix + QStringLiteral(":h ok 1 \"f\\xff\" 2"));
    const CatalogRelation relation =
        reloadAndFind(*session, QStringLiteral("db6"), prefix + QStringLiteral(":*"));
    WorkspaceFixture fixture;
    WorkspaceModel workspace(session, QUuid::createUuid(), fixture.environment());
    UndoManager undo;
    auto model = TableTab::make(session, relation, QList<ColumnFilter>{}, 100);
    model->setUndoManager(&undo);
    auto view = std::make_unique<TableBrowserView>(model, workspace);
    view->resize(760, 300);
    view->show();
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    model->setSort({GridSort{"key", true}});
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->result().rowCount, 3);
    // By bytes: …:h, …:k\xff\xfe, …:v.
    ASSERT_EQ(loadedValue(*model, 1, 0), binaryKey);
    // The edit is turned down at the start, before any text can be typed, and the reason is left
    // in editRefusal.
    EXPECT_EQ(model->beginCellEdit(GridPosition{1, 4}), std::nullopt);
    ASSERT_TRUE(model->editRefusal());
    snapshot(*view, "redis-escaped-key-refused");

    ASSERT_EQ(loadedValue(*model, 2, 0), value);
    // The closing quote is left out on purpose, so the text starts like an escaped value but isn't
    // a complete one. The cell gets a problem instead of being taken as plain characters.
    model->setCellText(2, 4, QStringLiteral("\"a\\x01\\xffW"));
    awaitChecks(*model);
    ASSERT_TRUE(model->cellProblem(2, 4));
    awaitCommit(model->commit());
    // The value still has its 4 bytes after the commit. Stored as the characters typed, it would
    // have 11: the quote, a, four each for the two escapes, and W.
    EXPECT_EQ(run(session->primary(), "STRLEN $1", {value}), QStringList{"4"});
    snapshot(*view, "redis-escaped-value-problem");

    view.reset();
    model.reset();
    // Deleted through the command text, as it was written, so that the escapes name the same
    // bytes.
    run(session->primary(), QStringLiteral("DEL ") + binaryKey);
    run(session->primary(), "DEL $1 $2", {value, prefix + QStringLiteral(":h")});
    session->disconnect();
}

TEST(TableBrowserRedisView, ATabWaitingForAQueryTabsMultiSaysSoAndTheToolbarOffersItsEnd) {
    // The tab's reload was queued into the user's MULTI ("The server’s reply to SCAN couldn’t
    // be read."), and after a write refused inside MULTI on a locked connection the toolbar
    // showed "Failed" with Roll Back greyed while the server held the MULTI open.
    VELTO_REQUIRE_REDIS_VIEW_SESSION(session);
    const QString prefix = uniqueName(QStringLiteral("rtabwait"));
    for (const char* n : {":1", ":2"}) {
        run(session->primary(), "HSET $1 name $2",
            {prefix + QString::fromLatin1(n), QStringLiteral("ann")});
    }
    const CatalogRelation relation =
        reloadAndFind(*session, QStringLiteral("db6"), prefix + QStringLiteral(":*"));
    WorkspaceFixture fixture;
    WorkspaceModel workspace(session, QUuid::createUuid(), fixture.environment());
    auto model = TableTab::make(session, relation, QList<ColumnFilter>{}, 100);
    auto view = std::make_unique<TableBrowserView>(model, workspace);
    view->resize(760, 300);
    view->show();
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    TransactionControl control(workspace);
    control.show();

    // Runs a statement in a new query tab and returns the tab once it has stopped running, whether
    // it succeeded or was refused; callers check the outcome themselves. It uses EXPECT_TRUE
    // because a lambda that returns a value can't use the ASSERT form.
    const auto runQuery = [&](const QString& text) {
        auto query = workspace.newQueryTab(text);
        query->run(true);
        EXPECT_TRUE(waitUntil([&] { return !query->isRunning(); }, 20s));
        return query;
    };
    const auto opened = runQuery(QStringLiteral("MULTI"));
    // The reload below must start after the session knows of the MULTI, or it would have nothing
    // to wait for.
    ASSERT_TRUE(waitUntil([&] { return session->isInTransaction(); }));
    const QString waiting = QString::fromUtf8("Waiting until the transaction in “") +
                            opened->title() +
                            QString::fromUtf8("” ends: run EXEC or DISCARD there");
    model->reload();
    ASSERT_TRUE(waitUntil([&] { return model->waitingFor() == waiting; }))
        << model->waitingFor().value_or(QStringLiteral("<not waiting>")).toStdString();
    WaitingBanner* banner = view->waitingBanner();
    ASSERT_TRUE(banner);
    EXPECT_TRUE(banner->isVisibleTo(view.get()));
    // Joining the lines the label really shows proves that the message isn't cut short at a width
    // of 760. The narrow layout is covered by a snapshot alone.
    EXPECT_EQ(banner->label()->shownLines().join(u' '), waiting);
    EXPECT_TRUE(banner->stopButton()->isEnabled());
    snapshot(*view, "redis-waiting-for-a-transaction");
    view->resize(420, 300);
    snapshot(*view, "redis-waiting-for-a-transaction-narrow");
    view->resize(760, 300);
    // A MULTI the server holds: Exec and Discard end it.
    ASSERT_TRUE(waitUntil([&] { return control.commitButton()->isVisibleTo(&control); }));
    EXPECT_EQ(control.commitButton()->text(), QStringLiteral("Exec"));
    EXPECT_TRUE(control.commitButton()->isEnabled());
    EXPECT_EQ(control.rollbackButton()->text(), QStringLiteral("Discard"));
    EXPECT_TRUE(control.rollbackButton()->isEnabled());
    snapshot(control, "redis-transaction-control-open");

    // A write refused by the lock inside the MULTI: the server still holds it.
    runTask(session->setReadOnly(true, std::chrono::seconds(0)), 20s, "lock");
    // This key is never written, so the tab still has two rows after the discard and the cleanup
    // needs to delete only :1 and :2.
    const auto refused = runQuery(QStringLiteral("SET ") + prefix + QStringLiteral(":3 x"));
    ASSERT_EQ(refused->selectedRun()->status().kind, StatementRun::Status::Kind::failed);
    ASSERT_TRUE(
        waitUntil([&] { return session->transactionStatus() == PGTransactionStatus::failed; }));
    // The face is worked out from the workspace on the spot, so its values can be checked
    // directly. The widget catches up later, which is why its label is waited for below.
    const TransactionControlFace face = TransactionControlFace::make(workspace);
    EXPECT_EQ(face.kind, TransactionControlFace::Kind::failed);
    EXPECT_FALSE(face.commitShown);
    EXPECT_TRUE(face.rollbackEnabled);
    EXPECT_EQ(face.rollbackText, QStringLiteral("Discard"));
    EXPECT_EQ(face.statusToolTip, QString::fromUtf8("A command of this transaction was refused, "
                                                    "so the server won’t run it. Discard it to "
                                                    "continue."));
    ASSERT_TRUE(
        waitUntil([&] { return control.statusLabel()->text() == QStringLiteral("Failed"); }));
    EXPECT_FALSE(control.commitButton()->isVisibleTo(&control));
    EXPECT_TRUE(control.rollbackButton()->isEnabled());
    snapshot(control, "redis-transaction-control-failed");

    // Discard ends the server's MULTI; the waiting page loads then.
    control.rollbackButton()->click();
    // Both conditions are needed: the session may have left the transaction while the workspace is
    // still finishing, and the notice is read right afterwards.
    ASSERT_TRUE(
        waitUntil([&] { return !session->isInTransaction() && !workspace.isEndingTransaction(); }));
    EXPECT_EQ(workspace.transactionNotice()->message, QStringLiteral("Transaction discarded."));
    // No new reload is asked for here. The one that was waiting goes on by itself once the
    // transaction has ended.
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(model->status().kind, TableBrowserModel::Status::Kind::loaded);
    EXPECT_EQ(model->result().rowCount, 2);
    EXPECT_FALSE(banner->isVisibleTo(view.get()));
    // The lock has to be lifted before the last part, which stages an edit and commits it.
    runTask(session->setReadOnly(false, std::chrono::seconds(0)), 20s, "unlock");

    // Stop ends a wait, with nothing sent.
    runQuery(QStringLiteral("MULTI"));
    ASSERT_TRUE(waitUntil([&] { return session->isInTransaction(); }));
    model->reload();
    ASSERT_TRUE(waitUntil([&] { return model->waitingFor().has_value(); }));
    banner->stopButton()->click();
    // Checked without waiting: the click itself must clear the wait.
    EXPECT_EQ(model->waitingFor(), std::nullopt);
    // The load counts as ended even though it failed, so the status and its message are checked
    // separately.
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::failed);
    EXPECT_EQ(model->status().error->message, QStringLiteral("Stopped before any row arrived."));
    snapshot(*view, "redis-waiting-stopped");
    // Stop ended the tab's wait and not the MULTI, so the transaction still has to be closed
    // before the tab can load again.
    workspace.endTransaction(false);
    ASSERT_TRUE(waitUntil([&] { return !session->isInTransaction(); }));
    // The stopped load left the tab in the failed state. This brings rows back for the edit that
    // follows.
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));

    // A commit's wait stops the same way: nothing sent, the change still pending.
    runQuery(QStringLiteral("MULTI"));
    ASSERT_TRUE(waitUntil([&] { return session->isInTransaction(); }));
    // No sort is set in this test, so row 0 may be either key. That is why both names are read
    // back at the end.
    model->setCellText(0, 1, QStringLiteral("bob"));
    awaitChecks(*model);
    // The future is kept because the commit stays unfinished while it waits for the transaction;
    // awaitCommit below picks it up after the stop.
    QFuture<void> committing = model->commit();
    ASSERT_TRUE(waitUntil([&] { return model->waitingFor().has_value(); }));
    EXPECT_TRUE(model->isCommitting());
    banner->stopButton()->click();
    awaitCommit(committing);
    EXPECT_FALSE(model->isCommitting());
    EXPECT_EQ(model->waitingFor(), std::nullopt);
    // A stopped commit isn't a failed one: no failure is set, the changed row still counts, and
    // the explanation goes into the edit note.
    EXPECT_FALSE(model->commitFailure());
    EXPECT_EQ(model->changes().changedRowCount(), 1);
    EXPECT_EQ(model->editNote(), QString::fromUtf8("The commit was stopped before anything was "
                                                   "sent: the changes are still pending."));
    // Inside a MULTI Redis answers a command with QUEUED instead of its result, so the transaction
    // is ended before the names are read.
    workspace.endTransaction(false);
    ASSERT_TRUE(waitUntil([&] { return !session->isInTransaction(); }));
    EXPECT_EQ(run(session->primary(), "HGET $1 name", {prefix + QStringLiteral(":1")}),
              QStringList{"ann"});
    EXPECT_EQ(run(session->primary(), "HGET $1 name", {prefix + QStringLiteral(":2")}),
              QStringList{"ann"});

    // The banner pointer used above belongs to this view, so it must not be touched from here on.
    view.reset();
    model.reset();
    run(session->primary(), "DEL $1 $2",
        {prefix + QStringLiteral(":1"), prefix + QStringLiteral(":2")});
    session->disconnect();
}
