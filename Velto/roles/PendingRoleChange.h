#pragma once

#include <QString>
#include <QUuid>

#include <functional>

namespace velto {

/// A destructive change waiting for the user's yes; `perform` starts what it needs. The
/// roles model and the MySQL accounts model both hold one.
struct PendingRoleChange {
    QUuid id = QUuid::createUuid();
    QString title;
    QString message;
    QString button; ///< the confirming, destructive button, e.g. "Revoke"
    std::function<void()> perform;
};

} // namespace velto
