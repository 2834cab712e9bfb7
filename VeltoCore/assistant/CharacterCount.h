#pragma once

// Lengths and cuts in characters as the user sees them (extended grapheme clusters), which
// the digest's budget and the prompts' limits count.

#include <QString>
#include <QStringView>

namespace velto::CharacterCount {

/// The number of grapheme clusters.
qsizetype of(QStringView text);
/// The first `limit` clusters and "…" when the text is longer; else the text whole.
QString cut(QStringView text, qsizetype limit, QStringView marker = u"…");

} // namespace velto::CharacterCount
