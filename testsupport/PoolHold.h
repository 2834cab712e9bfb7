#pragma once

// Keeps every thread of the global pool busy until released, so that work started on the
// pool meanwhile waits its turn: a test can then act while that work is surely under way.

#include <QSemaphore>
#include <QThreadPool>

#include <utility>

namespace velto::test {

class PoolHold {
public:
    PoolHold() {
        QThreadPool* pool = QThreadPool::globalInstance();
        m_threads = pool->maxThreadCount();
        for (int i = 0; i < m_threads; ++i) {
            pool->start([this] {
                m_started.release();
                m_go.acquire();
                m_left.release();
            });
        }
        m_started.acquire(m_threads);
    }
    ~PoolHold() { release(); }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;
    // Returns once every held thread is out of the semaphores: woken but still inside
    // acquire() as they went, one now and then waited on for ever and held the process's
    // exit.
    void release() {
        const int threads = std::exchange(m_threads, 0);
        m_go.release(threads);
        m_left.acquire(threads);
    }

private:
    int m_threads = 0;
    QSemaphore m_started, m_go, m_left;
};

} // namespace velto::test
