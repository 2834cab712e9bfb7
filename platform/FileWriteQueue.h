#pragma once

// Writes of the application's state files off the main thread. Per path the writes run one
// at a time on a pool thread, and a write queued while another is under way replaces any
// write still waiting: the newest snapshot wins, and an older one never lands after it.
//
// Hazard: a queued write is still only in memory. Whoever reads the file back, or is about
// to end the process, calls flush() first.

#include <QHash>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <functional>

namespace velto {

class FileWriteQueue {
public:
    FileWriteQueue() = default;
    /// Flushes, and waits for the pool tasks it started.
    ~FileWriteQueue();
    FileWriteQueue(const FileWriteQueue&) = delete;
    FileWriteQueue& operator=(const FileWriteQueue&) = delete;

    /// The one queue of the process; writes still queued when the application object goes
    /// are flushed then.
    static FileWriteQueue& shared();

    /// Queues `write` (encode and write the file; it must not throw) for `path`, dropping
    /// a write for the path that has not begun yet. Returns at once; any thread.
    void enqueue(const QString& path, std::function<void()> write);
    /// Returns once nothing is queued or under way for `path`; a waiting write runs on the
    /// calling thread. Any thread.
    void flush(const QString& path);
    /// flush() for every path.
    void flushAll();

private:
    struct Slot {
        std::function<void()> waiting;
        bool busy = false;
    };
    // Runs the path's waiting writes until none is left; returns at once when another
    // thread is writing the path (it takes the waiting one next).
    void drain(const QString& path, QMutexLocker<QMutex>& lock);

    QMutex m_mutex;
    QWaitCondition m_idle;
    QHash<QString, Slot> m_slots;
    int m_poolTasks = 0; // started and not yet returned
};

} // namespace velto
