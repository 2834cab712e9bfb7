// Runs against a real gnome-keyring on a private session bus (tests/with-keyring.sh), and
// against a secrets service that never answers on a bus of its own (testsupport/KeyringBus.h).

#include "platform/SecretService.h"
#include "testsupport/KeyringBus.h"

#include <QElapsedTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace velto::platform;

namespace {

// A random account for each use keeps tests and repeated runs from finding one another's items in
// the shared keyring.
QString account() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

TEST(SecretService, MissingItemIsAbsent) {
    EXPECT_EQ(SecretService::lookup("com.example.velto-test", account()), std::nullopt);
    EXPECT_EQ(SecretService::label("com.example.velto-test", account()), std::nullopt);
    // Clearing what isn't there counts as done, so callers needn't look first.
    EXPECT_NO_THROW(SecretService::clear("com.example.velto-test", account()));
}

TEST(SecretService, StoreReplacesAndKeepsBytes) {
    const QString a = account();
    // The length is given because the bytes hold a null: 5 + 1 + 6 = 12. Without it the array
    // would end at "first", and a store that cut the secret there would go unnoticed.
    const QByteArray first("first\0secret", 12);
    SecretService::store("com.example.velto-test", a, "Label one", "desc", first);
    EXPECT_EQ(SecretService::lookup("com.example.velto-test", a), first);
    EXPECT_EQ(SecretService::label("com.example.velto-test", a), "Label one");

    // The same service and account, so this must replace the secret and the label together. The
    // dash also takes the label beyond ASCII.
    SecretService::store("com.example.velto-test", a, "Label — two", "desc", "second");
    EXPECT_EQ(SecretService::lookup("com.example.velto-test", a), QByteArray("second"));
    EXPECT_EQ(SecretService::label("com.example.velto-test", a), "Label — two");

    SecretService::clear("com.example.velto-test", a);
    EXPECT_EQ(SecretService::lookup("com.example.velto-test", a), std::nullopt);
}

TEST(SecretService, ServicesSeparateItemsOfOneAccount) {
    const QString a = account();
    SecretService::store("com.example.one", a, "L", "d", "1");
    SecretService::store("com.example.two", a, "L", "d", "2");
    EXPECT_EQ(SecretService::lookup("com.example.one", a), QByteArray("1"));
    EXPECT_EQ(SecretService::lookup("com.example.two", a), QByteArray("2"));
    // Clearing one service's item must leave the other's, although the account is the same.
    SecretService::clear("com.example.one", a);
    EXPECT_EQ(SecretService::lookup("com.example.one", a), std::nullopt);
    EXPECT_EQ(SecretService::lookup("com.example.two", a), QByteArray("2"));
}

TEST(SecretService, DescriptionChangeLeavesOneItem) {
    const QString a = account();
    SecretService::store("com.example.velto-test", a, "L", "old description", "1");
    // The description isn't part of an item's identity. If it were, this would add a second item
    // beside the first, and one could be left after the clear.
    SecretService::store("com.example.velto-test", a, "L", "new description", "2");
    SecretService::clear("com.example.velto-test", a);
    EXPECT_EQ(SecretService::lookup("com.example.velto-test", a), std::nullopt)
        << "no older item may survive the replacement";
}

TEST(SecretService, KeyringRestartedUnderTheProcessIsFoundAgain) {
    // The shared proxy stayed bound to the first daemon's unique name: after a restart every
    // call said "The name :1.4 was not provided by any .service files" until the app restarted.
    const QString a = account();
    SecretService::store("com.example.velto-test", a, "L", "d", "before");
    // Held in a local until the test ends, so it outlives every call made below.
    auto second = velto::test::restartKeyringDaemon();
    ASSERT_TRUE(second) << "the keyring daemon could not be restarted";
    // Reads what was stored before the restart, so the call has to reach the new daemon and find
    // the old item. The store, lookup and clear that follow show that writing works again too.
    EXPECT_EQ(SecretService::lookup("com.example.velto-test", a), QByteArray("before"));
    SecretService::store("com.example.velto-test", a, "L", "d", "after");
    EXPECT_EQ(SecretService::lookup("com.example.velto-test", a), QByteArray("after"));
    SecretService::clear("com.example.velto-test", a);
    EXPECT_EQ(SecretService::lookup("com.example.velto-test", a), std::nullopt);
}

TEST(SecretService, CallToAServiceThatNeverAnswersEndsWhenCancelled) {
    // A keyring that took the call and never answered held it until D-Bus gave up, 25 s.
    velto::test::SilentKeyring silent;
    ASSERT_TRUE(silent.failure().isEmpty()) << silent.failure().toStdString();
    struct Row {
        const char* name;
        std::function<void()> call;
    } rows[] = {
        {"lookup", [] { SecretService::lookup("com.example.velto-test", account()); }},
        {"store", [] { SecretService::store("com.example.velto-test", account(), "L", "d", "s"); }},
        {"clear", [] { SecretService::clear("com.example.velto-test", account()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Shared between this thread and the stopper, which captures its own pointer, so the token
        // lives as long as either needs it.
        auto cancel = std::make_shared<SecretCancel>();
        std::thread stopper([cancel] {
            // The delay gives the call time to be under way, so the cancel has to interrupt a wait
            // and not merely prevent a start.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel->cancel();
        });
        QElapsedTimer waited;
        waited.start();
        // Stays empty when the call returns without throwing, and an empty value differs from the
        // cancelled code, so that fails the row as well.
        std::optional<std::int32_t> code;
        try {
            // The calls take no token argument: the scope applies it to what is called while the
            // scope lives. It ends with the try block, so no row's token reaches the next.
            SecretService::CancelScope scope(cancel);
            row.call();
        } catch (const SecretServiceError& e) {
            code = e.code();
        }
        // A std::thread must be joined before it's destroyed, or the program terminates.
        stopper.join();
        EXPECT_EQ(code, SecretService::cancelledErrorCode);
        // Well above the 300 ms before the cancel and well below the 25 s D-Bus limit, so only a
        // cancelled wait passes.
        EXPECT_LT(waited.elapsed(), 5000) << "the call outlived its cancel";
    }
    // A token cancelled before the call stops it before it asks anything.
    auto cancelled = std::make_shared<SecretCancel>();
    cancelled->cancel();
    SecretService::CancelScope scope(cancelled);
    try {
        SecretService::lookup("com.example.velto-test", account());
        ADD_FAILURE() << "a cancelled token's call went ahead";
    } catch (const SecretServiceError& e) {
        EXPECT_EQ(e.code(), SecretService::cancelledErrorCode);
    }
}
