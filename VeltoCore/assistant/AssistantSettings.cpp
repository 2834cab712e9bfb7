#include "VeltoCore/assistant/AssistantSettings.h"

#include "VeltoCore/assistant/ClaudeAPI.h"
#include "VeltoCore/assistant/KeychainAPIKeyStore.h"
#include "VeltoCore/connections/SecretCalls.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPointer>

namespace velto {

namespace {

// The stored key; none inside the outer when nothing is stored, and absent when the store
// failed (a locked keyring: the key is then unknown, not missing).
std::optional<std::optional<QString>> readKey(APIKeyStore& store) {
    try {
        return std::optional<std::optional<QString>>(store.load());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

void AssistantSettings::know(std::optional<QString> key) {
    const bool found = key.has_value();
    m_key = std::move(key);
    if (found != m_hasKey) {
        m_hasKey = found;
        emit hasKeyChanged(found);
    }
}

void AssistantSettings::readKeyInBackground() {
    // The answer goes through the application object, so it finds out on the main thread
    // whether this instance is still there. On the keyring's own thread, which the quit never
    // waits for: a keyring that never answers held the global pool, and the application's end
    // waited for it.
    SecretCalls::start(
        [self = QPointer<AssistantSettings>(this), store = m_store, changes = m_keyChanges] {
            const std::optional<std::optional<QString>> key = readKey(*store);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, key, changes] {
                    if (self && self->m_keyChanges == changes && key) {
                        self->know(*key);
                    }
                },
                Qt::QueuedConnection);
        });
}

AssistantSettings::AssistantSettings(std::shared_ptr<APIKeyStore> store, QUrl baseURL,
                                     UserDefaults& defaults, std::shared_ptr<ClaudeNetwork> session,
                                     KeyRead read)
    : m_store(std::move(store)), m_baseURL(std::move(baseURL)), m_defaults(defaults),
      m_session(std::move(session)) {
    if (read == KeyRead::atOnce) {
        if (auto key = readKey(*m_store)) {
            m_key = std::move(*key);
            m_hasKey = m_key->has_value();
        }
    } else {
        readKeyInBackground();
    }
    m_effort = ClaudeEfforts::fromRawValue(m_defaults.stringValue(effortKey).value_or(QString()))
                   .value_or(ClaudeEffort::medium);
}

namespace {

AssistantSettings* g_replacement = nullptr;

} // namespace

AssistantSettings& AssistantSettings::shared() {
    if (g_replacement) {
        return *g_replacement;
    }
    // Lives for the process; the keyring is read off the main thread.
    static AssistantSettings* settings =
        new AssistantSettings(std::make_shared<KeychainAPIKeyStore>(), ClaudeAPI::defaultBaseURL(),
                              UserDefaults::standard(), {}, KeyRead::inBackground);
    return *settings;
}

void AssistantSettings::replaceShared(AssistantSettings* settings) {
    g_replacement = settings;
}

void AssistantSettings::setHasKey(bool hasKey) {
    ++m_keyChanges;
    if (hasKey) {
        m_key.reset(); // unknown until read again
    } else {
        m_key = std::optional<QString>();
    }
    if (m_hasKey != hasKey) {
        m_hasKey = hasKey;
        emit hasKeyChanged(hasKey);
    }
}

void AssistantSettings::setEffort(ClaudeEffort effort) {
    m_defaults.set(effortKey, ClaudeEfforts::rawValue(effort).toStdString());
    if (m_effort != effort) {
        m_effort = effort;
        emit effortChanged(effort);
    }
}

std::optional<ClaudeClient> AssistantSettings::makeClient() const {
    if (!m_key || !*m_key || (*m_key)->isEmpty()) {
        return std::nullopt;
    }
    return ClaudeClient{**m_key, m_baseURL, m_session};
}

QCoro::Task<QString> AssistantSettings::saveKey(QString key) {
    const QString trimmed = key.trimmed();
    const ClaudeClient client{trimmed, m_baseURL, m_session};
    const QString name = co_await client.modelDisplayName(ClaudeAPI::model);
    const QPointer<AssistantSettings> self(this);
    const QFuture<void> saved = SecretCalls::run<void>(
        [store = m_store, trimmed] { store->save(trimmed); }, m_store->answersAtOnce(), {},
        QStringLiteral("The keyring hasn’t saved the assistant’s API key yet"));
    co_await saved;
    if (self) {
        ++m_keyChanges;
        know(trimmed);
    }
    co_return name;
}

QCoro::Task<void> AssistantSettings::removeKey() {
    const QPointer<AssistantSettings> self(this);
    const QFuture<void> removed =
        SecretCalls::run<void>([store = m_store] { store->remove(); }, m_store->answersAtOnce());
    co_await removed;
    if (self) {
        setHasKey(false);
    }
}

std::optional<QString> AssistantSettings::mask(const QString& key) {
    if (key.size() <= 12) {
        return std::nullopt;
    }
    return key.left(7) + QStringLiteral("…") + key.right(4);
}

std::optional<QString> AssistantSettings::maskedKey() const {
    if (!m_key || !*m_key) {
        return std::nullopt;
    }
    return mask(**m_key);
}

} // namespace velto
