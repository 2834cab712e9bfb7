#include "VeltoCore/assistant/AssistantSettings.h"

#include "VeltoCore/assistant/ClaudeAPI.h"
#include "VeltoCore/assistant/KeychainAPIKeyStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace velto {

namespace {

bool storeHasKey(APIKeyStore& store) {
    try {
        return store.load().has_value();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void AssistantSettings::readKeyInBackground() {
    // The answer goes through the application object, so it finds out on the main thread
    // whether this instance is still there.
    QThreadPool::globalInstance()->start(
        [self = QPointer<AssistantSettings>(this), store = m_store, changes = m_keyChanges] {
            const bool found = storeHasKey(*store);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, found, changes] {
                    if (self && self->m_keyChanges == changes && found != self->m_hasKey) {
                        self->m_hasKey = found;
                        emit self->hasKeyChanged(found);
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
        m_hasKey = storeHasKey(*m_store);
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
    m_masked.reset();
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
    std::optional<QString> key;
    try {
        key = m_store->load();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!key || key->isEmpty()) {
        return std::nullopt;
    }
    return ClaudeClient{*key, m_baseURL, m_session};
}

QCoro::Task<QString> AssistantSettings::saveKey(QString key) {
    const QString trimmed = key.trimmed();
    const ClaudeClient client{trimmed, m_baseURL, m_session};
    const QString name = co_await client.modelDisplayName(ClaudeAPI::model);
    m_store->save(trimmed);
    ++m_keyChanges;
    m_masked = mask(trimmed);
    if (!m_hasKey) {
        m_hasKey = true;
        emit hasKeyChanged(true);
    }
    co_return name;
}

std::optional<QString> AssistantSettings::mask(const QString& key) {
    if (key.size() <= 12) {
        return std::nullopt;
    }
    return key.left(7) + QStringLiteral("…") + key.right(4);
}

std::optional<QString> AssistantSettings::maskedKey() const {
    if (!m_masked) {
        try {
            const std::optional<QString> key = m_store->load();
            m_masked = key ? mask(*key) : std::nullopt;
        } catch (const std::exception&) {
            // Not kept: the next look may find the keyring unlocked.
            return std::nullopt;
        }
    }
    return *m_masked;
}

} // namespace velto
