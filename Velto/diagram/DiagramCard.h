#pragma once

// One table card of a diagram: its measured size and which of the table's columns it shows
// under its title. Text is measured once, when the card is made; the rows themselves are
// made only where they are drawn or read, so that a schema of tens of thousands of tables
// allocates none. The canvas draws from the stored size with the same fonts and the same
// band and row heights.

#include "VeltoCore/diagram/DiagramGraph.h"

#include <QFont>
#include <QList>
#include <QSet>
#include <QSizeF>

#include <optional>
#include <variant>

namespace velto {

struct DiagramCard {
    /// The count of the table's columns the card leaves out.
    struct More {
        qint64 count = 0;
        bool operator==(const More&) const = default;
    };
    using Row = std::variant<DiagramGraph::Column, More>;

    static constexpr double headerHeight = 32;
    static constexpr double rowHeight = 21;
    static constexpr double bottomPadding = 6;
    static constexpr double minimumWidth = 200;
    static constexpr double maximumWidth = 380;
    static constexpr int maximumColumnRows = 24;

    QSizeF size;

    DiagramCard() = default;
    /// `keysOnly` in keys mode; `linked` are the column numbers foreign-key edges connect.
    /// The card refers to `table`, which must outlive it (the model's graph outlives its
    /// cards). Made on any thread, several at once.
    DiagramCard(const DiagramGraph::Table& table, bool keysOnly, const QSet<qint16>& linked);
    DiagramCard(DiagramGraph::Table&&, bool, const QSet<qint16>&) = delete;

    /// The card's table; a card made empty has an empty one.
    const DiagramGraph::Table& table() const { return m_table ? *m_table : noTable(); }
    /// Makes what measuring keeps, which the first card makes otherwise.
    static void prepareMeasuring();

    /// Whether a card of `table` reads its `linked` columns at all: only to pick keys, in
    /// keys mode or when the table has more columns than a card shows.
    static bool readsLinked(const DiagramGraph::Table& table, bool keysOnly) {
        return keysOnly || table.columns.size() > maximumColumnRows;
    }
    /// Asks the cache for what the cards of the tables a little after `i` will read: their
    /// tables' texts lie all over a big catalog.
    static void fetchAhead(const QList<DiagramGraph::Table>& tables, qsizetype i);

    /// The shown columns in table order, then the count of those left out, if any.
    QList<Row> rows() const;
    qsizetype rowCount() const { return shownCount() + (shownCount() < table().columns.size()); }
    /// The row that shows the column with that number, or none.
    std::optional<qsizetype> rowOf(qint16 number) const;

    /// The title: schema-qualified with PostgreSQL quoting for an external table.
    static QString title(const DiagramGraph::Table& table);
    /// "1 column", "3 more columns": the count and the noun, plural but for one.
    static QString countText(qint64 count, const char* noun);

    // Fixed families and pixel sizes, so that measuring does not depend on the desktop's
    // font settings. Qt's pixel sizes are whole numbers: the 10.5-point type font is 11.
    static const QFont& titleFont();
    static const QFont& nameFont();
    static const QFont& typeFont();

    /// Compares the tables, not where they are kept.
    bool operator==(const DiagramCard& other) const {
        return table() == other.table() && size == other.size && m_leading == other.m_leading &&
               m_places == other.m_places;
    }

private:
    static const DiagramGraph::Table& noTable();
    /// Picks the shown columns and measures the card.
    void lay(bool keysOnly, const QSet<qint16>& linked);
    qsizetype shownCount() const { return m_places.isEmpty() ? m_leading : m_places.size(); }
    /// The place in the table's columns of the column a row shows.
    qsizetype placeOf(qsizetype row) const { return m_places.isEmpty() ? row : m_places[row]; }

    // Referred to, not copied: a copy touches every string of the table, a cache miss each
    // on a schema of tens of thousands of tables.
    const DiagramGraph::Table* m_table = nullptr;
    // The shown columns are the first m_leading of the table's, the usual case, or else
    // the places listed.
    qsizetype m_leading = 0;
    QList<qsizetype> m_places;
};

} // namespace velto
