// The confirmation sheet of schema object actions: titles, options per engine, the preview,
// when the action may run, the typed name on production, failures kept and success closing,
// and the transaction warning on a MariaDB connection with an open transaction.

#include "Velto/structure/SchemaActionSheet.h"
#include "testsupport/ViewCheck.h"

#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

using Kind = SchemaAction::Kind;

// The session is created but never connected: statements go to the fake run, and the sheet reads
// only settings such as engine and environment from it. Without an engine the tests below expect
// PostgreSQL behaviour.
std::shared_ptr<DatabaseSession>
idleSession(std::optional<DatabaseEngine> engine = std::nullopt,
            ConnectionEnvironment environment = ConnectionEnvironment::development) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.engineValue = engine;
    p.environment = environment;
    p.readOnlyOverride = false;
    return DatabaseSession::create(p, PGConnectionConfig{});
}

// The dialect belongs to the relation and is independent of the session's engine, so a test for
// another engine has to pass both and keep them matching.
SchemaObject table(QString schema, QString name, SQLDialect dialect = SQLDialect::postgres,
                   RelationKind kind = RelationKind::table) {
    CatalogRelation r;
    r.oid = 3;
    r.schemaName = std::move(schema);
    r.name = std::move(name);
    r.kind = kind;
    r.dialect = dialect;
    return SchemaObject::relation(r);
}

/// What the fake run was given, and what it answers.
struct Runs {
    // Every statement is recorded before the answer is given, so failed attempts are listed too.
    // An empty answer means success, and a test may change it between two runs because the sheet's
    // runner shares this object.
    QStringList statements;
    std::optional<PGError> answer;
};

QCoro::Task<std::optional<PGError>> answer(std::shared_ptr<Runs> runs, QString sql) {
    runs->statements.append(sql);
    co_return runs->answer;
}

// The lambda is not a coroutine itself; it passes its pointer by value to one. The coroutine's
// frame then owns a copy, so a run stays valid even if the sheet and its stored function are gone
// before it ends.
SchemaActionSheet::Run runner(std::shared_ptr<Runs> runs) {
    return [runs](QString sql) { return answer(runs, std::move(sql)); };
}

// Runs the event loop until the condition holds or 15 seconds pass, then asks once more, so a
// timeout is reported by the caller's ASSERT instead of hanging the test.
bool spin(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

TEST(SchemaActionSheet, ProductionDropWaitsForTheExactName) {
    auto runs = std::make_shared<Runs>();
    SchemaActionSheet sheet(idleSession(std::nullopt, ConnectionEnvironment::production),
                            SchemaAction::make(Kind::drop, table("public", "orders")),
                            runner(runs));
    EXPECT_EQ(sheet.title(), "Drop table “orders”?");
    EXPECT_EQ(sheet.explanation(), "Deletes the table and all of its rows. This can’t be undone.");
    ASSERT_TRUE(sheet.cascadeToggle());
    EXPECT_FALSE(sheet.restartIdentityToggle());
    sheet.cascadeToggle()->setChecked(true);
    EXPECT_EQ(sheet.previewText(), "DROP TABLE public.orders CASCADE;");
    EXPECT_TRUE(sheet.requiresTypedName());
    EXPECT_FALSE(sheet.typedNameBlock()->isHidden());
    EXPECT_FALSE(sheet.actionButton()->isEnabled());
    // Wrong case, a space after, a space before and a missing letter: the comparison is exact,
    // with no trimming or case folding.
    for (const char* typed : {"Orders", "orders ", " orders", "order"}) {
        sheet.typedNameField()->setText(typed);
        EXPECT_FALSE(sheet.actionButton()->isEnabled()) << typed;
        // Calls the action directly, past the disabled button, because run() has to refuse by
        // itself. The empty statement list after the loop checks that.
        sheet.run();
    }
    EXPECT_TRUE(runs->statements.isEmpty());

    sheet.typedNameField()->setText("orders");
    EXPECT_TRUE(sheet.actionButton()->isEnabled());

    sheet.show();
    QDir().mkpath("/tmp/velto-shots");
    const QString shot = QDir::temp().filePath("velto-shots/schema-action-sheet-production.png");
    // Goes back to a name one letter short so that the picture shows the sheet while it still
    // refuses; the full name is restored before the click.
    sheet.typedNameField()->setText("order");
    QApplication::processEvents();
    sheet.grab().save(shot);
    expectReadableEverywhere(sheet, QStringLiteral("SchemaActionSheetTests.cpp:104"));
    sheet.typedNameField()->setText("orders");

    sheet.actionButton()->click();
    ASSERT_TRUE(spin([&] { return sheet.result() == QDialog::Accepted; }));
    // One entry proves that the four refused attempts sent nothing. The statement runs without the
    // semicolon that the preview shows.
    EXPECT_EQ(runs->statements, QStringList{"DROP TABLE public.orders CASCADE"});
}

TEST(SchemaActionSheet, TypedNamesOnlyForDropAndTruncateOnProduction) {
    // Each row changes one thing: staging shows that the environment matters, and rename and
    // refresh on production show that the kind does. The name block must be hidden exactly when no
    // name is required.
    const struct {
        Kind kind;
        ConnectionEnvironment environment;
        bool required;
    } cases[] = {
        {Kind::drop, ConnectionEnvironment::staging, false},
        {Kind::truncate, ConnectionEnvironment::production, true},
        {Kind::rename, ConnectionEnvironment::production, false},
        {Kind::refresh, ConnectionEnvironment::production, false},
    };
    for (const auto& c : cases) {
        SchemaActionSheet sheet(idleSession(std::nullopt, c.environment),
                                SchemaAction::make(c.kind, table("public", "orders")),
                                runner(std::make_shared<Runs>()));
        EXPECT_EQ(sheet.requiresTypedName(), c.required) << int(c.kind);
        EXPECT_EQ(sheet.typedNameBlock()->isHidden(), !c.required) << int(c.kind);
    }
}

TEST(SchemaActionSheet, RenameStartsFromTheNameAndNeedsAChange) {
    auto runs = std::make_shared<Runs>();
    SchemaActionSheet sheet(
        idleSession(), SchemaAction::make(Kind::rename, table("public", "orders")), runner(runs));
    EXPECT_EQ(sheet.title(), "Rename table “orders”");
    EXPECT_EQ(sheet.newNameField()->text(), "orders");
    EXPECT_FALSE(sheet.actionButton()->isEnabled());
    // Spaces and a tab count as no name, so the action stays off and the preview falls back to a
    // quoted ellipsis in place of the name.
    sheet.newNameField()->setText("  \t ");
    EXPECT_FALSE(sheet.actionButton()->isEnabled());
    EXPECT_EQ(sheet.previewText(), "ALTER TABLE public.orders RENAME TO \"…\";");
    // A change of case alone is a real rename, since PostgreSQL keeps the case of a quoted name.
    // That is why this one is quoted in the statement below while orders_old is not.
    sheet.newNameField()->setText("Orders");
    EXPECT_TRUE(sheet.actionButton()->isEnabled());

    // A failure stays shown, with the input, until the next attempt ends.
    runs->answer = PGError(PGError::Kind::server, "relation \"Orders\" already exists");
    // Pressing Enter in the field must start the action just as the button does; the answer set
    // above makes this attempt fail.
    emit sheet.newNameField()->returnPressed();
    ASSERT_TRUE(spin([&] { return bool(sheet.error()); }));
    EXPECT_EQ(sheet.error()->message, "relation \"Orders\" already exists");
    EXPECT_FALSE(sheet.isRunning());
    EXPECT_NE(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(sheet.newNameField()->text(), "Orders");

    // With the answer cleared the next run succeeds, and only then is the dialog accepted. Both
    // attempts end up in the list, in order.
    runs->answer.reset();
    sheet.newNameField()->setText("orders_old");
    sheet.run();
    ASSERT_TRUE(spin([&] { return sheet.result() == QDialog::Accepted; }));
    EXPECT_EQ(runs->statements, (QStringList{"ALTER TABLE public.orders RENAME TO \"Orders\"",
                                             "ALTER TABLE public.orders RENAME TO orders_old"}));
}

TEST(SchemaActionSheet, OptionsTitlesAndExplanationsPerEngine) {
    {
        SchemaActionSheet sheet(idleSession(),
                                SchemaAction::make(Kind::truncate, table("public", "orders")),
                                runner(std::make_shared<Runs>()));
        ASSERT_TRUE(sheet.cascadeToggle() && sheet.restartIdentityToggle());
        // The boxes are ticked in the opposite order to the SQL: RESTART IDENTITY must come before
        // CASCADE whichever was chosen first.
        sheet.cascadeToggle()->setChecked(true);
        sheet.restartIdentityToggle()->setChecked(true);
        EXPECT_EQ(sheet.previewText(), "TRUNCATE public.orders RESTART IDENTITY CASCADE;");
        EXPECT_EQ(sheet.title(), "Delete every row in “orders”?");
        sheet.copySQL();
        EXPECT_EQ(QApplication::clipboard()->text(),
                  "TRUNCATE public.orders RESTART IDENTITY CASCADE;");
    }
    {
        // The concurrent option is tested on a materialized view, the only kind of relation
        // PostgreSQL can refresh.
        SchemaActionSheet sheet(
            idleSession(),
            SchemaAction::make(Kind::refresh, table("public", "daily", SQLDialect::postgres,
                                                    RelationKind::materializedView)),
            runner(std::make_shared<Runs>()));
        ASSERT_TRUE(sheet.concurrentlyToggle());
        sheet.concurrentlyToggle()->setChecked(true);
        EXPECT_EQ(sheet.previewText(), "REFRESH MATERIALIZED VIEW CONCURRENTLY public.daily;");
        EXPECT_EQ(sheet.title(), "Refresh “daily”");
    }
    // Three engines times two kinds gives six sheets, none of which may offer the PostgreSQL
    // options. A toggle that doesn't apply is null, not merely hidden, so callers must check
    // before using it.
    for (DatabaseEngine engine :
         {DatabaseEngine::mssql, DatabaseEngine::sqlite, DatabaseEngine::mysql}) {
        for (Kind kind : {Kind::drop, Kind::truncate}) {
            SchemaActionSheet sheet(
                idleSession(engine),
                SchemaAction::make(kind, table("main", "orders", engine.dialect())),
                runner(std::make_shared<Runs>()));
            EXPECT_FALSE(sheet.cascadeToggle());
            EXPECT_FALSE(sheet.restartIdentityToggle());
        }
    }
    SchemaActionSheet users(
        idleSession(DatabaseEngine::mongodb),
        SchemaAction::make(Kind::drop, table("shop", "users", SQLDialect::mongodb)),
        runner(std::make_shared<Runs>()));
    EXPECT_EQ(users.title(), "Drop collection “users”?");
    EXPECT_EQ(users.explanation(),
              "Deletes the collection and all of its documents. This can’t be undone.");
    SchemaActionSheet emptied(
        idleSession(DatabaseEngine::mongodb),
        SchemaAction::make(Kind::truncate, table("shop", "users", SQLDialect::mongodb)),
        runner(std::make_shared<Runs>()));
    EXPECT_EQ(emptied.title(), "Delete every document in “users”?");
    EXPECT_EQ(emptied.explanation(),
              "Deletes the documents one by one (its indexes stay). This can’t be undone.");
    // A view in the same database keeps the general wording: no documents are lost, so the text
    // doesn't warn that the drop can't be undone.
    SchemaActionSheet view(
        idleSession(DatabaseEngine::mongodb),
        SchemaAction::make(Kind::drop,
                           table("shop", "recent", SQLDialect::mongodb, RelationKind::view)),
        runner(std::make_shared<Runs>()));
    EXPECT_EQ(view.title(), "Drop view “recent”?");
    EXPECT_EQ(view.explanation(), "Deletes the view. The tables it reads aren’t affected.");
}

QCoro::Task<void> connectSession(std::shared_ptr<DatabaseSession> session) {
    co_await session->connect();
}

// The statement goes straight to the primary connection, so the session is told to refresh its
// transaction state afterwards. The sheet's warning depends on that state.
QCoro::Task<void> execute(std::shared_ptr<DatabaseSession> session, QString sql) {
    co_await session->primary()->queryAll(sql);
    co_await session->refreshTransactionState();
}

// Only the session is real here. The runner is still the fake one and the action is never started,
// so no orders table has to exist on the server.
TEST(SchemaActionSheetMariaDB, AnOpenTransactionIsSaidToBeCommitted) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.setEngine(DatabaseEngine::mysql);
    p.host = host;
    // A missing port variable becomes 0, because converting an empty string to a number fails with
    // that value.
    p.port = env("VELTO_TEST_MARIADB_PORT").value_or(QString()).toInt();
    p.user = env("VELTO_TEST_MARIADB_USER").value_or(QString());
    p.database = env("VELTO_TEST_MARIADB_DATABASE").value_or(QString());
    p.sslMode = PGConnectionConfig::SSLMode::disable;
    p.readOnlyOverride = false;
    auto s =
        DatabaseSession::create(p, p.pgConfig(env("VELTO_TEST_MARIADB_PASSWORD"), std::nullopt));
    runTask(connectSession(s), 60s, "connect");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    SchemaActionSheet sheet(
        s, SchemaAction::make(Kind::truncate, table(p.database, "orders", SQLDialect::mysql)),
        runner(std::make_shared<Runs>()));
    // The warning is hidden through the block around the label, so the parent is checked. The
    // hidden flag is read instead of visibility because this sheet is never shown, and nothing in
    // it would count as visible.
    EXPECT_TRUE(sheet.transactionLabel()->parentWidget()->isHidden());
    EXPECT_EQ(sheet.explanation(), "Removes all rows at once and restarts AUTO_INCREMENT "
                                   "numbering. This can’t be undone, even in a transaction.");
    // The transaction starts after the sheet was built, so the warning has to follow the session
    // while the sheet exists, not just reflect the state at opening.
    runTask(execute(s, "BEGIN"));
    ASSERT_TRUE(spin([&] { return s->isInTransaction(); }));
    EXPECT_FALSE(sheet.transactionLabel()->parentWidget()->isHidden());
    EXPECT_EQ(sheet.transactionLabel()->text(),
              "MySQL runs this at once and commits your open transaction with it. Neither can be "
              "rolled back.");
    // Ends the transaction before disconnecting, so nothing stays open on the server.
    runTask(execute(s, "ROLLBACK"));
    s->disconnect();
}

} // namespace
