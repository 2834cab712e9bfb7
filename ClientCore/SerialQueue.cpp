#include "ClientCore/SerialQueue.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <mutex>
#include <thread>
#include <vector>

namespace velto {

namespace {

thread_local QObject* t_queueContext = nullptr;

// Threads whose queue was destroyed on the thread itself: they can't join themselves, so
// they are joined and deleted later from another thread, or at exit.
class Reaper {
public:
    ~Reaper() { reap(); }
    void add(QThread* thread, QObject* context) {
        std::lock_guard lock(m_mutex);
        m_threads.push_back({thread, context});
    }
    void reap() {
        std::vector<std::pair<QThread*, QObject*>> done;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_threads.begin(); it != m_threads.end();) {
                if (it->first != QThread::currentThread()) {
                    done.push_back(*it);
                    it = m_threads.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto [thread, context] : done) {
            thread->wait();
            delete context;
            delete thread;
        }
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<QThread*, QObject*>> m_threads;
};

Reaper& reaper() {
    static Reaper instance;
    return instance;
}

struct ExitHooks {
    std::mutex mutex;
    std::vector<std::function<void()>> hooks;
};

// Never destroyed: a queue's thread may still run its hooks while the process exits and
// tears its statics down.
ExitHooks& exitHooks() {
    static ExitHooks* const instance = new ExitHooks;
    return *instance;
}

void runExitHooks() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(exitHooks().mutex);
        hooks = exitHooks().hooks;
    }
    for (const auto& hook : hooks) {
        hook();
    }
}

} // namespace

QObject* currentThreadContext() {
    if (t_queueContext) {
        return t_queueContext;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        return app;
    }
    return nullptr;
}

SerialQueue::SerialQueue(const QString& label)
    : m_label(label), m_thread(new QThread), m_context(new QObject) {
    reaper().reap();
    m_thread->setObjectName(label);
    m_context->moveToThread(m_thread);
    QObject* context = m_context;
    QObject::connect(
        m_thread, &QThread::started, m_context, [context] { t_queueContext = context; },
        Qt::DirectConnection);
    m_thread->start();
}

void SerialQueue::addThreadExitHook(std::function<void()> hook) {
    std::lock_guard lock(exitHooks().mutex);
    exitHooks().hooks.push_back(std::move(hook));
}

void SerialQueue::runOnPool(std::function<void()> work) {
    QThreadPool::globalInstance()->start([work = std::move(work)] {
        work();
        runExitHooks();
    });
}

void SerialQueue::runDetached(std::function<void()> work) {
    std::thread([work = std::move(work)] {
        work();
        runExitHooks();
    }).detach();
}

SerialQueue::~SerialQueue() {
    if (isCurrent()) {
        runExitHooks();
    } else {
        QMetaObject::invokeMethod(
            m_context, [] { runExitHooks(); }, Qt::BlockingQueuedConnection);
    }
    m_thread->quit();
    if (isCurrent()) {
        // The last holder let go on the queue itself: the thread finishes the current
        // event and is joined later from elsewhere.
        reaper().add(m_thread, m_context);
        return;
    }
    m_thread->wait();
    // The thread has ended, so its objects may be deleted from here.
    delete m_context;
    delete m_thread;
    reaper().reap();
}

} // namespace velto
