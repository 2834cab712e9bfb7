/*
 * Shows one monitor section at a time and keeps the tab bar, the model's section and the visible
 * pane in step. A click on a tab only sets the model's section; the model's changed() signal then
 * runs sync(), which corrects the tab and lets syncPane() swap the panes. Panes other than the
 * sessions one are made when first needed and kept in m_panes, and hooks set before that are
 * stored and handed over at creation.
 */
#include "Velto/monitor/ActivityMonitorView.h"

#include "Velto/monitor/HealthCheckView.h"
#include "Velto/monitor/MonitorPanes.h"
#include "Velto/monitor/TableStatsView.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>

#include <utility>

namespace velto {

QString ActivityMonitorView::sectionTitle(MonitorSection section) {
    return MonitorSections::title(section);
}

ActivityMonitorView::ActivityMonitorView(std::shared_ptr<ActivityMonitorModel> model,
                                         OpenQueryTab newQueryTab, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_newQueryTab(std::move(newQueryTab)) {
    ActivityMonitorModel& m = *m_model;
    auto* body = new QVBoxLayout(this);
    m_body = body;
    body->setContentsMargins(0, 12, 0, 0);
    body->setSpacing(0);

    m_switcher = new QTabBar(this);
    m_switcher->setAccessibleName(QStringLiteral("Show"));
    m_switcher->setDrawBase(false);
    m_switcher->setExpanding(false);
    for (MonitorSection s : m.sections()) {
        m_switcher->addTab(sectionTitle(s));
    }
    body->addWidget(m_switcher, 0, Qt::AlignHCenter);
    // Connected after the tabs are added, because QTabBar emits currentChanged for the first one,
    // which would overwrite the section the model already holds.
    connect(m_switcher, &QTabBar::currentChanged, this, [this](int i) {
        const auto sections = m_model->sections();
        if (i >= 0 && i < sections.size()) {
            m_model->setSection(sections[i]);
        }
    });

    m_sessions = new SessionsPane(m_model, m_newQueryTab, this);
    m_otherSection = new QLabel(this);
    m_otherSection->hide();
    body->addWidget(m_sessions, 1);
    body->addWidget(m_otherSection, 1);

    // Comes last, since sync() uses the switcher, the sessions pane and the label created above.
    connect(&m, &ActivityMonitorModel::changed, this, &ActivityMonitorView::sync);
    sync();
}

ActivityMonitorView::~ActivityMonitorView() {
    // The sessions poll announces its end, which must find this view whole.
    m_model->stop();
}

void ActivityMonitorView::sync() {
    const auto sections = m_model->sections();
    const int index = int(sections.indexOf(m_model->section()));
    // An index of -1 means the model's section isn't among those offered, and the tab bar is then
    // left alone. The blocker keeps this correction from going back to the model as if the user
    // had clicked.
    if (index >= 0 && m_switcher->currentIndex() != index) {
        const QSignalBlocker block(m_switcher);
        m_switcher->setCurrentIndex(index);
    }
    syncPane();
}

void ActivityMonitorView::setOpenTable(OpenTable openTable) {
    m_openTable = std::move(openTable);
    // Before the tables pane exists, pane() returns null and so does the cast. The stored hook
    // then reaches the pane in syncPane().
    if (auto* tables = dynamic_cast<TableStatsView*>(pane(MonitorSection::tables))) {
        tables->setOpenTable(m_openTable);
    }
}

void ActivityMonitorView::setHealthWorkspace(HealthWorkspace workspace) {
    m_healthWorkspace = std::move(workspace);
    if (auto* health = dynamic_cast<HealthCheckView*>(pane(MonitorSection::health))) {
        health->setWorkspace(m_healthWorkspace);
    }
}

// Runs on every changed() signal, thus on each good poll, so it has to leave an already correct
// view as it is.
void ActivityMonitorView::syncPane() {
    const MonitorSection section = m_model->section();
    const bool sessions = section == MonitorSection::sessions;
    QWidget* shown = nullptr;
    if (!sessions) {
        shown = m_panes.value(section);
        if (!shown) {
            // Made on first show and kept: the panes' models keep their rows anyway.
            shown = MonitorPanes::make(section, m_model, m_newQueryTab, m_runQueryTab, this);
            if (auto* tables = dynamic_cast<TableStatsView*>(shown)) {
                tables->setOpenTable(m_openTable);
            }
            if (auto* health = dynamic_cast<HealthCheckView*>(shown)) {
                health->setWorkspace(m_healthWorkspace);
            }
            // Only a real pane is stored. Without one, shown stays null and the label takes its
            // place below.
            if (shown) {
                m_panes.insert(section, shown);
                // All panes share this layout with the same stretch. Hidden widgets take no room
                // in it, so the visible one fills the space.
                m_body->addWidget(shown, 1);
            }
        }
    }
    // Hide before show, so the leaving pane stops polling before the next one starts.
    for (auto it = m_panes.cbegin(); it != m_panes.cend(); ++it) {
        if (it.value() != shown) {
            it.value()->hide();
        }
    }
    if (!sessions) {
        m_sessions->hide();
    }
    m_otherSection->setVisible(!sessions && !shown);
    if (shown) {
        shown->show();
    }
    if (sessions) {
        m_sessions->show();
    }
}

} // namespace velto
