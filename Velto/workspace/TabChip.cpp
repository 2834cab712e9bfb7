/*
 * Draws one tab as a chip, keeps it in step with its tab, and turns mouse, key and menu input into
 * calls on the workspace model. Changes of the tab, its query, the hover state or the selection
 * all end in refresh(), which rebuilds the labels and the fixed width and emits widthChanged when
 * that width moves. A left press goes through press() to the shared drag controller, which decides
 * later whether it was a click or a drag. Handlers that can run after the chip is gone hold the
 * tab and the model weakly. The dashed placeholder chip at the end only paints and takes no input.
 */
#include "Velto/workspace/TabChip.h"

#include "Velto/app/AppModel.h"
#include "Velto/workspace/TabBarLayout.h"
#include "Velto/workspace/TabDragController.h"
#include "Velto/workspace/TabMenuItems.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>
#include <QToolButton>
#include <QUrl>

namespace velto {

namespace {

// A chip is a page tab to assistive technology: selected when its tab shows, and selected
// by the reader's press. Qt reads a plain widget as a nameless filler.
class ChipReader : public QAccessibleWidget {
public:
    explicit ChipReader(TabChip* chip) : QAccessibleWidget(chip, QAccessible::PageTab) {}
    TabChip* chip() const { return static_cast<TabChip*>(widget()); }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = chip()->isSelected();
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            chip()->selectTab();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* chipFactory(const QString& className, QObject* object) {
    // Qt asks the factory for the object's class name and then for those of its base classes, so a
    // null answer for any other name lets the search go on.
    if (className == QLatin1String("velto::TabChip")) {
        return new ChipReader(static_cast<TabChip*>(object));
    }
    return nullptr;
}

const QString dotSheet = QStringLiteral("background: palette(mid); border-radius: 3px;");

// True only while keyPressEvent runs its selectTab call. One flag serves the chips of all strips,
// which is enough because key events come one at a time on the main thread.
bool s_choosingByKeys = false;

} // namespace

TabChip::TabChip(std::shared_ptr<WorkspaceTab> tab, WorkspaceModel& model,
                 std::shared_ptr<TabBarLayout> layout, QWidget* parent)
    : QWidget(parent), m_tab(std::move(tab)), m_model(model), m_layout(std::move(layout)) {
    // Qt keeps one of each factory: the chips after the first add nothing.
    QAccessible::installFactory(&chipFactory);
    setObjectName(QStringLiteral("tab-") + m_tab->title());
    setAttribute(Qt::WA_Hover);
    setFixedHeight(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 0, 6, 0);
    row->setSpacing(6);
    m_symbol = new QLabel(this);
    m_title = new QLabel(this);
    m_dot = new QLabel(this);
    m_dot->setFixedSize(6, 6);
    m_dot->setStyleSheet(dotSheet);
    m_dot->setToolTip(QStringLiteral("Unsaved changes (Ctrl+S saves them)"));
    m_dot->setAccessibleName(QStringLiteral("Unsaved changes"));
    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    m_close->setFixedSize(16, 16);
    m_close->setIcon(SymbolIcon::icon(QStringLiteral("xmark"), QColor(), 10));
    m_close->setIconSize(QSize(10, 10));
    row->addWidget(m_symbol);
    row->addWidget(m_title);
    row->addWidget(m_dot);
    row->addWidget(m_close);
    // The labels let the mouse through, so that a press, a double click or a tooltip request on
    // them belongs to the chip. The close button is left out of this list because it needs its own
    // clicks.
    for (QWidget* w : {static_cast<QWidget*>(m_symbol), static_cast<QWidget*>(m_title),
                       static_cast<QWidget*>(m_dot)}) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The connection holds weak references only and so keeps neither the tab nor the model alive;
    // a click after either has gone does nothing.
    QPointer<WorkspaceModel> weakModel(&m_model);
    std::weak_ptr<WorkspaceTab> weakTab = m_tab;
    connect(m_close, &QToolButton::clicked, this, [weakModel, weakTab] {
        if (auto t = weakTab.lock(); t && weakModel) {
            weakModel->closeTab(t);
        }
    });
    connect(m_tab.get(), &WorkspaceTab::isPreviewChanged, this, &TabChip::refresh);
    connect(m_tab.get(), &WorkspaceTab::contentChanged, this, &TabChip::refresh);
    if (auto q = m_tab->query()) {
        // The signals are connected once, for the query the tab has at construction. The loop's
        // list needs them all to share one signature, so a signal with other arguments has to be
        // connected on its own.
        for (auto signal :
             {&QueryEditorModel::titleChanged, &QueryEditorModel::savedTextChanged,
              &QueryEditorModel::textRevisionChanged, &QueryEditorModel::sourceChanged,
              &QueryEditorModel::isRunningChanged}) {
            connect(q.get(), signal, this, &TabChip::refresh);
        }
    }
    refresh();
}

bool TabChip::showsUnsavedDot() const {
    auto q = m_tab->query();
    return q && q->hasUnsavedChanges();
}

// Measures in semibold even when the chip is not selected, so selecting a tab does not change its
// width and push its neighbours along. The result is capped at 180, the 2 being slack for the
// text.
int TabChip::titleWidth() const {
    QFont semibold = font();
    semibold.setWeight(QFont::DemiBold);
    semibold.setItalic(m_tab->isPreview());
    const int title = std::min(180, QFontMetrics(semibold).horizontalAdvance(m_tab->title()) + 2);
    if (m_room <= 0) {
        return title;
    }
    // The width of everything but the title. With a room of 200 and the dot showing, rest is 73
    // and a title of 180 is cut to 127; without the dot rest is 61 and the title gets 139. The
    // floor of 24 wins in a very small room, and the chip is then wider than the room.
    const int rest = 11 + 16 + 6 + (showsUnsavedDot() ? 6 + 6 : 0) + 6 + 16 + 6;
    return std::max(24, std::min(title, m_room - rest));
}

QSize TabChip::sizeHint() const {
    // Must add up the same parts as rest in titleWidth, or a chip cut to the room would miss it.
    // In order: left margin, symbol, gap, title, dot with its gap if shown, gap, close button,
    // right margin. A title of 120 without the dot gives 181.
    const int width = 11 + 16 + 6 + titleWidth() + (showsUnsavedDot() ? 6 + 6 : 0) + 6 + 16 + 6;
    return {width, 28};
}

void TabChip::setRoom(int width) {
    if (width != m_room) {
        m_room = width;
        refresh();
    }
}

void TabChip::refreshSymbol() {
    QColor tint = m_tab->tintColor();
    // The fading comes before the contrast step, so that step works on the colour an unselected
    // chip would really use.
    if (!m_selected) {
        tint.setAlphaF(0.7);
    }
    // At 3:1 on the tab bar, as symbols need, in the appearance of the moment.
    tint = Palette::readable(tint, palette().color(QPalette::Window), 3.0);
    m_symbol->setPixmap(SymbolIcon::icon(m_tab->systemImage(), tint, 14).pixmap(14, 14));
}

void TabChip::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The symbol is a pixmap already painted in its tint, so a new palette does not reach it
        // until it is made again.
        refreshSymbol();
        // The dot's style sheet fixed its colour when it was set.
        m_dot->setStyleSheet(QString());
        m_dot->setStyleSheet(dotSheet);
    }
}

// Reads everything from the tab anew, so it can be called after any change without saying what
// changed. The selected and hover flags must be set before the call.
void TabChip::refresh() {
    const QString title = m_tab->title();
    setObjectName(QStringLiteral("tab-") + title);
    refreshSymbol();
    QFont f = font();
    f.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    f.setItalic(m_tab->isPreview());
    m_title->setFont(f);
    // The label's width comes from the semibold measure, while the text is cut with the font
    // really shown; a title that fits in semibold is therefore not cut in the usually narrower
    // normal weight.
    const int room = titleWidth();
    m_title->setFixedWidth(room);
    m_title->setText(QFontMetrics(f).elidedText(title, Qt::ElideRight, room));
    m_dot->setVisible(showsUnsavedDot());
    QString tip = m_tab->longTitle();
    if (m_tab->isPreview()) {
        tip += QStringLiteral(" — preview; double-click to keep it open");
    }
    setToolTip(tip);
    setAccessibleName(title);
    m_close->setAccessibleName(QStringLiteral("Close ") + title);
    // The button stays in the layout in every state, because sizeHint always counts its 16 pixels;
    // hiding it would shift the row as the pointer comes and goes.
    m_close->setVisible(true);
    m_close->setStyleSheet((m_hovering || m_selected) ? QString()
                                                      : QStringLiteral("color: transparent;"));
    const int width = sizeHint().width();
    // The minimum width is tested as well, because a new chip may happen to have the right width
    // without being fixed to it yet. Emitting only on a change keeps a strip that lays itself out
    // on widthChanged from doing so at every hover.
    if (width != this->width() || minimumWidth() != width) {
        setFixedWidth(width);
        emit widthChanged();
    }
    update();
}

void TabChip::selectTab() {
    m_model.selectTab(m_tab);
}

void TabChip::setSelected(bool selected) {
    if (selected != m_selected) {
        m_selected = selected;
        // Only the selected tab is a Tab stop: a click leaves the keys where they were.
        setFocusPolicy(selected ? Qt::TabFocus : Qt::NoFocus);
        // Chosen while the keys are on another tab of the strip: they come along.
        const auto* focused = qobject_cast<const TabChip*>(QApplication::focusWidget());
        // Sharing a parent means being in the same strip; a focused chip in another window does
        // not hand over the keys.
        if (selected && focused && focused != this && focused->parentWidget() == parentWidget()) {
            setFocus(Qt::TabFocusReason);
        }
        refresh();
    }
}

void TabChip::keyPressEvent(QKeyEvent* event) {
    const auto& tabs = m_model.tabs();
    const qsizetype at = tabs.indexOf(m_tab);
    qsizetype to = -1;
    // Any modifier but the keypad flag goes to the base class, so a combination such as Ctrl+Left
    // stays free for others.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    switch (event->key()) {
    // In a right-to-left layout the next tab stands on the left, so Left adds one there and takes
    // one away otherwise.
    case Qt::Key_Left:
        to = at + (rightToLeft ? 1 : -1);
        break;
    case Qt::Key_Right:
        to = at + (rightToLeft ? -1 : 1);
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = tabs.size() - 1;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // There is no wrapping: Left on the first tab gives -1 and is dropped. The test of at is
    // needed too, for when the tab is not in the model at is -1 and Right would give 0, a valid
    // index.
    if (at >= 0 && to >= 0 && to < tabs.size() && to != at) {
        // The flag goes up before the selection, so code that selectTab runs directly can ask
        // choosingByKeys(); the rollback restores it however the block is left.
        const QScopedValueRollback choosing(s_choosingByKeys, true);
        m_model.selectTab(tabs[to]);
    }
}

bool TabChip::choosingByKeys() {
    return s_choosingByKeys;
}

void TabChip::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The focus ring is drawn in paintEvent, so gaining the focus has to ask for a repaint, as
    // losing it does.
    update();
}

void TabChip::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void TabChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset keeps the outline inside the widget, where it is not clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A dragged chip is painted like the selected one, whatever its own selected flag says.
    const bool dragged = m_layout->draggingTabID() == m_tab->id();
    if (m_selected || dragged) {
        QColor accent = palette().color(QPalette::Highlight);
        accent.setAlphaF(0.16);
        p.setBrush(accent);
        p.setPen(QPen(palette().color(QPalette::Mid), 0.5));
        p.drawRoundedRect(r, 14, 14);
    } else if (m_hovering) {
        QColor hover = palette().color(QPalette::WindowText);
        hover.setAlphaF(0.06);
        p.setBrush(hover);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(r, 14, 14);
    }
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // The ring's pen is 2 wide, so an inset of 1 puts its outer edge on the widget's edge, and
        // the radius drops from 14 to 13 to stay concentric.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 13, 13);
    }
}

void TabChip::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovering = true;
    refresh();
}

void TabChip::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovering = false;
    refresh();
}

// Packs what may follow a press into actions for the controller, which keeps them until the button
// is released. The chip can be destroyed during that time, so the actions capture no pointer to
// it.
void TabChip::press(QMouseEvent* event, int clickCount) {
    QPointer<WorkspaceModel> weakModel(&m_model);
    std::weak_ptr<WorkspaceTab> weakTab = m_tab;
    TabDragController::Actions actions;
    actions.select = [weakModel, weakTab] {
        if (auto t = weakTab.lock(); t && weakModel) {
            weakModel->selectTab(t);
        }
    };
    actions.pin = [weakTab] {
        if (auto t = weakTab.lock(); t && t->isPreview()) {
            t->setPreview(false);
        }
    };
    actions.tearOff = [weakModel](const WorkspaceWindowValue& value) {
        if (weakModel && weakModel->app() && weakModel->app()->openWindowAction) {
            weakModel->app()->openWindowAction(value);
        }
    };
    auto& controller = TabDragController::shared();
    if (!controller.hosts().contains(m_model.windowID())) {
        // A strip that is not registered (not on screen) acts on the click alone.
        if (clickCount == 2) {
            actions.pin();
        } else {
            actions.select();
        }
        return;
    }
    controller.begin(m_tab, m_model, window(), event->globalPosition(), clickCount,
                     std::move(actions));
}

void TabChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Meta with the left button opens the menu instead of starting a drag, so the controller
        // must not see this press.
        if (event->modifiers() & Qt::MetaModifier) {
            contextMenu(this)->popup(event->globalPosition().toPoint());
            return;
        }
        press(event, 1);
        return;
    }
    QWidget::mousePressEvent(event);
}

// The base class would hand a double click to mousePressEvent, which would pass a count of 1, and
// the tab would never be pinned.
void TabChip::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        press(event, 2);
    }
}

void TabChip::contextMenuEvent(QContextMenuEvent* event) {
    contextMenu(this)->popup(event->globalPos());
}

// The menu deletes itself when closed, so a caller must not keep the pointer after that. Its
// entries are fixed now, while their actions look the tab up again when chosen.
QMenu* TabChip::contextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<WorkspaceModel> weakModel(&m_model);
    std::weak_ptr<WorkspaceTab> weakTab = m_tab;
    // Wraps a command so that it runs only if both the tab and the model still exist when the
    // entry is chosen; otherwise the entry does nothing.
    auto with = [weakModel, weakTab](auto body) {
        return [weakModel, weakTab, body] {
            if (auto t = weakTab.lock(); t && weakModel) {
                body(*weakModel, t);
            }
        };
    };
    // Taken while the menu is built, so showing the folder needs neither the tab nor the model
    // later. It is an empty URL when the tab has no query or the query has no source.
    const QUrl fileURL =
        m_tab->query() && m_tab->query()->source() ? m_tab->query()->source()->url() : QUrl();
    for (const TabMenuItems::Item& item : TabMenuItems::items(m_model, m_tab)) {
        using C = TabMenuItems::Command;
        std::function<void()> action;
        switch (item.command) {
        case C::separator:
            menu->addSeparator();
            // Skips the addAction after the switch, which would otherwise add an entry with no
            // action beside the separator.
            continue;
        case C::keepOpen:
            action = with([](WorkspaceModel&, const std::shared_ptr<WorkspaceTab>& t) {
                t->setPreview(false);
            });
            break;
        case C::duplicate:
            action = with([](WorkspaceModel& m, const std::shared_ptr<WorkspaceTab>& t) {
                m.duplicateTab(t);
            });
            break;
        case C::moveToNewWindow:
            action = with([](WorkspaceModel& m, const std::shared_ptr<WorkspaceTab>& t) {
                moveToNewWindow(m, t);
            });
            break;
        case C::copyName:
            action = with([](WorkspaceModel& m, const std::shared_ptr<WorkspaceTab>& t) {
                QApplication::clipboard()->clear();
                QApplication::clipboard()->setText(TabMenuItems::copyNameText(m, *t));
            });
            break;
        case C::showInFiles:
            action = [fileURL] {
                // Opens the folder that holds the file: for /home/a/q.sql that is /home/a.
                QDesktopServices::openUrl(
                    QUrl::fromLocalFile(QFileInfo(fileURL.toLocalFile()).absolutePath()));
            };
            break;
        case C::closeTab:
            action = with(
                [](WorkspaceModel& m, const std::shared_ptr<WorkspaceTab>& t) { m.closeTab(t); });
            break;
        case C::closeOthers:
            action = with([](WorkspaceModel& m, const std::shared_ptr<WorkspaceTab>& t) {
                m.closeOtherTabs(t);
            });
            break;
        case C::closeToRight:
            action = with([](WorkspaceModel& m, const std::shared_ptr<WorkspaceTab>& t) {
                m.closeTabsToRight(t);
            });
            break;
        }
        // The menu is also the context object, so the connection ends with it.
        menu->addAction(item.title, menu, action);
    }
    return menu;
}

void TabChip::moveToNewWindow(WorkspaceModel& model, const std::shared_ptr<WorkspaceTab>& tab) {
    // The refusal is asked for first, before anything is made or opened, so a refused tab stays as
    // it was and only the text is set.
    if (auto reason = model.tabMoveRefusal(tab)) {
        model.setTabMoveRefusalText(reason);
        return;
    }
    AppModel* app = model.app();
    if (!app) {
        return;
    }
    // The transfer is made while the tab is still in the model; detaching comes last, after the
    // new window has been prepared.
    const TabTransfer transfer = model.makeTransfer(*tab);
    std::optional<QRectF> keyFrame;
    if (QWidget* key = QApplication::activeWindow()) {
        keyFrame = QRectF(key->frameGeometry());
    }
    const WorkspaceWindowValue value =
        app->prepareTransferWindow(transfer, TabMenuItems::newWindowFrame(keyFrame));
    if (app->openWindowAction) {
        app->openWindowAction(value);
    }
    model.detachTab(tab->id(), true);
}

PlaceholderChip::PlaceholderChip(QString title, QString symbol, QWidget* parent)
    : QWidget(parent), m_title(std::move(title)), m_symbol(std::move(symbol)) {
    setObjectName(QStringLiteral("placeholder"));
    setFixedHeight(28);
    setFixedWidth(sizeHint().width());
    // The mouse passes through to the widget beneath, so the placeholder does not get in the way
    // of the drag that made it appear.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize PlaceholderChip::sizeHint() const {
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    // The 12 + 14 + 6 before the title is the 32 at which paintEvent starts the text, and with the
    // 12 after it makes the 44 taken off there. A title 100 wide gives a chip of 144 and leaves
    // exactly 100 for the text.
    return {12 + 14 + 6 + std::min(180, QFontMetrics(f).horizontalAdvance(m_title)) + 12, 28};
}

void PlaceholderChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor accent = palette().color(QPalette::Highlight);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = accent;
    fill.setAlphaF(0.14);
    p.setBrush(fill);
    QColor border = accent;
    border.setAlphaF(0.5);
    QPen pen(border, 1);
    // Dash lengths count in pen widths, here 1, so dashes of 4 alternate with gaps of 3. The flat
    // cap keeps them so; other caps would stretch each dash into the gaps.
    pen.setDashPattern({4, 3});
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.drawRoundedRect(r, 14, 14);
    p.drawPixmap(QPointF(12, 7), SymbolIcon::icon(m_symbol, accent, 14).pixmap(14, 14));
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRectF(32, 0, width() - 44, height()), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(f).elidedText(m_title, Qt::ElideRight, 180));
}

} // namespace velto
