#pragma once

// Key combinations inside the chrome's texts, shown the Linux way: the Mac glyphs of
// Control, Option, Shift and Command become "Meta+", "Alt+", "Shift+" and "Ctrl+" (the
// menus' mapping), and the Return glyph "Return". Glyphs stand in the Mac order, which is
// the Linux key caps' order too.

#include <QString>

namespace velto {

inline QString linuxShortcuts(const QString& text) {
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0x2303: // ⌃
            out += QStringLiteral("Meta+");
            break;
        case 0x2325: // ⌥
            out += QStringLiteral("Alt+");
            break;
        case 0x21E7: // ⇧
            out += QStringLiteral("Shift+");
            break;
        case 0x2318: // ⌘
            out += QStringLiteral("Ctrl+");
            break;
        case 0x21B5: // ↵
            out += QStringLiteral("Return");
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

} // namespace velto
