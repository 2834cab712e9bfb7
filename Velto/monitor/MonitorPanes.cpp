/*
 * Builds the widget for a monitor section, handing it the model it needs from the shared activity
 * monitor along with the hooks for opening query tabs.
 */
#include "Velto/monitor/MonitorPanes.h"

#include "Velto/monitor/HealthCheckView.h"
#include "Velto/monitor/LocksView.h"
#include "Velto/monitor/RedisNodesView.h"
#include "Velto/monitor/StatementsView.h"
#include "Velto/monitor/TableStatsView.h"

namespace velto::MonitorPanes {

QWidget* make(MonitorSection section, const std::shared_ptr<ActivityMonitorModel>& monitor,
              const ActivityMonitorView::OpenQueryTab& newQueryTab,
              const std::function<void(const QString&)>& runQueryTab, QWidget* parent) {
    switch (section) {
    case MonitorSection::locks:
        return new LocksView(monitor, newQueryTab, parent);
    case MonitorSection::tables:
        return new TableStatsView(monitor, newQueryTab, parent);
    case MonitorSection::queries:
        return new StatementsView(monitor->statements(), newQueryTab, runQueryTab, parent);
    case MonitorSection::health:
        // The window's hooks come from the monitor view (ActivityMonitorView::setHealthWorkspace).
        return new HealthCheckView(monitor->health(), HealthWorkspace{}, parent);
    case MonitorSection::nodes:
        return new RedisNodesView(monitor->nodes(), monitor, parent);
    // Sessions ends up here, so callers must be ready for null. The default also keeps the
    // compiler from warning about a missing case: a section added to the enum builds without one
    // and simply gets no pane.
    default:
        return nullptr;
    }
}

} // namespace velto::MonitorPanes
