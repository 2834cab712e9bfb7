#include "Velto/diagram/DiagramCard.h"

#include "sql/SQLQuote.h"

#include <QFontMetricsF>
#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <optional>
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
class Advances {
public:
    explicit Advances(const QFont& font) : m_metrics(font), m_advances(65536, unmeasured) {}

    /// The width of `text`, or none when it has to be shaped whole.
    std::optional<double> sum(QStringView text) { return sumOf(text); }
    std::optional<double> sum(QLatin1StringView text) { return sumOf(text); }

    double width(const QString& text) {
        const auto summed = sum(text);
        return summed ? *summed : m_metrics.horizontalAdvance(text);
    }

private:
    static constexpr double unmeasured = -1;
    static constexpr double shapeWhole = -2;

    static char16_t unitOf(QChar c) { return c.unicode(); }
    static char16_t unitOf(char c) { return char16_t(uchar(c)); }

    template <typename Text>
    std::optional<double> sumOf(Text text) {
        double width = 0;
        for (auto unit : text) {
            const QChar c(unitOf(unit));
            double advance = m_advances[c.unicode()];
            if (advance < 0) {
                if (advance == shapeWhole) {
                    return std::nullopt;
                }
                advance = measure(c);
                if (advance < 0) {
                    return std::nullopt;
                }
            }
            width += advance;
        }
        return width;
    }

    double measure(QChar c) {
        double& slot = m_advances[c.unicode()];
        slot = c.isSurrogate() || c.isMark() ? shapeWhole : m_metrics.horizontalAdvance(c);
        return slot;
    }

    QFontMetricsF m_metrics;
    std::vector<double> m_advances; ///< per UTF-16 unit
};

// One per card font; the fonts live for the process.
Advances& titleAdvances() {
    static Advances* advances = new Advances(DiagramCard::titleFont());
    return *advances;
}

Advances& nameAdvances() {
    static Advances* advances = new Advances(DiagramCard::nameFont());
    return *advances;
}

Advances& typeAdvances() {
    static Advances* advances = new Advances(DiagramCard::typeFont());
    return *advances;
}

// The width of the short type name without building it: the same sum of advances.
double typeWidth(const QString& type) {
    const auto [prefix, replacement] = DiagramGraph::shortTypePrefix(type);
    if (!prefix.isEmpty()) {
        auto& advances = typeAdvances();
        const auto head = advances.sum(replacement);
        const auto tail = advances.sum(QStringView(type).mid(prefix.size()));
        if (head && tail) {
            return *head + *tail;
        }
    }
    return typeAdvances().width(DiagramGraph::shortTypeName(type));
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
    // By place, not by Column: the graph's columns are made only where they are read.
    const auto& columns = t.columns;
    auto isKey = [&](qsizetype i) {
        return columns.isPrimaryKey(i) || columns.isForeignKey(i) ||
               linked.contains(columns.number(i));
    };
    const qsizetype count = columns.size();
    QVarLengthArray<qsizetype, 32> shown;
    if (keysOnly) {
        for (qsizetype i = 0; i < count; ++i) {
            if (isKey(i)) {
                shown.append(i);
            }
        }
    } else if (count <= maximumColumnRows) {
        for (qsizetype i = 0; i < count; ++i) {
            shown.append(i);
        }
    } else {
        QSet<qint16> keys;
        for (qsizetype i = 0; i < count; ++i) {
            if (isKey(i)) {
                keys.insert(columns.number(i));
            }
        }
        qsizetype allowance = std::max<qsizetype>(0, maximumColumnRows - keys.size());
        for (qsizetype i = 0; i < count; ++i) {
            if (isKey(i)) {
                shown.append(i);
            } else if (allowance > 0) {
                shown.append(i);
                --allowance;
            }
        }
    }
    double widest = titleAdvances().width(title(t)) + 52;
    for (qsizetype i : shown) {
        widest = std::max(widest,
                          nameAdvances().width(columns.name(i)) + typeWidth(columns.type(i)) + 62);
    }
    // Kept as a count when the shown columns lead the table's, as keys usually do.
    bool leading = true;
    for (qsizetype k = 0; k < shown.size() && leading; ++k) {
        leading = shown[k] == k;
    }
    if (leading) {
        m_leading = shown.size();
    } else {
        m_places = QList<qsizetype>(shown.begin(), shown.end());
    }
    const double width = std::ceil(std::clamp(widest, minimumWidth, maximumWidth));
    size = QSizeF(width, rowHeight * double(rowCount()) + headerHeight + bottomPadding);
}

QList<DiagramCard::Row> DiagramCard::rows() const {
    QList<Row> out;
    const qsizetype shown = shownCount();
    out.reserve(rowCount());
    for (qsizetype row = 0; row < shown; ++row) {
        out.append(table.columns[placeOf(row)]);
    }
    if (shown < table.columns.size()) {
        out.append(More{qint64(table.columns.size() - shown)});
    }
    return out;
}

std::optional<qsizetype> DiagramCard::rowOf(qint16 number) const {
    const qsizetype shown = shownCount();
    for (qsizetype row = 0; row < shown; ++row) {
        if (table.columns.number(placeOf(row)) == number) {
            return row;
        }
    }
    return std::nullopt;
}

} // namespace velto
