#pragma once

// The query tabs' statements that share one session's primary, in the order they were sent.
// The primary takes one statement at a time, so a tab's statement sent while another tab's
// runs waits for it; this queue is how the waiting tab can say for which tab, and when its
// own statement started. Main thread only.

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

class DatabaseSession;

class TabRunQueue : public QObject {
    Q_OBJECT
public:
    struct Entry {
        uint64_t ticket = 0;
        QString tab;          ///< the tab's title when it joined
        bool listens = false; ///< it holds the connection until it is stopped (SUBSCRIBE …)
        bool operator==(const Entry&) const = default;
    };

    /// The queue of `session`'s primary, made on first use; it lives as long as the session.
    static TabRunQueue& of(DatabaseSession& session);

    /// Joins at the end; gives the entry's ticket.
    uint64_t join(QString tab, bool listens);
    /// Leaves; an unknown ticket is ignored.
    void leave(uint64_t ticket);
    /// The entry `ticket` waits for: the first one, when that is another; none when it is
    /// first or not queued.
    std::optional<Entry> waitsFor(uint64_t ticket) const;

signals:
    void changed();

private:
    explicit TabRunQueue(QObject* parent) : QObject(parent) {}

    QList<Entry> m_entries;
    uint64_t m_nextTicket = 1;
};

} // namespace velto
