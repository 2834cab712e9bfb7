#pragma once

#include "Velto/query/QueryEditorModel.h"

#include <functional>

namespace velto {

class QueryHistory;

/// The query tabs' history hook over a history store: each finished statement is queued
/// there (the store redacts it again for its dialect and drops repeats).
std::function<void(const QueryEditorModel::HistoryEntry&)> historyRecorder(QueryHistory& history);

} // namespace velto
