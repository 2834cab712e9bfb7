#pragma once

// The geometry and drag state of one window's tab strip: the chips write their frames
// here, the drag controller writes the drag fields, and the strip redraws from it. The
// only channel between the strip and the drag controller. Main thread only.
//
// Setters notify only on a real change (a NaN coordinate always counts as one), so a
// mouse move that changes nothing redraws nothing.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>
#include <variant>

namespace velto {

class WorkspaceTab;

class TabBarLayout : public QObject {
    Q_OBJECT
public:
    /// Where a tab from another window would land.
    struct Placeholder {
        int index = 0; ///< among the visible items, never negative
        QString title;
        QString symbol;
        bool operator==(const Placeholder&) const = default;
    };

    /// One item of the strip: a tab or the placeholder.
    struct Item {
        std::variant<std::shared_ptr<WorkspaceTab>, Placeholder> value;
        /// The tab's id text, or "placeholder".
        QString identity() const;
    };

    using QObject::QObject;

    const QHash<QUuid, QRectF>& chipFrames() const { return m_chipFrames; }
    void setChipFrames(QHash<QUuid, QRectF> frames);
    /// Replaces one entry; notifies when it differs.
    void recordFrame(const QUuid& tabID, const QRectF& frame);
    const std::optional<QUuid>& draggingTabID() const { return m_draggingTabID; }
    void setDraggingTabID(std::optional<QUuid> id);
    double pointerX() const { return m_pointerX; }
    void setPointerX(double x);
    double grabInChip() const { return m_grabInChip; }
    void setGrabInChip(double x);
    const std::optional<QUuid>& hiddenTabID() const { return m_hiddenTabID; }
    void setHiddenTabID(std::optional<QUuid> id);
    const std::optional<Placeholder>& placeholder() const { return m_placeholder; }
    void setPlaceholder(std::optional<Placeholder> placeholder);

    // Anchors: weak, never observed.
    QPointer<QWidget> contentAnchor; ///< covers the chip row (the strip's coordinates)
    QPointer<QWidget> barAnchor;     ///< covers the whole bar
    QPointer<QWidget> detailAnchor;  ///< covers the window's content area

    /// How far the tab's chip is shifted from its laid-out place: non-zero only for the
    /// dragged chip with a recorded frame.
    double dragOffset(const QUuid& tabID) const;
    /// The position among the remaining visible chips at which a tab dropped at x would
    /// stand; a pointer on a midpoint counts as right of it.
    int insertionIndex(const QList<std::shared_ptr<WorkspaceTab>>& tabs,
                       const std::optional<QUuid>& excluding, double x) const;
    /// The same over bare ids.
    int insertionIndex(const QList<QUuid>& tabIDs, const std::optional<QUuid>& excluding,
                       double x) const;
    /// The strip's items: the tabs without the hidden one, the placeholder at min(index,
    /// count).
    QList<Item> items(const QList<std::shared_ptr<WorkspaceTab>>& tabs) const;

signals:
    void chipFramesChanged();
    void draggingTabIDChanged();
    void pointerXChanged();
    void grabInChipChanged();
    void hiddenTabIDChanged();
    void placeholderChanged();

private:
    QHash<QUuid, QRectF> m_chipFrames;
    std::optional<QUuid> m_draggingTabID;
    double m_pointerX = 0;
    double m_grabInChip = 0;
    std::optional<QUuid> m_hiddenTabID;
    std::optional<Placeholder> m_placeholder;
};

} // namespace velto
