/*
 * Shows a draft table's columns in a grid and its constraints as coloured clauses, and turns
 * clicks into calls on the structure model. Data goes one way: a handler changes the model, the
 * model's changed signal runs refresh(), and that hands the grid a new view value and rebuilds the
 * clause rows if their texts differ. The handlers hold the model weakly, so one that fires after
 * the model is gone does nothing. columnMenu() needs no widget, just the model, the clicked cell
 * and the selection.
 */
#include "Velto/structure/NewTableColumns.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/structure/ColumnsSection.h"
#include "Velto/structure/StructureModel.h"

#include "VeltoCore/structure/StructureSQL.h"
#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/menus/ClosureMenu.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

namespace velto {

namespace {

using Field = StructureModel::Field;

// The model's dropColumns() takes a plain set of row numbers, while the grid speaks in its own
// index set.
QSet<int> asSet(const GridIndexSet& rows) {
    QSet<int> set;
    rows.forEach([&set](int row) { set.insert(row); });
    return set;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// Each clause label keeps its plain text under this property, so it can be coloured again without
// taking the HTML apart.
constexpr const char* clauseProperty = "veltoClause";

/// Coloured like the editor, as rich text: the clause is escaped piece by piece.
QString clauseHtml(const QString& text, SQLDialect dialect) {
    // `at` is the end of what has been copied so far. Each turn copies the uncoloured text before
    // a range, then the range itself, and the last mid() adds the tail. This relies on ranges that
    // ascend and don't overlap. With "a < 1" and one range at 4 of length 1, "a &lt; " is copied
    // plain and "1" goes into a span.
    QString html;
    int at = 0;
    for (const QTextLayout::FormatRange& range : SQLHighlighter::formats(text, dialect)) {
        html += text.mid(at, range.start - at).toHtmlEscaped();
        html += QStringLiteral("<span style=\"color:") + range.format.foreground().color().name() +
                QStringLiteral("\">") + text.mid(range.start, range.length).toHtmlEscaped() +
                QStringLiteral("</span>");
        at = range.start + range.length;
    }
    html += text.mid(at).toHtmlEscaped();
    return html;
}

// Describes the whole grid afresh: source, style, focus and handlers. It is called at construction
// and again on each refresh, so a handler added here reaches the grid both times. The source is a
// plain pointer to the model, whereas the closures test a weak one.
DataGridView gridValue(StructureModel& model, const GridStyle& style) {
    DataGridView value;
    value.source = &model;
    value.contentToken = model.contentToken();
    value.style = style;
    value.requestedFocus = model.requestedFocus();
    QPointer<StructureModel> weak(&model);
    GridActions& actions = value.actions;
    actions.deleteRows = [weak](const GridIndexSet& rows) {
        if (weak) {
            weak->dropColumns(asSet(rows));
        }
    };
    actions.menu = [weak](std::optional<GridPosition> position,
                          const GridIndexSet& rows) -> QMenu* {
        if (!weak) {
            return nullptr;
        }
        return NewTableColumns::columnMenu(*weak, position, rows).take();
    };
    actions.beginEdit = [weak](GridPosition at) -> std::optional<QString> {
        // The grid's column number is cast straight to a Field, so it is checked against the first
        // and last values before the cast. A column of -1, or one past Field::comment, gives no
        // text and so no edit. Adding a Field after comment means changing this bound here and in
        // the two handlers below.
        if (!weak || at.column < 0 || at.column > int(Field::comment)) {
            return std::nullopt;
        }
        return weak->editableText(at.row, Field(at.column));
    };
    actions.commitEdit = [weak](GridPosition at, const QString& text) {
        if (weak && at.column >= 0 && at.column <= int(Field::comment)) {
            weak->setCellText(at.row, Field(at.column), text);
        }
    };
    actions.choices = [weak](GridPosition at) -> std::optional<QList<GridChoice>> {
        if (!weak || at.column < 0 || at.column > int(Field::comment)) {
            return std::nullopt;
        }
        return weak->notNullChoices(at.row, Field(at.column));
    };
    actions.choose = [weak](GridPosition at, const std::optional<QString>& value) {
        // Just the not-null column takes a choice; for another column the call is dropped.
        if (weak && at.column == int(Field::notNull)) {
            weak->chooseNotNull(at.row, value);
        }
    };
    return value;
}

} // namespace

// The settings are kept by reference, whether passed in or shared, so they have to outlive this
// widget. The grid, the constraint layout and the note must all exist before the closing
// refresh(), which uses them unchecked.
NewTableColumns::NewTableColumns(StructureModel& model, QWidget* parent, DisplaySettings* display)
    : QWidget(parent), m_model(&model), m_display(display ? *display : DisplaySettings::shared()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QPointer<StructureModel> weak(&model);

    auto* columnsHeader = new QHBoxLayout();
    columnsHeader->addWidget(heading(QStringLiteral("Columns"), this));
    columnsHeader->addStretch(1);
    auto* addColumn =
        new QPushButton(SymbolIcon::icon(QStringLiteral("plus")), QStringLiteral("Column"), this);
    connect(addColumn, &QPushButton::clicked, this, [weak] {
        if (weak) {
            weak->addColumn();
        }
    });
    columnsHeader->addWidget(addColumn);
    column->addLayout(columnsHeader);

    m_grid = new DataGridHost(gridValue(model, m_display.gridStyle()), this);
    m_grid->setFixedHeight(190);
    column->addWidget(m_grid);

    auto* constraintsHeader = new QHBoxLayout();
    constraintsHeader->addWidget(heading(QStringLiteral("Constraints"), this));
    constraintsHeader->addStretch(1);
    auto* addConstraint = new QPushButton(SymbolIcon::icon(QStringLiteral("plus")),
                                          QString::fromUtf8("Constraint…"), this);
    // This sets a flag on the model and opens nothing itself. NewTableSheet::refresh() sees the
    // flag and puts up the constraint sheet.
    connect(addConstraint, &QPushButton::clicked, this, [weak] {
        if (weak) {
            weak->setAddingConstraint(true);
        }
    });
    constraintsHeader->addWidget(addConstraint);
    column->addLayout(constraintsHeader);
    m_constraints = new QVBoxLayout();
    m_constraints->setSpacing(2);
    column->addLayout(m_constraints);
    m_noKey = new QLabel(
        QStringLiteral("No primary key. Velto can still edit the rows, but most tables should "
                       "have one."),
        this);
    Palette::tint(*m_noKey, Palette::orange());
    column->addWidget(m_noKey);

    connect(&model, &StructureModel::changed, this, &NewTableColumns::refresh);
    connect(&m_display, &DisplaySettings::changed, this, &NewTableColumns::refresh);
    refresh();
}

QStringList NewTableColumns::constraintTexts() const {
    return m_constraintTexts;
}

// refresh() can't do this work: after a change of palette the clause texts are the same as before,
// so it would return before touching the labels.
void NewTableColumns::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The clauses' colours are those of the appearance they were written in.
    if (event->type() == QEvent::PaletteChange && m_model) {
        const SQLDialect dialect = m_model->relation().dialect;
        for (QLabel* clause : findChildren<QLabel*>(QStringLiteral("constraintClause"))) {
            clause->setText(clauseHtml(clause->property(clauseProperty).toString(), dialect));
        }
    }
}

void NewTableColumns::refresh() {
    if (!m_model) {
        return;
    }
    StructureModel& model = *m_model;
    // The grid is updated before the early return below, as columns can change while the
    // constraints stay the same.
    m_grid->updateView(gridValue(model, m_display.gridStyle()));
    const SQLDialect dialect = model.relation().dialect;
    QStringList texts;
    for (const ConstraintDesign& constraint : model.draft().constraints) {
        texts.append(StructureSQL::constraintClause(constraint, dialect));
    }
    m_noKey->setVisible(texts.isEmpty());
    // Equal texts keep the present rows, so typing a table name doesn't rebuild them at each key.
    // The count test also makes sure the layout really holds one row per text.
    if (texts == m_constraintTexts && m_constraints->count() == texts.size()) {
        return;
    }
    m_constraintTexts = texts;
    // takeAt() hands over the layout item but not its widget, so the two are freed apart. The row
    // goes through deleteLater() because the click on its own remove button may still be running.
    while (QLayoutItem* item = m_constraints->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    QPointer<StructureModel> weak(&model);
    const QList<ConstraintDesign>& constraints = model.draft().constraints;
    for (int i = 0; i < constraints.size(); ++i) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* clause = new QLabel(row);
        clause->setFont(Typography::monospaced(*clause));
        clause->setTextFormat(Qt::RichText);
        // texts and constraints were read from the same draft in the same order, so one index
        // serves both.
        const QString& text = texts[i];
        clause->setObjectName(QStringLiteral("constraintClause"));
        clause->setProperty(clauseProperty, text);
        clause->setText(clauseHtml(text, dialect));
        clause->setToolTip(text);
        line->addWidget(clause, 1);
        auto* remove = new QToolButton(row);
        remove->setAutoRaise(true);
        remove->setIcon(SymbolIcon::icon(QStringLiteral("xmark.circle")));
        remove->setToolTip(QStringLiteral("Remove"));
        remove->setAccessibleName(QStringLiteral("Remove"));
        // The handler keeps the constraint's id and not its index, since an index would name
        // another constraint once an earlier one is removed.
        const QUuid id = constraints[i].id;
        connect(remove, &QToolButton::clicked, this, [weak, id] {
            if (weak) {
                weak->dropConstraint(id);
            }
        });
        line->addWidget(remove);
        m_constraints->addWidget(row);
    }
}

// Without a clicked cell, or with a row outside the draft's columns, the menu holds just "Add
// Column".
ClosureMenu NewTableColumns::columnMenu(StructureModel& model, std::optional<GridPosition> position,
                                        const GridIndexSet& rows) {
    ClosureMenu menu;
    QPointer<StructureModel> weak(&model);
    const QList<ColumnDesign>& columns = model.draft().columns;
    const SQLDialect dialect = model.relation().dialect;
    if (position && position->row >= 0 && position->row < columns.size()) {
        // A copy: the closures below must carry their own values, as the draft can change while
        // the menu is open.
        const ColumnDesign column = columns[position->row];
        const QUuid id = column.id;
        ClosureMenu types = menu.addSubmenu(QStringLiteral("Set Type"));
        for (const QString& type : ColumnsSection::typeNames(dialect)) {
            types.addItem(type, QString(), [weak, id, type] {
                if (weak) {
                    weak->changeType(id, type);
                }
            });
        }
        if (model.canGenerateValues(column)) {
            // The item is a toggle. A column without an identity gives on = true and a title in
            // the dialect's own terms; one that has an identity gives on = false and "Stop
            // Generating Values".
            const bool on = !column.identity.has_value();
            const QString title = !on ? QStringLiteral("Stop Generating Values")
                                  : dialect == SQLDialect::mysql
                                      ? QStringLiteral("Number Automatically (AUTO_INCREMENT)")
                                  : dialect == SQLDialect::mssql
                                      ? QStringLiteral("Number Automatically (IDENTITY)")
                                      : QStringLiteral("Generate Values (Identity)");
            menu.addItem(title, QString(), [weak, id, on] {
                if (weak) {
                    weak->setIdentity(id, on);
                }
            });
        }
        menu.addSeparator();
        const qsizetype count = rows.count();
        // A count of 0 or 1 reads "Remove Column", while 3 reads "Remove 3 Columns".
        menu.addItem(count < 2 ? QStringLiteral("Remove Column")
                               : QStringLiteral("Remove ") + QString::number(count) +
                                     QStringLiteral(" Columns"),
                     QString(), [weak, rows, row = position->row] {
                         if (weak) {
                             // With nothing selected the clicked row is removed. Otherwise the
                             // selection decides, even when the clicked row is not part of it.
                             weak->dropColumns(rows.isEmpty() ? QSet<int>{row} : asSet(rows));
                         }
                     });
    }
    menu.addItem(QStringLiteral("Add Column"), QString(), [weak] {
        if (weak) {
            weak->addColumn();
        }
    });
    return menu;
}

} // namespace velto
