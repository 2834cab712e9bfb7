#include "VeltoUI/grid/DataGridView.h"

#include "VeltoUI/grid/GridAccessible.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"

#include <QVBoxLayout>

namespace velto {

DataGridHost::DataGridHost(const DataGridView& first, QWidget* parent) : QWidget(parent) {
    m_coordinator = new GridCoordinator(this);
    GridAccessible::install(); // before anything asks for the table's interface
    m_table = new GridTableView(this);
    GridAccessible::watch(m_table);
    m_table->setRowHeight(first.style.rowPixels());
    m_table->setGridCoordinator(m_coordinator);
    m_coordinator->setTable(m_table);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(first.contentInsets);
    layout->setSpacing(0);
    layout->addWidget(m_table);
    m_insets = first.contentInsets;
    // The first pass must see the starting style as changed so the row height applies.
    m_coordinator->update(first, true);
}

DataGridHost::~DataGridHost() {
    m_table->setGridCoordinator(nullptr);
}

void DataGridHost::updateView(const DataGridView& value) {
    if (value.contentInsets != m_insets) {
        m_insets = value.contentInsets;
        layout()->setContentsMargins(m_insets);
    }
    m_coordinator->update(value, false);
}

} // namespace velto
