/*
 * Shows stored statements in a dialog and hands the double-clicked one to a callback. A change of
 * the search text or the checkbox starts a short timer through keyChanged(), load() then queries
 * the store asynchronously, and setEntries() rebuilds the list from the answer. The entries and
 * the list rows are filled together in one order, so a row number indexes both. Each row keeps its
 * plain statement beside the coloured HTML, because changeEvent() colours it again when the
 * palette changes.
 */
#include "Velto/query/HistoryView.h"

#include "Velto/query/QueryViewTexts.h"
#include "Velto/query/ResultCards.h"
#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "platform/MainThread.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace velto {

namespace {

// The most entries one load asks the store for.
constexpr int kLimit = 200;
// Milliseconds between a change and its load; each further change starts the wait again.
constexpr int kPauseMs = 120;
constexpr int kShownLines = 4;

/// The statement's first lines, coloured as PostgreSQL whatever the engine.
QString colouredSQL(const QString& sql) {
    QStringList lines = sql.split(QLatin1Char('\n'));
    QString text = sql;
    bool cut = false;
    // A statement of six lines keeps its first four and gets an ellipsis after the fourth.
    // Highlighting runs on the shortened text, so the range offsets below count in that text and
    // not in the full statement.
    if (lines.size() > kShownLines) {
        lines = lines.mid(0, kShownLines);
        text = lines.join(QLatin1Char('\n'));
        cut = true;
    }
    QString html;
    qsizetype at = 0;
    for (const QTextLayout::FormatRange& range :
         SQLHighlighter::formats(text, SQLDialect::postgres)) {
        // A range starting before the end of the last one written would repeat characters. After a
        // range covering 0 to 6, one starting at 4 is dropped, and the text from 6 on is written
        // plain or by later ranges.
        if (range.start < at) {
            continue;
        }
        // Each piece is escaped on its own, after being cut out: escaping the whole text first
        // would lengthen it and shift the range offsets.
        html += text.mid(at, range.start - at).toHtmlEscaped();
        const QString piece = text.mid(range.start, range.length).toHtmlEscaped();
        const QColor colour = range.format.foreground().color();
        const bool bold = range.format.fontWeight() > QFont::Normal;
        html +=
            QStringLiteral("<span style=\"color:%1;%2\">%3</span>")
                .arg(colour.name(), bold ? QStringLiteral("font-weight:600") : QString(), piece);
        at = range.start + range.length;
    }
    html += text.mid(at).toHtmlEscaped();
    if (cut) {
        html += QStringLiteral("…");
    }
    // Line breaks are replaced only after all offsets have been used. The pre span around the
    // result keeps indentation, which rich text would otherwise collapse.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<span style=\"white-space:pre\">") + html + QStringLiteral("</span>");
}

// Goes by elapsed time, not calendar days, and rounds down: 7199 seconds give "1 hour ago", 100000
// give "yesterday", 200000 give "2 days ago" and ten days give "1 week ago". A time in the future
// yields a negative difference and reads "now".
QString relativeTime(const QDateTime& when) {
    const qint64 seconds = when.secsTo(QDateTime::currentDateTimeUtc());
    auto ago = [](qint64 n, const char* unit) {
        return QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(unit) +
               (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" ago");
    };
    if (seconds < 60) {
        return QStringLiteral("now");
    }
    if (seconds < 3600) {
        return ago(seconds / 60, "minute");
    }
    if (seconds < 86400) {
        return ago(seconds / 3600, "hour");
    }
    if (seconds < 86400 * 7) {
        return seconds < 86400 * 2 ? QStringLiteral("yesterday") : ago(seconds / 86400, "day");
    }
    return ago(seconds / (86400 * 7), "week");
}

QWidget* makeRow(const QueryHistory::Entry& entry, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);
    auto* sql = new QLabel(colouredSQL(entry.sql), row);
    // changeEvent() finds the statement labels by this name and recolours them from the "sql"
    // property, since the label's own text is HTML.
    sql->setObjectName(QStringLiteral("statement"));
    sql->setProperty("sql", entry.sql);
    sql->setTextFormat(Qt::RichText);
    sql->setFont(Typography::monospaced(*sql));
    // Mouse events pass through the label, so that a double-click on the statement can reach the
    // list.
    sql->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(sql);
    auto* status = new QHBoxLayout();
    status->setSpacing(8);
    const QString symbol =
        entry.succeeded ? QStringLiteral("checkmark.circle") : QStringLiteral("xmark.octagon");
    auto* mark = new QLabel(row);
    const QColor markTint = markColour(entry.succeeded ? QueryViewTexts::MarkColour::green
                                                       : QueryViewTexts::MarkColour::red,
                                       row->palette());
    showSymbol(*mark, symbol, readableTint(markTint), 13);
    status->addWidget(mark);
    QString line = relativeTime(entry.executedAt);
    const QString rows = QueryViewTexts::historyRowsText(entry.rows);
    // An empty rows text adds nothing, not even the separating space.
    if (!rows.isEmpty()) {
        line += QLatin1Char(' ') + rows;
    }
    auto* when = new QLabel(line, row);
    when->setFont(Typography::footnote(*when));
    Palette::tint(*when, Palette::secondary(*row));
    status->addWidget(when);
    status->addStretch(1);
    layout->addLayout(status);
    return row;
}

} // namespace

HistoryView::HistoryView(QueryHistory& history, QUuid profileID, SQLDialect dialect,
                         std::function<void(const QString&)> insert, QWidget* parent)
    : QDialog(parent), m_history(history), m_profileID(profileID), m_dialect(dialect),
      m_insert(std::move(insert)), m_pause(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Query History"));
    setFixedSize(640, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(14, 14, 14, 14);
    auto* glass = new QLabel(this);
    showSymbol(
        *glass, QStringLiteral("magnifyingglass"),
        [](const QPalette& p) { return p.color(QPalette::WindowText); }, 14);
    header->addWidget(glass);
    m_search = new QLineEdit(this);
    m_search->setFrame(false);
    m_search->setPlaceholderText(QStringLiteral("Search history"));
    m_search->setAccessibleName(m_search->placeholderText());
    QFont title = m_search->font();
    title.setPointSizeF(title.pointSizeF() * 1.25);
    m_search->setFont(title);
    header->addWidget(m_search, 1);
    m_all = new QCheckBox(QStringLiteral("All connections"), this);
    header->addWidget(m_all);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    auto* middle = new QWidget(this);
    auto* stack = new QGridLayout(middle);
    stack->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget(middle);
    m_list->setAccessibleName(QStringLiteral("History"));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFocusPolicy(Qt::NoFocus);
    // The list and the empty-state panel share one grid cell, so the panel lies over the list and
    // hiding it uncovers the rows.
    stack->addWidget(m_list, 0, 0);
    m_empty = new QWidget(middle);
    auto* empty = new QVBoxLayout(m_empty);
    empty->addStretch(1);
    m_emptySymbol = new QLabel(m_empty);
    m_emptyTitle = new QLabel(m_empty);
    m_emptyMessage = new QLabel(m_empty);
    QFont big = m_emptySymbol->font();
    big.setPointSizeF(big.pointSizeF() * 2.4);
    m_emptySymbol->setFont(big);
    QFont bold = m_emptyTitle->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    m_emptyTitle->setFont(bold);
    for (QLabel* label : {m_emptySymbol, m_emptyTitle, m_emptyMessage}) {
        label->setAlignment(Qt::AlignCenter);
        if (label != m_emptyTitle) {
            Palette::tint(*label, Palette::secondary(*this));
        }
        empty->addWidget(label);
    }
    m_emptyMessage->setWordWrap(true);
    empty->addStretch(1);
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(m_empty, 0, 0);
    layout->addWidget(middle, 1);

    layout->addWidget(divider(this));
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(12, 12, 12, 12);
    auto* hint = new QLabel(QStringLiteral("Double-click to insert into the editor"), this);
    Palette::tint(*hint, Palette::secondary(*this));
    footer->addWidget(hint);
    footer->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    // Return presses Done and so closes the dialog without inserting anything.
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(m_done);
    layout->addLayout(footer);

    m_pause->setSingleShot(true);
    m_pause->setInterval(kPauseMs);
    connect(m_pause, &QTimer::timeout, this, &HistoryView::load);
    connect(m_search, &QLineEdit::textChanged, this, &HistoryView::keyChanged);
    connect(m_all, &QCheckBox::toggled, this, &HistoryView::keyChanged);
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { activate(m_list->row(item)); });
    // Gives the dialog a complete empty state until the first answer arrives; the timer started
    // next brings the first real load.
    setEntries({});
    m_pause->start();
}

QString HistoryView::emptyTitle() const {
    // isHidden() tells whether the panel itself was hidden, so the answer also holds before the
    // dialog is on screen, when isVisible() would be false in either case.
    return m_empty->isHidden() ? QString() : m_emptyTitle->text();
}

// Ignores a row outside the current entries. The text is adapted for this dialog's dialect and
// inserted before the dialog closes; without a callback the dialog just closes.
void HistoryView::activate(int row) {
    if (row < 0 || row >= m_entries.size()) {
        return;
    }
    const QString text = QueryViewTexts::historyInsertText(m_entries[row].sql, m_dialect);
    if (m_insert) {
        m_insert(text);
    }
    accept();
}

void HistoryView::keyChanged() {
    // A task still pausing is cut short and loads at once; the new one pauses again.
    if (m_pause->isActive()) {
        // load() reads the field as it is now. Typing "a" and then "b" 50 ms later loads "ab" at
        // once, and again when the restarted pause ends.
        load();
    }
    m_pause->start();
}

void HistoryView::load() {
    // No profile stands for all connections; otherwise the query is limited to this dialog's
    // profile.
    const std::optional<QUuid> profile =
        m_all->isChecked() ? std::nullopt : std::optional<QUuid>(m_profileID);
    // The dialog may be deleted before the store answers. The continuation runs in the main thread
    // context, where widgets live, and drops the answer if the pointer has become null.
    QPointer<HistoryView> self(this);
    m_history.entries(profile, m_search->text(), kLimit)
        .then(mainThreadContext(), [self](QList<QueryHistory::Entry> entries) {
            if (self) {
                self->setEntries(std::move(entries));
            }
        });
}

void HistoryView::setEntries(QList<QueryHistory::Entry> entries) {
    // Replaced before the rows are built from it, in the same order, which activate() relies on
    // when it turns a row into an entry.
    m_entries = std::move(entries);
    // Counts every fill of the list, including the constructor's empty one.
    ++m_loads;
    m_list->clear();
    for (const QueryHistory::Entry& entry : m_entries) {
        auto* item = new QListWidgetItem(m_list);
        // The row is a widget: its statement is what assistive technology reads.
        item->setData(Qt::AccessibleTextRole, entry.sql);
        QWidget* row = makeRow(entry, m_list);
        // The list does not measure a row's widget by itself; without this hint each row would get
        // the height of an item with no text.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
    // The symbol and texts follow the current search text and are set on every fill, though the
    // panel shows only when there are no entries.
    const QueryViewTexts::EmptyState state = QueryViewTexts::historyEmptyState(m_search->text());
    showSymbol(*m_emptySymbol, state.symbol, readableTint(Palette::secondary(*this)),
               QFontInfo(m_emptySymbol->font()).pixelSize());
    m_emptyTitle->setText(state.title);
    m_emptyMessage->setText(state.message);
    m_empty->setVisible(m_entries.isEmpty());
    // Emitted last, so a listener finds the entries, the rows and the empty state already in
    // agreement.
    emit entriesChanged();
}

void HistoryView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The statements' colours are the appearance's of the moment they were coloured.
    if (event->type() == QEvent::PaletteChange) {
        for (QLabel* sql : findChildren<QLabel*>(QStringLiteral("statement"))) {
            sql->setText(colouredSQL(sql->property("sql").toString()));
        }
    }
}

} // namespace velto
