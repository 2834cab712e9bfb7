/*
 * Shows the focused row as a foldable heading, a two-column list of names and values, and links to
 * rows that refer to it. refresh() rebuilds all of it from the source; setFocusedCell() stores the
 * position and refreshes, while setShown() changes only visibility and height. List item i stands
 * for column i, which the click handler and colourLines() both rely on. A click on the heading
 * only emits shownToggled, so the part folds when its owner answers with setShown().
 */
#include "Velto/inspector/RowInspector.h"

#include "Velto/table/TableBrowserModel.h"
#include "Velto/workspace/WorkspaceModel.h"

#include "VeltoUI/grid/GridText.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velto {

namespace {

// The font of the lines; the links copy it from the list so that both match.
QFont captionMono(const QWidget& widget) {
    return Typography::monospaced(widget, 0.85);
}

} // namespace

RowInspector::RowInspector(InspectorSource& source, GridPosition focus, WorkspaceModel& workspace,
                           bool shown, QWidget* parent)
    : QWidget(parent), m_source(source), m_focus(focus), m_workspace(workspace), m_shown(shown) {
    setObjectName(QStringLiteral("rowInspector"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_heading = new QToolButton(this);
    m_heading->setObjectName(QStringLiteral("rowHeading"));
    m_heading->setAutoRaise(true);
    m_heading->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_heading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont bold = m_heading->font();
    bold.setBold(true);
    m_heading->setFont(bold);
    connect(m_heading, &QToolButton::clicked, this, &RowInspector::shownToggled);
    column->addWidget(m_heading);

    m_lines = new QTreeWidget(this);
    m_lines->setObjectName(QStringLiteral("rowLines"));
    m_lines->setAccessibleName(QStringLiteral("Row"));
    m_lines->setColumnCount(2);
    m_lines->setHeaderHidden(true);
    m_lines->setRootIsDecorated(false);
    m_lines->setIndentation(0);
    m_lines->setFrameShape(QFrame::NoFrame);
    // Neither selection nor keyboard focus: a click moves the grid's focus, and the accent colour
    // on a name marks the current column.
    m_lines->setSelectionMode(QAbstractItemView::NoSelection);
    m_lines->setFocusPolicy(Qt::NoFocus);
    m_lines->setColumnWidth(0, 110);
    m_lines->header()->setStretchLastSection(true);
    m_lines->setTextElideMode(Qt::ElideRight);
    m_lines->setFont(captionMono(*this));
    connect(m_lines, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const int index = m_lines->indexOfTopLevelItem(item);
        // An item that is not at the top level gives -1, which is no column.
        if (index < 0) {
            return;
        }
        // The focus change rebuilds these lines: not from inside the click's own signal.
        QTimer::singleShot(0, this, [this, index] { m_source.focusCell(m_focus.row, index); });
    });
    column->addWidget(m_lines, 1);

    m_referenced = new QWidget(this);
    m_referenced->setObjectName(QStringLiteral("referencedBy"));
    m_referencedLayout = new QVBoxLayout(m_referenced);
    m_referencedLayout->setContentsMargins(12, 6, 12, 8);
    m_referencedLayout->setSpacing(2);
    column->addWidget(m_referenced);

    // The starting height is set directly, so a new part does not animate open.
    setMaximumHeight(m_shown ? kShownHeight : kHiddenHeight);
    refresh();
}

void RowInspector::setFocusedCell(GridPosition focus) {
    m_focus = focus;
    // Refreshes even for the same position, since the values there may have changed.
    refresh();
}

void RowInspector::setShown(bool shown) {
    if (shown == m_shown) {
        return;
    }
    m_shown = shown;
    showHeading();
    m_lines->setVisible(m_shown);
    // The layout holds either nothing or the header with at least one link, so more than one entry
    // means there are links to show.
    m_referenced->setVisible(m_shown && m_referencedLayout->count() > 1);
    const int target = m_shown ? kShownHeight : kHiddenHeight;
    // The desktop's switch for interface effects stands for the wish to reduce motion.
    if (!QApplication::isEffectEnabled(Qt::UI_General) || !isVisible()) {
        setMaximumHeight(target);
        return;
    }
    auto* animation = new QPropertyAnimation(this, "maximumHeight", this);
    animation->setDuration(200);
    // OutBack overshoots before it settles, so on opening the maximum height passes 320 for a
    // moment.
    animation->setEasingCurve(QEasingCurve::OutBack);
    // Starts from the height reached so far, so a toggle in the middle of an animation does not
    // jump.
    animation->setStartValue(maximumHeight());
    animation->setEndValue(target);
    // The animation deletes itself when it ends; the parent covers the case where the part goes
    // first.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void RowInspector::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The lines and the chevron were coloured for the appearance they were made in.
    if (event->type() == QEvent::PaletteChange) {
        showHeading();
        colourLines();
    }
}

// Expects the items to match the source's columns by index, so refresh() calls it after the last
// line is in. It sets colours only, which lets a palette change reuse it without rebuilding the
// list.
void RowInspector::colourLines() {
    const QPalette p = palette();
    const QColor base = p.color(QPalette::Base);
    for (int i = 0; i < m_lines->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_lines->topLevelItem(i);
        const EditValue value = m_source.cellText(m_focus.row, i);
        // The focused column's name gets the accent colour, adjusted to be readable on the list's
        // background.
        item->setForeground(0, i == m_focus.column ? Palette::readable(Palette::accent(p), base)
                                                   : Palette::secondary(p));
        // NULL and DEFAULT are dimmer than text, which tells a real NULL from a cell holding the
        // four letters.
        item->setForeground(1, value.isText() ? Palette::label(p) : Palette::tertiary(p));
    }
}

void RowInspector::showHeading() {
    QPixmap chevron =
        SymbolIcon::pixmap(QStringLiteral("chevron.right"),
                           readableTint(Palette::secondary(palette()))(palette()), 12);
    if (m_shown) {
        // One symbol serves both states: it points right when folded and, turned by 90 degrees,
        // down when open.
        chevron = chevron.transformed(QTransform().rotate(90));
    }
    m_heading->setIcon(QIcon(chevron));
    // The style sheet's colour wins over the palette's: it is worked out for each appearance.
    const QColor text =
        Palette::readable(Palette::secondary(palette()), palette().color(QPalette::Window));
    const QString sheet =
        QStringLiteral("QToolButton { padding: 6px 12px; text-align: left; color: %1; }")
            .arg(text.name());
    // Setting a style sheet makes Qt style the button again, so an unchanged one is skipped; this
    // runs on every refresh.
    if (m_heading->styleSheet() != sheet) {
        m_heading->setStyleSheet(sheet);
    }
    m_heading->setText(m_source.rowTitle(m_focus.row));
    m_heading->setToolTip(m_shown ? QStringLiteral("Hide the row")
                                  : QStringLiteral("Show the whole row"));
}

void RowInspector::refresh() {
    showHeading();
    const QStringList names = m_source.columnNames();
    const QPalette p = palette();
    // Deletes the old items, which is why a click must not lead here from inside its own signal.
    m_lines->clear();
    for (int i = 0; i < names.size(); ++i) {
        const EditValue value = m_source.cellText(m_focus.row, i);
        auto* item = new QTreeWidgetItem(m_lines);
        item->setText(0, names[i]);
        // NULL and DEFAULT are shown as words; any other value is reduced to one line, so a text
        // with line breaks still takes a single row.
        item->setText(1, value.isNull()      ? QStringLiteral("NULL")
                         : value.isDefault() ? QStringLiteral("DEFAULT")
                                             : GridText::singleLinePreview(value.text));
    }
    colourLines();
    m_lines->setVisible(m_shown);

    // takeAt hands over the layout item but not its widget, which belongs to m_referenced. Both
    // are deleted, or old links would stay on the panel beside the new ones.
    while (QLayoutItem* entry = m_referencedLayout->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    const QList<RowLink> links = m_source.referencedBy(m_focus.row, m_focus.column);
    // No header without links: setShown() tells from the entry count whether there is anything to
    // show.
    if (!links.isEmpty()) {
        auto* header = new QLabel(QStringLiteral("Referenced By"), m_referenced);
        QFont bold = header->font();
        bold.setBold(true);
        header->setFont(bold);
        Palette::tint(*header, Palette::secondary(p));
        m_referencedLayout->addWidget(header);
    }
    for (const RowLink& link : links) {
        // A long table name is cut in the middle to the panel's width and read out whole.
        QPushButton* button =
            elidedLink(TableBrowserModel::referenceTitle(link, m_workspace.selectedSchema()),
                       SymbolIcon::icon(QStringLiteral("arrow.turn.down.right"),
                                        readableTint(Palette::accent(p)), 12),
                       Qt::ElideMiddle, m_referenced);
        button->setObjectName(QStringLiteral("referencedByLink"));
        button->setFont(m_lines->font());
        Palette::tint(*button, Palette::accent(p));
        button->setToolTip(QStringLiteral("Open the rows of ") + link.relation.name +
                           QStringLiteral(" that refer to this row"));
        // The handler holds the workspace weakly and the link by copy, because the list it came
        // from ends with this function.
        QPointer<WorkspaceModel> workspace(&m_workspace);
        connect(button, &QPushButton::clicked, this, [workspace, link] {
            if (workspace) {
                workspace->openTable(link.relation, true, link.filters);
            }
        });
        m_referencedLayout->addWidget(button);
    }
    m_referenced->setVisible(m_shown && !links.isEmpty());
}

QList<QWidget*> RowInspector::referenceLinks() const {
    QList<QWidget*> links;
    for (int i = 0; i < m_referencedLayout->count(); ++i) {
        // The cast passes over the "Referenced By" label, which shares the layout with the
        // buttons.
        if (auto* button = qobject_cast<QPushButton*>(m_referencedLayout->itemAt(i)->widget())) {
            links.append(button);
        }
    }
    return links;
}

} // namespace velto
