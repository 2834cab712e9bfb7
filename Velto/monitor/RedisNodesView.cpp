/*
 * Shows the cluster's nodes as a table under a row of counts and a pause button. Changes in the
 * model or in the session's cluster summary all lead to sync, which brings counts, notice, rows,
 * selection and overlay up to date from the model. The user's edits go the other way: pause and
 * selection are written to the model, whose signals bring sync round again. The row menu can also
 * steer the activity monitor to one node's clients.
 */
#include "Velto/monitor/RedisNodesView.h"

#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/PaneOverlay.h"
#include "Velto/monitor/SessionRows.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/controls/FlowLayout.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/RowColours.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTableView>
#include <QVBoxLayout>

namespace velto {

namespace {

using Column = RedisNodesTableModel::Column;

const QString kReachedHelp = QStringLiteral(
    "The node this connection reached: CLIENT, CONFIG GET and CLUSTER commands go there");

// An unknown value gives an empty cell, so it can't be mistaken for a real 0.
QString integerText(const std::optional<int64_t>& value) {
    return value ? QLocale().toString(qlonglong(*value)) : QString();
}

/// The Node column: the address, then the reached mark after it.
class NodeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base call fills in the text and icon; the changes after it move the icon behind the
    // address and cut a long address in the middle, so that its start and end both stay readable.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationPosition = QStyleOptionViewItem::Right;
        option->textElideMode = Qt::ElideMiddle;
    }
};

} // namespace

// ---- RoleBadge ----

QColor RoleBadge::color(const QString& role) {
    // Any role but "primary" gets the secondary colour, an unfamiliar one included.
    const QPalette palette = QApplication::palette();
    return role == u"primary" ? Palette::accent(palette) : Palette::secondary(palette);
}

// Works out the badge's geometry and colours once for both paint and drawnTexts, so what is
// reported matches what is painted. It needs an option already filled by initStyleOption, with the
// role still in its text.
RoleBadge::Layout RoleBadge::layout(const QStyleOptionViewItem& opt) const {
    Layout l;
    l.role = opt.text;
    l.font = opt.font;
    // A font sized in pixels has a point size of -1, which can't be scaled, so it gets 9 points. A
    // 10 point font becomes 8.5.
    l.font.setPointSizeF(l.font.pointSizeF() > 0 ? l.font.pointSizeF() * 0.85 : 9);
    l.font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(l.font);
    const QColor tint = color(l.role);
    // The padding is 7 on each side and 2 above and below. A word 40 wide and 12 high gets a 54 by
    // 16 capsule, which in a row 24 high starts 4 below the row's top.
    const QSize size(metrics.horizontalAdvance(l.role) + 14, metrics.height() + 4);
    l.capsule =
        QRectF(opt.rect.left() + 4, opt.rect.top() + (opt.rect.height() - size.height()) / 2.0,
               size.width(), size.height());
    l.fill = tint;
    // Only the fill turns translucent; tint stays opaque because the text colour is derived from
    // it below.
    l.fill.setAlphaF(0.14);
    // The word on its wash over the row as painted: on a selected row the accent is the fill.
    l.under = Palette::over(l.fill, RowColours::fill(opt));
    l.pen = RowColours::text(tint, l.under);
    return l;
}

void RoleBadge::paint(QPainter* painter, const QStyleOptionViewItem& option,
                      const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const Layout l = layout(opt);
    // Cleared only after layout has read it. The style then draws the cell's background and
    // selection without the plain word, which would otherwise show beneath the badge.
    opt.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    // The view paints its other cells with the same painter, so the font, pen and antialiasing set
    // here must not leak out.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(l.capsule, l.capsule.height() / 2, l.capsule.height() / 2);
    painter->fillPath(path, l.fill);
    painter->setFont(l.font);
    painter->setPen(l.pen);
    painter->drawText(l.capsule, Qt::AlignCenter, l.role);
    painter->restore();
}

QList<DrawnText> RoleBadge::drawnTexts(const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (opt.text.isEmpty()) {
        return {};
    }
    const Layout l = layout(opt);
    // Takes the 7 of side padding from layout off again, leaving the word's own width. The two
    // numbers must change together.
    const QRect text = l.capsule.toAlignedRect().adjusted(7, 0, -7, 0);
    return {DrawnText{l.role, l.role, text, l.font, l.pen, l.under, false}};
}

QSize RoleBadge::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Room for the capsule's 14 of padding and its offset of 4 from the cell's left edge, with 4
    // to spare.
    size.setWidth(size.width() + 22);
    return size;
}

// ---- Table model ----

namespace {

using Cell = TableColumn<RedisNodeActivity>;

Cell nodeColumn(Column key, const char* title, int width,
                std::function<QString(const RedisNodeActivity&)> text) {
    Cell cell{int(key), QString::fromUtf8(title), std::move(text)};
    cell.width = width;
    return cell;
}

// Takes a pointer to the member to show, so one function serves each optional count; the numbers
// are right-aligned to line up by digit.
Cell countColumn(Column key, const char* title, int width,
                 std::optional<int64_t> RedisNodeActivity::*value) {
    Cell cell = nodeColumn(key, title, width,
                           [value](const RedisNodeActivity& n) { return integerText(n.*value); });
    cell.alignment = Qt::AlignRight | Qt::AlignVCenter;
    return cell;
}

// The reached address comes in a shared box rather than as a value. The closures look into it each
// time they are called, so reload can move the mark by writing to the box, without rebuilding the
// columns.
QList<Cell> nodeColumns(const std::shared_ptr<std::optional<QString>>& reached) {
    auto isReached = [reached](const RedisNodeActivity& n) {
        // The first star opens the shared pointer, the second the optional. With no reached
        // address no row is marked.
        return *reached && n.address == **reached;
    };
    Cell node =
        nodeColumn(Column::node, "Node", 190, [](const RedisNodeActivity& n) { return n.address; });
    node.toolTip = [isReached](const RedisNodeActivity& n) {
        QString tip = n.address;
        if (!n.nodeID.isEmpty()) {
            tip += QStringLiteral(" · node ID ") + n.nodeID;
        }
        // A cell has one tooltip: the mark's explanation joins the address's.
        return isReached(n) ? tip + u'\n' + kReachedHelp : tip;
    };
    node.mark = QStringLiteral("dot.radiowaves.left.and.right");
    node.markColor = Palette::secondary(QApplication::palette());
    node.marked = isReached;
    node.monospaced = true;
    Cell role =
        nodeColumn(Column::role, "Role", 70, [](const RedisNodeActivity& n) { return n.role; });
    Cell served = nodeColumn(Column::slots_, "Slots", 60, [](const RedisNodeActivity& n) {
        // A replica's cell stays empty even when its slots are known, so the column doesn't show
        // the same slots twice; the tooltip still gives them. A primary whose layout couldn't be
        // read is empty too, not 0.
        return n.role == u"primary" && n.slotsKnown ? QLocale().toString(qlonglong(n.slotCount()))
                                                    : QString();
    });
    served.alignment = Qt::AlignRight | Qt::AlignVCenter;
    served.toolTip = [](const RedisNodeActivity& n) {
        return n.slotsKnown ? n.slotsText()
                            : QStringLiteral("This user can’t read the cluster’s layout");
    };
    Cell memory = nodeColumn(Column::memory, "Memory", 76, [](const RedisNodeActivity& n) {
        // The traditional format counts in steps of 1024 but writes kB and MB: 1572864 bytes read
        // as 1.5 MB in an English locale.
        return n.memory
                   ? QLocale().formattedDataSize(*n.memory, 1, QLocale::DataSizeTraditionalFormat)
                   : QString();
    });
    memory.alignment = Qt::AlignRight | Qt::AlignVCenter;
    Cell link =
        nodeColumn(Column::link, "Link", 92, [](const RedisNodeActivity& n) { return n.link; });
    link.toolTip = [](const RedisNodeActivity& n) { return n.problem.value_or(QString()); };
    // A function rather than a fixed colour: it depends on the row, and it reads the palette anew
    // at each call.
    link.color = [](const RedisNodeActivity& n) {
        return n.link == u"connected" ? Palette::secondary(QApplication::palette())
                                      : Palette::red();
    };
    Cell primary = nodeColumn(Column::primary, "Replica of", 180, [](const RedisNodeActivity& n) {
        return n.primary.value_or(QString());
    });
    // The tooltip repeats the cell's text, so an address cut short by the column's width can still
    // be read whole.
    primary.toolTip = primary.text;
    primary.color = [](const RedisNodeActivity&) {
        return Palette::secondary(QApplication::palette());
    };
    primary.monospaced = true;
    return {node,
            role,
            served,
            countColumn(Column::keys, "Keys", 70, &RedisNodeActivity::keys),
            memory,
            countColumn(Column::opsPerSecond, "Ops/s", 56, &RedisNodeActivity::opsPerSecond),
            countColumn(Column::clients, "Clients", 56, &RedisNodeActivity::clients),
            link,
            primary};
}

} // namespace

// Makes the box first and hands it to the other constructor, so that the columns and m_reached
// share the same one.
RedisNodesTableModel::RedisNodesTableModel(RedisNodesModel& model, QObject* parent)
    : RedisNodesTableModel(model, std::make_shared<std::optional<QString>>(model.reachedAddress()),
                           parent) {}

// The base is initialised before the members, so nodeColumns has taken its copies of the pointer
// by the time it is moved into m_reached.
RedisNodesTableModel::RedisNodesTableModel(RedisNodesModel& model, Reached reached, QObject* parent)
    : ColumnTable(
          nodeColumns(reached), [](const RedisNodeActivity& n) { return QVariant(n.address); },
          parent),
      m_model(model), m_reached(std::move(reached)) {
    m_rows = model.nodes();
}

// The reached mark isn't part of the table's own row comparison here: when the address moves from
// one node to another, marks and tooltips change on both rows, so the whole table is reset. A
// reset clears the view's selection, which is why sync calls this through showRows, which selects
// the rows again afterwards.
void RedisNodesTableModel::reload() {
    std::optional<QString> reached = m_model.reachedAddress();
    if (reached != *m_reached) {
        beginResetModel();
        *m_reached = std::move(reached);
        m_rows = m_model.nodes();
        endResetModel();
        return;
    }
    setRows(m_model.nodes());
}

// ---- View ----

RedisNodesView::RedisNodesView(std::shared_ptr<RedisNodesModel> model,
                               std::shared_ptr<ActivityMonitorModel> monitor, QWidget* parent)
    : PolledTablePane(model, parent), m_keep(std::move(model)), m_keepMonitor(std::move(monitor)),
      m_model(*m_keep), m_monitor(*m_keepMonitor) {
    QWidget* headerRow = header()->parentWidget();
    const QColor primary = palette().color(QPalette::WindowText);
    // The counts break onto more lines where the row can't hold them whole: a pane of 312 px
    // squeezed them to "pri", "rep" and "fail".
    auto* stats = new QWidget(headerRow);
    auto* flow = new FlowLayout(12, stats);
    flow->setContentsMargins(0, 0, 0, 0);
    m_primaries = new MonitorStat(0, QStringLiteral("primaries"), primary, stats);
    m_replicas = new MonitorStat(0, QStringLiteral("replicas"), primary, stats);
    m_failing =
        new MonitorStat(0, QStringLiteral("failing or not answering"), Palette::red(), stats);
    flow->addWidget(m_primaries);
    flow->addWidget(m_replicas);
    flow->addWidget(m_failing);
    // Each count stands whole on a line of its own at the least.
    stats->setMinimumWidth(m_failing->sizeHint().width());
    // The stretch gives the counts all the spare width and keeps the pause button at the row's far
    // end.
    header()->addWidget(stats, 1);
    m_pause = new PauseButton(BoolBinding{[this] { return m_model.isPaused(); },
                                          [this](bool paused) { m_model.setPaused(paused); }},
                              headerRow);
    header()->addWidget(m_pause);

    // Added before addTable, which puts the table below whatever the column already holds; this
    // keeps the notice between header and table.
    m_stale = new StaleNotice(this);
    column()->addWidget(m_stale);

    m_rows = new RedisNodesTableModel(m_model);
    QTableView* view = addTable(m_rows, QStringLiteral("Nodes"));
    view->setTextElideMode(Qt::ElideMiddle);
    // A view doesn't own its column delegates, so each gets the view as parent and goes with it.
    view->setItemDelegateForColumn(RedisNodesTableModel::columnOf(Column::node),
                                   new NodeDelegate(view));
    view->setItemDelegateForColumn(RedisNodesTableModel::columnOf(Column::role),
                                   new RoleBadge(view));

    // One read can emit several of these signals, each running sync in full. So sync must give the
    // same result however often it runs, and must not write to the model.
    for (auto signal : {&RedisNodesModel::nodesChanged, &RedisNodesModel::lastErrorChanged,
                        &RedisNodesModel::lastUpdatedChanged, &RedisNodesModel::isPausedChanged,
                        &RedisNodesModel::selectionChanged}) {
        connect(&m_model, signal, this, &RedisNodesView::sync);
    }
    // The reached node falls back on the session's cluster summary.
    connect(m_model.session().get(), &DatabaseSession::redisClusterChanged, this,
            &RedisNodesView::sync);
    // Nothing has been emitted yet, so this first call fills the counts and puts up the overlay
    // for a model without rows.
    sync();
}

QLabel* RedisNodesView::staleNotice() const {
    return m_stale->textLabel();
}

// Idle sessions are let back in, since hiding them would leave out some of the node's clients. The
// section changes last, so that the filter is in place before the sessions pane comes up.
void RedisNodesView::showClients(const QString& address) {
    m_monitor.setFilter(address);
    if (m_monitor.hideIdle()) {
        m_monitor.setHideIdle(false);
    }
    if (m_monitor.section() != MonitorSection::sessions) {
        m_monitor.setSection(MonitorSection::sessions);
    }
}

void RedisNodesView::selectionEdited(const QVariantList& ids) {
    // The change signal runs sync, which shows the selection again without writing it back, so the
    // round ends there.
    m_model.setSelection(textIds(ids));
}

QMenu* RedisNodesView::rowMenu(const QVariant& id, bool onSelection) {
    return contextMenu(menuIds(m_model.selection(), id.toString(), onSelection), this);
}

// Builds the menu for one address out of the set. An empty set gives an empty menu, which the base
// pane doesn't show.
QMenu* RedisNodesView::contextMenu(const QSet<QString>& ids, QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (ids.isEmpty()) {
        return menu;
    }
    const QString address = *ids.begin();
    std::optional<RedisNodeActivity> node;
    for (const RedisNodeActivity& n : m_model.nodes()) {
        if (n.address == address) {
            node = n;
        }
    }
    auto copy = [](const QString& text) {
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    // The actions capture their texts by value: they fire after this function has returned, and a
    // poll may have replaced the model's rows by then.
    connect(menu->addAction(QStringLiteral("Show Its Clients")), &QAction::triggered, this,
            [this, address] { showClients(address); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Copy Address")), &QAction::triggered, this,
            [copy, address] { copy(address); });
    // The address may belong to a row that a read has since removed. Then node is empty, and only
    // the two actions that need nothing but the address are offered.
    if (node && !node->nodeID.isEmpty()) {
        connect(menu->addAction(QStringLiteral("Copy Node ID")), &QAction::triggered, this,
                [copy, id = node->nodeID] { copy(id); });
    }
    if (node && node->problem) {
        connect(menu->addAction(QStringLiteral("Copy Why It Didn’t Answer")), &QAction::triggered,
                this, [copy, problem = *node->problem] { copy(problem); });
    }
    return menu;
}

void RedisNodesView::sync() {
    const int primaries = m_model.primaryCount();
    const int replicas = m_model.replicaCount();
    m_primaries->setValue(primaries);
    // Only exactly 1 takes the singular; 0 reads "0 primaries".
    m_primaries->textLabel()->setText(primaries == 1 ? QStringLiteral("primary")
                                                     : QStringLiteral("primaries"));
    m_replicas->setValue(replicas);
    m_replicas->textLabel()->setText(replicas == 1 ? QStringLiteral("replica")
                                                   : QStringLiteral("replicas"));
    m_failing->setValue(m_model.failingCount());
    m_pause->sync();

    // With rows on screen a failed read is a matter for this notice; with none, syncOverlay shows
    // the error over the empty table.
    m_stale->sync(!m_model.nodes().isEmpty(), m_model.lastError(), m_model.lastUpdated());
    // A reference into the model is enough, because showRows doesn't write the selection back
    // while it runs.
    const QSet<QString>& ids = m_model.selection();
    showRows([this] { m_rows->reload(); },
             [&](const QVariant& id) { return ids.contains(id.toString()); });
    syncOverlay();
}

// The key names what should be on screen, and the overlay is rebuilt only when it changes. The
// same error on each poll keeps its overlay, a different message replaces it, and rows of any
// number leave the key empty, which removes it. No rows and no error counts as still reading.
void RedisNodesView::syncOverlay() {
    QString key;
    if (m_model.nodes().isEmpty()) {
        key = m_model.lastError() ? QStringLiteral("error:") + *m_model.lastError()
                                  : QStringLiteral("progress");
    }
    setOverlay(key, [&](QWidget* host) -> QWidget* {
        if (m_model.lastError()) {
            return new EmptyStateView(QStringLiteral("Couldn’t read the cluster’s nodes"),
                                      QStringLiteral("exclamationmark.triangle"),
                                      *m_model.lastError(), Palette::red(), false, nullptr, host);
        }
        return PaneOverlay::progressBar(host);
    });
}

} // namespace velto
