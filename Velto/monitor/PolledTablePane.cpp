/*
 * Builds the frame of a polled pane, a header row above one table, and ties polling to visibility:
 * showing starts the model's loop, hiding or destroying stops it. Subclasses call makeTable()
 * before anything else that touches the table. Rows are known by the id in Qt::UserRole, which is
 * what selections, menus and double clicks pass on. The m_showingSelection flag tells selection
 * changes made by code from the user's, so that only the latter reach selectionEdited().
 */
#include "Velto/monitor/PolledTablePane.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>

namespace velto {

PolledTablePane::PolledTablePane(std::shared_ptr<PolledModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    auto* header = new QWidget(this);
    m_header = new QHBoxLayout(header);
    m_header->setContentsMargins(12, 12, 12, 12);
    m_header->setSpacing(10);
    m_column->addWidget(header);
}

PolledTablePane::~PolledTablePane() {
    // The model is shared and may outlive the pane, so its loop is ended here as well.
    m_model->stop();
}

QTableView* PolledTablePane::makeTable(QAbstractItemModel* rows, const QString& name) {
    m_table = new QTableView(this);
    m_table->setAccessibleName(name);
    // The table now owns the row model and deletes it with itself.
    rows->setParent(m_table);
    m_table->setModel(rows);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setSortingEnabled(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One stop for Tab, rows by the arrows: Tab went cell by cell and never left the table,
    // and Shift+Tab walked the cells back instead of leaving the way Tab came.
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionsClickable(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex under = m_table->indexAt(at);
        if (!under.isValid()) {
            return; // no menu on empty space
        }
        // Lets rowMenu() tell a click on a selected row, which may stand for the whole selection,
        // from one on another row.
        const bool onSelection = m_table->selectionModel()->isRowSelected(under.row(), {});
        QMenu* menu = rowMenu(under.data(Qt::UserRole), onSelection);
        if (!menu || menu->isEmpty()) {
            delete menu;
            return;
        }
        // popup() returns at once, so the menu must delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_table->viewport()->mapToGlobal(at));
    });
    connect(m_table, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { rowActivated(index.data(Qt::UserRole)); });
    // Connected after setModel(), which gives the view a new selection model; an earlier
    // connection would be to the old one.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_showingSelection) {
            return;
        }
        QVariantList ids;
        for (const QModelIndex& i : m_table->selectionModel()->selectedRows()) {
            ids.append(i.data(Qt::UserRole));
        }
        selectionEdited(ids);
    });
    m_column->addWidget(m_table, 1);
    m_overlay = PaneOverlay(m_table);
    return m_table;
}

void PolledTablePane::setColumnWidth(int column, int width) {
    m_table->setColumnWidth(column, width);
}

void PolledTablePane::showSelection(const std::function<bool(const QVariant& id)>& isSelected) {
    QAbstractItemModel* rows = m_table->model();
    const int last = rows->columnCount() - 1;
    // All matching rows are gathered first and applied in one call, replacing the old selection.
    // If none match, the selection is cleared.
    QItemSelection wanted;
    for (int r = 0; r < rows->rowCount(); ++r) {
        if (isSelected(rows->index(r, 0).data(Qt::UserRole))) {
            wanted.select(rows->index(r, 0), rows->index(r, last));
        }
    }
    m_showingSelection = true;
    m_table->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    m_showingSelection = false;
}

void PolledTablePane::showRows(const std::function<void()>& reload,
                               const std::function<bool(const QVariant& id)>& isSelected) {
    // Reloading can drop the selection. The flag keeps that from being reported as the user's
    // edit, which would lose the ids that showSelection() is about to restore.
    m_showingSelection = true;
    reload();
    m_showingSelection = false;
    showSelection(isSelected);
}

QSet<QString> PolledTablePane::textIds(const QVariantList& ids) {
    QSet<QString> set;
    for (const QVariant& id : ids) {
        set.insert(id.toString());
    }
    return set;
}

void PolledTablePane::rowActivated(const QVariant&) {}

void PolledTablePane::setOverlay(const QString& key,
                                 const std::function<QWidget*(QWidget* host)>& make) {
    m_overlay.set(key, make);
}

void PolledTablePane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model->start();
}

void PolledTablePane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model->stop();
}

void PolledTablePane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_overlay.recenter();
}

} // namespace velto
