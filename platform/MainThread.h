#pragma once

#include <QCoreApplication>

namespace velto {

/// The context for a QFuture continuation that must run on the main thread but may outlive
/// the object that started it. Qt 6.4's `then(context, …)` asserts when its context is gone
/// by the time the future finishes, so such continuations run on the application object and
/// check a QPointer to their own object there.
inline QObject* mainThreadContext() {
    return QCoreApplication::instance();
}

} // namespace velto
