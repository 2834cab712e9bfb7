#pragma once

// The monitor's Queries pane over a StatementStatsModel: the ranking picker, the filter and
// the reset with its question; the table of the costliest statements with per-engine
// columns; a menu that opens, copies or (SQL Server) fetches a statement's cached plan;
// and, over the table, what to do when the statistics source is missing, empty or failing.
// It polls while on screen. Everything it shows lives in the model. Main thread only.

#include "Velto/monitor/ColumnTable.h"
#include "Velto/monitor/PolledTablePane.h"
#include "Velto/monitor/StatementStatsModel.h"

#include "VeltoCore/connections/DatabaseEngine.h"

#include <QPointer>

#include <functional>
#include <memory>

class QAbstractButton;
class QButtonGroup;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;

namespace velto {

/// The rows the statements table shows; its columns follow the engine's capabilities.
class StatementsTableModel : public ColumnTable<StatementStats> {
public:
    enum class Column { query, time, perCall, calls, rows, reads, database, cache, user, examined };
    /// Holds the share of the Time column for its delegate.
    static constexpr int shareRole = Qt::UserRole + 1;

    explicit StatementsTableModel(StatementStatsModel& model, QObject* parent = nullptr);
    void reload();
    int columnOf(Column column) const { return ColumnTable::columnOf(int(column)); }

private:
    StatementStatsModel& m_model;
};

class StatementsView : public PolledTablePane {
    Q_OBJECT
public:
    /// Opens a text in a new query tab of the window, unrun.
    using OpenQueryTab = std::function<void(const QString&)>;
    /// Opens a text in a new query tab and runs all of it.
    using RunQueryTab = std::function<void(const QString&)>;

    StatementsView(std::shared_ptr<StatementStatsModel> model, OpenQueryTab open, RunQueryTab run,
                   QWidget* parent = nullptr);

    DatabaseEngine engine() const;
    /// Replaces the hook "Show Cached Plan" runs its plan through.
    void setRunQueryTab(RunQueryTab run) { m_run = std::move(run); }
    /// The menu for rows with these ids (the first one the set yields is used); empty when
    /// no id names a loaded statement. The caller owns it.
    QMenu* contextMenu(const QSet<QString>& ids, QWidget* parent = nullptr);
    /// What a double-click does: the statement, formatted, in a new query tab.
    void openStatement(const QString& id);
    /// The text "Open in a Query Tab" opens: two-space indent, upper-case keywords.
    static QString formatted(const QString& query, DatabaseEngine engine);

    // What tests look at.
    QButtonGroup* orderPicker() const { return m_order; }
    QLineEdit* filterField() const { return m_filter; }
    QPushButton* resetButton() const { return m_reset; }
    StatementsTableModel* rows() const { return m_rows; }
    QMessageBox* confirmation() const { return m_confirmation; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void selectionEdited(const QVariantList& ids) override;
    QMenu* rowMenu(const QVariant& id, bool onSelection) override;
    void rowActivated(const QVariant& id) override;

private:
    /// The order switch in the header's row where the row holds it whole beside the filter
    /// and Reset…, else on a line of its own above them.
    void fitHeader();
    void sync();
    void syncOverlay();
    void syncConfirmation();
    const StatementStats* statement(const QString& id) const;

    std::shared_ptr<StatementStatsModel> m_keep;
    StatementStatsModel& m_model;
    OpenQueryTab m_open;
    RunQueryTab m_run;
    QButtonGroup* m_order = nullptr;
    QWidget* m_picker = nullptr;
    QWidget* m_pickerLine = nullptr;
    QLineEdit* m_filter = nullptr;
    QPushButton* m_reset = nullptr;
    StatementsTableModel* m_rows = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace velto
