#include "VeltoCore/connections/SecretCalls.h"

#include <QThreadPool>

namespace velto {

SecretCallStop::SecretCallStop() : m_cancel(std::make_shared<platform::SecretCancel>()) {}

void SecretCallStop::stop() {
    std::vector<std::weak_ptr<detail::PendingSecretCall>> calls;
    {
        std::lock_guard lock(m_mutex);
        if (std::exchange(m_stopped, true)) {
            return;
        }
        calls.swap(m_calls);
    }
    // Settled first: the keyring's own answer to the cancel must not win the race and end the
    // wait as a keyring failure. Outside the lock: settling wakes the waiting coroutine's
    // watcher, never this object.
    for (const auto& weak : calls) {
        if (auto call = weak.lock()) {
            call->abandon();
        }
    }
    m_cancel->cancel();
}

bool SecretCallStop::isStopped() const {
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

bool SecretCallStop::add(std::weak_ptr<detail::PendingSecretCall> call) {
    std::lock_guard lock(m_mutex);
    if (m_stopped) {
        return false;
    }
    // Settled calls' entries go as new ones come, so a long-lived stop holds few.
    std::erase_if(m_calls, [](const auto& weak) { return weak.expired(); });
    m_calls.push_back(std::move(call));
    return true;
}

namespace SecretCalls {

void start(std::function<void()> work) {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("velto.keyring"));
        made->setMaxThreadCount(1);
        return made;
    }();
    pool->start(std::move(work));
}

namespace {

std::mutex unsavedLock;
int64_t lastMark = 0;
std::vector<std::pair<int64_t, QString>>& unsaved() {
    static auto* marks = new std::vector<std::pair<int64_t, QString>>;
    return *marks;
}

} // namespace

int64_t markUnsaved(QString what) {
    std::lock_guard lock(unsavedLock);
    unsaved().emplace_back(++lastMark, std::move(what));
    return lastMark;
}

void clearUnsaved(int64_t mark) {
    std::lock_guard lock(unsavedLock);
    std::erase_if(unsaved(), [mark](const auto& entry) { return entry.first == mark; });
}

QStringList unsavedWrites() {
    std::lock_guard lock(unsavedLock);
    QStringList lines;
    for (const auto& [mark, what] : unsaved()) {
        lines << what;
    }
    return lines;
}

} // namespace SecretCalls

} // namespace velto
