/*
 * Looks a symbol name up in a fixed table of text glyphs, with a bullet for a name that isn't in
 * it.
 */
#include "VeltoUI/states/StateGlyphs.h"

#include <QHash>

namespace velto {

QString StateGlyphs::glyph(const QString& symbol) {
    // Built on the first call and kept for later ones; a name must match exactly, case included.
    static const QHash<QString, QString> glyphs = {
        {QStringLiteral("tablecells"), QStringLiteral("▦")},
        {QStringLiteral("text.append"), QStringLiteral("☰")},
        {QStringLiteral("line.3.horizontal.decrease"), QStringLiteral("≡")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("⚠")},
        {QStringLiteral("questionmark"), QStringLiteral("?")},
        {QStringLiteral("square.dashed"), QStringLiteral("⬚")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("✔")},
        {QStringLiteral("wifi.exclamationmark"), QStringLiteral("⚠")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("↻")},
    };
    return glyphs.value(symbol, QStringLiteral("•"));
}

} // namespace velto
