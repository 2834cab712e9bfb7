/*
 * Gives the three shared stores one rule for which ids may reach the disk and one reaction to a
 * removed profile. install sets up both, and flush forces out writes still pending.
 */
#include "Velto/table/TableStores.h"

#include "Velto/app/AppModel.h"
#include "Velto/table/EditDrafts.h"
#include "Velto/table/PerTableStore.h"
#include "Velto/table/RecentFilters.h"

#include <QPointer>

namespace velto::TableStores {

void install(AppModel& app) {
    QPointer<AppModel> model(&app);
    // A database derived from an unsaved connection is as unsaved as its base.
    const auto keepsOnDisk = [model](const QUuid& id) {
        // With the model gone there is no ephemeral list left to ask, so the answer is yes for
        // each id.
        return !model || !model->ephemeral().contains(model->databaseProfileSource(id));
    };
    EditDrafts::shared().setKeepsOnDisk(keepsOnDisk);
    PerTableStore::layouts().setKeepsOnDisk(keepsOnDisk);
    RecentFilters::shared().setKeepsOnDisk(keepsOnDisk);
    QObject::connect(&app.store(), &ConnectionStore::profileRemoved, &app, [](const QUuid& id) {
        EditDrafts::shared().forget(id);
        PerTableStore::layouts().forget(id);
        RecentFilters::shared().forget(id);
    });
}

void flush() {
    PerTableStore::layouts().flush();
    RecentFilters::shared().flush();
    EditDrafts::shared().flush();
}

} // namespace velto::TableStores
