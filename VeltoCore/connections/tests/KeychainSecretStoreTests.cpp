// Runs against a real gnome-keyring on a private session bus (platform/tests/with-keyring.sh).

#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connections/KeychainSecretStore.h"
#include "platform/SecretService.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Written out as literals, so the direct lookups below fail if the store starts filing items under
// other service names.
const QString kDatabaseService = "com.dunfeltix.Velto.database-password";
const QString kSSHService = "com.dunfeltix.Velto.ssh-password";

} // namespace

TEST(KeychainSecretStore, ItemsUnderTheTwoServiceNames) {
    KeychainSecretStore store;
    const QUuid id = QUuid::createUuid();
    // QUuid prints lower-case hex, so the upper-casing is part of the key: an item is only found
    // again under exactly this spelling.
    const QString account = id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(KeychainSecretStore::account(id), account);
    // A fresh random id has no item yet. That reads as nullopt, which keeps "nothing stored" apart
    // from an empty secret.
    EXPECT_EQ(store.secret(id, SecretKind::database), std::nullopt);

    // Both kinds share one account and differ only in the service. The umlauts check that the text
    // survives the trip through bytes.
    store.setSecret("pä55 wörd", id, SecretKind::database, "Orders");
    store.setSecret("key phrase", id, SecretKind::ssh, "bastion");
    EXPECT_EQ(store.secret(id, SecretKind::database), "pä55 wörd");
    EXPECT_EQ(store.secret(id, SecretKind::ssh), "key phrase");
    EXPECT_EQ(platform::SecretService::lookup(kDatabaseService, account), "pä55 wörd");
    EXPECT_EQ(platform::SecretService::lookup(kSSHService, account), "key phrase");
    EXPECT_EQ(platform::SecretService::label(kDatabaseService, account), "Velto — Orders");
    EXPECT_EQ(platform::SecretService::label(kSSHService, account), "Velto SSH — bastion");

    // Setting again replaces the one item and its label.
    store.setSecret("second", id, SecretKind::database, "Renamed");
    EXPECT_EQ(store.secret(id, SecretKind::database), "second");
    EXPECT_EQ(platform::SecretService::label(kDatabaseService, account), "Velto — Renamed");

    store.deleteSecret(id, SecretKind::database);
    EXPECT_EQ(store.secret(id, SecretKind::database), std::nullopt);
    EXPECT_EQ(store.secret(id, SecretKind::ssh), "key phrase") << "deleted separately";
    // Deleting what is already gone is no error, so callers need not look first.
    EXPECT_NO_THROW(store.deleteSecret(id, SecretKind::database));
    store.deleteSecret(id, SecretKind::ssh);
    EXPECT_EQ(store.secret(id, SecretKind::ssh), std::nullopt);
}

TEST(KeychainSecretStore, BytesThatAreNotUTF8ReadAsAbsent) {
    KeychainSecretStore store;
    const QUuid id = QUuid::createUuid();
    // Goes past the store, which only takes text. The bytes 0xff and 0xfe never occur in UTF-8, so
    // the item exists but cannot be decoded; the store has to answer nullopt and not a string with
    // replacement characters.
    platform::SecretService::store(kDatabaseService, KeychainSecretStore::account(id), "x", "d",
                                   QByteArray("\xff\xfe bad", 6));
    EXPECT_EQ(store.secret(id, SecretKind::database), std::nullopt);
    // An item the store cannot read can still be deleted through it, and the keyring is left
    // without leftovers.
    store.deleteSecret(id, SecretKind::database);
}

TEST(KeychainSecretStore, DeletingAProfileRemovesBothSecrets) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto secrets = std::make_shared<KeychainSecretStore>();
    ConnectionStore store(dir.path() + "/connections.json", secrets);
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = "Keyring";
    p.host = "h";
    p.port = 5432;
    p.createdAt = QDateTime::currentDateTimeUtc();
    store.upsert(p, QString("db-secret"));
    store.sshSecrets(p.id, p.displayName()).save("ssh-secret");
    // The save is queued on the keyring's thread; a call behind it waits for it.
    SecretCalls::run<void>([] {}).waitForFinished();
    EXPECT_EQ(store.password(p.id), "db-secret");
    EXPECT_TRUE(store.hasSSHSecret(p.id));

    store.remove(p.id);
    EXPECT_FALSE(store.profile(p.id));
    // Asks the keyring itself, because the store could report no password merely for having
    // forgotten the profile.
    const QString account = KeychainSecretStore::account(p.id);
    EXPECT_EQ(platform::SecretService::lookup(kDatabaseService, account), std::nullopt);
    EXPECT_EQ(platform::SecretService::lookup(kSSHService, account), std::nullopt);
}
