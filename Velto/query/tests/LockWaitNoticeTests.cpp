// The lock-wait notice and its texts: the holder sentence per engine, the milliseconds
// text, what the notice shows for a wait, and an UPDATE on the local PostgreSQL server
// blocked by a session idle in transaction, whose link selects that session's row.

#include "Velto/monitor/ActivityMonitorView.h"
#include "Velto/query/LockWaitNotice.h"

#include "PGClient/PGConnection.h"
#include "Velto/monitor/tests/PaneTestSupport.h"
#include "testsupport/ViewCheck.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

LockWait::Blocker blocker(int32_t pid, const char* application, const char* user, const char* state,
                          std::optional<double> seconds, const char* query = "") {
    LockWait::Blocker b;
    b.pid = pid;
    b.application = s(application);
    b.user = s(user);
    b.state = s(state);
    b.transactionSeconds = seconds;
    b.query = s(query);
    return b;
}

} // namespace

TEST(HolderText, PerEngineAndField) {
    const struct {
        LockWait::Blocker b;
        DatabaseEngine engine;
        const char* text;
    } rows[] = {
        {blocker(4242, "psql", "app_user", "idle in transaction", 125), DatabaseEngine::postgres,
         "Held by PID 4242 (psql), idle in transaction for 2m 5s"},
        {blocker(4242, "", "app_user", "idle in transaction", 125), DatabaseEngine::postgres,
         "Held by PID 4242 (app_user), idle in transaction for 2m 5s"},
        {blocker(4242, "", "", "", 0.4), DatabaseEngine::postgres, "Held by PID 4242"},
        {blocker(4242, "", "", "", std::nullopt), DatabaseEngine::mysql, "Held by connection 4242"},
        {blocker(4242, "", "", "", 1), DatabaseEngine::mssql, "Held by session 4242 for 1.0 s"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(holderText(row.b, row.engine), s(row.text));
    }
}

TEST(MillisecondsText, Table) {
    const struct {
        double ms;
        const char* text;
    } rows[] = {{0.5, "0.50 ms"}, {12.34, "12.3 ms"}, {999.9, "999.9 ms"},
                {1000, "1.0 s"},  {90000, "1m 30s"},  {7200000, "2h 0m"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(millisecondsText(row.ms), s(row.text));
    }
}

TEST(LockWaitNotice, ShowsTheFirstBlockerAndCountsTheRest) {
    QList<int32_t> shown;
    LockWaitNotice notice(offlinePaneSession(), [&](int32_t pid) { shown << pid; });
    EXPECT_TRUE(notice.targetLabel()->isHidden()) << "nothing before a wait";
    LockWait wait;
    wait.target = s("public.orders");
    wait.blockers = {
        blocker(4242, "psql", "", "idle in transaction", 125, "update orders\nset x=1"),
        blocker(4243, "", "", "", std::nullopt), blocker(4244, "", "", "", 3)};
    notice.setWait(wait);
    EXPECT_FALSE(notice.targetLabel()->isHidden());
    EXPECT_EQ(notice.targetLabel()->text(), s("Waiting for a lock on public.orders"));
    EXPECT_EQ(notice.holderLabel()->text(),
              s("Held by PID 4242 (psql), idle in transaction for 2m 5s (and 2 more)"));
    EXPECT_EQ(notice.queryLabel()->toolTip(), s("update orders\nset x=1"));
    EXPECT_EQ(notice.showButton()->text(), s("Show Session 4242 in Activity"));
    notice.showButton()->click();
    EXPECT_EQ(shown, QList<int32_t>{4242});

    wait.blockers.clear();
    notice.setWait(wait);
    EXPECT_TRUE(notice.targetLabel()->isHidden()) << "a wait without blockers shows nothing";
}

TEST(LockWaitNoticeLive, BlockedUpdateNamesItsHolder) {
    VELTO_REQUIRE_POSTGRES(server);
    auto session = DatabaseSession::create(server.profile, server.config);
    runTask(session->connect(), 60s, "connect");
    PGConnectionConfig psqlConfig = server.config;
    psqlConfig.applicationName = s("psql");
    auto holder = await(PGConnection::connect(psqlConfig, 10s, "psql"), "holder");
    const int32_t holderPid = firstCell(await(holder->query("SELECT pg_backend_pid()")))->toInt();
    const QString table = uniqueName("notice_orders").toLower();
    await(holder->queryAll(
              QString("CREATE TABLE %1 (id int primary key, total int); INSERT INTO %1 VALUES "
                      "(1, 0)")
                  .arg(table)),
          "create");
    await(holder->queryAll(QString("BEGIN; LOCK TABLE %1 IN SHARE MODE").arg(table)), "hold");
    auto blocked =
        session->primary()->query(QString("UPDATE %1 SET total = 2 WHERE id = 1").arg(table));

    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    ActivityMonitorView activity(monitor, nullptr);
    LockWaitNotice notice(session, [&](int32_t pid) {
        monitor->setSection(MonitorSection::sessions);
        monitor->setSelection({QString::number(pid)});
    });
    notice.resize(460, 140);
    notice.show();
    EXPECT_FALSE(notice.wait()) << "no look in the first second";
    ASSERT_TRUE(spinUntil([&] { return notice.wait().has_value(); }, 10s));
    EXPECT_EQ(notice.targetLabel()->text(), s("Waiting for a lock on public.") + table);
    ASSERT_EQ(notice.wait()->blockers.size(), 1);
    EXPECT_EQ(notice.wait()->blockers[0].pid, holderPid);
    EXPECT_TRUE(notice.holderLabel()->text().startsWith(
        s("Held by PID ") + QString::number(holderPid) + s(" (psql), idle in transaction")))
        << notice.holderLabel()->text().toStdString();

    // 125 seconds of holding, without waiting for them.
    LockWait aged = *notice.wait();
    aged.blockers[0].transactionSeconds = 125;
    notice.poller().stop();
    notice.setWait(aged);
    EXPECT_EQ(notice.holderLabel()->text(), s("Held by PID ") + QString::number(holderPid) +
                                                s(" (psql), idle in transaction for 2m 5s"));
    EXPECT_EQ(notice.showButton()->text(),
              s("Show Session ") + QString::number(holderPid) + s(" in Activity"));
    paneSnapshot(notice, s("query-lock-wait-notice"));
    velto::test::expectReadableEverywhere(notice, s("lock-wait notice"));

    activity.resize(1100, 400);
    activity.show();
    ASSERT_TRUE(spinUntil([&] { return monitor->lastUpdated().has_value(); }, 10s));
    notice.showButton()->click();
    EXPECT_EQ(monitor->selection(), QSet<QString>{QString::number(holderPid)});
    const QModelIndexList selected = activity.table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1) << "the holder's row is selected in the sessions table";
    EXPECT_EQ(selected[0].data(Qt::UserRole).toString(), QString::number(holderPid));

    await(holder->query("ROLLBACK"));
    await(std::move(blocked));
    await(holder->query(QString("DROP TABLE %1").arg(table)));
    session->disconnect();
}
