#pragma once

// A value worked out from an editor's text (PieceText, SQLEditorController::snapshot) and a
// tag of the caller's (what else the value depends on: a catalog's generation, say), once per
// snapshot: a short text at once on the caller's thread, a longer one on a pool thread from
// the snapshot's shared pieces, so that nothing on the window's thread reads a long text
// whole. Until the worker's value is there the caller gets the last value made (for an older
// text) or none, and `arrived` tells it once the new one is in.
//
// Hazards:
// - Main thread (the owner's); `make` runs on a pool thread for a long text and must read
//   only what it captured.
// - One worker at a time: a value asked for while one is being made waits for it, and a newer
//   ask replaces a waiting one, so a burst of edits makes at most two values.
// - A snapshot only matches itself (PieceText::isSameSnapshot): a text that comes back to the
//   same characters through other edits is made again.

#include "VeltoUI/editor/PieceText.h"

#include <QFutureWatcher>
#include <QtConcurrent>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velto {

template <typename T>
class SnapshotWork {
public:
    /// Texts up to this many UTF-16 units are read on the caller's thread: under a millisecond.
    static constexpr qsizetype atOnceLimit = 16 * 1024;

    using Make = std::function<T(const PieceText&)>;

    /// `arrived`: called on the owner's thread after a worker's value was stored.
    explicit SnapshotWork(std::function<void()> arrived = {}) : m_arrived(std::move(arrived)) {}
    ~SnapshotWork() {
        if (m_watcher) {
            m_watcher->disconnect();
            m_watcher->deleteLater(); // its task finishes into the void
        }
    }
    SnapshotWork(const SnapshotWork&) = delete;
    SnapshotWork& operator=(const SnapshotWork&) = delete;

    /// The value of `snapshot` and `tag`: made now when the text is short (or `atOnce`), else
    /// the last value made, with a worker asked for this one; none before any was made.
    const std::optional<T>& value(const PieceText& snapshot, qint64 tag, const Make& make,
                                  bool atOnce = false) {
        if (isMade(snapshot, tag)) {
            return m_value;
        }
        if (atOnce || snapshot.size() <= atOnceLimit) {
            store(snapshot, tag, make(snapshot));
            return m_value;
        }
        ask(snapshot, tag, make);
        return m_value;
    }

    /// Whether the value kept is the one of `snapshot` and `tag`.
    bool isMade(const PieceText& snapshot, qint64 tag) const {
        return m_value && m_tag == tag && m_snapshot.isSameSnapshot(snapshot);
    }
    /// True while a worker makes a value or one waits for it.
    bool isBusy() const { return m_watcher != nullptr; }
    /// Drops the value kept and any waiting ask (a worker under way finishes into the void).
    void reset() {
        m_value.reset();
        m_snapshot = PieceText();
        m_waiting.reset();
        if (m_watcher) {
            m_watcher->disconnect();
            m_watcher->deleteLater();
            m_watcher = nullptr;
        }
    }

private:
    struct Ask {
        PieceText snapshot;
        qint64 tag = 0;
        Make make;
    };

    void store(const PieceText& snapshot, qint64 tag, T value) {
        m_snapshot = snapshot;
        m_tag = tag;
        m_value = std::move(value);
    }

    void ask(const PieceText& snapshot, qint64 tag, const Make& make) {
        if (m_watcher) {
            if (m_running.tag == tag && m_running.snapshot.isSameSnapshot(snapshot)) {
                m_waiting.reset(); // the one under way is the one wanted
            } else {
                m_waiting = Ask{snapshot, tag, make};
            }
            return;
        }
        start(Ask{snapshot, tag, make});
    }

    void start(Ask next) {
        m_running = std::move(next);
        m_watcher = new QFutureWatcher<T>();
        QObject::connect(m_watcher, &QFutureWatcherBase::finished, m_watcher,
                         [this, watcher = m_watcher] { finished(watcher); });
        m_watcher->setFuture(QtConcurrent::run(
            [snapshot = m_running.snapshot, make = m_running.make] { return make(snapshot); }));
    }

    void finished(QFutureWatcher<T>* watcher) {
        if (watcher != m_watcher) {
            return;
        }
        m_watcher = nullptr;
        watcher->deleteLater(); // not inside its own signal
        store(m_running.snapshot, m_running.tag, watcher->result());
        if (m_waiting) {
            Ask next = std::move(*m_waiting);
            m_waiting.reset();
            start(std::move(next));
        }
        if (m_arrived) {
            m_arrived();
        }
    }

    std::function<void()> m_arrived;
    std::optional<T> m_value;
    PieceText m_snapshot;
    qint64 m_tag = 0;
    Ask m_running;
    std::optional<Ask> m_waiting;
    QFutureWatcher<T>* m_watcher = nullptr;
};

} // namespace velto
