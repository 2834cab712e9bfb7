#pragma once

// Small text functions of the grid's vocabulary.

#include <QString>

namespace velto::GridText {

/// One line wherever a value is shown in one line. Walks user-perceived characters: each
/// line break (LF, CR, or CR LF as one) becomes "↵", each tab "⇥", each U+0000 "␀"; after
/// 300 characters, when more follow, "…" is appended and the rest dropped.
QString singleLinePreview(const QString& text);

} // namespace velto::GridText
