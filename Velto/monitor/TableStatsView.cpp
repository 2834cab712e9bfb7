#include "Velto/monitor/TableStatsView.h"

#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/SessionRows.h"
#include "VeltoCore/valuetext/ValueFormatting.h"
#include "VeltoUI/connections/ConnectionCells.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "sql/SQLQuote.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace velto {

namespace {

using Column = TableStatsTableModel::Column;

bool isPostgresLike(DatabaseEngine engine) {
    return engine != DatabaseEngine::mysql && engine != DatabaseEngine::mssql;
}

QString count(int64_t value) {
    return ValueFormatting::abbreviatedCount(value);
}

QString grouped(int64_t value) {
    return QLocale().toString(qlonglong(value));
}

QString relativeText(const std::optional<QDateTime>& date, const QString& none) {
    // Now in UTC, as the dates are: the same seconds apart, without the local time zone
    // looked up again for every cell painted.
    return date ? ConnectionCell::relativeDateText(*date, QDateTime::currentDateTimeUtc(), true)
                : none;
}

QString dateTip(const std::optional<QDateTime>& date, const QString& noneHelp) {
    if (!date) {
        return noneHelp;
    }
    const QLocale locale;
    const QDateTime local = date->toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QString changedHelp(DatabaseEngine engine) {
    return engine == DatabaseEngine::mssql
               ? QStringLiteral("Not changed since the server started (SQL Server forgets "
                                "earlier changes when it restarts)")
               : QStringLiteral("Not changed since the server started (InnoDB forgets earlier "
                                "changes when it restarts)");
}

QFont digits() {
    return QApplication::font();
}

/// The Table column: the name, then the "wind" and "magnifyingglass" marks when they apply.
class TableNameDelegate : public PaneCellDelegate {
public:
    using PaneCellDelegate::PaneCellDelegate;
    static constexpr int markSize = 12;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool vacuum = index.data(Qt::UserRole + 1).toBool();
        const bool scanned = index.data(Qt::UserRole + 2).toBool();
        const int marks = int(vacuum) + int(scanned);
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const int room = marks * (markSize + 5);
        QStyleOptionViewItem narrowed = opt;
        narrowed.rect.setWidth(
            std::max(0, std::min(option.rect.width() - room, textAdvance(opt) + 8)));
        // Paint the row's background across the whole cell first.
        QStyleOptionViewItem background = opt;
        background.text.clear();
        paintCell(painter, background);
        paintCell(painter, narrowed);
        int x = narrowed.rect.right() + 5;
        const int y = option.rect.center().y() - markSize / 2;
        if (vacuum) {
            painter->drawPixmap(
                x, y, SymbolIcon::pixmap(QStringLiteral("wind"), MonitorColor::orange(), markSize));
            x += markSize + 5;
        }
        if (scanned) {
            painter->drawPixmap(x, y,
                                SymbolIcon::pixmap(QStringLiteral("magnifyingglass"),
                                                   MonitorColor::purple(), markSize));
        }
    }
};

} // namespace

// ---- TableStatsTableModel ----

TableStatsTableModel::TableStatsTableModel(TableStatsModel& model, QObject* parent)
    : QAbstractTableModel(parent), m_model(model), m_engine(model.session()->profile().engine()) {
    if (isPostgresLike(m_engine)) {
        m_columns = {Column::table,  Column::size,     Column::rows,
                     Column::dead,   Column::seqScans, Column::indexUse,
                     Column::writes, Column::vacuumed, Column::analyzed};
    } else {
        m_columns = {Column::table,    Column::size,   Column::rows,   Column::free,
                     Column::indexUse, Column::writes, Column::changed};
    }
    m_rows = model.visibleTables();
    indexRows({}, false);
}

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

void TableStatsTableModel::reload() {
    // Read through const references only: a non-const operator[] on a list shared with the
    // model would copy all of its rows, and the next reload could no longer tell they are
    // the model's own.
    const QList<TableStats> rows = m_model.visibleTables();
    if (rows.isSharedWith(m_rows)) {
        return; // the model's rows haven't been worked out again since
    }
    const QList<TableStats>& shown = m_rows;
    // The model paired its rows with the ones shown here when it worked them out; without
    // that, they are paired here.
    const TableStatsModel::Pairing& pairing = m_model.pairing();
    const bool paired = pairing.base.isSharedWith(shown) && pairing.base.size() == shown.size() &&
                        pairing.from.size() == rows.size() && pairing.differs.size() == rows.size();
    // The same tables in the same order, which a poll mostly brings: the rows pair up by
    // position without a lookup.
    bool sameOrder = rows.size() == shown.size();
    for (qsizetype r = 0; sameOrder && r < rows.size(); ++r) {
        sameOrder = paired ? pairing.from[r] == r : rows[r].oid == shown[r].oid;
    }
    QHash<quint32, int> after;
    bool sameTables = sameOrder && m_uniqueIds;
    if (!sameOrder && paired) {
        after = pairing.rowOf;
        sameTables = m_uniqueIds && after.size() == rows.size() && rows.size() == shown.size() &&
                     !pairing.from.contains(-1);
    } else if (!sameOrder) {
        // Where each listed table stood before comes from the last reload; a change of which
        // tables are listed (or an id seen twice) rebuilds the rows.
        after.reserve(rows.size());
        for (int r = 0; r < int(rows.size()); ++r) {
            after.insert(rows[r].oid, r);
        }
        sameTables = m_uniqueIds && after.size() == rows.size() && rows.size() == shown.size() &&
                     std::all_of(rows.begin(), rows.end(),
                                 [this](const TableStats& t) { return m_rowOf.contains(t.oid); });
    }
    if (!sameTables) {
        beginResetModel();
        m_rows = rows;
        indexRows(std::move(after), !sameOrder);
        endResetModel();
        return;
    }
    // A new order moves the rows the view knows (its selection and current row with them)
    // instead of rebuilding them, and only the cells that read differently are announced:
    // a poll then repaints the rows on screen, whatever the number of tables.
    const QList<TableStats> old = std::exchange(m_rows, rows);
    const QHash<quint32, int> before = m_rowOf;
    if (!sameOrder) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        m_rowOf = std::move(after);
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& i : from) {
            to.append(index(m_rowOf.value(old[i.row()].oid), i.column()));
        }
        changePersistentIndexList(from, to);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    // Moved rows are all repainted anyway, so their changes go out as one range around
    // every changed cell rather than a signal per cell; a column already inside that range
    // isn't compared again, and a changed row past it stretches it.
    const int columns = int(m_columns.size());
    int top = -1;
    int bottom = -1;
    int left = columns;
    int right = -1;
    for (int r = 0; r < int(rows.size()); ++r) {
        const TableStats& now = rows[r];
        if (paired && !pairing.differs[r]) {
            continue;
        }
        const TableStats& was = paired      ? old[pairing.from[r]]
                                : sameOrder ? old[r]
                                            : old[before.value(now.oid)];
        if (!paired && was == now) {
            continue;
        }
        if (!sameOrder) {
            bool grew = right >= 0;
            for (int c = 0; c < columns; ++c) {
                if ((c < left || c > right) && !sameCell(was, now, m_columns[c])) {
                    left = std::min(left, c);
                    right = std::max(right, c);
                    grew = true;
                }
            }
            if (grew) {
                top = top < 0 ? r : top;
                bottom = r;
            }
            continue;
        }
        int first = -1;
        for (int c = 0; c <= columns; ++c) {
            const bool changed = c < columns && !sameCell(was, now, m_columns[c]);
            if (changed && first < 0) {
                first = c;
            } else if (!changed && first >= 0) {
                emit dataChanged(index(r, first), index(r, c - 1));
                first = -1;
            }
        }
    }
    if (top >= 0) {
        emit dataChanged(index(top, left), index(bottom, right));
    }
}

void TableStatsTableModel::indexRows(QHash<quint32, int> built, bool isBuilt) {
    if (!isBuilt) {
        built.clear();
        built.reserve(m_rows.size());
        for (int r = 0; r < int(m_rows.size()); ++r) {
            built.insert(std::as_const(m_rows)[r].oid, r);
        }
    }
    m_uniqueIds = built.size() == m_rows.size();
    m_rowOf = std::move(built);
}

bool TableStatsTableModel::sameCell(const TableStats& a, const TableStats& b, Column column) {
    // The fields each column's cells are made from (see cellData); raw values compare in a
    // fraction of the time their texts take to format.
    auto marks = [](const TableStats& t) { return std::pair(t.needsVacuum(), t.mayNeedIndex()); };
    switch (column) {
    case Column::table:
        return a.schema == b.schema && a.name == b.name && marks(a) == marks(b) &&
               a.countsRows == b.countsRows && a.sequentialScans == b.sequentialScans &&
               a.rowsReadSequentially == b.rowsReadSequentially;
    case Column::size:
        return a.totalBytes == b.totalBytes && a.indexBytes == b.indexBytes;
    case Column::rows:
        return a.liveRows == b.liveRows;
    case Column::dead:
        return a.liveRows == b.liveRows && a.deadRows == b.deadRows &&
               a.needsVacuum() == b.needsVacuum();
    case Column::seqScans:
        return a.sequentialScans == b.sequentialScans;
    case Column::free:
        return a.freeBytes == b.freeBytes;
    case Column::indexUse:
        return a.indexScans == b.indexScans && a.sequentialScans == b.sequentialScans &&
               a.countsRows == b.countsRows && a.mayNeedIndex() == b.mayNeedIndex();
    case Column::writes:
        return a.inserts == b.inserts && a.updates == b.updates && a.deletes == b.deletes;
    case Column::vacuumed:
        return a.lastVacuum == b.lastVacuum;
    case Column::analyzed:
        return a.lastAnalyze == b.lastAnalyze && a.modifiedSinceAnalyze == b.modifiedSinceAnalyze;
    case Column::changed:
        return a.lastWrite == b.lastWrite;
    }
    return false;
}

int TableStatsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TableStatsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TableStatsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    return cellData(m_rows[index.row()], m_columns.value(index.column()), role);
}

QVariant TableStatsTableModel::cellData(const TableStats& t, Column column, int role) const {
    const bool mssql = m_engine == DatabaseEngine::mssql;
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case Column::table:
            return t.qualifiedName();
        case Column::size:
            return t.totalBytes ? TableStatsView::byteText(*t.totalBytes)
                                : QStringLiteral("Locked");
        case Column::rows:
            return count(t.liveRows);
        case Column::dead:
            return t.liveRows + t.deadRows < 1 ? QString()
                                               : TableStatsView::shareText(*t.deadShare());
        case Column::seqScans:
            return count(t.sequentialScans);
        case Column::free:
            return t.freeBytes && *t.freeBytes >= 1 ? TableStatsView::byteText(*t.freeBytes)
                                                    : QString();
        case Column::indexUse:
            return t.indexScans + t.sequentialScans < 1
                       ? QString()
                       : TableStatsView::shareText(*t.indexUsage());
        case Column::writes:
            return count(t.inserts + t.updates + t.deletes);
        case Column::vacuumed:
            return relativeText(t.lastVacuum, QStringLiteral("Never"));
        case Column::analyzed:
            return relativeText(t.lastAnalyze, QStringLiteral("Never"));
        case Column::changed:
            return relativeText(t.lastWrite, QStringLiteral("–"));
        }
        return {};
    case Qt::ToolTipRole:
        switch (column) {
        case Column::table: {
            QStringList tips;
            if (t.needsVacuum()) {
                tips << QStringLiteral("Many dead rows: vacuum is behind");
            }
            if (t.mayNeedIndex()) {
                tips << (t.countsRows
                             ? count(t.sequentialScans) + QStringLiteral(" rows read in full scans")
                             : QStringLiteral("Read mostly by sequential scans of ") +
                                   count(t.rowsReadSequentially /
                                         (t.sequentialScans < 2 ? 1 : t.sequentialScans)) +
                                   QStringLiteral(" rows"));
            }
            return tips.isEmpty() ? QVariant() : QVariant(tips.join(u'\n'));
        }
        case Column::size:
            return t.totalBytes
                       ? QStringLiteral("Indexes: ") +
                             TableStatsView::byteText(t.indexBytes.value_or(0))
                       : QStringLiteral("Another session holds an exclusive lock on this table "
                                        "(a migration?), so its size can’t be read now.");
        case Column::dead:
            return grouped(t.deadRows) + QStringLiteral(" dead rows");
        case Column::free:
            return mssql ? QStringLiteral("Reserved but unused: rebuilding the indexes gives it "
                                          "back")
                         : QStringLiteral("Allocated but unused: OPTIMIZE TABLE gives it back");
        case Column::indexUse:
            if (t.countsRows) {
                return grouped(t.indexScans) + QStringLiteral(" rows read through indexes, ") +
                       grouped(t.sequentialScans) + QStringLiteral(" in full scans");
            }
            if (mssql) {
                return grouped(t.indexScans) + QStringLiteral(" seeks and lookups, ") +
                       grouped(t.sequentialScans) + QStringLiteral(" scans");
            }
            return grouped(t.indexScans) + QStringLiteral(" index scans, ") +
                   grouped(t.sequentialScans) + QStringLiteral(" sequential");
        case Column::writes:
            return grouped(t.inserts) + QStringLiteral(" inserted, ") + grouped(t.updates) +
                   QStringLiteral(" updated, ") + grouped(t.deletes) + QStringLiteral(" deleted");
        case Column::vacuumed:
            return dateTip(t.lastVacuum, QString());
        case Column::analyzed:
            return grouped(t.modifiedSinceAnalyze) + QStringLiteral(" rows changed since");
        case Column::changed:
            return dateTip(t.lastWrite, changedHelp(m_engine));
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (column == Column::size && !t.totalBytes) {
            return SymbolIcon::icon(QStringLiteral("lock.fill"), MonitorColor::secondary(), 12);
        }
        return {};
    case Qt::ForegroundRole:
        switch (column) {
        case Column::size:
            return t.totalBytes ? QVariant() : QVariant(MonitorColor::secondary());
        case Column::dead:
            return t.needsVacuum() ? MonitorColor::orange() : MonitorColor::secondary();
        case Column::free:
            return MonitorColor::secondary();
        case Column::indexUse:
            return t.mayNeedIndex() ? QVariant(MonitorColor::purple()) : QVariant();
        case Column::vacuumed:
        case Column::analyzed:
            return (column == Column::vacuumed ? t.lastVacuum : t.lastAnalyze)
                       ? MonitorColor::secondary()
                       : QColor(MonitorColor::secondary().lighter(130));
        case Column::changed:
            return t.lastWrite ? MonitorColor::secondary()
                               : QColor(MonitorColor::secondary().lighter(130));
        default:
            return {};
        }
    case Qt::TextAlignmentRole:
        if (column == Column::table || column == Column::vacuumed || column == Column::analyzed ||
            column == Column::changed) {
            return {};
        }
        return int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::FontRole:
        return column == Column::table ? QVariant() : QVariant(digits());
    case Qt::UserRole:
        return t.oid;
    case Qt::UserRole + 1:
        return t.needsVacuum();
    case Qt::UserRole + 2:
        return t.mayNeedIndex();
    default:
        return {};
    }
}

QVariant TableStatsTableModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (m_columns.value(section)) {
    case Column::table:
        return QStringLiteral("Table");
    case Column::size:
        return QStringLiteral("Size");
    case Column::rows:
        return QStringLiteral("Rows");
    case Column::dead:
        return QStringLiteral("Dead");
    case Column::seqScans:
        return QStringLiteral("Seq scans");
    case Column::free:
        return m_engine == DatabaseEngine::mssql ? QStringLiteral("Unused")
                                                 : QStringLiteral("Free");
    case Column::indexUse:
        return QStringLiteral("Index use");
    case Column::writes:
        return QStringLiteral("Writes");
    case Column::vacuumed:
        return QStringLiteral("Vacuumed");
    case Column::analyzed:
        return QStringLiteral("Analyzed");
    case Column::changed:
        return QStringLiteral("Changed");
    }
    return {};
}

// ---- TableStatsHeader ----

TableStatsHeader::TableStatsHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

QStyleOptionHeader::SortIndicator TableStatsHeader::arrow(int logicalIndex) const {
    QStyleOptionHeader option;
    initStyleOptionForIndex(&option, logicalIndex);
    return option.sortIndicator;
}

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
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString TableStatsView::shareText(double share) {
    const QLocale locale;
    return locale.toString(qRound64(share * 100)) + locale.percent();
}

QString TableStatsView::maintenanceText(DatabaseEngine engine, const TableStats& table) {
    if (engine == DatabaseEngine::mssql) {
        const QString q = SQLQuote::qualifiedName(table.schema, table.name, engine.dialect());
        return QStringLiteral("UPDATE STATISTICS ") + q + QStringLiteral(";\nALTER INDEX ALL ON ") +
               q + QStringLiteral(" REBUILD;");
    }
    if (engine == DatabaseEngine::mysql) {
        const QString q = SQLQuote::qualifiedName(table.schema, table.name, engine.dialect());
        return QStringLiteral("ANALYZE TABLE ") + q + QStringLiteral(";\nOPTIMIZE TABLE ") + q +
               u';';
    }
    return QStringLiteral("VACUUM (ANALYZE, VERBOSE) ") + table.qualifiedName() + u';';
}

QString TableStatsView::maintenanceTitle(DatabaseEngine engine) {
    if (engine == DatabaseEngine::mssql) {
        return QStringLiteral("Update Statistics and Rebuild in a Query Tab…");
    }
    if (engine == DatabaseEngine::mysql) {
        return QStringLiteral("Analyze and Optimize in a Query Tab…");
    }
    return QStringLiteral("Vacuum and Analyze in a Query Tab…");
}

TableStatsView::TableStatsView(std::shared_ptr<ActivityMonitorModel> monitor,
                               ActivityMonitorView::OpenQueryTab newQueryTab, QWidget* parent)
    : QWidget(parent), m_model(monitor->tables()), m_newQueryTab(std::move(newQueryTab)),
      m_engine(monitor->engine()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    std::weak_ptr<TableStatsModel> weak = m_model;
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
    if (isPostgresLike(m_engine)) {
        m_vacuum = new InsightToggle(
            0, QStringLiteral("need vacuum"), QStringLiteral("wind"), MonitorColor::orange(),
            QStringLiteral("Dead rows are a fifth or more of the table: vacuum is behind"),
            insightBinding(TableStatsModel::Insight::needsVacuum), header);
        row->addWidget(m_vacuum);
    }
    if (m_engine == DatabaseEngine::mysql) {
        m_tableIO = new QLabel(header);
        auto* noteRow = new QHBoxLayout(m_tableIO);
        noteRow->setContentsMargins(0, 0, 0, 0);
        noteRow->setSpacing(4);
        auto* icon = new QLabel(m_tableIO);
        icon->setPixmap(
            SymbolIcon::pixmap(QStringLiteral("eye.slash"), MonitorColor::secondary(), 14));
        auto* text =
            new QLabel(QStringLiteral("Reads and writes need SELECT on performance_schema"));
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, MonitorColor::secondary());
        text->setPalette(pal);
        noteRow->addWidget(icon);
        noteRow->addWidget(text);
        row->addWidget(m_tableIO);
    }
    m_index = new InsightToggle(
        0, QStringLiteral("mostly scanned"), QStringLiteral("magnifyingglass"),
        MonitorColor::purple(),
        m_engine == DatabaseEngine::mysql
            ? QStringLiteral("Large tables read in full many times over: their queries may "
                             "lack an index")
        : m_engine == DatabaseEngine::mssql
            ? QStringLiteral("Large tables read mostly by scans rather than seeks: their "
                             "queries may lack an index")
            : QStringLiteral("Large tables read mostly by sequential scans: their queries may "
                             "lack an index"),
        insightBinding(TableStatsModel::Insight::mayNeedIndex), header);
    row->addWidget(m_index);
    row->addStretch(1);
    m_filter = new QLineEdit(header);
    m_filter->setPlaceholderText(QStringLiteral("Filter"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setMinimumWidth(90);
    m_filter->setMaximumWidth(180);
    m_filter->setText(m_model->filter());
    row->addWidget(m_filter);
    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model->setFilter(text); });
    m_refresh = new QPushButton(QStringLiteral("Refresh"), header);
    m_refresh->setIcon(SymbolIcon::icon(QStringLiteral("arrow.clockwise")));
    m_refresh->setToolTip(QStringLiteral("Statistics refresh every 15 seconds"));
    row->addWidget(m_refresh);
    connect(m_refresh, &QPushButton::clicked, this, [weak] {
        if (auto m = weak.lock()) {
            // Beside the poll; the model's generation keeps only the newest read.
            QCoro::connect(m->refresh(), qApp, [m] {});
        }
    });
    column->addWidget(header);

    m_table = new QTableView(this);
    m_table->setAccessibleName(QStringLiteral("Tables"));
    m_rows = new TableStatsTableModel(*m_model, m_table);
    m_table->setModel(m_rows);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setHorizontalHeader(new TableStatsHeader(m_table));
    m_table->horizontalHeader()->setHighlightSections(true);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(24);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSectionsClickable(true);
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    m_table->setItemDelegate(new PaneCellDelegate(m_table));
    m_table->setItemDelegateForColumn(0, new TableNameDelegate(m_table));
    for (int c = 0; c < m_rows->columnCount(); ++c) {
        int ideal = 70;
        switch (m_rows->columns()[c]) {
        case Column::table:
            ideal = 200;
            break;
        case Column::size:
        case Column::free:
        case Column::indexUse:
            ideal = 76;
            break;
        case Column::rows:
        case Column::writes:
        case Column::dead:
            ideal = 60;
            break;
        case Column::vacuumed:
        case Column::analyzed:
        case Column::changed:
            ideal = 110;
            break;
        default:
            break;
        }
        m_table->setColumnWidth(c, ideal);
    }
    connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        const TableStatsSort::Key key = TableStatsTableModel::keyOf(m_rows->columns()[section]);
        QList<TableStatsSort> order = m_model->sortOrder();
        // A second click on the leading column turns it round; a new column leads.
        bool ascending = key == TableStatsSort::Key::name;
        if (!order.isEmpty() && order.first().key == key) {
            ascending = !order.first().ascending;
        }
        order.removeIf([key](const TableStatsSort& s) { return s.key == key; });
        order.prepend(TableStatsSort{key, ascending});
        m_model->setSortOrder(order);
    });
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex under = m_table->indexAt(at);
        if (!under.isValid()) {
            return;
        }
        QSet<quint32> ids;
        if (m_table->selectionModel()->isRowSelected(under.row(), {})) {
            ids = m_model->selection();
        }
        if (ids.isEmpty()) {
            ids.insert(under.data(Qt::UserRole).toUInt());
        }
        QMenu* menu = contextMenu(ids, this);
        if (menu->actions().isEmpty()) {
            delete menu;
            return;
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_table->viewport()->mapToGlobal(at));
    });
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (auto t = m_model->table(index.data(Qt::UserRole).toUInt())) {
            openTable(*t);
        }
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncing) {
            return;
        }
        // Ids of tables that aren't listed now stay selected.
        QSet<quint32> ids = m_model->selection();
        for (const TableStats& t : m_rows->rows()) {
            ids.remove(t.oid);
        }
        for (const QModelIndex& i : m_table->selectionModel()->selectedRows()) {
            ids.insert(i.data(Qt::UserRole).toUInt());
        }
        m_model->setSelection(ids);
    });
    column->addWidget(m_table, 1);
    m_overlay = PaneOverlay(m_table);

    connect(m_model.get(), &TableStatsModel::changed, this, &TableStatsView::sync);
    sync();
}

TableStatsView::~TableStatsView() {
    m_model->stopPolling();
}

void TableStatsView::sync() {
    const TableStatsModel& m = *m_model;
    m_syncing = true;
    if (m_vacuum) {
        m_vacuum->setCount(m.vacuumCount());
    }
    const bool noIO = m_engine == DatabaseEngine::mysql && !m.access().tableIO;
    if (m_tableIO) {
        m_tableIO->setVisible(noIO);
    }
    m_index->setCount(m.indexCount());
    m_index->setVisible(!noIO);
    if (m_filter->text() != m.filter()) {
        m_filter->setText(m.filter());
    }
    if (!m.sortOrder().isEmpty()) {
        const TableStatsSort first = m.sortOrder().first();
        for (int c = 0; c < m_rows->columnCount(); ++c) {
            if (TableStatsTableModel::keyOf(m_rows->columns()[c]) == first.key) {
                m_table->horizontalHeader()->setSortIndicator(
                    c, first.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            }
        }
    }
    m_rows->reload();
    QItemSelection wanted;
    for (int r = 0; r < m_rows->rowCount(); ++r) {
        if (m.selection().contains(m_rows->rows()[r].oid)) {
            wanted.select(m_rows->index(r, 0), m_rows->index(r, m_rows->columnCount() - 1));
        }
    }
    m_table->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    m_syncing = false;
    syncOverlay();
}

void TableStatsView::syncOverlay() {
    const TableStatsModel& m = *m_model;
    QString key;
    if (m_rows->rowCount() > 0) {
        key.clear();
    } else if (m.lastError()) {
        key = QStringLiteral("error:") + *m.lastError();
    } else if (!m.lastUpdated()) {
        key = QStringLiteral("progress");
    } else if (m.tables().isEmpty()) {
        key = QStringLiteral("none");
    } else {
        key = QStringLiteral("nomatch");
    }
    const std::optional<QString> error = m.lastError();
    m_overlay.set(key, [&](QWidget* host) -> QWidget* {
        if (key == u"progress") {
            return PaneOverlay::progress(host);
        }
        if (error) {
            return new EmptyStateView(QStringLiteral("Couldn’t read table statistics"),
                                      QStringLiteral("exclamationmark.triangle"), *error,
                                      MonitorColor::red(), false, nullptr, host);
        }
        if (key == u"none") {
            return new EmptyStateView(QStringLiteral("No tables"), QStringLiteral("tablecells"),
                                      QStringLiteral("This database has no tables of its own yet."),
                                      MonitorColor::secondary(), false, nullptr, host);
        }
        return new EmptyStateView(QStringLiteral("No matches"), QStringLiteral("tablecells"),
                                  std::nullopt, MonitorColor::secondary(), false, nullptr, host);
    });
}

QMenu* TableStatsView::contextMenu(const QSet<quint32>& ids, QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (ids.isEmpty()) {
        return menu;
    }
    const std::optional<TableStats> found = m_model->table(*ids.begin());
    if (!found) {
        return menu;
    }
    const TableStats t = *found;
    QAction* open = menu->addAction(QStringLiteral("Open Table"));
    open->setEnabled(bool(m_openTable));
    connect(open, &QAction::triggered, this, [this, t] { openTable(t); });
    connect(menu->addAction(QStringLiteral("Copy Name")), &QAction::triggered, this, [t] {
        // The PostgreSQL-quoted name on every engine, as the pane shows it.
        QClipboard* board = QApplication::clipboard();
        board->clear();
        board->setText(t.qualifiedName());
    });
    menu->addSeparator();
    QAction* maintain = menu->addAction(maintenanceTitle(m_engine));
    maintain->setEnabled(bool(m_newQueryTab));
    connect(maintain, &QAction::triggered, this, [this, t] {
        if (m_newQueryTab) {
            m_newQueryTab(maintenanceText(m_engine, t));
        }
    });
    return menu;
}

void TableStatsView::openTable(const TableStats& table) {
    if (m_openTable) {
        m_openTable(table.schema, table.name);
    }
}

void TableStatsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model->startPolling();
}

void TableStatsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model->stopPolling();
}

void TableStatsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_overlay.recenter();
}

} // namespace velto
