/*
 * Builds the four run buttons and keeps them in step with one query model. Clicks go straight to
 * the bound model or its session; how the buttons look comes back from QueryRunFace::make, which
 * refresh() asks each time the run state or the session's profile changes. setQuery() moves the
 * signal links from the old model to the new one, and refresh() then redraws from scratch, so no
 * button state has to be carried over between queries.
 */
#include "Velto/workspace/QueryRunControls.h"

#include "Velto/query/QueryEditorModel.h"
#include "Velto/workspace/QueryRunFace.h"
#include "Velto/workspace/ShortcutGlyphs.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace velto {

QueryRunControls::QueryRunControls(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("runControls"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_run = new QPushButton(SymbolIcon::icon(QStringLiteral("play.fill"), Qt::white),
                            QStringLiteral("Run"), this);
    m_run->setDefault(true);
    m_run->setStyleSheet(QStringLiteral("QPushButton { background: palette(highlight); color: "
                                        "palette(highlighted-text); border-radius: 12px; "
                                        "padding: 4px 14px; font-weight: 600; }"));
    m_runAll = new QPushButton(SymbolIcon::icon(QStringLiteral("forward.fill")),
                               QStringLiteral("Run All"), this);
    m_explain = new QToolButton(this);
    m_explain->setText(QStringLiteral("Explain"));
    m_explain->setIcon(SymbolIcon::icon(QStringLiteral("chart.bar.doc.horizontal")));
    m_explain->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_stop = new QPushButton(SymbolIcon::icon(QStringLiteral("stop.fill")), QStringLiteral("Stop"),
                             this);
    // The casts give the list one element type; the compiler can't deduce one from QPushButton and
    // QToolButton pointers mixed.
    for (QWidget* w : {static_cast<QWidget*>(m_run), static_cast<QWidget*>(m_runAll),
                       static_cast<QWidget*>(m_explain), static_cast<QWidget*>(m_stop)}) {
        row->addWidget(w);
    }
    // The handlers read m_query at the time of the click, so they follow setQuery() without being
    // reconnected, and the test covers the time when no query is bound.
    connect(m_run, &QPushButton::clicked, this, [this] {
        if (m_query) {
            m_query->run(false);
        }
    });
    connect(m_runAll, &QPushButton::clicked, this, [this] {
        if (m_query) {
            m_query->run(true);
        }
    });
    // The menu form's main part runs Explain Analyze; the plain button plain Explain.
    connect(m_explain, &QToolButton::clicked, this, [this] {
        if (!m_query) {
            return;
        }
        // Only the explain field is used here, and it depends on the engine alone, so false for
        // running makes no difference. PostgreSQL, SQL Server or a profile with no engine gives
        // menu and so explain(true); the other engines that show the button give explain(false).
        const auto f = QueryRunFace::make(false, m_query->session()->profile().engineValue);
        m_query->explain(f.explain == QueryRunFace::Explain::menu);
    });
    // The menu belongs to the button as its child, not through setMenu(), so refresh() can detach
    // it for one engine and attach the same menu again for another.
    auto* menu = m_explainMenu = new QMenu(m_explain);
    // The key names are only part of the label, here "Explain (Ctrl+E)"; no shortcut is registered
    // on the action.
    menu->addAction(linuxShortcuts(QStringLiteral("Explain (⌘E)")), this, [this] {
        if (m_query) {
            m_query->explain(false);
        }
    });
    menu->addAction(linuxShortcuts(QStringLiteral("Explain Analyze (⌥⌘E)")), this, [this] {
        if (m_query) {
            m_query->explain(true);
        }
    });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        // A stop that races the end of the run cancels nothing.
        if (m_query && m_query->isRunning()) {
            m_query->session()->cancel();
        }
    });
    refresh();
}

// A non-null query has to come with a session, as both are used at once. Passing the query already
// bound changes nothing, so its signals are never linked twice.
void QueryRunControls::setQuery(std::shared_ptr<QueryEditorModel> query) {
    if (query == m_query) {
        return;
    }
    // Without this the former query, if someone else keeps it alive, would go on triggering
    // refresh() here.
    for (const auto& link : m_links) {
        disconnect(link);
    }
    m_links.clear();
    // The parameter is empty after the move, so everything below has to use m_query.
    m_query = std::move(query);
    if (m_query) {
        m_links.append(connect(m_query.get(), &QueryEditorModel::isRunningChanged, this,
                               &QueryRunControls::refresh));
        m_links.append(connect(m_query->session().get(), &DatabaseSession::profileChanged, this,
                               &QueryRunControls::refresh));
    }
    refresh();
}

void QueryRunControls::refresh() {
    if (!m_query) {
        for (QWidget* w : {static_cast<QWidget*>(m_run), static_cast<QWidget*>(m_runAll),
                           static_cast<QWidget*>(m_explain), static_cast<QWidget*>(m_stop)}) {
            w->hide();
        }
        return;
    }
    const QueryRunFace f =
        QueryRunFace::make(m_query->isRunning(), m_query->session()->profile().engineValue);
    m_stop->setVisible(f.running);
    m_stop->setToolTip(f.stopToolTip);
    m_run->setVisible(!f.running);
    m_run->setToolTip(f.runToolTip);
    m_runAll->setVisible(!f.running);
    m_runAll->setToolTip(f.runAllToolTip);
    m_explain->setVisible(!f.running && f.explain != QueryRunFace::Explain::none);
    // With MenuButtonPopup the main part still emits clicked and only the arrow opens the menu.
    if (f.explain == QueryRunFace::Explain::menu) {
        m_explain->setMenu(m_explainMenu);
        m_explain->setPopupMode(QToolButton::MenuButtonPopup);
    } else {
        m_explain->setMenu(nullptr);
    }
    // The spoken name follows what a click on the main part does, which the visible text "Explain"
    // doesn't tell.
    if (f.explain == QueryRunFace::Explain::menu) {
        m_explain->setAccessibleName(QStringLiteral("Explain Analyze"));
    } else {
        m_explain->setAccessibleName(QStringLiteral("Explain"));
    }
    m_explain->setToolTip(f.explainToolTip);
}

} // namespace velto
