/*
 * Gives tests live sessions on five kinds of database and the means to drive an editor model
 * without widgets. Each session factory fills a profile, from environment variables or from its
 * arguments, and passes it with a connection config to one helper that blocks until the connection
 * attempt ends. makeTab then joins such a session to a model and a fake surface. The waits turn
 * the model's asynchronous run and find work into calls that return when it is over, so a test can
 * act, wait and then check results in order.
 */
#include "Velto/query/tests/QueryTestSupport.h"

#include "SQLiteClient/SQLiteConnection.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace velto::test {

namespace {

// A failed connection is recorded with ADD_FAILURE, which lets the function go on and return its
// value, where a fatal assertion would need a void function. The session comes back even then, so
// a non-null pointer does not prove that it is connected.
std::shared_ptr<DatabaseSession> connected(ConnectionProfile profile, PGConnectionConfig config) {
    auto session = DatabaseSession::create(profile, config);
    runTask(session->connect(), std::chrono::seconds(30), "connect");
    if (session->state().kind != DatabaseSession::State::Kind::connected) {
        ADD_FAILURE() << "session did not connect: "
                      << (session->state().error ? session->state().error->message.toStdString()
                                                 : std::string("no error"));
    }
    return session;
}

} // namespace

std::shared_ptr<DatabaseSession> postgresSession(ConnectionEnvironment environment) {
    const auto host = env("VELTO_TEST_PG_HOST");
    const auto port = env("VELTO_TEST_PG_PORT");
    const auto user = env("VELTO_TEST_PG_USER");
    const auto database = env("VELTO_TEST_PG_DATABASE");
    // One missing variable of the four is enough to return null, which callers read as "no server
    // here" and not as a failure. The password is not part of this check: it is read later and
    // passed on as it is, set or not.
    if (!host || !port || !user || !database) {
        return nullptr;
    }
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Query test");
    profile.host = *host;
    // QString::toInt gives 0 for text that is not a number, so a malformed port shows up as a
    // failed connection and not as a null session.
    profile.port = port->toInt();
    profile.user = *user;
    profile.database = *database;
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    profile.environment = environment;
    // The environment decides read-only mode by default; these tests write.
    profile.readOnlyOverride = false;
    // The config is derived from the profile, so this call has to come after the last field is
    // set.
    return connected(profile, profile.pgConfig(env("VELTO_TEST_PG_PASSWORD"), std::nullopt));
}

std::shared_ptr<DatabaseSession> mariadbSession(ConnectionEnvironment environment) {
    const auto host = env("VELTO_TEST_MARIADB_HOST");
    const auto port = env("VELTO_TEST_MARIADB_PORT");
    const auto user = env("VELTO_TEST_MARIADB_USER");
    const auto database = env("VELTO_TEST_MARIADB_DATABASE");
    if (!host || !port || !user || !database) {
        return nullptr;
    }
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(DatabaseEngine::mysql);
    profile.host = *host;
    profile.port = port->toInt();
    profile.user = *user;
    profile.database = *database;
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    profile.environment = environment;
    profile.readOnlyOverride = false;
    return connected(profile, profile.pgConfig(env("VELTO_TEST_MARIADB_PASSWORD"), std::nullopt));
}

// Takes its port from the caller and reads no environment variables, so it has no null result to
// check for.
std::shared_ptr<DatabaseSession> mongoPeerSession(int port, const QString& database) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Scripted MongoDB");
    profile.setEngine(DatabaseEngine::mongodb);
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = port;
    profile.database = database;
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    return connected(profile, profile.pgConfig(QString(), std::nullopt));
}

std::shared_ptr<DatabaseSession> redisSession() {
    const auto host = env("VELTO_TEST_REDIS_HOST");
    const auto port = env("VELTO_TEST_REDIS_PORT");
    const auto user = env("VELTO_TEST_REDIS_USER");
    const auto password = env("VELTO_TEST_REDIS_USER_PASSWORD");
    // Here the password is required too, unlike for the PostgreSQL and MariaDB sessions.
    if (!host || !port || !user || !password) {
        return nullptr;
    }
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Cache");
    profile.setEngine(DatabaseEngine::redis);
    profile.host = *host;
    profile.port = port->toInt();
    profile.user = *user;
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    return connected(profile, profile.pgConfig(password, std::nullopt));
}

std::shared_ptr<DatabaseSession> sqliteSession(const QString& path,
                                               ConnectionEnvironment environment) {
    // The session opens existing files only: make the file first.
    auto open = [](QString p) -> QCoro::Task<void> {
        auto made = co_await SQLiteConnection::open(p, false, true, QStringLiteral("fixture"));
        co_await made->close();
    };
    // Blocks until the file's own connection is closed again, so the session below does not meet a
    // half-made file.
    runTask(open(path), std::chrono::seconds(30), "create the SQLite file");
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(DatabaseEngine::sqlite);
    profile.filePath = path;
    profile.environment = environment;
    profile.readOnlyOverride = false;
    // The path travels in the profile alone; the config stays at its defaults.
    return connected(profile, PGConnectionConfig());
}

// Changes only the stored text. It neither moves the selection nor tells the model, so a test that
// needs the change callbacks goes through Tab::type.
bool FakeSurface::replaceAsEdit(TextRange range, const QString& t) {
    text.replace(range.lower, range.length(), t);
    return true;
}

void Tab::type(const QString& newText) {
    // What the text view does after the user's edit: store it, then tell the controller.
    surface->text = newText;
    // Stored before the callback runs, so a callback that reads the text finds the new one.
    model->editor().storeText(newText);
    if (model->editor().onTextChange) {
        model->editor().onTextChange();
    }
}

Tab makeTab(std::shared_ptr<DatabaseSession> session, const QString& text, const QString& title) {
    Tab tab;
    tab.model =
        std::make_unique<QueryEditorModel>(QUuid::createUuid(), std::move(session), title, text);
    // The surface lives on the heap because the model is given its raw address below: returning or
    // moving the Tab moves the pointer, not the surface.
    tab.surface = std::make_unique<FakeSurface>();
    tab.surface->text = text;
    tab.model->editor().attachView(tab.surface.get());
    return tab;
}

// The two waits each get the full timeout, so a call can last up to about twice as long as it
// says.
void awaitRun(QueryEditorModel& model, std::chrono::milliseconds timeout) {
    // A long text's statements are read on a pool thread before its run task starts.
    waitUntil([&] { return !model.isRunning(); }, timeout);
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(model.runTask()), timeout, "run task");
}

void awaitFind(QueryEditorModel& model) {
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    // A delayed search stores its task only when it starts: wait out the pause first.
    waitUntil([&] { return true; }, std::chrono::milliseconds(200));
    runTask(wait(model.findTask()), std::chrono::seconds(30), "find");
}

// Tests the condition before the clock, so a condition that already holds returns true without
// running any events, even with a zero timeout.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) {
            return false;
        }
        // A nested loop and not a sleep: timers, queued signals and coroutines of this thread go
        // on while it waits. The timer ends each pass after about 5 ms so the condition is looked
        // at again.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

std::optional<QString> scalar(DatabaseSession& session, const QString& sql) {
    const PGStatementResult result = runTask(session.readQuery(sql, std::nullopt));
    if (result.rowCount == 0 || result.columns.isEmpty()) {
        return std::nullopt;
    }
    // row(0) names the chunk that holds the first row and the row's place in it, and the cell is
    // read through both.
    const auto [chunk, row] = result.row(0);
    return chunk->value(row, 0);
}

QStringList statusNames(const QList<StatementRunRef>& runs) {
    QStringList names;
    for (const StatementRunRef& run : runs) {
        // There is no default case: a kind without a case here would add no name, and the list
        // would come out shorter than the runs.
        switch (run->status().kind) {
        case StatementRun::Status::Kind::done:
            names << "done";
            break;
        case StatementRun::Status::Kind::failed:
            names << "failed";
            break;
        case StatementRun::Status::Kind::queued:
            names << "queued";
            break;
        case StatementRun::Status::Kind::running:
            names << "running";
            break;
        case StatementRun::Status::Kind::cancelled:
            names << "cancelled";
            break;
        case StatementRun::Status::Kind::skipped:
            names << "skipped";
            break;
        }
    }
    return names;
}

} // namespace velto::test
