/*
 * Wraps a history store in a callback; the store is captured by reference, so it must outlive
 * every copy.
 */
#include "Velto/query/HistoryRecorder.h"

#include "VeltoCore/history/QueryHistory.h"

namespace velto {

std::function<void(const QueryEditorModel::HistoryEntry&)> historyRecorder(QueryHistory& history) {
    return [&history](const QueryEditorModel::HistoryEntry& entry) {
        history.record(entry.profileID, entry.sql, entry.succeeded, entry.rows, entry.dialect);
    };
}

} // namespace velto
