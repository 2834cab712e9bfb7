/*
 * Keeps a map from tip identifier to the first window that claimed it, which anchors fill through
 * claim() and consult through handsTip() before showing a tip.
 */
#include "Velto/tips/TipWindows.h"

#include <QCoreApplication>

namespace velto {

TipWindows& TipWindows::shared() {
    static TipWindows* windows = new TipWindows(qApp);
    return *windows;
}

std::optional<QUuid> TipWindows::owner(const QString& tip) const {
    const auto it = m_owner.find(tip);
    return it == m_owner.end() ? std::nullopt : std::optional(*it);
}

bool TipWindows::handsTip(const QString& tip, bool appearsActive,
                          const std::optional<QUuid>& window) const {
    if (!appearsActive) {
        return false;
    }
    // Without a window id there is no ownership to compare, so a tip claimed elsewhere still
    // shows.
    if (!window) {
        return true;
    }
    const std::optional<QUuid> holder = owner(tip);
    return !holder || *holder == *window;
}

void TipWindows::claim(const QString& tip, bool eligible, bool appearsActive,
                       const std::optional<QUuid>& window) {
    // A repeated claim stops here, so ownerChanged is emitted once per tip.
    if (!eligible || !appearsActive || !window || m_owner.contains(tip)) {
        return;
    }
    m_owner.insert(tip, *window);
    emit ownerChanged(tip);
}

} // namespace velto
