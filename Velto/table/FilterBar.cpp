/*
 * Widgets and model form a loop: a handler writes the user's change to TableBrowserModel, the
 * model's change signals call sync, and sync brings the widgets in line with the model. sync
 * compares a shape string with the one the cells were built for, then either calls rebuild or lets
 * updateLine touch up the existing widgets. Handlers find their condition by id at the moment they
 * run, as lines and drafts may have changed since they were connected. Programmatic updates must
 * not reach those handlers, so signals are blocked or user-only signals are used. Keyboard focus
 * passes through focusField, which syncs before it looks for the field.
 */
#include "Velto/table/FilterBar.h"

#include "Velto/table/FilterLines.h"
#include "Velto/table/PerTableStore.h"
#include "Velto/table/TableBrowserModel.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QToolButton>

#include <functional>
#include <utility>

namespace velto {

namespace {

/// A recent set's menu title is at most this many characters, "…" included.
constexpr int kTitleLength = 90;
// Dims the cells of a condition that is switched off; they still take input, so it can be edited
// before it is switched on again.
constexpr qreal kDisabledOpacity = 0.55;

// hasMatch must agree with the widgets rebuild adds: it is true when the match combo follows the
// trailing controls, so from two conditions on. The constructor passes false because no cells
// exist yet.
FilterLines::Parameters conditionParameters(bool hasMatch) {
    return {5, 3, 160, 1, 96, true, hasMatch, 8};
}

FilterLines::Parameters rawParameters() {
    return {2, 1, 160, std::nullopt, 96, false, false, 8};
}

/// The words of raw mode for the session's engine.
struct RawWording {
    // Shown before the raw field, and also the field's accessible name.
    QString keyword;
    QString placeholder;
    QString switchTitle;
    QString switchHelp;
};

// An engine without a branch of its own gets the SQL wording, so a new engine with another filter
// language needs a branch here.
RawWording rawWording(const DatabaseEngine& engine) {
    if (engine == DatabaseEngine::mongodb) {
        return {QStringLiteral("find"), QStringLiteral("{ age: { $gt: 30 }, tags: 'admin' }"),
                QStringLiteral("Query"), QStringLiteral("Write the query document yourself")};
    }
    if (engine == DatabaseEngine::redis) {
        return {QStringLiteral("MATCH"), QStringLiteral("user:1*, session:[a-f]*"),
                QStringLiteral("Pattern"), QStringLiteral("Write the key pattern yourself")};
    }
    return {QStringLiteral("WHERE"),
            QStringLiteral("role = 'admin' AND created_at > now() - interval '7 days'"),
            QStringLiteral("SQL"), QStringLiteral("Write the WHERE clause yourself")};
}

// Lengths count UTF-16 units, as QString does, so a character outside the basic plane counts as
// two.
QString presetTitle(const FilterPreset& preset) {
    QString summary = preset.summary();
    if (summary.size() <= kTitleLength) {
        return summary;
    }
    // One unit is kept for the ellipsis: a summary of 95 is cut to 89 and ends up at 90. If the
    // unit at index 88 is a high surrogate, its pair would be split, so the cut becomes 88 and the
    // title is 89 long.
    qsizetype cut = kTitleLength - 1;
    if (summary.at(cut - 1).isHighSurrogate()) {
        --cut; // never half a character
    }
    return summary.left(cut) + QChar(0x2026);
}

// Decides whether a recent set can be used with the columns now shown. Conditions on the
// any-column marker fit everywhere, and a set without conditions fits too; its raw text is not
// examined. A condition that is switched off still needs its column.
bool fits(const FilterPreset& preset, const QStringList& columns) {
    for (const ColumnFilter& filter : preset.filters) {
        if (!filter.isAnyColumn() && !columns.contains(filter.column)) {
            return false;
        }
    }
    return true;
}

// Returns a copy, so changing it has no effect until it is handed to updateDraftFilter. Empty when
// the condition has been removed, which callers must expect.
std::optional<ColumnFilter> draftWithID(const TableBrowserModel& model, quint64 id) {
    for (const ColumnFilter& filter : model.draftFilters()) {
        if (filter.id == id) {
            return filter;
        }
    }
    return std::nullopt;
}

// Here enabled means that the condition is in use, not QWidget's enabled state. The widget owns
// its effect.
void setOpacity(QWidget* widget, bool enabled) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (enabled) {
        if (effect) {
            // Removing the effect deletes it, so a widget at full opacity has none and is painted
            // directly.
            widget->setGraphicsEffect(nullptr);
        }
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(kDisabledOpacity);
}

// The glyph means nothing to a screen reader, hence the separate accessible name.
QToolButton* symbolButton(const QString& glyph, const QString& name, const QString& help,
                          QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(glyph);
    button->setAutoRaise(true);
    button->setAccessibleName(name);
    button->setToolTip(help);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 1.35);
    button->setFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, Palette::secondary(palette));
    button->setPalette(palette);
    return button;
}

} // namespace

/// The widgets of one condition line, in cell order.
struct FilterBar::Line {
    // The link to the model's draft; a line's position is not used to find its condition.
    quint64 id = 0;
    // The widgets are children of the bar, not owned by this struct: dropping a Line leaves them
    // alive, so rebuild retires them first.
    QCheckBox* enabled = nullptr;
    QComboBox* column = nullptr;
    QComboBox* op = nullptr;
    QLineEdit* value = nullptr; ///< null when the operator takes no value
    QWidget* empty = nullptr;   ///< the blank cell in place of the value field
    // Holds remove and add, which therefore count as one cell.
    QWidget* buttons = nullptr;
    QToolButton* remove = nullptr;
    QToolButton* add = nullptr;

    // The order in which rebuild hands the cells to the layout. Exactly one of value and empty is
    // set once buildLine has run, so a line has five cells with either kind of operator.
    QList<QWidget*> cells() const {
        return {enabled, column, op, value ? static_cast<QWidget*>(value) : empty, buttons};
    }
};

// lines is empty in raw mode, while keyword and raw are set and cleared together and are null in
// condition mode. The trailing controls and match are made once in the constructor and survive
// every rebuild.
struct FilterBar::Parts {
    std::vector<Line> lines;
    QLabel* keyword = nullptr; ///< raw mode
    QLineEdit* raw = nullptr;  ///< raw mode
    QWidget* trailing = nullptr;
    QToolButton* recent = nullptr;
    QMenu* recentMenu = nullptr;
    QToolButton* rawSwitch = nullptr;
    QPushButton* clear = nullptr;
    QPushButton* apply = nullptr;
    QComboBox* match = nullptr;
    /// Widgets of the cells being replaced; deleted later, as one of them may be the sender
    /// of the signal that caused the rebuild.
    QList<QWidget*> retired;
};

// The lasting controls are made first, then the model is connected, and the closing sync builds
// the first cells: m_shape is still empty, which no shape of a live model equals. Without a model
// the bar stays without lines.
FilterBar::FilterBar(TableBrowserModel* model, QWidget* parent)
    : QWidget(parent), m_model(model), m_parts(std::make_unique<Parts>()) {
    setAttribute(Qt::WA_TranslucentBackground, false);
    // paintEvent draws the panel; an automatic fill would also colour the corners outside its
    // rounded outline.
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height depends on how FilterLines arranges the cells in the given width, so a parent
    // layout has to ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_lines = new FilterLines(conditionParameters(false), this);
    m_lines->setContentsMargins(10, 10, 10, 10);

    // The trailing controls: recent filters, raw-mode switch, Clear, Apply.
    Parts& p = *m_parts;
    p.trailing = new QWidget(this);
    auto* row = new QHBoxLayout(p.trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    p.recent =
        symbolButton(QStringLiteral("\u21BA"), QStringLiteral("Recent Filters"), {}, p.trailing);
    p.recent->setPopupMode(QToolButton::InstantPopup);
    p.recent->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    // setMenu does not take ownership, so the button is made the menu's parent.
    p.recentMenu = new QMenu(p.recent);
    p.recent->setMenu(p.recentMenu);
    connect(p.recentMenu, &QMenu::aboutToShow, this, &FilterBar::fillRecentMenu);
    p.rawSwitch = new QToolButton(p.trailing);
    p.rawSwitch->setCheckable(true);
    p.rawSwitch->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // toggled is also sent by setChecked, so refreshTrailing blocks signals when it copies the
    // model's mode into the switch.
    connect(p.rawSwitch, &QToolButton::toggled, this, [this](bool on) {
        if (m_model) {
            m_model->setUseRawWhere(on);
        }
    });
    p.clear = new QPushButton(QStringLiteral("Clear"), p.trailing);
    // In a dialog an auto-default button would claim Return for itself; here Return belongs to the
    // shortcuts below.
    p.clear->setAutoDefault(false);
    connect(p.clear, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->clearFilters();
        }
    });
    p.apply = new QPushButton(QStringLiteral("Apply"), p.trailing);
    p.apply->setAutoDefault(false);
    {
        // The prominent style: the accent colour.
        QPalette palette = p.apply->palette();
        palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
        palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
        p.apply->setPalette(palette);
    }
    connect(p.apply, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->applyFilters();
        }
    });
    row->addWidget(p.recent, 0, Qt::AlignVCenter);
    row->addWidget(p.rawSwitch, 0, Qt::AlignVCenter);
    row->addWidget(p.clear, 0, Qt::AlignVCenter);
    row->addWidget(p.apply, 0, Qt::AlignVCenter);

    // Return anywhere in the bar applies (in a value field, the raw field or on a control).
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // Limits the shortcut to times when the keyboard is inside the bar, so Return elsewhere in
        // the window keeps its own meaning.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (m_model) {
                m_model->applyFilters();
            }
        });
    }

    // A child of the bar rather than of the trailing row, because rebuild places it as a cell of
    // its own or hides it.
    p.match = new QComboBox(this);
    p.match->setAccessibleName(QStringLiteral("Match"));
    p.match->addItem(QStringLiteral("Match all"), true);
    p.match->addItem(QStringLiteral("Match any"), false);
    p.match->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated reports choices by the user, not setCurrentIndex, so showing the model's value
    // does not write it back.
    connect(p.match, &QComboBox::activated, this, [this](int index) {
        if (m_model) {
            m_model->setDraftMatchAll(m_parts->match->itemData(index).toBool());
        }
    });

    if (!m_model) {
        return;
    }
    TableBrowserModel* m = m_model;
    for (auto signal :
         {&TableBrowserModel::draftFiltersChanged, &TableBrowserModel::useRawWhereChanged,
          &TableBrowserModel::draftMatchAllChanged, &TableBrowserModel::draftRawWhereChanged,
          &TableBrowserModel::queryChanged}) {
        // One slot serves all five signals, since sync reads the whole state anew. queryChanged is
        // among them because the result's columns fill the column menus and are part of the shape.
        connect(m, signal, this, &FilterBar::sync);
    }
    connect(m, &TableBrowserModel::filterFocusChanged, this, &FilterBar::takeFocusRequest);
    // Applied filters change the recent list but no condition, so the lines are left alone.
    connect(&m->filterStore(), &PerTableStore::revisionChanged, this, &FilterBar::refreshTrailing);
    // The QPointer is already null when destroyed is sent, which is why the handlers test m_model
    // before use.
    connect(m, &QObject::destroyed, this, [this] { hide(); });
    sync();
}

FilterBar::~FilterBar() = default;

QString FilterBar::shape() const {
    if (!m_model) {
        return {};
    }
    if (m_model->useRawWhere()) {
        return QStringLiteral("raw");
    }
    // With columns id and name, condition 7 on name with an operator that takes a value adds
    // "7-v;"; on the any-column marker with one that takes none it adds "7*0;". These flags decide
    // the operator menu and the kind of value cell. The column's own name is left out, so a move
    // from id to name updates in place. The null character keeps adjacent column names apart.
    QString key = QStringLiteral("conditions|") + m_model->query().columns.join(QChar(0)) + u'|';
    for (const ColumnFilter& filter : m_model->draftFilters()) {
        key += QString::number(filter.id) + (filter.isAnyColumn() ? u'*' : u'-') +
               (FilterOperators::takesValue(filter.op) ? u'v' : u'0') + u';';
    }
    return key;
}

void FilterBar::sync() {
    if (!m_model) {
        return;
    }
    const QString now = shape();
    if (now != m_shape) {
        m_shape = now; // first: rebuild's focus step syncs again
        rebuild();
    } else {
        // An equal shape means the same ids in the same order, so the existing lines still match
        // the drafts one to one.
        const int count = int(m_parts->lines.size());
        for (Line& line : m_parts->lines) {
            updateLine(line, count);
        }
        // Setting equal text would still move the cursor to the end, which would disturb typing in
        // the middle.
        if (m_parts->raw && m_parts->raw->text() != m_model->draftRawWhere()) {
            m_parts->raw->setText(m_model->draftRawWhere());
        }
    }
    {
        const QSignalBlocker block(m_parts->match);
        m_parts->match->setCurrentIndex(m_model->draftMatchAll() ? 0 : 1);
    }
    refreshTrailing();
}

// Called by sync, which has checked m_model and stored the new shape. The order matters: note the
// focus, empty the layout, retire the old widgets, then build for the current mode.
void FilterBar::rebuild() {
    Parts& p = *m_parts;
    // The keyboard stays in the same condition's value field across the rebuild.
    std::optional<quint64> typing;
    // Read before the old widgets are hidden, as hiding the focused widget takes the keyboard from
    // it.
    for (const Line& line : p.lines) {
        if (line.value && line.value->hasFocus()) {
            typing = line.id;
        }
    }
    const bool typingRaw = p.raw && p.raw->hasFocus();

    // takeAt passes ownership of the item, not of its widget, so the trailing controls and match
    // live on to be added again.
    while (QLayoutItem* item = m_lines->takeAt(0)) {
        delete item;
    }
    for (const Line& line : p.lines) {
        p.retired.append(line.cells());
    }
    p.lines.clear();
    if (p.keyword) {
        p.retired.append(p.keyword);
        p.retired.append(p.raw);
        p.keyword = nullptr;
        p.raw = nullptr;
    }
    for (QWidget* widget : std::as_const(p.retired)) {
        // Deletion waits for the event loop; without hiding, the old cells would stay visible over
        // the new ones until then.
        widget->hide();
        widget->deleteLater();
    }
    p.retired.clear();

    const RawWording wording = rawWording(m_model->session()->profile().engine());
    if (m_model->useRawWhere()) {
        m_lines->setParameters(rawParameters());
        p.keyword = new QLabel(wording.keyword, this);
        p.keyword->setFont(Typography::monospaced(*p.keyword, 0.92, QFont::DemiBold));
        Palette::tint(*p.keyword, Palette::secondary(*p.keyword));
        p.raw = new QLineEdit(this);
        p.raw->setFont(Typography::monospaced(*p.raw));
        p.raw->setPlaceholderText(wording.placeholder);
        p.raw->setAccessibleName(wording.keyword);
        p.raw->setText(m_model->draftRawWhere());
        connect(p.raw, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (m_model) {
                m_model->setDraftRawWhere(text);
            }
        });
        m_lines->addWidget(p.keyword);
        m_lines->addWidget(p.raw);
        m_lines->addWidget(p.trailing);
        // Out of the layout it is still a child of the bar, and would stay on screen at its last
        // place.
        p.match->hide();
        // A child made after its parent was shown stays hidden until it is shown itself.
        p.keyword->show();
        p.raw->show();
        if (typingRaw) {
            p.raw->setFocus();
        }
    } else {
        const QList<ColumnFilter> filters = m_model->draftFilters();
        const bool hasMatch = filters.size() > 1;
        m_lines->setParameters(conditionParameters(hasMatch));
        const int count = int(filters.size());
        // Sized once before the loop, so the reference passed to buildLine is not invalidated by
        // growth.
        p.lines.resize(size_t(count));
        for (int i = 0; i < count; ++i) {
            Line& line = p.lines[size_t(i)];
            line.id = filters[i].id;
            buildLine(line, count);
            for (QWidget* cell : line.cells()) {
                m_lines->addWidget(cell);
                cell->show();
            }
        }
        m_lines->addWidget(p.trailing);
        if (hasMatch) {
            m_lines->addWidget(p.match);
            p.match->show();
        } else {
            p.match->hide();
        }
        // If that condition is gone or takes no value now, focusField finds no field and the
        // keyboard is not moved.
        if (typing) {
            focusField(typing);
        }
    }
    p.trailing->show();
    p.rawSwitch->setText(QStringLiteral("</> ") + wording.switchTitle);
    p.rawSwitch->setToolTip(wording.switchHelp);
    // The number of lines may have changed, and with it the height the parent layout must give the
    // bar.
    updateGeometry();
}

// Creates the widgets and connections of a line whose id is set, then leaves the values to
// updateLine. The handlers capture the id or a widget, never the Line, because an edit can lead to
// a rebuild that clears the vector while the handler is still running.
void FilterBar::buildLine(Line& line, int count) {
    const quint64 id = line.id;
    // Fetches the draft afresh, changes one field and stores it, so edits made to its other fields
    // since the line was built are kept. Does nothing once the condition is gone.
    const auto edit = [this, id](const std::function<void(ColumnFilter&)>& change) {
        if (!m_model) {
            return;
        }
        if (auto filter = draftWithID(*m_model, id)) {
            change(*filter);
            m_model->updateDraftFilter(id, *filter);
        }
    };
    const std::optional<ColumnFilter> filter = draftWithID(*m_model, id);
    const bool anyColumn = filter && filter->isAnyColumn();

    line.enabled = new QCheckBox(this);
    line.enabled->setToolTip(QStringLiteral("Use this condition"));
    line.enabled->setAccessibleName(QStringLiteral("Use this condition"));
    connect(line.enabled, &QCheckBox::toggled, this,
            [edit](bool on) { edit([on](ColumnFilter& f) { f.isEnabled = on; }); });

    line.column = new QComboBox(this);
    line.column->setAccessibleName(QStringLiteral("Column"));
    line.column->addItem(QStringLiteral("Any column"), ColumnFilter::anyColumn());
    // The separator occupies index 1 and the columns start at 2, so entries are looked up by their
    // data, not by column position.
    line.column->insertSeparator(1);
    for (const QString& name : m_model->query().columns) {
        line.column->addItem(name, name);
    }
    QComboBox* columnMenu = line.column;
    connect(columnMenu, &QComboBox::activated, this, [edit, columnMenu](int) {
        const QString column = columnMenu->currentData().toString();
        edit([column](ColumnFilter& f) { f.column = column; });
    });

    line.op = new QComboBox(this);
    line.op->setAccessibleName(QStringLiteral("Operator"));
    const QList<FilterOperator>& operators =
        anyColumn ? FilterOperators::anyColumnOperators() : FilterOperators::allCases();
    for (const FilterOperator op : operators) {
        line.op->addItem(FilterOperators::label(op), int(op));
    }
    QComboBox* operatorMenu = line.op;
    connect(operatorMenu, &QComboBox::activated, this, [edit, operatorMenu](int) {
        const auto op = FilterOperator(operatorMenu->currentData().toInt());
        edit([op](ColumnFilter& f) { f.op = op; });
    });

    // The choice is fixed for the life of the line; a switch to or from an operator without a
    // value changes the shape and brings a new line.
    if (!filter || FilterOperators::takesValue(filter->op)) {
        line.value = new QLineEdit(this);
        line.value->setFont(Typography::monospaced(*line.value));
        line.value->setAccessibleName(QStringLiteral("Value"));
        // textEdited is sent for typing but not for setText, so updateLine can fill the field
        // without a blocker.
        connect(line.value, &QLineEdit::textEdited, this,
                [edit](const QString& text) { edit([text](ColumnFilter& f) { f.value = text; }); });
    } else {
        line.empty = new QWidget(this);
        line.empty->setFixedHeight(1);
        line.empty->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        FilterLines::setEmptyCell(line.empty, true);
    }

    line.buttons = new QWidget(this);
    auto* group = new QHBoxLayout(line.buttons);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(4);
    line.remove = symbolButton(QStringLiteral("\u2296"), QStringLiteral("Remove Condition"),
                               QStringLiteral("Remove condition"), line.buttons);
    line.add = symbolButton(QStringLiteral("\u2295"), QStringLiteral("Add Condition"),
                            QStringLiteral("Add condition"), line.buttons);
    group->addWidget(line.remove, 0, Qt::AlignVCenter);
    group->addWidget(line.add, 0, Qt::AlignVCenter);
    connect(line.remove, &QToolButton::clicked, this, [this, id] {
        if (m_model) {
            m_model->removeDraftFilter(id);
        }
    });
    connect(line.add, &QToolButton::clicked, this, [this, id] {
        if (!m_model) {
            return;
        }
        // Read at the click, so the new condition starts on the column chosen last in this line,
        // not the one it was built with.
        const auto filter = draftWithID(*m_model, id);
        focusField(m_model->appendDraftFilter(filter ? filter->column : QString()));
    });
    updateLine(line, count);
}

// Copies one draft into its widgets without causing an edit. count is the number of lines in the
// bar.
void FilterBar::updateLine(Line& line, int count) {
    const auto filter = draftWithID(*m_model, line.id);
    if (!filter) {
        return;
    }
    {
        // setChecked sends toggled, whose handler would write to the model during a sync.
        const QSignalBlocker block(line.enabled);
        line.enabled->setChecked(filter->isEnabled);
    }
    int column = line.column->findData(filter->column);
    if (column < 0 && !filter->column.isEmpty()) {
        // A field the page has no column of (a document's nested path) is named as filtered,
        // not left blank.
        line.column->addItem(filter->column, filter->column);
        // With two columns the menu has four entries, so the added one gets index 4. Later updates
        // find it by its data, and it stays in the menu until the next rebuild.
        column = line.column->count() - 1;
    }
    line.column->setCurrentIndex(column);
    line.column->setToolTip(filter->isAnyColumn() ? QStringLiteral("Rows where any column matches")
                                                  : filter->column);
    line.op->setCurrentIndex(line.op->findData(int(filter->op)));
    if (line.value) {
        // Typing comes back here through the model with the same text; setting it again would
        // throw the cursor to the end after each key.
        if (line.value->text() != filter->value) {
            line.value->setText(filter->value);
        }
        // The list hint comes first, so a list operator on the any-column marker shows "a, b, c"
        // and not "Search".
        line.value->setPlaceholderText(filter->op == FilterOperator::inList ||
                                               filter->op == FilterOperator::notInList
                                           ? QStringLiteral("a, b, c")
                                       : filter->isAnyColumn() ? QStringLiteral("Search")
                                                               : QStringLiteral("Value"));
    }
    // The last remaining condition cannot be removed from here; Clear is the way to empty it.
    line.remove->setEnabled(count != 1);
    for (QWidget* cell : line.cells()) {
        setOpacity(cell, filter->isEnabled);
    }
}

// Also runs by itself when the filter store changes, so it must not depend on a sync having come
// first.
void FilterBar::refreshTrailing() {
    if (!m_model) {
        return;
    }
    Parts& p = *m_parts;
    const bool any = !m_model->recentFilters().isEmpty();
    p.recent->setEnabled(any);
    p.recent->setToolTip(any ? QStringLiteral("Recent filters for this table")
                             : QStringLiteral("Filters you apply to this table are kept here"));
    // Without the blocker, showing the mode would call setUseRawWhere through toggled.
    const QSignalBlocker block(p.rawSwitch);
    p.rawSwitch->setChecked(m_model->useRawWhere());
}

// Runs each time the menu is about to open, so titles and enabled states fit the columns of that
// moment.
void FilterBar::fillRecentMenu() {
    QMenu* menu = m_parts->recentMenu;
    // Deletes the actions the menu owns, and their connections with them, so entries do not pile
    // up.
    menu->clear();
    if (!m_model) {
        return;
    }
    menu->addSection(QStringLiteral("Recent Filters"));
    const QStringList columns = m_model->query().columns;
    for (const FilterPreset& preset : m_model->recentFilters()) {
        QAction* item = menu->addAction(presetTitle(preset));
        // A set that needs an absent column stays listed but cannot be chosen.
        item->setEnabled(fits(preset, columns));
        // The preset is captured by value, so the action does not depend on the recent list
        // staying unchanged.
        connect(item, &QAction::triggered, this, [this, preset] {
            if (m_model) {
                m_model->applyPreset(preset.filters, preset.matchAll, preset.rawWhere);
            }
        });
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Clear Recent Filters")), &QAction::triggered, this,
            [this] {
                if (m_model) {
                    m_model->clearRecentFilters();
                }
            });
}

// Null both for an id without a line and for a line whose operator takes no value.
QLineEdit* FilterBar::valueField(quint64 id) const {
    for (const Line& line : m_parts->lines) {
        if (line.id == id) {
            return line.value;
        }
    }
    return nullptr;
}

QLineEdit* FilterBar::rawField() const {
    return m_parts->raw;
}

// The id is recorded even if no field is found for it. An empty id clears the record and leaves
// the keyboard where it is.
void FilterBar::focusField(std::optional<quint64> id) {
    m_focusedField = id;
    if (!id) {
        return;
    }
    sync(); // a condition just added needs its line first
    if (QLineEdit* field = valueField(*id)) {
        field->setFocus(Qt::OtherFocusReason);
    }
}

void FilterBar::takeFocusRequest() {
    // A hidden bar leaves the request to its show step.
    if (!m_model || !m_model->filterFocus() || !isVisible()) {
        return;
    }
    // Copied before the request is cleared, and cleared before focusing, so one request is served
    // once.
    const quint64 id = *m_model->filterFocus();
    m_model->setFilterFocus(std::nullopt);
    focusField(id);
}

void FilterBar::keyPressEvent(QKeyEvent* event) {
    // A text field leaves Down to its parent; menus and check boxes keep theirs.
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier && field &&
        isAncestorOf(field)) {
        // Returning without the base call leaves the event accepted, so Down does not travel on to
        // the bar's parents as well.
        emit rowsWanted();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FilterBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as a restored window, and must not
    // move the keyboard.
    if (event->spontaneous() || !m_model) {
        return;
    }
    // Comes before the drafts are read, so the choice of focus below sees the conditions it
    // leaves.
    m_model->prepareDraftFilters();
    // A waiting request wins; otherwise the last condition is taken, so with drafts 3, 5 and 8 the
    // keyboard goes to 8.
    std::optional<quint64> focus = m_model->filterFocus();
    if (!focus && !m_model->draftFilters().isEmpty()) {
        focus = m_model->draftFilters().last().id;
    }
    m_model->setFilterFocus(std::nullopt);
    focusField(focus);
}

int FilterBar::heightForWidth(int width) const {
    return m_lines->heightForWidth(width);
}

QSize FilterBar::sizeHint() const {
    return m_lines->sizeHint();
}

void FilterBar::paintEvent(QPaintEvent*) {
    // The glass panel: the base colour a little translucent inside a rounded rectangle.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // The outline is one unit wide and centred on the path. In a bar 200 wide the path runs from
    // 0.5 to 199.5 and the line covers 0 to 200; without the inset its outer half would be
    // clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    panel.addRoundedRect(box, 16, 16);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.92);
    painter.fillPath(panel, fill);
    painter.setPen(Palette::separator(palette()));
    // The painter has no brush set, so this adds the outline and leaves the fill as it is.
    painter.drawPath(panel);
}

} // namespace velto
