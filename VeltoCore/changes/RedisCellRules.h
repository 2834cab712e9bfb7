#pragma once

// Which loaded cells of a Redis key group can be changed in the grid. The statement
// builder refuses the others at commit; the table tab asks first, so such a cell is
// read-only with the same reason instead of being edited and refused later.

#include "VeltoCore/changes/ChangeSet.h"

#include <QString>

#include <optional>

namespace velto::RedisCellRules {

/// The loader marks a value it cut short with " … (" and a closing ")".
bool wasCutShort(const QString& text);
/// hash, list, set and zset: the types whose value is rewritten from JSON.
bool isCollection(const QString& type);

/// The group lists keys (key, type, value, … columns) rather than one hash's fields.
bool isKeyList(const QStringList& columnNames);

/// Why `column` of a loaded row can't be changed here: the reason that follows the column's
/// quoted name ("was cut short when it was loaded: change it in a query tab"); none when
/// it can.
std::optional<QString> refusal(bool keyList, const QString& column, const LoadedValues& loaded);

/// The refusal as one sentence: "“value” was cut short when it was loaded: change it in a
/// query tab."
QString sentence(const QString& column, const QString& reason);

} // namespace velto::RedisCellRules
