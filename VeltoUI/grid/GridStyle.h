#pragma once

// How a grid looks. A grid given a style that differs from its previous one in any field
// (formatRevision included) applies it and reloads its rows.

#include <QFont>
#include <QHashFunctions>
#include <QList>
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
    /// The owner's value-formatting revision; a change makes the style compare different.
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

    /// Grid text for a weight and size (absent: fontSize). Monospaced gives the system's
    /// fixed font; system the general font. Cells, editor and gutter all pick fonts here.
    QFont font(QFont::Weight weight = QFont::Normal, std::optional<double> size = {}) const;
    /// The height of a row as drawn, in pixels: rowHeight, or the cell font's height where that
    /// is taller (fonts with a tall ascent and descent, such as Noto Sans Mono, at large sizes),
    /// so a row is never shorter than its text.
    int rowPixels() const;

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
    /// Any text but the stored names gives no value.
    static std::optional<FontDesign> fontDesignNamed(const QString& raw) {
        for (FontDesign d : allFontDesigns()) {
            if (raw == rawValue(d)) {
                return d;
            }
        }
        return std::nullopt;
    }
    static std::optional<Density> densityNamed(const QString& raw) {
        for (Density d : allDensities()) {
            if (raw == rawValue(d)) {
                return d;
            }
        }
        return std::nullopt;
    }
    static QList<FontDesign> allFontDesigns() {
        return {FontDesign::system, FontDesign::monospaced};
    }
    static QList<Density> allDensities() {
        return {Density::compact, Density::regular, Density::comfortable};
    }

    bool operator==(const GridStyle&) const = default;
};

inline size_t qHash(const GridStyle& s, size_t seed = 0) {
    return qHashMulti(seed, s.showsRowNumbers, s.fontSize, int(s.fontDesign), s.rowHeight,
                      s.cellPadding, s.minColumnWidth, s.maxInitialColumnWidth, s.nullText,
                      s.formatRevision);
}

} // namespace velto
