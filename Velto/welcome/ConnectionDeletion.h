#pragma once

#include "VeltoCore/connections/ConnectionProfile.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <optional>

namespace velto {

class AppModel;
class ConnectionStore;

/// Deleting saved connections from the welcome window: one confirmation for all of them, a
/// refusal as a whole while any is shown in a window, then each profile and its secrets go.
namespace ConnectionDeletion {

/// "Delete “Prod”?" or "Delete 3 connections?".
QString title(const QList<ConnectionProfile>& deleting);
/// The confirmation's message (the keyring is named whether or not a password is kept).
QString message(const QList<ConnectionProfile>& deleting);

/// True when a workspace window shows the profile or any database derived from it.
bool isOpenInWindow(const AppModel& app, const QUuid& profileID);

/// The refusal text when one of the profiles is open in a window, else none; the first such
/// profile is named.
std::optional<QString> refusal(const AppModel& app, const QList<ConnectionProfile>& deleting);

/// What a confirmed deletion has to say: a refusal that left everything as it was, or the
/// profiles that stayed saved because deleting them failed.
struct DeletionOutcome {
    enum class Kind { refused, failed };
    Kind kind = Kind::refused;
    QString message;
    bool operator==(const DeletionOutcome&) const = default;
};

/// What deleteConfirmed leaves: its outcome, none when every profile went, and the
/// selection after it.
struct Deleted {
    std::optional<DeletionOutcome> outcome;
    QSet<QUuid> selection;
};

/// Deletes each profile in order unless refused; a failure of one goes on with the next, that
/// profile stays listed and selected, and the first failure is said. Answers no outcome when
/// every profile went (the selection is then empty). Their secrets are deleted off the
/// window's thread; `app` and `store` must outlive the task.
QCoro::Task<Deleted> deleteConfirmed(AppModel& app, ConnectionStore& store,
                                     QList<ConnectionProfile> deleting, QSet<QUuid> selection);

/// The profiles still saved for the ids, in the ids' order.
QList<ConnectionProfile> profilesFor(const ConnectionStore& store, const QList<QUuid>& ids);

} // namespace ConnectionDeletion

} // namespace velto
