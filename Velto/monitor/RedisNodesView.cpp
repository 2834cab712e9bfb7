#include "Velto/monitor/RedisNodesView.h"

#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/SessionRows.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTableView>
#include <QVBoxLayout>

namespace velto {

namespace {

using Column = RedisNodesTableModel::Column;

const QString kReachedHelp = QStringLiteral(
    "The node this connection reached: CLIENT, CONFIG GET and CLUSTER commands go there");

QFont monospaced(QFont font) {
    font.setFamilies({QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

QString integerText(const std::optional<int64_t>& value) {
    return value ? QLocale().toString(qlonglong(*value)) : QString();
}

/// The Node column: the address, then the reached mark after it.
class NodeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationPosition = QStyleOptionViewItem::Right;
        option->textElideMode = Qt::ElideMiddle;
    }
};

} // namespace

// ---- RoleBadge ----

QColor RoleBadge::color(const QString& role) {
    return role == u"primary" ? QApplication::palette().color(QPalette::Highlight)
                              : MonitorColor::secondary();
}

void RoleBadge::paint(QPainter* painter, const QStyleOptionViewItem& option,
                      const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString role = opt.text;
    opt.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    QFont font = opt.font;
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 0.85 : 9);
    font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    const QColor tint = color(role);
    const QSize size(metrics.horizontalAdvance(role) + 14, metrics.height() + 4);
    const QRectF capsule(option.rect.left() + 4,
                         option.rect.top() + (option.rect.height() - size.height()) / 2.0,
                         size.width(), size.height());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor fill = tint;
    fill.setAlphaF(0.14);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter->fillPath(path, fill);
    painter->setFont(font);
    painter->setPen(tint);
    painter->drawText(capsule, Qt::AlignCenter, role);
    painter->restore();
}

QSize RoleBadge::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(size.width() + 22);
    return size;
}

// ---- Table model ----

RedisNodesTableModel::RedisNodesTableModel(RedisNodesModel& model, QObject* parent)
    : QAbstractTableModel(parent), m_model(model), m_rows(model.nodes()),
      m_reached(model.reachedAddress()) {}

void RedisNodesTableModel::reload() {
    const QList<RedisNodeActivity>& rows = m_model.nodes();
    const std::optional<QString> reached = m_model.reachedAddress();
    if (rows == m_rows && reached == m_reached) {
        return;
    }
    beginResetModel();
    m_rows = rows;
    m_reached = reached;
    endResetModel();
}

int RedisNodesTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RedisNodesTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(Column::primary) + 1;
}

QVariant RedisNodesTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const RedisNodeActivity& node = m_rows[index.row()];
    const auto column = Column(index.column());
    const bool reached = m_reached && node.address == *m_reached;
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case Column::node:
            return node.address;
        case Column::role:
            return node.role;
        case Column::slots_:
            return node.role == u"primary" && node.slotsKnown
                       ? QLocale().toString(qlonglong(node.slotCount()))
                       : QString();
        case Column::keys:
            return integerText(node.keys);
        case Column::memory:
            return node.memory ? QLocale().formattedDataSize(*node.memory, 1,
                                                             QLocale::DataSizeTraditionalFormat)
                               : QString();
        case Column::opsPerSecond:
            return integerText(node.opsPerSecond);
        case Column::clients:
            return integerText(node.clients);
        case Column::link:
            return node.link;
        case Column::primary:
            return node.primary.value_or(QString());
        }
        return {};
    case Qt::ToolTipRole:
        switch (column) {
        case Column::node: {
            QString tip = node.address;
            if (!node.nodeID.isEmpty()) {
                tip += QStringLiteral(" · node ID ") + node.nodeID;
            }
            // A cell has one tooltip: the mark's explanation joins the address's.
            return reached ? tip + u'\n' + kReachedHelp : tip;
        }
        case Column::slots_:
            return node.slotsKnown ? node.slotsText()
                                   : QStringLiteral("This user can’t read the cluster’s layout");
        case Column::link:
            return node.problem ? QVariant(*node.problem) : QVariant();
        case Column::primary:
            return node.primary ? QVariant(*node.primary) : QVariant();
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (column == Column::node && reached) {
            return SymbolIcon::icon(QStringLiteral("dot.radiowaves.left.and.right"),
                                    MonitorColor::secondary(), 12);
        }
        return {};
    case Qt::ForegroundRole:
        if (column == Column::link) {
            return node.link == u"connected" ? MonitorColor::secondary() : MonitorColor::red();
        }
        if (column == Column::primary) {
            return MonitorColor::secondary();
        }
        return {};
    case Qt::FontRole:
        if (column == Column::node || column == Column::primary) {
            return monospaced(QApplication::font());
        }
        return {};
    case Qt::TextAlignmentRole:
        switch (column) {
        case Column::slots_:
        case Column::keys:
        case Column::memory:
        case Column::opsPerSecond:
        case Column::clients:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    case Qt::UserRole:
        return node.address;
    default:
        return {};
    }
}

QVariant RedisNodesTableModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    static const char* const titles[] = {"Node",  "Role",    "Slots", "Keys",      "Memory",
                                         "Ops/s", "Clients", "Link",  "Replica of"};
    return section >= 0 && section < int(std::size(titles)) ? QString::fromUtf8(titles[section])
                                                            : QVariant();
}

// ---- View ----

RedisNodesView::RedisNodesView(std::shared_ptr<RedisNodesModel> model,
                               std::shared_ptr<ActivityMonitorModel> monitor, QWidget* parent)
    : QWidget(parent), m_keep(std::move(model)), m_keepMonitor(std::move(monitor)),
      m_model(*m_keep), m_monitor(*m_keepMonitor) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    const QColor primary = palette().color(QPalette::WindowText);
    m_primaries = new MonitorStat(0, QStringLiteral("primaries"), primary, header);
    m_replicas = new MonitorStat(0, QStringLiteral("replicas"), primary, header);
    m_failing =
        new MonitorStat(0, QStringLiteral("failing or not answering"), MonitorColor::red(), header);
    row->addWidget(m_primaries);
    row->addWidget(m_replicas);
    row->addWidget(m_failing);
    row->addStretch(1);
    m_pause = new PauseButton(BoolBinding{[this] { return m_model.isPaused(); },
                                          [this](bool paused) { m_model.setPaused(paused); }},
                              header);
    row->addWidget(m_pause);
    column->addWidget(header);

    m_stale = new QWidget(this);
    auto* staleRow = new QHBoxLayout(m_stale);
    staleRow->setContentsMargins(14, 0, 14, 8);
    staleRow->setSpacing(6);
    auto* icon = new QLabel(m_stale);
    icon->setPixmap(
        SymbolIcon::icon(QStringLiteral("exclamationmark.triangle"), MonitorColor::orange(), 14)
            .pixmap(14, 14));
    m_staleText = new QLabel(m_stale);
    m_staleText->setWordWrap(true);
    {
        QPalette pal = m_staleText->palette();
        pal.setColor(QPalette::WindowText, MonitorColor::secondary());
        m_staleText->setPalette(pal);
    }
    staleRow->addWidget(icon, 0, Qt::AlignTop);
    staleRow->addWidget(m_staleText, 1);
    column->addWidget(m_stale);

    m_table = new QTableView(this);
    m_table->setAccessibleName(QStringLiteral("Nodes"));
    m_rows = new RedisNodesTableModel(m_model, m_table);
    m_table->setModel(m_rows);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setSortingEnabled(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionsClickable(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setItemDelegateForColumn(RedisNodesTableModel::columnOf(Column::node),
                                      new NodeDelegate(m_table));
    m_table->setItemDelegateForColumn(RedisNodesTableModel::columnOf(Column::role),
                                      new RoleBadge(m_table));
    const int ideal[] = {190, 70, 60, 70, 76, 56, 56, 92, 180};
    for (int c = 0; c < int(std::size(ideal)); ++c) {
        m_table->setColumnWidth(c, ideal[c]);
    }
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QSet<QString> ids;
        const QModelIndex clicked = m_table->indexAt(at);
        if (clicked.isValid()) {
            const QString id = clicked.data(Qt::UserRole).toString();
            ids = m_model.selection().contains(id) ? m_model.selection() : QSet<QString>{id};
        }
        QMenu* menu = contextMenu(ids, this);
        if (menu->isEmpty()) {
            delete menu;
            return;
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_table->viewport()->mapToGlobal(at));
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncingSelection) {
            return;
        }
        QSet<QString> ids;
        for (const QModelIndex& i : m_table->selectionModel()->selectedRows()) {
            ids.insert(i.data(Qt::UserRole).toString());
        }
        m_model.setSelection(ids);
    });
    column->addWidget(m_table, 1);

    for (auto signal : {&RedisNodesModel::nodesChanged, &RedisNodesModel::lastErrorChanged,
                        &RedisNodesModel::lastUpdatedChanged, &RedisNodesModel::isPausedChanged,
                        &RedisNodesModel::selectionChanged}) {
        connect(&m_model, signal, this, &RedisNodesView::sync);
    }
    // The reached node falls back on the session's cluster summary.
    connect(m_model.session().get(), &DatabaseSession::redisClusterChanged, this,
            &RedisNodesView::sync);
    sync();
}

void RedisNodesView::showClients(const QString& address) {
    m_monitor.setFilter(address);
    if (m_monitor.hideIdle()) {
        m_monitor.setHideIdle(false);
    }
    if (m_monitor.section() != MonitorSection::sessions) {
        m_monitor.setSection(MonitorSection::sessions);
    }
}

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
    connect(menu->addAction(QStringLiteral("Show Its Clients")), &QAction::triggered, this,
            [this, address] { showClients(address); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Copy Address")), &QAction::triggered, this,
            [copy, address] { copy(address); });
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

void RedisNodesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model.startPolling();
}

void RedisNodesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model.poller().stop();
}

void RedisNodesView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlay();
}

void RedisNodesView::sync() {
    const int primaries = m_model.primaryCount();
    const int replicas = m_model.replicaCount();
    m_primaries->setValue(primaries);
    m_primaries->textLabel()->setText(primaries == 1 ? QStringLiteral("primary")
                                                     : QStringLiteral("primaries"));
    m_replicas->setValue(replicas);
    m_replicas->textLabel()->setText(replicas == 1 ? QStringLiteral("replica")
                                                   : QStringLiteral("replicas"));
    m_failing->setValue(m_model.failingCount());
    m_pause->sync();

    const bool stale = !m_model.nodes().isEmpty() && m_model.lastError();
    m_stale->setVisible(stale);
    if (stale) {
        QString text = QStringLiteral("Couldn’t refresh");
        if (const auto& when = m_model.lastUpdated()) {
            text += QStringLiteral(" (these are from ") +
                    QLocale().toString(when->time(), QLocale::ShortFormat) + u')';
        }
        m_staleText->setText(text + QStringLiteral(": ") + *m_model.lastError());
    }
    m_rows->reload();
    syncSelection();
    syncOverlay();
}

void RedisNodesView::syncSelection() {
    m_syncingSelection = true;
    QItemSelection wanted;
    const QSet<QString>& ids = m_model.selection();
    for (int r = 0; r < m_rows->rowCount(); ++r) {
        if (ids.contains(m_rows->rows()[r].address)) {
            wanted.select(m_rows->index(r, 0), m_rows->index(r, m_rows->columnCount() - 1));
        }
    }
    m_table->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    m_syncingSelection = false;
}

void RedisNodesView::syncOverlay() {
    QString key;
    if (m_model.nodes().isEmpty()) {
        key = m_model.lastError() ? QStringLiteral("error:") + *m_model.lastError()
                                  : QStringLiteral("progress");
    }
    if (key == m_overlayKey && (m_overlay || key.isEmpty())) {
        return;
    }
    m_overlayKey = key;
    delete m_overlay;
    m_overlay = nullptr;
    if (key.isEmpty()) {
        return;
    }
    QWidget* host = m_table->viewport();
    if (m_model.lastError()) {
        m_overlay =
            new EmptyStateView(QStringLiteral("Couldn’t read the cluster’s nodes"),
                               QStringLiteral("exclamationmark.triangle"), *m_model.lastError(),
                               MonitorColor::red(), false, nullptr, host);
    } else {
        auto* bar = new QProgressBar(host);
        bar->setObjectName(QStringLiteral("progress"));
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(120, 8);
        m_overlay = bar;
    }
    m_overlay->show();
    placeOverlay();
}

void RedisNodesView::placeOverlay() {
    if (!m_overlay) {
        return;
    }
    QWidget* host = m_table->viewport();
    m_overlay->adjustSize();
    m_overlay->move((host->width() - m_overlay->width()) / 2,
                    (host->height() - m_overlay->height()) / 2);
}

} // namespace velto
