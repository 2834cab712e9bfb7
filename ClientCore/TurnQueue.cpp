/*
 * Passes one connection's turn between coroutines. m_busy marks it taken and m_waiters keeps the
 * suspended callers in order; acquire and beginSection both leave with the turn, and release
 * resumes the next waiter or frees it.
 */
#include "ClientCore/TurnQueue.h"

#include "ClientCore/IdCounter.h"

namespace velto {

TurnQueue::TurnQueue(const void* connection, const SerialQueue& queue)
    : m_connection(connection), m_context(queue.context()) {}

bool TurnQueue::isHolder(const std::optional<ExclusiveHolder>& holder) const {
    return holder && holder->connection == m_connection && m_section &&
           holder->section == *m_section;
}

Turn& Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        // A turn still held here goes back first; overwriting m_turns would leave its queue busy
        // for good.
        release();
        m_turns = std::exchange(other.m_turns, nullptr);
    }
    return *this;
}

void Turn::release() {
    if (TurnQueue* turns = std::exchange(m_turns, nullptr)) {
        turns->release();
    }
}

QCoro::Task<Turn> TurnQueue::acquire(std::optional<ExclusiveHolder> holder) {
    if (isHolder(holder)) {
        co_return Turn();
    }
    if (m_busy) {
        // Handed over with m_busy still set.
        co_await Wait{this};
    } else {
        m_busy = true;
    }
    co_return Turn(this);
}

QCoro::Task<int64_t> TurnQueue::beginSection() {
    if (m_busy) {
        co_await Wait{this};
    } else {
        m_busy = true;
    }
    const int64_t id = nextID();
    // Set only after the wait: earlier, it would replace the id of the section still running and
    // shut its holder out.
    m_section = id;
    co_return id;
}

void TurnQueue::endSection() {
    // Cleared first, so a holder naming this section no longer matches once the hook runs.
    m_section.reset();
    release();
}

void TurnQueue::release() {
    if (m_releaseHook) {
        m_releaseHook();
    }
    if (!m_waiters.empty()) {
        std::coroutine_handle<> next = m_waiters.front();
        m_waiters.pop_front();
        QMetaObject::invokeMethod(
            m_context, [next] { next.resume(); }, Qt::QueuedConnection);
        return;
    }
    m_busy = false;
}

} // namespace velto
