#include "Velto/monitor/MonitorPanes.h"

#include "Velto/monitor/LocksView.h"
#include "Velto/monitor/TableStatsView.h"

namespace velto::MonitorPanes {

QWidget* make(MonitorSection section, const std::shared_ptr<ActivityMonitorModel>& monitor,
              const ActivityMonitorView::OpenQueryTab& newQueryTab, QWidget* parent) {
    switch (section) {
    case MonitorSection::locks:
        return new LocksView(monitor, newQueryTab, parent);
    case MonitorSection::tables:
        return new TableStatsView(monitor, newQueryTab, parent);
    default:
        return nullptr;
    }
}

} // namespace velto::MonitorPanes
