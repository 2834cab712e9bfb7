// The health section's model: refused starts, one run at a time, the selection that
// follows filters and ignoring, ignored findings kept per profile and database across a
// restart, and the fix script.

#include "Velto/monitor/HealthCheckModel.h"

#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "VeltoCore/health/HealthCheckBodies.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"
#include "platform/UserDefaults.h"

#include <QCoroTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;
using Severity = HealthFinding::Severity;

namespace {

// Five tables without a key (t1…t5), and a sequence and wraparound finding when asked.
HealthCheck::Read recorded(std::shared_ptr<int> runs, bool mixed = false) {
    // Each call makes its own coroutine, but the captures live in the lambda object and not in the
    // coroutine's frame. The reader therefore has to outlive a read that is still suspended.
    return [runs, mixed](QString sql) -> QCoro::Task<PGStatementResult> {
        if (sql == HealthCheck::SQL::statisticsAge) {
            ++*runs;
            // A real read suspends: the run is still going when run() returns.
            co_await QCoro::sleepFor(1ms);
        }
        // Five rows of schema and table. The model turns them into the ids nokey:public.t1 to
        // nokey:public.t5, which nokey() below spells the same way.
        if (sql == HealthCheck::SQL::missingPrimaryKeys) {
            QList<QList<Cell>> rows;
            for (int i = 1; i <= 5; ++i) {
                rows.append({QStringLiteral("public"), QStringLiteral("t%1").arg(i)});
            }
            co_return result(2, rows);
        }
        // The first cell is not null, so the slow-queries check counts its extension as present in
        // the database. The pane tests answer null here and get that check skipped.
        if (sql.contains(QStringLiteral("pg_available_extensions"))) {
            co_return result(2, {{QStringLiteral("public"), QStringLiteral("t")}});
        }
        if (mixed && sql == HealthCheck::SQL::wraparound) {
            co_return result(3, {{QStringLiteral("public"), QStringLiteral("old"),
                                  QStringLiteral("1100000000")}});
        }
        if (mixed && sql == HealthCheck::SQL::deadRows) {
            co_return result(5, {{QStringLiteral("public"), QStringLiteral("d"),
                                  QStringLiteral("10000"), QStringLiteral("10000"), null}});
        }
        // Every query not matched above gets an empty result, so its check has no rows to report.
        co_return result(10, {});
    };
}

// Keeps the order of the findings, so comparing the result checks the order of the list as well as
// its members.
QStringList ids(const QList<HealthFinding>& findings) {
    QStringList out;
    for (const HealthFinding& f : findings) {
        out.append(f.id);
    }
    return out;
}

// Carries nothing but the id. That is enough for setIgnored(), which stores ids, and for naming a
// selection.
HealthFinding nokey(int i) {
    HealthFinding f;
    f.id = QStringLiteral("nokey:public.t%1").arg(i);
    return f;
}

// A connected session with a model that reads recorded rows. The model goes on using the defaults
// it gets by pointer, so the caller must declare them before this object.
struct LiveModel {
    std::shared_ptr<DatabaseSession> session;
    std::unique_ptr<HealthCheckModel> model;
    std::shared_ptr<int> runs = std::make_shared<int>(0);

    LiveModel(const PostgresServer& server, UserDefaults& defaults, bool mixed = false) {
        session = DatabaseSession::create(server.profile, server.config);
        runTask(session->connect(), 60s, "connect");
        model = std::make_unique<HealthCheckModel>(session, &defaults);
        // Has to come before the first run, or the checks would query the real server and find
        // whatever it holds.
        model->setRead(recorded(runs, mixed));
    }
    ~LiveModel() { session->disconnect(); }

    // run() returns while the first read is still suspended, so the end of the run has to be
    // waited for. A timeout is recorded as a failure and the test goes on.
    void check() {
        model->run();
        EXPECT_TRUE(spinUntil([&] { return !model->isRunning(); }, 30s));
    }
};

} // namespace

// The session is created and never connected, so this needs no server. The refusal is immediate:
// no events are processed between run() and the checks. The key is the profile's id in upper case
// without braces, then the database.
TEST(HealthCheckModel, NotConnectedRefusesTheStart) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    ConnectionProfile profile;
    profile.database = QStringLiteral("shop");
    auto session = DatabaseSession::create(profile, profile.pgConfig(std::nullopt, std::nullopt));
    HealthCheckModel model(session, &defaults);
    model.run();
    EXPECT_EQ(model.error(), QStringLiteral("Not connected."));
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.report());
    EXPECT_TRUE(model.visibleFindings().isEmpty());
    EXPECT_TRUE(model.groups().isEmpty());
    EXPECT_EQ(model.findingCount(Severity::suggestion), 0);
    EXPECT_EQ(model.selectedFinding(), std::nullopt);
    EXPECT_EQ(model.databaseName(), QStringLiteral("shop"));
    EXPECT_EQ(model.ignoredKey(), QStringLiteral("HealthIgnored.") +
                                      profile.id.toString(QUuid::WithoutBraces).toUpper() +
                                      QStringLiteral(".shop"));
}

// The two halves have scopes of their own, so the first model and store are gone before the second
// ones open the file. Only the file can carry the ignored ids across.
TEST(HealthCheckModel, IgnoringMovesTheSelectionAndPersists) {
    VELTO_REQUIRE_POSTGRES(server);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("defaults.json"));
    QString key;
    {
        UserDefaults defaults(file);
        LiveModel live(server, defaults);
        live.model->run();
        live.model->run(); // dropped: one is running
        EXPECT_TRUE(live.model->isRunning());
        EXPECT_TRUE(spinUntil([&] { return !live.model->isRunning(); }, 30s));
        // The second call came while the first read was suspended. Had it started a run of its
        // own, the count would be 2.
        EXPECT_EQ(*live.runs, 1);
        HealthCheckModel& m = *live.model;
        ASSERT_EQ(m.visibleFindings().size(), 5);
        EXPECT_EQ(m.selection(), nokey(1).id) << "the first listed finding";

        m.setSelection(nokey(3).id);
        m.setIgnored({nokey(3)}, true);
        // The selected t3 left the list, so the selection went to the finding after it.
        EXPECT_EQ(m.selection(), nokey(4).id);
        EXPECT_EQ(m.ignoredCount(), 1);
        EXPECT_EQ(m.findingCount(Severity::suggestion), 4);

        m.setSelection(nokey(5).id);
        m.setIgnored({nokey(4), nokey(5)}, true);
        // Nothing is listed after t5, so the selection falls back to the nearest one before it.
        // With t3, t4 and t5 ignored, that is t2.
        EXPECT_EQ(m.selection(), nokey(2).id);
        // Stopping to ignore never moves the selection.
        m.setIgnored({nokey(4)}, false);
        EXPECT_EQ(m.selection(), nokey(2).id);
        // While ignored findings are shown an ignored selection stays.
        m.setShowsIgnored(true);
        m.setIgnored({nokey(2)}, true);
        EXPECT_EQ(m.selection(), nokey(2).id);
        // All five are listed now, but t2, t3 and t5 are ignored, which leaves t1 and t4 to count.
        EXPECT_EQ(m.findingCount(Severity::suggestion), 2) << "ignored ones never count";
        key = m.ignoredKey();
        EXPECT_TRUE(key.endsWith(u'.' + *server.config.database));
        const std::optional<UserDefaults::Value> stored = defaults.value(key);
        ASSERT_TRUE(stored);
        // The ids were ignored in the order t3, t4, t5, t2, and t4 was taken out again. The stored
        // array is sorted, so it does not depend on the order of the clicks.
        EXPECT_EQ(*stored, UserDefaults::Value::parse(
                               R"(["nokey:public.t2","nokey:public.t3","nokey:public.t5"])"));
    }
    {
        // A restart: a fresh store over the same file, a fresh model.
        UserDefaults defaults(file);
        LiveModel live(server, defaults);
        EXPECT_TRUE(live.model->ignored().isEmpty()) << "nothing is loaded before a run";
        live.check();
        EXPECT_EQ(live.model->ignored(), (QSet<QString>{nokey(2).id, nokey(3).id, nokey(5).id}));
        // Only two are listed although the first model ended with ignored findings shown: that
        // switch does not come back with the ids.
        EXPECT_EQ(ids(live.model->visibleFindings()), (QStringList{nokey(1).id, nokey(4).id}));
        EXPECT_EQ(live.model->ignoredCount(), 3);
        // Ignoring the only visible findings leaves no selection.
        live.model->setIgnored(live.model->visibleFindings(), true);
        EXPECT_EQ(live.model->selection(), std::nullopt);
    }
}

TEST(HealthCheckModel, FiltersAndGroups) {
    VELTO_REQUIRE_POSTGRES(server);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    LiveModel live(server, defaults, true);
    live.check();
    HealthCheckModel& m = *live.model;
    // Critical wraparound first, then the warning dead rows, then the five suggestions.
    ASSERT_EQ(m.visibleFindings().size(), 7);
    EXPECT_EQ(m.selection(), QStringLiteral("wraparound:public.old"));
    // The selected wraparound finding is critical and drops out of the list, so the selection
    // moves to the first finding the filter leaves.
    m.setSeverity(Severity::warning);
    EXPECT_EQ(ids(m.visibleFindings()), QStringList{QStringLiteral("dead:public.d")});
    EXPECT_EQ(m.selection(), QStringLiteral("dead:public.d"));
    EXPECT_EQ(m.selectedFinding()->check, HealthFinding::Check::deadRows);
    m.setSeverity(std::nullopt);
    const QList<HealthCheckModel::Group> groups = m.groups();
    // One group for each check with findings: 1 wraparound, 1 dead rows and 5 missing keys make
    // the seven.
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].check, HealthFinding::Check::wraparound);
    EXPECT_EQ(groups[2].check, HealthFinding::Check::missingPrimaryKey);
    EXPECT_EQ(groups[2].findings.size(), 5);
    EXPECT_EQ(m.findingCount(Severity::critical), 1);
}

// Without a fix there is no script, whatever else is set. Title and caution become SQL comments,
// so the text can be run as it is. It has no newline at the end, unlike
// HealthActions::combinedFixScript().
TEST(HealthCheckModel, FixScriptHasTitleCautionAndFix) {
    HealthFinding f;
    f.title = QStringLiteral("T");
    EXPECT_EQ(HealthCheckModel::fixScript(f), std::nullopt);
    f.fix = QStringLiteral("F");
    EXPECT_EQ(HealthCheckModel::fixScript(f), QStringLiteral("-- T\nF"));
    f.caution = QStringLiteral("C");
    EXPECT_EQ(HealthCheckModel::fixScript(f), QStringLiteral("-- T\n-- C\nF"));
}
