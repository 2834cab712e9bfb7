/*
 * Builds the row of controls above a workspace window and keeps it in step with the session and
 * the selected tab. The constructor lays the items out once; after that, signals from the session,
 * the tab list and the selected tab's models all end in scheduleRefresh(), which gathers them into
 * one refresh(). That computes the wanted state from the model and writes only what differs from
 * what is already shown. Clicks go the other way, into the model, and come back as signals.
 * m_items maps an item id to its widget and is how the apply methods find their buttons.
 */
#include "Velto/workspace/WorkspaceToolbar.h"

#include "Velto/workspace/ConnectionCapsule.h"
#include "Velto/workspace/QueryRunControls.h"
#include "Velto/workspace/ReadOnlyLock.h"
#include "Velto/workspace/TransactionControl.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

namespace velto {

using namespace WorkspaceToolbarItems;

// Makes a bare button owned by the toolbar and registers it under its id; applyButton() and
// applyAction() find it only through that entry. Icon, text and tooltip are filled in later.
QToolButton* WorkspaceToolbar::makeButton(const QString& id) {
    auto* b = new QToolButton(this);
    b->setObjectName(id);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setIconSize(QSize(18, 18));
    m_items.insert(id, b);
    return b;
}

WorkspaceToolbar::WorkspaceToolbar(WorkspaceModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("workspaceToolbar"));
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    // The order of the ids is the order in the row. An id that no branch knows still gets a plain
    // button, but no click handler.
    for (const QString& id : itemIdentifiers()) {
        if (id == QLatin1String("toggleSidebar")) {
            QToolButton* b = makeButton(id);
            // Taken out of the map again, as this button's looks are set here once and no refresh
            // changes them.
            m_items.remove(id);
            b->setIcon(SymbolIcon::icon(QStringLiteral("sidebar.leading")));
            b->setToolTip(QStringLiteral("Hide or show the sidebar"));
            b->setAccessibleName(QStringLiteral("Toggle Sidebar"));
            connect(b, &QToolButton::clicked, this, &WorkspaceToolbar::toggleSidebar);
            row->addWidget(b);
        } else if (id == QLatin1String("sidebarTrackingSeparator")) {
            row->addSpacing(4);
        } else if (id == QLatin1String("flexibleSpace")) {
            row->addStretch(1);
        } else if (id == QLatin1String("space")) {
            row->addSpacing(10);
        } else if (id == QLatin1String("connection")) {
            m_capsule = new ConnectionCapsule(m_model, this);
            m_items.insert(id, m_capsule);
            row->addWidget(m_capsule);
        } else if (id == QLatin1String("readOnly") || id == QLatin1String("transaction")) {
            // Made when first shown; the placeholder keeps the order.
            auto* slot = new QWidget(this);
            // refresh() finds the placeholder by this name, for example "readOnlySlot", so the
            // suffix must be the same in both places.
            slot->setObjectName(id + QStringLiteral("Slot"));
            auto* l = new QHBoxLayout(slot);
            l->setContentsMargins(0, 0, 0, 0);
            slot->hide();
            row->addWidget(slot);
        } else if (id == QLatin1String("modes")) {
            m_modes = new QWidget(this);
            m_modes->setObjectName(id);
            auto* l = new QHBoxLayout(m_modes);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(0);
            m_modeGroup = new QButtonGroup(m_modes);
            int i = 0;
            for (const char* label : {"Data", "Structure"}) {
                // One view of two: read as radio buttons, chosen by the arrow keys too.
                auto* b = new SegmentButton(QString::fromLatin1(label), m_modes);
                b->setMinimumWidth(80);
                // The button ids are 0 for Data and 1 for Structure; the handler below and
                // refresh() both count on that.
                m_modeGroup->addButton(b, i++);
                l->addWidget(b);
            }
            m_modes->setToolTip(linuxShortcutsText());
            m_modes->setAccessibleName(QStringLiteral("View"));
            m_modeGroup->setExclusive(true);
            // Toggled, not clicked: a reader's toggle action checks a choice without a click.
            connect(m_modeGroup, &QButtonGroup::idToggled, this, [this](int index, bool checked) {
                auto tab = m_model.selectedTab();
                auto table = tab ? tab->table() : nullptr;
                const auto mode =
                    index == 0 ? TableTabModel::Mode::data : TableTabModel::Mode::structure;
                // A switch in an exclusive group reports twice, once for the button going off,
                // which the checked test drops. The mode test stops the echo when refresh() checks
                // a button to follow the table.
                if (checked && table && table->mode() != mode) {
                    table->setMode(mode);
                    scheduleRefresh();
                }
            });
            m_modes->hide();
            m_items.insert(id, m_modes);
            row->addWidget(m_modes);
        } else if (id == QLatin1String("content")) {
            m_content = new QStackedWidget(this);
            m_content->setObjectName(id);
            m_empty = new QWidget(m_content);
            m_empty->setFixedSize(1, 1);
            m_title = new QLabel(m_content);
            m_title->setForegroundRole(QPalette::PlaceholderText);
            m_runControls = new QueryRunControls(m_content);
            m_content->addWidget(m_empty);
            m_content->addWidget(m_title);
            m_content->addWidget(m_runControls);
            m_items.insert(id, m_content);
            row->addWidget(m_content);
        } else if (id.startsWith(QLatin1String("action"))) {
            QToolButton* b = makeButton(id);
            b->setIcon(SymbolIcon::icon(QStringLiteral("circle")));
            // Six characters are skipped, the length of "action": "action3" gives 3.
            const int index = id.mid(6).toInt();
            connect(b, &QToolButton::clicked, this, [this, index] {
                // The list is looked up at click time because refresh() replaces it. It can be
                // shorter than the number of buttons, and an action may have nothing to perform.
                if (index < m_actions.size() && m_actions[index].perform) {
                    m_actions[index].perform();
                }
            });
            row->addWidget(b);
        } else {
            QToolButton* b = makeButton(id);
            row->addWidget(b);
            if (id == QLatin1String("newQuery")) {
                connect(b, &QToolButton::clicked, this, [this] { m_model.newQueryTab(); });
            } else if (id == QLatin1String("activity")) {
                connect(b, &QToolButton::clicked, this, [this] { m_model.openMonitor(); });
            } else if (id == QLatin1String("openTable")) {
                connect(b, &QToolButton::clicked, this,
                        [this] { m_model.showPalette(WorkspaceModel::PaletteMode::tables); });
            } else if (id == QLatin1String("inspectorToggle")) {
                connect(b, &QToolButton::clicked, this,
                        [this] { m_model.setInspectorShown(!m_model.inspectorShown()); });
            }
        }
    }

    const auto& session = m_model.session();
    for (auto signal :
         {&DatabaseSession::stateChanged, &DatabaseSession::profileChanged,
          &DatabaseSession::isReadOnlyChanged, &DatabaseSession::unlockedUntilChanged,
          &DatabaseSession::transactionStatusChanged, &DatabaseSession::manualCommitChanged}) {
        connect(session.get(), signal, this, &WorkspaceToolbar::scheduleRefresh);
    }
    // A tab can be replaced in its slot, as a preview is, so a change of the list also has to
    // renew the links to the selected tab.
    connect(&m_model, &WorkspaceModel::tabsChanged, this, &WorkspaceToolbar::follow);
    connect(&m_model, &WorkspaceModel::selectedTabIDChanged, this, &WorkspaceToolbar::follow);
    follow();
    // follow() only schedules a refresh; this one fills the bar at once, so it is not empty until
    // the event loop runs.
    refresh();
}

QString WorkspaceToolbar::linuxShortcutsText() {
    return QStringLiteral("Data (Ctrl+1) · Structure (Ctrl+2)");
}

// Moves the per-tab connections over to the tab that is selected now. It has to run whenever the
// selection changes, or the bar would go on listening to the earlier tab.
void WorkspaceToolbar::follow() {
    // Dropped first; otherwise each switch would add another set and tabs in the background would
    // keep causing refreshes.
    for (const auto& link : m_tabLinks) {
        disconnect(link);
    }
    m_tabLinks.clear();
    if (auto tab = m_model.selectedTab()) {
        m_tabLinks.append(connect(tab.get(), &WorkspaceTab::contentChanged, this,
                                  &WorkspaceToolbar::scheduleRefresh));
        if (auto q = tab->query()) {
            m_tabLinks.append(connect(q.get(), &QueryEditorModel::titleChanged, this,
                                      &WorkspaceToolbar::scheduleRefresh));
        }
        // The switch, Filter's badge and its enabled state follow the table from any source
        // (the menu bar, the filter bar, the grid's menu).
        if (auto table = tab->table()) {
            // Kept with the other links, so the next follow() cuts it too.
            m_tabLinks.append(table->followChrome(this, [this] { scheduleRefresh(); }));
        }
    }
    scheduleRefresh();
}

// Joins many changes into one refresh. Opening a table can change both the tab list and the
// selection, which calls follow() twice, yet the bar is recomputed once.
void WorkspaceToolbar::scheduleRefresh() {
    if (m_refreshScheduled) {
        return;
    }
    m_refreshScheduled = true;
    QPointer<WorkspaceToolbar> self(this);
    // A zero timer fires when control is back in the event loop, so refresh() sees the model after
    // the whole change and not halfway through it.
    QTimer::singleShot(0, this, [self] {
        if (self) {
            self->refresh();
        }
    });
}

// Brings one fixed button to the wanted state, using m_applied as the record of what was last
// written. An id without a button in the row is ignored.
void WorkspaceToolbar::applyButton(const QString& id, const Button& button) {
    auto* b = qobject_cast<QToolButton*>(m_items.value(id));
    if (!b) {
        return;
    }
    auto it = m_applied.find(id);
    if (it != m_applied.end() && *it == button) {
        return;
    }
    // The icon is made again only for a new symbol or label; a button that is just enabled or
    // disabled keeps the one it has.
    if (it == m_applied.end() || it->symbol != button.symbol || it->label != button.label) {
        b->setIcon(SymbolIcon::icon(button.symbol));
        b->setText(button.label);
        b->setAccessibleName(button.label);
    }
    b->setToolTip(button.toolTip);
    b->setEnabled(button.enabled);
    b->setHidden(button.hidden);
    m_applied.insert(id, button);
}

// Fills the numbered button of a context action, comparing with the widget's own properties. An
// action beyond the last button in the row is not shown.
void WorkspaceToolbar::applyAction(int index, const ContextAction& action) {
    const QString id = QStringLiteral("action%1").arg(index);
    auto* b = qobject_cast<QToolButton*>(m_items.value(id));
    if (!b) {
        return;
    }
    if (b->text() != action.title) {
        b->setText(action.title);
    }
    // An icon does not tell which symbol it was made from, so the name is remembered in m_symbols.
    if (m_symbols.value(id) != action.symbol || b->accessibleName() != action.title) {
        b->setIcon(SymbolIcon::icon(action.symbol));
        b->setAccessibleName(action.title);
        m_symbols.insert(id, action.symbol);
    }
    if (b->toolTip() != action.help) {
        b->setToolTip(action.help);
    }
    // Counts below 1 give an empty string, which stands for no badge; 3 gives "3".
    const QString badge = action.badge >= 1 ? QString::number(action.badge) : QString();
    if (b->property("badge").toString() != badge) {
        b->setProperty("badge", badge);
        b->setToolButtonStyle(badge.isEmpty() ? Qt::ToolButtonIconOnly
                                              : Qt::ToolButtonTextBesideIcon);
        b->setText(badge.isEmpty() ? action.title : badge);
    }
    if (b->isEnabled() != action.isEnabled) {
        b->setEnabled(action.isEnabled);
    }
    // The tip popups find a toolbar tip's anchor by it.
    if (const QString tip = action.tip.value_or(QString()); b->property("tip").toString() != tip) {
        b->setProperty("tip", tip);
    }
    if (b->isHidden() != action.isHidden) {
        b->setHidden(action.isHidden);
    }
}

void WorkspaceToolbar::refresh() {
    // Cleared before any work, so a change caused by this refresh can schedule the next one.
    m_refreshScheduled = false;
    ++m_refreshCount;
    const State s = compute(m_model);

    auto showSlot = [this](const QString& id, bool shown) {
        QWidget* slot = findChild<QWidget*>(id + QStringLiteral("Slot"));
        // Asks whether the slot would show once the toolbar does. Plain isVisible() is false for
        // everything until the window is on screen, and the first refresh runs before that.
        if (!slot || slot->isVisibleTo(this) == shown) {
            return;
        }
        // The entry in m_items marks the control as made. It is built once, the first time it is
        // needed, and afterwards only hidden and shown with its slot.
        if (shown && !m_items.contains(id)) {
            QWidget* w = nullptr;
            if (id == QLatin1String("readOnly")) {
                w = m_lock = new ReadOnlyLock(m_model, slot);
            } else {
                w = m_transaction = new TransactionControl(m_model, slot);
            }
            slot->layout()->addWidget(w);
            m_items.insert(id, w);
        }
        slot->setVisible(shown);
    };
    showSlot(QStringLiteral("readOnly"), s.readOnlyShown);
    showSlot(QStringLiteral("transaction"), s.transactionShown);

    // The middle part is rebuilt only when its description changes, so an ordinary refresh leaves
    // the font, the text and the run controls alone.
    if (m_principal != s.principal) {
        m_principal = s.principal;
        const auto tab = m_model.selectedTab();
        switch (s.principal.kind) {
        case Principal::Kind::modes:
            if (auto* b =
                    m_modeGroup->button(s.principal.mode == TableTabModel::Mode::data ? 0 : 1)) {
                // This sets off the toggle handler, which finds the table already in that mode and
                // does nothing.
                b->setChecked(true);
            }
            break;
        case Principal::Kind::title: {
            const QFont f = Typography::scaled(*m_content, 1.0, QFont::DemiBold);
            m_title->setFont(s.principal.monospaced ? Typography::monospaced(f) : f);
            m_title->setText(s.principal.text);
            m_content->setCurrentWidget(m_title);
            break;
        }
        case Principal::Kind::query:
            m_runControls->setQuery(tab ? tab->query() : nullptr);
            m_content->setCurrentWidget(m_runControls);
            break;
        case Principal::Kind::none:
            m_content->setCurrentWidget(m_empty);
            break;
        }
        // Outside a query tab the run controls let go of their query, so they do not stay attached
        // to one that is no longer selected.
        if (s.principal.kind != Principal::Kind::query) {
            m_runControls->setQuery(nullptr);
        }
    }
    if (m_modes->isVisibleTo(this) != s.modesShown) {
        m_modes->setVisible(s.modesShown);
    }
    if (m_content->isHidden() != s.contentHidden) {
        m_content->setHidden(s.contentHidden);
    }

    // The list is replaced before the buttons are updated from it; the click handlers read the
    // same list by index, so button and action stay matched.
    m_actions = contextActions(m_model, m_runCommand);
    for (int i = 0; i < m_actions.size(); ++i) {
        applyAction(i, m_actions[i]);
    }
    applyButton(QStringLiteral("newQuery"), s.newQuery);
    applyButton(QStringLiteral("activity"), s.activity);
    applyButton(QStringLiteral("openTable"), s.openTable);
    applyButton(QStringLiteral("inspectorToggle"), s.inspector);
}

void WorkspaceToolbar::setCommandRunner(std::function<void(const QString&)> run) {
    m_runCommand = std::move(run);
    // The actions are built with the runner passed in, so they have to be made again before a new
    // one takes effect.
    scheduleRefresh();
}

} // namespace velto
