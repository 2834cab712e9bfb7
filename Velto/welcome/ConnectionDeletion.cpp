/*
 * Words the confirmation for deleting saved connections, checks whether they may go, and carries
 * the deletion out. A caller turns selected ids into profiles with profilesFor, shows title and
 * message, and awaits deleteConfirmed once the user agrees. That coroutine asks refusal first, and
 * refusal relies on isOpenInWindow, so one open profile stops the whole batch before the store is
 * touched. After that the profiles are removed one at a time, and failures are gathered into a
 * single outcome and a new selection.
 */
#include "Velto/welcome/ConnectionDeletion.h"

#include "Velto/app/AppModel.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connections/SecretStoreError.h"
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

// The list and the selection are taken by value because the coroutine suspends at each removal,
// when the caller's own copies may be gone.
QCoro::Task<Deleted> deleteConfirmed(AppModel& app, ConnectionStore& store,
                                     QList<ConnectionProfile> deleting, QSet<QUuid> selection) {
    if (auto refused = refusal(app, deleting)) {
        co_return Deleted{DeletionOutcome{DeletionOutcome::Kind::refused, *refused}, selection};
    }
    // From here the selection is rebuilt from failures only, so a profile that went can't stay
    // selected. The refusal above returns it untouched.
    selection.clear();
    std::optional<QString> first;
    int failed = 0;
    for (const ConnectionProfile& profile : deleting) {
        QString reason;
        try {
            QCoro::Task<void> removing = store.removeAsync(profile.id);
            co_await std::move(removing);
            // A removal that succeeded skips the failure bookkeeping below the handlers.
            continue;
        } catch (const SecretDeletionError& error) {
            // It says what was kept.
            reason = QString::fromUtf8(error.what());
        } catch (const std::exception& error) {
            // The keyring was cleared before the file was refused.
            reason = QStringLiteral("“") + profile.displayName() +
                     QStringLiteral("” wasn’t deleted. ") + QString::fromUtf8(error.what()) +
                     QStringLiteral(" Any password saved for it was removed from your keyring.");
        }
        qCWarning(Logging::category("Welcome")) << "Couldn't delete a connection:" << reason;
        ++failed;
        selection.insert(profile.id);
        if (!first) {
            first = reason;
        }
    }
    if (!first) {
        co_return Deleted{std::nullopt, selection};
    }
    QString message = *first;
    // Only the first reason is told in full. With four profiles and three failures, the text is
    // the first reason followed by "2 more connections weren’t deleted either."
    if (failed > 1) {
        message += QStringLiteral(" %1 more connections weren’t deleted either.").arg(failed - 1);
    }
    co_return Deleted{DeletionOutcome{DeletionOutcome::Kind::failed, message}, selection};
}

// An id the store no longer knows is skipped, so the result can be shorter than the list of ids.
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
