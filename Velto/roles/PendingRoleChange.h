#pragma once

#include <QString>
#include <QUuid>

#include <functional>

namespace velto {

/// A destructive change waiting for the user's yes; `perform` starts what it needs. Every
/// principal list (roles and accounts alike) holds one.
struct PendingRoleChange {
    QUuid id = QUuid::createUuid();
    QString title;
    QString message;
    QString button; ///< the confirming, destructive button, e.g. "Revoke"
    std::function<void()> perform;
};

} // namespace velto
