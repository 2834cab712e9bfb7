/*
 * Shows statement statistics as a table pane whose state lives in a StatementStatsModel. Input
 * runs one way: the order picker, filter, reset button and row selection only call the model's
 * setters. The model's changed signal then brings sync(), which writes order, filter, rows and
 * selection back into the widgets, and after that the overlay and the reset question. The column
 * set and the presence of the reset button are decided once, from the capabilities read at
 * construction. Statements are addressed by id and looked up again when needed, because polling
 * can replace the list at any time.
 */
#include "Velto/monitor/StatementsView.h"
#include "VeltoUI/style/StyleWidgets.h"

#include "Velto/app/CellText.h"
#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/PaneOverlay.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/valuetext/ValueFormatting.h"
#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/QuestionBox.h"
#include "VeltoUI/style/RowColours.h"
#include "sql/analysis/SQLFormatter.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace velto {

namespace {

using Column = StatementsTableModel::Column;

/// Calls or rows of one statement per call or per row: the divisor is 1 below 2.
double perUnit(double total, int64_t divisor) {
    // Zero calls or rows would otherwise divide by zero. A total of 50 over 4 gives 12.5, and over
    // 0 it stays 50.
    return total / double(divisor < 2 ? 1 : divisor);
}

/// 0 to 1 decimals in the user's locale: "2", "2.5".
QString upToOneDecimal(double value) {
    const QLocale locale;
    // Rounding comes before the choice of decimals, so the choice rests on the value that is
    // shown: 2.04 becomes 2.0 and prints as "2", while 2.46 becomes 2.5 and keeps its decimal.
    const double rounded = std::round(value * 10) / 10;
    return locale.toString(rounded, 'f', rounded == std::trunc(rounded) ? 0 : 1);
}

// Takes a double so that counts and averages share one path. The 'f' format keeps large values out
// of exponent notation.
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
        // The text is taken out before paintCell() gets the option, because it is drawn further
        // down, to the right of the bar, and must not appear at the cell's left edge as well.
        opt.text.clear();
        paintCell(painter, opt);
        const QRect r = option.rect.adjusted(4, 0, -4, 0);
        painter->save();
        // QRect's centre is a whole pixel, so half a pixel is added to reach the true middle: a
        // row from 0 to 20 has its centre at 10 and its middle at 10.5.
        ShareBar::paint(*painter, QPointF(r.left(), r.center().y() + 0.5),
                        index.data(StatementsTableModel::shareRole).toDouble());
        painter->setFont(opt.font);
        painter->setPen(RowColours::text(option));
        // The text begins 6 px after the bar's full track, not after its filled part, so durations
        // line up down the column whatever their share.
        const QRect textRect = r.adjusted(int(ShareBar::trackWidth) + 6, 0, 0, 0);
        // A duration that fits is drawn from the kept line; only one too long is measured
        // and cut again.
        QStyleOptionViewItem duration = opt;
        duration.text = text;
        duration.displayAlignment = Qt::AlignVCenter | Qt::AlignLeft;
        if (textAdvance(duration) <= textRect.width()) {
            const QTextLayout* kept = line(duration, textRect.width());
            // A text layout draws from its top left corner, so the vertical centring is worked out
            // here. The fixed left-to-right direction keeps the text beside the bar in a
            // right-to-left interface too.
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

namespace {

using Cell = TableColumn<StatementStats>;

// Looked up on each call instead of being stored, so a colour from an earlier application palette
// is never reused.
QColor secondary() {
    return Palette::secondary(QApplication::palette());
}

int64_t pages(const StatementStats& row) {
    return row.sharedHit + row.sharedRead;
}

double readsPerCall(const StatementStats& row) {
    return perUnit(double(pages(row)), row.calls);
}

// A missing count is treated as 0 here, so a caller that must tell missing from zero tests
// rowsExamined itself. 50,000 rows examined for 200 returned give 250; for none returned they give
// 50,000.
double examinedPerRow(const StatementStats& row) {
    return perUnit(double(row.rowsExamined.value_or(0)), row.rows);
}

// The key is stored as the column's int id, the same number StatementsTableModel::columnOf() looks
// up. Right alignment puts the digits of one column under each other.
Cell numberColumn(Column key, const char* title, std::function<QString(const StatementStats&)> text,
                  int width) {
    Cell cell{int(key), QString::fromUtf8(title), std::move(text)};
    cell.alignment = Qt::AlignRight | Qt::AlignVCenter;
    cell.width = width;
    return cell;
}

// Query has to stay first, since the view stretches section 0. Exactly one of Reads, Examined and
// Cache follows the common columns, depending on what the server can report, and the owner column
// closes the row. The functions stored in the cells outlive this call, so none of them may hold a
// reference to the capabilities.
QList<Cell> statementColumns(const ServerMonitor::Capabilities& can) {
    Cell query{int(Column::query), QStringLiteral("Query"),
               [](const StatementStats& r) { return singleLinePreview(r.query); }};
    // The cell shows a one-line preview, and the tooltip adds the original line breaks but stops
    // at 2,000 characters, so a huge statement can't fill the screen.
    query.toolTip = [](const StatementStats& r) { return r.query.left(2000); };
    query.monospaced = true;
    query.width = 360;
    Cell time{int(Column::time), QStringLiteral("Time"),
              [](const StatementStats& r) { return millisecondsText(r.totalTime); }};
    // The scope is captured by value because the tooltip is asked for long after this function has
    // returned. The share is a fraction: 0.256 reads as 25.6%.
    time.toolTip = [scope = can.statementsScope](const StatementStats& r) -> QString {
        return QLocale().toString(r.share * 100, 'f', 1) + QStringLiteral("% of ") + scope +
               QStringLiteral(" time");
    };
    // TimeDelegate reads the share through this role to size its bar. Without it the delegate
    // would get an invalid QVariant, which converts to 0.
    time.roles.insert(StatementsTableModel::shareRole,
                      [](const StatementStats& r) { return QVariant(r.share); });
    time.width = 120;
    Cell perCall = numberColumn(
        Column::perCall, "Per call",
        [](const StatementStats& r) { return millisecondsText(r.meanTime); }, 76);
    Cell calls = numberColumn(
        Column::calls, "Calls",
        [](const StatementStats& r) { return ValueFormatting::abbreviatedCount(r.calls); }, 60);
    Cell rows = numberColumn(
        Column::rows, "Rows",
        [](const StatementStats& r) { return ValueFormatting::abbreviatedCount(r.rows); }, 60);
    rows.toolTip = [](const StatementStats& r) -> QString {
        return upToOneDecimal(perUnit(double(r.rows), r.calls)) + QStringLiteral(" per call");
    };
    QList<Cell> columns{query, time, perCall, calls, rows};
    switch (can.statementReads) {
    case ServerMonitor::StatementReads::pageReads: {
        Cell reads = numberColumn(
            Column::reads, "Reads",
            [](const StatementStats& r) { return ValueFormatting::abbreviatedCount(pages(r)); },
            66);
        reads.toolTip = [](const StatementStats& r) -> QString {
            return QStringLiteral("Pages read: ") + wholeNumber(double(pages(r))) +
                   QStringLiteral(" (") + wholeNumber(double(r.sharedRead)) +
                   QStringLiteral(" from disk), ") + wholeNumber(readsPerCall(r)) +
                   QStringLiteral(" per call");
        };
        // Both limits must be passed, so neither a rare heavy statement nor a frequent light one
        // stands out. 20,000 pages over 100 calls are 200 per call and turn orange; the same pages
        // over 1,000 calls are 20 per call and don't, nor does a single call that read 5,000.
        reads.color = [](const StatementStats& r) {
            return readsPerCall(r) > 100 && pages(r) > 10000 ? Palette::orange() : secondary();
        };
        columns << reads;
        break;
    }
    case ServerMonitor::StatementReads::rowsExamined: {
        Cell examined = numberColumn(
            Column::examined, "Examined",
            [](const StatementStats& r) {
                return ValueFormatting::abbreviatedCount(r.rowsExamined.value_or(0));
            },
            80);
        examined.toolTip = [](const StatementStats& r) -> QString {
            return QStringLiteral("Rows looked at: ") + upToOneDecimal(examinedPerRow(r)) +
                   QStringLiteral(" for every row returned or changed");
        };
        // The optional is tested before it is dereferenced, and a missing count keeps the quiet
        // colour. 50,000 rows examined for 200 returned are 250 each and turn orange; for 1,000
        // returned they are 50 each and don't.
        examined.color = [](const StatementStats& r) {
            return r.rowsExamined && *r.rowsExamined > 10000 && examinedPerRow(r) > 100
                       ? Palette::orange()
                       : secondary();
        };
        columns << examined;
        break;
    }
    case ServerMonitor::StatementReads::cacheHits: {
        Cell cache = numberColumn(
            Column::cache, "Cache",
            [](const StatementStats& r) -> QString {
                // A statement without a ratio gets a blank cell, which keeps it apart from one
                // whose ratio really is 0%.
                const std::optional<double> hit = r.hitRatio();
                return hit ? QLocale().toString(std::round(*hit * 100), 'f', 0) + QLatin1Char('%')
                           : QString();
            },
            56);
        cache.toolTip = [](const StatementStats& r) -> QString {
            return QStringLiteral("Pages found in shared buffers: ") +
                   wholeNumber(double(r.sharedHit)) + QStringLiteral(" hit, ") +
                   wholeNumber(double(r.sharedRead)) + QStringLiteral(" read");
        };
        // The limit is applied to the unrounded ratio, so 0.896 is orange although its cell reads
        // 90%.
        cache.color = [](const StatementStats& r) {
            const std::optional<double> hit = r.hitRatio();
            return hit && *hit < 0.9 ? Palette::orange() : secondary();
        };
        columns << cache;
        break;
    }
    }
    // MySQL's and SQL Server's rows keep the database where PostgreSQL's keep the user.
    Cell owner{int(can.statementsByDatabase ? Column::database : Column::user),
               can.statementsByDatabase ? QStringLiteral("Database") : QStringLiteral("User"),
               [](const StatementStats& r) { return r.user; }};
    owner.color = [](const StatementStats&) { return secondary(); };
    owner.width = 70;
    columns << owner;
    return columns;
}

} // namespace

StatementsTableModel::StatementsTableModel(StatementStatsModel& model, QObject* parent)
    : ColumnTable(
          statementColumns(model.capabilities()),
          [](const StatementStats& r) { return QVariant(r.id); }, parent),
      m_model(model) {
    // Set directly, without setRows(), because no view can be attached to the table while it is
    // being constructed.
    m_rows = model.visibleStatements();
}

void StatementsTableModel::reload() {
    setRows(m_model.visibleStatements());
}

// ---- View ----

StatementsView::StatementsView(std::shared_ptr<StatementStatsModel> model, OpenQueryTab open,
                               RunQueryTab run, QWidget* parent)
    : PolledTablePane(model, parent), m_keep(std::move(model)), m_model(*m_keep),
      m_open(std::move(open)), m_run(std::move(run)) {
    // m_keep holds a share of the model for as long as m_model refers to it. It is declared before
    // m_model, so it is filled first, and the reference is taken from it.
    const ServerMonitor::Capabilities can = m_model.capabilities();
    QWidget* headerRow = header()->parentWidget();
    auto* picker = new QWidget(headerRow);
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
        // One order of three: read as radio buttons, chosen by the arrow keys too.
        auto* segment = new SegmentButton(title, picker);
        // The button's id is the enum value itself. The toggle handler casts it back to an order,
        // and sync() uses it to find the button for the model's order.
        m_order->addButton(segment, int(order));
        segments->addWidget(segment);
    }
    m_order->setExclusive(true);
    // Toggled, not clicked: a reader's toggle action checks a choice without a click.
    connect(m_order, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // An exclusive group reports two toggles per choice. The one for the button being released
        // comes with false and must not set the order.
        if (checked) {
            m_model.setOrder(ServerStats::StatementOrder(id));
        }
    });
    header()->addWidget(picker);
    header()->addStretch(1);
    m_picker = picker;
    // Where the row can't hold the switch whole, it stands on its own line above the row: a
    // pane of 312 px squeezed its segments to "al Tir | e per | Calls".
    m_pickerLine = new QWidget(this);
    auto* pickerLine = new QHBoxLayout(m_pickerLine);
    pickerLine->setContentsMargins(12, 12, 12, 0);
    pickerLine->addStretch(1);
    m_pickerLine->hide();
    // Placed at the top of the pane's column but hidden. It stays without the picker until
    // fitHeader() finds the row too narrow.
    column()->insertWidget(0, m_pickerLine);
    m_filter = searchField(QStringLiteral("Filter"), headerRow);
    m_filter->setMinimumWidth(90);
    m_filter->setMaximumWidth(180);
    m_filter->setFixedWidth(160);
    header()->addWidget(m_filter);
    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model.setFilter(text); });
    // m_reset stays null where the server offers no reset, so fitHeader() and sync() test it
    // before use.
    if (can.resetHelp) {
        m_reset = new QPushButton(QStringLiteral("Reset…"), headerRow);
        m_reset->setToolTip(*can.resetHelp);
        // The click only raises a flag in the model. syncConfirmation() opens the question, and
        // nothing is reset before it has been answered.
        connect(m_reset, &QPushButton::clicked, this, [this] { m_model.setConfirmReset(true); });
        header()->addWidget(m_reset);
    }

    m_rows = new StatementsTableModel(m_model);
    QTableView* view = addTable(m_rows, QStringLiteral("Queries"));
    view->horizontalHeader()->setStretchLastSection(false);
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    view->setItemDelegate(new PaneCellDelegate(view));
    // A column's own delegate takes precedence over the view's general one. The position is looked
    // up by key instead of being written as a number, so it follows the order chosen in
    // statementColumns().
    view->setItemDelegateForColumn(m_rows->columnOf(Column::time), new TimeDelegate(view));
    view->horizontalHeader()->setMinimumSectionSize(40);

    connect(&m_model, &StatementStatsModel::changed, this, &StatementsView::sync);
    // The model may already hold rows, a filter or an order when the pane is made, and it won't
    // signal those again, so they are shown right away.
    sync();
}

void StatementsView::resizeEvent(QResizeEvent* event) {
    PolledTablePane::resizeEvent(event);
    fitHeader();
}

// Adds up the least width at which picker, filter and reset button stand side by side. With
// margins of 12 and 12, a picker of 240, a spacing of 8, a filter of 160 and a button of 70, that
// is 24 + 240 + 168 + 78 = 510. A pane 510 px wide keeps one row, and at 509 the picker moves up.
void StatementsView::fitHeader() {
    const QMargins margins = header()->contentsMargins();
    int row = margins.left() + m_picker->sizeHint().width() + margins.right();
    for (QWidget* w : {static_cast<QWidget*>(m_filter), static_cast<QWidget*>(m_reset)}) {
        if (w) {
            row += header()->spacing() + std::max(w->minimumWidth(), w->minimumSizeHint().width());
        }
    }
    const bool inRow = width() >= row;
    auto* line = static_cast<QHBoxLayout*>(m_pickerLine->layout());
    // A negative index means the picker stands in the header now. If that is also where it
    // belongs, or it is on its own line and belongs there, nothing moves, so an ordinary resize
    // doesn't reparent widgets.
    if (inRow == (line->indexOf(m_picker) < 0)) {
        return;
    }
    if (inRow) {
        line->removeWidget(m_picker);
        m_picker->setParent(header()->parentWidget());
        header()->insertWidget(0, m_picker);
    } else {
        header()->removeWidget(m_picker);
        m_picker->setParent(m_pickerLine);
        line->insertWidget(0, m_picker);
    }
    // setParent() hides a widget, so the picker has to be shown again after either move.
    m_picker->show();
    m_pickerLine->setVisible(!inRow);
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

// Searches all loaded statements, so one hidden by the filter is found too. The result points into
// the list and is good only until the list is replaced: use it at once or copy the statement.
const StatementStats* StatementsView::statement(const QString& id) const {
    for (const StatementStats& s : m_model.statements()) {
        if (s.id == id) {
            return &s;
        }
    }
    return nullptr;
}

// Looks the id up at the moment of opening. If a poll has dropped the statement since the menu or
// row was shown, nothing is opened.
void StatementsView::openStatement(const QString& id) {
    const StatementStats* s = statement(id);
    if (s && m_open) {
        m_open(formatted(s->query, engine()));
    }
}

void StatementsView::rowActivated(const QVariant& id) {
    openStatement(id.toString());
}

// Takes the visible rows out of the model's selection and puts the view's choice in. With a, b and
// c selected, b, c and d visible and only d now marked, a remains and d joins it, which gives a
// and d.
void StatementsView::selectionEdited(const QVariantList& selected) {
    // Ids of rows the filter hides stay selected.
    QSet<QString> ids = m_model.selection();
    for (const StatementStats& r : m_rows->rows()) {
        ids.remove(r.id);
    }
    m_model.setSelection(ids.unite(textIds(selected)));
}

QMenu* StatementsView::rowMenu(const QVariant& id, bool onSelection) {
    return contextMenu(menuIds(m_model.selection(), id.toString(), onSelection), this);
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
    // Copied because polling goes on while the menu is being filled and shown, and the pointer
    // would not survive a new list.
    const StatementStats s = *found;
    QAction* open = menu->addAction(QStringLiteral("Open in a Query Tab"));
    open->setEnabled(bool(m_open));
    connect(open, &QAction::triggered, this, [this, id = s.id] { openStatement(id); });
    if (m_model.capabilities().cachedPlans) {
        // Only a query hash ("0x" and hex digits) gets a plan query; anything else does
        // nothing, so no other text reaches the statement.
        const std::optional<QString> plan = m_model.planQuery(s.id);
        QAction* show = menu->addAction(QStringLiteral("Show Cached Plan"));
        show->setEnabled(bool(m_run));
        // m_run is tested again when the action fires, since setRunQueryTab() can replace it after
        // the menu was built. The plan text is fixed at the time the menu is made.
        connect(show, &QAction::triggered, this, [this, plan] {
            if (plan && m_run) {
                m_run(*plan);
            }
        });
    }
    QAction* copy = menu->addAction(QStringLiteral("Copy Query"));
    // Captures the text itself, not the id, so the copy works even if the statement has left the
    // list by then.
    connect(copy, &QAction::triggered, this, [query = s.query] {
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->clear();
        clipboard->setText(query);
    });
    return menu;
}

void StatementsView::sync() {
    // Touches the picker only if it disagrees with the model. Checking a button sets off
    // idToggled, which merely hands the model the order it already has.
    if (QAbstractButton* b = m_order->button(int(m_model.order())); b && !b->isChecked()) {
        b->setChecked(true);
    }
    // While the user types, the texts are equal and the field is left alone; setText() would move
    // the cursor to the end. When they differ, the blocker keeps the new text from going back to
    // the model as an edit.
    if (m_filter->text() != m_model.filter()) {
        const QSignalBlocker block(m_filter);
        m_filter->setText(m_model.filter());
    }
    if (m_reset) {
        // Depends on all loaded statements, not the visible ones, so a filter without matches
        // leaves the button enabled.
        m_reset->setEnabled(!m_model.statements().isEmpty());
    }
    const QSet<QString>& ids = m_model.selection();
    showRows([this] { m_rows->reload(); },
             [&](const QVariant& id) { return ids.contains(id.toString()); });
    // Must follow showRows(), because the choice of overlay depends on the row count after the
    // reload.
    syncOverlay();
    syncConfirmation();
}

// The order of the tests is the order of precedence. A missing statistics source comes before
// everything. Rows come before an error, so a failed poll leaves the earlier rows in view. Then
// come the error, a first read still under way, and a list that is empty. What remains is
// statements that are loaded but all filtered out, such as 40 loaded and none visible.
void StatementsView::syncOverlay() {
    const auto& availability = m_model.availability();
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
        // The message is part of the key, so a different error gives a different key.
        key = QStringLiteral("error:") + *m_model.lastError();
    } else if (!m_model.lastUpdated()) {
        key = QStringLiteral("progress");
    } else if (m_model.statements().isEmpty()) {
        key = QStringLiteral("empty");
    } else {
        key = QStringLiteral("nomatch");
    }
    const QString chart = QStringLiteral("chart.bar.xaxis");
    // The builder refers to key and chart by reference, so it may only run while setOverlay() is
    // running and must not be stored.
    setOverlay(key, [&](QWidget* host) -> QWidget* {
        if (key == u"off") {
            return new EmptyStateView(
                QStringLiteral("performance_schema is off"), chart,
                QStringLiteral("It records how often each statement runs and how long it takes. "
                               "Turn it on with performance_schema = ON in the server’s "
                               "configuration (my.cnf), then restart the server. MariaDB leaves "
                               "it off unless asked."),
                secondary(), false, nullptr, host);
        }
        if (key == u"available") {
            auto* button = new QPushButton(QStringLiteral("Open Setup in a Query Tab"));
            button->setEnabled(bool(m_open));
            connect(button, &QPushButton::clicked, this, [this] {
                if (m_open) {
                    m_open(QStringLiteral("-- Needs shared_preload_libraries = "
                                          "'pg_stat_statements' (then a server restart).\n"
                                          "CREATE EXTENSION IF NOT EXISTS pg_stat_statements;"));
                }
            });
            return new EmptyStateView(
                QStringLiteral("pg_stat_statements isn’t installed"), chart,
                QStringLiteral("It records how often each statement runs and how long it takes. "
                               "It needs shared_preload_libraries = 'pg_stat_statements' in "
                               "postgresql.conf (and a restart), then CREATE EXTENSION in this "
                               "database."),
                secondary(), false, button, host);
        }
        if (key == u"absent") {
            return new EmptyStateView(
                QStringLiteral("pg_stat_statements isn’t installed"), chart,
                QStringLiteral("It records how often each statement runs and how long it takes, "
                               "but this server doesn’t have it (it ships with PostgreSQL’s "
                               "contrib modules)."),
                secondary(), false, nullptr, host);
        }
        if (key.startsWith(u"error:")) {
            return new EmptyStateView(QStringLiteral("Couldn’t read query statistics"),
                                      QStringLiteral("exclamationmark.triangle"),
                                      *m_model.lastError(), Palette::red(), false, nullptr, host);
        }
        if (key == u"progress") {
            return PaneOverlay::progressBar(host);
        }
        if (key == u"empty") {
            return new EmptyStateView(QStringLiteral("No statements yet"), chart,
                                      m_model.capabilities().noStatementsText, secondary(), false,
                                      nullptr, host);
        }
        return new EmptyStateView(QStringLiteral("No matches"), chart, std::nullopt, secondary(),
                                  false, nullptr, host);
    });
}

// Brings the question box in line with the model's flag. Called from every sync(), so it has to do
// nothing when the two already agree.
void StatementsView::syncConfirmation() {
    if (!m_model.confirmReset()) {
        // A box the user has just answered is hidden before its finished signal arrives. The
        // visibility test keeps it from being closed a second time when the handler below lowers
        // the flag.
        if (m_confirmation && m_confirmation->isVisible()) {
            m_confirmation->close();
        }
        return;
    }
    // The model can signal repeatedly while the question is open, and each signal leads here. Only
    // the first may create a box.
    if (m_confirmation) {
        return;
    }
    const QString source = m_model.capabilities().statisticsSource;
    m_confirmation = questionBox(
        QMessageBox::Warning, QStringLiteral("Reset query statistics?"),
        source + QStringLiteral(" starts counting again from now, for every database on the "
                                "server."),
        QMessageBox::NoButton, this);
    // Deletion clears the QPointer m_confirmation, which lets the next request past the test
    // above.
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* reset =
        m_confirmation->addButton(QStringLiteral("Reset"), QMessageBox::DestructiveRole);
    QPushButton* cancel =
        m_confirmation->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Both Return and Escape lead to Cancel, so the counters are reset only by choosing Reset
    // deliberately.
    m_confirmation->setDefaultButton(cancel);
    m_confirmation->setEscapeButton(cancel);
    QPointer<QPushButton> resetButton(reset);
    connect(m_confirmation, &QMessageBox::finished, this, [this, resetButton] {
        const bool chosen =
            m_confirmation && resetButton && m_confirmation->clickedButton() == resetButton.data();
        // The answer is read first, while the box still exists. The flag is lowered before
        // reset(), so a sync set off by the reset doesn't find the question still wanted.
        m_model.setConfirmReset(false);
        if (chosen) {
            m_model.reset();
        }
    });
    // open() returns at once and leaves the event loop running, so polling continues and the
    // answer arrives through finished.
    m_confirmation->open();
}

} // namespace velto
