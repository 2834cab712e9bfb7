#include "Velto/diagram/DiagramCard.h"

#include "sql/SQLQuote.h"

#include <QFontMetricsF>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velto {

namespace {

QFont makeFont(const char* family, int pixels, QFont::Weight weight) {
    QFont font{QString::fromLatin1(family)};
    font.setPixelSize(pixels);
    font.setWeight(weight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Cards are measured by summing cached advances of single characters: shaping every title
// and column of a 20,000-table schema costs seconds, and kerning moves a card's width by a
// fraction of a point at most. Text with surrogates or combining marks is shaped whole.
// Main thread only, like the model.
double textWidth(const QFont& font, const QString& text) {
    struct Measure {
        QFontMetricsF metrics;
        std::vector<double> advances; ///< per UTF-16 unit; negative until measured
    };
    // Keyed by the font object: the card fonts live for the process.
    static QHash<const QFont*, Measure*> measures;
    Measure*& last = measures[&font];
    if (!last) {
        last = new Measure{QFontMetricsF(font), std::vector<double>(65536, -1.0)};
    }
    double width = 0;
    for (QChar c : text) {
        if (c.isSurrogate() || c.isMark()) {
            return last->metrics.horizontalAdvance(text);
        }
        double& advance = last->advances[c.unicode()];
        if (advance < 0) {
            advance = last->metrics.horizontalAdvance(c);
        }
        width += advance;
    }
    return width;
}

} // namespace

const QFont& DiagramCard::titleFont() {
    static const QFont font = makeFont("DejaVu Sans", 13, QFont::DemiBold);
    return font;
}

const QFont& DiagramCard::nameFont() {
    static const QFont font = makeFont("DejaVu Sans", 12, QFont::Normal);
    return font;
}

const QFont& DiagramCard::typeFont() {
    static const QFont font = [] {
        QFont f = makeFont("DejaVu Sans Mono", 11, QFont::Normal);
        f.setStyleHint(QFont::Monospace);
        return f;
    }();
    return font;
}

QString DiagramCard::title(const DiagramGraph::Table& table) {
    return table.isExternal ? SQLQuote::postgresQualifiedName(table.schema, table.name)
                            : table.name;
}

DiagramCard::DiagramCard(const DiagramGraph::Table& t, bool keysOnly, const QSet<qint16>& linked)
    : table(t) {
    auto isKey = [&](const DiagramGraph::Column& c) {
        return c.isPrimaryKey || c.isForeignKey || linked.contains(c.number);
    };
    QList<const DiagramGraph::Column*> shown;
    if (keysOnly) {
        for (const auto& c : t.columns) {
            if (isKey(c)) {
                shown.append(&c);
            }
        }
    } else if (t.columns.size() <= maximumColumnRows) {
        for (const auto& c : t.columns) {
            shown.append(&c);
        }
    } else {
        QSet<qint16> keys;
        for (const auto& c : t.columns) {
            if (isKey(c)) {
                keys.insert(c.number);
            }
        }
        qsizetype allowance = std::max<qsizetype>(0, maximumColumnRows - keys.size());
        for (const auto& c : t.columns) {
            if (isKey(c)) {
                shown.append(&c);
            } else if (allowance > 0) {
                shown.append(&c);
                --allowance;
            }
        }
    }
    double widest = textWidth(titleFont(), title(t)) + 52;
    for (const auto* c : shown) {
        rows.append(*c);
        widest =
            std::max(widest, textWidth(nameFont(), c->name) +
                                 textWidth(typeFont(), DiagramGraph::shortTypeName(c->type)) + 62);
    }
    if (shown.size() < t.columns.size()) {
        rows.append(More{qint64(t.columns.size() - shown.size())});
    }
    const double width = std::ceil(std::clamp(widest, minimumWidth, maximumWidth));
    size = QSizeF(width, rowHeight * double(rows.size()) + headerHeight + bottomPadding);
}

} // namespace velto
