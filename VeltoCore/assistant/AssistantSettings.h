#pragma once

// What every assistant panel shares: where the API key is kept and whether there is one,
// the service's base URL, and the effort sent with every request ("assistantEffort" in the
// user defaults). The key itself lives only in the key store: never in the defaults, a file
// or a log.
//
// Hazards:
// - Main thread, which never waits for the keyring.
// - The key is read from the store once and then kept in memory (whether there is one, its
//   masked form, the clients made with it), so a redraw or a send never touches the keyring
//   (nor asks to unlock it). Saving and removing it reach the keyring off this thread.
// - The shared instance reads the key on a pool thread (KeyRead::inBackground): until the
//   answer comes hasKey() is false, then hasKeyChanged follows.

#include "VeltoCore/assistant/APIKeyStore.h"
#include "VeltoCore/assistant/ClaudeClient.h"
#include "VeltoCore/assistant/ClaudeEffort.h"
#include "platform/UserDefaults.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace velto {

class AssistantSettings : public QObject {
    Q_OBJECT
public:
    static inline const QString effortKey = QStringLiteral("assistantEffort");

    /// How the constructor learns whether a key is stored. In the background the store is read
    /// on a pool thread (the keyring's library loads and asks the session bus: tens of
    /// milliseconds), so only with a store any thread may use; the answer arrives through the
    /// event loop, and one that comes after setHasKey or saveKey is dropped.
    enum class KeyRead { atOnce, inBackground };

    /// session: the HTTP stack for clients; ClaudeNetwork::shared() when empty.
    AssistantSettings(std::shared_ptr<APIKeyStore> store, QUrl baseURL, UserDefaults& defaults,
                      std::shared_ptr<ClaudeNetwork> session = {}, KeyRead read = KeyRead::atOnce);

    /// The one instance: the keyring store, the service's endpoint, the standard defaults;
    /// or the one put in its place, so every panel and the settings window use one address.
    static AssistantSettings& shared();
    /// Main thread, before the first panel or settings window opens (a launch's own service
    /// address, tests); null restores the keyring one. The caller keeps it alive.
    static void replaceShared(AssistantSettings* settings);

    APIKeyStore& store() const { return *m_store; }
    const QUrl& baseURL() const { return m_baseURL; }

    bool hasKey() const { return m_hasKey; }
    /// Set by whoever removed the key from the store; drops the kept masked form.
    void setHasKey(bool hasKey);

    ClaudeEffort effort() const { return m_effort; }
    /// Written to the defaults on every call, also when unchanged.
    void setEffort(ClaudeEffort effort);

    /// A client for the key as read or saved; none without a key, with an empty one, or when
    /// the store failed.
    std::optional<ClaudeClient> makeClient() const;
    /// Trims the key, tests it against the service, stores it (off the window's thread), and
    /// gives the configured model's display name. A key the service refuses is never stored.
    /// Throws the service's ClaudeAPIError or the store's SecretStoreError.
    QCoro::Task<QString> saveKey(QString key);
    /// Removes the key from the store (off the window's thread), then setHasKey(false).
    /// Throws the store's SecretStoreError; the key stays then.
    QCoro::Task<void> removeKey();
    /// The first 7 characters, "…" and the last 4 of a key longer than 12; none otherwise,
    /// and while the key is unknown (not read yet, or its read failed).
    std::optional<QString> maskedKey() const;

    /// The mask rule on its own.
    static std::optional<QString> mask(const QString& key);

signals:
    void hasKeyChanged(bool hasKey);
    void effortChanged(ClaudeEffort effort);

private:
    void readKeyInBackground();
    /// The key as the store answered (none: nothing stored), known from now on.
    void know(std::optional<QString> key);

    std::shared_ptr<APIKeyStore> m_store;
    QUrl m_baseURL;
    UserDefaults& m_defaults;
    std::shared_ptr<ClaudeNetwork> m_session;
    bool m_hasKey = false;
    int m_keyChanges = 0; // setHasKey and saveKey calls, so a late background read yields
    ClaudeEffort m_effort = ClaudeEffort::medium;
    std::optional<std::optional<QString>> m_key; // outer: not read yet
};

} // namespace velto
