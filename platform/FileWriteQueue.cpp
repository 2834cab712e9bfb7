/*
 * Keeps one slot per path, holding at most one waiting write and a busy mark, under a single
 * mutex. enqueue() starts a pool task only for an idle path; that task and flush() both go through
 * drain(), so whichever comes first does the writing. Writes run with the mutex released, and
 * m_idle wakes those waiting for a slot or a task to finish.
 */
#include "platform/FileWriteQueue.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace velto {

FileWriteQueue& FileWriteQueue::shared() {
    // Never destroyed: pool threads may still be finishing a write while statics go.
    static FileWriteQueue* queue = [] {
        auto* made = new FileWriteQueue;
        qAddPostRoutine([] { FileWriteQueue::shared().flushAll(); });
        return made;
    }();
    return *queue;
}

void FileWriteQueue::enqueue(const QString& path, std::function<void()> write) {
    QMutexLocker lock(&m_mutex);
    Slot& slot = m_slots[path];
    const bool started = slot.busy || slot.waiting;
    slot.waiting = std::move(write);
    if (started) {
        return; // the write under way, or the pool task already asked for, takes it
    }
    ++m_poolTasks;
    lock.unlock();
    QThreadPool::globalInstance()->start([this, path] {
        QMutexLocker poolLock(&m_mutex);
        drain(path, poolLock);
        --m_poolTasks;
        m_idle.wakeAll();
    });
}

FileWriteQueue::~FileWriteQueue() {
    flushAll();
    QMutexLocker lock(&m_mutex);
    // Empty slots aren't enough: a flush may have done the work of a task that has yet to run, and
    // that task still uses this object.
    while (m_poolTasks > 0) {
        m_idle.wait(&m_mutex);
    }
}

// Expects the lock held and returns with it held.
void FileWriteQueue::drain(const QString& path, QMutexLocker<QMutex>& lock) {
    for (;;) {
        auto it = m_slots.find(path);
        if (it == m_slots.end() || it->busy) {
            return;
        }
        if (!it->waiting) {
            m_slots.erase(it);
            m_idle.wakeAll();
            return;
        }
        std::function<void()> write = std::move(it->waiting);
        it->waiting = nullptr;
        it->busy = true;
        lock.unlock();
        write();
        lock.relock();
        // Looked up again because other paths may have been added while unlocked, which can move
        // the entries and invalidate the iterator.
        m_slots[path].busy = false;
        m_idle.wakeAll();
    }
}

void FileWriteQueue::flush(const QString& path) {
    QMutexLocker lock(&m_mutex);
    for (;;) {
        drain(path, lock);
        const auto it = m_slots.constFind(path);
        if (it == m_slots.cend()) {
            return;
        }
        // Another thread is writing; it may leave a newer write waiting for us.
        m_idle.wait(&m_mutex);
    }
}

void FileWriteQueue::flushAll() {
    QMutexLocker lock(&m_mutex);
    // Starts over from the first slot each time, since the table may change whenever the lock is
    // released.
    while (!m_slots.isEmpty()) {
        const QString path = m_slots.cbegin().key();
        lock.unlock();
        flush(path);
        lock.relock();
    }
}

} // namespace velto
