#include "Velto/app/PassOfItsOwn.h"

#include <QTimer>

namespace velto {

void runInPassOfItsOwn(QObject* context, std::function<void()> step) {
    QTimer::singleShot(1, Qt::PreciseTimer, context, [context, step = std::move(step)] {
        QTimer::singleShot(1, Qt::PreciseTimer, context, step);
    });
}

void runOnceFrameShown(QObject* context, std::function<void()> step) {
    QTimer::singleShot(kFrameShownDelay, Qt::PreciseTimer, context, std::move(step));
}

} // namespace velto
