// The prompted-password life cycle against the local PostgreSQL test server
// (scripts/test-servers).

#include "AppModelTestSupport.h"

#include "VeltoCore/session/DatabaseSession.h"

#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

ConnectionProfile localServer(const QString& host, const QString& port, const QString& user,
                              const QString& database) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = "Local";
    p.host = host;
    p.port = port.toLongLong();
    p.user = user;
    p.database = database;
    p.createdAt = QDateTime::currentDateTimeUtc();
    p.passwordStorage = PasswordStorage::keychain;
    return p;
}

QCoro::Task<void> connect(std::shared_ptr<DatabaseSession> session) {
    co_await session->connect();
}

} // namespace

TEST(AppModelPostgres, PromptedPasswordsLiveAndDieWithTheirWindows) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_PG_PORT");
    VELTO_REQUIRE_ENV(user, "VELTO_TEST_PG_USER");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_PG_PASSWORD");
    VELTO_REQUIRE_ENV(database, "VELTO_TEST_PG_DATABASE");

    ModelFixture f;
    const ConnectionProfile profile = localServer(host, port, user, database);
    f.model->store().upsert(profile, std::nullopt);
    const int writesBefore = f.secrets->writes;

    // A wrong password: the server refuses with 28P01 and the typed password is forgotten.
    const QUuid w1 = QUuid::createUuid();
    f.model->storePromptedPassword("not-the-password", profile.id, true);
    auto first = f.model->session(profile.id, w1);
    ASSERT_TRUE(first);
    ASSERT_TRUE(f.model->registerWindow(w1, profile.id));
    runTask(connect(first));
    ASSERT_EQ(first->state().kind, DatabaseSession::State::Kind::failed);
    // libpq reports a refused login (28P01) by its message: no SQLSTATE at connect time.
    EXPECT_TRUE(first->state().error->isAuthenticationFailure())
        << first->state().error->message.toStdString();
    f.model->connectionFailed(w1);
    EXPECT_FALSE(f.model->sessions().contains(w1));
    EXPECT_FALSE(f.model->promptedPasswords().contains(profile.id));
    EXPECT_FALSE(f.model->passwordsToKeep().contains(profile.id));

    // The right one, kept: saved once, after the server accepted it.
    f.model->storePromptedPassword(password, profile.id, true);
    auto second = f.model->session(profile.id, w1);
    ASSERT_NE(second, first);
    runTask(connect(second));
    ASSERT_EQ(second->state().kind, DatabaseSession::State::Kind::connected);
    f.model->connectionSucceeded(profile.id);
    EXPECT_EQ(f.secrets->writes, writesBefore + 1);
    EXPECT_EQ(f.model->store().password(profile.id), password);

    // A second window of the same connection asks nothing and keeps nothing again.
    const QUuid w2 = QUuid::createUuid();
    EXPECT_FALSE(f.model->registerWindow(w2, profile.id));
    EXPECT_FALSE(f.model->needsPasswordPrompt(profile.id));
    auto third = f.model->session(profile.id, w2);
    EXPECT_EQ(third->config().password, password);
    runTask(connect(third));
    ASSERT_EQ(third->state().kind, DatabaseSession::State::Kind::connected);
    f.model->connectionSucceeded(profile.id);
    EXPECT_EQ(f.secrets->writes, writesBefore + 1);

    // Closing one window keeps the typed password; closing the last forgets it.
    f.model->closeWindow(w1);
    EXPECT_TRUE(f.model->promptedPasswords().contains(profile.id));
    f.model->closeWindow(w2);
    EXPECT_FALSE(f.model->promptedPasswords().contains(profile.id));
    EXPECT_TRUE(f.model->sessions().isEmpty());
}

TEST(AppModelPostgres, AFailureOtherThanAuthenticationKeepsTheTypedPassword) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    ModelFixture f;
    // Nothing listens on port 1 of the loopback host: the connection is refused.
    ConnectionProfile profile = localServer(host, "1", "nobody", "none");
    profile.passwordStorage = PasswordStorage::askEveryTime;
    f.model->store().upsert(profile, std::nullopt);
    f.model->storePromptedPassword("typed", profile.id, false);
    const QUuid w = QUuid::createUuid();
    auto session = f.model->session(profile.id, w);
    f.model->registerWindow(w, profile.id);
    runTask(connect(session));
    ASSERT_EQ(session->state().kind, DatabaseSession::State::Kind::failed);
    EXPECT_FALSE(session->state().error->isAuthenticationFailure());
    f.model->connectionFailed(w);
    EXPECT_EQ(f.model->promptedPasswords().value(profile.id), "typed");
    // A window without a session: nothing happens.
    f.model->connectionFailed(w);
    EXPECT_EQ(f.model->promptedPasswords().value(profile.id), "typed");
}
