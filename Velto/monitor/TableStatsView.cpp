/*
 * Shows a database's table statistics as a sortable, filterable grid and keeps it in step with the
 * model that reads them. The engine's capabilities choose the column list, and each column brings
 * its text, colour, tooltip and a test for whether two versions of a row look the same in it. On
 * the model's changed(), sync() updates the header controls, has the table reload its rows, then
 * picks the overlay. The reload works out which rows moved or read differently, so that selection
 * and scrolling survive a poll. Typing, toggles, header clicks and selection go the other way,
 * through the model's setters. The table shares its row storage with the model, and the reload
 * relies on that sharing to tell old rows from new.
 */
#include "Velto/monitor/TableStatsView.h"

#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/SessionRows.h"
#include "VeltoCore/valuetext/ValueFormatting.h"
#include "VeltoUI/connections/ConnectionCells.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableView>

#include <algorithm>
#include <utility>

namespace velto {

namespace {

using Column = TableStatsTableModel::Column;

QString count(int64_t value) {
    return ValueFormatting::abbreviatedCount(value);
}

// Writes every digit with the locale's separators, 1234567 as 1,234,567 in US English. Tooltips
// use it for the exact figure where a cell has only the abbreviated one.
QString grouped(int64_t value) {
    return QLocale().toString(qlonglong(value));
}

QString relativeText(const std::optional<QDateTime>& date, const QString& none) {
    // Now in UTC, as the dates are: the same seconds apart, without the local time zone
    // looked up again for every cell painted.
    return date ? ConnectionCell::relativeDateText(*date, QDateTime::currentDateTimeUtc(), true)
                : none;
}

// Gives the date in the user's own time zone, since the stored dates are UTC. Without a date the
// caller's text comes back unchanged, and that may be empty.
QString dateTip(const std::optional<QDateTime>& date, const QString& noneHelp) {
    if (!date) {
        return noneHelp;
    }
    const QLocale locale;
    const QDateTime local = date->toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(local.time(), QLocale::ShortFormat);
}

/// The Table column: the name, then the "wind" and "magnifyingglass" marks when they apply.
class TableNameDelegate : public PaneCellDelegate {
public:
    using PaneCellDelegate::PaneCellDelegate;
    static constexpr int markSize = 12;

    // The name is painted in a rectangle just wide enough for its text, so the marks sit right
    // after it instead of at the cell's far edge. When space is short the name gives way and the
    // marks keep theirs.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // These two roles are filled by the name column in tableColumns(); the offsets have to
        // agree in both places.
        const bool vacuum = index.data(Qt::UserRole + 1).toBool();
        const bool scanned = index.data(Qt::UserRole + 2).toBool();
        const int marks = int(vacuum) + int(scanned);
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // Each mark takes its 12 pixels and a gap of 5, so two marks reserve 34: in a 200 pixel
        // cell the name gets at most 166. In a column narrower than the marks the difference is
        // negative, and the max() below makes it 0.
        const int room = marks * (markSize + 5);
        QStyleOptionViewItem narrowed = opt;
        narrowed.rect.setWidth(
            std::max(0, std::min(option.rect.width() - room, textAdvance(opt) + 8)));
        // Paint the row's background across the whole cell first.
        QStyleOptionViewItem background = opt;
        // Only the background is wanted from this pass; with its text left in, the name would be
        // drawn twice, once at full width beneath the marks.
        background.text.clear();
        paintCell(painter, background);
        paintCell(painter, narrowed);
        int x = narrowed.rect.right() + 5;
        const int y = option.rect.center().y() - markSize / 2;
        if (vacuum) {
            painter->drawPixmap(
                x, y, SymbolIcon::pixmap(QStringLiteral("wind"), Palette::orange(), markSize));
            x += markSize + 5;
        }
        if (scanned) {
            painter->drawPixmap(
                x, y,
                SymbolIcon::pixmap(QStringLiteral("magnifyingglass"), Palette::purple(), markSize));
        }
    }
};

} // namespace

// ---- TableStatsTableModel ----

namespace {

using Cell = TableColumn<TableStats>;

QColor secondary() {
    return Palette::secondary(QApplication::palette());
}

// A missing date is drawn fainter than a real one, so words such as Never recede in the column.
QColor datedColor(const std::optional<QDateTime>& date) {
    return date ? secondary() : Palette::tertiary(QApplication::palette());
}

// Builds a column with the defaults most of them share: right-aligned, and sortable by the key
// that belongs to it. Callers then overwrite what differs. The stored sort key is what a header
// click and the sort arrow look the column up by, so it goes through keyOf() and not the column's
// own number.
Cell tableColumn(Column key, const char* title, int width,
                 std::function<QString(const TableStats&)> text,
                 std::function<bool(const TableStats&, const TableStats&)> same) {
    Cell cell{int(key), QString::fromUtf8(title), std::move(text)};
    cell.sortKey = int(TableStatsTableModel::keyOf(key));
    cell.alignment = Qt::AlignRight | Qt::AlignVCenter;
    cell.width = width;
    cell.same = std::move(same);
    return cell;
}

// Each column compares the fields its cells are made from: raw values compare in a
// fraction of the time their texts take to format.
QList<Cell> tableColumns(const ServerMonitor::Capabilities& can) {
    auto marks = [](const TableStats& t) { return std::pair(t.needsVacuum(), t.mayNeedIndex()); };
    Cell name = tableColumn(
        Column::table, "Table", 200, [](const TableStats& t) { return t.qualifiedName(); },
        [marks](const TableStats& a, const TableStats& b) {
            // The cell is more than its name: the marks and the tooltip count too. The scan
            // figures are compared because the tooltip quotes them, so a row whose name and marks
            // stayed the same is still announced when they change.
            return a.schema == b.schema && a.name == b.name && marks(a) == marks(b) &&
                   a.countsRows == b.countsRows && a.sequentialScans == b.sequentialScans &&
                   a.rowsReadSequentially == b.rowsReadSequentially;
        });
    name.alignment = Qt::AlignLeft | Qt::AlignVCenter;
    name.toolTip = [](const TableStats& t) {
        QStringList tips;
        if (t.needsVacuum()) {
            tips << QStringLiteral("Many dead rows: vacuum is behind");
        }
        if (t.mayNeedIndex()) {
            // With countsRows the scan counter holds rows, so it is quoted as it stands. Otherwise
            // the tooltip gives the average per scan: 90000 rows over 3 scans reads as 30000.
            // Below two scans the divisor is 1, which also keeps zero scans from dividing by zero.
            tips << (t.countsRows
                         ? count(t.sequentialScans) + QStringLiteral(" rows read in full scans")
                         : QStringLiteral("Read mostly by sequential scans of ") +
                               count(t.rowsReadSequentially /
                                     (t.sequentialScans < 2 ? 1 : t.sequentialScans)) +
                               QStringLiteral(" rows"));
        }
        return tips.join(u'\n');
    };
    // TableNameDelegate reads this role and the next one to decide which marks to draw.
    name.roles.insert(Qt::UserRole + 1,
                      [](const TableStats& t) { return QVariant(t.needsVacuum()); });
    name.roles.insert(Qt::UserRole + 2,
                      [](const TableStats& t) { return QVariant(t.mayNeedIndex()); });

    Cell size = tableColumn(
        Column::size, "Size", 76,
        [](const TableStats& t) {
            return t.totalBytes ? TableStatsView::byteText(*t.totalBytes)
                                : QStringLiteral("Locked");
        },
        [](const TableStats& a, const TableStats& b) {
            // The index size appears only in the tooltip, but a change of it has to count as a
            // change of the cell.
            return a.totalBytes == b.totalBytes && a.indexBytes == b.indexBytes;
        });
    // An absent index size is shown as zero, while an absent total size means the table couldn't
    // be measured and gets the explanation instead.
    size.toolTip = [](const TableStats& t) {
        return t.totalBytes
                   ? QStringLiteral("Indexes: ") +
                         TableStatsView::byteText(t.indexBytes.value_or(0))
                   : QStringLiteral("Another session holds an exclusive lock on this "
                                    "table (a migration?), so its size can’t be read now.");
    };
    size.color = [](const TableStats& t) { return t.totalBytes ? QColor() : secondary(); };
    size.mark = QStringLiteral("lock.fill");
    size.markColor = secondary();
    size.marked = [](const TableStats& t) { return !t.totalBytes; };

    Cell rows = tableColumn(
        Column::rows, "Rows", 60, [](const TableStats& t) { return count(t.liveRows); },
        [](const TableStats& a, const TableStats& b) { return a.liveRows == b.liveRows; });

    Cell dead = tableColumn(
        Column::dead, "Dead", 60,
        [](const TableStats& t) {
            // A table with neither live nor dead rows gets a blank cell, and the test comes first
            // so that the optional share isn't dereferenced for it.
            return t.liveRows + t.deadRows < 1 ? QString()
                                               : TableStatsView::shareText(*t.deadShare());
        },
        [](const TableStats& a, const TableStats& b) {
            // The rounded share can stay the same while these move: the tooltip shows the exact
            // dead rows, and needsVacuum() decides the colour.
            return a.liveRows == b.liveRows && a.deadRows == b.deadRows &&
                   a.needsVacuum() == b.needsVacuum();
        });
    dead.toolTip = [](const TableStats& t) {
        return grouped(t.deadRows) + QStringLiteral(" dead rows");
    };
    dead.color = [](const TableStats& t) {
        return t.needsVacuum() ? Palette::orange() : secondary();
    };

    Cell seqScans = tableColumn(
        Column::seqScans, "Seq scans", 70,
        [](const TableStats& t) { return count(t.sequentialScans); },
        [](const TableStats& a, const TableStats& b) {
            return a.sequentialScans == b.sequentialScans;
        });

    Cell free = tableColumn(
        Column::free, "Free", 76,
        [](const TableStats& t) {
            // An unknown amount and zero both leave the cell blank, so only tables with something
            // to reclaim stand out.
            return t.freeBytes && *t.freeBytes >= 1 ? TableStatsView::byteText(*t.freeBytes)
                                                    : QString();
        },
        [](const TableStats& a, const TableStats& b) { return a.freeBytes == b.freeBytes; });
    // The engine's own wording replaces the title passed above.
    free.title = can.freeTitle;
    // The help text is copied into the lambda, because the column outlives the capabilities it was
    // built from.
    free.toolTip = [help = can.freeHelp](const TableStats&) { return help; };
    free.color = [](const TableStats&) { return secondary(); };

    Cell indexUse = tableColumn(
        Column::indexUse, "Index use", 76,
        [](const TableStats& t) {
            // Blank when nothing has read the table yet; as with the dead share, the test guards
            // the dereference.
            return t.indexScans + t.sequentialScans < 1
                       ? QString()
                       : TableStatsView::shareText(*t.indexUsage());
        },
        [](const TableStats& a, const TableStats& b) {
            // Besides the two counters, countsRows chooses the tooltip's sentence and
            // mayNeedIndex() the colour, so either can change the cell while its percentage stays.
            return a.indexScans == b.indexScans && a.sequentialScans == b.sequentialScans &&
                   a.countsRows == b.countsRows && a.mayNeedIndex() == b.mayNeedIndex();
        });
    indexUse.toolTip = [index = can.indexReadsWord, full = can.fullReadsWord](const TableStats& t) {
        if (t.countsRows) {
            return grouped(t.indexScans) + QStringLiteral(" rows read through indexes, ") +
                   grouped(t.sequentialScans) + QStringLiteral(" in full scans");
        }
        return grouped(t.indexScans) + u' ' + index + QStringLiteral(", ") +
               grouped(t.sequentialScans) + u' ' + full;
    };
    indexUse.color = [](const TableStats& t) {
        return t.mayNeedIndex() ? Palette::purple() : QColor();
    };

    Cell writes = tableColumn(
        Column::writes, "Writes", 60,
        [](const TableStats& t) { return count(t.inserts + t.updates + t.deletes); },
        [](const TableStats& a, const TableStats& b) {
            // The three counters are compared one by one because the tooltip lists them: 5 inserts
            // and 1 delete make the same total as 3 and 3, yet read differently there.
            return a.inserts == b.inserts && a.updates == b.updates && a.deletes == b.deletes;
        });
    writes.toolTip = [](const TableStats& t) {
        return grouped(t.inserts) + QStringLiteral(" inserted, ") + grouped(t.updates) +
               QStringLiteral(" updated, ") + grouped(t.deletes) + QStringLiteral(" deleted");
    };

    // The date columns differ only in which field they show, so the field is passed as a pointer
    // to member. The text for a missing date is captured by value, since the column keeps using it
    // after this function returns.
    auto dateColumn = [](Column key, const char* title, std::optional<QDateTime> TableStats::*date,
                         const QString& none,
                         std::function<bool(const TableStats&, const TableStats&)> same) {
        Cell cell = tableColumn(
            key, title, 110,
            [date, none](const TableStats& t) { return relativeText(t.*date, none); },
            std::move(same));
        cell.alignment = Qt::AlignLeft | Qt::AlignVCenter;
        cell.color = [date](const TableStats& t) { return datedColor(t.*date); };
        return cell;
    };
    Cell vacuumed = dateColumn(
        Column::vacuumed, "Vacuumed", &TableStats::lastVacuum, QStringLiteral("Never"),
        [](const TableStats& a, const TableStats& b) { return a.lastVacuum == b.lastVacuum; });
    // A table that was never vacuumed gets an empty tooltip; the cell already says so.
    vacuumed.toolTip = [](const TableStats& t) { return dateTip(t.lastVacuum, QString()); };
    Cell analyzed =
        dateColumn(Column::analyzed, "Analyzed", &TableStats::lastAnalyze, QStringLiteral("Never"),
                   [](const TableStats& a, const TableStats& b) {
                       return a.lastAnalyze == b.lastAnalyze &&
                              a.modifiedSinceAnalyze == b.modifiedSinceAnalyze;
                   });
    analyzed.toolTip = [](const TableStats& t) {
        return grouped(t.modifiedSinceAnalyze) + QStringLiteral(" rows changed since");
    };
    Cell changed = dateColumn(
        Column::changed, "Changed", &TableStats::lastWrite, QStringLiteral("–"),
        [](const TableStats& a, const TableStats& b) { return a.lastWrite == b.lastWrite; });
    // The dash in the cell doesn't explain itself, so for a missing date the tooltip holds the
    // engine's explanation.
    changed.toolTip = [help = can.changedNeverHelp](const TableStats& t) {
        return dateTip(t.lastWrite, help);
    };

    // Engines that track vacuum get nine columns. The others get seven, with the free space and
    // last change in place of the dead rows, sequential scans and the two maintenance dates. The
    // name must stay first in both lists, because the view installs the delegate with the marks on
    // column 0.
    if (can.tracksVacuum) {
        return {name, size, rows, dead, seqScans, indexUse, writes, vacuumed, analyzed};
    }
    return {name, size, rows, free, indexUse, writes, changed};
}

} // namespace

// Rows are identified by oid. The model is held by reference and has to outlive this table.
TableStatsTableModel::TableStatsTableModel(TableStatsModel& model, QObject* parent)
    : ColumnTable(
          tableColumns(model.capabilities()), [](const TableStats& t) { return QVariant(t.oid); },
          parent),
      m_model(model) {
    // This copy shares its storage with the model's list, so a reload() before the model works out
    // new rows sees at once that there is nothing to do.
    m_rows = model.visibleTables();
    indexRows({}, false);
}

// The switch has no default, which lets a compiler warn when a new column lacks its key. The
// return after it is reached only by a value outside the enumerators and falls back to
// TableStatsSort's own default.
TableStatsSort::Key TableStatsTableModel::keyOf(Column column) {
    using Key = TableStatsSort::Key;
    switch (column) {
    case Column::table:
        return Key::name;
    case Column::size:
        return Key::size;
    case Column::rows:
        return Key::rows;
    case Column::dead:
        return Key::dead;
    case Column::seqScans:
        return Key::seqScans;
    case Column::free:
        return Key::free;
    case Column::indexUse:
        return Key::indexUse;
    case Column::writes:
        return Key::writes;
    case Column::vacuumed:
        return Key::vacuumed;
    case Column::analyzed:
        return Key::analyzed;
    case Column::changed:
        return Key::changed;
    }
    return Key::size;
}

// Takes over the model's visible rows by the cheapest way that fits: nothing when they are the
// list already shown, moves and cell updates when the same tables are listed, and a full reset
// otherwise. A reset would drop the persistent indexes that views hold, so it is kept for when
// rows come or go or an id is listed twice.
void TableStatsTableModel::reload() {
    // Read through const references only: a non-const operator[] on a list shared with the
    // model would copy all of its rows, and the next reload could no longer tell they are
    // the model's own.
    const QList<TableStats> rows = m_model.visibleTables();
    // Compares the storage, not the rows, so it costs the same for ten tables as for thousands.
    if (rows.isSharedWith(m_rows)) {
        return; // the model's rows haven't been worked out again since
    }
    // This is another name for m_rows, not a copy: after the exchange further down it refers to
    // the new rows, and the former ones are in old.
    const QList<TableStats>& shown = m_rows;
    // The model paired its rows with the ones shown here when it worked them out; without
    // that, they are paired here.
    const TableStatsModel::Pairing& pairing = m_model.pairing();
    // The pairing's row numbers count within its base. If the model has worked its rows out twice
    // since the last reload, the base is a list that was never shown here and the numbers would
    // point at the wrong tables. The size checks keep every lookup by row below in range.
    const bool paired = pairing.base.isSharedWith(shown) && pairing.base.size() == shown.size() &&
                        pairing.from.size() == rows.size() && pairing.differs.size() == rows.size();
    // The same tables in the same order, which a poll mostly brings: the rows pair up by
    // position without a lookup.
    bool sameOrder = rows.size() == shown.size();
    for (qsizetype r = 0; sameOrder && r < rows.size(); ++r) {
        // A pairing of 0, 1, 2 means nobody moved, while 1, 0, 2 ends the loop at the first row.
        sameOrder = paired ? pairing.from[r] == r : rows[r].oid == shown[r].oid;
    }
    QHash<quint32, int> after;
    // m_uniqueIds still describes the shown rows here; with the same ids in the same places it
    // holds for the new ones too.
    bool sameTables = sameOrder && m_uniqueIds;
    if (!sameOrder && paired) {
        after = pairing.rowOf;
        // Equal sizes, unique ids on both sides and no unmatched row make this a pure reordering.
        // With 7, 8, 9 shown, the new rows 9, 7, 8 pair as 2, 0, 1 and pass; 9, 7, 5 pair as 2, 0,
        // -1 and lead to a reset.
        sameTables = m_uniqueIds && after.size() == rows.size() && rows.size() == shown.size() &&
                     !pairing.from.contains(-1);
    } else if (!sameOrder) {
        // Where each listed table stood before comes from the last reload; a change of which
        // tables are listed (or an id seen twice) rebuilds the rows.
        after.reserve(rows.size());
        for (int r = 0; r < int(rows.size()); ++r) {
            after.insert(rows[r].oid, r);
        }
        // The same test by lookup: with unique ids and equal sizes, finding every new id among the
        // old ones is enough to prove that none went missing.
        sameTables = m_uniqueIds && after.size() == rows.size() && rows.size() == shown.size() &&
                     std::all_of(rows.begin(), rows.end(),
                                 [this](const TableStats& t) { return m_rowOf.contains(t.oid); });
    }
    if (!sameTables) {
        beginResetModel();
        m_rows = rows;
        // The map was filled above only if the order differed. Rows in the same order get here
        // when an id is listed twice, and then the map is still empty and has to be built.
        indexRows(std::move(after), !sameOrder);
        endResetModel();
        return;
    }
    // A new order moves the rows the view knows (its selection and current row with them)
    // instead of rebuilding them, and only the cells that read differently are announced:
    // a poll then repaints the rows on screen, whatever the number of tables.
    const QList<TableStats> old = std::exchange(m_rows, rows);
    // The old positions are kept aside because m_rowOf is replaced below, while unpaired rows
    // still have to find their former values.
    const QHash<quint32, int> before = m_rowOf;
    if (!sameOrder) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        m_rowOf = std::move(after);
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& i : from) {
            // Each persistent index follows its table by id: if oid 7 was in row 0 and now stands
            // in row 1, the index moves to row 1 in the same column. Otherwise the selection would
            // stay on the row number and end up on another table. Both lists have to keep the same
            // length and order, as Qt matches them by position.
            to.append(index(m_rowOf.value(old[i.row()].oid), i.column()));
        }
        changePersistentIndexList(from, to);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    // Moved rows are all repainted anyway, so their changes go out as one range around
    // every changed cell rather than a signal per cell; a column already inside that range
    // isn't compared again, and a changed row past it stretches it.
    const int columns = columnCount();
    int top = -1;
    int bottom = -1;
    // The range starts out empty, with every column left of it, so the first changed row is
    // compared in all columns.
    int left = columns;
    int right = -1;
    for (int r = 0; r < int(rows.size()); ++r) {
        const TableStats& now = rows[r];
        if (paired && !pairing.differs[r]) {
            continue;
        }
        // The same table's former row, found by the pairing, by position when nothing moved, or by
        // id through the old map.
        const TableStats& was = paired      ? old[pairing.from[r]]
                                : sameOrder ? old[r]
                                            : old[before.value(now.oid)];
        if (!paired && was == now) {
            continue;
        }
        if (!sameOrder) {
            // Once a range exists, a changed row stretches it without proof that its change lies
            // inside. With columns 2 to 4 already in it, a row that differs only in column 3 isn't
            // compared there, so it has to count as a change or its cell would be left out.
            bool grew = right >= 0;
            for (int c = 0; c < columns; ++c) {
                if ((c < left || c > right) && !sameCell(was, now, c)) {
                    left = std::min(left, c);
                    right = std::max(right, c);
                    grew = true;
                }
            }
            if (grew) {
                // Rows are visited from top to bottom, so the first hit fixes the top and the
                // latest one is the bottom.
                top = top < 0 ? r : top;
                bottom = r;
            }
            continue;
        }
        int first = -1;
        // Neighbouring changed cells go out as one signal: changes in columns 2, 3 and 5 give 2 to
        // 3, then 5 alone. The loop runs one step past the last column, where nothing counts as
        // changed, so that a run reaching the edge is sent as well.
        for (int c = 0; c <= columns; ++c) {
            const bool changed = c < columns && !sameCell(was, now, c);
            if (changed && first < 0) {
                first = c;
            } else if (!changed && first >= 0) {
                emit dataChanged(index(r, first), index(r, c - 1));
                first = -1;
            }
        }
    }
    // Only moved rows set top; with the order unchanged the signals have already gone out row by
    // row.
    if (top >= 0) {
        emit dataChanged(index(top, left), index(bottom, right));
    }
}

// Stores the map from id to row and whether the ids are unique. A map passed as built has to match
// m_rows as it is now, so m_rows must be assigned first. Inserting an id again overwrites its
// entry: the ids 7, 8, 7 leave two entries for three rows, and the sizes reveal the duplicate.
void TableStatsTableModel::indexRows(QHash<quint32, int> built, bool isBuilt) {
    if (!isBuilt) {
        built.clear();
        built.reserve(m_rows.size());
        for (int r = 0; r < int(m_rows.size()); ++r) {
            // The const access matters: a plain operator[] would detach m_rows from the model's
            // storage, and reload() recognises its rows by that sharing.
            built.insert(std::as_const(m_rows)[r].oid, r);
        }
    }
    m_uniqueIds = built.size() == m_rows.size();
    m_rowOf = std::move(built);
}

// ---- TableStatsHeader ----

TableStatsHeader::TableStatsHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

// Tells which arrow a section is painted with, by filling a style option through the same override
// that painting uses.
QStyleOptionHeader::SortIndicator TableStatsHeader::arrow(int logicalIndex) const {
    QStyleOptionHeader option;
    initStyleOptionForIndex(&option, logicalIndex);
    return option.sortIndicator;
}

// QHeaderView marks an ascending section with SortDown; here ascending points up. Sections without
// an indicator are left alone, so only the sorted column gets an arrow.
void TableStatsHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    if (option->sortIndicator != QStyleOptionHeader::None) {
        option->sortIndicator = sortIndicatorOrder() == Qt::AscendingOrder
                                    ? QStyleOptionHeader::SortUp
                                    : QStyleOptionHeader::SortDown;
    }
}

// ---- TableStatsView ----

QString TableStatsView::byteText(int64_t bytes) {
    if (bytes == 0) {
        return QStringLiteral("Zero KB");
    }
    // Counts in powers of 1000 with one decimal, so 1500000 bytes read as 1.5 MB.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Takes a fraction and rounds it to a whole percent: 0.1234 becomes 12%, and 0.004 becomes 0%.
QString TableStatsView::shareText(double share) {
    const QLocale locale;
    return locale.toString(qRound64(share * 100)) + locale.percent();
}

// Builds the header controls, then the table, and only then connects to the model and syncs once.
// sync() uses the controls and the table without checking them, except for the vacuum toggle, so
// it must not run earlier.
TableStatsView::TableStatsView(std::shared_ptr<ActivityMonitorModel> monitor,
                               ActivityMonitorView::OpenQueryTab newQueryTab, QWidget* parent)
    : PolledTablePane(monitor->tables(), parent), m_model(monitor->tables()),
      m_newQueryTab(std::move(newQueryTab)) {
    const ServerMonitor::Capabilities can = m_model->capabilities();
    QWidget* headerRow = header()->parentWidget();
    // The toggles and the Refresh button hold the model weakly, so their callbacks alone don't
    // keep it alive.
    std::weak_ptr<TableStatsModel> weak = m_model;
    // Both toggles share the model's single optional insight: turning one on replaces the other,
    // which then reads as off, and turning one off clears the insight.
    auto insightBinding = [weak](TableStatsModel::Insight insight) {
        return BoolBinding{[weak, insight] {
                               auto m = weak.lock();
                               return m && m->insight() == insight;
                           },
                           [weak, insight](bool on) {
                               if (auto m = weak.lock()) {
                                   m->setInsight(on ? std::optional(insight) : std::nullopt);
                               }
                           }};
    };
    if (can.tracksVacuum) {
        m_vacuum = new InsightToggle(
            0, QStringLiteral("need vacuum"), QStringLiteral("wind"), Palette::orange(),
            QStringLiteral("Dead rows are a fifth or more of the table: vacuum is behind"),
            insightBinding(TableStatsModel::Insight::needsVacuum), headerRow);
        header()->addWidget(m_vacuum);
    }
    // Shown once a read of the tables' I/O was refused (only MySQL's can be).
    m_tableIO =
        noteRow(QStringLiteral("Reads and writes need SELECT on performance_schema"), headerRow);
    m_tableIO->hide();
    header()->addWidget(m_tableIO);
    m_index = new InsightToggle(
        0, QStringLiteral("mostly scanned"), QStringLiteral("magnifyingglass"), Palette::purple(),
        can.scannedHelp, insightBinding(TableStatsModel::Insight::mayNeedIndex), headerRow);
    header()->addWidget(m_index);
    header()->addStretch(1);
    m_filter = searchField(QStringLiteral("Filter"), headerRow);
    m_filter->setMinimumWidth(90);
    m_filter->setMaximumWidth(180);
    // Set before the signal is connected, so restoring the text doesn't write it back to the
    // model.
    m_filter->setText(m_model->filter());
    header()->addWidget(m_filter);
    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model->setFilter(text); });
    m_refresh = new QPushButton(QStringLiteral("Refresh"), headerRow);
    m_refresh->setIcon(SymbolIcon::icon(QStringLiteral("arrow.clockwise")));
    m_refresh->setToolTip(QStringLiteral("Statistics refresh every 15 seconds"));
    header()->addWidget(m_refresh);
    connect(m_refresh, &QPushButton::clicked, this, [weak] {
        // The strong pointer goes into the completion callback, which keeps the model alive until
        // the read has ended, even if the pane is closed meanwhile.
        if (auto m = weak.lock()) {
            // Beside the poll; the model's generation keeps only the newest read.
            QCoro::connect(m->refresh(), qApp, [m] {});
        }
    });

    m_rows = new TableStatsTableModel(*m_model);
    QTableView* view = addTable(m_rows, QStringLiteral("Tables"));
    // The replacement comes before the header settings and the click connection below, since those
    // apply to the header the view holds at that moment.
    view->setHorizontalHeader(new TableStatsHeader(view));
    view->horizontalHeader()->setHighlightSections(true);
    view->verticalHeader()->setDefaultSectionSize(24);
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setSectionsClickable(true);
    view->horizontalHeader()->setSortIndicatorShown(true);
    view->setItemDelegate(new PaneCellDelegate(view));
    view->setItemDelegateForColumn(0, new TableNameDelegate(view));
    // The new header knows none of the widths the table gave the old one.
    for (int c = 0; c < m_rows->columnCount(); ++c) {
        view->setColumnWidth(c, m_rows->columnList()[c].width);
    }
    connect(view->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        // value() answers a section outside the list with a default column instead of failing, and
        // a column without a sort key ignores the click.
        const std::optional<int> sortKey = m_rows->columnList().value(section).sortKey;
        if (!sortKey) {
            return;
        }
        const auto key = TableStatsSort::Key(*sortKey);
        QList<TableStatsSort> order = m_model->sortOrder();
        // A second click on the leading column turns it round; a new column leads.
        bool ascending = key == TableStatsSort::Key::name;
        if (!order.isEmpty() && order.first().key == key) {
            ascending = !order.first().ascending;
        }
        // The key leaves its old place before it is put in front, so it appears once and the
        // earlier choices remain as tie-breakers. From size descending, a click on Rows gives rows
        // descending, then size; a second click turns rows to ascending; a click on Size then
        // gives size descending, rows ascending.
        order.removeIf([key](const TableStatsSort& s) { return s.key == key; });
        order.prepend(TableStatsSort{key, ascending});
        m_model->setSortOrder(order);
    });

    connect(m_model.get(), &TableStatsModel::changed, this, &TableStatsView::sync);
    sync();
}

// Brings the whole pane up to the model's state, at construction and after every changed().
void TableStatsView::sync() {
    const TableStatsModel& m = *m_model;
    // The toggle exists only for engines that track vacuum.
    if (m_vacuum) {
        m_vacuum->setCount(m.vacuumCount());
    }
    // When the I/O figures were refused, the note takes the place of the toggle for scanned
    // tables.
    const bool noIO = !m.access().tableIO;
    m_tableIO->setVisible(noIO);
    m_index->setCount(m.indexCount());
    m_index->setVisible(!noIO);
    // setText() moves the cursor to the end, so equal text is left alone; otherwise a poll would
    // disturb someone editing in the middle of the filter.
    if (m_filter->text() != m.filter()) {
        m_filter->setText(m.filter());
    }
    if (!m.sortOrder().isEmpty()) {
        // Only the leading comparator gets the arrow. If the engine's column list has no column
        // for its key, the arrow stays where it was.
        const TableStatsSort first = m.sortOrder().first();
        for (int c = 0; c < m_rows->columnCount(); ++c) {
            if (m_rows->columnList()[c].sortKey == int(first.key)) {
                table()->horizontalHeader()->setSortIndicator(
                    c, first.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            }
        }
    }
    showRows([this] { m_rows->reload(); },
             [&](const QVariant& id) { return m.selection().contains(id.toUInt()); });
    // Comes after the reload because the choice of overlay depends on the number of rows now
    // listed.
    syncOverlay();
}

void TableStatsView::selectionEdited(const QVariantList& selected) {
    // Ids of tables that aren't listed now stay selected.
    QSet<quint32> ids = m_model->selection();
    // Drops every listed table from the set, then adds back what the view reports. With 1 and 2
    // selected and a filter that lists 2 and 3, selecting only 3 gives 1 and 3.
    for (const TableStats& t : m_rows->rows()) {
        ids.remove(t.oid);
    }
    for (const QVariant& id : selected) {
        ids.insert(id.toUInt());
    }
    m_model->setSelection(ids);
}

QMenu* TableStatsView::rowMenu(const QVariant& id, bool onSelection) {
    return contextMenu(menuIds(m_model->selection(), id.toUInt(), onSelection), this);
}

// The id is looked up among all tables as they are now, so activating a row whose table has since
// gone does nothing.
void TableStatsView::rowActivated(const QVariant& id) {
    if (auto t = m_model->table(id.toUInt())) {
        openTable(*t);
    }
}

// The order of the tests is the order of importance. Rows on screen win over everything, so a
// failed poll leaves the old figures visible; an error comes before the waiting state, because a
// first read that failed may leave no update time either.
void TableStatsView::syncOverlay() {
    const TableStatsModel& m = *m_model;
    QString key;
    if (m_rows->rowCount() > 0) {
        key.clear();
    } else if (m.lastError()) {
        // The message is part of the key, so a different error counts as a different overlay.
        key = QStringLiteral("error:") + *m.lastError();
    } else if (!m.lastUpdated()) {
        key = QStringLiteral("progress");
    } else if (m.tables().isEmpty()) {
        key = QStringLiteral("none");
    } else {
        key = QStringLiteral("nomatch");
    }
    const std::optional<QString> error = m.lastError();
    setOverlay(key, [&](QWidget* host) -> QWidget* {
        if (key == u"progress") {
            return PaneOverlay::progress(host);
        }
        if (error) {
            return new EmptyStateView(QStringLiteral("Couldn’t read table statistics"),
                                      QStringLiteral("exclamationmark.triangle"), *error,
                                      Palette::red(), false, nullptr, host);
        }
        if (key == u"none") {
            return new EmptyStateView(QStringLiteral("No tables"), QStringLiteral("tablecells"),
                                      QStringLiteral("This database has no tables of its own yet."),
                                      secondary(), false, nullptr, host);
        }
        return new EmptyStateView(QStringLiteral("No matches"), QStringLiteral("tablecells"),
                                  std::nullopt, secondary(), false, nullptr, host);
    });
}

// Returns a menu owned by the parent in every case. It stays empty when no id is given or the
// table is no longer known.
QMenu* TableStatsView::contextMenu(const QSet<quint32>& ids, QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (ids.isEmpty()) {
        return menu;
    }
    const std::optional<TableStats> found = m_model->table(*ids.begin());
    if (!found) {
        return menu;
    }
    // The actions capture this copy, so they still work on the table the menu was opened for when
    // a poll replaces the rows in the meantime.
    const TableStats t = *found;
    QAction* open = menu->addAction(QStringLiteral("Open Table"));
    open->setEnabled(bool(m_openTable));
    connect(open, &QAction::triggered, this, [this, t] { openTable(t); });
    connect(menu->addAction(QStringLiteral("Copy Name")), &QAction::triggered, this, [t] {
        // The name as the pane shows it, quoted by the engine's rule.
        QClipboard* board = QApplication::clipboard();
        board->clear();
        board->setText(t.qualifiedName());
    });
    menu->addSeparator();
    QAction* maintain = menu->addAction(m_model->capabilities().maintenanceTitle);
    maintain->setEnabled(bool(m_newQueryTab));
    // The statements are only handed to a new query tab as text; nothing is run from here.
    connect(maintain, &QAction::triggered, this, [this, t] {
        if (m_newQueryTab) {
            m_newQueryTab(m_model->maintenance(t));
        }
    });
    return menu;
}

// Shared by row activation and the menu. Without a handler it does nothing, which is also why the
// menu entry is then disabled.
void TableStatsView::openTable(const TableStats& table) {
    if (m_openTable) {
        m_openTable(table.schema, table.name);
    }
}

} // namespace velto
