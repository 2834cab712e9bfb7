#include "Velto/diagram/DiagramCard.h"

#include "sql/SQLQuote.h"

#include <QFontMetricsF>
#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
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

// Each call makes a font of its own.
QFont makeTitleFont() {
    return makeFont("DejaVu Sans", 13, QFont::DemiBold);
}

QFont makeNameFont() {
    return makeFont("DejaVu Sans", 12, QFont::Normal);
}

QFont makeTypeFont() {
    QFont f = makeFont("DejaVu Sans Mono", 11, QFont::Normal);
    f.setStyleHint(QFont::Monospace);
    return f;
}

// Cards are measured by summing cached advances of single characters: shaping every title
// and column of a 20,000-table schema costs seconds, and kerning moves a card's width by a
// fraction of a point at most. Text with surrogates or combining marks is shaped whole.
// Cards are made on any thread, several at once: a character's advance is measured once,
// under the lock, by the first card that needs it, and read without the lock afterwards.
class Advances {
public:
    // The font is this measurer's own, shared with nobody: a QFont keeps which thread's font
    // engine it used last, and the painter's fonts are used on the main thread meanwhile.
    explicit Advances(const QFont& font)
        : m_metrics(font), m_advances(std::make_unique<std::atomic<double>[]>(65536)) {
        for (int unit = 0; unit < 65536; ++unit) {
            m_advances[size_t(unit)].store(unmeasured, std::memory_order_relaxed);
        }
        // Most names are ASCII: the first cards hardly ever take the lock.
        for (char16_t unit = 0x20; unit < 0x7f; ++unit) {
            measure(QChar(unit));
        }
    }

    /// The width of `text`, or none when it has to be shaped whole.
    std::optional<double> sum(QStringView text) { return sumOf(text); }
    std::optional<double> sum(QLatin1StringView text) { return sumOf(text); }

    /// The width of `text`.
    double width(const QString& text) {
        if (const auto summed = sum(text)) {
            return *summed;
        }
        std::lock_guard lock(m_mutex);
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
    std::optional<double> sumOf(Text text) {
        const auto* unit = text.data();
        const auto* const end = unit + text.size();
        const std::atomic<double>* const advances = m_advances.get();
        double width = 0;
        double smallest = 0;
        for (; unit != end; ++unit) {
            const double advance = advances[unitOf(*unit)].load(std::memory_order_relaxed);
            width += advance;
            smallest = std::min(smallest, advance);
        }
        if (smallest >= 0) {
            return width;
        }
        width = 0;
        for (auto u : text) {
            const QChar c(unitOf(u));
            double advance = advances[c.unicode()].load(std::memory_order_relaxed);
            if (advance == unmeasured) {
                advance = measure(c);
            }
            if (advance < 0) {
                return std::nullopt;
            }
            width += advance;
        }
        return width;
    }

    double measure(QChar c) {
        std::lock_guard lock(m_mutex);
        std::atomic<double>& slot = m_advances[c.unicode()];
        double advance = slot.load(std::memory_order_relaxed);
        if (advance == unmeasured) {
            // Once written, a slot never changes.
            advance = c.isSurrogate() || c.isMark() ? shapeWhole : m_metrics.horizontalAdvance(c);
            slot.store(advance, std::memory_order_relaxed);
        }
        return advance;
    }

    std::mutex m_mutex; ///< guards m_metrics, which one thread at a time may use
    QFontMetricsF m_metrics;
    std::unique_ptr<std::atomic<double>[]> m_advances; ///< per UTF-16 unit
};

// One per card font; they live for the process, made by the first card on any thread.
Advances& titleAdvances() {
    static Advances* advances = new Advances(makeTitleFont());
    return *advances;
}

Advances& nameAdvances() {
    static Advances* advances = new Advances(makeNameFont());
    return *advances;
}

Advances& typeAdvances() {
    static Advances* advances = new Advances(makeTypeFont());
    return *advances;
}

// The width of the short type name without building it: the same sum of advances.
double measureType(const QString& type) {
    const auto [prefix, replacement] = DiagramGraph::shortTypePrefix(type);
    auto& advances = typeAdvances();
    if (prefix.isEmpty()) {
        return advances.width(type); // the short name is the type itself
    }
    const auto head = advances.sum(replacement);
    const auto tail = advances.sum(QStringView(type).mid(prefix.size()));
    if (head && tail) {
        return *head + *tail;
    }
    return advances.width(DiagramGraph::shortTypeName(type));
}

// Column types repeat across a schema: each thread keeps the widths of the types it met
// last, by their text, so that most columns neither look up a short name nor sum their
// type. A width, once measured, never changes.
class TypeWidths {
public:
    double width(const QString& type) {
        Slot& slot = m_slots[slotOf(type)];
        if (slot.used && slot.text.size() == type.size() &&
            std::memcmp(slot.text.constData(), type.constData(),
                        size_t(type.size()) * sizeof(QChar)) == 0) {
            return slot.width;
        }
        const double measured = measureType(type);
        slot = {type, measured, true};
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
    static const QFont font = makeTitleFont();
    return font;
}

const QFont& DiagramCard::nameFont() {
    static const QFont font = makeNameFont();
    return font;
}

const QFont& DiagramCard::typeFont() {
    static const QFont font = makeTypeFont();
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
    lay(keysOnly, linked);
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

void DiagramCard::lay(bool keysOnly, const QSet<qint16>& linked) {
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
    const double titleWidth =
        table.isExternal ? titleAdvances().width(title(table)) : titleAdvances().width(table.name);
    double widest = titleWidth + 52;
    TypeWidths& typeWidth = typeWidths();
    for (qsizetype i : shown) {
        const double name = nameAdvances().width(columns.name(i));
        widest = std::max(widest, name + typeWidth.width(columns.type(i)) + 62);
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
    // Columns are mostly numbered 1, 2, … in their order: the row a card leading with them
    // gives that number is tried first. Every edge asks twice.
    if (m_places.isEmpty() && number >= 1 && number <= shown &&
        table.columns.number(number - 1) == number) {
        return number - 1;
    }
    for (qsizetype row = 0; row < shown; ++row) {
        if (table.columns.number(placeOf(row)) == number) {
            return row;
        }
    }
    return std::nullopt;
}

} // namespace velto
