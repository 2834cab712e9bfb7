#pragma once

// A top view over a bottom view with a 7-point draggable handle between them. The top
// height is remembered under a user-defaults key, written once when a drag ends; until the
// first drag in this widget's life every layout reads the stored value again, so a height
// dragged in one tab reaches the tabs that were never dragged. Main thread only.

#include "Velto/query/QueryViewTexts.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace velto {

class UserDefaults;

class ResizableSplit : public QWidget {
    Q_OBJECT
public:
    /// Takes ownership of both views. `defaults` must outlive the widget.
    ResizableSplit(UserDefaults& defaults, QString storageKey, QueryViewTexts::SplitLimits limits,
                   QWidget* top, QWidget* bottom, QWidget* parent = nullptr);

    /// The top height the layout shows now.
    double shownTopHeight() const;
    /// The height set by dragging; none before the first drag.
    const std::optional<double>& topHeight() const { return m_topHeight; }
    QWidget* handle() const { return m_handle; }

    /// One change of a drag: the pointer moved `distance` down since the drag began.
    void dragTo(double distance);
    /// The end of a drag: stores the dragged height.
    void endDrag();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();

    UserDefaults& m_defaults;
    QString m_storageKey;
    QueryViewTexts::SplitLimits m_limits;
    QPointer<QWidget> m_top;
    QPointer<QWidget> m_bottom;
    QWidget* m_handle;
    std::optional<double> m_topHeight;
    std::optional<double> m_dragStart;
    std::optional<QPointF> m_pressAt; ///< global coordinates of the press (the handle moves)
    bool m_dragging = false;
};

} // namespace velto
