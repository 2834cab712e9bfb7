// Runs against a real gnome-keyring on a private session bus (platform/tests/with-keyring.sh).

#include "VeltoCore/assistant/AssistantSettings.h"
#include "VeltoCore/assistant/InMemoryAPIKeyStore.h"
#include "VeltoCore/assistant/KeychainAPIKeyStore.h"
#include "platform/SecretService.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velto {
namespace {

const QString kService = QStringLiteral("com.dunfeltix.Velto.anthropic-api-key");
const QString kAccount = QStringLiteral("default");

TEST(KeychainAPIKeyStore, OneItemUnderTheServiceAndAccount) {
    KeychainAPIKeyStore store;
    store.remove();
    EXPECT_EQ(store.load(), std::nullopt);
    store.remove(); // none is no error

    store.save(QStringLiteral("sk-ant-first"));
    store.save(QStringLiteral("sk-ant-zweitë-schlüssel"));
    EXPECT_EQ(store.load(), u"sk-ant-zweitë-schlüssel");
    EXPECT_EQ(platform::SecretService::lookup(kService, kAccount),
              QStringLiteral("sk-ant-zweitë-schlüssel").toUtf8());
    EXPECT_EQ(platform::SecretService::label(kService, kAccount), u"Velto — Anthropic API key");

    store.remove();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(platform::SecretService::lookup(kService, kAccount), std::nullopt);
}

TEST(KeychainAPIKeyStore, ASecretThatIsNotUTF8ReadsAsNoKeyAndStays) {
    platform::SecretService::store(kService, kAccount, QStringLiteral("x"), QStringLiteral("d"),
                                   QByteArray("\xff\xfe", 2));
    KeychainAPIKeyStore store;
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(platform::SecretService::lookup(kService, kAccount), QByteArray("\xff\xfe", 2));
    store.remove();
}

TEST(KeychainAPIKeyStore, SettingsShowTheKeptKeyMasked) {
    auto store = std::make_shared<KeychainAPIKeyStore>();
    store->save(QStringLiteral("sk-ant-api03-0123456789-tail"));
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    AssistantSettings settings(store, QUrl(), defaults);
    EXPECT_TRUE(settings.hasKey());
    EXPECT_EQ(settings.maskedKey(), u"sk-ant-…tail");
    ASSERT_TRUE(settings.makeClient());
    EXPECT_EQ(settings.makeClient()->apiKey, u"sk-ant-api03-0123456789-tail");
    store->remove();
}

TEST(InMemoryAPIKeyStore, LoadSaveRemove) {
    InMemoryAPIKeyStore store;
    EXPECT_EQ(store.load(), std::nullopt);
    store.save(QStringLiteral("k"));
    EXPECT_EQ(store.load(), u"k");
    store.remove();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(InMemoryAPIKeyStore(QStringLiteral("first")).load(), u"first");
}

} // namespace
} // namespace velto
