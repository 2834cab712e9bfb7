#pragma once

// The tables section of a monitor tab: insight toggles, filter and Refresh over a sortable
// table of every user table's statistics, with a menu that opens a table, copies its name
// or writes the engine's maintenance statements into a new query tab, unrun. It polls
// while it is on screen. Main thread only.

#include "Velto/monitor/ActivityMonitorView.h"
#include "Velto/monitor/PaneOverlay.h"
#include "Velto/monitor/TableStatsModel.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QHeaderView>
#include <QStyleOption>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace velto {

class InsightToggle;

class TableStatsTableModel : public QAbstractTableModel {
public:
    enum class Column {
        table,
        size,
        rows,
        dead,
        seqScans,
        free,
        indexUse,
        writes,
        vacuumed,
        analyzed,
        changed
    };

    explicit TableStatsTableModel(TableStatsModel& model, QObject* parent = nullptr);
    void reload();
    const QList<TableStats>& rows() const { return m_rows; }
    const QList<Column>& columns() const { return m_columns; }
    int columnOf(Column column) const { return int(m_columns.indexOf(column)); }
    static TableStatsSort::Key keyOf(Column column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QVariant cellData(const TableStats& t, Column column, int role) const;
    /// Whether a cell of this column reads the same for both rows.
    static bool sameCell(const TableStats& a, const TableStats& b, Column column);
    /// Keeps where each table's row stands, from `built` when it holds m_rows' ids already.
    void indexRows(QHash<quint32, int> built, bool isBuilt);

    TableStatsModel& m_model;
    DatabaseEngine m_engine;
    QList<Column> m_columns;
    QList<TableStats> m_rows;
    QHash<quint32, int> m_rowOf; ///< m_rows' row of each id
    bool m_uniqueIds = true;     ///< no id listed twice in m_rows
};

/// The table's header, whose sort arrow points the way the rows run: down while the largest
/// come first. QHeaderView hands styles the opposite arrow, and Fusion draws what it is told.
class TableStatsHeader : public QHeaderView {
public:
    explicit TableStatsHeader(QWidget* parent = nullptr);
    /// The arrow the style is asked to draw over this section.
    QStyleOptionHeader::SortIndicator arrow(int logicalIndex) const;

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;
};

class TableStatsView : public QWidget {
public:
    /// Opens a table of the window's catalog by schema and name (nothing when the catalog
    /// doesn't know it); none leaves "Open Table" disabled.
    using OpenTable = std::function<void(const QString& schema, const QString& name)>;

    TableStatsView(std::shared_ptr<ActivityMonitorModel> monitor,
                   ActivityMonitorView::OpenQueryTab newQueryTab, QWidget* parent = nullptr);
    ~TableStatsView() override;
    void setOpenTable(OpenTable openTable) { m_openTable = std::move(openTable); }

    /// Sizes as files show them, in multiples of 1000: "Zero KB", "1.2 MB".
    static QString byteText(int64_t bytes);
    /// "25%": no decimals, in the user's locale.
    static QString shareText(double share);
    /// The engine's maintenance statements for one table, unrun.
    static QString maintenanceText(DatabaseEngine engine, const TableStats& table);
    /// "Vacuum and Analyze in a Query Tab…" and its peers.
    static QString maintenanceTitle(DatabaseEngine engine);

    /// The row menu for these table ids (the first is used); empty for an unknown id. The
    /// caller owns it.
    QMenu* contextMenu(const QSet<quint32>& ids, QWidget* parent = nullptr);
    void openTable(const TableStats& table);

    // What tests look at.
    QTableView* table() const { return m_table; }
    TableStatsTableModel* rows() const { return m_rows; }
    QWidget* overlay() const { return m_overlay.widget(); }
    InsightToggle* vacuumToggle() const { return m_vacuum; }
    InsightToggle* indexToggle() const { return m_index; }
    QLabel* tableIONote() const { return m_tableIO; }
    QLineEdit* filterField() const { return m_filter; }
    QPushButton* refreshButton() const { return m_refresh; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void syncOverlay();

    std::shared_ptr<TableStatsModel> m_model;
    ActivityMonitorView::OpenQueryTab m_newQueryTab;
    OpenTable m_openTable;
    DatabaseEngine m_engine;
    InsightToggle* m_vacuum = nullptr;
    InsightToggle* m_index = nullptr;
    QLabel* m_tableIO = nullptr;
    QLineEdit* m_filter = nullptr;
    QPushButton* m_refresh = nullptr;
    QTableView* m_table = nullptr;
    TableStatsTableModel* m_rows = nullptr;
    PaneOverlay m_overlay{nullptr};
    bool m_syncing = false;
};

} // namespace velto
