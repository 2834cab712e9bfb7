#pragma once

// A table model over a list of rows, told column by column what to show: each column's
// title, text, sort key, alignment and tooltip, and where it has them its colour, font,
// mark, width and the roles its delegate reads. The monitor panes list their columns once
// instead of switching over columns and roles. Main thread only.

#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace velto {

/// A column's colour as its cells show it: status tints (orange, red) read at 2-3:1 on the
/// rows, so they are deepened until they read on both the base and the alternate fill of the
/// current appearance.
inline QColor cellColour(const QColor& colour) {
    const QPalette p = QApplication::palette();
    const QRgb base = p.color(QPalette::Base).rgb();
    const QRgb alternate = p.color(QPalette::AlternateBase).rgb();
    // Asked for every coloured cell on every paint, from a handful of colours: remembered.
    static QHash<QPair<QRgb, quint64>, QColor> known;
    const QPair<QRgb, quint64> key(colour.rgba(),
                                   (quint64(base & 0xffffff) << 24) | (alternate & 0xffffff));
    if (const auto it = known.constFind(key); it != known.constEnd()) {
        return *it;
    }
    const QColor shown =
        Palette::readable(Palette::readable(colour, QColor(base)), QColor(alternate));
    known.insert(key, shown);
    return shown;
}

/// A mark's colour as drawn: the tint deepened until it reads at 3:1 (as symbols need) on both
/// row fills of the appearance in force when it is drawn.
inline SymbolIcon::PaletteColour markColour(const QColor& colour) {
    return [colour](const QPalette& p) {
        return Palette::readable(Palette::readable(colour, p.color(QPalette::Base), 3.0),
                                 p.color(QPalette::AlternateBase), 3.0);
    };
}

/// One column of a ColumnTable.
template <typename Row>
struct TableColumn {
    int key = 0; ///< the pane's name for the column (its enumeration's value)
    QString title;
    std::function<QString(const Row&)> text;
    /// What the pane's model sorts by when the header is clicked; none: not sortable.
    std::optional<int> sortKey;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    std::function<QString(const Row&)> toolTip; ///< none: no tooltip
    std::function<QColor(const Row&)> color;    ///< an invalid colour: the table's own
    bool monospaced = false;
    /// A symbol drawn before the text, for the rows `marked` says.
    QString mark;
    QColor markColor;
    std::function<bool(const Row&)> marked;
    int width = 0; ///< the ideal width; 0 leaves the table's
    /// Further roles its delegate reads.
    QHash<int, std::function<QVariant(const Row&)>> roles;
    /// Whether two rows' cells read the same; none compares what the column shows.
    std::function<bool(const Row&, const Row&)> same;
};

template <typename Row>
class ColumnTable : public QAbstractTableModel {
public:
    using Spec = TableColumn<Row>;
    /// `id` names a row (Qt::UserRole): what selections and menus keep.
    ColumnTable(QList<Spec> columns, std::function<QVariant(const Row&)> id,
                QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_columns(std::move(columns)), m_id(std::move(id)) {}

    const QList<Row>& rows() const { return m_rows; }
    const QList<Spec>& columnList() const { return m_columns; }
    /// The position of the column with this key, -1 when it isn't shown.
    int columnOf(int key) const {
        for (int c = 0; c < int(m_columns.size()); ++c) {
            if (m_columns[c].key == key) {
                return c;
            }
        }
        return -1;
    }
    QVariant idOf(const Row& row) const { return m_id(row); }
    /// Says which two rows the source's order ranks alike: of two such rows listed one after
    /// the other either may come first (a server's sort without a last key gives them in a
    /// new order on each read). setRows then keeps them as they stand, see keptInPlace.
    void setTied(std::function<bool(const Row&, const Row&)> tied) { m_tied = std::move(tied); }

    /// Shows `rows`, updating the table in place: rows are paired with the ones shown by
    /// their id, a row whose id is gone is removed, a new id is inserted where it stands (or,
    /// where one left between the same two rows that stay, takes its row as a change of it),
    /// the rows that stayed move if their order changed, and only the cells that read
    /// differently are announced. The view's selection, current row and scroll position
    /// stay with the rows, and a poll repaints only what changed. Ids listed twice reset.
    void setRows(QList<Row> rows) {
        if (m_tied) {
            rows = keptInPlace(std::move(rows));
        }
        const int columns = int(m_columns.size());
        // The same ids in the same order, which a poll mostly brings: no lookups.
        bool sameIds = rows.size() == m_rows.size();
        for (qsizetype r = 0; sameIds && r < rows.size(); ++r) {
            sameIds = rows[r] == m_rows[r] || m_id(rows[r]) == m_id(m_rows[r]);
        }
        if (sameIds) {
            const QList<Row> old = std::exchange(m_rows, std::move(rows));
            for (int r = 0; r < int(m_rows.size()); ++r) {
                announceChanges(old[r], r, columns);
            }
            return;
        }
        const QHash<QString, int> after = positions(rows);
        const QHash<QString, int> before = positions(m_rows);
        if (after.size() != rows.size() || before.size() != m_rows.size()) {
            beginResetModel();
            m_rows = std::move(rows);
            endResetModel();
            return;
        }
        // The rows that stay keep their order, which a poll mostly brings: each gap between
        // two of them is settled in place, see replaceInGaps.
        bool kept = true;
        for (int r = 0, last = -1; kept && r < int(m_rows.size()); ++r) {
            const int to = after.value(keyOf(m_rows[r]), -1);
            kept = to < 0 || to > last;
            last = std::max(last, to);
        }
        if (kept) {
            replaceInGaps(std::move(rows), after, before, columns);
            return;
        }
        // Rows whose id is gone, a run at a time from the bottom, so the rows above keep
        // their places.
        for (int r = int(m_rows.size()) - 1; r >= 0;) {
            if (after.contains(keyOf(m_rows[r]))) {
                --r;
                continue;
            }
            int first = r;
            while (first > 0 && !after.contains(keyOf(m_rows[first - 1]))) {
                --first;
            }
            beginRemoveRows({}, first, r);
            m_rows.remove(first, r - first + 1);
            endRemoveRows();
            r = first - 1;
        }
        // The rows that stayed, in the new order when it differs: the view's persistent
        // indexes (selection, current row) move with them.
        bool inOrder = true;
        for (int r = 1; inOrder && r < int(m_rows.size()); ++r) {
            inOrder = after.value(keyOf(m_rows[r - 1])) < after.value(keyOf(m_rows[r]));
        }
        if (!inOrder) {
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            QList<Row> moved = m_rows;
            std::stable_sort(moved.begin(), moved.end(), [&](const Row& a, const Row& b) {
                return after.value(keyOf(a)) < after.value(keyOf(b));
            });
            QHash<QString, int> placed;
            placed.reserve(moved.size());
            for (int r = 0; r < int(moved.size()); ++r) {
                placed.insert(keyOf(moved[r]), r);
            }
            const QModelIndexList from = persistentIndexList();
            QModelIndexList to;
            to.reserve(from.size());
            for (const QModelIndex& i : from) {
                to.append(index(placed.value(keyOf(m_rows[i.row()])), i.column()));
            }
            m_rows = std::move(moved);
            changePersistentIndexList(from, to);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
        // New ids, a run at a time where they stand; the rows that stayed then sit at their
        // new positions.
        for (int r = 0; r < int(rows.size());) {
            if (before.contains(keyOf(rows[r]))) {
                ++r;
                continue;
            }
            int last = r;
            while (last + 1 < int(rows.size()) && !before.contains(keyOf(rows[last + 1]))) {
                ++last;
            }
            beginInsertRows({}, r, last);
            m_rows.insert(r, last - r + 1, Row{});
            for (int i = r; i <= last; ++i) {
                m_rows[i] = rows[i];
            }
            endInsertRows();
            r = last + 1;
        }
        const QList<Row> old = std::exchange(m_rows, std::move(rows));
        for (int r = 0; r < int(m_rows.size()); ++r) {
            announceChanges(old[r], r, columns);
        }
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= columnCount()) {
            return {};
        }
        return cell(m_rows[index.row()], m_columns[index.column()], role);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= columnCount()) {
            return {};
        }
        return m_columns[section].title;
    }

protected:
    /// Announces the cells of row `r` that read differently from `was`, one by one: the view
    /// repaints the rectangle of a single changed cell, but the whole table for a range.
    void announceChanges(const Row& was, int r, int columns) {
        if (was == m_rows[r]) {
            return;
        }
        for (int c = 0; c < columns; ++c) {
            if (!sameCell(was, m_rows[r], c)) {
                const QModelIndex cell = index(r, c);
                emit dataChanged(cell, cell);
            }
        }
    }
    QString keyOf(const Row& row) const { return m_id(row).toString(); }
    /// Each row's position by its id; smaller than `rows` when an id is listed twice.
    QHash<QString, int> positions(const QList<Row>& rows) const {
        QHash<QString, int> at;
        at.reserve(rows.size());
        for (int r = 0; r < int(rows.size()); ++r) {
            at.insert(keyOf(rows[r]), r);
        }
        return at;
    }

    /// `rows` with each run of neighbours that the source ranks alike put in the order the
    /// table shows them: the rows shown keep their order, a row that arrives takes the place
    /// of one of its rank that left, in the table's order, and the others follow at the
    /// run's end in the source's order. Only rows within a run trade places, so the source's
    /// order between ranks holds; a poll over equal sessions then moves no row, and one that
    /// replaces another changes that row alone.
    QList<Row> keptInPlace(QList<Row> rows) const {
        if (m_rows.isEmpty() || rows.size() < 2) {
            return rows;
        }
        const QHash<QString, int> shown = positions(m_rows);
        const QHash<QString, int> listed = positions(rows);
        if (shown.size() != m_rows.size() || listed.size() != rows.size()) {
            return rows; // an id listed twice: setRows shows the rows anew
        }
        // Where each row shown stands in `rows`; -1 marks the place of one that left, until a
        // row that arrives takes it.
        QList<int> now(m_rows.size());
        QList<bool> vacant(m_rows.size());
        for (int r = 0; r < int(m_rows.size()); ++r) {
            now[r] = listed.value(keyOf(m_rows[r]), -1);
            vacant[r] = now[r] < 0;
        }
        // A sorted read holds one run per rank, and a source has a handful of ranks: a read
        // with more runs isn't sorted so, and keeps its own order (and the work stays small).
        QList<std::pair<int, int>> runs;
        for (int first = 0; first < int(rows.size());) {
            int end = first + 1;
            while (end < int(rows.size()) && m_tied(rows[end - 1], rows[end])) {
                ++end;
            }
            if (end - first > 1) {
                if (runs.size() == kMostRuns) {
                    return rows;
                }
                runs.append({first, end});
            }
            first = end;
        }
        for (const auto& [first, end] : runs) {
            QList<Row> arrived;
            for (int r = first; r < end; ++r) {
                if (!shown.contains(keyOf(rows[r]))) {
                    arrived << rows[r];
                }
            }
            QList<Row> placed;
            placed.reserve(end - first);
            qsizetype next = 0;
            for (int r = 0; r < int(m_rows.size()); ++r) {
                if (now[r] >= first && now[r] < end) {
                    placed << rows[now[r]];
                } else if (vacant[r] && next < arrived.size() && m_tied(m_rows[r], rows[first])) {
                    vacant[r] = false;
                    placed << arrived[next++];
                }
            }
            placed << arrived.mid(next);
            std::move(placed.begin(), placed.end(), rows.begin() + first);
        }
        return rows;
    }

    /// setRows when the rows that stay keep their order. Between two rows that stay (and
    /// before the first, after the last), the rows that leave give their places to the rows
    /// that arrive there, one for one: a server hands a new session the slot of one that
    /// left, and that reads as one row changed rather than one removed and one inserted.
    /// What is left over leaves or arrives as a run.
    void replaceInGaps(QList<Row> rows, const QHash<QString, int>& after,
                       const QHash<QString, int>& before, int columns) {
        const QList<Row> old = m_rows;
        int o = 0;  // in old
        int n = 0;  // in rows
        int at = 0; // in m_rows, which holds rows' first n entries' places before it
        QList<int> paired;
        while (o < int(old.size()) || n < int(rows.size())) {
            int gone = 0;
            while (o + gone < int(old.size()) && !after.contains(keyOf(old[o + gone]))) {
                ++gone;
            }
            int fresh = 0;
            while (n + fresh < int(rows.size()) && !before.contains(keyOf(rows[n + fresh]))) {
                ++fresh;
            }
            // A paired row shows another session now.
            for (int i = 0; i < std::min(gone, fresh); ++i) {
                paired << at++;
            }
            if (gone > fresh) {
                beginRemoveRows({}, at, at + gone - fresh - 1);
                m_rows.remove(at, gone - fresh);
                endRemoveRows();
            } else if (fresh > gone) {
                const int count = fresh - gone;
                beginInsertRows({}, at, at + count - 1);
                m_rows.insert(at, count, Row{});
                for (int i = 0; i < count; ++i) {
                    m_rows[at + i] = rows[n + gone + i];
                }
                endInsertRows();
                at += count;
            }
            o += gone;
            n += fresh;
            // Both now stand at the same row that stays, or at their ends.
            if (o < int(old.size())) {
                ++o;
                ++n;
                ++at;
            }
        }
        const QList<Row> was = std::exchange(m_rows, std::move(rows));
        for (int r = 0, p = 0; r < int(m_rows.size()); ++r) {
            if (p < int(paired.size()) && paired[p] == r) {
                // Only what reads differently is repainted: a new session of the same
                // program mostly differs in its id alone, which the panes read from the
                // row (Qt::UserRole) when they need it.
                ++p;
                for (int c = 0; c < columns; ++c) {
                    if (!sameCell(was[r], m_rows[r], c, false)) {
                        const QModelIndex cell = index(r, c);
                        emit dataChanged(cell, cell);
                    }
                }
            } else {
                announceChanges(was[r], r, columns);
            }
        }
    }

    /// Whether the cells of column `c` read the same for both rows; `sameId` also asks for
    /// the same id.
    bool sameCell(const Row& a, const Row& b, int c, bool sameId = true) const {
        const Spec& column = m_columns[c];
        if (column.same) {
            return column.same(a, b);
        }
        if ((sameId && m_id(a) != m_id(b)) || (column.text && column.text(a) != column.text(b)) ||
            (column.toolTip && column.toolTip(a) != column.toolTip(b)) ||
            (column.color && column.color(a) != column.color(b)) ||
            (column.marked && column.marked(a) != column.marked(b))) {
            return false;
        }
        for (auto it = column.roles.cbegin(); it != column.roles.cend(); ++it) {
            if (it.value()(a) != it.value()(b)) {
                return false;
            }
        }
        return true;
    }

    QList<Row> m_rows;

private:
    QVariant cell(const Row& row, const Spec& column, int role) const {
        switch (role) {
        case Qt::DisplayRole:
            return column.text ? QVariant(column.text(row)) : QVariant();
        case Qt::ToolTipRole:
            return column.toolTip ? QVariant(column.toolTip(row)) : QVariant();
        case Qt::ForegroundRole:
            if (column.color) {
                const QColor color = column.color(row);
                return color.isValid() ? QVariant(cellColour(color)) : QVariant();
            }
            return {};
        case Qt::FontRole:
            return column.monospaced ? QVariant(monospacedFont()) : QVariant();
        case Qt::DecorationRole:
            return column.marked && column.marked(row)
                       ? QVariant(SymbolIcon::icon(column.mark, markColour(column.markColor), 12))
                       : QVariant();
        case Qt::TextAlignmentRole:
            return int(column.alignment);
        case Qt::UserRole:
            return m_id(row);
        default:
            if (const auto it = column.roles.constFind(role); it != column.roles.constEnd()) {
                return it.value()(row);
            }
            return {};
        }
    }

    /// Asked for every monospaced cell on every paint: made again only when the
    /// application's font changes.
    const QFont& monospacedFont() const {
        const QFont base = QApplication::font();
        if (!m_monospaced || m_monospaced->first != base) {
            m_monospaced.emplace(base, Typography::monospaced(base));
        }
        return m_monospaced->second;
    }

    QList<Spec> m_columns;
    std::function<QVariant(const Row&)> m_id;
    std::function<bool(const Row&, const Row&)> m_tied;
    static constexpr qsizetype kMostRuns = 16;
    mutable std::optional<std::pair<QFont, QFont>> m_monospaced;
};

} // namespace velto
