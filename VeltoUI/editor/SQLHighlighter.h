#pragma once

#include "sql/SQLDialect.h"
#include "sql/Token.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <optional>

class QLabel;
class QTextDocument;

namespace velto {

/// The SQL colours of the application: the palette of token kinds, the editor's marks, and
/// coloured SQL for read-only display (history, change reviews, generated statements).
namespace SQLHighlighter {

/// The palette colour of a token kind in the app's present appearance; none for kinds shown
/// in the text colour.
std::optional<QColor> color(TokenKind kind);
/// The same in the light or the dark appearance.
std::optional<QColor> color(TokenKind kind, bool dark);

/// Marks of the editor (backgrounds): the current statement, a bracket with its partner, a
/// lone bracket, an error range (also underlined in `errorUnderline`).
QColor currentStatementShade();
QColor bracketPairShade();
QColor loneBracketShade();
QColor errorShade();
QColor errorUnderline();

/// The coloured pieces of a whole text, in the app's present appearance: one range per coloured
/// token, keywords (of the dialect, not after a dot) also semibold. Ranges are UTF-16 offsets into
/// the text; the text itself is unchanged. An empty text gives none.
QList<QTextLayout::FormatRange> formats(const QString& text, SQLDialect dialect);

/// The whole text as rich-text HTML with its colours and semibold keywords, white space
/// kept; for labels that show SQL read-only. `wrap`: long lines may wrap at spaces (for a
/// label with word wrap on) instead of standing as wide as they are.
QString html(const QString& text, SQLDialect dialect, bool wrap = false);
/// Shows `text` in `label` as html() does, coloured again when the appearance changes; with
/// `wrap`, the label wraps its lines to its width.
void showHtml(QLabel& label, const QString& text, SQLDialect dialect, bool wrap = false);
/// Colours the whole of `document` (its text as SQL) in the present appearance, each token's
/// colour deepened or lightened until it reads on `behind`, the opaque fill it is shown on:
/// the editor's colours are made for its own background, not for a tinted box.
void colourOn(QTextDocument& document, SQLDialect dialect, const QColor& behind);

} // namespace SQLHighlighter

} // namespace velto
