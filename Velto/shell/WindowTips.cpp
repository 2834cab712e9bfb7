/*
 * Keeps one window's tip popups in step with its widgets, the tips engine and the claims shared
 * between windows. Events and signals don't touch popups directly: they call schedule(), which
 * folds them into one refresh() on the next turn of the event loop. refresh() goes through the
 * tips in order, finds each due tip's anchor, claims the tip, and creates, places or removes its
 * popup. TipPopup does only geometry and painting; its close button goes back to the engine, whose
 * change signal leads to the next refresh.
 */
#include "Velto/shell/WindowTips.h"

#include "Velto/tips/TipWindows.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "platform/TipsEngine.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

// Sizes in pixels: the arrow is 8 high with a base of 2 * 9 = 18. The popup is 300 wide and may
// narrow to 180.
constexpr int arrowHeight = 8;
constexpr int arrowHalf = 9;
constexpr int popupWidth = 300;
constexpr int narrowestWidth = 180;

// Returns the first match that is really on show. The test on window() leaves out widgets inside a
// child dialog, which findChildren also reaches; the width test leaves out widgets collapsed to
// nothing.
QWidget* visibleChild(QWidget* window, const std::function<bool(QWidget*)>& fits) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (fits(w) && w->isVisibleTo(window) && w->width() > 0 && !w->window()->isHidden() &&
            w->window() == window) {
            return w;
        }
    }
    return nullptr;
}

} // namespace

TipPopup::TipPopup(const AppTips::Content& content, QWidget* window) : QFrame(window) {
    setObjectName(QStringLiteral("tipPopup"));
    // A tip points at a control from beside it, over the content, like a popover.
    setProperty("popover", true);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(popupWidth);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(10);
    auto* symbol = new QLabel(this);
    showSymbol(
        *symbol, content.symbol,
        [](const QPalette& palette) {
            return Palette::readable(palette.color(QPalette::Highlight),
                                     palette.color(QPalette::Window), 3.0);
        },
        28);
    symbol->setAlignment(Qt::AlignTop);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* title = new QLabel(content.title, this);
    title->setObjectName(QStringLiteral("tipTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    auto* message = new QLabel(content.message, this);
    message->setObjectName(QStringLiteral("tipMessage"));
    message->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(message);
    row->addLayout(column, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("tipClose"));
    close->setAutoRaise(true);
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    connect(close, &QToolButton::clicked, this, &TipPopup::closeRequested);
    row->addWidget(close, 0, Qt::AlignTop);
    setAccessibleName(content.title);
    setAccessibleDescription(content.message);
}

// The order matters: margins make room for the arrow, then the width is fixed, then the height
// follows from that width, and only then can the position be worked out. Called again on each
// refresh, so it must start from the current sizes and not from earlier results.
void TipPopup::place(QWidget* anchor, Qt::Edge arrowEdge) {
    QWidget* window = parentWidget();
    m_edge = arrowEdge;
    const int top = arrowEdge == Qt::TopEdge ? arrowHeight : 0;
    const int bottom = arrowEdge == Qt::BottomEdge ? arrowHeight : 0;
    layout()->setContentsMargins(14, 12 + top, 8, 12 + bottom);
    // Within a window narrower than the popup, the popup narrows with it: at its full width it
    // ran past the window's side, its text and close button cut off.
    const int shown = std::min(popupWidth, std::max(narrowestWidth, window->width() - 8));
    setFixedWidth(shown);
    // Wrapped labels: the height follows from the fixed width.
    layout()->activate();
    resize(shown, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(shown)
                                                : sizeHint().height());
    const QRect target(anchor->mapTo(window, QPoint(0, 0)), anchor->size());
    int x = target.center().x() - width() / 2;
    // Centred on the anchor but 4 pixels inside the window: an anchor centred at 20 gives 20 - 150
    // = -130, moved to 4. The inner max keeps the upper bound from falling below the lower one,
    // which std::clamp does not allow.
    x = std::clamp(x, 4, std::max(4, window->width() - width() - 4));
    const int y = arrowEdge == Qt::TopEdge ? target.bottom() + 2 : target.top() - height() - 2;
    move(x, std::clamp(y, 0, std::max(0, window->height() - height())));
    // The arrow keeps pointing at the anchor after the bubble was pushed aside, but stays 17
    // pixels from either side, clear of the rounded corners. In the example above, 20 - 4 = 16
    // becomes 17.
    m_arrowX = std::clamp(target.center().x() - x, arrowHalf + 8, width() - arrowHalf - 8);
    raise();
    update();
}

void TipPopup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int top = m_edge == Qt::TopEdge ? arrowHeight : 0;
    const int bottom = m_edge == Qt::BottomEdge ? arrowHeight : 0;
    // The half pixel insets centre the one pixel pen inside the widget, so the outline is sharp
    // and not cut off. The side with the arrow gives up 8 more pixels.
    const QRectF bubble = QRectF(rect()).adjusted(0.5, top + 0.5, -0.5, -bottom - 0.5);
    QPainterPath path;
    path.addRoundedRect(bubble, 10, 10);
    QPainterPath arrow;
    if (m_edge == Qt::TopEdge) {
        // The base lies one pixel inside the bubble, so that the two shapes overlap and united()
        // yields a single outline with no line across the arrow's foot.
        arrow.moveTo(m_arrowX - arrowHalf, bubble.top() + 1);
        arrow.lineTo(m_arrowX, 0.5);
        arrow.lineTo(m_arrowX + arrowHalf, bubble.top() + 1);
    } else {
        arrow.moveTo(m_arrowX - arrowHalf, bubble.bottom() - 1);
        arrow.lineTo(m_arrowX, height() - 0.5);
        arrow.lineTo(m_arrowX + arrowHalf, bubble.bottom() - 1);
    }
    arrow.closeSubpath();
    path = path.united(arrow);
    QColor border = palette().color(QPalette::Mid);
    p.setPen(QPen(border, 1));
    // The tooltip colour's lightness only tells a light theme from a dark one. The fill is the
    // base colour in the light case and a brightened window colour in the dark.
    p.setBrush(palette().color(QPalette::ToolTipBase).lightness() > 128
                   ? palette().color(QPalette::Base)
                   : palette().color(QPalette::Window).lighter(130));
    p.drawPath(path);
}

WindowTips::WindowTips(QWidget* window, Environment environment)
    : QObject(window), m_window(window), m_env(std::move(environment)) {
    // Together with the application filter below, events of the window itself arrive here twice;
    // schedule() turns the doubles into one refresh.
    window->installEventFilter(this);
    // Anchors come and go with tabs and toolbar items: any show or hide inside the window
    // looks again, once per turn.
    qApp->installEventFilter(this);
    connect(&engine(), &TipsEngine::shouldDisplayChanged, this, &WindowTips::schedule);
    connect(&windows(), &TipWindows::ownerChanged, this, &WindowTips::schedule);
    schedule();
}

TipsEngine& WindowTips::engine() const {
    return m_env.engine ? *m_env.engine : AppTips::engine();
}

TipWindows& WindowTips::windows() const {
    return m_env.windows ? *m_env.windows : TipWindows::shared();
}

// An entry can outlast its popup: the QPointer is null after refresh() removed the popup or the
// popup was deleted, so a found entry may still give null.
TipPopup* WindowTips::popup(AppTips::Tip tip) const {
    const auto it = m_popups.find(tip);
    return it == m_popups.end() ? nullptr : it->second.data();
}

// Picks a test for the tip's control and searches the window with it. Object names, the "tip"
// property and class names are matched as strings, so renaming one of them elsewhere compiles but
// makes its tip stop appearing. The edge is written even when no anchor is found.
QWidget* WindowTips::anchor(QWidget* window, AppTips::Tip tip, Qt::Edge* arrowEdge) {
    using AppTips::Tip;
    Qt::Edge edge = Qt::TopEdge;
    std::function<bool(QWidget*)> fits;
    auto named = [](const char* name) {
        return [name](QWidget* w) { return w->objectName() == QLatin1String(name); };
    };
    switch (tip) {
    case Tip::palette:
        // The toolbar item that opens a table, collection or key.
        fits = [](QWidget* w) {
            return w->objectName() == u"openTable" && w->parentWidget() &&
                   w->parentWidget()->objectName() == u"workspaceToolbar";
        };
        break;
    case Tip::filter:
    case Tip::history:
    case Tip::assistant:
        fits = [id = AppTips::identifier(tip)](QWidget* w) {
            return w->property("tip").toString() == id;
        };
        break;
    case Tip::goToRow:
        fits = [](QWidget* w) { return w->inherits("velto::StatusCapsule"); };
        // The arrow sits on the popup's bottom edge, so the popup goes above this control.
        edge = Qt::BottomEdge;
        break;
    case Tip::tabs:
        fits = named("tabStrip");
        break;
    case Tip::review:
        fits = [](QWidget* w) { return w->inherits("velto::PendingChangesBar"); };
        edge = Qt::BottomEdge;
        break;
    case Tip::readOnly:
        fits = named("readOnly");
        break;
    case Tip::explain:
        fits = named("runControls");
        break;
    }
    if (arrowEdge) {
        *arrowEdge = edge;
    }
    return visibleChild(window, fits);
}

void WindowTips::schedule() {
    if (m_scheduled) {
        return;
    }
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so a change that the refresh itself causes can queue another
        // turn instead of being lost.
        m_scheduled = false;
        refresh();
    });
}

void WindowTips::refresh() {
    // Calls made below can lead back here. Running nested would change m_popups and m_anchors
    // under the outer loop, so the nested call is put off to a later turn.
    if (m_refreshing) {
        schedule();
        return;
    }
    m_refreshing = true;
    m_anchors.clear();
    TipsEngine& tips = engine();
    const bool active = m_window->isVisible() && m_window->isActiveWindow();
    for (const AppTips::Tip tip : AppTips::allTips()) {
        const QString id = AppTips::identifier(tip);
        Qt::Edge edge = Qt::TopEdge;
        // The walk for an anchor only for a tip the engine wants to show.
        QWidget* at = tips.shouldDisplay(id) ? anchor(m_window, tip, &edge) : nullptr;
        const bool eligible = at != nullptr && tips.shouldDisplay(id);
        // Claims are reported for every tip, also when it is not eligible, and before handsTip()
        // is asked, so the answer takes this window's present state into account.
        windows().claim(id, eligible, active, m_env.window);
        const bool shows = eligible && windows().handsTip(id, active, m_env.window);
        QPointer<TipPopup>& popup = m_popups[tip];
        if (!shows) {
            if (popup) {
                popup->hide();
                popup->deleteLater();
                // deleteLater() runs only later, so the pointer is cleared now; popup() and the
                // next refresh then see no popup at once.
                popup = nullptr;
            }
            continue;
        }
        // An existing popup is kept and only placed again. Its text, including the database
        // engine's part, is therefore fixed when it is created.
        if (!popup) {
            const DatabaseEngine database = m_env.databaseEngine
                                                ? m_env.databaseEngine()
                                                : DatabaseEngine(DatabaseEngine::postgres);
            popup = new TipPopup(AppTips::content(tip, database), m_window);
            connect(popup, &TipPopup::closeRequested, this, [this, id] { engine().close(id); });
        }
        popup->place(at, edge);
        popup->show();
        // eventFilter() compares moved and resized widgets with this list, so it holds just the
        // anchors of popups that show.
        m_anchors.append(at);
        // The first showing takes the day's one new tip; the others then wait.
        tips.markShown(id);
    }
    m_refreshing = false;
}

// Only watches: events go on to their receivers, as the base class decides at the end. With the
// application filter it sees every widget's events, so each case narrows them down before it
// schedules anything.
bool WindowTips::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ActivationChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        if (watched == m_window) {
            // A new day may have come since the last look.
            engine().refresh();
            schedule();
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // An anchor that moves or grows after the window's resize (a bar that puts its buttons
        // under its capsule in a narrow window) left its tip over what it had moved to.
        if (watched == m_window ||
            std::any_of(m_anchors.cbegin(), m_anchors.cend(),
                        [watched](const QPointer<QWidget>& at) { return at == watched; })) {
            schedule();
        }
        break;
    case QEvent::Show:
    case QEvent::Hide:
        // The widget check must come before the cast. Popups are left out by name because
        // refresh() itself shows and hides them.
        if (watched != m_window && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == m_window &&
            watched->objectName() != u"tipPopup") {
            schedule();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velto
