#include "Velto/monitor/StatementsView.h"

#include "Velto/app/CellText.h"
#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/SessionRows.h"
#include "VeltoCore/monitor/MSSQLMonitor.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/valuetext/ValueFormatting.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "sql/analysis/SQLFormatter.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velto {

namespace {

using Column = StatementsTableModel::Column;

QFont monospaced(QFont font) {
    font.setFamilies({QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

/// Calls or rows of one statement per call or per row: the divisor is 1 below 2.
double perUnit(double total, int64_t divisor) {
    return total / double(divisor < 2 ? 1 : divisor);
}

/// 0 to 1 decimals in the user's locale: "2", "2.5".
QString upToOneDecimal(double value) {
    const QLocale locale;
    const double rounded = std::round(value * 10) / 10;
    return locale.toString(rounded, 'f', rounded == std::trunc(rounded) ? 0 : 1);
}

QString wholeNumber(double value) {
    return QLocale().toString(std::round(value), 'f', 0);
}

/// The Time column: the share bar, then the duration text.
class TimeDelegate : public PaneCellDelegate {
public:
    using PaneCellDelegate::PaneCellDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        paintCell(painter, opt);
        const QRect r = option.rect.adjusted(4, 0, -4, 0);
        painter->save();
        ShareBar::paint(*painter, QPointF(r.left(), r.center().y() + 0.5),
                        index.data(StatementsTableModel::shareRole).toDouble());
        painter->setFont(opt.font);
        painter->setPen(option.state & QStyle::State_Selected
                            ? option.palette.color(QPalette::HighlightedText)
                            : option.palette.color(QPalette::Text));
        const QRect textRect = r.adjusted(int(ShareBar::trackWidth) + 6, 0, 0, 0);
        // A duration that fits is drawn from the kept line; only one too long is measured
        // and cut again.
        QStyleOptionViewItem duration = opt;
        duration.text = text;
        duration.displayAlignment = Qt::AlignVCenter | Qt::AlignLeft;
        if (textAdvance(duration) <= textRect.width()) {
            const QTextLayout* kept = line(duration, textRect.width());
            kept->draw(painter, QStyle::alignedRect(Qt::LeftToRight, duration.displayAlignment,
                                                    kept->boundingRect().size().toSize(), textRect)
                                    .topLeft());
        } else {
            painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                              opt.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
        }
        painter->restore();
    }
};

} // namespace

// ---- Table model ----

StatementsTableModel::StatementsTableModel(StatementStatsModel& model, DatabaseEngine engine,
                                           QObject* parent)
    : QAbstractTableModel(parent), m_model(model), m_engine(engine) {
    m_columns << Column::query << Column::time << Column::perCall << Column::calls << Column::rows;
    if (engine == DatabaseEngine::mssql) {
        m_columns << Column::reads << Column::database;
    } else if (engine == DatabaseEngine::mysql) {
        m_columns << Column::examined << Column::database;
    } else {
        m_columns << Column::cache << Column::user;
    }
    m_rows = model.visibleStatements();
}

void StatementsTableModel::reload() {
    QList<StatementStats> rows = m_model.visibleStatements();
    if (rows == m_rows) {
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int StatementsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int StatementsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant StatementsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const StatementStats& row = m_rows[index.row()];
    const Column column = m_columns.value(index.column());
    const int64_t pages = row.sharedHit + row.sharedRead;
    const double readsPerCall = perUnit(double(pages), row.calls);
    const std::optional<double> hitRatio = row.hitRatio();
    const int64_t examined = row.rowsExamined.value_or(0);
    const double examinedPerRow = perUnit(double(examined), row.rows);
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case Column::query:
            return singleLinePreview(row.query);
        case Column::time:
            return millisecondsText(row.totalTime);
        case Column::perCall:
            return millisecondsText(row.meanTime);
        case Column::calls:
            return ValueFormatting::abbreviatedCount(row.calls);
        case Column::rows:
            return ValueFormatting::abbreviatedCount(row.rows);
        case Column::reads:
            return ValueFormatting::abbreviatedCount(pages);
        case Column::cache:
            return hitRatio
                       ? QLocale().toString(std::round(*hitRatio * 100), 'f', 0) + QLatin1Char('%')
                       : QString();
        case Column::examined:
            return ValueFormatting::abbreviatedCount(examined);
        case Column::database:
        case Column::user:
            return row.user;
        }
        return {};
    case Qt::ToolTipRole:
        switch (column) {
        case Column::query:
            return row.query.left(2000);
        case Column::time:
            return QLocale().toString(row.share * 100, 'f', 1) + QStringLiteral("% of ") +
                   (m_engine == DatabaseEngine::postgres ? QStringLiteral("this database’s")
                                                         : QStringLiteral("the server’s")) +
                   QStringLiteral(" time");
        case Column::rows:
            return upToOneDecimal(perUnit(double(row.rows), row.calls)) +
                   QStringLiteral(" per call");
        case Column::reads:
            return QStringLiteral("Pages read: ") + wholeNumber(double(pages)) +
                   QStringLiteral(" (") + wholeNumber(double(row.sharedRead)) +
                   QStringLiteral(" from disk), ") + wholeNumber(readsPerCall) +
                   QStringLiteral(" per call");
        case Column::cache:
            return QStringLiteral("Pages found in shared buffers: ") +
                   wholeNumber(double(row.sharedHit)) + QStringLiteral(" hit, ") +
                   wholeNumber(double(row.sharedRead)) + QStringLiteral(" read");
        case Column::examined:
            return QStringLiteral("Rows looked at: ") + upToOneDecimal(examinedPerRow) +
                   QStringLiteral(" for every row returned or changed");
        default:
            return {};
        }
    case Qt::ForegroundRole:
        switch (column) {
        case Column::reads:
            return readsPerCall > 100 && pages > 10000 ? MonitorColor::orange()
                                                       : MonitorColor::secondary();
        case Column::cache:
            return hitRatio && *hitRatio < 0.9 ? MonitorColor::orange() : MonitorColor::secondary();
        case Column::examined:
            return row.rowsExamined && examined > 10000 && examinedPerRow > 100
                       ? MonitorColor::orange()
                       : MonitorColor::secondary();
        case Column::database:
        case Column::user:
            return MonitorColor::secondary();
        default:
            return {};
        }
    case Qt::FontRole:
        return column == Column::query ? monospaced(QApplication::font()) : QVariant();
    case Qt::TextAlignmentRole:
        if (column == Column::query || column == Column::time || column == Column::database ||
            column == Column::user) {
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
        return int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::UserRole:
        return row.id;
    case shareRole:
        return row.share;
    default:
        return {};
    }
}

QVariant StatementsTableModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (m_columns.value(section)) {
    case Column::query:
        return QStringLiteral("Query");
    case Column::time:
        return QStringLiteral("Time");
    case Column::perCall:
        return QStringLiteral("Per call");
    case Column::calls:
        return QStringLiteral("Calls");
    case Column::rows:
        return QStringLiteral("Rows");
    case Column::reads:
        return QStringLiteral("Reads");
    case Column::database:
        return QStringLiteral("Database");
    case Column::cache:
        return QStringLiteral("Cache");
    case Column::user:
        return QStringLiteral("User");
    case Column::examined:
        return QStringLiteral("Examined");
    }
    return {};
}

// ---- View ----

StatementsView::StatementsView(std::shared_ptr<StatementStatsModel> model, OpenQueryTab open,
                               RunQueryTab run, QWidget* parent)
    : QWidget(parent), m_keep(std::move(model)), m_model(*m_keep), m_open(std::move(open)),
      m_run(std::move(run)) {
    const DatabaseEngine engine = this->engine();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto* picker = new QWidget(header);
    picker->setAccessibleName(QStringLiteral("Top by"));
    picker->setToolTip(QStringLiteral("Top by"));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_order = new QButtonGroup(this);
    const std::pair<QString, ServerStats::StatementOrder> orders[] = {
        {QStringLiteral("Total Time"), ServerStats::StatementOrder::totalTime},
        {QStringLiteral("Time per Call"), ServerStats::StatementOrder::meanTime},
        {QStringLiteral("Calls"), ServerStats::StatementOrder::calls}};
    for (const auto& [title, order] : orders) {
        auto* segment = new QToolButton(picker);
        segment->setText(title);
        segment->setCheckable(true);
        segment->setAutoRaise(false);
        m_order->addButton(segment, int(order));
        segments->addWidget(segment);
    }
    connect(m_order, &QButtonGroup::idClicked, this,
            [this](int id) { m_model.setOrder(ServerStats::StatementOrder(id)); });
    row->addWidget(picker);
    row->addStretch(1);
    m_filter = new QLineEdit(header);
    m_filter->setPlaceholderText(QStringLiteral("Filter"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setMinimumWidth(90);
    m_filter->setMaximumWidth(180);
    m_filter->setFixedWidth(160);
    row->addWidget(m_filter);
    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model.setFilter(text); });
    if (engine != DatabaseEngine::mssql) {
        m_reset = new QPushButton(QStringLiteral("Reset…"), header);
        m_reset->setToolTip(
            engine == DatabaseEngine::mysql
                ? QStringLiteral(
                      "Start the statistics over (truncates performance_schema’s statement "
                      "digests)")
                : QStringLiteral("Start the statistics over (pg_stat_statements_reset)"));
        connect(m_reset, &QPushButton::clicked, this, [this] { m_model.setConfirmReset(true); });
        row->addWidget(m_reset);
    }
    column->addWidget(header);

    m_table = new QTableView(this);
    m_table->setAccessibleName(QStringLiteral("Queries"));
    m_rows = new StatementsTableModel(m_model, engine, m_table);
    m_table->setModel(m_rows);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setSortingEnabled(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionsClickable(false);
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->setItemDelegate(new PaneCellDelegate(m_table));
    m_table->setItemDelegateForColumn(m_rows->columnOf(Column::time), new TimeDelegate(m_table));
    const struct {
        Column column;
        int minimum, ideal;
    } widths[] = {{Column::query, 160, 360},  {Column::time, 90, 120}, {Column::perCall, 56, 76},
                  {Column::calls, 44, 60},    {Column::rows, 44, 60},  {Column::reads, 50, 66},
                  {Column::database, 40, 70}, {Column::cache, 44, 56}, {Column::user, 40, 70},
                  {Column::examined, 66, 80}};
    for (const auto& w : widths) {
        if (const int c = m_rows->columnOf(w.column); c >= 0) {
            m_table->setColumnWidth(c, w.ideal);
        }
    }
    m_table->horizontalHeader()->setMinimumSectionSize(40);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The rows the menu is for: the selection when the click is on it, else that row.
        QSet<QString> ids;
        const QModelIndex clicked = m_table->indexAt(at);
        if (clicked.isValid()) {
            const QString id = clicked.data(Qt::UserRole).toString();
            if (m_model.selection().contains(id)) {
                ids = m_model.selection();
            } else {
                ids.insert(id);
            }
        }
        QMenu* menu = contextMenu(ids, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        if (menu->isEmpty()) {
            delete menu;
            return;
        }
        menu->popup(m_table->viewport()->mapToGlobal(at));
    });
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        openStatement(index.data(Qt::UserRole).toString());
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncingSelection) {
            return;
        }
        // Ids of rows the filter hides stay selected.
        QSet<QString> ids = m_model.selection();
        for (const StatementStats& r : m_rows->rows()) {
            ids.remove(r.id);
        }
        for (const QModelIndex& i : m_table->selectionModel()->selectedRows()) {
            ids.insert(i.data(Qt::UserRole).toString());
        }
        m_model.setSelection(ids);
    });
    column->addWidget(m_table, 1);

    connect(&m_model, &StatementStatsModel::changed, this, &StatementsView::sync);
    sync();
}

DatabaseEngine StatementsView::engine() const {
    return m_model.session()->profile().engine();
}

QString StatementsView::formatted(const QString& query, DatabaseEngine engine) {
    SQLFormatter::Options options;
    options.indent = QStringLiteral("  ");
    options.uppercaseKeywords = true;
    return SQLFormatter::format(query, engine.dialect(), options);
}

const StatementStats* StatementsView::statement(const QString& id) const {
    for (const StatementStats& s : m_model.statements()) {
        if (s.id == id) {
            return &s;
        }
    }
    return nullptr;
}

void StatementsView::openStatement(const QString& id) {
    const StatementStats* s = statement(id);
    if (s && m_open) {
        m_open(formatted(s->query, engine()));
    }
}

QMenu* StatementsView::contextMenu(const QSet<QString>& ids, QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (ids.isEmpty()) {
        return menu;
    }
    const StatementStats* found = statement(*ids.begin());
    if (!found) {
        return menu;
    }
    const StatementStats s = *found;
    QAction* open = menu->addAction(QStringLiteral("Open in a Query Tab"));
    open->setEnabled(bool(m_open));
    connect(open, &QAction::triggered, this, [this, id = s.id] { openStatement(id); });
    if (engine() == DatabaseEngine::mssql) {
        // Only a query hash ("0x" and hex digits) gets a plan query; anything else does
        // nothing, so no other text reaches the statement.
        const std::optional<QString> plan = MSSQLMonitor::planQuery(s.id);
        QAction* show = menu->addAction(QStringLiteral("Show Cached Plan"));
        show->setEnabled(bool(m_run));
        connect(show, &QAction::triggered, this, [this, plan] {
            if (plan && m_run) {
                m_run(*plan);
            }
        });
    }
    QAction* copy = menu->addAction(QStringLiteral("Copy Query"));
    connect(copy, &QAction::triggered, this, [query = s.query] {
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->clear();
        clipboard->setText(query);
    });
    return menu;
}

void StatementsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model.startPolling();
}

void StatementsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model.poller().stop();
}

void StatementsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlay();
}

void StatementsView::sync() {
    if (QAbstractButton* b = m_order->button(int(m_model.order())); b && !b->isChecked()) {
        b->setChecked(true);
    }
    if (m_filter->text() != m_model.filter()) {
        const QSignalBlocker block(m_filter);
        m_filter->setText(m_model.filter());
    }
    if (m_reset) {
        m_reset->setEnabled(!m_model.statements().isEmpty());
    }
    m_rows->reload();
    syncSelection();
    syncOverlay();
    syncConfirmation();
}

void StatementsView::syncSelection() {
    m_syncingSelection = true;
    QItemSelection wanted;
    const QSet<QString>& ids = m_model.selection();
    for (int r = 0; r < m_rows->rowCount(); ++r) {
        if (ids.contains(m_rows->rows()[r].id)) {
            wanted.select(m_rows->index(r, 0), m_rows->index(r, m_rows->columnCount() - 1));
        }
    }
    m_table->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    m_syncingSelection = false;
}

void StatementsView::syncOverlay() {
    const auto& availability = m_model.availability();
    const DatabaseEngine engine = this->engine();
    QString key;
    if (availability && std::holds_alternative<ServerStats::PerformanceSchemaOff>(*availability)) {
        key = QStringLiteral("off");
    } else if (const auto* missing = availability
                                         ? std::get_if<ServerStats::NotInstalled>(&*availability)
                                         : nullptr) {
        key = missing->available ? QStringLiteral("available") : QStringLiteral("absent");
    } else if (m_rows->rowCount() > 0) {
        key.clear();
    } else if (m_model.lastError()) {
        key = QStringLiteral("error:") + *m_model.lastError();
    } else if (!m_model.lastUpdated()) {
        key = QStringLiteral("progress");
    } else if (m_model.statements().isEmpty()) {
        key = QStringLiteral("empty");
    } else {
        key = QStringLiteral("nomatch");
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
    const QString chart = QStringLiteral("chart.bar.xaxis");
    if (key == u"off") {
        m_overlay = new EmptyStateView(
            QStringLiteral("performance_schema is off"), chart,
            QStringLiteral("It records how often each statement runs and how long it takes. Turn "
                           "it on with performance_schema = ON in the server’s configuration "
                           "(my.cnf), then restart the server. MariaDB leaves it off unless "
                           "asked."),
            MonitorColor::secondary(), false, nullptr, host);
    } else if (key == u"available") {
        auto* button = new QPushButton(QStringLiteral("Open Setup in a Query Tab"));
        button->setEnabled(bool(m_open));
        connect(button, &QPushButton::clicked, this, [this] {
            if (m_open) {
                m_open(QStringLiteral("-- Needs shared_preload_libraries = 'pg_stat_statements' "
                                      "(then a server restart).\n"
                                      "CREATE EXTENSION IF NOT EXISTS pg_stat_statements;"));
            }
        });
        m_overlay = new EmptyStateView(
            QStringLiteral("pg_stat_statements isn’t installed"), chart,
            QStringLiteral("It records how often each statement runs and how long it takes. It "
                           "needs shared_preload_libraries = 'pg_stat_statements' in "
                           "postgresql.conf (and a restart), then CREATE EXTENSION in this "
                           "database."),
            MonitorColor::secondary(), false, button, host);
    } else if (key == u"absent") {
        m_overlay = new EmptyStateView(
            QStringLiteral("pg_stat_statements isn’t installed"), chart,
            QStringLiteral("It records how often each statement runs and how long it takes, but "
                           "this server doesn’t have it (it ships with PostgreSQL’s contrib "
                           "modules)."),
            MonitorColor::secondary(), false, nullptr, host);
    } else if (key.startsWith(u"error:")) {
        m_overlay =
            new EmptyStateView(QStringLiteral("Couldn’t read query statistics"),
                               QStringLiteral("exclamationmark.triangle"), *m_model.lastError(),
                               MonitorColor::red(), false, nullptr, host);
    } else if (key == u"progress") {
        auto* bar = new QProgressBar(host);
        bar->setObjectName(QStringLiteral("progress"));
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(120, 8);
        m_overlay = bar;
    } else if (key == u"empty") {
        const QString message =
            engine == DatabaseEngine::mssql
                ? QStringLiteral("The plan cache is empty: SQL Server empties it when it restarts.")
                : QStringLiteral("Nothing has run ") +
                      (engine == DatabaseEngine::mysql ? QStringLiteral("on this server")
                                                       : QStringLiteral("in this database")) +
                      QStringLiteral(" since the statistics were reset.");
        m_overlay = new EmptyStateView(QStringLiteral("No statements yet"), chart, message,
                                       MonitorColor::secondary(), false, nullptr, host);
    } else {
        m_overlay = new EmptyStateView(QStringLiteral("No matches"), chart, std::nullopt,
                                       MonitorColor::secondary(), false, nullptr, host);
    }
    m_overlay->show();
    placeOverlay();
}

void StatementsView::placeOverlay() {
    if (!m_overlay) {
        return;
    }
    QWidget* host = m_table->viewport();
    m_overlay->adjustSize();
    m_overlay->move((host->width() - m_overlay->width()) / 2,
                    (host->height() - m_overlay->height()) / 2);
}

void StatementsView::syncConfirmation() {
    if (!m_model.confirmReset()) {
        if (m_confirmation && m_confirmation->isVisible()) {
            m_confirmation->close();
        }
        return;
    }
    if (m_confirmation) {
        return;
    }
    const QString source = engine() == DatabaseEngine::mysql ? QStringLiteral("performance_schema")
                                                             : QStringLiteral("pg_stat_statements");
    m_confirmation =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Reset query statistics?"),
                        QStringLiteral("Reset query statistics?"), QMessageBox::NoButton, this);
    m_confirmation->setInformativeText(
        source + QStringLiteral(" starts counting again from now, for every database on the "
                                "server."));
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* reset =
        m_confirmation->addButton(QStringLiteral("Reset"), QMessageBox::DestructiveRole);
    m_confirmation->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPointer<QPushButton> resetButton(reset);
    connect(m_confirmation, &QMessageBox::finished, this, [this, resetButton] {
        const bool chosen =
            m_confirmation && resetButton && m_confirmation->clickedButton() == resetButton.data();
        m_model.setConfirmReset(false);
        if (chosen) {
            m_model.reset();
        }
    });
    m_confirmation->open();
}

} // namespace velto
