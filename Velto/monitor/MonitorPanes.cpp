#include "Velto/monitor/MonitorPanes.h"

#include "Velto/monitor/LocksView.h"

namespace velto::MonitorPanes {

QWidget* make(MonitorSection section, const std::shared_ptr<ActivityMonitorModel>& monitor,
              const ActivityMonitorView::OpenQueryTab& newQueryTab, QWidget* parent) {
    switch (section) {
    case MonitorSection::locks:
        return new LocksView(monitor, newQueryTab, parent);
    default:
        return nullptr;
    }
}

} // namespace velto::MonitorPanes
