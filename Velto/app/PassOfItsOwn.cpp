#include "Velto/app/PassOfItsOwn.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace velto {

namespace {

// Passes of the main thread's event loop so far: each begins with the dispatcher's awake.
int g_passes = 0;
// The pass the last step ran in: two steps due together (a window's start and its view's)
// take a pass each.
int g_stepRanIn = -1;

void countPasses() {
    static const bool linked = [] {
        auto* dispatcher = QAbstractEventDispatcher::instance(
            QCoreApplication::instance() ? qApp->thread() : nullptr);
        return dispatcher &&
               QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [] { ++g_passes; });
    }();
    (void)linked;
}

// One step on its way: its two timers, then as many passes as it takes to find one in which
// the window didn't paint before it and no other step ran (a few at most; a window that
// paints in every pass is animating, and the step runs after all).
class Step : public QObject {
public:
    Step(QObject* owner, QPointer<QWidget> widget, std::function<void()> step)
        : QObject(owner), m_widget(std::move(widget)), m_step(std::move(step)) {
        countPasses();
        QTimer::singleShot(1, Qt::PreciseTimer, this, [this] {
            // The window the widget sits in by now; its paint comes before the next timers.
            if (m_widget) {
                m_window = m_widget->window();
                m_window->installEventFilter(this);
            }
            QTimer::singleShot(1, Qt::PreciseTimer, this, [this] { run(); });
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::UpdateRequest) {
            m_paintedIn = g_passes;
        }
        return false;
    }

private:
    void run() {
        if ((m_paintedIn == g_passes || g_stepRanIn == g_passes) && m_deferred < 3) {
            ++m_deferred;
            QTimer::singleShot(1, Qt::PreciseTimer, this, [this] { run(); });
            return;
        }
        if (m_window) {
            m_window->removeEventFilter(this);
        }
        deleteLater();
        g_stepRanIn = g_passes;
        std::exchange(m_step, nullptr)();
    }

    QPointer<QWidget> m_widget;
    QPointer<QWidget> m_window;
    std::function<void()> m_step;
    int m_paintedIn = -1;
    int m_deferred = 0;
};

} // namespace

void runInPassOfItsOwn(QObject* context, std::function<void()> step) {
    QPointer<QWidget> widget = qobject_cast<QWidget*>(context);
    new Step(context, widget, std::move(step));
}

void PassOfItsOwn::await_suspend(std::coroutine_handle<> coroutine) const {
    // Owned by the application, so the coroutine resumes even when the window is gone.
    new Step(QCoreApplication::instance(), window, [coroutine] { coroutine.resume(); });
}

void runOnceFrameShown(QObject* context, std::function<void()> step) {
    QTimer::singleShot(kFrameShownDelay, Qt::PreciseTimer, context, std::move(step));
}

} // namespace velto
