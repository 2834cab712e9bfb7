/*
 * Places a top widget, a drag band and a bottom widget by setting their geometry directly, without
 * a Qt layout. Mouse events on the band arrive through an event filter, which turns them into
 * dragTo calls and one closing endDrag. Resizes and drags both end in relayout, which takes the
 * split from shownTopHeight. The constructor sets no geometry, so the children get their places at
 * the first resize event or dragTo call.
 */
#include "Velto/query/ResizableSplit.h"

#include "platform/UserDefaults.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace velto {

namespace {

/// The 7-point band: a separator line with 3 points of space above and below.
class SplitHandle : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = palette().color(QPalette::Mid);
        painter.fillRect(QRect(0, 3, width(), 1), line);
    }
};

} // namespace

ResizableSplit::ResizableSplit(UserDefaults& defaults, QString storageKey,
                               QueryViewTexts::SplitLimits limits, QWidget* top, QWidget* bottom,
                               QWidget* parent)
    : QWidget(parent), m_defaults(defaults), m_storageKey(std::move(storageKey)), m_limits(limits),
      m_top(top), m_bottom(bottom), m_handle(new SplitHandle(this)) {
    top->setParent(this);
    bottom->setParent(this);
    m_handle->setCursor(Qt::SplitVCursor);
    m_handle->setAccessibleName(QStringLiteral("Resize editor"));
    m_handle->setMouseTracking(true);
    m_handle->installEventFilter(this);
    // The handle was created before the two views were adopted, and a newly adopted child stacks
    // on top, so the handle has to be raised last.
    m_handle->raise();
}

double ResizableSplit::shownTopHeight() const {
    return QueryViewTexts::shownTop(height(), m_topHeight, m_defaults.doubleValue(m_storageKey),
                                    m_limits);
}

void ResizableSplit::dragTo(double distance) {
    if (!m_dragStart) {
        // The starting height is frozen at the first call because distance counts from the start
        // of the drag. From 200, distances of 10 and then 15 ask for 210 and then 215, not 225.
        m_dragStart = shownTopHeight();
    }
    m_topHeight = QueryViewTexts::draggedTop(height(), *m_dragStart, distance, m_limits);
    relayout();
}

void ResizableSplit::endDrag() {
    m_dragStart.reset();
    if (m_topHeight) {
        m_defaults.set(m_storageKey, *m_topHeight);
    }
}

void ResizableSplit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

bool ResizableSplit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_handle) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressAt = mouse->globalPosition();
            m_dragging = false;
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_pressAt) {
            const QPointF moved = mouse->globalPosition() - *m_pressAt;
            // A drag starts once the pointer moved a point.
            if (!m_dragging && std::hypot(moved.x(), moved.y()) >= 1) {
                // The test uses the straight-line distance, so a sideways move of one point also
                // starts a drag, with a vertical distance of 0.
                m_dragging = true;
            }
            if (m_dragging) {
                dragTo(moved.y());
            }
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (m_pressAt) {
            m_pressAt.reset();
            // A plain click never set m_dragging, so it ends here without storing anything.
            if (m_dragging) {
                m_dragging = false;
                endDrag();
            }
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ResizableSplit::relayout() {
    // The height is rounded once and the band and bottom view are placed from that integer, so no
    // gap or overlap appears. With a height of 400, a top of 150.4 and a band of 7, the band
    // starts at 150 and the bottom view at 157, 243 high.
    const int top = static_cast<int>(std::lround(shownTopHeight()));
    const int band = static_cast<int>(QueryViewTexts::kHandleBand);
    if (m_top) {
        m_top->setGeometry(0, 0, width(), top);
    }
    m_handle->setGeometry(0, top, width(), band);
    if (m_bottom) {
        m_bottom->setGeometry(0, top + band, width(), std::max(0, height() - top - band));
    }
}

} // namespace velto
