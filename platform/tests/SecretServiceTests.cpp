// Runs against a real gnome-keyring on a private session bus (tests/with-keyring.sh).

#include "platform/SecretService.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace velto::platform;

namespace {

QString account() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

TEST(SecretService, MissingItemIsAbsent) {
    EXPECT_EQ(SecretService::lookup("com.example.velto-test", account()), std::nullopt);
    EXPECT_EQ(SecretService::label("com.example.velto-test", account()), std::nullopt);
    EXPECT_NO_THROW(SecretService::clear("com.example.velto-test", account()));
}

TEST(SecretService, StoreReplacesAndKeepsBytes) {
    const QString a = account();
    const QByteArray first("first\0secret", 12);
    SecretService::store("com.example.velto-test", a, "Label one", "desc", first);
    EXPECT_EQ(SecretService::lookup("com.example.velto-test", a), first);
    EXPECT_EQ(SecretService::label("com.example.velto-test", a), "Label one");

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
    SecretService::clear("com.example.one", a);
    EXPECT_EQ(SecretService::lookup("com.example.one", a), std::nullopt);
    EXPECT_EQ(SecretService::lookup("com.example.two", a), QByteArray("2"));
}

TEST(SecretService, DescriptionChangeLeavesOneItem) {
    const QString a = account();
    SecretService::store("com.example.velto-test", a, "L", "old description", "1");
    SecretService::store("com.example.velto-test", a, "L", "new description", "2");
    SecretService::clear("com.example.velto-test", a);
    EXPECT_EQ(SecretService::lookup("com.example.velto-test", a), std::nullopt)
        << "no older item may survive the replacement";
}
