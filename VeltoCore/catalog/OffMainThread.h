#pragma once

// Runs pure work (parsing a catalog, sorting its names) on Qt's global thread pool and hands
// the result, or the exception exactly as thrown, to whoever awaits the future. The work
// must touch nothing but what the callable holds: no models, no connections.

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>

namespace velto {

template <typename Function>
auto offMainThread(Function function) -> QFuture<std::invoke_result_t<Function&>> {
    using T = std::invoke_result_t<Function&>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, function = std::move(function)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                function();
            } else {
                promise->addResult(function());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

/// Lets go of `value` on the thread pool: freeing a big catalog's strings takes longer than a
/// frame. Whoever else still holds it keeps it alive.
template <typename T>
void releaseOffMainThread(std::shared_ptr<T> value) {
    if (!value || value.use_count() > 1) {
        return; // not the last holder: nothing is freed here anyway
    }
    auto release = [value = std::move(value)]() mutable { value.reset(); };
    QThreadPool::globalInstance()->start(std::move(release));
}

} // namespace velto
