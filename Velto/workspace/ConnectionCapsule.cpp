/*
 * Draws the button that sums up a window's connection, and the popover with its details and
 * transaction controls. Session and model signals lead to refresh(), which reads everything anew,
 * fills the button's parts and rebuilds the popover once there is one. The popover is made at its
 * first opening and then kept, but rebuild() throws away and remakes its content each time. Its
 * controls act on the session, the model or the app, and the display follows from their signals.
 * Two accessibility readers place the popover under the button for assistive technology.
 */
#include "Velto/workspace/ConnectionCapsule.h"

#include "Velto/app/AppModel.h"
#include "Velto/app/ProfileColor.h"
#include "Velto/workspace/ConnectionSummary.h"
#include "Velto/workspace/EnvironmentBadge.h"
#include "Velto/workspace/TransactionControl.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace velto {

namespace {

// The popover is a window of the popup kind, which the application's accessible root doesn't
// list: readers could not find it. It is read as the capsule's child, and the capsule as
// its parent, as a menu is read under its menu bar.
class CapsuleReader : public QAccessibleWidget {
public:
    explicit CapsuleReader(ConnectionCapsule* capsule)
        : QAccessibleWidget(capsule, QAccessible::ButtonMenu) {}

    ConnectionCapsule* capsule() const { return static_cast<ConnectionCapsule*>(widget()); }

    // Expanded and collapsed are always opposites, read from the popover's visibility at the time
    // of the call.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        state.expanded = capsule()->showDetails();
        state.collapsed = !state.expanded;
        return state;
    }
    // childCount(), child() and indexOfChild() must agree on the popover: it comes after the
    // button's own children, and only while visible. With six own children, an open popover makes
    // the count 7 and sits at index 6; closed, the count is 6 again.
    int childCount() const override {
        return QAccessibleWidget::childCount() + (capsule()->showDetails() ? 1 : 0);
    }
    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleWidget::childCount();
        if (index == own && capsule()->showDetails()) {
            return QAccessible::queryAccessibleInterface(capsule()->details());
        }
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // details() is tested first because it is null until the first opening: a child without an
        // object would otherwise compare equal to it.
        if (child && capsule()->details() && child->object() == capsule()->details()) {
            return capsule()->showDetails() ? QAccessibleWidget::childCount() : -1;
        }
        return QAccessibleWidget::indexOfChild(child);
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == showMenuAction() || name == pressAction()) {
            // Both actions go through click(), the path a mouse click takes, so the popover opens
            // or closes by the same toggle.
            capsule()->click();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

class PopoverReader : public QAccessibleWidget {
public:
    explicit PopoverReader(ConnectionDetails* details)
        : QAccessibleWidget(details, QAccessible::Dialog) {}

    // The way up from the popover, the counterpart of CapsuleReader::child(): a reader that goes
    // down into the popover comes back to the button it left.
    QAccessibleInterface* parent() const override {
        if (QWidget* capsule = widget()->parentWidget()) {
            return QAccessible::queryAccessibleInterface(capsule);
        }
        return QAccessibleWidget::parent();
    }
};

// Qt asks this for a reader by class name, as the meta-object spells it with its namespace.
// Renaming or moving either class means changing the string here too, or it falls back to Qt's
// standard reader without any error. Null leaves the object to the other factories.
QAccessibleInterface* readerFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("velto::ConnectionCapsule")) {
        return new CapsuleReader(static_cast<ConnectionCapsule*>(object));
    }
    if (className == QLatin1String("velto::ConnectionDetails")) {
        return new PopoverReader(static_cast<ConnectionDetails*>(object));
    }
    return nullptr;
}

} // namespace

EngineTileDot::EngineTileDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(24, 24);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void EngineTileDot::set(const QString& text, const QColor& tint, const QColor& dot) {
    m_text = text;
    m_tint = tint;
    m_dot = dot;
    update();
}

void EngineTileDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The tile fills the widget but for the dot's overhang at the bottom-trailing corner.
    const double side = std::min(width(), height()) * (20.0 / 24.0);
    // At the fixed size of 24 the side is 20, which leaves 4 pixels at the right and bottom for
    // the dot to stick out.
    const QRectF tile(0, 0, side, side);
    QLinearGradient g(0, 0, 0, side);
    g.setColorAt(0, m_tint.lighter(125));
    g.setColorAt(1, m_tint);
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(tile, side * 0.27, side * 0.27);
    QFont f = font();
    // Three letters need a smaller font to fit: with a side of 20, "SQL" gets 7 pixels and "PG"
    // gets 8 (8.6 cut to a whole number).
    f.setPixelSize(int(side * (m_text.size() > 2 ? 0.35 : 0.43)));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(tile, Qt::AlignCenter, m_text);
    // A fully transparent colour means no dot, and the tile stands alone.
    if (m_dot.alpha() == 0) {
        return;
    }
    // With a side of 20 the dot spans 15.5 to 22.5 both ways, so it straddles the tile's corner
    // and its outline still lies within the widget.
    const QRectF dot(side - 4.5, side - 4.5, 7, 7);
    p.setBrush(m_dot);
    p.setPen(QPen(QColor(0, 0, 0, 90), 0.5));
    p.drawEllipse(dot);
}

namespace {

// Decides whether the popover has its commit and transaction section.
bool isSQLHere(DatabaseEngine engine) {
    return engine.isSQL();
}

// At most three letters, which is what the font sizes in paintEvent() are made for. An engine
// without a case here gets a blank tile.
QString tileText(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::postgres:
        return QStringLiteral("PG");
    case DatabaseEngine::mysql:
        return QStringLiteral("My");
    case DatabaseEngine::sqlite:
        return QStringLiteral("SQL");
    case DatabaseEngine::mongodb:
        return QStringLiteral("Mo");
    case DatabaseEngine::mssql:
        return QStringLiteral("MS");
    case DatabaseEngine::redis:
        return QStringLiteral("Re");
    }
    return {};
}

} // namespace

ConnectionCapsule::ConnectionCapsule(WorkspaceModel& model, QWidget* parent)
    : QToolButton(parent), m_model(model) {
    // Qt keeps one of each factory: the capsules after the first add nothing.
    QAccessible::installFactory(&readerFactory);
    setObjectName(QStringLiteral("connection"));
    setAutoRaise(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(5, 2, 8, 2);
    row->setSpacing(7);
    m_tile = new EngineTileDot(this);
    m_name = new ElidedLabel(Qt::ElideRight, this);
    QFont headline = m_name->font();
    headline.setBold(true);
    m_name->setFont(headline);
    // A longer name is elided, so it can't push the other parts far along.
    m_name->setMaximumWidth(200);
    m_badge = new EnvironmentBadge(this);
    m_version = new QLabel(this);
    m_version->setForegroundRole(QPalette::PlaceholderText);
    m_lock = new QLabel(this);
    showSymbol(
        *m_lock, QStringLiteral("lock.fill"),
        [](const QPalette& palette) { return palette.color(QPalette::WindowText); }, 12);
    m_spinner = new QProgressBar(this);
    m_spinner->setRange(0, 0);
    m_spinner->setFixedSize(28, 8);
    m_spinner->setTextVisible(false);
    for (QWidget* w : {static_cast<QWidget*>(m_tile), static_cast<QWidget*>(m_name),
                       static_cast<QWidget*>(m_badge), static_cast<QWidget*>(m_version),
                       static_cast<QWidget*>(m_lock), static_cast<QWidget*>(m_spinner)}) {
        // The parts cover the button's face, so mouse events have to pass through them: a press on
        // the name must count as a press on the button.
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(w);
    }
    setMinimumHeight(30);
    // The toggle asks whether the popover is visible instead of keeping a flag, which would go
    // stale when Qt closes the popup by itself.
    connect(this, &QToolButton::clicked, this, [this] { setShowDetails(!showDetails()); });
    const auto& session = m_model.session();
    // One slot serves them all because refresh() reads the whole state and needn't know what
    // changed. The signals in this list must share one signature, since the loop variable has a
    // single type.
    for (auto signal :
         {&DatabaseSession::stateChanged, &DatabaseSession::infoChanged,
          &DatabaseSession::profileChanged, &DatabaseSession::transactionStatusChanged,
          &DatabaseSession::isLoadingCatalogChanged, &DatabaseSession::redisClusterChanged}) {
        connect(session.get(), signal, this, &ConnectionCapsule::refresh);
    }
    connect(&m_model, &WorkspaceModel::sessionDatabaseChanged, this, &ConnectionCapsule::refresh);
    connect(&m_model, &WorkspaceModel::sessionSearchPathChanged, this, &ConnectionCapsule::refresh);
    // The first fill: the signals tell of later changes only.
    refresh();
}

QSize ConnectionCapsule::sizeHint() const {
    // The tool button would measure its own text and icon, which are not used here; the row of
    // parts is what needs the room.
    return layout()->sizeHint();
}

QString ConnectionCapsule::nameText() const {
    return m_name->text();
}

QString ConnectionCapsule::versionText() const {
    // In a window not yet shown no label is visible, though it isn't hidden either. The hidden
    // flag set by refresh() is what counts, so the version can be read before the window appears.
    return m_version->isVisible() || !m_version->isHidden() ? m_version->text() : QString();
}

void ConnectionCapsule::refresh() {
    const auto& session = *m_model.session();
    const auto& profile = session.profile();
    const DatabaseEngine engine = profile.engine();
    // A profile without a colour gets this fixed tint.
    QColor tint = profile.color ? platformColor(*profile.color) : QColor(88, 86, 214);
    m_tile->set(tileText(engine), tint, ConnectionSummary::statusColor(session));
    m_name->setText(m_model.displayName());
    m_badge->setEnvironment(profile.environment);
    std::optional<QString> version;
    // The session may have no server info yet; the version is then emptied and hidden, and so is
    // the lock.
    if (session.info()) {
        version = ConnectionSummary::shortVersion(*session.info(), engine);
    }
    m_version->setText(version.value_or(QString()));
    m_version->setToolTip(session.info() ? session.info()->serverVersionString : QString());
    m_version->setHidden(!version);
    m_lock->setHidden(!(session.info() && session.info()->tlsProtocol));
    m_spinner->setHidden(!session.isLoadingCatalog());
    setToolTip(ConnectionSummary::toolTip(session));
    // Its text is drawn by its parts; assistive technology reads the name and the summary.
    setAccessibleName(m_model.displayName());
    setAccessibleDescription(toolTip());
    adjustSize();
    // Tells the surrounding layout that the size hint has changed, as a new name or a part shown
    // or hidden alters the width.
    updateGeometry();
    // Done even while the popover is closed; before its first opening there is nothing to rebuild.
    if (m_details) {
        m_details->rebuild();
    }
}

bool ConnectionCapsule::showDetails() const {
    return m_details && m_details->isVisible();
}

void ConnectionCapsule::setShowDetails(bool on) {
    // Besides skipping a needless change, this ensures that m_details exists when hiding below:
    // without a popover showDetails() is false, so a request to hide returns here.
    if (on == showDetails()) {
        return;
    }
    if (!on) {
        m_details->hide();
        return;
    }
    if (!m_details) {
        m_details = new ConnectionDetails(m_model, this);
    }
    // The order matters: content first, then the size it needs, then the place, and only then is
    // it shown.
    m_details->rebuild();
    m_details->adjustSize();
    // In global coordinates, since the popover is a window of its own: its top left corner goes 4
    // pixels under the button's bottom left.
    const QPoint below = mapToGlobal(QPoint(0, height() + 4));
    m_details->move(below);
    m_details->show();
}

ConnectionDetails::ConnectionDetails(WorkspaceModel& model, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_model(model) {
    setObjectName(QStringLiteral("connectionDetails"));
    setAccessibleName(QStringLiteral("Connection Details"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(340);
    // Left empty for rebuild(), which casts layout() to this very type; another kind of layout
    // here would break that cast.
    new QVBoxLayout(this);
}

// Catches each way of closing, whether setShowDetails(false) hid the popover or Qt closed it on a
// press outside.
void ConnectionDetails::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    emit dismissed();
}

void ConnectionDetails::rebuild() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        if (item->widget()) {
            // Deleted later, not at once: a rebuild can follow from a signal sent while one of
            // these widgets is still handling its own event.
            item->widget()->deleteLater();
        } else if (item->layout()) {
            QLayoutItem* inner;
            // The row of action buttons is a nested layout, and its buttons are children of the
            // popover, not of the layout. Deleting the layout alone would leave them on screen.
            // One level is as deep as rebuild() nests layouts.
            while ((inner = item->layout()->takeAt(0))) {
                if (inner->widget()) {
                    inner->widget()->deleteLater();
                }
                delete inner;
            }
        }
        // takeAt() hands the item over to the caller. For a nested layout the item is the layout
        // itself, so this deletes it, now emptied.
        delete item;
    }
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    const auto session = m_model.session();
    const auto& profile = session->profile();
    const DatabaseEngine engine = profile.engine();

    auto* title = new QLabel(profile.displayName(), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    // Adds a grid of label and value rows to the column. Entry n of the list lands in grid row n,
    // label in column 0 and value in column 1, and the grid is returned so that the caller can
    // find a cell again by its index.
    auto addGrid = [this, column, engine](const QList<std::pair<QString, QString>>& rows,
                                          int vspace) {
        auto* box = new QWidget(this);
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(vspace);
        int r = 0;
        for (const auto& [label, value] : rows) {
            auto* l = new QLabel(label, box);
            l->setForegroundRole(QPalette::PlaceholderText);
            QLabel* v = nullptr;
            if (engine == DatabaseEngine::sqlite && label == QLatin1String("File")) {
                // A long path is cut at its start, so the file's name stays readable.
                v = new ElidedLabel(value, Qt::ElideLeft, box);
            } else {
                v = new QLabel(value, box);
                v->setTextInteractionFlags(Qt::TextSelectableByMouse);
                // Wrapped at its spaces: on one line the popover's edge cut a long value
                // ("TLSv1.3 · TLS_AES_256_GCM_SHA384").
                v->setWordWrap(true);
            }
            grid->addWidget(l, r, 0, Qt::AlignTop);
            grid->addWidget(v, r, 1);
            ++r;
        }
        grid->setColumnStretch(1, 1);
        column->addWidget(box);
        return grid;
    };
    if (session->info()) {
        QList<std::pair<QString, QString>> rows = ConnectionSummary::detailRows(*session);
        // Where the statements run now, once a `USE` moved them.
        if (const auto& moved = m_model.sessionDatabase()) {
            for (auto& [label, value] : rows) {
                // Rows are found by their label, here and for the search path: if the summary
                // named this row otherwise, neither the moved database nor the path would appear.
                if (label == u"Database") {
                    value = *moved;
                }
            }
        }
        // Where its unqualified names go, and as whom, once the session said.
        if (const auto& path = m_model.sessionSearchPath()) {
            for (qsizetype i = 0; i < rows.size(); ++i) {
                if (rows[i].first != u"Database") {
                    continue;
                }
                // An empty path is shown as "None", while no path at all adds no row. Server,
                // Database, User thus becomes Server, Database, Search path, Role, User; the role
                // is left out when empty.
                rows.insert(i + 1, {QStringLiteral("Search path"),
                                    path->isEmpty() ? QStringLiteral("None")
                                                    : path->join(QStringLiteral(", "))});
                if (!m_model.sessionRole().isEmpty()) {
                    rows.insert(i + 2, {QStringLiteral("Role"), m_model.sessionRole()});
                }
                // The list has just grown under the loop, and one match is enough.
                break;
            }
        }
        const QList<ConnectionSummary::DetailLine> cluster =
            ConnectionSummary::clusterLines(*session);
        // The cluster's lines go right after "Server".
        const int at = rows.isEmpty() ? 0 : 1;
        for (int i = 0; i < cluster.size(); ++i) {
            // Adding i keeps the cluster's own order: two lines take rows 1 and 2, and what was
            // row 1 moves to 3.
            rows.insert(at + i, {cluster[i].label, cluster[i].value});
        }
        QGridLayout* grid = addGrid(rows, 6);
        for (int i = 0; i < cluster.size(); ++i) {
            // The grid rows match the list's indices, so the cluster's values are found where they
            // were inserted.
            if (QLayoutItem* item = grid->itemAtPosition(at + i, 1); item && item->widget()) {
                item->widget()->setToolTip(cluster[i].toolTip);
            }
        }
        if (engine == DatabaseEngine::sqlite) {
            auto* show = new QPushButton(QStringLiteral("Show in Files"), this);
            // For SQLite the info's host holds the file's path. The click handler keeps its own
            // copy and opens the folder that contains the file.
            const QString path = session->info()->host;
            connect(show, &QPushButton::clicked, this, [path] {
                QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
            });
            column->addWidget(show, 0, Qt::AlignLeft);
        }
    }
    if (isSQLHere(engine)) {
        column->addWidget(divider(this));
        auto* box = new QWidget(this);
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(8);
        auto* commitLabel = new QLabel(QStringLiteral("Commit"), box);
        commitLabel->setForegroundRole(QPalette::PlaceholderText);
        auto* modes = new QWidget(box);
        auto* modesRow = new QHBoxLayout(modes);
        modesRow->setContentsMargins(0, 0, 0, 0);
        modesRow->setSpacing(0);
        auto* group = new QButtonGroup(modes);
        for (const auto& [text, manual] : {std::pair{QStringLiteral("Automatically"), false},
                                           std::pair{QStringLiteral("Manually"), true}}) {
            // One choice of two: read as radio buttons, chosen by the arrow keys too.
            auto* b = new SegmentButton(text, modes);
            // The choice is set before the handler is connected, so building the popover never
            // writes a commit mode back to the session.
            b->setChecked(session->manualCommit() == manual);
            // The ids carry the meaning the handler below relies on: 0 for automatic, 1 for
            // manual.
            group->addButton(b, manual ? 1 : 0);
            modesRow->addWidget(b);
        }
        modes->setToolTip(QStringLiteral("Manually: statements and edits run in a transaction that "
                                         "stays open until you commit or roll it back"));
        // The handler holds the session weakly, so an open popover doesn't keep it alive.
        std::weak_ptr<DatabaseSession> weak = session;
        group->setExclusive(true);
        // Toggled, not clicked: a reader's toggle action checks a choice without a click.
        connect(group, &QButtonGroup::idToggled, this, [weak](int id, bool checked) {
            // A switch sends two toggles: choosing "Manually" gives id 0 unchecked, then or before
            // it id 1 checked. Only the checked one counts, and it writes only if the session's
            // mode differs.
            if (auto s = weak.lock(); s && checked && s->manualCommit() != (id == 1)) {
                s->setManualCommit(id == 1);
            }
        });
        grid->addWidget(commitLabel, 0, 0);
        grid->addWidget(modes, 0, 1, Qt::AlignLeft);
        auto* txLabel = new QLabel(QStringLiteral("Transaction"), box);
        txLabel->setForegroundRole(QPalette::PlaceholderText);
        // A push button, so that it gets its access key as the popover's others do.
        auto* begin = new QPushButton(QStringLiteral("Begin"), box);
        // Owned by its button, so the menu goes with it at the next rebuild.
        auto* menu = new QMenu(begin);
        BeginTransactionButtons::fill(*menu, m_model);
        begin->setMenu(menu);
        // Worked out at each rebuild; a transaction that starts or ends gets here through
        // transactionStatusChanged and refresh().
        begin->setEnabled(!m_model.transactionRefusal() && !session->isInTransaction());
        begin->setToolTip(session->isInTransaction()
                              ? QStringLiteral("A transaction is already open")
                              : QStringLiteral("Begin a transaction"));
        grid->addWidget(txLabel, 1, 0);
        grid->addWidget(begin, 1, 1, Qt::AlignLeft);
        column->addWidget(box);
    }
    column->addWidget(divider(this));
    auto* actions = new QHBoxLayout();
    auto* refresh = new QPushButton(SymbolIcon::icon(QStringLiteral("arrow.triangle.2.circlepath")),
                                    QStringLiteral("Refresh Schema"), this);
    std::weak_ptr<DatabaseSession> weak = session;
    connect(refresh, &QPushButton::clicked, this, [weak] {
        if (auto s = weak.lock()) {
            // The session is passed as a parameter, not captured: a coroutine keeps its parameters
            // until it ends, but the lambda object is gone right after the call. The session so
            // stays alive while the catalog reloads.
            [](std::shared_ptr<DatabaseSession> s) -> QCoro::Task<void> {
                co_await s->reloadCatalog();
            }(s);
        }
    });
    actions->addWidget(refresh);
    actions->addStretch();
    AppModel* app = m_model.app();
    if (app) {
        // The session's profile may stem from a saved one under another id. The edit button
        // appears only when the store has that saved profile.
        const QUuid saved = app->databaseProfileSource(profile.id);
        if (app->store().profile(saved)) {
            auto* edit = new QPushButton(SymbolIcon::icon(QStringLiteral("slider.horizontal.3")),
                                         QStringLiteral("Edit Connection…"), this);
            QPointer<AppModel> appPtr(app);
            // Copied, since the profile belongs to the session and the handler runs later.
            const QUuid id = profile.id;
            connect(edit, &QPushButton::clicked, this, [appPtr, id] {
                if (!appPtr) {
                    return;
                }
                // Looked up again at the click instead of reusing the result from when the popover
                // was built.
                const QUuid source = appPtr->databaseProfileSource(id);
                // The welcome window picks the request up when it is shown.
                appPtr->setPendingEditor(
                    AppModel::PendingEditor{AppModel::PendingEditor::Edit{source}});
            });
            actions->addWidget(edit);
        }
    }
    column->addLayout(actions);
    // The width is fixed, so this fits the height to the new rows, also when the popover is open
    // during a rebuild.
    adjustSize();
}

} // namespace velto
