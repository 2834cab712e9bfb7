/*
 * Holds one locked record of the current run, through which another thread can interrupt it. After
 * begin registers a run, offer posts an intent and returns the transport to wake; the handler set
 * by install, or takeLeave, then consumes that intent. Stopped ids are kept apart from that
 * record, so reset doesn't forget them.
 */
#include "RedisClient/RunControl.h"

#include "RedisClient/protocol/RESPReader.h"

#include "transport/WireTransport.h"

#include <algorithm>

namespace velto {

RunControl::State RunControl::state() const {
    std::lock_guard guard(m_stateLock);
    return m_state;
}

void RunControl::begin(Activity activity, const QString& killWord, int64_t run,
                       WireTransport* transport) {
    std::lock_guard guard(m_stateLock);
    m_state = State{activity, killWord, run, Intent::none, transport, false};
}

void RunControl::reset() {
    std::lock_guard guard(m_stateLock);
    m_state = State{};
}

void RunControl::stop(int64_t run) {
    std::lock_guard guard(m_stoppedLock);
    if (std::find(m_stopped.begin(), m_stopped.end(), run) != m_stopped.end()) {
        return;
    }
    m_stopped.push_back(run);
    // A 65th distinct id pushes out the oldest, for which isStopped then answers false.
    if (m_stopped.size() > stoppedLimit) {
        m_stopped.pop_front();
    }
}

bool RunControl::isStopped(int64_t run) const {
    std::lock_guard guard(m_stoppedLock);
    return std::find(m_stopped.begin(), m_stopped.end(), run) != m_stopped.end();
}

WireTransport* RunControl::offer(Intent intent, int64_t run) {
    std::lock_guard guard(m_stateLock);
    // Matching the id keeps a late cancel off the next run: with run 8 registered, an offer for 7
    // changes nothing.
    if (m_state.activity == Activity::idle || m_state.run != run || m_state.transport == nullptr) {
        return nullptr;
    }
    m_state.intent = intent;
    return m_state.transport;
}

bool RunControl::takeLeave() {
    std::lock_guard guard(m_stateLock);
    // Shares `left` with the interrupt handler, so only one of them claims the RESET for a run.
    if (m_state.intent == Intent::leave && !m_state.left) {
        m_state.left = true;
        m_state.intent = Intent::none;
        return true;
    }
    m_state.intent = Intent::none;
    return false;
}

bool RunControl::hasLeft() const {
    std::lock_guard guard(m_stateLock);
    return m_state.left;
}

void RunControl::install(WireTransport& transport) {
    // The handler lives in the transport, so the transport outlives every call of it.
    WireTransport* t = &transport;
    // The handler captures `this`, so this object must outlive its use by the transport.
    transport.setOnInterrupt([this, t] {
        Intent intent;
        {
            std::lock_guard guard(m_stateLock);
            intent = m_state.intent;
            if (intent == Intent::leave && m_state.left) {
                m_state.intent = Intent::none;
                return;
            }
            if (intent == Intent::leave) {
                m_state.left = true;
            }
            m_state.intent = Intent::none;
        }
        // Works on the copied intent with the lock released, so a slow write can't block state or
        // offer.
        switch (intent) {
        case Intent::none:
            return;
        case Intent::leave:
            t->write(encodeCommands({{RedisArgument(QByteArrayLiteral("RESET"))}}));
            return;
        case Intent::drop:
            throw Dropped{};
        }
    });
}

} // namespace velto
