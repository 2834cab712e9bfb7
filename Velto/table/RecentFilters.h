#pragma once

// A table's recent filter sets, kept in a PerTableStore as a JSON array of FilterPreset
// objects per table key: newest first, at most kLimit, no two equivalent. The shared store
// lives in the folder "filters" of the support folder.

#include "VeltoCore/tablequery/FilterPreset.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velto {

class PerTableStore;

namespace RecentFilters {

/// Sets kept per table.
constexpr int kLimit = 10;

/// The shared store of recent filters; it writes what is pending when the application
/// quits.
PerTableStore& shared();
/// The table's list; an entry that does not decode reads as no recent filters (it is left
/// in the file until the next change replaces it). At most kLimit sets are returned.
QList<FilterPreset> list(PerTableStore& store, const QUuid& profileID, const QString& tableKey);
/// Stores the list, or removes the table's entry for none.
void set(PerTableStore& store, const QUuid& profileID, const QString& tableKey,
         const std::optional<QList<FilterPreset>>& presets);
/// Puts `preset` in front, dropping the sets equivalent to it and all past kLimit.
void record(PerTableStore& store, const QUuid& profileID, const QString& tableKey,
            const FilterPreset& preset);

} // namespace RecentFilters
} // namespace velto
