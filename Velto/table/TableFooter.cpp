/*
 * Builds the footer's widgets once and afterwards only changes their text, visibility and enabled
 * state. A click calls the model, the model's change signals lead to refresh(), and refresh()
 * reads the whole state again, so no button updates the footer itself. The wording comes from
 * static functions that depend only on their arguments. The statement panel is a separate popup
 * that takes its text when opened and reports its closing through a callback, which keeps the open
 * flag right.
 */
#include "Velto/table/TableFooter.h"

#include "Velto/query/QueryViewTexts.h"
#include "VeltoUI/pending/CapsuleRow.h"
#include "VeltoUI/pending/PendingStyle.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace velto {

namespace {

/// A capsule of the footer: the shared translucent capsule behind a row of elements.
class FooterCapsule : public QWidget {
public:
    // The fixed height makes both capsules equally tall whatever they hold. Padding applies to the
    // left and right only; the elements are centred vertically.
    FooterCapsule(int spacing, int padding, QWidget* parent) : QWidget(parent) {
        setFixedHeight(34);
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(padding, 0, padding, 0);
        m_row->setSpacing(spacing);
        m_row->setAlignment(Qt::AlignVCenter);
    }
    QHBoxLayout* row() const { return m_row; }

protected:
    void paintEvent(QPaintEvent*) override { PendingStyle::paintCapsule(*this, 0.92); }

private:
    QHBoxLayout* m_row;
};

/// The statement panel: the page's SQL and its parameters, selectable. Tells its owner
/// when it closes, however it was closed.
class SQLPreview : public QFrame {
public:
    SQLPreview(const std::optional<BoundStatement>& statement, std::function<void()> closed,
               QWidget* parent)
        : QFrame(parent, Qt::Popup), m_closed(std::move(closed)) {
        // The panel deletes itself once closed, so its owner must hold it through a guarded
        // pointer.
        setAttribute(Qt::WA_DeleteOnClose);
        // The click that closes the panel on the show-query button must not open it again.
        setAttribute(Qt::WA_NoMouseReplay);
        setFrameShape(QFrame::StyledPanel);
        setMinimumWidth(360);
        setMaximumWidth(640);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(8);
        auto* sql = new QLabel(StatusCapsule::previewSQL(statement), this);
        sql->setObjectName(QStringLiteral("sql"));
        sql->setFont(Typography::monospaced(*this));
        // Plain text keeps a "<" in the statement from being read as markup; the parameter label
        // below needs this even more, as it shows data values.
        sql->setTextFormat(Qt::PlainText);
        sql->setWordWrap(true);
        sql->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        column->addWidget(sql);
        const QStringList parameters = StatusCapsule::previewParameters(statement);
        // Without parameters neither the divider nor the second label is created, so looking them
        // up by object name finds nothing.
        if (!parameters.isEmpty()) {
            QFrame* line = divider(this);
            line->setObjectName(QStringLiteral("divider"));
            column->addWidget(line);
            auto* lines = new QLabel(parameters.join(QLatin1Char('\n')), this);
            lines->setObjectName(QStringLiteral("parameters"));
            lines->setFont(Typography::monospaced(*this, 0.92));
            lines->setTextFormat(Qt::PlainText);
            lines->setWordWrap(true);
            lines->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
            Palette::tint(*lines, Palette::secondary(*this));
            column->addWidget(lines);
        }
        // As wide as the longest line wants, within 360 to 640, the text wrapping inside.
        int widest = 0;
        // Measures the unwrapped lines of both labels, each in its own font, as the parameters are
        // set smaller than the SQL. The labels must have their final text and font by now.
        for (QLabel* label : findChildren<QLabel*>()) {
            const QFontMetrics metrics(label->font());
            for (const QString& line : label->text().split(QLatin1Char('\n'))) {
                widest = std::max(widest, metrics.horizontalAdvance(line));
            }
        }
        // The 28 is the left and right margin of 14 each, and 4 is slack. A widest line of 200
        // gives 232, raised to 360; 500 gives 532; 900 gives 932, cut to 640.
        setFixedWidth(std::clamp(widest + 28 + 4, 360, 640));
    }

protected:
    // Hiding is the step common to a click outside, the Escape key and close(), so the owner is
    // told from here. The exchange empties the callback before calling it, so a second hide event
    // cannot report again.
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        if (auto closed = std::exchange(m_closed, {})) {
            closed();
        }
    }

private:
    std::function<void()> m_closed;
};

QLabel* spinner(QWidget* parent) {
    auto* label = new QLabel(parent);
    // A still picture, not an animation; showing and hiding the label is what signals progress.
    // Having no text, it needs the accessible name below.
    label->setPixmap(SymbolIcon::pixmap(QStringLiteral("circle.dotted"), QColor(), 14));
    label->setAccessibleName(QStringLiteral("Loading"));
    return label;
}

QPushButton* linkButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    Palette::tintAsLink(*button);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
    return button;
}

} // namespace

// The order of construction matters in places: the paging capsule must exist before pagingButton()
// is called, and every element must exist before refresh() runs at the end.
StatusCapsule::StatusCapsule(TableBrowserModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    // The callout size throughout.
    QFont callout = font();
    // Set before the children are created, which inherit it: a base size of 10 points becomes 9.2.
    callout.setPointSizeF(callout.pointSizeF() * 0.92);
    setFont(callout);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* capsules = new CapsuleRow(10, this);
    // The paging buttons stay put when the status beside them changes width (a count).
    capsules->setGapCentred(true);

    auto* status = new FooterCapsule(12, 14, this);
    m_statusCapsule = status;
    // Range and count share a group of their own so they sit 4 apart and read as one phrase,
    // "1–300 of 1,000", while the other elements keep a distance of 12.
    auto* rangeGroup = new QWidget(status);
    auto* rangeRow = new QHBoxLayout(rangeGroup);
    rangeRow->setContentsMargins(0, 0, 0, 0);
    rangeRow->setSpacing(4);
    m_range = new QLabel(rangeGroup);
    QFont medium = m_range->font();
    medium.setWeight(QFont::Medium);
    m_range->setFont(medium);
    rangeRow->addWidget(m_range);
    m_count = new QLabel(rangeGroup);
    Palette::tint(*m_count, Palette::secondary(*this));
    rangeRow->addWidget(m_count);
    status->row()->addWidget(rangeGroup);

    // Spinner and Stop link live in one widget, so refresh() shows or hides them together.
    m_counting = new QWidget(status);
    auto* countingRow = new QHBoxLayout(m_counting);
    countingRow->setContentsMargins(0, 0, 0, 0);
    countingRow->setSpacing(4);
    countingRow->addWidget(spinner(m_counting));
    m_stop = linkButton(QStringLiteral("Stop"), m_counting);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model.stopCounting(); });
    countingRow->addWidget(m_stop);
    status->row()->addWidget(m_counting);

    m_countButton = linkButton(QStringLiteral("Count"), status);
    m_countButton->setToolTip(QStringLiteral("Count the matching rows exactly"));
    connect(m_countButton, &QPushButton::clicked, this, [this] { m_model.countRows(); });
    status->row()->addWidget(m_countButton);

    m_loadSpinner = spinner(status);
    status->row()->addWidget(m_loadSpinner);
    m_loadTime = new QLabel(status);
    Palette::tint(*m_loadTime, Palette::tertiary(*this));
    status->row()->addWidget(m_loadTime);

    m_hidden = new QToolButton(status);
    m_hidden->setAutoRaise(true);
    m_hidden->setPopupMode(QToolButton::InstantPopup);
    m_hidden->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_hidden->setIcon(SymbolIcon::icon(QStringLiteral("eye.slash"), Palette::secondary(*this)));
    // The button opens its menu at once, and this removes the small arrow the style would draw for
    // it.
    m_hidden->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_hidden->setToolTip(
        QStringLiteral("Columns you hid (right-click a column header to hide more)"));
    QPalette secondaryText = m_hidden->palette();
    secondaryText.setColor(QPalette::ButtonText, Palette::secondary(*this));
    m_hidden->setPalette(secondaryText);
    // Attached once and empty; rebuildHiddenMenu() clears and refills this same menu instead of
    // replacing it.
    m_hidden->setMenu(new QMenu(m_hidden));
    status->row()->addWidget(m_hidden);

    m_showQuery = new QToolButton(status);
    m_showQuery->setAutoRaise(true);
    m_showQuery->setIcon(SymbolIcon::icon(QStringLiteral("chevron.left.forwardslash.chevron.right"),
                                          readableTint(Palette::secondary(*this))));
    m_showQuery->setAccessibleName(QStringLiteral("Show Query"));
    m_showQuery->setToolTip(QStringLiteral("Show the query Velto ran for this page"));
    m_showQuery->setPalette(secondaryText);
    // The toggle relies on m_showSQL being reset when the panel closes by itself; otherwise the
    // next click would try to close a panel that is no longer there.
    connect(m_showQuery, &QToolButton::clicked, this, [this] { setShowSQL(!m_showSQL); });
    status->row()->addWidget(m_showQuery);
    capsules->addWidget(status);

    auto* paging = new FooterCapsule(2, 6, this);
    m_pagingCapsule = paging;
    m_pageSize = new QToolButton(paging);
    m_pageSize->setAutoRaise(true);
    m_pageSize->setPopupMode(QToolButton::InstantPopup);
    m_pageSize->setStyleSheet(QStringLiteral("QToolButton { padding: 0 8px; }"));
    auto* sizes = new QMenu(m_pageSize);
    for (int64_t n : pageSizes()) {
        QAction* item =
            sizes->addAction(QLocale().toString(qlonglong(n)) + QStringLiteral(" rows per page"));
        // The size is captured by value because the loop variable is gone when the item is chosen.
        // The button's label changes only when the model reports the new limit.
        connect(item, &QAction::triggered, this, [this, n] { m_model.setPageSize(n); });
    }
    m_pageSize->setMenu(sizes);
    paging->row()->addWidget(m_pageSize);
    m_first = pagingButton(QStringLiteral("chevron.backward.2"), QStringLiteral("First page"),
                           QStringLiteral("First Page"));
    connect(m_first, &QToolButton::clicked, this, [this] { m_model.firstPage(); });
    // The Linux form of the keys: Option is Alt, Command is Ctrl.
    m_previous =
        pagingButton(QStringLiteral("chevron.backward"),
                     QStringLiteral("Previous page (Alt+Ctrl+←)"), QStringLiteral("Previous Page"));
    connect(m_previous, &QToolButton::clicked, this, [this] { m_model.previousPage(); });
    m_next = pagingButton(QStringLiteral("chevron.forward"),
                          QStringLiteral("Next page (Alt+Ctrl+→)"), QStringLiteral("Next Page"));
    connect(m_next, &QToolButton::clicked, this, [this] { m_model.nextPage(); });
    m_last = pagingButton(QStringLiteral("chevron.forward.2"), QStringLiteral("Last page"),
                          QStringLiteral("Last Page"));
    connect(m_last, &QToolButton::clicked, this, [this] { m_model.lastPage(); });
    for (QToolButton* button : {m_first, m_previous, m_next, m_last}) {
        paging->row()->addWidget(button);
    }
    capsules->addWidget(paging);

    // These signals share one signature, which lets the loop connect them all. refresh() reads
    // everything anew, so it does not matter which one arrives or in what order. An element that
    // depends on other model state needs that state's signal added here.
    for (auto signal :
         {&TableBrowserModel::queryChanged, &TableBrowserModel::resultChanged,
          &TableBrowserModel::statusChanged, &TableBrowserModel::isCountingChanged,
          &TableBrowserModel::exactCountChanged, &TableBrowserModel::relationChanged,
          &TableBrowserModel::layoutRevisionChanged, &TableBrowserModel::storedLayoutChanged,
          &TableBrowserModel::columnsTokenChanged}) {
        connect(&m_model, signal, this, &StatusCapsule::refresh);
    }
    // Signals tell only of changes, so the first state has to be read by hand.
    refresh();
}

StatusCapsule::~StatusCapsule() {
    // As a child the panel would otherwise be deleted by the base class, after this class's
    // members are gone. The pointer is null if the panel has already deleted itself.
    if (m_panel) {
        delete m_panel.data();
    }
}

QToolButton* StatusCapsule::pagingButton(const QString& symbol, const QString& tip,
                                         const QString& name) {
    // The button is a child of the paging capsule from the start, but the caller adds it to the
    // row, and that sets its place.
    auto* button = new QToolButton(m_pagingCapsule);
    button->setAutoRaise(true);
    // Primary when enabled, the faint colour when not, in the appearance of the moment.
    button->setIcon(SymbolIcon::icon(symbol));
    button->setToolTip(tip);
    button->setAccessibleName(name);
    button->setFixedSize(26, 26);
    return button;
}

const QList<int64_t>& StatusCapsule::pageSizes() {
    static const QList<int64_t> sizes = {100, 300, 500, 1000, 5000, 10000};
    return sizes;
}

// Offsets count from 0 and the text from 1, so 300 rows at offset 300 read "301–600". Only an
// exact count can turn the range into a total: 42 rows at offset 0 read "42 rows" when exactly 42
// are known, but "1–42" when 42 is an estimate.
QString StatusCapsule::rangeText(int64_t rows, int64_t offset, bool loading,
                                 const std::optional<TableTabModel::RowCount>& known,
                                 const QLocale& locale) {
    if (rows < 1) {
        return loading ? QString::fromUtf8("Loading\u2026") : QStringLiteral("No rows");
    }
    if (offset == 0 && known && known->exact && known->count == rows) {
        return rows == 1 ? QStringLiteral("1 row")
                         : locale.toString(qlonglong(rows)) + QStringLiteral(" rows");
    }
    return locale.toString(qlonglong(offset + 1)) + QString::fromUtf8("\u2013") +
           locale.toString(qlonglong(offset + rows));
}

// The counterpart of rangeText(): its test for a page holding the whole table must match the one
// there, or the total would appear twice or not at all. With 300 rows at offset 0, an exact 1000
// gives "of 1,000" and an estimate gives "of ~1,000".
std::optional<QString> StatusCapsule::countText(int64_t rows, int64_t offset,
                                                const std::optional<TableTabModel::RowCount>& known,
                                                const QLocale& locale) {
    if (!known) {
        return std::nullopt;
    }
    if (known->exact) {
        if (offset == 0 && known->count == rows) {
            return std::nullopt;
        }
        return QStringLiteral("of ") + locale.toString(qlonglong(known->count));
    }
    return QStringLiteral("of ~") + locale.toString(qlonglong(known->count));
}

QString StatusCapsule::pageSizeLabel(int64_t limit, const QLocale& locale) {
    return locale.toString(qlonglong(limit)) + QStringLiteral("/page");
}

QString StatusCapsule::hiddenTitle(qsizetype count) {
    return QString::number(qlonglong(count)) + QStringLiteral(" hidden");
}

QString StatusCapsule::previewSQL(const std::optional<BoundStatement>& statement) {
    return statement ? statement->sql : QString::fromUtf8("\u2014");
}

QStringList StatusCapsule::previewParameters(const std::optional<BoundStatement>& statement) {
    QStringList lines;
    if (!statement) {
        return lines;
    }
    for (qsizetype i = 0; i < statement->parameters.size(); ++i) {
        // Parameters are numbered from $1, so index 0 becomes "$1". NULL is written without
        // quotes, which tells it from the text 'NULL'.
        const std::optional<QString>& value = statement->parameters[i];
        // Shown for reading, never run: no escaping.
        lines.append(
            QLatin1Char('$') + QString::number(qlonglong(i + 1)) + QStringLiteral(" = ") +
            (value ? QLatin1Char('\'') + *value + QLatin1Char('\'') : QStringLiteral("NULL")));
    }
    return lines;
}

// Reads the model and changes only widgets, so it may run at any time after construction and any
// number of times.
void StatusCapsule::refresh() {
    using Kind = TableBrowserModel::Status::Kind;
    const int64_t rows = m_model.result().rowCount;
    const int64_t offset = m_model.query().offset;
    const int64_t limit = m_model.query().limit;
    const Kind kind = m_model.status().kind;
    const std::optional<TableTabModel::RowCount> known = m_model.knownRowCount();

    m_range->setText(rangeText(rows, offset, kind == Kind::loading, known));
    const std::optional<QString> count = countText(rows, offset, known);
    m_count->setText(count.value_or(QString()));
    // Hidden rather than left empty, so the layout gives up its space; shownCount() depends on
    // this as well.
    m_count->setVisible(count.has_value());
    const bool counting = m_model.isCounting();
    m_counting->setVisible(counting);
    // Offered while no count is running and the total is unknown or only estimated. Once it is
    // exact there is nothing more to ask for.
    m_countButton->setVisible(!counting && !(known && known->exact));
    m_loadSpinner->setVisible(kind == Kind::loading);
    // The time is written only for a loaded page and hidden in other states, so an earlier page's
    // time never stands beside a running or failed load.
    m_loadTime->setVisible(kind == Kind::loaded);
    if (kind == Kind::loaded) {
        m_loadTime->setText(QueryViewTexts::formatElapsed(m_model.status().duration));
    }
    rebuildHiddenMenu();

    m_pageSize->setText(pageSizeLabel(limit));
    // Any offset above 0 has rows before it, even one that is not a multiple of the page size.
    m_first->setEnabled(offset >= 1);
    m_previous->setEnabled(offset >= 1);
    // A page filled to its limit may have more rows after it; a shorter one is the end. With a
    // limit of 300, 300 rows enable both buttons and 120 disable them.
    m_next->setEnabled(rows >= limit);
    m_last->setEnabled(rows >= limit);
    // Texts and visible elements have changed, so the surrounding layout must ask for the footer's
    // size again.
    updateGeometry();
}

void StatusCapsule::rebuildHiddenMenu() {
    const QStringList hidden = m_model.hiddenColumns();
    m_hidden->setVisible(!hidden.isEmpty());
    QMenu* menu = m_hidden->menu();
    // Clearing deletes the actions the menu made for itself, and their connections go with them,
    // so repeated refreshes do not pile up handlers.
    menu->clear();
    if (hidden.isEmpty()) {
        return;
    }
    m_hidden->setText(hiddenTitle(hidden.size()));
    connect(menu->addAction(QStringLiteral("Show All Columns")), &QAction::triggered, this,
            [this] { m_model.updateHiddenColumns(); });
    menu->addSeparator();
    for (const QString& name : hidden) {
        // The column name is captured by value, as the list it comes from ends with this method. A
        // click shows that one column again, and the model's signal then rebuilds the menu.
        connect(
            menu->addAction(QString::fromUtf8("Show \u201c") + name + QString::fromUtf8("\u201d")),
            &QAction::triggered, this,
            [this, name] { m_model.updateHiddenColumns(QStringList{name}); });
    }
}

// Asking for the state already held does nothing, so a second panel is never opened over the
// first. Closing goes through the panel's own close(), the same path as a click outside it.
void StatusCapsule::setShowSQL(bool on) {
    if (on == m_showSQL) {
        return;
    }
    m_showSQL = on;
    if (!on) {
        if (m_panel) {
            m_panel->close();
        }
        return;
    }
    // The callback belongs to the panel, so it checks that the footer still exists before writing
    // the flag.
    QPointer<StatusCapsule> self(this);
    // The statement is read once, here: a page loaded while the panel is open does not change its
    // text.
    auto* panel = new SQLPreview(
        m_model.lastStatement(),
        [self] {
            if (self) {
                self->m_showSQL = false;
            }
        },
        this);
    m_panel = panel;
    // The position below is worked out from the panel's width and height, so its size must be
    // settled first.
    panel->adjustSize();
    // Above the button when there is room (the footer sits at the window's bottom).
    const QPoint anchor = m_showQuery->mapToGlobal(QPoint(0, 0));
    // Centred over the button with a gap of 4. For a button 26 wide at x 500 and y 700 and a panel
    // of 360 by 120, x is 500 + 13 - 180 = 333 and y is 700 - 120 - 4 = 576.
    QPoint at(anchor.x() + m_showQuery->width() / 2 - panel->width() / 2,
              anchor.y() - panel->height() - 4);
    // A negative position would leave the top of the screen: at button y 100 the same panel would
    // start at -24, so it goes 4 below the button instead.
    if (at.y() < 0) {
        at.setY(anchor.y() + m_showQuery->height() + 4);
    }
    panel->move(at);
    panel->show();
}

QString StatusCapsule::shownRange() const {
    return m_range->text();
}

QString StatusCapsule::shownCount() const {
    // Asks whether the label would be visible if the footer were, so the answer holds even before
    // the window is shown. The checks below do the same.
    return m_count->isVisibleTo(this) ? m_count->text() : QString();
}

QString StatusCapsule::shownLoadTime() const {
    return m_loadTime->isVisibleTo(this) ? m_loadTime->text() : QString();
}

bool StatusCapsule::showsCounting() const {
    return m_counting->isVisibleTo(this);
}

bool StatusCapsule::showsCountButton() const {
    return m_countButton->isVisibleTo(this);
}

bool StatusCapsule::showsLoadSpinner() const {
    return m_loadSpinner->isVisibleTo(this);
}

} // namespace velto
