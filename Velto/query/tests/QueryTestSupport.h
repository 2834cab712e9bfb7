#pragma once

// What the query tab tests share: sessions on the local PostgreSQL server and on
// temporary SQLite files, an editor surface that stands in for the text view, and waits
// on the model's run and find tasks.

#include "Velto/query/QueryEditorModel.h"

#include "VeltoUI/editor/SQLEditorSurface.h"

#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace velto::test {

/// A session on the local PostgreSQL server, connected; none when the server is not set.
std::shared_ptr<DatabaseSession>
postgresSession(ConnectionEnvironment environment = ConnectionEnvironment::none);
/// A session on the local MariaDB server, connected; none when the server is not set.
std::shared_ptr<DatabaseSession>
mariadbSession(ConnectionEnvironment environment = ConnectionEnvironment::none);
/// A session on the local Redis server, connected; none when the server is not set.
std::shared_ptr<DatabaseSession> redisSession();
/// A connected session on a scripted MongoDB peer on loopback (MongoClient/tests/MongoPeer.h):
/// no user, TLS off, `database` the current one.
std::shared_ptr<DatabaseSession> mongoPeerSession(int port, const QString& database);
/// A connected session on an SQLite file.
std::shared_ptr<DatabaseSession>
sqliteSession(const QString& path, ConnectionEnvironment environment = ConnectionEnvironment::none);

/// Skips (fails in CI) when the PostgreSQL test server is not running.
#define VELTO_REQUIRE_PG_SESSION(var, ...)                                                         \
    auto var = ::velto::test::postgresSession(__VA_ARGS__);                                        \
    if (!var) {                                                                                    \
        if (::velto::test::inCI()) {                                                               \
            FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";                 \
        }                                                                                          \
        GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";              \
    }

/// The text view's part, without widgets: text, selection and the error mark.
class FakeSurface : public SQLEditorSurface {
public:
    QString text;
    TextRange selection;
    std::optional<TextRange> errorMark;
    int errorMarkCalls = 0;

    QString surfaceText() const override { return text; }
    void setSurfaceText(const QString& t) override { text = t; }
    TextRange surfaceSelection() const override { return selection; }
    void selectAndReveal(TextRange range) override { selection = range; }
    void focusSurface() override {}
    void openCompletion() override {}
    void closeCompletion() override {}
    bool replaceAsEdit(TextRange range, const QString& t) override;
    void setErrorMark(std::optional<TextRange> range) override {
        errorMark = range;
        ++errorMarkCalls;
    }
    std::optional<TextRange> currentStatementRange() const override { return std::nullopt; }
    void rehighlight() override {}
    void placeholderChanged() override {}
};

/// A model with a fake surface attached, holding `text`.
struct Tab {
    std::unique_ptr<QueryEditorModel> model;
    std::unique_ptr<FakeSurface> surface;
    QueryEditorModel* operator->() { return model.get(); }
    /// Replaces the text as the user would (text change callbacks run).
    void type(const QString& text);
    void select(qsizetype from, qsizetype to) { surface->selection = {from, to}; }
};
Tab makeTab(std::shared_ptr<DatabaseSession> session, const QString& text,
            const QString& title = QStringLiteral("Query 1"));

/// Waits for the model's run task to end (a long text's reading before it included).
void awaitRun(QueryEditorModel& model,
              std::chrono::milliseconds timeout = std::chrono::seconds(60));
/// Waits for the model's latest find to be applied.
void awaitFind(QueryEditorModel& model);
/// Spins the event loop until `done` holds; fails the test after `timeout`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

/// The first cell of a one-statement read on the meta connection.
std::optional<QString> scalar(DatabaseSession& session, const QString& sql);

/// Seven rows of an integer, a boolean, a jsonb and a varchar column (id, even, tags, name)
/// with NULLs (tags of 3, name of 6) and names each copy format must quote: O'Brien, a,b
/// and C:\tmp for ids 1, 2 and 4, "name n" for the others.
inline const QString kSevenMixedRows =
    QStringLiteral("SELECT g AS id, g % 2 = 0 AS even,\n"
                   "       CASE WHEN g = 3 THEN NULL ELSE jsonb_build_object('n', g) END AS tags,\n"
                   "       (CASE g WHEN 1 THEN 'O''Brien' WHEN 2 THEN 'a,b' WHEN 4 THEN 'C:\\tmp'\n"
                   "               WHEN 6 THEN NULL ELSE 'name ' || g END)::varchar AS name\n"
                   "FROM generate_series(1, 7) AS g ORDER BY g");

/// Statuses of the runs, as "done", "failed", … in list order.
QStringList statusNames(const QList<StatementRunRef>& runs);

} // namespace velto::test
