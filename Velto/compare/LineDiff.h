#pragma once

// Our line difference on Qt texts: whole lines compared exactly, through the core in
// LineDiffCore.h.

#include "Velto/compare/LineDiffCore.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velto::LineDiff {

/// The lines of a text: split at every line end, a CR LF counting as one; empty lines
/// are kept, so n line ends give n + 1 lines. An absent text has no lines.
QStringList lines(const std::optional<QString>& text);

/// The marks of the shortest edit script from `right` to `left` (see Marks).
Marks compare(const QStringList& left, const QStringList& right);

} // namespace velto::LineDiff
