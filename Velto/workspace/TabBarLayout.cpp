/*
 * Holds what one tab strip needs to draw itself during a drag and works out positions from it. The
 * setters store a value and emit their signal only when it differs, and the queries read that
 * state without changing it. Chip frames have to be recorded before dragOffset and insertionIndex
 * can answer usefully, since a tab without a frame gets no offset and is not counted. Both
 * insertionIndex and items leave out the hidden tab, so once the frames are recorded an index from
 * one fits the other.
 */
#include "Velto/workspace/TabBarLayout.h"

#include "Velto/app/TabTransfer.h"
#include "Velto/workspace/WorkspaceTab.h"

#include <cmath>

namespace velto {

QString TabBarLayout::Item::identity() const {
    if (const auto* tab = std::get_if<std::shared_ptr<WorkspaceTab>>(&value)) {
        return uuidText((*tab)->id());
    }
    return QStringLiteral("placeholder");
}

void TabBarLayout::setChipFrames(QHash<QUuid, QRectF> frames) {
    if (frames != m_chipFrames) {
        m_chipFrames = std::move(frames);
        emit chipFramesChanged();
    }
}

void TabBarLayout::recordFrame(const QUuid& tabID, const QRectF& frame) {
    auto it = m_chipFrames.constFind(tabID);
    if (it != m_chipFrames.constEnd() && *it == frame) {
        return;
    }
    m_chipFrames.insert(tabID, frame);
    emit chipFramesChanged();
}

void TabBarLayout::setDraggingTabID(std::optional<QUuid> id) {
    if (id != m_draggingTabID) {
        m_draggingTabID = id;
        emit draggingTabIDChanged();
    }
}

namespace {
bool differs(double stored, double value) {
    return std::isnan(value) || std::isnan(stored) || stored != value;
}
} // namespace

void TabBarLayout::setPointerX(double x) {
    if (differs(m_pointerX, x)) {
        m_pointerX = x;
        emit pointerXChanged();
    }
}

void TabBarLayout::setGrabInChip(double x) {
    if (differs(m_grabInChip, x)) {
        m_grabInChip = x;
        emit grabInChipChanged();
    }
}

void TabBarLayout::setHiddenTabID(std::optional<QUuid> id) {
    if (id != m_hiddenTabID) {
        m_hiddenTabID = id;
        emit hiddenTabIDChanged();
    }
}

void TabBarLayout::setPlaceholder(std::optional<Placeholder> placeholder) {
    if (placeholder != m_placeholder) {
        m_placeholder = std::move(placeholder);
        emit placeholderChanged();
    }
}

double TabBarLayout::dragOffset(const QUuid& tabID) const {
    if (m_draggingTabID != tabID) {
        return 0;
    }
    auto it = m_chipFrames.constFind(tabID);
    if (it == m_chipFrames.constEnd()) {
        return 0;
    }
    // Puts the grabbed point of the chip under the pointer: a pointer at 250, holding a chip laid
    // out at 180 by a point 20 inside it, gives 250 - 20 - 180 = 50.
    return m_pointerX - m_grabInChip - it->left();
}

int TabBarLayout::insertionIndex(const QList<QUuid>& tabIDs, const std::optional<QUuid>& excluding,
                                 double x) const {
    // Counts chips up to the first midpoint beyond x, so the ids must come in strip order. With
    // midpoints 50, 150 and 250, the second chip excluded and x at 160, only the first is counted
    // and the result is 1.
    int taken = 0;
    for (const QUuid& id : tabIDs) {
        if (id == excluding || id == m_hiddenTabID) {
            continue;
        }
        auto it = m_chipFrames.constFind(id);
        if (it == m_chipFrames.constEnd()) {
            continue;
        }
        if (it->center().x() > x) {
            return taken;
        }
        ++taken;
    }
    return taken;
}

int TabBarLayout::insertionIndex(const QList<std::shared_ptr<WorkspaceTab>>& tabs,
                                 const std::optional<QUuid>& excluding, double x) const {
    QList<QUuid> ids;
    ids.reserve(tabs.size());
    for (const auto& tab : tabs) {
        ids.append(tab->id());
    }
    return insertionIndex(ids, excluding, x);
}

QList<TabBarLayout::Item>
TabBarLayout::items(const QList<std::shared_ptr<WorkspaceTab>>& tabs) const {
    QList<Item> out;
    for (const auto& tab : tabs) {
        if (tab->id() != m_hiddenTabID) {
            out.append(Item{tab});
        }
    }
    if (m_placeholder) {
        // Clamped at both ends: with three visible tabs, index 5 becomes 3 and -2 becomes 0.
        const auto at = std::min<qsizetype>(std::max(0, m_placeholder->index), out.size());
        out.insert(at, Item{*m_placeholder});
    }
    return out;
}

} // namespace velto
