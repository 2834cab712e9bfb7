#pragma once

// What every polled monitor pane does the same way: a header row over a table of rows
// named by their Qt::UserRole id, the model's selection shown in the table and the user's
// written back to it (never echoed), the row menu for the selection when the pointer is
// on it and else for the row under the pointer, the overlay over an empty table, and the
// model's poll running exactly while the pane is on screen (and never after the pane is
// gone). A pane adds its header controls, its columns and what its menu offers. Main
// thread only.

#include "Velto/monitor/ColumnTable.h"
#include "Velto/monitor/PaneOverlay.h"
#include "Velto/monitor/PolledModel.h"

#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

class QHBoxLayout;
class QMenu;
class QTableView;
class QVBoxLayout;

namespace velto {

class PolledTablePane : public QWidget {
    Q_OBJECT
public:
    /// Stops the model's poll. The model's stop() runs after the pane's own part is gone,
    /// so it must not call back into the pane.
    ~PolledTablePane() override;

    QTableView* table() const { return m_table; }
    /// The overlay shown over the table, or null.
    QWidget* overlay() const { return m_overlay.widget(); }

    /// The ids a row menu is for: the selection when the menu opened on a selected row,
    /// else the row under the pointer.
    template <typename Id>
    static QSet<Id> menuIds(const QSet<Id>& selection, const Id& id, bool onSelection) {
        return onSelection && !selection.isEmpty() ? selection : QSet<Id>{id};
    }
    /// Row ids that are texts, as a set.
    static QSet<QString> textIds(const QVariantList& ids);

protected:
    PolledTablePane(std::shared_ptr<PolledModel> model, QWidget* parent);

    /// The pane's column: the header row first; notes go between it and the table.
    QVBoxLayout* column() const { return m_column; }
    QHBoxLayout* header() const { return m_header; }

    /// Puts the table over `rows` below what the column holds, with its columns' widths.
    template <typename Row>
    QTableView* addTable(ColumnTable<Row>* rows, const QString& name) {
        QTableView* view = makeTable(rows, name);
        for (int c = 0; c < rows->columnCount(); ++c) {
            if (const int width = rows->columnList()[c].width; width > 0) {
                setColumnWidth(c, width);
            }
        }
        return view;
    }

    /// Selects the rows whose id `isSelected` accepts, without writing back to the model.
    void showSelection(const std::function<bool(const QVariant& id)>& isSelected);
    /// Runs `reload` (the table model's update from the pane's model), then shows the
    /// selection. Rows that leave take their selection with them in the view, but what the
    /// model keeps selected is the model's: none of it is written back.
    void showRows(const std::function<void()>& reload,
                  const std::function<bool(const QVariant& id)>& isSelected);
    /// The user changed the table's selection to these rows (their ids, in table order).
    virtual void selectionEdited(const QVariantList& ids) = 0;
    /// The menu for the row with `id` under the pointer, `onSelection` when that row is
    /// selected; the pane deletes it when it closes, and shows none that is empty.
    virtual QMenu* rowMenu(const QVariant& id, bool onSelection) = 0;
    /// A double-click on the row with `id`; nothing unless the pane says.
    virtual void rowActivated(const QVariant& id);

    /// Shows what `make` builds over the table unless `key` is on screen already; an
    /// empty key removes the overlay.
    void setOverlay(const QString& key, const std::function<QWidget*(QWidget* host)>& make);

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QTableView* makeTable(QAbstractItemModel* rows, const QString& name);
    void setColumnWidth(int column, int width);

    std::shared_ptr<PolledModel> m_model;
    QVBoxLayout* m_column = nullptr;
    QHBoxLayout* m_header = nullptr;
    QTableView* m_table = nullptr;
    PaneOverlay m_overlay{nullptr};
    bool m_showingSelection = false;
};

} // namespace velto
