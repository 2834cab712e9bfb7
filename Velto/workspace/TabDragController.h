#pragma once

// The one coordinator of tab presses and drags across the process's workspace windows:
// a press becomes a click (select), a double click (keep a preview tab), a reorder in the
// strip, a move into another window's strip, or a tear-off into a new window; dragging a
// window's only tab moves the window. It talks to the strips only through their
// TabBarLayout and to the windows only through their models.
//
// From the press until the button comes up it watches the application's mouse and key
// events (an application event filter stands for the local event monitor); the pressed
// chip keeps the implicit mouse grab, so moves outside the window still arrive.
//
// Wayland forbids a client to move its windows or place new ones: there the whole-window
// move and the placement of the ghost and of a torn-off window are left to the
// compositor. On X11 they follow the pointer.

#include "Velto/app/TabTransfer.h"
#include "Velto/app/WorkspaceWindowValue.h"
#include "Velto/workspace/DragGhost.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace velto {

class DragGhost;
class TabBarLayout;
class WorkspaceModel;
class WorkspaceTab;

class TabDragController : public QObject {
    Q_OBJECT
public:
    struct Host {
        QPointer<WorkspaceModel> model;
        std::shared_ptr<TabBarLayout> layout;
    };
    struct Phase {
        enum class Kind { pressing, inStrip, movingWindow, floating };
        Kind kind = Kind::pressing;
        std::optional<QUuid> window; ///< inStrip: the strip; movingWindow: the target
        bool operator==(const Phase&) const = default;
    };
    struct Actions {
        std::function<void()> select;
        std::function<void()> pin;
        std::function<void(const WorkspaceWindowValue&)> tearOff;
    };
    struct Drag {
        QUuid tabID;
        QUuid sourceID;
        int originalIndex = 0;
        std::optional<TabTransfer> transfer;
        QString symbol;
        QPointF start;
        double grabInChip = 0;
        QPointF grabFromTopLeft;
        QSizeF windowSize;
        Phase phase;
        int clickCount = 1;
        Actions actions;
        bool pulledOut = false;
        std::optional<QRectF> originalWindowFrame;
        QPointer<QWidget> sourceWindow;
    };

    static TabDragController& shared();
    ~TabDragController() override;

    void registerHost(WorkspaceModel& model, std::shared_ptr<TabBarLayout> layout);
    void removeHost(const QUuid& windowID);
    const QHash<QUuid, Host>& hosts() const { return m_hosts; }
    const std::optional<Drag>& drag() const { return m_drag; }
    DragGhost* ghost() const { return m_ghost; }

    /// A press on a chip at the global point; `window` received it.
    void begin(const std::shared_ptr<WorkspaceTab>& tab, WorkspaceModel& model, QWidget* window,
               QPointF global, int clickCount, Actions actions);
    /// The steps the event filter runs; public so that tests can drive a drag.
    void move(QPointF global);
    void drop(QPointF global);
    void cancel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const Host* liveHost(const QUuid& id) const;
    /// The strip under a global point: the first visible window (front first) holding it,
    /// whose host's bar grown by 32 (the current strip) or 4 points holds it too.
    std::optional<QUuid> stripUnder(QPointF p, const std::optional<QUuid>& current,
                                    const QWidget* excluding) const;
    double stripX(const Host& host, QPointF p) const;
    void clearPlaceholders(const std::optional<QUuid>& except);
    std::optional<QUuid> moveWindow(QPointF p, const std::optional<QUuid>& target);
    void showGhost(const Host& source);
    void end(bool keepGhost);
    void closeIfEmpty(const Host& source, QPointer<QWidget> window);
    void settleAccepted(const Host& source, const Host& target);

    QHash<QUuid, Host> m_hosts;
    std::optional<Drag> m_drag;
    bool m_monitoring = false;
    QPointer<DragGhost> m_ghost;
};

} // namespace velto
