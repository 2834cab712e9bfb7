/*
 * Gives compare tests an AppModel that lives in a temporary folder and, on top of it, a PostgreSQL
 * fixture with two slightly different databases. Small helpers turn the client's futures into
 * blocking calls by running them through runTask, so set-up and checks read in sequence.
 * PostgresCompare creates the databases, saves two profiles, connects a session and hands it to
 * the model, whose phases and opened queries it records. Teardown goes the other way: the model
 * stops and lets go before the session disconnects and the databases are dropped.
 */
#pragma once

// An application model on a temporary folder with a scripted presenter, and two databases
// of the local PostgreSQL test server that a compare tab can tell apart.

#include "Velto/app/AppModel.h"
#include "Velto/app/AppPresenter.h"
#include "Velto/compare/SchemaCompareModel.h"
#include "VeltoCore/connections/InMemorySecretStore.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "platform/UserDefaults.h"

#include "PGClient/PGConnection.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

namespace velto {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. The names are indexed by the enum's integer value and must keep its order: kind 3 with
// text "no route" prints as failed "no route". A new kind needs a new entry.
inline void PrintTo(const SchemaCompareModel::Phase& phase, std::ostream* out) {
    static const char* const kinds[] = {"idle", "reading", "compared", "failed"};
    *out << kinds[int(phase.kind)] << " \"" << phase.text.toStdString() << '"';
}
} // namespace velto

namespace velto::test {

/// Answers the panels with the paths set beforehand and records what they proposed.
class ScriptedPresenter final : public AppPresenter {
public:
    // Calls `done` before returning, so the caller's continuation runs inside this call. An unset
    // openPath is passed on as no choice, a set one as a list of one file.
    void chooseFiles(const QString& message, const QStringList&,
                     std::function<void(std::optional<QStringList>)> done) override {
        messages.append(message);
        done(openPath ? std::optional<QStringList>(QStringList{*openPath}) : std::nullopt);
    }
    void chooseNewFile(const QString& proposedName, const QString&, const QStringList& types,
                       std::function<void(std::optional<QString>)> done) override {
        proposed.append(proposedName);
        proposedTypes.append(types);
        done(savePath);
    }
    void showAlert(const QString&, const QString&) override {}
    void showError(const QString&) override {}
    void beep() override {}
    void noteRecentDocument(const QString&) override {}

    // Set these before the action that asks for a file, since the answer is given at once.
    std::optional<QString> openPath;
    std::optional<QString> savePath;
    QStringList messages, proposed;
    QList<QStringList> proposedTypes;
};

struct CompareFixture {
    // The data folder is redirected before AppModel is built, so a lookup of XDG_DATA_HOME during
    // construction already lands in the temporary folder.
    CompareFixture() : defaults(dir.filePath("config/defaults.json")) {
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
        AppModel::Environment env;
        env.defaults = &defaults;
        env.supportDirectory = dir.filePath("data/Velto");
        env.secrets = std::make_shared<InMemorySecretStore>();
        env.presenter = &presenter;
        env.exportTrustRoots = [](const QString&, std::int64_t) -> std::optional<QString> {
            return std::nullopt;
        };
        env.exportTrustRootsAtStart = false;
        env.executableDirectory = dir.filePath("bin");
        app = std::make_unique<AppModel>(std::move(env));
    }
    ~CompareFixture() {
        // The app goes first, while the redirected variable and the objects it points to still
        // exist. An empty old value counts as unset, so a variable that was set but empty is
        // removed.
        app.reset();
        if (m_oldDataHome.isEmpty()) {
            qunsetenv("XDG_DATA_HOME");
        } else {
            qputenv("XDG_DATA_HOME", m_oldDataHome);
        }
    }

    // Order matters: `defaults` takes its path from `dir`, and `app` holds pointers to `defaults`
    // and `presenter`, so it comes after them.
    QTemporaryDir dir;
    UserDefaults defaults;
    ScriptedPresenter presenter;
    std::unique_ptr<AppModel> app;

private:
    QByteArray m_oldDataHome;
};

// Takes the pointer by value so that the coroutine's frame keeps the session alive while it is
// suspended.
inline QCoro::Task<void> connectSession(std::shared_ptr<DatabaseSession> session) {
    co_await session->connect();
}

// Unset variables become an empty string or port 0, while the password stays an optional. The 10
// second connect limit is shorter than runTask's 15, so a slow server is reported by the client
// first.
inline std::shared_ptr<DatabaseConnection> connectPG(const QString& database, bool superuser) {
    PGConnectionConfig config;
    config.host = env("VELTO_TEST_PG_HOST").value_or(QString());
    config.port = env("VELTO_TEST_PG_PORT").value_or(QString()).toInt();
    config.user =
        env(superuser ? "VELTO_TEST_PG_SUPERUSER" : "VELTO_TEST_PG_USER").value_or(QString());
    config.password = env(superuser ? "VELTO_TEST_PG_SUPERPASSWORD" : "VELTO_TEST_PG_PASSWORD");
    config.database = database;
    config.applicationName = QStringLiteral("velto-compare-test");
    auto future = PGConnection::connect(config, std::chrono::seconds(10), QStringLiteral("cmp"));
    // The future is a parameter, not a capture: parameters are kept in the coroutine's frame,
    // captures in the lambda object.
    return runTask(
        [](QFuture<std::shared_ptr<PGConnection>> f)
            -> QCoro::Task<std::shared_ptr<DatabaseConnection>> { co_return co_await f; }(future),
        std::chrono::seconds(15), "connect");
}

inline QList<PGStatementResult> execPG(const std::shared_ptr<DatabaseConnection>& connection,
                                       const QString& sql) {
    return runTask(
        [](QFuture<QList<PGStatementResult>> f) -> QCoro::Task<QList<PGStatementResult>> {
            co_return co_await f;
        }(connection->queryAll(sql)),
        std::chrono::seconds(60), "statement");
}

inline void closePG(const std::shared_ptr<DatabaseConnection>& connection) {
    runTask([](QFuture<void> f) -> QCoro::Task<void> { co_await f; }(connection->close()),
            std::chrono::seconds(10), "close");
}

/// Spins the event loop until `done` holds; fails after the timeout.
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns without
    // spinning, and it gets a last test after the final spin.
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        spinFor(std::chrono::milliseconds(5));
    }
    return true;
}

/// Two databases of the test server (shop has public.orders.note, its staging copy lacks it),
/// a connected session of shop named "shop", and a saved profile of another user on the
/// staging copy.
class PostgresCompare : public ::testing::Test {
protected:
    void SetUp() override {
        VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
        // The name goes unquoted into CREATE DATABASE, where PostgreSQL folds it to lower case.
        // Connecting and the datname lookup compare exactly, so "shopAB" would be created as
        // "shopab" and then not be found.
        shopDB = uniqueName("shop").toLower();
        stagingDB = shopDB + "_staging";
        // Despite its name this is the ordinary test user. It is connected to a third database
        // because PostgreSQL cannot drop the one a connection is using.
        admin = connectPG(env("VELTO_TEST_PG_DATABASE").value_or(QString()), false);
        for (const QString& name : {shopDB, stagingDB}) {
            execPG(admin, QStringLiteral("CREATE DATABASE %1").arg(name));
        }
        runOn(shopDB, "CREATE TABLE public.orders (id integer PRIMARY KEY, note text)");
        runOn(stagingDB, "CREATE TABLE public.orders (id integer PRIMARY KEY)");

        ConnectionProfile p;
        p.id = QUuid::createUuid();
        p.name = "shop";
        p.host = host;
        p.port = env("VELTO_TEST_PG_PORT").value_or(QString()).toInt();
        p.user = env("VELTO_TEST_PG_USER").value_or(QString());
        p.database = shopDB;
        p.sslMode = PGConnectionConfig::SSLMode::disable;
        p.readOnlyOverride = false;
        f.app->store().upsert(p, env("VELTO_TEST_PG_PASSWORD"));
        session =
            DatabaseSession::create(p, p.pgConfig(env("VELTO_TEST_PG_PASSWORD"), std::nullopt));
        runTask(connectSession(session));
        ASSERT_EQ(session->state(), DatabaseSession::State::connected());

        // Another user on the same server, saved with its password.
        ConnectionProfile other = p;
        // Host and port stay those of the copied profile, so both point to the same server. The
        // new id keeps the two profiles apart in the store.
        other.id = QUuid::createUuid();
        other.name = "staging admin";
        other.user = env("VELTO_TEST_PG_SUPERUSER").value_or(QString());
        other.database = stagingDB;
        f.app->store().upsert(other, env("VELTO_TEST_PG_SUPERPASSWORD"));
        adminProfile = other.id;

        model = SchemaCompareModel::create(session, std::nullopt, f.app.get());
        // Records the request instead of opening a tab, so a test can read the id, title and
        // script.
        model->setOpenQuery([this](const QUuid& id, const QString& title, const QString& sql) {
            opened.append({id, title, sql});
        });
        // Copies the phase at each signal, giving tests the sequence and not just the final state.
        // The phase before this connection is not in the list.
        QObject::connect(model.get(), &SchemaCompareModel::phaseChanged,
                         [this] { phases.append(model->phase()); });
    }
    // Also runs when SetUp ended early, hence the null checks. The model must finish its run
    // before it is released, and the session is disconnected before its database is dropped.
    void TearDown() override {
        if (model) {
            model->stop();
            waitUntil([this] { return !model->isRunning(); });
        }
        model.reset();
        if (session) {
            session->disconnect();
        }
        if (admin) {
            for (const QString& name : {shopDB, stagingDB}) {
                // IF EXISTS covers a SetUp that failed before both databases were made; FORCE ends
                // sessions still connected, which would otherwise make the drop fail.
                execPG(admin, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
            }
            closePG(admin);
        }
    }

    // A PostgreSQL connection belongs to one database, so each call opens its own. It is closed
    // before returning, to keep it out of later backend counts.
    void runOn(const QString& database, const QString& sql) {
        auto connection = connectPG(database, false);
        execPG(connection, sql);
        closePG(connection);
    }
    int backendsOn(const QString& database) {
        const auto results = execPG(
            admin, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '%1'")
                       .arg(database));
        // count(*) gives exactly one row. The -1 fallback can't equal a real count, so a missing
        // value never looks like zero connections.
        const auto [chunk, row] = results.last().row(0);
        return chunk->value(row, 0).value_or("-1").toInt();
    }
    /// The server drops a backend's row a moment after the client closed it.
    bool settlesAt(const QString& database, int count) {
        // Needs an exact match: settlesAt(stagingDB, 0) returns true once the last backend is
        // gone, or at once if there was none.
        return waitUntil([&] { return backendsOn(database) == count; }, std::chrono::seconds(5));
    }
    /// Compares and waits until the run has closed what it opened.
    void compareAndWait() {
        model->compare();
        // A failed ASSERT leaves only this helper; the calling test goes on unless it checks for a
        // fatal failure.
        ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }));
    }
    // Returns null when no difference has this id. The caller doesn't own the result and should
    // not keep it across another compare.
    const SchemaDifference* find(const QString& id) {
        for (const auto& d : model->differences()) {
            if (d.id == id) {
                return &d;
            }
        }
        return nullptr;
    }

    struct Opened {
        QUuid id;
        QString title;
        QString sql;
    };
    // Declared first and so destroyed last, because the model is given a raw pointer to its app.
    CompareFixture f;
    QString shopDB, stagingDB;
    std::shared_ptr<DatabaseConnection> admin;
    std::shared_ptr<DatabaseSession> session;
    std::shared_ptr<SchemaCompareModel> model;
    QUuid adminProfile;
    QList<Opened> opened;
    QList<SchemaCompareModel::Phase> phases;
};

} // namespace velto::test
