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

/// Whether a loaded text is the escaped form a cell shows for bytes that aren't UTF-8
/// ("\"a\\xff\""), so that it stands for those bytes rather than for its own UTF-8. A
/// UTF-8 text written in that very form reads the same: it can't be told apart.
bool isEscaped(const QString& text);

/// Why no cell of the loaded row can be changed, nor the row deleted: the reason that
/// follows “key” when the key's name is shown escaped (such keys are browsed, not edited,
/// since every write would name the key by its shown text); none otherwise.
std::optional<QString> keyRefusal(const LoadedValues& loaded);

/// Why `column` of a loaded row can't be changed here: the reason that follows the column's
/// quoted name ("was cut short when it was loaded: change it in a query tab"); none when
/// it can. The key's own refusal (keyRefusal) is not among these.
std::optional<QString> refusal(bool keyList, const QString& column, const LoadedValues& loaded);

/// Why the text `edited` can't be written into `column` of a loaded row (an inserted row's
/// `loaded` is empty): a value shown escaped is edited in that form, and an edit that
/// doesn't read as one ("isn’t in the escaped form it was shown in") is refused rather than
/// stored as its own characters; a new key name in the escaped form is refused as the keys
/// shown so are; none when it can be written.
std::optional<QString> editProblem(bool keyList, const QString& column, const LoadedValues& loaded,
                                   const QString& edited);

/// The refusal as one sentence: "“value” was cut short when it was loaded: change it in a
/// query tab."
QString sentence(const QString& column, const QString& reason);

} // namespace velto::RedisCellRules
