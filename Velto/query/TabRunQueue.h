#pragma once

// The query tabs' statements that share one session's primary, in the order they were sent.
// The primary takes one statement at a time, so a tab's statement sent while another tab's
// runs waits for it; this queue is how the waiting tab can say for which tab, and when its
// own statement started; and which tab opened the transaction open on it, so that a table
// tab waiting for it can say where it is ended. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

class DatabaseSession;
class QueryEditorModel;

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
    /// The first entry that listens; none when none does.
    std::optional<Entry> listening() const;

    /// `tab`'s statement opened a transaction the server answered (Redis: MULTI's OK) while
    /// `ends` transactions had ended on the session: the tab holds it until the next end.
    void noteTransaction(QueryEditorModel& tab, int64_t ends);
    /// The title of the tab that opened the transaction open now, `ends` being the session's
    /// count of ended transactions; none when that isn't known or the tab was closed.
    std::optional<QString> transactionTab(int64_t ends) const;

signals:
    void changed();

private:
    explicit TabRunQueue(QObject* parent) : QObject(parent) {}

    QList<Entry> m_entries;
    uint64_t m_nextTicket = 1;
    QPointer<QueryEditorModel> m_transactionTab;
    int64_t m_transactionEnds = -1;
};

} // namespace velto
