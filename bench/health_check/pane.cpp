/*
 * Times how long a health list takes to handle the model change that brings a finished report, by
 * running one check with the list shown.
 */
#include "pane.h"

#include "Velto/monitor/HealthCheckModel.h"
#include "Velto/monitor/HealthFindingList.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace velto::bench {

// Empty when the run ends without a report.
std::optional<double> paneGroupingMilliseconds(std::shared_ptr<DatabaseSession> session) {
    auto model = std::make_shared<HealthCheckModel>(std::move(session));
    // Restarted at each change, so earlier changes during the run add nothing to the result.
    QElapsedTimer clock;
    std::optional<double> took;
    // Connected before and after the list's own slot, so the two bracket its work.
    QObject::connect(model.get(), &HealthCheckModel::changed, [&clock] { clock.start(); });
    FindingList list(model, HealthWorkspace{});
    QObject::connect(model.get(), &HealthCheckModel::changed, [&] {
        if (!took && model->report() && !model->isRunning()) {
            took = clock.nsecsElapsed() / 1e6;
        }
    });
    list.resize(420, 800);
    list.show();
    model->run();
    while (model->isRunning()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Handles events still queued when the run stops, before the result is read.
    QCoreApplication::processEvents();
    return took;
}

} // namespace velto::bench
