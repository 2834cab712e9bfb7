/*
 * Builds the toolbar's transaction widgets and keeps them in step with the window's model and
 * session. Changes of the session, the model, the tabs or a running query lead to refresh(), which
 * computes a new TransactionControlFace and copies it into the widgets, so no transaction state is
 * kept here. The two faces, status with buttons and the manual-commit menu, exist from
 * construction on and are only shown or hidden. A one-second timer runs only while a transaction
 * with a known start is displayed.
 */
#include "Velto/workspace/TransactionControl.h"

#include "Velto/query/QueryEditorModel.h"
#include "Velto/workspace/TransactionControlFace.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace velto {

// Enabled states are read once, as the menu is filled, so a menu that is kept must be cleared and
// filled again before each showing.
void BeginTransactionButtons::fill(QMenu& menu, WorkspaceModel& model) {
    const TransactionControlFace face = TransactionControlFace::make(model);
    // The actions hold the model weakly: one triggered after the model is gone does nothing.
    QPointer<WorkspaceModel> weak(&model);
    QAction* begin = menu.addAction(QStringLiteral("Begin Transaction"), &menu, [weak] {
        if (weak) {
            weak->beginTransaction(std::nullopt, false);
        }
    });
    begin->setEnabled(face.beginEnabled);
    if (!face.beginAsOffered) {
        return;
    }
    QMenu* as = menu.addMenu(QStringLiteral("Begin Transaction As"));
    as->addAction(QStringLiteral("Read Only"), as, [weak] {
        if (weak) {
            // No isolation level is passed here, only the read-only flag; the two entries below do
            // the reverse.
            weak->beginTransaction(std::nullopt, true);
        }
    });
    as->addSeparator();
    as->addAction(QStringLiteral("Repeatable Read"), as, [weak] {
        if (weak) {
            weak->beginTransaction(DatabaseSession::Isolation::repeatableRead, false);
        }
    });
    as->addAction(QStringLiteral("Serializable"), as, [weak] {
        if (weak) {
            weak->beginTransaction(DatabaseSession::Isolation::serializable, false);
        }
    });
    // A submenu follows the same condition as the plain entry, so both are greyed out together,
    // for instance while a transaction is open.
    as->setEnabled(face.beginEnabled);
}

TransactionControl::TransactionControl(WorkspaceModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("transaction"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(8);
    // One parent for the status, spinner and both buttons lets refresh() show or hide them with a
    // single call.
    m_openFace = new QWidget(this);
    auto* open = new QHBoxLayout(m_openFace);
    open->setContentsMargins(0, 0, 0, 0);
    open->setSpacing(8);
    // Symbol and text share this wrapper so that one tool tip covers both; refresh() reaches it as
    // the symbol's parent.
    auto* status = new QWidget(m_openFace);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    m_symbol = new QLabel(status);
    m_status = new QLabel(status);
    statusRow->addWidget(m_symbol);
    statusRow->addWidget(m_status);
    open->addWidget(status);
    m_spinner = new QProgressBar(m_openFace);
    // An empty range makes the bar a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setFixedSize(24, 8);
    m_spinner->setTextVisible(false);
    open->addWidget(m_spinner);
    m_commit = new QPushButton(QStringLiteral("Commit"), m_openFace);
    QFont semibold = m_commit->font();
    semibold.setWeight(QFont::DemiBold);
    m_commit->setFont(semibold);
    m_rollback = new QPushButton(QStringLiteral("Roll Back"), m_openFace);
    open->addWidget(m_commit);
    open->addWidget(m_rollback);
    row->addWidget(m_openFace);

    m_manual = new QToolButton(this);
    m_manual->setText(QStringLiteral("Manual Commit"));
    m_manual->setIcon(SymbolIcon::icon(QStringLiteral("hand.raised")));
    m_manual->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_manual->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_manual);
    m_manual->setMenu(menu);
    // Refilled at each opening, because whether a transaction may begin can have changed since the
    // last one.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        BeginTransactionButtons::fill(*menu, m_model);
        menu->addSeparator();
        // Held weakly so that an entry left in the menu doesn't keep the session alive.
        std::weak_ptr<DatabaseSession> weak = m_model.session();
        menu->addAction(QStringLiteral("Commit Automatically"), menu, [weak] {
            if (auto s = weak.lock()) {
                s->setManualCommit(false);
            }
        });
    });
    row->addWidget(m_manual);

    QPointer<WorkspaceModel> weak(&m_model);
    connect(m_commit, &QPushButton::clicked, this, [weak] {
        if (weak) {
            weak->requestCommit();
        }
    });
    connect(m_rollback, &QPushButton::clicked, this, [weak] {
        if (weak) {
            weak->endTransaction(false);
        }
    });
    const auto& session = m_model.session();
    // Apart from the reconnecting flag, these announce values that TransactionControlFace::make()
    // reads from the session. The list needs signals of one and the same signature.
    for (auto signal :
         {&DatabaseSession::stateChanged, &DatabaseSession::transactionStatusChanged,
          &DatabaseSession::transactionStartedAtChanged, &DatabaseSession::manualCommitChanged,
          &DatabaseSession::profileChanged, &DatabaseSession::isReconnectingChanged}) {
        connect(session.get(), signal, this, &TransactionControl::refresh);
    }
    // Everything the refusal reads is followed: the session's status changes before the
    // begin's own flag drops, so a face drawn in between would keep "Beginning…".
    connect(&m_model, &WorkspaceModel::isEndingTransactionChanged, this,
            &TransactionControl::refresh);
    connect(&m_model, &WorkspaceModel::isBeginningTransactionChanged, this,
            &TransactionControl::refresh);
    connect(&m_model, &WorkspaceModel::tabsChanged, this, &TransactionControl::watchQueries);
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &TransactionControl::tick);
    // Comes last because it ends in refresh(), which touches all the widgets made above and draws
    // the first face.
    watchQueries();
}

void TransactionControl::watchQueries() {
    // Old links are cut first; otherwise a tab that stays open would gain another link at each
    // change of the tabs, and one signal would refresh several times.
    for (const QMetaObject::Connection& link : std::as_const(m_queryLinks)) {
        disconnect(link);
    }
    m_queryLinks.clear();
    // A query running in the window refuses Commit and Roll Back.
    for (const auto& tab : m_model.tabs()) {
        // Tabs without a query model have nothing to follow.
        if (const auto query = tab->query()) {
            m_queryLinks.append(connect(query.get(), &QueryEditorModel::isRunningChanged, this,
                                        &TransactionControl::refresh));
        }
    }
    // Opening or closing a tab can itself change whether a query is running, with no signal from
    // the query.
    refresh();
}

// Works out the elapsed time from the stored start rather than counting ticks, so a late or missed
// tick causes no drift.
void TransactionControl::tick() {
    const auto start = m_model.session()->transactionStartedAt();
    if (!start) {
        m_status->clear();
        return;
    }
    // A start that lies ahead of the local clock shows 0:00:00 instead of a negative time. Hours
    // are neither padded nor wrapped: 3725 s gives 1:02:05 and 90000 s gives 25:00:00.
    const qint64 s = std::max<qint64>(0, start->secsTo(QDateTime::currentDateTimeUtc()));
    m_status->setText(QStringLiteral("%1:%2:%3")
                          .arg(s / 3600)
                          .arg((s / 60) % 60, 2, 10, QChar('0'))
                          .arg(s % 60, 2, 10, QChar('0')));
}

void TransactionControl::refresh() {
    const TransactionControlFace f = TransactionControlFace::make(m_model);
    // Open and failed share this face; with the kind hidden, both it and the menu button
    // disappear.
    const bool openFace = f.kind == TransactionControlFace::Kind::open ||
                          f.kind == TransactionControlFace::Kind::failed;
    m_openFace->setVisible(openFace);
    m_manual->setVisible(f.kind == TransactionControlFace::Kind::manualCommit);
    m_manual->setToolTip(f.menuToolTip);
    if (openFace) {
        // The plain orange reads at about 2:1 on a light toolbar; drawn again when the
        // appearance changes.
        showSymbol(*m_symbol, f.symbol, readableTint(f.symbolColor), 14);
        m_symbol->parentWidget()->setToolTip(f.statusToolTip);
        if (f.kind == TransactionControlFace::Kind::failed) {
            // The timer must stop here, or its next tick would replace "Failed" with the elapsed
            // time.
            m_clock.stop();
            m_status->setText(f.statusText);
            m_status->setForegroundRole(QPalette::WindowText);
        } else {
            m_status->setForegroundRole(QPalette::PlaceholderText);
            if (f.timerStart) {
                // Draws the time at once, since the timer's first timeout comes only a second
                // after start().
                tick();
                m_clock.start();
            } else {
                m_clock.stop();
                m_status->clear();
            }
        }
        m_spinner->setVisible(f.spinner);
        // A failed transaction hides Commit and leaves Roll Back as the only button.
        m_commit->setVisible(f.commitShown);
        m_commit->setEnabled(f.commitEnabled);
        m_commit->setText(f.commitText);
        m_commit->setToolTip(f.commitToolTip);
        m_rollback->setEnabled(f.rollbackEnabled);
        m_rollback->setText(f.rollbackText);
        m_rollback->setToolTip(f.rollbackToolTip);
    } else {
        m_clock.stop();
    }
}

} // namespace velto
