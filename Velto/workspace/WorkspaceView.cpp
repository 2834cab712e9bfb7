/*
 * Builds the workspace window's layout and keeps it in step with the model: a toolbar above a
 * splitter with sidebar, tab area and inspector, and banners and the command palette floating on
 * top. Most actions change the model first, and its change signals then update the widgets.
 * showSelectedTab() keeps the pages of open tabs, placeOverlays() positions what floats, and
 * followPalette() and connectDialogs() show what the model asks for. Some focus moves wait for a
 * later event loop turn, so their closures test the state again when they run.
 */
#include "Velto/workspace/WorkspaceView.h"

#include "Velto/app/AppModel.h"
#include "Velto/workspace/CatalogSidebar.h"
#include "Velto/workspace/CommandPalette.h"
#include "Velto/workspace/ConnectionBanner.h"
#include "Velto/workspace/EmptyWorkspacePage.h"
#include "Velto/workspace/EnvironmentStrip.h"
#include "Velto/workspace/RenameQuerySheet.h"
#include "Velto/workspace/TabBarLayout.h"
#include "Velto/workspace/TabChip.h"
#include "Velto/workspace/TabDragController.h"
#include "Velto/workspace/TabStrip.h"
#include "Velto/workspace/WorkspaceDialogTexts.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceToolbar.h"
#include "VeltoCore/connections/SQLiteFile.h"
#include "VeltoCore/history/QueryPlaceholder.h"
#include "VeltoCore/savedqueries/SavedQueries.h"
#include "VeltoUI/style/QuestionBox.h"
#include "sql/SQLQuote.h"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace velto {

WorkspaceView::WorkspaceView(WorkspaceModel& model, QWidget* parent)
    : WorkspaceView(model, TabContentFactory{}, DeferralClock::boot(), parent) {}

WorkspaceView::WorkspaceView(WorkspaceModel& model, TabContentFactory content, DeferralClock& clock,
                             QWidget* parent)
    : QWidget(parent), m_model(model), m_content(std::move(content)), m_clock(clock),
      m_tabLayout(std::make_shared<TabBarLayout>()) {
    setObjectName(QStringLiteral("workspaceView"));
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar = new WorkspaceToolbar(m_model, this);
    column->addWidget(m_toolbar);
    m_split = new QSplitter(Qt::Horizontal, this);
    column->addWidget(m_split, 1);

    m_sidebar = new CatalogSidebar(
        m_model, [this](const CatalogRelation& r, bool permanent) { openRelation(r, permanent); },
        m_split);
    m_split->addWidget(m_sidebar);

    m_detail = new QWidget(m_split);
    m_detail->setObjectName(QStringLiteral("detail"));
    auto* detail = new QVBoxLayout(m_detail);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(0);
    m_environment = new EnvironmentStrip(m_detail);
    detail->addWidget(m_environment);
    m_strip = new TabStrip(m_model, m_tabLayout, m_detail);
    detail->addWidget(m_strip);
    m_contentHost = new QWidget(m_detail);
    m_contentHost->setObjectName(QStringLiteral("content"));
    // The splitter can resize this area while the view keeps its size, so resizeEvent() alone
    // would miss it; the filter passes such a resize to placeOverlays().
    m_contentHost->installEventFilter(this);
    auto* host = new QVBoxLayout(m_contentHost);
    host->setContentsMargins(0, 0, 0, 0);
    detail->addWidget(m_contentHost, 1);
    m_tabLayout->detailAnchor = m_contentHost;
    m_split->addWidget(m_detail);

    // The inspector panel knows the tab models, which sit above this area: the window
    // hands it in (setInspector); until then this column holds its place.
    m_inspector = new QLabel(QStringLiteral("No Selection"), m_split);
    m_inspector->setObjectName(QStringLiteral("inspector"));
    static_cast<QLabel*>(m_inspector)->setAlignment(Qt::AlignCenter);
    m_inspector->setForegroundRole(QPalette::PlaceholderText);
    m_inspector->setMinimumWidth(260);
    m_inspector->setMaximumWidth(560);
    m_split->addWidget(m_inspector);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({260, 800, 320});

    // A child of the content area but outside its layout: placeOverlays() sets its geometry by
    // hand.
    m_banners = new QWidget(m_contentHost);
    m_banners->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* banners = new QVBoxLayout(m_banners);
    banners->setContentsMargins(0, 0, 0, 0);
    banners->setSpacing(8);
    m_connectionBanner = new ConnectionBanner(m_model.session(), m_clock, m_banners);
    m_transactionBanner = new TransactionNoticeBanner(m_model, m_clock, m_banners);
    banners->addWidget(m_connectionBanner, 0, Qt::AlignHCenter);
    banners->addWidget(m_transactionBanner, 0, Qt::AlignHCenter);

    m_dim = new QWidget(this);
    m_dim->setObjectName(QStringLiteral("paletteDim"));
    m_dim->setStyleSheet(QStringLiteral("QWidget#paletteDim { background: rgba(0, 0, 0, 31); }"));
    m_dim->installEventFilter(this);
    m_dim->hide();

    connect(m_toolbar, &WorkspaceToolbar::toggleSidebar, this,
            [this] { m_model.setSidebarShown(!m_model.sidebarShown()); });
    connect(&m_model, &WorkspaceModel::sidebarShownChanged, this,
            [this] { m_sidebar->setVisible(m_model.sidebarShown()); });
    connect(&m_model, &WorkspaceModel::selectedTabIDChanged, this, &WorkspaceView::showSelectedTab);
    // Records where the keys were, by page for the page area and by pane for the others;
    // focusPage() and paneTarget() read this to return there. The signal covers the whole
    // application, so the two tests drop widgets outside this view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && m_page && m_page->isAncestorOf(now)) {
            m_pageFocus.insert(m_page.data(), now);
        }
        if (const std::optional<Pane> pane = paneOf(now); pane && *pane != Pane::page) {
            m_paneFocus[std::size_t(*pane)] = now;
        }
    });
    // Shares its slot with selectedTabIDChanged, so showSelectedTab() has to bear a call with
    // nothing changed.
    connect(&m_model, &WorkspaceModel::tabsChanged, this, &WorkspaceView::showSelectedTab);
    connect(&m_model, &WorkspaceModel::paletteChanged, this, &WorkspaceView::followPalette);
    connect(&m_model, &WorkspaceModel::inspectorShownChanged, this,
            [this] { m_inspector->setVisible(m_model.inspectorShown()); });
    connect(&m_model, &WorkspaceModel::transactionNoticeChanged, this,
            &WorkspaceView::placeOverlays);
    connect(&m_model, &WorkspaceModel::selectedSchemaChanged, this, &WorkspaceView::setStarterText);
    const auto& session = m_model.session();
    connect(session.get(), &DatabaseSession::profileChanged, this,
            [this] { m_environment->setEnvironment(m_model.session()->profile().environment); });
    // The starter text draws on the catalog, so a reload makes the old text stale.
    connect(session.get(), &DatabaseSession::catalogGenerationChanged, this, [this] {
        m_model.catalogDidReload();
        setStarterText();
    });
    for (auto signal :
         {&DatabaseSession::isReconnectingChanged, &DatabaseSession::reconnectNoticeChanged}) {
        connect(session.get(), signal, this, &WorkspaceView::placeOverlays);
    }
    // The signals above report later changes; the present values are applied by hand.
    m_environment->setEnvironment(session->profile().environment);
    m_inspector->setVisible(m_model.inspectorShown());
    connectDialogs();
    showSelectedTab();
    followPalette();
}

// The drag controller is shared and outlives this view, so the window's entry has to be taken out
// here too.
WorkspaceView::~WorkspaceView() {
    TabDragController::shared().removeHost(m_model.windowID());
}

void WorkspaceView::setCommandRunner(std::function<void(const QString&)> run) {
    // Copied for the palette before the original is moved into the toolbar; in the other order
    // m_runCommand could end up empty.
    m_runCommand = run;
    m_toolbar->setCommandRunner(std::move(run));
}

// Pages of the old factory go, since showSelectedTab() reuses whatever stands in m_pages.
// Resetting m_pageTab makes the selected tab count as changed, so the new factory builds its page
// at once; other tabs get theirs when next selected.
void WorkspaceView::setTabContentFactory(TabContentFactory factory) {
    m_content = std::move(factory);
    for (const Page& page : std::as_const(m_pages)) {
        delete page.widget.data();
    }
    m_pages.clear();
    m_pageTab.reset();
    showSelectedTab();
}

// Needs a real widget, not null. The splitter hands the replaced widget back without a parent, so
// it is deleted here. Column widths are read before the swap and put back after it, and the
// placeholder's limits of 260 and 560 pass to the new panel.
void WorkspaceView::setInspector(QWidget* inspector) {
    inspector->setMinimumWidth(m_inspector->minimumWidth());
    inspector->setMaximumWidth(m_inspector->maximumWidth());
    const QList<int> sizes = m_split->sizes();
    delete m_split->replaceWidget(m_split->indexOf(m_inspector), inspector);
    m_inspector = inspector;
    // Shown only once in its column: shown before, it was a window of its own for a moment,
    // which took the activation from the workspace window.
    inspector->setVisible(m_model.inspectorShown());
    m_split->setSizes(sizes);
}

void WorkspaceView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Paired with removeHost() in hideEvent(), so the registration follows the view being shown
    // and hidden.
    TabDragController::shared().registerHost(m_model, m_tabLayout);
    placeOverlays();
    focusStart();
}

// Gives the keys to the page when nothing usable has them; a visible, enabled focus widget keeps
// them. Runs when the view is shown and again when the empty page has rebuilt its rows.
void WorkspaceView::focusStart() {
    // On a later turn, once what the window shows has settled.
    QTimer::singleShot(0, this, [this] {
        if (m_palette || !isVisible() || QApplication::activePopupWidget()) {
            return;
        }
        const QWidget* keys = window()->focusWidget();
        if (keys && keys->isVisible() && keys->isEnabled()) {
            return;
        }
        if (QWidget* target = paneTarget(Pane::page)) {
            target->setFocus(Qt::OtherFocusReason);
        }
    });
}

void WorkspaceView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising sends a hide event while isVisible() stays true; the window then keeps its
    // registration.
    if (!isVisible()) {
        TabDragController::shared().removeHost(m_model.windowID());
    }
}

void WorkspaceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

bool WorkspaceView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_contentHost && event->type() == QEvent::Resize) {
        placeOverlays();
    }
    // A press on the dimmed area closes the palette through the model, so followPalette() does the
    // closing. The press is consumed and goes no further.
    if (watched == m_dim && event->type() == QEvent::MouseButtonPress) {
        m_model.showPalette(std::nullopt);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Works everything out from the current sizes, so callers needn't say what changed. In a content
// area 900 wide the banners get 560 and start at x 170; in one 400 wide they get all 400 and start
// at 0.
void WorkspaceView::placeOverlays() {
    m_banners->adjustSize();
    const int w = std::min(560, m_contentHost->width());
    // Wrapped banner texts need more lines when the width is narrower than their hint.
    const int h = m_banners->hasHeightForWidth() ? m_banners->heightForWidth(w)
                                                 : m_banners->sizeHint().height();
    m_banners->setGeometry((m_contentHost->width() - w) / 2, 10, w, h);
    // isVisibleTo() and not isVisible(): while the container is hidden, isVisible() is false for
    // both banners, and the container would not come back.
    const bool shown =
        m_connectionBanner->isVisibleTo(m_banners) || m_transactionBanner->isVisibleTo(m_banners);
    m_banners->setVisible(shown);
    m_banners->raise();
    // The banners keep a band of their own above the tab's content: drawn over it, they hid
    // the controls under them (a monitor's section switcher, a grid's header row). Once a
    // notice has shown, one row's room stays, so a notice that leaves by itself ("Transaction
    // committed.") doesn't move the editor down and back up under the caret.
    if (shown) {
        m_keptBand = std::max(m_keptBand, m_transactionBanner->oneLineHeight() + 20);
    }
    // The 20 is a gap of 10 above the banners and 10 below. With a one-line height of 30 the kept
    // band is 50; banners 60 high raise the band to 80, and it falls back to 50 when they go.
    const int band = shown ? std::max(h + 20, m_keptBand) : m_keptBand;
    if (m_contentHost->layout()->contentsMargins().top() != band) {
        m_contentHost->layout()->setContentsMargins(0, band, 0, 0);
    }
    m_dim->setGeometry(rect());
    if (m_palette) {
        m_palette->adjustSize();
        m_palette->move((width() - m_palette->width()) / 2, 70);
        m_palette->raise();
    }
}

// Brings the pages in line with the model's tabs. A page is made when its tab is first selected,
// then hidden and shown again, so what its widgets hold lasts while another tab is in front.
void WorkspaceView::showSelectedTab() {
    const auto tab = m_model.selectedTab();
    // Pages of tabs the window no longer has go; the rest stay made.
    const auto& tabs = m_model.tabs();
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (!it->widget || !tabs.contains(it->tab)) {
            m_pageFocus.remove(it->widget.data());
            delete it->widget.data();
            it = m_pages.erase(it);
        } else {
            ++it;
        }
    }
    // The second test catches a selected tab without a page, because the widget was destroyed or
    // the factory returned none; if no page is kept for it, the factory is asked again.
    const bool changed = tab != m_pageTab || (tab && !m_page);
    // The arrow keys on the tab strip chose this tab: they stay there.
    const bool walkingTabs = TabChip::choosingByKeys();
    if (changed) {
        if (m_page) {
            m_page->hide();
        }
        m_page = nullptr;
        m_pageTab = tab;
        if (tab) {
            const auto made = std::find_if(m_pages.cbegin(), m_pages.cend(),
                                           [&](const Page& p) { return p.tab == tab; });
            if (made != m_pages.cend()) {
                m_page = made->widget;
            } else if ((m_page = m_content(m_model, tab, m_contentHost))) {
                m_contentHost->layout()->addWidget(m_page);
                m_pages.append({tab, m_page});
            }
            if (m_page) {
                m_page->show();
            }
        }
    }
    // Made when first shown: a window that restores a tab need not build it.
    if (!tab && !m_empty) {
        m_empty = new EmptyWorkspacePage(m_model, m_contentHost);
        static_cast<QVBoxLayout*>(m_contentHost->layout())->insertWidget(0, m_empty);
        // Its rows come once the session connects: the keys start on the first.
        connect(m_empty, &EmptyWorkspacePage::rebuilt, this, &WorkspaceView::focusStart);
    }
    if (m_empty) {
        m_empty->setVisible(!tab);
    }
    setStarterText();
    placeOverlays();
    if (changed) {
        // Skipped when the same page stays in front, so a mere change in the tab list doesn't move
        // the keys.
        focusPage(walkingTabs);
    }
}

namespace {

// The widget of a page that takes the keys: its editor or its grid, else its first control.
QWidget* contentFocus(QWidget* page) {
    if (QWidget* proxy = page->focusProxy(); proxy && proxy->isVisibleTo(page)) {
        return proxy;
    }
    QWidget* first = nullptr;
    // Goes by child order, not Tab order. A scroll area that isn't a QScrollArea is taken for the
    // editor or grid and wins even when found late: with a search field followed by a table view,
    // the table view gets the keys. A QScrollArea is a plain container and can count just as the
    // first control.
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page) || !w->isEnabled() ||
            (w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) {
            continue;
        }
        if (qobject_cast<QAbstractScrollArea*>(w) && !qobject_cast<QScrollArea*>(w)) {
            return w;
        }
        if (!first) {
            first = w;
        }
    }
    return first;
}

} // namespace

// Moves the keys into the current page unless they are already there, are in another window, or
// may stay in the tab strip. The tests sit inside the closure because page, palette and focus can
// all change before it runs.
void WorkspaceView::focusPage(bool unlessInTabStrip) {
    // On a later turn: the menu or palette whose command led here closes first.
    QTimer::singleShot(0, this, [this, unlessInTabStrip] {
        if (!m_page || m_palette || !m_page->isVisibleTo(this) ||
            QApplication::activePopupWidget()) {
            return;
        }
        QWidget* focus = QApplication::focusWidget();
        if (focus && (m_page->isAncestorOf(focus) || focus->window() != window() ||
                      (unlessInTabStrip && m_strip->isAncestorOf(focus)))) {
            return;
        }
        // Back where the user left the keys in this page, while that is still shown.
        QWidget* left = m_pageFocus.value(m_page.data());
        if (left && left->isVisibleTo(m_page) && left->isEnabled()) {
            left->setFocus(Qt::OtherFocusReason);
        } else if (QWidget* target = contentFocus(m_page)) {
            target->setFocus(Qt::OtherFocusReason);
        }
    });
}

// The page pane is the content host and not the tab's own page, so the empty page counts as that
// pane too. The environment strip belongs to none.
QWidget* WorkspaceView::paneWidget(Pane pane) const {
    switch (pane) {
    case Pane::toolbar:
        return m_toolbar;
    case Pane::sidebar:
        return m_sidebar;
    case Pane::tabStrip:
        return m_strip;
    case Pane::page:
        return m_contentHost;
    case Pane::inspector:
        return m_inspector;
    }
    return nullptr;
}

// Asks the window and not the application, so the answer holds while another window is active.
std::optional<WorkspaceView::Pane> WorkspaceView::focusedPane() const {
    return paneOf(window()->focusWidget());
}

std::optional<WorkspaceView::Pane> WorkspaceView::paneOf(const QWidget* focus) const {
    for (const Pane pane :
         {Pane::toolbar, Pane::sidebar, Pane::tabStrip, Pane::page, Pane::inspector}) {
        const QWidget* area = paneWidget(pane);
        if (focus && area && (area == focus || area->isAncestorOf(focus))) {
            return pane;
        }
    }
    return std::nullopt;
}

namespace {

// isAncestorOf() is false for the area itself, so a pane's container is no target. Widgets that
// take focus by click alone pass here, unlike in firstTabStop(), since the user may have left the
// keys in one.
bool takesKeys(const QWidget* w, const QWidget* area) {
    return w && area->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
           w->focusPolicy() != Qt::NoFocus;
}

// The first control of `area` in its window's Tab order.
QWidget* firstTabStop(const QWidget* area) {
    QWidget* window = area->window();
    // The focus chain is a ring through the whole window; the walk ends when it comes round to the
    // window itself.
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (takesKeys(w, area) && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            return w;
        }
    }
    return nullptr;
}

} // namespace

// Finds where the keys go in a pane, or null when the pane is hidden or offers nothing;
// focusPane() then tries the next one. The widget last used in the pane comes before a default,
// except in the tab strip, where the selected tab goes first.
QWidget* WorkspaceView::paneTarget(Pane pane) const {
    QWidget* area = paneWidget(pane);
    if (!area || !area->isVisible()) {
        return nullptr;
    }
    if (pane == Pane::page) {
        if (m_page && m_page->isVisible()) {
            QWidget* left = m_pageFocus.value(m_page.data());
            return takesKeys(left, m_page) ? left : contentFocus(m_page);
        }
        return m_empty && m_empty->isVisible() ? firstTabStop(m_empty) : nullptr;
    }
    if (pane == Pane::tabStrip) {
        // The shown tab, whatever was left focused there: a close button (Space closes its
        // tab), perhaps of a tab scrolled out of sight.
        for (TabChip* chip : m_strip->chips()) {
            if (chip->isSelected() && takesKeys(chip, area)) {
                return chip;
            }
        }
    }
    if (QWidget* left = m_paneFocus[std::size_t(pane)]; takesKeys(left, area)) {
        return left;
    }
    return firstTabStop(area);
}

// Steps through the view pane by pane instead of along the window's own focus chain. It walks that
// chain once, sorts the view's widgets into groups, joins the groups, and moves from the current
// widget to the nearest one that can take Tab.
bool WorkspaceView::focusNextPrevChild(bool next) {
    QWidget* top = window();
    QWidget* focus = top->focusWidget();
    // Tab from a control the user sees; a control that was just hidden with the keys (its page
    // went) is handed on as Qt does.
    if (m_palette || !focus || !isAncestorOf(focus) || !focus->isVisibleTo(top)) {
        return QWidget::focusNextPrevChild(next);
    }
    // The view's widgets in Tab order, grouped by pane in screen order. The environment strip
    // stands above the tab strip; what lies in no pane keeps its place before the page.
    constexpr int groups = 6;
    const auto groupOf = [this](const QWidget* w) {
        if (const std::optional<Pane> pane = paneOf(w)) {
            // The tab strip and the panes after it move up by one, which frees the tab strip's own
            // number for widgets in no pane. Five panes and that extra group make the six.
            return int(*pane) + (*pane >= Pane::tabStrip ? 1 : 0);
        }
        return int(Pane::tabStrip);
    };
    std::array<QList<QWidget*>, groups> grouped;
    for (QWidget* w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain()) {
        // The current widget goes in without the other tests, so that indexOf() below finds it.
        if (w == focus || (isAncestorOf(w) && w->window() == top)) {
            grouped[std::size_t(groupOf(w))] << w;
        }
    }
    QList<QWidget*> order;
    for (const QList<QWidget*>& group : grouped) {
        order << group;
    }
    const qsizetype at = order.indexOf(focus);
    const qsizetype n = order.size();
    for (qsizetype i = 1; at >= 0 && i < n; ++i) {
        // Wraps at both ends. C++ keeps the sign of a negative remainder, hence the added n: with
        // n 5, at 0 and one step back, -1 % 5 is -1, and adding 5 gives 4, the last widget.
        QWidget* w = order[((at + (next ? i : -i)) % n + n) % n];
        // A widget with a focus proxy is passed over: setFocus() on it would land on the proxy and
        // not at this place in the order.
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisibleTo(top) &&
            w->isEnabled() && !w->focusProxy()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void WorkspaceView::focusPane(int step) {
    if (m_palette) {
        return;
    }
    constexpr int count = 5;
    const std::optional<Pane> now = focusedPane();
    // With no pane focused the start lies just outside the range: step 1 from -1 reaches pane 0,
    // step -1 from 5 reaches pane 4. From pane 4, step 1 gives 5 % 5, which is pane 0. The fifth
    // try comes back to the starting pane, so when no other has a target, its own gets the keys.
    const int at = now ? int(*now) : (step > 0 ? -1 : count);
    for (int i = 1; i <= count; ++i) {
        const int next = ((at + step * i) % count + count) % count;
        if (QWidget* target = paneTarget(Pane(next))) {
            target->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

// Does nothing unless the selected tab is a query. The text depends on engine, catalog and schema,
// so it is set again when the tab, the schema or the catalog changes; a query tab in the
// background gets its text once selected.
void WorkspaceView::setStarterText() {
    const auto tab = m_model.selectedTab();
    auto q = tab ? tab->query() : nullptr;
    if (!q) {
        return;
    }
    const auto& session = *m_model.session();
    q->editor().setPlaceholder(QueryPlaceholder::starterText(
        session.profile().engine(), session.catalog().get(), m_model.selectedSchema()));
}

// Closes the open palette, then makes a new one if the model names a mode. A switch between modes
// therefore builds a fresh palette instead of changing the open one.
void WorkspaceView::followPalette() {
    // The palette usually closes from inside its own Return or Escape handler: it goes on a
    // later turn, never while one of its handlers is on the stack.
    const bool wasOpen = m_palette;
    if (CommandPalette* old = m_palette.data()) {
        // deleteLater() leaves the object alive for now, so the pointer is cleared by hand. That
        // comes before hide(), which can shift the focus and run code here that tests m_palette.
        m_palette = nullptr;
        old->hide();
        old->deleteLater();
    }
    const auto mode = m_model.palette();
    if (!mode) {
        m_dim->hide();
        // The field that had the keys is gone: they go to what the command opened.
        if (wasOpen) {
            focusPage();
        }
        return;
    }
    QPointer<WorkspaceModel> model(&m_model);
    m_palette = new CommandPalette(
        m_model, *mode == WorkspaceModel::PaletteMode::tables,
        [this](const QString& id) {
            // Without a command runner the palette can still open a new query tab; its other
            // commands do nothing.
            if (m_runCommand) {
                m_runCommand(id);
            } else if (id == QLatin1String("newQuery")) {
                m_model.newQueryTab();
            }
        },
        [this](const CatalogRelation& r) {
            // Where table tabs have no view, the palette's choice still shows the rows.
            if (!m_model.openTable(r, false)) {
                openQueryOn(r);
            }
        },
        [model] {
            if (model) {
                model->showPalette(std::nullopt);
            }
        },
        m_commandFocus ? std::optional(m_commandFocus()) : std::nullopt, this);
    m_dim->show();
    // The order counts: the dim is raised over the view, then placeOverlays() raises the palette
    // over the dim, and the field takes the keys once it is visible.
    m_dim->raise();
    m_palette->show();
    placeOverlays();
    m_palette->field()->setFocus();
}

void WorkspaceView::openRelation(const CatalogRelation& relation, bool permanent) {
    // A preview that can't be a table tab opens nothing: a query tab per click would pile up.
    if (!m_model.openTable(relation, permanent) && permanent) {
        openQueryOn(relation);
    }
}

// Opens a query tab that selects up to 100 rows; engines without SQL get nothing. SQLite's main
// schema is left out, so users in main becomes the quoted table name alone, while orders in sales
// gets both parts. SQL Server takes TOP 100 after SELECT, the other engines LIMIT 100 at the end.
void WorkspaceView::openQueryOn(const CatalogRelation& relation) {
    const auto engine = m_model.session()->profile().engine();
    if (!engine.isSQL()) {
        return;
    }
    const QString name =
        engine == DatabaseEngine::sqlite && relation.schemaName == QLatin1String("main")
            ? SQLQuote::identifier(relation.name, engine.dialect())
            : SQLQuote::qualifiedName(relation.schemaName, relation.name, engine.dialect());
    const QString sql = engine == DatabaseEngine::mssql
                            ? QStringLiteral("SELECT TOP 100 * FROM %1;").arg(name)
                            : QStringLiteral("SELECT * FROM %1 LIMIT 100;").arg(name);
    m_model.newQueryTab(sql);
}

// Filters first and opens second. Report.SQL is kept because the suffix is lowered before the
// comparison. The second loop puts the database test first, so a file that passes it opens as a
// database even when its suffix is txt.
bool WorkspaceView::dropFiles(const QStringList& paths) {
    QStringList kept;
    for (const QString& path : paths) {
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix == QLatin1String("sql") || suffix == QLatin1String("psql") ||
            suffix == QLatin1String("txt") || SQLiteFile::isDatabase(path)) {
            kept.append(path);
        }
    }
    for (const QString& path : kept) {
        if (SQLiteFile::isDatabase(path)) {
            if (AppModel* app = m_model.app()) {
                app->openSQLiteFile(path, QString());
            }
        } else {
            m_model.openFile(path);
        }
    }
    return !kept.isEmpty();
}

void WorkspaceView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void WorkspaceView::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Links to remote places have no local path and are left out; if nothing remains,
        // dropFiles() returns false and the drop is ignored.
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    if (dropFiles(paths)) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// ---- Dialogs ----

void WorkspaceView::present(QWidget* dialog, std::function<void()> clear) {
    // The dialog deletes itself on close, and its destruction runs clear, so the model's request
    // is reset however the dialog ends. open() returns at once: no answer is available here, and
    // callers connect to the buttons before they call this.
    m_dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QObject::destroyed, this, [clear] { clear(); });
    if (auto* d = qobject_cast<QDialog*>(dialog)) {
        d->setWindowModality(Qt::WindowModal);
        d->open();
    } else {
        dialog->show();
    }
}

void WorkspaceView::showAlert(const QString& title, const QString& text,
                              std::function<void()> clear) {
    auto* box = questionBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    present(box, std::move(clear));
}

// Ties one dialog to each request in the model. A changed signal doesn't say whether a request was
// made or cleared, so each handler tests the value first; otherwise clearing it after a close
// could open the dialog again with no data. The guarded m covers callbacks that run after the
// model is gone.
void WorkspaceView::connectDialogs() {
    QPointer<WorkspaceModel> m(&m_model);
    connect(&m_model, &WorkspaceModel::tabMoveRefusalChanged, this, [this, m] {
        if (m && m->tabMoveRefusalText()) {
            showAlert(QStringLiteral("This tab can’t move to another window"),
                      *m->tabMoveRefusalText(), [m] {
                          if (m) {
                              m->setTabMoveRefusalText(std::nullopt);
                          }
                      });
        }
    });
    connect(&m_model, &WorkspaceModel::lockErrorChanged, this, [this, m] {
        if (m && m->lockError()) {
            showAlert(QStringLiteral("Couldn’t change read-only mode"), *m->lockError(), [m] {
                if (m) {
                    m->setLockError(std::nullopt);
                }
            });
        }
    });
    connect(&m_model, &WorkspaceModel::schemaErrorChanged, this, [this, m] {
        if (m && m->schemaError()) {
            showAlert(QStringLiteral("Couldn’t open that"), *m->schemaError(), [m] {
                if (m) {
                    m->setSchemaError(std::nullopt);
                }
            });
        }
    });
    connect(&m_model, &WorkspaceModel::showGoToRowChanged, this, [this, m] {
        if (!m || !m->showGoToRow()) {
            return;
        }
        auto* prompt = new QInputDialog(this);
        prompt->setWindowTitle(QStringLiteral("Go to Row"));
        prompt->setLabelText(m->goToRowHint().isEmpty()
                                 ? QStringLiteral("Row")
                                 : m->goToRowHint() + QStringLiteral("\nRow"));
        prompt->setTextValue(m_goToRowText);
        prompt->setOkButtonText(QStringLiteral("Go"));
        prompt->setCancelButtonText(QStringLiteral("Cancel"));
        // The typed text is followed in a member that the accepted handler parses. Accepting and
        // rejecting both empty it, so the next prompt starts blank.
        connect(prompt, &QInputDialog::textValueChanged, this,
                [this](const QString& text) { m_goToRowText = text; });
        connect(prompt, &QInputDialog::accepted, this, [this, m] {
            const auto [kind, n] = WorkspaceDialogTexts::parseRow(m_goToRowText);
            if (kind == WorkspaceDialogTexts::RowParse::number && m) {
                m->goToRow(n);
            }
            m_goToRowText.clear();
        });
        connect(prompt, &QInputDialog::rejected, this, [this] { m_goToRowText.clear(); });
        present(prompt, [m] {
            if (m) {
                m->setShowGoToRow(false);
            }
        });
    });
    connect(&m_model, &WorkspaceModel::backupRequestChanged, this, [this, m] {
        if (!m || !m->backupRequest()) {
            return;
        }
        // With no sheet to show, the request is withdrawn at once, since no dialog would be there
        // to clear it later. The restore, schema and new table handlers do the same.
        if (!m_backupSheet) {
            m->setBackupRequest(std::nullopt);
            return;
        }
        // The id is taken now: if another request has replaced this one by the time the sheet is
        // destroyed, the ids differ and the newer request stays.
        const QUuid id = m->backupRequest()->id;
        present(m_backupSheet(*m, *m->backupRequest(), this), [m, id] {
            if (m && m->backupRequest() && m->backupRequest()->id == id) {
                m->setBackupRequest(std::nullopt);
            }
        });
    });
    connect(&m_model, &WorkspaceModel::showRestoreChanged, this, [this, m] {
        if (!m || !m->showRestore()) {
            return;
        }
        if (!m_restoreSheet) {
            m->setShowRestore(false);
            return;
        }
        present(m_restoreSheet(*m, this), [m] {
            if (m) {
                m->setShowRestore(false);
            }
        });
    });
    connect(&m_model, &WorkspaceModel::pendingSchemaActionChanged, this, [this, m] {
        if (!m || !m->pendingSchemaAction()) {
            return;
        }
        if (!m_schemaSheet) {
            m->setPendingSchemaAction(std::nullopt);
            return;
        }
        const QUuid id = m->pendingSchemaAction()->id;
        present(m_schemaSheet(*m, *m->pendingSchemaAction(), this), [m, id] {
            // A newer request has its own sheet.
            if (m && m->pendingSchemaAction() && m->pendingSchemaAction()->id == id) {
                m->setPendingSchemaAction(std::nullopt);
            }
        });
    });
    connect(&m_model, &WorkspaceModel::isCreatingTableChanged, this, [this, m] {
        if (!m || !m->isCreatingTable()) {
            return;
        }
        if (!m_newTableSheet) {
            m->setCreatingTable(false);
            return;
        }
        present(m_newTableSheet(*m, this), [m] {
            if (m) {
                m->setCreatingTable(false);
            }
        });
    });
    connect(&m_model, &WorkspaceModel::renamingQueryChanged, this, [this, m] {
        if (!m || !m->renamingQuery()) {
            return;
        }
        present(new RenameQuerySheet(*m, *m->renamingQuery(), this), [m] {
            if (m) {
                m->setRenamingQuery(std::nullopt);
            }
        });
    });
    connect(&m_model, &WorkspaceModel::deletingQueryChanged, this, [this, m] {
        if (!m || !m->deletingQuery()) {
            return;
        }
        // Stays empty when the saved query isn't found, and the title is then built from the empty
        // name.
        QString name;
        for (const auto& q : SavedQueries::queries(m->profileID())) {
            if (q.id == *m->deletingQuery()) {
                name = q.name;
            }
        }
        auto* box = questionBox(QMessageBox::Question, WorkspaceDialogTexts::deleteQueryTitle(name),
                                QStringLiteral("A tab showing it stays open, as an unsaved query."),
                                QMessageBox::NoButton, this);
        QPushButton* del = addDestructiveAnswer(*box, QStringLiteral("Delete"));
        // The click comes before the box is destroyed, so deletingQuery() still holds the id here;
        // the clearing step below runs later.
        connect(del, &QPushButton::clicked, this, [m] {
            if (m && m->deletingQuery()) {
                m->deleteSavedQuery(*m->deletingQuery());
            }
        });
        present(box, [m] {
            if (m) {
                m->setDeletingQuery(std::nullopt);
            }
        });
    });
    connect(&m_model, &WorkspaceModel::confirmTransactionCommitChanged, this, [this, m] {
        if (!m || !m->confirmTransactionCommit()) {
            return;
        }
        const auto& profile = m->session()->profile();
        auto* box =
            questionBox(QMessageBox::Warning, WorkspaceDialogTexts::commitTitle(profile),
                        WorkspaceDialogTexts::commitMessage(profile), QMessageBox::NoButton, this);
        QPushButton* commit =
            addDestructiveAnswer(*box, WorkspaceDialogTexts::commitButton(profile));
        // Calls endTransaction() and not requestCommit(), which would see the production
        // connection and ask again.
        connect(commit, &QPushButton::clicked, this, [m] {
            if (m) {
                m->endTransaction(true);
            }
        });
        present(box, [m] {
            if (m) {
                m->setConfirmTransactionCommit(false);
            }
        });
    });
    connect(&m_model, &WorkspaceModel::unlockRequestedChanged, this, [this, m] {
        if (!m || !m->unlockRequested()) {
            return;
        }
        const auto& profile = m->session()->profile();
        auto* box =
            questionBox(QMessageBox::Warning, WorkspaceDialogTexts::unlockTitle(profile),
                        WorkspaceDialogTexts::unlockMessage(profile), QMessageBox::NoButton, this);
        // The period in this label is plain text; setReadOnly(false) below is given no duration.
        QPushButton* allow =
            addDestructiveAnswer(*box, QStringLiteral("Allow Changes for 10 Minutes"));
        // The inner lambda captures nothing and takes m as a parameter, which the coroutine frame
        // copies. A capture would live in the temporary lambda object, which is gone once the
        // coroutine has suspended and returned.
        connect(allow, &QPushButton::clicked, this, [m] {
            [](QPointer<WorkspaceModel> m) -> QCoro::Task<void> {
                if (m) {
                    co_await m->setReadOnly(false);
                }
            }(m);
        });
        present(box, [m] {
            if (m) {
                m->setUnlockRequested(false);
            }
        });
    });
}

} // namespace velto
