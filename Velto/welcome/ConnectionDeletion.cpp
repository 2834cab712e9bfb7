#include "Velto/welcome/ConnectionDeletion.h"

#include "Velto/app/AppModel.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "platform/Logging.h"

namespace velto::ConnectionDeletion {

QString title(const QList<ConnectionProfile>& deleting) {
    if (deleting.size() == 1) {
        return QStringLiteral("Delete “") + deleting.first().displayName() + QStringLiteral("”?");
    }
    return QStringLiteral("Delete %1 connections?").arg(deleting.size());
}

QString message(const QList<ConnectionProfile>& deleting) {
    return (deleting.size() == 1 ? QStringLiteral("The saved password is")
                                 : QStringLiteral("Saved passwords are")) +
           QStringLiteral(" removed from your keyring too. Your databases are not affected.");
}

bool isOpenInWindow(const AppModel& app, const QUuid& profileID) {
    // A window on another database of the same server runs under a derived id.
    for (const auto& [window, profile] : app.windows()) {
        if (profile == profileID || app.databaseProfileSource(profile) == profileID) {
            return true;
        }
    }
    return false;
}

std::optional<QString> refusal(const AppModel& app, const QList<ConnectionProfile>& deleting) {
    for (const ConnectionProfile& profile : deleting) {
        if (isOpenInWindow(app, profile.id)) {
            return QStringLiteral("“") + profile.displayName() +
                   QStringLiteral("” is open in a window. Close the window first, then delete the "
                                  "connection.");
        }
    }
    return std::nullopt;
}

std::optional<QString> deleteConfirmed(AppModel& app, ConnectionStore& store,
                                       const QList<ConnectionProfile>& deleting,
                                       QSet<QUuid>& selection) {
    if (auto refused = refusal(app, deleting)) {
        return refused;
    }
    for (const ConnectionProfile& profile : deleting) {
        try {
            store.remove(profile.id);
        } catch (const std::exception& error) {
            qCWarning(Logging::category("Welcome"))
                << "Couldn't delete a connection:" << error.what();
        }
    }
    selection.clear();
    return std::nullopt;
}

QList<ConnectionProfile> profilesFor(const ConnectionStore& store, const QList<QUuid>& ids) {
    QList<ConnectionProfile> found;
    for (const QUuid& id : ids) {
        if (auto profile = store.profile(id)) {
            found.append(*profile);
        }
    }
    return found;
}

} // namespace velto::ConnectionDeletion
