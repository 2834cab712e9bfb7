#pragma once

// A connection's serial queue: one QThread, named after the queue's label
// ("velto.pg." + label, "velto.sqlite." + label, ...), running its own event loop.
// Every operation of the connection runs there, one event at a time, so the
// connection's state needs no lock. Coroutines that wait (socket notifiers, turns)
// suspend without holding the thread, so short operations are served meanwhile.
//
// How an engine uses it: post work with post(); inside a coroutine, `co_await
// queue.resumeHere()` moves the coroutine onto the queue. Never block the thread for
// long, except in engines whose library is blocking by nature (SQLite).

#include <QObject>
#include <QString>
#include <QThread>

#include <coroutine>
#include <functional>
#include <utility>

namespace velto {

/// Resumes the awaiting coroutine on the thread of `context` (queued, never inline).
struct ResumeOn {
    QObject* context;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        QMetaObject::invokeMethod(
            context, [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

/// The object through which work reaches the calling thread's event loop: the
/// application object on the main thread, a queue's context on a queue's thread,
/// null on any other thread.
QObject* currentThreadContext();

class SerialQueue {
public:
    /// Starts the thread; `label` names it (the OS shows its first 15 bytes).
    explicit SerialQueue(const QString& label);
    /// Stops the thread; from the queue's own thread it is left to finish on its own.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    /// Adds work that runs on every queue's thread just before the thread ends, from
    /// then on: libraries with per-thread state (TLS) free it here, since a QThread's
    /// end does not. Hooks are never removed; add each once per process.
    static void addThreadExitHook(std::function<void()> hook);
    /// Runs `work` on a pool thread, then the exit hooks there: a pool thread is no queue,
    /// so nothing else frees the per-thread state its work left (side connections of
    /// cancels, for one).
    static void runOnPool(std::function<void()> work);
    /// Runs `work` on a thread of its own, then the exit hooks there, and waits for it
    /// nowhere: for work that may block without end (a cancel sent to a server that
    /// stopped answering), which on the pool would hold the pool's wait at exit.
    static void runDetached(std::function<void()> work);

    QString label() const { return m_label; }
    /// The object living on the queue's thread; invoke work on it.
    QObject* context() const { return m_context; }
    QThread* thread() const { return m_thread; }
    /// True on the queue's own thread.
    bool isCurrent() const { return QThread::currentThread() == m_thread; }

    /// Runs `fn` on the queue, after the work posted before it.
    template <typename F>
    void post(F&& fn) const {
        QMetaObject::invokeMethod(m_context, std::forward<F>(fn), Qt::QueuedConnection);
    }
    /// `co_await queue.resumeHere()` continues the coroutine on the queue.
    ResumeOn resumeHere() const { return ResumeOn{m_context}; }

private:
    QString m_label;
    QThread* m_thread;
    QObject* m_context;
};

} // namespace velto
