#pragma once

// One table card of a diagram: the rows it shows under its title and its measured size.
// Text is measured once, when the card is made; the canvas draws from the stored size with
// the same fonts and the same band and row heights.

#include "VeltoCore/diagram/DiagramGraph.h"

#include <QFont>
#include <QList>
#include <QSet>
#include <QSizeF>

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

    DiagramGraph::Table table;
    QList<Row> rows;
    QSizeF size;

    DiagramCard() = default;
    /// `keysOnly` in keys mode; `linked` are the column numbers foreign-key edges connect.
    DiagramCard(const DiagramGraph::Table& table, bool keysOnly, const QSet<qint16>& linked);

    /// The title: schema-qualified with PostgreSQL quoting for an external table.
    static QString title(const DiagramGraph::Table& table);

    // Fixed families and pixel sizes, so that measuring does not depend on the desktop's
    // font settings. Qt's pixel sizes are whole numbers: the 10.5-point type font is 11.
    static const QFont& titleFont();
    static const QFont& nameFont();
    static const QFont& typeFont();

    bool operator==(const DiagramCard&) const = default;
};

} // namespace velto
