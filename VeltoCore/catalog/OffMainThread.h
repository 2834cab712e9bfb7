#pragma once

// Runs pure work (parsing a catalog, sorting its names) on Qt's global thread pool and hands
// the result, or the exception exactly as thrown, to whoever awaits the future. The work
// must touch nothing but what the callable holds: no models, no connections. The helpers
// after it split one piece of pure work between the caller and the pool and return when
// it is done.

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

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

/// While one lives on a thread, the helpers below run their work on that thread alone, in
/// order: for work too small to pay for waking the pool, whose threads cost more to start
/// and to feed than they save. The first exception ends the work there. Nests; `serial`
/// false makes it do nothing.
class SerialHere {
public:
    explicit SerialHere(bool serial = true) : m_serial(serial) { depth() += m_serial ? 1 : 0; }
    ~SerialHere() { depth() -= m_serial ? 1 : 0; }
    SerialHere(const SerialHere&) = delete;
    SerialHere& operator=(const SerialHere&) = delete;

    /// Whether the calling thread is inside one.
    static bool active() { return depth() > 0; }

private:
    static int& depth() {
        static thread_local int value = 0;
        return value;
    }
    bool m_serial;
};

/// Calls `function(begin, end)` for consecutive chunks of [0, count) of at most `grain`
/// items, on the calling thread and on the global pool at once, and returns when every chunk
/// is done. The caller takes chunks itself, so a busy pool only makes it slower, never
/// stuck; pool threads that start late find nothing left. Chunks must not depend on each
/// other. The first exception a chunk throws is rethrown here once all chunks have ended.
template <typename Function>
void forEachChunk(qsizetype count, qsizetype grain, const Function& function) {
    grain = std::max<qsizetype>(1, grain);
    const qsizetype chunks = count <= 0 ? 0 : (count + grain - 1) / grain;
    if (chunks <= 1 || SerialHere::active()) {
        for (qsizetype chunk = 0; chunk < chunks; ++chunk) {
            function(chunk * grain, std::min(count, (chunk + 1) * grain));
        }
        return;
    }
    // Shared with the pool tasks, which may run after this call has returned; they touch
    // `function` only after claiming a chunk, and none is left by then.
    struct State {
        std::atomic<qsizetype> next{0};
        qsizetype done = 0;
        std::exception_ptr failure;
        std::mutex mutex;
        std::condition_variable allDone;
    };
    auto state = std::make_shared<State>();
    const Function* body = &function;
    auto work = [state, body, count, grain, chunks] {
        for (qsizetype chunk; (chunk = state->next.fetch_add(1)) < chunks;) {
            std::exception_ptr failure;
            try {
                (*body)(chunk * grain, std::min(count, (chunk + 1) * grain));
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(state->mutex);
            if (failure && !state->failure) {
                state->failure = failure;
            }
            if (++state->done == chunks) {
                state->allDone.notify_all();
            }
        }
    };
    auto* pool = QThreadPool::globalInstance();
    const qsizetype helpers = std::min<qsizetype>(chunks, pool->maxThreadCount()) - 1;
    for (qsizetype i = 0; i < helpers; ++i) {
        pool->start(work);
    }
    work();
    std::unique_lock lock(state->mutex);
    state->allDone.wait(lock, [&] { return state->done == chunks; });
    if (state->failure) {
        std::rethrow_exception(state->failure);
    }
}

/// Runs `here()` on the calling thread and, at the same time, `anywhere()` on the pool; if
/// no pool thread has taken `anywhere` by the time `here` is done, the caller runs it too.
/// Returns when both are done, rethrowing the first exception.
template <typename Anywhere, typename Here>
void alongside(const Anywhere& anywhere, const Here& here) {
    if (SerialHere::active()) {
        here();
        anywhere();
        return;
    }
    struct State {
        std::atomic<bool> taken{false};
        bool done = false;
        std::exception_ptr failure;
        std::mutex mutex;
        std::condition_variable finished;
    };
    auto state = std::make_shared<State>();
    const Anywhere* body = &anywhere;
    auto run = [state, body] {
        if (state->taken.exchange(true)) {
            return;
        }
        std::exception_ptr failure;
        try {
            (*body)();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(state->mutex);
        state->failure = failure;
        state->done = true;
        state->finished.notify_all();
    };
    QThreadPool::globalInstance()->start(run);
    std::exception_ptr failure;
    try {
        here();
    } catch (...) {
        failure = std::current_exception();
    }
    run();
    std::unique_lock lock(state->mutex);
    state->finished.wait(lock, [&] { return state->done; });
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (state->failure) {
        std::rethrow_exception(state->failure);
    }
}

/// A list of `count` items, item i made by `make(i)`, each built in its place on the pool:
/// a list of tens of thousands of items is then neither made empty first nor first written
/// by one thread.
template <typename T, typename Make>
QList<T> parallelList(qsizetype count, qsizetype grain, const Make& make) {
    if (count <= 0) {
        return {};
    }
    QArrayDataPointer<T> data(QTypedArrayData<T>::allocate(count));
    if (!data.data()) {
        throw std::bad_alloc();
    }
    T* out = data.data();
    grain = std::max<qsizetype>(1, grain);
    std::vector<char> made(size_t((count + grain - 1) / grain), 0);
    try {
        forEachChunk(count, grain, [&](qsizetype begin, qsizetype end) {
            qsizetype i = begin;
            try {
                for (; i < end; ++i) {
                    new (out + i) T(make(i));
                }
            } catch (...) {
                std::destroy(out + begin, out + i);
                throw;
            }
            made[size_t(begin / grain)] = 1;
        });
    } catch (...) {
        for (size_t chunk = 0; chunk < made.size(); ++chunk) {
            if (made[chunk]) {
                const qsizetype begin = qsizetype(chunk) * grain;
                std::destroy(out + begin, out + std::min(count, begin + grain));
            }
        }
        throw;
    }
    data.size = count;
    return QList<T>(std::move(data));
}

/// std::sort over the pool: runs sorted in parallel, then merged pairwise, each round in
/// parallel. Like std::sort, not stable.
template <typename Iterator, typename Less>
void parallelSort(Iterator begin, Iterator end, Less less) {
    constexpr qsizetype minimumRun = 2048;
    const qsizetype count = qsizetype(end - begin);
    if (count <= minimumRun || SerialHere::active()) {
        std::sort(begin, end, less);
        return;
    }
    const qsizetype threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    qsizetype run = std::max(minimumRun, (count + threads - 1) / threads);
    forEachChunk(count, run,
                 [&](qsizetype from, qsizetype to) { std::sort(begin + from, begin + to, less); });
    for (; run < count; run *= 2) {
        const qsizetype pairs = (count + 2 * run - 1) / (2 * run);
        forEachChunk(pairs, 1, [&](qsizetype pair, qsizetype) {
            const qsizetype from = pair * 2 * run;
            const qsizetype middle = std::min(count, from + run);
            const qsizetype to = std::min(count, from + 2 * run);
            if (middle < to) {
                std::inplace_merge(begin + from, begin + middle, begin + to, less);
            }
        });
    }
}

} // namespace velto
