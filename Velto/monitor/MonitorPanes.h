#pragma once

// Which view shows each polled section of a monitor tab. One place to add a pane.

#include "Velto/monitor/ActivityMonitorView.h"

namespace velto::MonitorPanes {

/// The pane of a section other than sessions, or null when the section has none yet.
/// Each pane polls its own model while it is on screen.
/// `runQueryTab` opens a text in a new query tab and runs it (the queries pane's cached plan).
QWidget* make(MonitorSection section, const std::shared_ptr<ActivityMonitorModel>& monitor,
              const ActivityMonitorView::OpenQueryTab& newQueryTab,
              const std::function<void(const QString&)>& runQueryTab, QWidget* parent);

} // namespace velto::MonitorPanes
