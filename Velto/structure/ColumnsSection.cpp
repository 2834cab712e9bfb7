/*
 * Shows a table draft's columns in a grid and turns what the user does there into calls on the
 * model. gridValue packs the model's tokens, focus and callbacks into one value, and refresh hands
 * the grid a new one each time it runs. Cell edits go through a field number, while menu items act
 * on a column id or on a set of rows. The add button floats outside the layout; its place follows
 * the model's pending changes, and it slides when that state flips while the widget is visible.
 */
#include "Velto/structure/ColumnsSection.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/structure/StructureMotion.h"

#include "VeltoCore/catalog/CatalogKinds.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/menus/ClosureMenu.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "sql/SQLQuote.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace velto {

namespace {

using Field = StructureModel::Field;

// Upper bound on the enumeration and domain types that the Set Type submenu takes from the
// catalog. Matching types past the 40th, in catalog order, are left out.
constexpr int kEnumTypesListed = 40;

void putOnClipboard(const QString& text) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

// The grid reports rows as a GridIndexSet, while dropColumns takes a QSet, so the order of the
// rows is lost here.
QSet<int> asSet(const GridIndexSet& rows) {
    QSet<int> set;
    rows.forEach([&set](int row) { set.insert(row); });
    return set;
}

// Maps a grid column to a model field by number, so the grid must show its columns in the order of
// the Field enum, with comment last. An index of -1, or one past comment, gives an empty result.
std::optional<Field> fieldOf(int column) {
    if (column < 0 || column > int(Field::comment)) {
        return std::nullopt;
    }
    return Field(column);
}

DataGridView gridValue(StructureModel& model, const GridStyle& style) {
    DataGridView value;
    value.source = &model;
    value.contentToken = model.contentToken();
    value.changedRows = model.changedRows();
    // Constant on each refresh, unlike contentToken, which is read anew from the model.
    value.columnsToken = 0;
    value.style = style;
    value.requestedFocus = model.requestedFocus();
    value.contentInsets = QMargins(0, 0, 0, ColumnsSection::kBottomInset);
    QPointer<StructureModel> weak(&model);
    GridActions& actions = value.actions;
    actions.focus = [weak](std::optional<GridPosition> position) {
        if (weak) {
            weak->setFocused(position);
        }
    };
    actions.selection = [weak](const GridIndexSet& rows) {
        if (weak) {
            weak->setSelectedRows(rows);
        }
    };
    // Copies the given rows whichever cell has the focus, so the position goes unused.
    actions.copy = [weak](const GridIndexSet& rows, std::optional<GridPosition>) {
        if (weak) {
            putOnClipboard(ColumnsSection::namesAndTypes(*weak, rows));
        }
    };
    // The menu's Restore Column item ends in this same call, so what happens to rows already
    // dropped is up to the model.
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
        // take() hands the menu over to the grid, since the local wrapper ends with this scope. An
        // empty menu becomes null: a click off the rows while editing is blocked adds no item at
        // all.
        ClosureMenu menu = ColumnsSection::menu(*weak, position, rows);
        return menu.menu()->isEmpty() ? nullptr : menu.take();
    };
    actions.beginEdit = [weak](GridPosition at) -> std::optional<QString> {
        const std::optional<Field> field = fieldOf(at.column);
        if (!weak || !field) {
            return std::nullopt;
        }
        return weak->editableText(at.row, *field);
    };
    actions.commitEdit = [weak](GridPosition at, const QString& text) {
        if (const std::optional<Field> field = fieldOf(at.column); weak && field) {
            weak->setCellText(at.row, *field, text);
        }
    };
    actions.choices = [weak](GridPosition at) -> std::optional<QList<GridChoice>> {
        const std::optional<Field> field = fieldOf(at.column);
        if (!weak || !field) {
            return std::nullopt;
        }
        return weak->notNullChoices(at.row, *field);
    };
    actions.choose = [weak](GridPosition at, const std::optional<QString>& value) {
        // An empty optional never equals a value, so this one test turns away both an index
        // outside the fields and a field other than notNull.
        if (weak && fieldOf(at.column) == Field::notNull) {
            weak->chooseNotNull(at.row, value);
        }
    };
    return value;
}

// Names what choosing the item will do. A column that has an identity gets the title for removing
// it, whatever the dialect; the dialect matters only when there is none yet.
QString generationTitle(const ColumnDesign& column, SQLDialect dialect) {
    if (column.identity) {
        return QStringLiteral("Stop Generating Values");
    }
    switch (dialect) {
    case SQLDialect::mysql:
        return QStringLiteral("Number Automatically (AUTO_INCREMENT)");
    case SQLDialect::mssql:
        return QStringLiteral("Number Automatically (IDENTITY)");
    default:
        return QStringLiteral("Generate Values (Identity)");
    }
}

} // namespace

// A null display falls back to the shared settings. They are kept by reference, so settings passed
// in must outlive this widget. The closing refresh gives the button its first place; m_lifted is
// still empty then, so that placement cannot animate.
ColumnsSection::ColumnsSection(StructureModel& model, QWidget* parent, DisplaySettings* display)
    : QWidget(parent), m_model(&model), m_display(display ? *display : DisplaySettings::shared()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_grid = new DataGridHost(gridValue(model, m_display.gridStyle()), this);
    layout->addWidget(m_grid);
    m_add =
        new QPushButton(SymbolIcon::icon(QStringLiteral("plus")), QStringLiteral("Column"), this);
    m_add->setObjectName(QStringLiteral("addColumn"));
    m_add->setToolTip(QStringLiteral("Add a column"));
    QPointer<StructureModel> weak(&model);
    connect(m_add, &QPushButton::clicked, this, [weak] {
        if (weak) {
            weak->addColumn();
        }
    });
    // The animation is both a member and a child. Members are destroyed before the QObject base
    // deletes its children, and the animation leaves the child list as it goes, so it is not
    // deleted twice.
    m_lift.setParent(this);
    m_lift.setObjectName(QStringLiteral("addColumnLift"));
    connect(&m_lift, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& y) { m_add->move(12, y.toInt()); });
    connect(&m_display, &DisplaySettings::changed, this, &ColumnsSection::refresh);
    refresh();
}

void ColumnsSection::refresh() {
    if (!m_model) {
        return;
    }
    StructureModel& model = *m_model;
    m_grid->updateView(gridValue(model, m_display.gridStyle()));
    const CatalogRelation& relation = model.relation();
    // A relation that takes no new column here hides the button altogether, while a block on
    // editing leaves it in view but disabled.
    const bool shown = RelationKinds::isTable(relation.kind) && !model.isVirtualTable() &&
                       relation.dialect != SQLDialect::mongodb &&
                       relation.dialect != SQLDialect::redis;
    m_add->setVisible(shown);
    m_add->setEnabled(!model.editBlockReason().has_value());
    placeAddButton();
}

void ColumnsSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new height moves the corner: the button goes straight to its place there.
    m_lift.stop();
    // The stop has to come first: placeAddButton leaves the button alone while the animation runs,
    // and the slide would go on to an end computed from the old height.
    placeAddButton();
}

// Measures up from the bottom edge and reads the button's present height, so adjustSize must have
// run. With a widget 400 high and a button 28 high the result is 360 without changes and 308 with
// them.
int ColumnsSection::addButtonY(bool changed) const {
    return height() - 12 - (changed ? kBottomInset : 0) - m_add->height();
}

void ColumnsSection::placeAddButton() {
    if (!m_model) {
        return;
    }
    // Above the pending-changes bar while the tab has changes; it moves there with the bar.
    const bool changed = m_model->hasChanges();
    m_add->adjustSize();
    // The grid is a sibling that fills the widget, so the button has to be kept above it.
    m_add->raise();
    // A slide needs a known earlier state that differs from the new one, and a visible widget.
    // Otherwise the button is put in place directly.
    const bool moves = m_lifted && *m_lifted != changed && isVisible();
    m_lifted = changed;
    if (!moves) {
        // A refresh in the middle of a slide lets it finish; moving the button here would make it
        // jump.
        if (m_lift.state() != QAbstractAnimation::Running) {
            m_add->move(12, addButtonY(changed));
        }
        return;
    }
    const StructureMotion::Timing timing = StructureMotion::timing(0.25);
    m_lift.stop();
    // Starts from where the button is now, not from its other resting place, so a flip during a
    // slide turns round without a jump.
    m_lift.setStartValue(m_add->y());
    m_lift.setEndValue(addButtonY(changed));
    m_lift.setDuration(timing.duration);
    m_lift.setEasingCurve(timing.curve);
    m_lift.start();
}

// Rows outside the draft are skipped. For the columns id integer and name text the result is "id
// integer", a line break and "name text", with no break at the end.
QString ColumnsSection::namesAndTypes(const StructureModel& model, const GridIndexSet& rows) {
    QStringList lines;
    const QList<ColumnDesign>& columns = model.draft().columns;
    rows.forEach([&](int row) {
        if (row >= 0 && row < columns.size()) {
            lines.append(columns[row].name + QLatin1Char(' ') + columns[row].type);
        }
    });
    return lines.join(QLatin1Char('\n'));
}

// The order here is the order in the submenu. The strings reach changeType just as written,
// lengths and precision included, so each must be type syntax of its dialect.
QStringList ColumnsSection::typeNames(SQLDialect dialect) {
    switch (dialect) {
    case SQLDialect::postgres:
        return {"text",
                "character varying(255)",
                "integer",
                "bigint",
                "smallint",
                "numeric(12,2)",
                "double precision",
                "boolean",
                "uuid",
                "date",
                "timestamp with time zone",
                "timestamp without time zone",
                "time without time zone",
                "interval",
                "jsonb",
                "json",
                "bytea",
                "text[]",
                "integer[]",
                "inet"};
    case SQLDialect::sqlite:
        return {"TEXT",    "INTEGER", "REAL",     "NUMERIC", "BLOB",
                "BOOLEAN", "DATE",    "DATETIME", "JSON"};
    case SQLDialect::mysql:
        return {"varchar(255)",  "text",     "int",        "bigint",   "smallint",  "tinyint(1)",
                "decimal(12,2)", "double",   "date",       "datetime", "timestamp", "time",
                "json",          "char(36)", "binary(16)", "blob",     "longtext"};
    case SQLDialect::mongodb:
        return {"string", "int",  "long",     "double", "decimal",
                "bool",   "date", "objectId", "object", "array"};
    case SQLDialect::mssql:
        return {"nvarchar(255)", "nvarchar(max)",    "varchar(255)",
                "int",           "bigint",           "smallint",
                "bit",           "decimal(12, 2)",   "float",
                "date",          "datetime2",        "datetimeoffset",
                "time",          "uniqueidentifier", "varbinary(max)",
                "money"};
    case SQLDialect::redis:
        return {};
    }
    return {};
}

// Reads the draft as it is at this call. Items capture a weak model pointer with an id or the row
// set, never a reference into the draft, because the draft can change before one is chosen. While
// editing is blocked, a click on a row offers just the copy items.
ClosureMenu ColumnsSection::menu(StructureModel& model, std::optional<GridPosition> position,
                                 const GridIndexSet& rows) {
    ClosureMenu menu;
    QPointer<StructureModel> weak(&model);
    const bool blocked = model.editBlockReason().has_value();
    const QList<ColumnDesign>& columns = model.draft().columns;
    const SQLDialect dialect = model.relation().dialect;
    if (position && position->row >= 0 && position->row < columns.size()) {
        const ColumnDesign column = columns[position->row];
        menu.addItem(QStringLiteral("Copy Name"), QString(),
                     [name = column.name] { putOnClipboard(name); });
        // Title and action both follow the selection, not the clicked row: with 3 rows selected it
        // reads Copy 3 Columns.
        const qsizetype count = rows.count();
        menu.addItem(count < 2 ? QStringLiteral("Copy Name and Type")
                               : QStringLiteral("Copy ") + QString::number(count) +
                                     QStringLiteral(" Columns"),
                     QStringLiteral("c"), [weak, rows] {
                         if (weak) {
                             putOnClipboard(namesAndTypes(*weak, rows));
                         }
                     });
        // Items for the clicked column find it by id, so they do not depend on its row number
        // later.
        const QUuid id = column.id;
        if (!blocked && !column.isDropped) {
            menu.addSeparator();
            ClosureMenu types = menu.addSubmenu(QStringLiteral("Set Type"));
            // Capturing types by reference works because addType is called only within this block.
            // The inner closure lives on in the menu and therefore copies what it needs.
            auto addType = [&types, weak, id](const QString& type) {
                types.addItem(type, QString(), [weak, id, type] {
                    if (weak) {
                        weak->changeType(id, type);
                    }
                });
            };
            for (const QString& type : typeNames(dialect)) {
                addType(type);
            }
            if (const std::shared_ptr<const Catalog> catalog = model.session()->catalog()) {
                // Collected first, so that the separator appears only when a type follows it. The
                // limit counts matching types, not the ones looked at.
                QStringList extra;
                for (const CatalogType& type : catalog->types) {
                    if (extra.size() == kEnumTypesListed) {
                        break;
                    }
                    if (type.kind == CatalogTypeKind::enumeration ||
                        type.kind == CatalogTypeKind::domain) {
                        // Schema and name are quoted apart; quoting the joined text would make one
                        // identifier with a dot in it.
                        extra.append(SQLQuote::postgresIdentifier(type.schemaName) +
                                     QLatin1Char('.') + SQLQuote::postgresIdentifier(type.name));
                    }
                }
                if (!extra.isEmpty()) {
                    types.addSeparator();
                    for (const QString& type : std::as_const(extra)) {
                        addType(type);
                    }
                }
            }
            // Offered for a new column, or for any column while the model is creating, if the
            // model allows it. The direction is fixed as the menu is built, so the item does what
            // its title says.
            if ((column.isNew() || model.isCreating()) && model.canGenerateValues(column)) {
                const bool on = !column.identity.has_value();
                menu.addItem(generationTitle(column, dialect), QString(), [weak, id, on] {
                    if (weak) {
                        weak->setIdentity(id, on);
                    }
                });
            }
            // Null when the original has no column with this id. It is used only while the menu is
            // built and no item captures it.
            const ColumnDesign* loaded = model.original().column(id);
            // Depends on the type differing from the loaded one: a column loaded as text and now
            // integer gets the item, and setting it back to text takes the item away.
            if (dialect != SQLDialect::mysql && dialect != SQLDialect::mssql && !column.isNew() &&
                (!loaded || loaded->type != column.type)) {
                menu.addItem(column.conversion ? QStringLiteral("Edit Conversion…")
                                               : QStringLiteral("Convert Existing Values…"),
                             QString(), [weak, id] {
                                 if (weak) {
                                     weak->setConversionColumn(id);
                                 }
                             });
            }
            if (loaded && !(*loaded == column)) {
                menu.addItem(QStringLiteral("Revert Column"), QString(), [weak, id] {
                    if (weak) {
                        weak->revertColumn(id);
                    }
                });
            }
        }
        // Kept apart from the block above so that a dropped column, which loses the editing items,
        // can still be restored.
        if (!blocked) {
            menu.addSeparator();
            // A stale row past the end counts as a column that is not dropped.
            bool allDropped = !rows.isEmpty();
            rows.forEach([&](int row) {
                if (row < 0 || row >= columns.size() || !columns[row].isDropped) {
                    allDropped = false;
                }
            });
            // The first match wins: a selection that is wholly dropped is restored, then a clicked
            // new column is removed, and only then does the count choose between Drop 3 Columns
            // and Drop Column.
            const QString title = allDropped       ? QStringLiteral("Restore Column")
                                  : column.isNew() ? QStringLiteral("Remove Column")
                                  : count >= 2 ? QStringLiteral("Drop ") + QString::number(count) +
                                                     QStringLiteral(" Columns")
                                               : QStringLiteral("Drop Column");
            menu.addItem(title, QString(), [weak, rows] {
                if (weak) {
                    weak->dropColumns(asSet(rows));
                }
            });
        }
    }
    // Outside the row test, so a click below the last row still offers it.
    if (!blocked) {
        menu.addSeparator();
        menu.addItem(QStringLiteral("Add Column"), QString(), [weak] {
            if (weak) {
                weak->addColumn();
            }
        });
    }
    return menu;
}

} // namespace velto
