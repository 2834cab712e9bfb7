/*
 * Runs one tab drag at a time across all registered windows, from the press to the drop or Escape.
 * begin() records the drag and puts an event filter on the application; the filter feeds move(),
 * drop() and cancel(), and end() clears up after them. The phase tells what is going on: a press
 * not yet moved, a tab in a strip, a tab floating as a ghost, or a whole window moving because it
 * holds a single tab. Strips are changed only through their TabBarLayout and tabs through their
 * WorkspaceModel, so a window must be registered as a host to take part. The source keeps its tab
 * until a target has accepted it or a new window has been prepared.
 */
#include "Velto/workspace/TabDragController.h"

#include "Velto/app/AppModel.h"
#include "Velto/workspace/DragGhost.h"
#include "Velto/workspace/TabBarLayout.h"
#include "Velto/workspace/WorkspaceModel.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace velto {

namespace {
Q_LOGGING_CATEGORY(tabsLog, "com.dunfeltix.Velto.Tabs")

QWidget* windowOf(const QPointer<QWidget>& anchor) {
    return anchor ? anchor->window() : nullptr;
}
} // namespace

TabDragController& TabDragController::shared() {
    // Made on first use and never deleted here, so no static destructor deals with widgets after
    // the application object has gone.
    static auto* controller = new TabDragController();
    return *controller;
}

TabDragController::~TabDragController() {
    delete m_ghost.data();
}

void TabDragController::registerHost(WorkspaceModel& model, std::shared_ptr<TabBarLayout> layout) {
    // Registering a window id again replaces its earlier host.
    m_hosts.insert(model.windowID(), Host{&model, std::move(layout)});
}

void TabDragController::removeHost(const QUuid& windowID) {
    m_hosts.remove(windowID);
}

// A host whose model has gone counts as absent. The pointer leads into m_hosts and is good only
// until that container changes, so look the host up again for each event rather than store it.
const TabDragController::Host* TabDragController::liveHost(const QUuid& id) const {
    auto it = m_hosts.constFind(id);
    if (it == m_hosts.constEnd() || !it->model) {
        return nullptr;
    }
    return &*it;
}

void TabDragController::begin(const std::shared_ptr<WorkspaceTab>& tab, WorkspaceModel& model,
                              QWidget* window, QPointF global, int clickCount, Actions actions) {
    // A press during a running drag is ignored, so the state of the first one is not overwritten.
    if (m_drag || !tab || !window) {
        return;
    }
    const Host* host = liveHost(model.windowID());
    const int index = model.indexOf(tab->id());
    if (!host || index < 0) {
        return;
    }
    Drag d;
    d.tabID = tab->id();
    d.sourceID = model.windowID();
    d.originalIndex = index;
    d.symbol = tab->systemImage();
    d.start = global;
    const double x = stripX(*host, global);
    // A chip at 180 pressed at 210 gives 30. Without a recorded frame, value() returns an empty
    // rectangle whose left is 0, and the result is x itself.
    d.grabInChip = x - host->layout->chipFrames().value(tab->id()).left();
    const QRect frame = window->frameGeometry();
    // Kept so that a moved or newly opened window has the pointer at the same place in its frame
    // as at the press.
    d.grabFromTopLeft = global - QPointF(frame.topLeft());
    d.windowSize = frame.size();
    d.clickCount = clickCount;
    d.actions = std::move(actions);
    d.sourceWindow = window;
    m_drag = std::move(d);
    if (!m_monitoring) {
        // On the application, the filter sees the events of every window, which the drag needs
        // once the pointer has left the chip.
        qApp->installEventFilter(this);
        m_monitoring = true;
    }
}

bool TabDragController::eventFilter(QObject* watched, QEvent* event) {
    if (!m_drag) {
        return QObject::eventFilter(watched, event);
    }
    // One widget event per input event: take the window's copy only.
    if (!watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow()) {
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonRelease) {
            return false;
        }
    }
    switch (event->type()) {
    case QEvent::KeyPress:
        // Escape is taken from the first object that gets it. Returning true stops it there, so it
        // does not also close a dialog or clear a field.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cancel();
            return true;
        }
        return false;
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->buttons() & Qt::LeftButton) {
            move(e->globalPosition());
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            drop(e->globalPosition());
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

// Gives x in the coordinates of the chip row, the same ones as the chip frames, so that the two
// can be compared. It is 0 when the anchor has gone.
double TabDragController::stripX(const Host& host, QPointF p) const {
    QWidget* anchor = host.layout->contentAnchor;
    if (!anchor || !anchor->window()) {
        return 0;
    }
    return anchor->mapFromGlobal(p).x();
}

std::optional<QUuid> TabDragController::stripUnder(QPointF p, const std::optional<QUuid>& current,
                                                   const QWidget* excluding) const {
    // Front first: the active window, then the others.
    QList<QWidget*> windows;
    if (QWidget* active = QApplication::activeWindow()) {
        windows.append(active);
    }
    for (const Host& host : m_hosts) {
        QWidget* w = windowOf(host.layout->barAnchor);
        if (w && !windows.contains(w)) {
            windows.append(w);
        }
    }
    for (QWidget* w : windows) {
        // A window that moves with the pointer lies under it all the time and would hide every
        // strip behind it, so the excluded window and the ghost are passed over.
        if (!w->isVisible() || w == excluding || w == m_ghost) {
            continue;
        }
        if (!QRectF(w->frameGeometry()).contains(p)) {
            continue;
        }
        for (auto it = m_hosts.constBegin(); it != m_hosts.constEnd(); ++it) {
            QWidget* bar = it->layout->barAnchor;
            if (!it->model || !bar || bar->window() != w) {
                continue;
            }
            // The strip the drag is already in holds on for longer, so that a shaky hand does not
            // make the tab flicker in and out. With the bar's lower edge at y 100, the current
            // strip keeps the drag down to 132, while another one takes it only down to 104.
            const double m = it.key() == current ? 32 : 4;
            const QRectF onScreen(QPointF(bar->mapToGlobal(QPoint(0, 0))), QSizeF(bar->size()));
            if (onScreen.adjusted(-m, -m, m, m).contains(p)) {
                return it.key();
            }
            // The first window that contains the point decides. If its bar is not hit, a strip
            // covered by it must not react, so the search ends here.
            return std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void TabDragController::clearPlaceholders(const std::optional<QUuid>& except) {
    for (auto it = m_hosts.begin(); it != m_hosts.end(); ++it) {
        if (it.key() != except && it->layout->placeholder()) {
            it->layout->setPlaceholder(std::nullopt);
        }
    }
}

void TabDragController::move(QPointF p) {
    if (!m_drag) {
        return;
    }
    const Host* source = liveHost(m_drag->sourceID);
    if (!source) {
        end(false);
        return;
    }
    Drag& d = *m_drag;
    WorkspaceModel& model = *source->model;
    if (d.phase.kind == Phase::Kind::pressing) {
        // Up to 4 pixels the press is still a click: a shift of 3 and 2 is about 3.6 and waits, 3
        // and 3 is about 4.2 and starts the drag.
        if (std::hypot(p.x() - d.start.x(), p.y() - d.start.y()) <= 4) {
            return;
        }
        auto tab = model.tab(d.tabID);
        if (!tab) {
            end(false);
            return;
        }
        // Asked and made once, when the drag starts. An empty transfer means that the tab may not
        // leave its window, and the later steps test for it.
        d.transfer = model.tabMoveRefusal(tab)
                         ? std::nullopt
                         : std::optional<TabTransfer>(model.makeTransfer(*tab));
        if (d.actions.select) {
            d.actions.select();
        }
        if (tab->isPreview()) {
            tab->setPreview(false);
        }
        QWidget* window = windowOf(source->layout->barAnchor);
        // Pulling out the only tab would leave an empty window, so the window itself moves. The
        // stored frame also tells cancel() which kind of undo is needed.
        if (model.tabs().size() == 1 && window) {
            d.originalWindowFrame = QRectF(window->frameGeometry());
            d.phase = {Phase::Kind::movingWindow, std::nullopt};
        } else {
            // Set before the dragging id, because each setter notifies at once and a listener to
            // the id would otherwise compute the offset from an old grab point.
            source->layout->setGrabInChip(d.grabInChip);
            source->layout->setDraggingTabID(d.tabID);
            d.phase = {Phase::Kind::inStrip, d.sourceID};
        }
    }
    // The event that starts a drag goes on from here, so the first step shows without waiting for
    // another move.
    if (d.phase.kind == Phase::Kind::movingWindow) {
        d.phase.window = moveWindow(p, d.phase.window);
        return;
    }
    const std::optional<QUuid> current =
        d.phase.kind == Phase::Kind::inStrip ? d.phase.window : std::nullopt;
    const std::optional<QUuid> under = stripUnder(p, current, nullptr);
    if (!d.transfer) {
        // A tab that may not leave stays in its strip's phase while the pointer is elsewhere. The
        // mark lets drop() give the reason, and coming back to the strip clears it.
        if (under != d.sourceID) {
            d.pulledOut = true;
            return;
        }
    }
    d.pulledOut = false;
    const Host* h = under ? liveHost(*under) : nullptr;
    if (h) {
        if (m_ghost) {
            m_ghost->hide();
        }
        const double x = stripX(*h, p);
        if (*under == d.sourceID) {
            clearPlaceholders(std::nullopt);
            source->layout->setHiddenTabID(std::nullopt);
            source->layout->setPointerX(x);
            // In its own strip the middle of the dragged chip decides, not the pointer: with x at
            // 250, a grab of 20 and a width of 100, that is 280.
            const double c =
                x - d.grabInChip + source->layout->chipFrames().value(d.tabID).width() / 2;
            const int n = source->layout->insertionIndex(model.tabs(), d.tabID, c);
            const int i = model.indexOf(d.tabID);
            if (i >= 0 && i != n) {
                // The index n was counted without the dragged tab, while the tab still takes a
                // place in the list, so a move to the right passes one more: from 1 to 2 passes 3,
                // from 2 to 0 passes 0.
                model.moveTab(model.tab(d.tabID), i < n ? n + 1 : n, false);
            }
        } else {
            // Over another strip the tab disappears from its own and a placeholder shows where it
            // would land; the model itself is not changed before the drop.
            if (!source->layout->hiddenTabID()) {
                source->layout->setHiddenTabID(d.tabID);
            }
            clearPlaceholders(*under);
            const int n = h->layout->insertionIndex(h->model->tabs(), std::nullopt, x);
            if (!h->layout->placeholder() || h->layout->placeholder()->index != n) {
                h->layout->setPlaceholder(TabBarLayout::Placeholder{
                    n, d.transfer ? d.transfer->title : QString(), d.symbol});
            }
        }
        d.phase = {Phase::Kind::inStrip, *under};
        return;
    }
    // Done only on entering the floating phase, so the snapshot for the ghost is not taken again
    // at every mouse move.
    if (d.phase.kind != Phase::Kind::floating) {
        source->layout->setHiddenTabID(d.tabID);
        clearPlaceholders(std::nullopt);
        showGhost(*source);
    }
    if (m_ghost) {
        m_ghost->move(int(p.x() - 10 - d.grabInChip), int(p.y() + 24));
    }
    d.phase = {Phase::Kind::floating, std::nullopt};
}

std::optional<QUuid> TabDragController::moveWindow(QPointF p, const std::optional<QUuid>& target) {
    Drag& d = *m_drag;
    const Host* source = liveHost(d.sourceID);
    QWidget* window = source ? windowOf(source->layout->barAnchor) : nullptr;
    if (!window) {
        return std::nullopt;
    }
    window->move((p - d.grabFromTopLeft).toPoint());
    // The moving window is excluded, since its own bar would be found under the pointer each time.
    // The id returned becomes the target of the next call, which gives that strip the wider
    // margin.
    const std::optional<QUuid> under = d.transfer ? stripUnder(p, target, window) : std::nullopt;
    const Host* h = under ? liveHost(*under) : nullptr;
    if (h) {
        // Made transparent rather than hidden, so the window stays shown while the drag goes on.
        // That is why drop, cancel and closeIfEmpty set the opacity back to 1.
        window->setWindowOpacity(0);
        clearPlaceholders(*under);
        const int n = h->layout->insertionIndex(h->model->tabs(), std::nullopt, stripX(*h, p));
        if (!h->layout->placeholder() || h->layout->placeholder()->index != n) {
            h->layout->setPlaceholder(TabBarLayout::Placeholder{n, d.transfer->title, d.symbol});
        }
        return under;
    }
    window->setWindowOpacity(1);
    clearPlaceholders(std::nullopt);
    return std::nullopt;
}

void TabDragController::showGhost(const Host& source) {
    // One ghost serves drag after drag; a new one is made only when there is none at the moment.
    if (!m_ghost) {
        m_ghost = new DragGhost();
    }
    m_ghost->setContent(m_drag->transfer ? m_drag->transfer->title : QString(), m_drag->symbol,
                        DragGhost::snapshot(source.layout->detailAnchor));
    m_ghost->show();
    m_ghost->raise();
}

// Call only after the target has accepted the transfer: from here on the source gives up its tab,
// and its window closes if that was the last one.
void TabDragController::settleAccepted(const Host& source, const Host& target) {
    const Drag& d = *m_drag;
    const bool sameProfile = source.model->profileID() == target.model->profileID();
    source.model->detachTab(d.tabID, sameProfile);
    closeIfEmpty(source, d.sourceWindow);
    if (QWidget* w = windowOf(target.layout->barAnchor)) {
        w->raise();
        w->activateWindow();
    }
}

void TabDragController::drop(QPointF p) {
    if (!m_drag) {
        return;
    }
    const Host* source = liveHost(m_drag->sourceID);
    if (!source) {
        end(false);
        return;
    }
    Drag& d = *m_drag;
    WorkspaceModel& model = *source->model;
    switch (d.phase.kind) {
    case Phase::Kind::pressing:
        // Still pressing means the pointer never went beyond the threshold, so the release
        // completes a click: a double one pins, a single one selects.
        if (d.clickCount == 2) {
            if (d.actions.pin) {
                d.actions.pin();
            }
        } else if (d.actions.select) {
            d.actions.select();
        }
        break;
    case Phase::Kind::inStrip:
        // In its own strip the tab was already reordered during the moves, so nothing is left to
        // do unless it had been pulled out against a refusal.
        if (d.phase.window == d.sourceID) {
            if (d.pulledOut && model.tab(d.tabID)) {
                QApplication::beep();
                model.setTabMoveRefusalText(model.tabMoveRefusal(model.tab(d.tabID)));
            }
        } else {
            const Host* h = liveHost(*d.phase.window);
            bool accepted = false;
            if (h && d.transfer) {
                // A copy, so the index stays valid whatever accepting the tab does to the target's
                // layout.
                const auto placeholder = h->layout->placeholder();
                accepted = h->model->acceptTransfer(
                    *d.transfer, placeholder ? placeholder->index : 0, !placeholder);
            }
            if (accepted) {
                settleAccepted(*source, *h);
            } else {
                QApplication::beep();
            }
        }
        break;
    case Phase::Kind::movingWindow: {
        const Host* h = d.phase.window ? liveHost(*d.phase.window) : nullptr;
        bool accepted = false;
        if (h && d.transfer) {
            const auto placeholder = h->layout->placeholder();
            accepted = h->model->acceptTransfer(*d.transfer, placeholder ? placeholder->index : 0,
                                                !placeholder);
        }
        if (accepted) {
            settleAccepted(*source, *h);
        } else {
            // Beeps only when a strip was under the pointer and did not take the tab. Otherwise
            // this was a plain window move, and the window stays where it was let go.
            if (d.phase.window) {
                QApplication::beep();
            }
            if (QWidget* w = windowOf(source->layout->barAnchor)) {
                w->setWindowOpacity(1);
            }
        }
        break;
    }
    case Phase::Kind::floating: {
        if (!d.transfer) {
            break;
        }
        AppModel* app = model.app();
        if (!app) {
            break;
        }
        // The new window gets the size of the source window: a release at 900, 500 with a grab of
        // 120, 20 puts its top left corner at 780, 480.
        const QRectF frame(p - d.grabFromTopLeft, d.windowSize);
        const WorkspaceWindowValue value = app->prepareTransferWindow(*d.transfer, frame);
        if (d.actions.tearOff) {
            d.actions.tearOff(value);
        }
        model.detachTab(d.tabID, true);
        closeIfEmpty(*source, d.sourceWindow);
        if (m_ghost) {
            m_ghost->fadeOut();
        }
        // The ghost is kept because it is still fading out; going on to end(false) below would
        // hide it at once.
        end(true);
        return;
    }
    }
    end(false);
}

void TabDragController::cancel() {
    if (!m_drag) {
        return;
    }
    const Host* source = liveHost(m_drag->sourceID);
    if (source) {
        Drag& d = *m_drag;
        QWidget* window = windowOf(source->layout->barAnchor);
        // Only a moved window has a stored frame, and its tab order has not changed, so moving the
        // window back is the whole undo.
        if (d.originalWindowFrame && window) {
            window->move(d.originalWindowFrame->topLeft().toPoint());
            window->setWindowOpacity(1);
        } else if (auto tab = source->model->tab(d.tabID)) {
            const int i = source->model->indexOf(d.tabID);
            // The same rule as in move(): a tab from index 3 that now stands at 1 passes 4, one
            // that now stands at 5 passes 3. The selection and the ended preview are not taken
            // back.
            source->model->moveTab(tab, i < d.originalIndex ? d.originalIndex + 1 : d.originalIndex,
                                   false);
        }
    }
    end(false);
}

void TabDragController::end(bool keepGhost) {
    if (m_monitoring) {
        qApp->removeEventFilter(this);
        m_monitoring = false;
    }
    // All hosts are cleared, because the placeholder may stand in any strip; where nothing is set
    // the setters stay silent.
    for (const Host& host : m_hosts) {
        host.layout->setDraggingTabID(std::nullopt);
        host.layout->setHiddenTabID(std::nullopt);
        host.layout->setPlaceholder(std::nullopt);
    }
    if (!keepGhost && m_ghost) {
        m_ghost->hide();
    }
    // Destroys the drag, so a caller must not use its Drag reference after end() returns.
    m_drag.reset();
}

void TabDragController::closeIfEmpty(const Host& source, QPointer<QWidget> window) {
    if (!source.model || !source.model->tabs().isEmpty()) {
        return;
    }
    QPointer<QWidget> target =
        window ? window : QPointer<QWidget>(windowOf(source.layout->barAnchor));
    if (!target) {
        qCInfo(tabsLog) << "An emptied window couldn't be found to close";
        return;
    }
    // Closing waits for the next turn of the event loop, because the release being handled may
    // belong to this very window. With the window as context, the timer is dropped if it is
    // destroyed first.
    QTimer::singleShot(0, target, [target] {
        if (!target) {
            return;
        }
        // Visible again before closing, so that a window that refuses to close does not stay
        // behind transparent.
        target->setWindowOpacity(1);
        target->close();
        // The pointer is tested again because close() may have led to the window's deletion; one
        // still visible has refused.
        if (target && target->isVisible()) {
            qCInfo(tabsLog) << "An emptied window didn't close (sheet:"
                            << bool(target->findChild<QDialog*>()) << ")";
        }
    });
}

} // namespace velto
