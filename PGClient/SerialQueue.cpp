#include "PGClient/SerialQueue.h"

#include <QCoreApplication>

namespace velto {

namespace {
thread_local QObject* t_queueContext = nullptr;
}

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
    m_thread->setObjectName(label);
    m_context->moveToThread(m_thread);
    QObject* context = m_context;
    // Deferred deletes are still run after `finished`, on the thread itself.
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    QObject::connect(
        m_thread, &QThread::started, m_context, [context] { t_queueContext = context; },
        Qt::DirectConnection);
    m_thread->start();
}

SerialQueue::~SerialQueue() {
    m_thread->quit();
    if (isCurrent()) {
        // The last holder let go on the queue itself: the thread can't join itself, so
        // it finishes the current event and is deleted from its owner's loop.
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        return;
    }
    m_thread->wait();
    delete m_thread;
}

} // namespace velto
