#pragma once

// Holds the write queue's writer of one path until it goes, so that a write queued behind it
// can only wait: a test sees that the caller returned before its file was written.

#include "platform/FileWriteQueue.h"

#include <QString>

#include <atomic>
#include <thread>

namespace velto::test {

class HeldWriter {
public:
    explicit HeldWriter(const QString& path) {
        FileWriteQueue::shared().enqueue(path, [this] {
            m_started = true;
            while (!m_released) {
                std::this_thread::yield();
            }
            m_done = true;
        });
        while (!m_started) {
            std::this_thread::yield();
        }
    }
    // Waits for the writer to let go: it reads this object until then.
    ~HeldWriter() {
        release();
        while (!m_done) {
            std::this_thread::yield();
        }
    }
    HeldWriter(const HeldWriter&) = delete;
    HeldWriter& operator=(const HeldWriter&) = delete;

    /// Lets the queued writes run.
    void release() { m_released = true; }

private:
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_done{false};
};

} // namespace velto::test
