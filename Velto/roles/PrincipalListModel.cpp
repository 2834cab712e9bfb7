/*
 * Stores the fields the pane sets directly and emits changed() after the new value is in place, so
 * a slot reading the model sees it; setting an equal value, such as the same filter twice, stays
 * silent.
 */
#include "Velto/roles/PrincipalListModel.h"

#include "VeltoCore/session/DatabaseSession.h"

namespace velto {

PrincipalListModel::PrincipalListModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {}

void PrincipalListModel::setFilter(const QString& filter) {
    if (assign(m_filter, filter)) {
        emit changed();
    }
}

void PrincipalListModel::setShowsBuiltIn(bool on) {
    if (assign(m_showsBuiltIn, on)) {
        emit changed();
    }
}

void PrincipalListModel::setGranting(bool on) {
    if (assign(m_isGranting, on)) {
        emit changed();
    }
}

void PrincipalListModel::setNotice(std::optional<TransactionNotice> notice) {
    if (assign(m_notice, std::move(notice))) {
        emit changed();
    }
}

// Skips assign(), which needs ==: the change holds a std::function, and two of those cannot be
// compared.
void PrincipalListModel::setPendingConfirmation(std::optional<PendingRoleChange> change) {
    m_pendingConfirmation = std::move(change);
    emit changed();
}

} // namespace velto
