#pragma once

// The tables section of a monitor tab: insight toggles, filter and Refresh over a sortable
// table of every user table's statistics, with a menu that opens a table, copies its name
// or writes the engine's maintenance statements into a new query tab, unrun. It polls
// while it is on screen. Main thread only.

#include "Velto/monitor/ActivityMonitorView.h"
#include "Velto/monitor/ColumnTable.h"
#include "Velto/monitor/PolledTablePane.h"
#include "Velto/monitor/TableStatsModel.h"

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

namespace velto {

class InsightToggle;

/// The rows the tables table shows; the columns follow the engine's capabilities. A reload
/// moves rows that changed places instead of rebuilding them, and announces only the cells
/// that read differently, whatever the number of tables.
class TableStatsTableModel : public ColumnTable<TableStats> {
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
    int columnOf(Column column) const { return ColumnTable::columnOf(int(column)); }
    static TableStatsSort::Key keyOf(Column column);

private:
    /// Keeps where each table's row stands, from `built` when it holds m_rows' ids already.
    void indexRows(QHash<quint32, int> built, bool isBuilt);

    TableStatsModel& m_model;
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

class TableStatsView : public PolledTablePane {
public:
    /// Opens a table of the window's catalog by schema and name (nothing when the catalog
    /// doesn't know it); none leaves "Open Table" disabled.
    using OpenTable = std::function<void(const QString& schema, const QString& name)>;

    TableStatsView(std::shared_ptr<ActivityMonitorModel> monitor,
                   ActivityMonitorView::OpenQueryTab newQueryTab, QWidget* parent = nullptr);
    void setOpenTable(OpenTable openTable) { m_openTable = std::move(openTable); }

    /// Sizes as files show them, in multiples of 1000: "Zero KB", "1.2 MB".
    static QString byteText(int64_t bytes);
    /// "25%": no decimals, in the user's locale.
    static QString shareText(double share);

    /// The row menu for these table ids (the first is used); empty for an unknown id. The
    /// caller owns it.
    QMenu* contextMenu(const QSet<quint32>& ids, QWidget* parent = nullptr);
    void openTable(const TableStats& table);

    // What tests look at.
    TableStatsTableModel* rows() const { return m_rows; }
    InsightToggle* vacuumToggle() const { return m_vacuum; }
    InsightToggle* indexToggle() const { return m_index; }
    /// The note shown while the tables' reads and writes can't be read.
    QWidget* tableIONote() const { return m_tableIO; }
    QLineEdit* filterField() const { return m_filter; }
    QPushButton* refreshButton() const { return m_refresh; }

protected:
    void selectionEdited(const QVariantList& ids) override;
    QMenu* rowMenu(const QVariant& id, bool onSelection) override;
    void rowActivated(const QVariant& id) override;

private:
    void sync();
    void syncOverlay();

    std::shared_ptr<TableStatsModel> m_model;
    ActivityMonitorView::OpenQueryTab m_newQueryTab;
    OpenTable m_openTable;
    InsightToggle* m_vacuum = nullptr;
    InsightToggle* m_index = nullptr;
    QWidget* m_tableIO = nullptr;
    QLineEdit* m_filter = nullptr;
    QPushButton* m_refresh = nullptr;
    TableStatsTableModel* m_rows = nullptr;
};

} // namespace velto
