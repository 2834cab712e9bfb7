/*
 * Shows one focused grid cell and lets it be edited as text, by date picker, from a menu of
 * choices or by storing NULL. refresh() reads everything from the InspectorSource again and area()
 * picks which of three stacked pages is shown. Typed text lives in m_draft, with m_draftStart as
 * the text it was loaded as and m_draftPosition as its cell; commitDraft() writes only when the
 * first two differ and the third matches. Typing also starts a delayed check whose late answers
 * are sorted out by m_checkGeneration. Code that fills the editor or the picker must raise
 * m_settingDraft or m_settingPicker first, or its own change counts as user input. After retire(),
 * refreshes and draft commits do nothing.
 */
#include "Velto/inspector/CellInspector.h"

#include "Velto/editing/EditSupport.h"
#include "Velto/inspector/RowInspector.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/workspace/WorkspaceModel.h"

#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/grid/GridEditing.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velto {

namespace {

const QString kRowShownKey = QStringLiteral("inspectorRowShown");

// Empties a layout and deletes its widgets at once, not later. takeAt(0) returns null on an empty
// layout, which ends the loop. The item is only the layout's wrapper, so it has to be deleted as
// well as the widget.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Both timestamp kinds share one format because the zone is shown in a label beside the picker,
// not in the picker's digits. The final return is reached only for a value outside the listed
// kinds.
QString pickerFormat(DateTimeText::Kind kind) {
    switch (kind) {
    case DateTimeText::Kind::date:
        return QStringLiteral("yyyy-MM-dd");
    case DateTimeText::Kind::time:
        return QStringLiteral("HH:mm");
    case DateTimeText::Kind::timestamp:
    case DateTimeText::Kind::timestampWithZone:
        return QStringLiteral("yyyy-MM-dd HH:mm");
    }
    return {};
}

} // namespace

// The source, the workspace and the defaults are kept as references and not owned here, so they
// must outlive their use by this widget. A null defaults pointer falls back to the standard store.
CellInspector::CellInspector(InspectorSource& source, GridPosition focus, WorkspaceModel& workspace,
                             std::function<const GridDataSource*()> gridSource,
                             UserDefaults* defaults, QWidget* parent)
    : QWidget(parent), m_source(source), m_focus(focus), m_workspace(workspace),
      m_gridSource(std::move(gridSource)),
      m_defaults(defaults ? *defaults : UserDefaults::standard()) {
    setObjectName(QStringLiteral("cellInspector"));
    // With no stored choice the row part starts out shown.
    m_rowShown = m_defaults.boolValue(kRowShownKey).value_or(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QWidget(this);
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(12, 12, 12, 12);
    lines->setSpacing(4);
    auto* first = new QHBoxLayout;
    m_name = new QLabel(header);
    m_name->setObjectName(QStringLiteral("columnName"));
    m_name->setFont(Typography::monospaced(*this, 1.1, QFont::Bold));
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    first->addWidget(m_name, 1);
    auto* formats = new QWidget(header);
    auto* segments = new QHBoxLayout(formats);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_formats = new QButtonGroup(this);
    m_formats->setExclusive(true);
    for (ValueFormat format : {ValueFormat::automatic, ValueFormat::raw, ValueFormat::hex}) {
        // One choice of three: read as radio buttons, chosen by the arrow keys too.
        auto* button = new SegmentButton(label(format), formats);
        // Checked before it joins the group and before idToggled is connected, so building the
        // header doesn't call setFormat().
        button->setChecked(format == m_format);
        button->setToolTip(QStringLiteral("Format"));
        segments->addWidget(button);
        // The button's id is the enum value itself: the slot below casts it back, and setFormat()
        // finds its button by it.
        m_formats->addButton(button, int(format));
    }
    // Toggled, not clicked: a reader's toggle action checks a choice without a click.
    connect(m_formats, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) {
            setFormat(ValueFormat(id));
        }
    });
    first->addWidget(formats);
    lines->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    m_type = new QLabel(header);
    m_type->setObjectName(QStringLiteral("typeName"));
    m_type->setFont(Typography::monospaced(*this, 0.85));
    m_type->setWordWrap(true);
    Palette::tint(*m_type, Palette::secondary(palette()));
    m_size = new QLabel(header);
    m_size->setObjectName(QStringLiteral("size"));
    Palette::tint(*m_size, Palette::tertiary(palette()));
    m_edited = new QLabel(QStringLiteral("· edited"), header);
    m_edited->setObjectName(QStringLiteral("edited"));
    QFont semibold = m_edited->font();
    semibold.setBold(true);
    m_edited->setFont(semibold);
    Palette::tint(*m_edited, Palette::orange());
    m_setNull = new QPushButton(QStringLiteral("Set to NULL"), header);
    m_setNull->setObjectName(QStringLiteral("setNull"));
    m_setNull->setFlat(true);
    m_setNull->setToolTip(QStringLiteral("Store NULL in this cell"));
    connect(m_setNull, &QPushButton::clicked, this, &CellInspector::storeNull);
    m_copy = new QToolButton(header);
    m_copy->setObjectName(QStringLiteral("copyValue"));
    m_copy->setAutoRaise(true);
    m_copy->setIcon(SymbolIcon::icon(QStringLiteral("doc.on.doc")));
    m_copy->setAccessibleName(QStringLiteral("Copy Value"));
    m_copy->setToolTip(QStringLiteral("Copy value"));
    connect(m_copy, &QToolButton::clicked, this, &CellInspector::copyValue);
    second->addWidget(m_type);
    second->addWidget(m_size);
    second->addWidget(m_edited);
    second->addStretch(1);
    second->addWidget(m_setNull);
    second->addWidget(m_copy);
    lines->addLayout(second);

    // Icon and message share one widget, so showHeader() hides both, with their spacing, when
    // there is no problem.
    m_problemRow = new QWidget(header);
    auto* problemRow = new QHBoxLayout(m_problemRow);
    problemRow->setContentsMargins(0, 2, 0, 0);
    problemRow->setSpacing(4);
    auto* problemIcon = new QLabel(m_problemRow);
    showSymbol(*problemIcon, QStringLiteral("exclamationmark.octagon.fill"),
               readableTint(Palette::red()), 12);
    problemRow->addWidget(problemIcon, 0, Qt::AlignTop);
    m_problem = new QLabel(m_problemRow);
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setWordWrap(true);
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Palette::tint(*m_problem, Palette::red());
    problemRow->addWidget(m_problem, 1);
    lines->addWidget(m_problemRow);
    m_links = new QWidget(header);
    m_linksLayout = new QVBoxLayout(m_links);
    m_linksLayout->setContentsMargins(0, 2, 0, 0);
    m_linksLayout->setSpacing(2);
    lines->addWidget(m_links);
    column->addWidget(header);
    column->addWidget(divider(this));

    // The value area.
    m_value = new QStackedWidget(this);
    m_menuPage = new QWidget(m_value);
    auto* menu = new QVBoxLayout(m_menuPage);
    menu->setContentsMargins(12, 12, 12, 12);
    m_segments = new QWidget(m_menuPage);
    auto* segmentRow = new QHBoxLayout(m_segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_segmentGroup = new QButtonGroup(this);
    m_segmentGroup->setExclusive(true);
    // Toggled, not clicked: a reader's toggle action checks a choice without a click.
    connect(m_segmentGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) {
            choose(id);
        }
    });
    m_popup = new QComboBox(m_menuPage);
    m_popup->setObjectName(QStringLiteral("valueMenu"));
    m_popup->setAccessibleName(QStringLiteral("Value"));
    // activated comes from a user's choice only. The clear() and setCurrentIndex() calls in
    // showValue() don't raise it, so the popup needs no guard flag.
    connect(m_popup, &QComboBox::activated, this, &CellInspector::choose);
    menu->addWidget(m_segments);
    menu->addWidget(m_popup);
    menu->addStretch(1);
    m_value->addWidget(m_menuPage);

    m_editorPage = new QWidget(m_value);
    auto* editorColumn = new QVBoxLayout(m_editorPage);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(0);
    m_dateRow = new QWidget(m_editorPage);
    auto* dateRow = new QHBoxLayout(m_dateRow);
    dateRow->setContentsMargins(12, 12, 12, 0);
    dateRow->setSpacing(8);
    m_datePicker = new QDateTimeEdit(m_dateRow);
    m_datePicker->setObjectName(QStringLiteral("datePicker"));
    m_datePicker->setAccessibleName(QStringLiteral("Value"));
    m_datePicker->setCalendarPopup(true);
    // UTC has no clock changes, so the picker can hold any date and time digits unaltered.
    // showDateRow() and pickDate() translate between these digits and the value's real zone.
    m_datePicker->setTimeSpec(Qt::UTC);
    // dateTimeChanged also fires when showDateRow() fills the picker. Without the flag, merely
    // showing a date cell would rewrite the draft and commit it.
    connect(m_datePicker, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (!m_settingPicker) {
            pickDate();
        }
    });
    m_zone = new QLabel(m_dateRow);
    m_zone->setObjectName(QStringLiteral("zone"));
    m_zone->setFont(Typography::monospaced(*this, 0.85));
    Palette::tint(*m_zone, Palette::secondary(palette()));
    m_now = new QPushButton(QStringLiteral("Now"), m_dateRow);
    m_now->setObjectName(QStringLiteral("now"));
    connect(m_now, &QPushButton::clicked, this, &CellInspector::setNow);
    dateRow->addWidget(m_datePicker);
    dateRow->addWidget(m_zone);
    dateRow->addStretch(1);
    dateRow->addWidget(m_now);
    editorColumn->addWidget(m_dateRow);
    m_editor = new QPlainTextEdit(m_editorPage);
    m_editor->setObjectName(QStringLiteral("valueEditor"));
    m_editor->setAccessibleName(QStringLiteral("Value"));
    m_editor->setFont(Typography::monospaced(*this));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setMinimumHeight(120);
    // Tab goes on to the next pane as everywhere else in the window (a tab character can
    // still be pasted).
    m_editor->setTabChangesFocus(true);
    m_editor->document()->setDocumentMargin(8);
    m_editor->installEventFilter(this);
    // textChanged also fires for setPlainText() and clear(), so each place that fills the editor
    // from code raises m_settingDraft around the call. Only real input reaches the draft and
    // restarts the check.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingDraft) {
            m_draft = m_editor->toPlainText();
            draftEdited();
        }
    });
    editorColumn->addWidget(m_editor, 1);
    m_value->addWidget(m_editorPage);

    auto* scroll = new QScrollArea(m_value);
    scroll->setAccessibleName(QStringLiteral("Value"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(120);
    m_readOnly = new QLabel(scroll);
    m_readOnly->setObjectName(QStringLiteral("readOnlyValue"));
    m_readOnly->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_readOnly->setTextFormat(Qt::PlainText);
    m_readOnly->setWordWrap(true);
    m_readOnly->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_readOnly->setContentsMargins(12, 12, 12, 12);
    scroll->setWidget(m_readOnly);
    // The third page, index 2. showValue() reaches it by that number, so the order of the
    // addWidget() calls on m_value matters.
    m_value->addWidget(scroll);
    column->addWidget(m_value, 1);
    column->addWidget(divider(this));

    m_row = new RowInspector(m_source, m_focus, m_workspace, m_rowShown, this);
    // The row part only asks for the toggle. setRowShown() changes the state, saves it and hands
    // it back, so there is one place that decides.
    connect(m_row, &RowInspector::shownToggled, this, [this] { setRowShown(!m_rowShown); });
    column->addWidget(m_row);

    m_checkTimer = new QTimer(this);
    m_checkTimer->setSingleShot(true);
    m_checkTimer->setInterval(kLiveCheckDelay);
    connect(m_checkTimer, &QTimer::timeout, this, &CellInspector::runLiveCheck);

    // The owner's commit, discard and reload end editing first: the draft is an open edit.
    connect(&GridNotifications::center(), &GridNotifications::endEditing, this,
            [this](const GridDataSource* grid, bool keep) {
                if (!grid || !m_gridSource || grid != m_gridSource()) {
                    return;
                }
                if (keep) {
                    commitDraft(m_focus);
                } else {
                    revertDraft();
                }
            });

    loadDraft();
    refresh();
}

// The editor is a child, deleted by the base class after this body has run and after this class's
// own members are gone. An event filter still installed then could be called on a half-destroyed
// object.
CellInspector::~CellInspector() {
    // No focus-out commit from a widget being torn down: the owner commits first.
    m_editor->removeEventFilter(this);
}

// The order matters: the commit comes first because commitDraft() does nothing once m_retired is
// set. Then each remaining way back in is closed: the timer, an answer still on its way (by
// raising the generation), the focus events and the notification center. A second call changes
// nothing, and its keepAlive is not stored.
void CellInspector::retire(std::shared_ptr<void> keepAlive) {
    if (m_retired) {
        return;
    }
    commitDraft(m_focus);
    m_retired = true;
    m_keepAlive = std::move(keepAlive);
    m_checkTimer->stop();
    ++m_checkGeneration;
    m_editor->removeEventFilter(this);
    disconnect(&GridNotifications::center(), nullptr, this, nullptr);
}

// ---- Reading the source ----

std::optional<CatalogColumn> CellInspector::column() const {
    return m_source.catalogColumn(m_focus.column);
}

EditValue CellInspector::current() const {
    return m_source.cellText(m_focus.row, m_focus.column);
}

// Without a session the engine counts as PostgreSQL, so formatting and sizing still have an engine
// to go by.
DatabaseEngine CellInspector::engine() const {
    const std::shared_ptr<DatabaseSession> session = m_source.session();
    return session ? session->profile().engine() : DatabaseEngine(DatabaseEngine::postgres);
}

// Choices win over text editing, but only in a cell that can be edited. A read-only cell with
// choices falls through to editsAsText(), which also weighs the format and the value.
CellInspector::Area CellInspector::area() const {
    const bool canEdit = m_source.canEdit(m_focus.row, m_focus.column);
    if (canEdit && m_source.valueChoices(m_focus.row, m_focus.column)) {
        return Area::menu;
    }
    return editsAsText(canEdit, m_format, current()) ? Area::editor : Area::readOnly;
}

void CellInspector::refresh() {
    if (m_retired) {
        return;
    }
    // While the user is in the editor the draft is left alone, so a refresh in the middle of
    // typing loses nothing. Header and value area are still brought up to date.
    if (!m_editor->hasFocus()) {
        loadDraft();
    }
    showHeader();
    showValue();
    m_row->refresh();
}

// The commit must come before m_focus changes, since it writes to the position it is given and
// checks that the draft belongs there. The same cell again is a plain refresh and commits nothing.
void CellInspector::setInspectedCell(GridPosition focus) {
    if (focus == m_focus) {
        refresh();
        return;
    }
    commitDraft(m_focus);
    m_focus = focus;
    m_row->setFocusedCell(focus);
    // Called outright because refresh() skips loading while the editor has the focus. The old
    // cell's text and position would otherwise stay behind under the new cell's header.
    loadDraft();
    refresh();
}

void CellInspector::setFormat(ValueFormat format) {
    if (format == m_format) {
        return;
    }
    // Stored before the button is checked: setChecked() raises idToggled, which calls back into
    // this method, and the equality test above then ends the second call.
    m_format = format;
    if (QAbstractButton* button = m_formats->button(int(format))) {
        button->setChecked(true);
    }
    if (!m_editor->hasFocus()) {
        loadDraft();
    }
    showValue();
}

void CellInspector::setRowShown(bool shown) {
    m_rowShown = shown;
    m_defaults.set(kRowShownKey, shown);
    m_row->setShown(shown);
}

// ---- The header ----

void CellInspector::showHeader() {
    const QStringList names = m_source.columnNames();
    // The focused column may lie outside the current list of names, for example after the columns
    // changed; the name is then left blank.
    m_name->setText(m_focus.column >= 0 && m_focus.column < names.size() ? names[m_focus.column]
                                                                         : QString());
    const std::optional<CatalogColumn> catalogColumn = column();
    const EditValue value = current();
    m_type->setVisible(catalogColumn.has_value());
    m_type->setText(catalogColumn ? catalogColumn->typeName : QString());
    const std::optional<QString> size = sizeText(value, catalogColumn, engine());
    m_size->setVisible(size.has_value());
    m_size->setText(size ? QStringLiteral("· ") + *size : QString());
    m_edited->setVisible(m_source.isEdited(m_focus.row, m_focus.column));
    // Offered only when storing NULL is possible and would change something: the cell is editable,
    // its column is known and allows NULL, and the value is not NULL yet. Cells with a choice menu
    // don't show the button.
    m_setNull->setVisible(m_source.canEdit(m_focus.row, m_focus.column) && catalogColumn &&
                          !catalogColumn->isNotNull && !value.isNull() &&
                          !m_source.valueChoices(m_focus.row, m_focus.column));

    // The live check speaks for the draft, so its message counts only while the editor has the
    // focus. At other times the problem the source holds for the cell is shown.
    const std::optional<QString> problem = m_editor->hasFocus() && m_liveProblem
                                               ? m_liveProblem
                                               : m_source.problem(m_focus.row, m_focus.column);
    m_problemRow->setVisible(problem.has_value());
    m_problem->setText(problem.value_or(QString()));

    clearLayout(m_linksLayout);
    const QList<RowLink> links = m_source.references(m_focus.row, m_focus.column);
    // A single link over a single column needs just the table's name, as in "Open orders row".
    // With several links or a key of several columns, referenceTitle() supplies a longer name to
    // tell them apart.
    for (const RowLink& link : links) {
        const QString name =
            links.size() == 1 && link.columns.size() == 1
                ? link.relation.name
                : TableBrowserModel::referenceTitle(link, m_workspace.selectedSchema());
        // Cut in the middle to the panel's width; read out whole.
        QPushButton* button = elidedLink(QStringLiteral("Open ") + name + QStringLiteral(" row"),
                                         SymbolIcon::icon(QStringLiteral("arrow.up.right.square"),
                                                          readableTint(Palette::accent(palette()))),
                                         Qt::ElideMiddle, m_links);
        button->setObjectName(QStringLiteral("referenceLink"));
        Palette::tint(*button, Palette::accent(palette()));
        button->setToolTip(QStringLiteral("Open the row this ") +
                           (link.columns.size() == 1 ? QStringLiteral("value refers")
                                                     : QStringLiteral("key refers")) +
                           QStringLiteral(" to"));
        // The link is copied into the slot because the list it comes from ends with this method,
        // and the guarded pointer turns a click into nothing if the workspace is already gone.
        QPointer<WorkspaceModel> workspace(&m_workspace);
        connect(button, &QPushButton::clicked, this, [workspace, link] {
            if (workspace) {
                workspace->openTable(link.relation, true, link.filters);
            }
        });
        m_linksLayout->addWidget(button);
    }
    m_links->setVisible(!links.isEmpty());
}

// ---- The value area ----

void CellInspector::showValue() {
    const Area shown = area();
    const EditValue value = current();
    switch (shown) {
    case Area::menu: {
        const QList<GridChoice> choices =
            m_source.valueChoices(m_focus.row, m_focus.column).value_or(QList<GridChoice>());
        const std::optional<CatalogColumn> catalogColumn = column();
        const bool segmented = catalogColumn && catalogColumn->typeCategory == u'B';
        // Position i in m_choiceValues, the id of segment i and popup row i all mean the same
        // choice. choose() relies on this, so the three are emptied and refilled together.
        m_choiceValues.clear();
        for (QAbstractButton* button : m_segmentGroup->buttons()) {
            // Taken out of the group at once, as the deletion comes later. Until then the old
            // button would still answer to an id that a new one is about to use.
            m_segmentGroup->removeButton(button);
            // Its own toggle may be on the stack: the choice refreshes this view.
            button->hide();
            button->deleteLater();
        }
        m_popup->clear();
        int selected = -1;
        for (int i = 0; i < choices.size(); ++i) {
            m_choiceValues.append(choices[i].value);
            // The first choice marked as selected wins. If none is, selected stays -1 and neither
            // the segments nor the popup show a choice.
            if (selected < 0 && choices[i].isSelected) {
                selected = i;
            }
            if (segmented) {
                // One value of a few: read as radio buttons, chosen by the arrow keys too.
                auto* button = new SegmentButton(choices[i].title, m_segments);
                m_segments->layout()->addWidget(button);
                m_segmentGroup->addButton(button, i);
            } else {
                m_popup->addItem(choices[i].title);
            }
        }
        if (segmented && selected >= 0) {
            // Shows the stored value; choosing it again would make an edit.
            const QSignalBlocker quiet(m_segmentGroup);
            m_segmentGroup->button(selected)->setChecked(true);
        }
        m_popup->setCurrentIndex(segmented ? -1 : selected);
        m_segments->setVisible(segmented);
        m_popup->setVisible(!segmented);
        m_value->setCurrentWidget(m_menuPage);
        break;
    }
    case Area::editor:
        // NULL and DEFAULT both load as an empty draft, so the placeholder is what sets them apart
        // from a stored empty string, which shows none.
        m_editor->setPlaceholderText(value.isNull()      ? QStringLiteral("NULL")
                                     : value.isDefault() ? QStringLiteral("DEFAULT")
                                                         : QString());
        // setPlainText() resets the cursor and the undo history, so it is called only when the
        // text really differs. A refresh during typing therefore leaves the cursor in place.
        if (m_editor->toPlainText() != m_draft) {
            m_settingDraft = true;
            m_editor->setPlainText(m_draft);
            m_settingDraft = false;
        }
        showDateRow();
        m_value->setCurrentWidget(m_editorPage);
        break;
    case Area::readOnly: {
        // Text that stands for no stored text, such as NULL, is set in italics and a paler color
        // so that it can't be mistaken for a string with the same letters.
        m_readOnly->setText(displayText(value, m_format, column(), engine()));
        QFont font = Typography::monospaced(*this);
        font.setItalic(!value.isText());
        m_readOnly->setFont(font);
        Palette::tint(*m_readOnly,
                      value.isText() ? Palette::label(palette()) : Palette::tertiary(palette()));
        m_value->setCurrentWidget(m_value->widget(2));
        break;
    }
    }
}

void CellInspector::choose(int index) {
    if (index < 0 || index >= m_choiceValues.size()) {
        return;
    }
    m_source.setValue(m_focus.row, m_focus.column, m_choiceValues[index]);
}

// Fills the picker from the draft, not from the source, so it follows text not yet committed
// whenever the value area is redrawn. Columns without a date kind hide the whole row.
void CellInspector::showDateRow() {
    const std::optional<DateTimeText::Kind> kind = dateKind(column());
    m_dateRow->setVisible(kind.has_value());
    if (!kind) {
        return;
    }
    const std::optional<DateTimeText::Parsed> parsed = DateTimeText::parse(m_draft, *kind);
    const QTimeZone zone =
        DateTimeText::zone(*kind, parsed ? std::optional<QTimeZone>(parsed->zone) : std::nullopt);
    // A draft that is empty or can't be parsed makes the picker show the present time. This is
    // display only: the draft stays as it is until the user changes the picker.
    const QDateTime instant = parsed ? parsed->date : QDateTime::currentDateTime();
    // The picker shows wall-clock digits in the row's zone, held as UTC digits.
    const QDateTime wall = instant.toTimeZone(zone);
    m_settingPicker = true;
    m_datePicker->setDisplayFormat(pickerFormat(*kind));
    // Example: an instant of 12:00 UTC in a zone two hours ahead becomes 14:00 wall time, and the
    // picker is given 14:00 labelled as UTC. It then shows 14:00 with no further conversion.
    m_datePicker->setDateTime(QDateTime(wall.date(), wall.time(), QTimeZone::utc()));
    m_settingPicker = false;
    m_zone->setVisible(*kind == DateTimeText::Kind::timestampWithZone);
    m_zone->setText(zone.abbreviation(QDateTime::currentDateTime()));
    m_now->setToolTip(
        QString::fromUtf8("Set it to this computer’s current ") +
        (*kind == DateTimeText::Kind::date ? QStringLiteral("date") : QStringLiteral("time")));
}

// The way back from showDateRow(): the picker's digits are read as wall time in the draft's own
// zone, so 14:00 picked for a zone two hours ahead means 12:00 UTC. The old draft is parsed first
// because it is where that zone comes from.
void CellInspector::pickDate() {
    const std::optional<DateTimeText::Kind> kind = dateKind(column());
    if (!kind) {
        return;
    }
    const std::optional<DateTimeText::Parsed> parsed = DateTimeText::parse(m_draft, *kind);
    const QTimeZone zone =
        DateTimeText::zone(*kind, parsed ? std::optional<QTimeZone>(parsed->zone) : std::nullopt);
    const QDateTime wall = m_datePicker->dateTime();
    m_draft = DateTimeText::format(QDateTime(wall.date(), wall.time(), zone), *kind, zone);
    // A picked date is committed at once, without waiting for the editor to lose the focus. If the
    // draft comes out unchanged, commitDraft() writes nothing.
    commitDraft(m_focus);
    refresh();
}

// Replaces the draft whatever it held, so it also works on an empty or unreadable one. Unlike
// pickDate() it doesn't carry over the old draft's zone.
void CellInspector::setNow() {
    const std::optional<DateTimeText::Kind> kind = dateKind(column());
    if (!kind) {
        return;
    }
    m_draft = DateTimeText::format(QDateTime::currentDateTime(), *kind);
    commitDraft(m_focus);
    refresh();
}

// ---- The draft ----

void CellInspector::loadDraft() {
    m_draft = draftText(current(), m_format, column(), engine());
    m_draftStart = m_draft;
    m_draftPosition = m_focus;
    // Cleared directly, without redrawing the header. Raising the generation and stopping the
    // timer keep a check begun for the earlier text from reporting on this one.
    m_liveProblem.reset();
    ++m_checkGeneration;
    m_checkTimer->stop();
    if (m_editor->toPlainText() != m_draft) {
        m_settingDraft = true;
        m_editor->setPlainText(m_draft);
        m_settingDraft = false;
    }
}

void CellInspector::commitDraft(GridPosition at) {
    // A draft that was never loaded has no position and so matches no cell. Together with the text
    // comparison this makes repeated calls harmless.
    if (m_retired || m_draftPosition != at || m_draft == m_draftStart) {
        return;
    }
    // The start moves up before the source is called, so a further commit finds nothing to do,
    // such as the focus loss that follows Ctrl+Return. It also means Escape goes back to the last
    // committed text: load "a", commit "ab", type "abc", and Escape gives "ab".
    m_draftStart = m_draft;
    m_source.setText(at.row, at.column, m_draft);
}

void CellInspector::revertDraft() {
    m_draft = m_draftStart;
    m_settingDraft = true;
    m_editor->setPlainText(m_draft);
    m_settingDraft = false;
    setLiveProblem(std::nullopt);
    ++m_checkGeneration;
    m_checkTimer->stop();
    // Last on purpose: losing the focus runs commitDraft() through the event filter. The draft
    // already equals its start by then, so nothing is written.
    if (m_editor->hasFocus()) {
        m_editor->clearFocus();
    }
}

void CellInspector::storeNull() {
    // Draft and start are both emptied before the focus is given up. The commit on focus loss then
    // sees no difference and can't send the typed text or an empty string to the cell.
    m_draft.clear();
    m_draftStart.clear();
    m_settingDraft = true;
    m_editor->clear();
    m_settingDraft = false;
    if (m_editor->hasFocus()) {
        m_editor->clearFocus();
    }
    m_source.setNull({m_focus});
}

void CellInspector::copyValue() {
    const EditValue value = current();
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(value.isNull()      ? QStringLiteral("NULL")
                       : value.isDefault() ? QStringLiteral("DEFAULT")
                                           : value.text);
}

// ---- The live check ----

void CellInspector::draftEdited() {
    ++m_checkGeneration;
    m_checkTimer->stop();
    const EditValue value = current();
    // No check is needed without the focus, for an unchanged draft, for a column the catalog
    // doesn't know, or for an empty draft over NULL or DEFAULT.
    if (!m_editor->hasFocus() || m_draft == m_draftStart || !column() ||
        (m_draft.isEmpty() && !value.isText())) {
        setLiveProblem(std::nullopt);
        return;
    }
    // The full delay begins again with each edit: keystrokes at 0, 100 and 200 ms lead to one
    // check at about 450 ms.
    m_checkTimer->start();
}

void CellInspector::runLiveCheck() {
    const std::optional<CatalogColumn> catalogColumn = column();
    if (!catalogColumn) {
        return;
    }
    // These types are parsed here first, so broken JSON is reported without asking the server.
    // Text that passes still goes on to the check below.
    if (catalogColumn->typeOID == 3802 || catalogColumn->typeOID == 114) {
        if (std::optional<QString> problem = jsonProblem(m_draft)) {
            setLiveProblem(problem);
            return;
        }
    }
    const std::shared_ptr<DatabaseSession> session = m_source.session();
    if (!session) {
        setLiveProblem(std::nullopt);
        return;
    }
    // Remembered so the answer can be matched to its draft. If a check leaves with generation 7
    // and the user types another character, the counter stands at 8 and the answer is dropped. The
    // guarded pointer covers a view deleted while waiting.
    const uint64_t generation = m_checkGeneration;
    QPointer<CellInspector> self(this);
    EditSupport::checkValue(this, session, m_draft, catalogColumn->typeName,
                            [self, generation](std::optional<QString> message) {
                                if (self && self->m_checkGeneration == generation) {
                                    self->setLiveProblem(std::move(message));
                                }
                            });
}

// An unchanged message returns early, as showHeader() rebuilds the link buttons each time. Only
// the header is redrawn, so the editor's text and cursor are not touched.
void CellInspector::setLiveProblem(std::optional<QString> problem) {
    if (m_retired || problem == m_liveProblem) {
        return;
    }
    m_liveProblem = std::move(problem);
    showHeader();
}

bool CellInspector::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor) {
        switch (event->type()) {
        case QEvent::FocusIn:
            draftEdited();
            showHeader();
            break;
        case QEvent::FocusOut:
            // Committing first makes the draft equal its start, so draftEdited() then clears the
            // live message and the header goes back to the problem held by the source.
            commitDraft(m_focus);
            draftEdited();
            showHeader();
            break;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                revertDraft();
                // Returning true keeps the key from the editor and from handlers further up.
                // Escape then only drops the draft, and Ctrl+Return below commits without
                // inserting a line break or leaving the editor.
                return true;
            }
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                key->modifiers().testFlag(Qt::ControlModifier)) {
                commitDraft(m_focus);
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velto
