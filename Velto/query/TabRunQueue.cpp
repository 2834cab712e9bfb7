/*
 * Keeps the statements in joining order and emits changed() whenever the list or the transaction
 * note changes, so listeners can ask again. Entries join at the back but may leave from anywhere;
 * the others wait for the front one.
 */
#include "Velto/query/TabRunQueue.h"

#include "Velto/query/QueryEditorModel.h"
#include "VeltoCore/session/DatabaseSession.h"

namespace velto {

TabRunQueue& TabRunQueue::of(DatabaseSession& session) {
    // The queue made below is a direct child of the session, so the next call finds it here and
    // the session deletes it.
    if (auto* queue = session.findChild<TabRunQueue*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *queue;
    }
    return *new TabRunQueue(&session);
}

uint64_t TabRunQueue::join(QString tab, bool listens) {
    const uint64_t ticket = m_nextTicket++;
    m_entries.append(Entry{ticket, std::move(tab), listens});
    emit changed();
    return ticket;
}

void TabRunQueue::leave(uint64_t ticket) {
    if (m_entries.removeIf([ticket](const Entry& e) { return e.ticket == ticket; }) > 0) {
        emit changed();
    }
}

std::optional<TabRunQueue::Entry> TabRunQueue::waitsFor(uint64_t ticket) const {
    if (m_entries.isEmpty() || m_entries.front().ticket == ticket) {
        return std::nullopt;
    }
    for (const Entry& e : m_entries) {
        if (e.ticket == ticket) {
            return m_entries.front();
        }
    }
    return std::nullopt;
}

std::optional<TabRunQueue::Entry> TabRunQueue::listening() const {
    for (const Entry& e : m_entries) {
        if (e.listens) {
            return e;
        }
    }
    return std::nullopt;
}

void TabRunQueue::noteTransaction(QueryEditorModel& tab, int64_t ends) {
    m_transactionTab = &tab;
    m_transactionEnds = ends;
    emit changed();
}

std::optional<QString> TabRunQueue::transactionTab(int64_t ends) const {
    // The note isn't cleared but outdated: made at 3 ends, it gives none once the caller passes 4.
    if (!m_transactionTab || m_transactionEnds != ends) {
        return std::nullopt;
    }
    return m_transactionTab->title();
}

} // namespace velto
