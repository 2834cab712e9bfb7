// A connection window whose saved password is in a keyring that takes the call and never
// answers, through the program's own keyring path (libsecret on a private session bus whose
// secrets service never replies, testsupport/KeyringBus.h).

#include "Velto/workspace/ConnectingView.h"
#include "Velto/workspace/PasswordPrompt.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connections/KeychainSecretStore.h"
#include "VeltoCore/connectionstrings/ConnectionString.h"
#include "testsupport/KeyringBus.h"
#include "testsupport/ViewCheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

struct KeyringWindowFixture : WorkspaceFixture {
    KeyringWindowFixture() {
        secrets = std::make_shared<KeychainSecretStore>();
        saved.id = QUuid::createUuid();
        saved.name = "Warehouse";
        // Never reached: these tests end before any connect, or fail it at once.
        saved.host = "127.0.0.1";
        saved.port = 1;
        saved.user = "alice";
        saved.database = "stock";
        saved.passwordStorage = PasswordStorage::keychain;
        saved.createdAt = QDateTime::currentDateTimeUtc();
    }

    /// Saves the profile as an earlier run did, its password (or none) in its keyring then.
    void saveEarlier(const ConnectionProfile& profile, const std::optional<QString>& password) {
        ConnectionStore earlier(dir.filePath("data/Velto/connections.json"),
                                std::make_shared<InMemorySecretStore>());
        earlier.upsert(profile, password);
    }

    std::unique_ptr<WorkspaceWindow> window(const QUuid& profileID) {
        WorkspaceWindow::Options o;
        o.configureModel = [this](WorkspaceModel::Environment& env) {
            env.defaults = &defaults;
            env.openTabs = &openTabs;
            env.clock = &clock;
            env.recordHistory = nullptr;
        };
        auto w = std::make_unique<WorkspaceWindow>(
            app(), WorkspaceWindowValue{profileID, QUuid::createUuid()}, o);
        w->resize(1000, 680);
        return w;
    }

    ConnectionProfile saved;
};

ConnectingView* connectingCard(WorkspaceWindow& w) {
    return w.content() ? w.content()->findChild<ConnectingView*>() : nullptr;
}

// The keyring's thread is free again: a call asked now ends at once.
bool keyringThreadIsFree() {
    QFuture<void> probe = SecretCalls::run<void>([] {});
    return waitUntil([&] { return probe.isFinished(); }, 3000);
}

} // namespace

TEST(KeyringWait, AKeyringThatNeverAnswersLeavesTheWindowPaintingUntilCancelEndsTheWait) {
    // The saved password was read on the window's thread: a keyring that took the call and
    // never answered held the window unpainted until D-Bus gave up, 25 s later.
    SilentKeyring silent;
    ASSERT_TRUE(silent.failure().isEmpty()) << silent.failure().toStdString();
    struct Row {
        const char* name;
        bool cancel; ///< else the window closes
    } rows[] = {{"Cancel", true}, {"closing the window", false}};
    KeyringWindowFixture f;
    f.saveEarlier(f.saved, QStringLiteral("kept in the keyring"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto window = f.window(f.saved.id);
        QElapsedTimer shown;
        shown.start();
        window->show();
        EXPECT_LT(shown.elapsed(), 1000) << "showing the window waited";
        ASSERT_TRUE(waitUntil([&] { return window->waitsForKeyring(); }, 5000));
        // The window's thread keeps turning while the keyring holds the read.
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(10);
        spinFor(400ms);
        tick.stop();
        EXPECT_GE(ticks, 20) << "the window's thread stalled";
        ConnectingView* card = connectingCard(*window);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->noticeLabel()->text(), "Waiting for the keyring…");
        EXPECT_TRUE(card->noticeLabel()->isVisible());
        if (row.cancel) {
            const QString dir = QCoreApplication::applicationDirPath() + "/snapshots/workspace";
            QDir().mkpath(dir);
            EXPECT_TRUE(window->grab().save(dir + "/waiting-for-the-keyring.png"));
            expectReadableEverywhere(*card, QStringLiteral("waiting for the keyring"));

            card->cancelButton()->click();
            ASSERT_TRUE(waitUntil(
                [&] { return window->shown() == WorkspaceWindow::Shown::password; }, 3000));
            EXPECT_FALSE(window->waitsForKeyring());
            // The password can be typed instead, for this connect.
            auto* prompt = qobject_cast<PasswordPrompt*>(window->content());
            ASSERT_TRUE(prompt);
            EXPECT_TRUE(prompt->field()->isEnabled());
        }
        window->close();
        EXPECT_LT(shown.elapsed(), 10000);
        // The keyring was asked to give the call up: what comes after it isn't held.
        EXPECT_TRUE(keyringThreadIsFree());
    }
}

TEST(KeyringWait, APasswordNeverSavedInTheKeyringIsNeverAskedFor) {
    // A trust sign-in saved "in the keyring" (an empty password), and an unsaved connection
    // given on the command line, asked the keyring at every connect, though nothing could be
    // there: a locked keyring asked to be unlocked at every launch, and one that didn't
    // answer held the start 25 s.
    SilentKeyring silent;
    ASSERT_TRUE(silent.failure().isEmpty()) << silent.failure().toStdString();
    KeyringWindowFixture f;
    ConnectionProfile trust = f.saved;
    trust.id = QUuid::createUuid();
    trust.name = "Trust";
    f.saveEarlier(trust, QString());
    const QUuid unsaved = f.app().addEphemeralProfile(
        ConnectionString::parse(QStringLiteral("postgresql://alice@127.0.0.1:1/stock")));
    for (const QUuid& id : {trust.id, unsaved}) {
        SCOPED_TRACE(id.toString().toStdString());
        EXPECT_FALSE(f.app().needsKeyringRead(id));
        auto window = f.window(id);
        QElapsedTimer shown;
        shown.start();
        window->show();
        EXPECT_LT(shown.elapsed(), 1000) << "showing the window waited";
        EXPECT_FALSE(window->waitsForKeyring());
        // The session is made at once, with the password the profile has.
        ASSERT_TRUE(waitUntil([&] { return window->session() != nullptr; }, 3000));
        EXPECT_EQ(window->session()->config().password,
                  id == trust.id ? std::optional<QString>(QString()) : std::nullopt);
        window->close();
    }
}
