/*
 * Shows the server's sessions in a table with a header, notes and an end-session question, all fed
 * from one shared ActivityMonitorModel. Control runs in a circle: widgets and menu actions write
 * to the model, its changed signal runs sync, and sync copies the model's state back into the
 * widgets with their signals blocked. The table's columns are fixed at construction from the
 * engine's capabilities, while its rows are reloaded on each sync. Fitting the header is a second
 * path, entered from show, resize and sync, with m_fitting and m_refit keeping it from running
 * inside itself.
 */
#include "Velto/monitor/SessionsPane.h"
#include "VeltoUI/style/StyleWidgets.h"

#include "Velto/app/CellText.h"
#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/PaneOverlay.h"
#include "Velto/monitor/SessionRows.h"
#include "VeltoUI/pending/EditRefusalBanner.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/QuestionBox.h"
#include "sql/analysis/SQLFormatter.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace velto {

namespace {

using Column = SessionsTableModel::Column;
using Cell = TableColumn<BackendActivity>;

// Read from the application's palette on each call, so a colour asked for after a palette change
// is the new one.
QColor secondary() {
    return Palette::secondary(QApplication::palette());
}

QColor secondaryOf(const BackendActivity&) {
    return secondary();
}

// The order of appending is the order on screen, and a column's id is its enum value, not its
// position. Without clusterNodes the node column is left out, so state, whose enum value is 2,
// stands at position 1; code that needs a position has to ask columnOf.
QList<Cell> sessionColumns(const ServerMonitor::Capabilities& can) {
    QList<Cell> columns;
    Cell id{int(Column::id), can.idTitle,
            [](const BackendActivity& r) { return QString::number(r.pid); }};
    id.toolTip = [](const BackendActivity& r) { return blockedByText(r); };
    id.monospaced = true;
    id.mark = QStringLiteral("lock.fill");
    id.markColor = Palette::red();
    id.marked = [](const BackendActivity& r) { return r.isBlocked(); };
    id.width = 84;
    columns << id;
    if (can.clusterNodes) {
        Cell node{int(Column::node), QStringLiteral("Node"),
                  [](const BackendActivity& r) { return r.node; }};
        node.color = secondaryOf;
        node.monospaced = true;
        node.width = 120;
        columns << node;
    }
    // The lambda below outlives this call, while can is just a reference, so the badge title is
    // copied into it.
    const QString open = can.openTransactionBadge;
    Cell state{int(Column::state), QStringLiteral("State"), [open](const BackendActivity& r) {
                   return SessionStateBadge{r, open}.text();
               }};
    state.color = [](const BackendActivity& r) { return SessionStateBadge{r}.color(); };
    state.width = 100;
    Cell duration{int(Column::duration), QStringLiteral("Duration"), durationCellText};
    // A duration that isn't long gets QColor(), which is invalid and stands for no colour of its
    // own.
    duration.color = [](const BackendActivity& r) {
        return durationIsLong(r) ? Palette::orange() : QColor();
    };
    duration.monospaced = true;
    duration.width = 70;
    Cell query{int(Column::query), QStringLiteral("Query"),
               [](const BackendActivity& r) { return singleLinePreview(r.query); }};
    // The cell holds a one-line preview; the tooltip gives the query in full, line breaks
    // included.
    query.toolTip = [](const BackendActivity& r) { return r.query; };
    query.monospaced = true;
    query.width = 240;
    Cell wait{int(Column::wait), can.waitTitle,
              [](const BackendActivity& r) { return r.waitEvent; }};
    wait.color = secondaryOf;
    // Room for PostgreSQL's usual waits whole ("Client: ClientRead", "Lock: advisory").
    wait.width = 150;
    Cell user{int(Column::user), QStringLiteral("User"),
              [](const BackendActivity& r) { return r.user; }};
    user.width = 70;
    // Title and text are chosen by the same flag and must stay paired. The id is
    // Column::application in both cases, so code that looks the column up by id finds it on either
    // kind of engine.
    Cell application{int(Column::application),
                     can.showsDatabase ? QStringLiteral("Database") : QStringLiteral("Application"),
                     can.showsDatabase
                         ? std::function([](const BackendActivity& r) { return r.database; })
                         : std::function([](const BackendActivity& r) { return r.application; })};
    application.color = secondaryOf;
    application.width = 90;
    Cell client{int(Column::client), QStringLiteral("Client"),
                [](const BackendActivity& r) { return r.client; }};
    client.color = secondaryOf;
    client.width = 80;
    columns << state << duration << query << wait << user << application << client;
    return columns;
}

} // namespace

// ---- SessionsTableModel ----

SessionsTableModel::SessionsTableModel(ActivityMonitorModel& monitor, QObject* parent)
    : ColumnTable(
          sessionColumns(monitor.capabilities()),
          [](const BackendActivity& r) { return QVariant(r.id()); }, parent),
      m_monitor(monitor) {
    // PostgreSQL lists idle sessions in a new order on every read: they stay where they are.
    setTied([engine = monitor.monitor()](const BackendActivity& a, const BackendActivity& b) {
        return engine->sameRank(a, b);
    });
    // Filled directly, where reload goes through setRows: during construction no view is attached
    // yet that would have to hear of the rows.
    m_rows = monitor.visibleBackends();
}

void SessionsTableModel::reload() {
    setRows(m_monitor.visibleBackends());
}

// ---- SessionsPane ----

QString SessionsPane::endSessionTitle(const ServerMonitor::Capabilities& capabilities,
                                      const BackendActivity& row) {
    // endSubject supplies all the words between "End" and the number, so "session" with pid 42
    // gives "End session 42?".
    return QStringLiteral("End ") + capabilities.endSubject + u' ' + QString::number(row.pid) +
           u'?';
}

// Parts the server left empty are skipped, so no separator stands without a neighbour: user
// "alice" and client "local socket" with no application or node give "alice · local socket".
QString SessionsPane::endSessionMessage(const BackendActivity& row) {
    QStringList details;
    for (const QString& part : {row.user, row.application, row.client, row.node}) {
        if (!part.isEmpty()) {
            details << part;
        }
    }
    return QStringLiteral("The connection (") + details.join(QStringLiteral(" · ")) +
           QStringLiteral(") is closed and any open transaction is rolled back.");
}

// The base gets a copy of the pointer and m_model takes the original by move. Bases are
// initialised before members, so the copy is made while the argument still holds the model.
SessionsPane::SessionsPane(std::shared_ptr<ActivityMonitorModel> model, OpenQueryTab newQueryTab,
                           QWidget* parent)
    : PolledTablePane(model, parent), m_model(std::move(model)),
      m_newQueryTab(std::move(newQueryTab)) {
    ActivityMonitorModel& m = *m_model;
    QWidget* headerRow = header()->parentWidget();
    // Holds just a stretch and stays hidden until fitHeaderOnce moves the strip here; inserted at
    // index 0, the strip then stands left of the stretch.
    m_stripLine = new QWidget(this);
    auto* stripLine = new QHBoxLayout(m_stripLine);
    stripLine->setContentsMargins(12, 12, 12, 0);
    stripLine->addStretch(1);
    m_stripLine->hide();
    column()->insertWidget(0, m_stripLine);
    m_strip = new StatsStrip(StatsVariant::full, m, headerRow);
    header()->addWidget(m_strip);
    header()->addStretch(1);
    // The spacer just added is the last item. The layout owns it; the pane keeps the pointer so
    // that fitHeaderOnce can switch it between expanding and fixed.
    m_headerStretch = header()->itemAt(header()->count() - 1)->spacerItem();
    m_filter = searchField(QStringLiteral("Filter"), headerRow);
    m_filter->setMinimumWidth(90);
    m_filter->setMaximumWidth(180);
    // Set before the connection below is made, so taking over the model's filter isn't reported
    // back as an edit.
    m_filter->setText(m.filter());
    header()->addWidget(m_filter);
    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model->setFilter(text); });
    m_showIdle = new QCheckBox(QStringLiteral("Show idle"), headerRow);
    header()->addWidget(m_showIdle);
    // The box says "show" and the model's flag says "hide", so the value is negated here and again
    // in sync; the two must change together.
    connect(m_showIdle, &QCheckBox::toggled, this, [this](bool on) { m_model->setHideIdle(!on); });
    m_pause = new QToolButton(headerRow);
    m_pause->setCheckable(true);
    header()->addWidget(m_pause);
    connect(m_pause, &QToolButton::toggled, this, [this](bool on) { m_model->setPaused(on); });

    // Only MySQL's reads turn the flag off, so only its account can be missing these.
    m_note = noteRow(QStringLiteral("Only this account’s sessions, without their transactions: "
                                    "seeing everyone’s needs the PROCESS privilege."),
                     this, QStringLiteral("eye.slash"));
    m_note->setContentsMargins(14, 0, 14, 8);
    column()->addWidget(m_note);

    // An empty layout that marks the banner's place between the notes, as syncBanner creates and
    // deletes the banner while the pane lives.
    m_bannerSlot = new QVBoxLayout();
    m_bannerSlot->setContentsMargins(12, 0, 12, 0);
    column()->addLayout(m_bannerSlot);

    m_unanswered = new QLabel(this);
    m_unanswered->setWordWrap(true);
    m_unanswered->setContentsMargins(14, 0, 14, 8);
    Palette::tint(*m_unanswered, Palette::secondary(*m_unanswered));
    column()->addWidget(m_unanswered);
    // A read that fails keeps the rows it couldn't replace: this says they are old, and why.
    m_stale = new StaleNotice(this);
    column()->addWidget(m_stale);

    m_rows = new SessionsTableModel(m);
    QTableView* view = addTable(m_rows, QStringLiteral("Sessions"));
    // The style shapes every cell's text again on each repaint, and a poll's inserted or
    // removed row repaints the whole table: the pane's delegate keeps each text's line.
    view->setItemDelegate(new PaneCellDelegate(view));
    // A delegate set for a column goes before the view's general one, so the state column is drawn
    // as a badge. columnOf gives the position, which shifts by one when there is a node column.
    view->setItemDelegateForColumn(m_rows->columnOf(Column::state), new SessionBadgeDelegate(view));

    // The signal tells of later changes, so one direct call brings the widgets to the model's
    // present state. It has to come last: sync touches the strip, the labels and the table without
    // checking that they exist.
    connect(&m, &ActivityMonitorModel::changed, this, &SessionsPane::sync);
    sync();
}

SessionsPane::~SessionsPane() {
    // The model's stop announces a change, which must find this pane whole.
    m_model->stop();
    // A QPointer turns null when its object is destroyed, so a box that is already gone isn't
    // deleted again.
    if (m_confirmation) {
        delete m_confirmation;
    }
}

// The model holds the selection as a set of text ids; sync compares each row's id with it in the
// same text form.
void SessionsPane::selectionEdited(const QVariantList& ids) {
    m_model->setSelection(textIds(ids));
}

QMenu* SessionsPane::rowMenu(const QVariant& id, bool onSelection) {
    return contextMenu(menuIds(m_model->selection(), id.toString(), onSelection), this);
}

// The actions concern a single row, looked up in backends() rather than among the visible rows, so
// a row the filter has just hidden can still get its menu. An empty set or an id that has left the
// list gives a menu without items.
QMenu* SessionsPane::contextMenu(const QSet<QString>& ids, QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (ids.isEmpty()) {
        return menu;
    }
    const QString id = *ids.begin();
    std::optional<BackendActivity> found;
    for (const BackendActivity& b : m_model->backends()) {
        if (b.id() == id) {
            found = b;
            break;
        }
    }
    if (!found) {
        return menu;
    }
    // The actions hold this copy by value: a poll may replace the model's list while the menu is
    // open, and a reference into it would dangle.
    const BackendActivity row = *found;
    std::weak_ptr<ActivityMonitorModel> weak = m_model;
    // An engine without a cancel title gets no such item. Where there is one, it is enabled just
    // for a row whose state is "active", so an idle session shows it greyed out.
    if (const std::optional<QString> cancelTitle = m_model->capabilities().cancelTitle) {
        QAction* cancel = menu->addAction(*cancelTitle);
        cancel->setEnabled(row.state == u"active");
        connect(cancel, &QAction::triggered, this, [weak, row] {
            if (auto m = weak.lock()) {
                // The pane does not wait: the outcome shows through the model, which the
                // handler keeps alive until the action ends.
                QCoro::connect(m->cancel(row), qApp, [m] {});
            }
        });
    }
    QAction* end = menu->addAction(QStringLiteral("End Session…"));
    // Nothing is ended here. The row becomes the model's pending termination, which
    // syncConfirmation turns into the question; the session is ended from that box's finished
    // handler.
    connect(end, &QAction::triggered, this, [this, row] { m_model->setPendingTermination(row); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Copy Query")), &QAction::triggered, this, [row] {
        QClipboard* board = QApplication::clipboard();
        board->clear();
        board->setText(row.query);
    });
    QAction* open = menu->addAction(QStringLiteral("Open Query in a Query Tab"));
    open->setEnabled(bool(m_newQueryTab));
    connect(open, &QAction::triggered, this, [this, row] { openQuery(row.query); });
    if (row.isBlocked()) {
        menu->addSeparator();
        // One item for each blocker: blockedBy holding 17 and 23 gives "Select Blocker 17" and
        // "Select Blocker 23". Each replaces the whole selection with that one pid.
        for (int32_t pid : row.blockedBy) {
            connect(menu->addAction(QStringLiteral("Select Blocker %1").arg(pid)),
                    &QAction::triggered, this,
                    [this, pid] { m_model->setSelection({QString::number(pid)}); });
        }
    }
    return menu;
}

// The tab gets the text laid out anew for the engine's dialect, with two-space indents and
// upper-case keywords, whereas Copy Query hands over the text as the server gave it.
void SessionsPane::openQuery(const QString& text) {
    if (!m_newQueryTab) {
        return;
    }
    SQLFormatter::Options options;
    options.indent = QStringLiteral("  ");
    options.uppercaseKeywords = true;
    m_newQueryTab(SQLFormatter::format(text, m_model->engine().dialect(), options));
}

// Carries state one way, from the model to the widgets, and may run at any time after
// construction. The rows are loaded before syncOverlay, which decides by their count.
void SessionsPane::sync() {
    const ActivityMonitorModel& m = *m_model;
    // Compared first because setText moves the cursor to the end, which would disturb someone
    // typing in the middle of the filter. The blocker keeps textChanged from writing the value
    // back.
    if (m_filter->text() != m.filter()) {
        const QSignalBlocker block(m_filter);
        m_filter->setText(m.filter());
    }
    {
        // Without the blocker setChecked would fire toggled, and the slot would write to the model
        // in the middle of its own change notice.
        const QSignalBlocker block(m_showIdle);
        m_showIdle->setChecked(!m.hideIdle());
    }
    {
        const QSignalBlocker block(m_pause);
        m_pause->setChecked(m.isPaused());
        // The icon set has no pause symbol: the button says what it does.
        m_pause->setText(m.isPaused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    }
    m_note->setVisible(!m.access().transactions);
    const bool unanswered = !m.unanswered().isEmpty();
    m_unanswered->setVisible(unanswered);
    if (unanswered) {
        m_unanswered->setText(m.unansweredSummary());
        QStringList lines;
        for (auto it = m.unanswered().cbegin(); it != m.unanswered().cend(); ++it) {
            lines << it.key() + QStringLiteral(": ") + it.value(); // QMap keeps keys sorted
        }
        m_unanswered->setToolTip(lines.join(u'\n'));
    }
    m_stale->sync(!m.backends().isEmpty(), m.lastError(), m.lastUpdated());
    // A figure that came or grew (a long transaction's chip) may no longer fit this variant.
    bool rebuilt = false;
    {
        const QScopedValueRollback fitting(m_fitting, true);
        rebuilt = m_strip->rebuild();
    }
    // m_refit may have been set by a resize that arrived during the rebuild above, when fitHeader
    // was barred; that fit is made up for here.
    if (rebuilt || m_refit) {
        fitHeader();
    }
    const QSet<QString>& selection = m.selection();
    // The second function tells which rows count as selected after the reload, so the table
    // follows the model's selection, including one set by Select Blocker.
    showRows([this] { m_rows->reload(); },
             [&](const QVariant& id) { return selection.contains(id.toString()); });
    syncBanner();
    syncOverlay();
    syncConfirmation();
    // Runs on each sync, even when the strip kept its tiles: the button's text alternates between
    // "Pause" and "Resume", and its width is part of what fitHeaderOnce adds up.
    fitHeader();
}

// Brings the banner in line with the model's action failure. The banner's callback just clears
// that failure; the banner itself goes when a sync finds none.
void SessionsPane::syncBanner() {
    const auto& failure = m_model->actionFailure();
    if (!failure) {
        delete m_banner;
        m_banner = nullptr;
        return;
    }
    if (m_banner) {
        // A further failure replaces the text of the banner that is already up, so there is at
        // most one.
        m_banner->setMessage(*failure);
        return;
    }
    std::weak_ptr<ActivityMonitorModel> weak = m_model;
    m_banner = new EditRefusalBanner(*failure, QStringLiteral("lock.fill"), [weak] {
        if (auto m = weak.lock()) {
            m->setActionFailure(std::nullopt);
        }
    });
    m_bannerSlot->addWidget(m_banner);
    m_bannerSlot->addSpacing(8);
}

void SessionsPane::syncOverlay() {
    const ActivityMonitorModel& m = *m_model;
    const bool empty = m_rows->rowCount() == 0;
    // The key names the state to show and stays empty while there are rows. The order of the tests
    // decides: with no rows, the filter "psql" and a failed read, the key is "nomatch:psql", not
    // the error. Filter and error text are part of the key, so a different text makes a different
    // key.
    QString key;
    if (empty && !m.filter().isEmpty()) {
        key = QStringLiteral("nomatch:") + m.filter();
    } else if (empty && m.lastError()) {
        // A failed first read says why instead of spinning on.
        key = QStringLiteral("error:") + *m.lastError();
    } else if (empty && !m.lastUpdated()) {
        // No update time means that no read has succeeded yet, and with no error either the first
        // one is still awaited.
        key = QStringLiteral("progress");
    } else if (empty) {
        // While idle sessions are hidden an empty table may just mean that all are idle, so
        // "quiet" comes with a button to show them. With idle ones shown there is nothing left to
        // reveal.
        key = m.hideIdle() ? QStringLiteral("quiet") : QStringLiteral("none");
    }
    std::weak_ptr<ActivityMonitorModel> weak = m_model;
    // The builder captures m and key by reference and so may run only during this call. The
    // button's slot runs later and therefore takes the weak pointer by value.
    setOverlay(key, [&](QWidget* host) -> QWidget* {
        if (key.startsWith(u"nomatch:")) {
            return new EmptyStateView(
                QStringLiteral("No matches"), QStringLiteral("magnifyingglass"),
                QStringLiteral("No session matches “") + m.filter() + QStringLiteral("”."),
                secondary(), false, nullptr, host);
        }
        if (key.startsWith(u"error:")) {
            return new EmptyStateView(QStringLiteral("Couldn’t read activity"),
                                      QStringLiteral("exclamationmark.triangle"), *m.lastError(),
                                      Palette::red(), false, nullptr, host);
        }
        if (key == u"progress") {
            return PaneOverlay::progress(host);
        }
        if (key == u"quiet") {
            auto* button = new QPushButton(QStringLiteral("Show Idle Sessions"));
            connect(button, &QPushButton::clicked, button, [weak] {
                if (auto model = weak.lock()) {
                    model->setHideIdle(false);
                }
            });
            return new EmptyStateView(
                QStringLiteral("All quiet"), QStringLiteral("waveform.path.ecg"),
                QStringLiteral("Nothing is running right now; every session is idle."),
                Palette::green(), false, button, host);
        }
        return new EmptyStateView(QStringLiteral("No sessions"),
                                  QStringLiteral("waveform.path.ecg"), std::nullopt,
                                  Palette::green(), false, nullptr, host);
    });
}

// The model's pending termination is the state and the box its view. A box that is already open
// stays as it is, so repeated syncs from polling don't stack up questions.
void SessionsPane::syncConfirmation() {
    const auto& pending = m_model->pendingTermination();
    if (!pending) {
        if (m_confirmation) {
            // deleteLater leaves the box alive until the event loop runs, and the QPointer would
            // keep pointing at it; cleared at once, it lets the next sync open a new box.
            m_confirmation->deleteLater();
            m_confirmation = nullptr;
        }
        return;
    }
    if (m_confirmation) {
        return;
    }
    // Copied because the finished handler needs the row after this call, and the pending value it
    // comes from is cleared there.
    const BackendActivity row = *pending;
    const QString title = endSessionTitle(m_model->capabilities(), row);
    auto* box = questionBox(QMessageBox::Warning, title, endSessionMessage(row),
                            QMessageBox::NoButton, this);
    QPushButton* endButton =
        box->addButton(QStringLiteral("End Session"), QMessageBox::DestructiveRole);
    // Return must not end someone's session: the safe button is the default.
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    // Makes the Escape key count as Cancel.
    box->setEscapeButton(cancel);
    // Blocks just the window the pane is in, and open() below returns at once, so polling and
    // syncs go on while the question waits.
    box->setWindowModality(Qt::WindowModal);
    std::weak_ptr<ActivityMonitorModel> weak = m_model;
    connect(box, &QMessageBox::finished, this, [this, box, endButton, weak, row] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        // Ending takes a click on this very button; any other way of closing the box just drops
        // the pending termination.
        if (box->clickedButton() == endButton) {
            QCoro::connect(m->terminate(row), qApp, [m] {});
        }
        // Cleared before the model is told: the change made below can run sync, which must not
        // take the finished box for an open one.
        m_confirmation = nullptr;
        box->deleteLater();
        m->setPendingTermination(std::nullopt);
    });
    m_confirmation = box;
    box->open();
}

void SessionsPane::fitHeader() {
    // Showing the strip's new tiles lays out the panes above it at once, and the resize that
    // brings comes back here: refitted then, the strip was rebuilt under the rebuild that was
    // still showing its tiles, which were gone when it went on. A resize during a fit asks
    // for one more fit after it instead.
    if (m_fitting) {
        // The loop of the fit under way, or sync after a rebuild, reads this flag and fits again.
        m_refit = true;
        return;
    }
    // A round during which no resize came in ends the loop. Four is the upper bound, so two
    // layouts that keep causing each other can't hold it forever; the last one then stands.
    for (int round = 0; round < 4; ++round) {
        m_refit = false;
        {
            const QScopedValueRollback fitting(m_fitting, true);
            fitHeaderOnce();
        }
        if (!m_refit) {
            break;
        }
    }
}

void SessionsPane::fitHeaderOnce() {
    // The strip beside the controls in its full or compact form where the row holds it;
    // else on its own line above them, in the first form that fits the line. Kept in the row
    // in its symbols form, it was squeezed below its tiles ("4", a sliver of "2").
    const int line = width() - 24;
    // The filter counts with its minimum width because it can shrink to make room. With a pane 600
    // wide, line is 576; a check box of 80 and a button of 60 make controls 10 + 90 + 10 + 80 + 10
    // + 60 = 260, so a strip of up to 316 stays in the row.
    const int controls = 10 + m_filter->minimumWidth() + 10 + m_showIdle->sizeHint().width() + 10 +
                         m_pause->sizeHint().width();
    bool inRow = false;
    // Undone before measuring, so that the size hints below are those of the strip with its chip
    // beside the tiles, whatever the last fit chose.
    m_strip->setChipBelow(false);
    for (StatsVariant v : {StatsVariant::full, StatsVariant::compact}) {
        m_strip->setVariant(v);
        if (m_strip->sizeHint().width() + controls <= line) {
            inRow = true;
            break;
        }
    }
    if (!inRow) {
        // Tried from widest to narrowest. If none fits, the loop runs out and the strip is left in
        // its symbols form.
        for (StatsVariant v : {StatsVariant::full, StatsVariant::compact, StatsVariant::symbols}) {
            m_strip->setVariant(v);
            if (m_strip->sizeHint().width() <= line) {
                break;
            }
        }
        // Where even the symbols can't stand whole on one line (a long transaction's figure
        // beside the inspector), the chip takes a line of its own rather than be cut.
        m_strip->setChipBelow(m_strip->minimumSizeHint().width() > line);
    }
    QLayout* stripLine = m_stripLine->layout();
    // indexOf is negative when the strip isn't on its own line, that is, when it stands in the
    // row. Equal sides mean it is already where it belongs, and a resize that changes nothing
    // skips the moving below.
    if (inRow == (stripLine->indexOf(m_strip) < 0)) {
        return;
    }
    if (inRow) {
        stripLine->removeWidget(m_strip);
        m_strip->setParent(header()->parentWidget());
        header()->insertWidget(0, m_strip);
        header()->setContentsMargins(12, 12, 12, 12);
        // In the row the field keeps its ideal width at most; below the strip it stretches.
        m_filter->setMaximumWidth(180);
        m_headerStretch->changeSize(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
        // With the strip back at index 0 the spacer is item 1. In the other branch the strip has
        // left, so the same spacer is item 0 there.
        header()->setStretch(1, 1);
    } else {
        header()->removeWidget(m_strip);
        m_strip->setParent(m_stripLine);
        static_cast<QHBoxLayout*>(stripLine)->insertWidget(0, m_strip);
        header()->setContentsMargins(12, 8, 12, 12);
        m_filter->setMaximumWidth(QWIDGETSIZE_MAX);
        m_headerStretch->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        header()->setStretch(0, 0);
    }
    // setParent hides a widget, so the strip has to be shown again after either move.
    m_strip->show();
    m_stripLine->setVisible(!inRow);
    // Changing a spacer's size doesn't tell its layout; without this the row would go on using the
    // sizes it had cached.
    header()->invalidate();
}

// Fits at the width the pane has on screen, which may differ from the one it had when a sync
// fitted it while hidden.
void SessionsPane::showEvent(QShowEvent* event) {
    PolledTablePane::showEvent(event);
    fitHeader();
}

void SessionsPane::resizeEvent(QResizeEvent* event) {
    PolledTablePane::resizeEvent(event);
    fitHeader();
}

} // namespace velto
