#include "Velto/diagram/DiagramCard.h"

#include "sql/SQLQuote.h"

#include <QFontMetricsF>
#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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
// Only the main thread measures, and only while no other thread reads: cards are made in
// parallel from what is measured already, and a card that needs more is made afterwards.
class Advances {
public:
    explicit Advances(const QFont& font) : m_metrics(font), m_advances(65536, unmeasured) {
        // Most names are ASCII, so parallel cards rarely wait for the main thread.
        for (char16_t unit = 0x20; unit < 0x7f; ++unit) {
            measure(QChar(unit));
        }
    }

    /// The width of `text`, or none when it has to be shaped whole, or has a character not
    /// measured yet and `mayMeasure` is not set.
    std::optional<double> sum(QStringView text, bool mayMeasure) { return sumOf(text, mayMeasure); }
    std::optional<double> sum(QLatin1StringView text, bool mayMeasure) {
        return sumOf(text, mayMeasure);
    }

    /// The width of `text`; none only when `mayMeasure` is not set and it would measure.
    std::optional<double> width(const QString& text, bool mayMeasure) {
        if (const auto summed = sum(text, mayMeasure)) {
            return summed;
        }
        if (!mayMeasure) {
            return std::nullopt;
        }
        return m_metrics.horizontalAdvance(text);
    }

private:
    static constexpr double unmeasured = -1;
    static constexpr double shapeWhole = -2;

    static char16_t unitOf(QChar c) { return c.unicode(); }
    static char16_t unitOf(char16_t c) { return c; }
    static char16_t unitOf(char c) { return char16_t(uchar(c)); }

    // A card sums every character of its title and shown columns: the loop is kept to a
    // load and an add per unit, and a unit without a measured advance is seen afterwards,
    // from the smallest advance met.
    template <typename Text>
    std::optional<double> sumOf(Text text, bool mayMeasure) {
        const auto* unit = text.data();
        const auto* const end = unit + text.size();
        const double* const advances = m_advances.data();
        double width = 0;
        double smallest = 0;
        for (; unit != end; ++unit) {
            const double advance = advances[unitOf(*unit)];
            width += advance;
            smallest = std::min(smallest, advance);
        }
        if (smallest >= 0) {
            return width;
        }
        width = 0;
        for (auto u : text) {
            const QChar c(unitOf(u));
            double advance = m_advances[c.unicode()];
            if (advance < 0) {
                if (advance == shapeWhole || !mayMeasure) {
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

// One per card font; the fonts live for the process. Made on the main thread by the first
// card, before any parallel one.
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
std::optional<double> measureType(const QString& type, bool mayMeasure) {
    const auto [prefix, replacement] = DiagramGraph::shortTypePrefix(type);
    auto& advances = typeAdvances();
    if (prefix.isEmpty()) {
        return advances.width(type, mayMeasure); // the short name is the type itself
    }
    const auto head = advances.sum(replacement, mayMeasure);
    const auto tail = advances.sum(QStringView(type).mid(prefix.size()), mayMeasure);
    if (head && tail) {
        return *head + *tail;
    }
    return advances.width(DiagramGraph::shortTypeName(type), mayMeasure);
}

// Column types repeat across a schema: each thread keeps the widths of the types it met
// last, by their text, so that most columns neither look up a short name nor sum their
// type. A width, once measured, never changes.
class TypeWidths {
public:
    std::optional<double> width(const QString& type, bool mayMeasure) {
        Slot& slot = m_slots[slotOf(type)];
        if (slot.used && slot.text.size() == type.size() &&
            std::memcmp(slot.text.constData(), type.constData(),
                        size_t(type.size()) * sizeof(QChar)) == 0) {
            return slot.width;
        }
        const auto measured = measureType(type, mayMeasure);
        if (measured) {
            slot = {type, *measured, true};
        }
        return measured;
    }

private:
    static size_t slotOf(const QString& type) {
        const qsizetype n = type.size();
        if (n == 0) {
            return 0;
        }
        return (size_t(n) * 31 + size_t(type.front().unicode()) * 7 +
                size_t(type[n / 2].unicode()) * 3 + size_t(type.back().unicode())) %
               slotCount;
    }

    static constexpr size_t slotCount = 64;
    struct Slot {
        QString text;
        double width = 0;
        bool used = false;
    };
    std::array<Slot, slotCount> m_slots;
};

TypeWidths& typeWidths() {
    thread_local TypeWidths widths;
    return widths;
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

QString DiagramCard::countText(qint64 count, const char* noun) {
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(noun) +
           (count == 1 ? QString() : QStringLiteral("s"));
}

DiagramCard::DiagramCard(const DiagramGraph::Table& t, bool keysOnly, const QSet<qint16>& linked)
    : m_table(&t) {
    lay(keysOnly, linked, true);
}

const DiagramGraph::Table& DiagramCard::noTable() {
    static const DiagramGraph::Table none;
    return none;
}

void DiagramCard::fetchAhead(const QList<DiagramGraph::Table>& tables, qsizetype i) {
    // In two steps: the columns' records well ahead, then the texts they point at.
    constexpr qsizetype ahead = 8;
    if (i + 2 * ahead < tables.size()) {
        const auto& columns = tables[i + 2 * ahead].columns;
        const qsizetype shown = std::min<qsizetype>(columns.size(), maximumColumnRows);
        for (qsizetype c = 0; c < shown; ++c) {
            __builtin_prefetch(&columns.name(c));
            __builtin_prefetch(&columns.type(c));
        }
    }
    if (i + ahead < tables.size()) {
        const auto& later = tables[i + ahead];
        __builtin_prefetch(later.name.constData());
        const qsizetype shown = std::min<qsizetype>(later.columns.size(), maximumColumnRows);
        for (qsizetype c = 0; c < shown; ++c) {
            __builtin_prefetch(later.columns.name(c).constData());
            __builtin_prefetch(later.columns.type(c).constData());
        }
    }
}

void DiagramCard::prepareMeasuring() {
    (void)titleAdvances();
    (void)nameAdvances();
    (void)typeAdvances();
}

std::optional<DiagramCard> DiagramCard::fromMeasured(const DiagramGraph::Table& t, bool keysOnly,
                                                     const QSet<qint16>& linked) {
    std::optional<DiagramCard> card(std::in_place);
    card->m_table = &t;
    if (!card->lay(keysOnly, linked, false)) {
        card.reset();
    }
    return card;
}

bool DiagramCard::lay(bool keysOnly, const QSet<qint16>& linked, bool mayMeasure) {
    // By place, not by Column: the graph's columns are made only where they are read.
    const DiagramGraph::Table& table = this->table();
    const auto& columns = table.columns;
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
    // A table's own name is its title: measured where it is, not copied.
    const auto titleWidth = table.isExternal ? titleAdvances().width(title(table), mayMeasure)
                                             : titleAdvances().width(table.name, mayMeasure);
    if (!titleWidth) {
        return false;
    }
    double widest = *titleWidth + 52;
    TypeWidths& typeWidth = typeWidths();
    for (qsizetype i : shown) {
        const auto name = nameAdvances().width(columns.name(i), mayMeasure);
        const auto type = name ? typeWidth.width(columns.type(i), mayMeasure) : std::nullopt;
        if (!type) {
            return false;
        }
        widest = std::max(widest, *name + *type + 62);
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
    return true;
}

QList<DiagramCard::Row> DiagramCard::rows() const {
    const DiagramGraph::Table& table = this->table();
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
    const DiagramGraph::Table& table = this->table();
    const qsizetype shown = shownCount();
    for (qsizetype row = 0; row < shown; ++row) {
        if (table.columns.number(placeOf(row)) == number) {
            return row;
        }
    }
    return std::nullopt;
}

} // namespace velto
