#pragma once

// The result grid's look, as the display settings hand it to a grid. A grid given a style
// that differs from its previous one in any field applies it and reloads its rows.

#include <QString>

#include <cmath>
#include <optional>

namespace velto {

struct GridStyle {
    enum class FontDesign { system, monospaced };
    enum class Density { compact, regular, comfortable };

    bool showsRowNumbers = true;
    double fontSize = 12.5;
    FontDesign fontDesign = FontDesign::system;
    double rowHeight = 22;
    double cellPadding = 6;
    double minColumnWidth = 56;
    double maxInitialColumnWidth = 340;
    QString nullText = QStringLiteral("NULL");
    int formatRevision = 0;

    /// Row height ceil(1.25 × size) + 4, 6 or 12 points by density; the rest as above.
    static GridStyle make(double fontSize, FontDesign design, Density density) {
        GridStyle style;
        style.fontSize = fontSize;
        style.fontDesign = design;
        const double extra = density == Density::compact ? 4 : density == Density::regular ? 6 : 12;
        style.rowHeight = std::ceil(1.25 * fontSize) + extra;
        return style;
    }

    static QString rawValue(FontDesign d) {
        return d == FontDesign::monospaced ? QStringLiteral("monospaced")
                                           : QStringLiteral("system");
    }
    static QString rawValue(Density d) {
        switch (d) {
        case Density::compact:
            return QStringLiteral("compact");
        case Density::regular:
            return QStringLiteral("regular");
        case Density::comfortable:
            return QStringLiteral("comfortable");
        }
        return QStringLiteral("regular");
    }

    bool operator==(const GridStyle&) const = default;
};

} // namespace velto
