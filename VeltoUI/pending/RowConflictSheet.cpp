/*
 * Builds a window-modal dialog that shows one row conflict and passes the user's decision to the
 * resolver. The static text functions derive the title, subtitle, warning and column list from the
 * conflict alone, and the constructor lays out their results. Whether the conflict has a current
 * row decides most of the layout: with one there is a comparison table, a checkbox and two choices
 * besides Cancel, without one only a discard. The table is thrown away and rebuilt whenever the
 * checkbox changes which columns are listed, while a palette change only restyles the scroll area
 * around it.
 */
#include "VeltoUI/pending/RowConflictSheet.h"

#include "VeltoUI/grid/GridText.h"
#include "VeltoUI/pending/PendingStyle.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velto {

namespace {

/// A column missing from the values reads as NULL.
std::optional<QString> valueIn(const LoadedValues& values, const QString& column) {
    return values.value(column);
}

/// In `colour` made readable, or in the text colour of the appearance when none is given.
QLabel* codeLabel(const QString& text, const QColor& colour, QWidget* parent) {
    // Plain text keeps a value or column name that contains markup from being rendered as rich
    // text, which QLabel would otherwise detect by itself.
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Typography::monospaced(*label));
    if (colour.isValid()) {
        Palette::tint(*label, colour);
    }
    return label;
}

/// A value cell: NULL in the tertiary colour, else the one-line preview cut at the tail
/// within 170 pixels, orange and semibold when highlighted; its tooltip is the whole value.
QLabel* valueCell(const std::optional<QString>& value, bool highlighted, QWidget* parent) {
    if (!value) {
        // The colour is taken from the parent because the label doesn't exist yet.
        QLabel* label = codeLabel(QStringLiteral("NULL"), Palette::secondary(*parent), parent);
        label->setToolTip(QStringLiteral("NULL"));
        return label;
    }
    // The invalid QColor makes codeLabel skip its tint, so an ordinary value keeps the normal text
    // colour.
    QLabel* label = codeLabel(QString(), QColor(), parent);
    if (highlighted) {
        QFont font = label->font();
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
        Palette::tint(*label, PendingStyle::orange());
    }
    // Measured with the label's own font, so the semibold weight must already be set: wider glyphs
    // measured in the normal weight could overrun the 170 pixels.
    label->setText(
        label->fontMetrics().elidedText(GridText::singleLinePreview(*value), Qt::ElideRight, 170));
    label->setMaximumWidth(170);
    label->setToolTip(*value);
    return label;
}

} // namespace

// The parameters are moved from in the initializer list, so the body must read m_conflict and
// m_model instead. The model must not be null: its engine is asked for the subtitle.
RowConflictSheet::RowConflictSheet(RowConflict conflict, std::shared_ptr<RowConflictResolver> model,
                                   QWidget* parent)
    : QDialog(parent), m_conflict(std::move(conflict)), m_model(std::move(model)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title(m_conflict));
    // 620 for the content plus the 20 pixel margin on each side makes 660.
    setFixedWidth(620 + 40);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    // Also tells whether m_conflict.current may be dereferenced. The scroll area and the checkbox
    // exist only when this is true, so other methods test those pointers for null.
    const bool hasCurrent = m_conflict.current.has_value();
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    auto* icon = new QLabel(this);
    showSymbol(*icon,
               hasCurrent ? QStringLiteral("arrow.triangle.branch")
                          : QStringLiteral("questionmark.square.dashed"),
               readableTint(PendingStyle::orange()), 26);
    icon->setFixedWidth(32);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    m_title = new QLabel(title(m_conflict), this);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    texts->addWidget(m_title);
    m_subtitle = new QLabel(subtitle(m_conflict, m_model->engine()), this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    Palette::tint(*m_subtitle, Palette::secondary(*this));
    texts->addWidget(m_subtitle);
    header->addLayout(texts, 1);
    column->addLayout(header);

    // The scroll area has to exist before either call: fillTable dereferences it unchecked, and
    // rebuildTable returns without building anything while it is null.
    if (hasCurrent) {
        m_scroll = new QScrollArea(this);
        m_scroll->setAccessibleName(QStringLiteral("Columns"));
        m_scroll->setWidgetResizable(true);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setMaximumHeight(300);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        fillTable();
        column->addWidget(m_scroll);
        rebuildTable();
    }

    if (const std::optional<QString> text = warning(m_conflict)) {
        auto* row = new QHBoxLayout();
        auto* symbol = new QLabel(this);
        PendingStyle::setSymbol(*symbol, QStringLiteral("exclamationmark.triangle.fill"),
                                PendingStyle::orange());
        row->addWidget(symbol);
        auto* label = new QLabel(*text, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        Palette::tint(*label, PendingStyle::orange());
        row->addWidget(label, 1);
        column->addLayout(row);
    }

    auto* buttons = new QHBoxLayout();
    if (hasCurrent) {
        m_showAll = new QCheckBox(QStringLiteral("Show all columns"), this);
        connect(m_showAll, &QCheckBox::toggled, this, &RowConflictSheet::setShowsAll);
        buttons->addWidget(m_showAll);
    }
    buttons->addStretch(1);
    auto add = [&](const QString& text, const QString& tooltip) {
        auto* button = new QPushButton(text, this);
        // Push buttons in a dialog are auto-default unless told otherwise, and Return could then
        // press whichever one Qt picks. With this off, Return goes to the button made default
        // below, if there is one.
        button->setAutoDefault(false);
        button->setToolTip(tooltip);
        buttons->addWidget(button);
        m_buttons.append(button);
        return button;
    };
    // Cancel only closes the sheet: the conflict stays recorded.
    QPushButton* cancel = add(QStringLiteral("Cancel"), QString());
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The handlers hold the resolver weakly, so a connection never keeps it alive, and a click
    // after it is gone does nothing. They carry their own copy of the conflict, so the resolver
    // isn't handed a reference into the sheet.
    std::weak_ptr<RowConflictResolver> weak = m_model;
    const RowConflict shown = m_conflict;
    auto keepMine = [weak, shown] {
        if (auto model = weak.lock()) {
            model->keepMine(shown);
        }
    };
    auto useTheirs = [weak, shown] {
        if (auto model = weak.lock()) {
            model->useTheirs(shown);
        }
    };
    // The same two handlers serve both kinds of conflict under different labels. For a deletion,
    // "mine" is the delete, so Delete Anyway runs keepMine and Keep Row runs useTheirs. In both
    // cases the keepMine button is the default.
    if (hasCurrent && m_conflict.isDeletion) {
        connect(add(QStringLiteral("Keep Row"),
                    QStringLiteral("Don’t delete it; show the row as it is now")),
                &QPushButton::clicked, this, useTheirs);
        QPushButton* anyway =
            add(QStringLiteral("Delete Anyway"), QStringLiteral("Delete the row as it is now"));
        anyway->setDefault(true);
        connect(anyway, &QPushButton::clicked, this, keepMine);
    } else if (hasCurrent) {
        connect(add(QStringLiteral("Use Theirs"),
                    QStringLiteral("Drop your changes to this row and show it as it is now")),
                &QPushButton::clicked, this, useTheirs);
        QPushButton* mine =
            add(QStringLiteral("Keep My Changes"),
                QStringLiteral("Apply your changes to the row as it is now, and commit again"));
        mine->setDefault(true);
        connect(mine, &QPushButton::clicked, this, keepMine);
    } else {
        // With no current row there is nothing to apply the changes to, so keepMine isn't offered.
        // No button is made default here, so Return doesn't discard anything.
        connect(add(QStringLiteral("Discard My Changes"), QString()), &QPushButton::clicked, this,
                useTheirs);
    }
    column->addLayout(buttons);
}

RowConflictSheet::~RowConflictSheet() = default;

// A current row is tested first, and only then does isDeletion matter. Without one, withoutKey
// picks the vaguer title, because a row that can't be looked up may have changed rather than gone.
QString RowConflictSheet::title(const RowConflict& conflict) {
    if (conflict.current) {
        return conflict.isDeletion ? QStringLiteral("This row changed before your delete")
                                   : QStringLiteral("This row changed since you loaded it");
    }
    return conflict.withoutKey ? QStringLiteral("This row changed or is gone")
                               : QStringLiteral("This row is gone");
}

// Joins what happened to the row with what became of the commit. With a current row, no changed
// columns and an engine other than MongoDB or Redis it reads "Someone saved changes to it after
// you loaded it. Nothing was saved."
QString RowConflictSheet::subtitle(const RowConflict& conflict, DatabaseEngine engine) {
    QString sentence;
    if (conflict.current) {
        const QStringList changed = conflict.columnsTheyChanged();
        sentence = QStringLiteral("Someone saved changes to ") +
                   (changed.isEmpty() ? QStringLiteral("it") : RowConflict::nameList(changed)) +
                   QStringLiteral(" after you loaded it.");
    } else if (conflict.withoutKey) {
        sentence = QStringLiteral(
            "Someone changed or deleted it after you loaded it. The table has no key, so its "
            "new version can’t be found to show here: reload to see the table as it is now.");
    } else {
        sentence = QStringLiteral("It was deleted, or its key was changed, after you loaded it.");
    }
    // For these two engines the text speaks only of this change and the later ones, since changes
    // before it may already have been saved.
    const bool oneByOne = engine == DatabaseEngine::mongodb || engine == DatabaseEngine::redis;
    return sentence + (oneByOne ? QStringLiteral(" Your change to it, and the ones after it, "
                                                 "weren’t saved.")
                                : QStringLiteral(" Nothing was saved."));
}

// Gives a text only when a current row exists and at least one column was changed on both sides;
// otherwise the constructor adds no warning row.
std::optional<QString> RowConflictSheet::warning(const RowConflict& conflict) {
    const QStringList both = conflict.columnsBothChanged();
    if (!conflict.current || both.isEmpty()) {
        return std::nullopt;
    }
    return QStringLiteral("You both changed ") + RowConflict::nameList(both) +
           QStringLiteral(". Keeping your changes replaces theirs.");
}

// Lists the columns that they changed or the user edited, in the order of conflict.columns. With
// columns id, name, price, where they changed price and the user edited name, the result is name,
// price; with showsAll it is all three. Without a current row it is empty either way.
QStringList RowConflictSheet::listedColumns(const RowConflict& conflict, bool showsAll) {
    if (!conflict.current) {
        return {};
    }
    if (showsAll) {
        return conflict.columns;
    }
    const QStringList changed = conflict.columnsTheyChanged();
    QStringList listed;
    for (const QString& column : conflict.columns) {
        if (changed.contains(column) || conflict.edits.contains(column)) {
            listed.append(column);
        }
    }
    return listed;
}

// Reached from the checkbox and from direct callers, and keeps the two in step.
void RowConflictSheet::setShowsAll(bool on) {
    if (on == m_showsAll) {
        return;
    }
    // Stored before the checkbox is updated: setChecked emits toggled, which calls this method
    // again, and that inner call must find the value already equal and return, or the table would
    // be built twice.
    m_showsAll = on;
    if (m_showAll && m_showAll->isChecked() != on) {
        m_showAll->setChecked(on);
    }
    rebuildTable();
}

QStringList RowConflictSheet::shownColumns() const {
    return listedColumns(m_conflict, m_showsAll);
}

QString RowConflictSheet::titleText() const {
    return m_title->text();
}

QString RowConflictSheet::subtitleText() const {
    return m_subtitle->text();
}

// Filled by rebuildTable, so it stays empty when the conflict has no current row.
QStringList RowConflictSheet::headerTitles() const {
    return m_headers;
}

// In the order they were added, which is also left to right: Cancel first, then the choices.
QList<QPushButton*> RowConflictSheet::buttons() const {
    return m_buttons;
}

// Sets only the background and corners of the scroll area; the rows come from rebuildTable.
// Callers make sure that m_scroll exists.
void RowConflictSheet::fillTable() {
    // A style sheet takes its palette colour once: it is set again when the appearance changes.
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: %1;"
                       " border-radius: 10px; }")
            .arg(palette().color(QPalette::AlternateBase).name()));
}

void RowConflictSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_scroll) {
        fillTable();
    }
}

// Builds a new table widget from the conflict and m_showsAll, then swaps it in. The early return
// also guards the dereference of m_conflict.current below, because m_scroll is created only when
// there is a current row.
void RowConflictSheet::rebuildTable() {
    if (!m_scroll) {
        return;
    }
    m_table = new QWidget();
    auto* grid = new QGridLayout(m_table);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(7);
    m_headers = {QStringLiteral("Column"), QStringLiteral("When loaded"), QStringLiteral("Now")};
    // A deletion has no edited values to show, so it gets three columns instead of four. The row
    // loop must make the same test, or cells and headers would no longer line up.
    if (!m_conflict.isDeletion) {
        m_headers.append(QStringLiteral("Yours"));
    }
    for (int i = 0; i < m_headers.size(); ++i) {
        auto* label = new QLabel(m_headers[i], m_table);
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
        Palette::tint(*label, Palette::secondary(*this));
        grid->addWidget(label, 0, i, Qt::AlignLeft);
    }
    grid->addWidget(divider(m_table), 1, 0, 1, int(m_headers.size()));

    const QStringList changed = m_conflict.columnsTheyChanged();
    // Row 0 holds the headers and row 1 the divider.
    int row = 2;
    for (const QString& column : shownColumns()) {
        grid->addWidget(codeLabel(column, Palette::secondary(*this), m_table), row, 0,
                        Qt::AlignLeft);
        grid->addWidget(valueCell(valueIn(m_conflict.loaded, column), false, m_table), row, 1,
                        Qt::AlignLeft);
        grid->addWidget(
            valueCell(valueIn(*m_conflict.current, column), changed.contains(column), m_table), row,
            2, Qt::AlignLeft);
        if (!m_conflict.isDeletion) {
            QWidget* yours = nullptr;
            const auto edit = m_conflict.edits.constFind(column);
            // A dash means the user didn't edit this column, which keeps it apart from an edit
            // that sets NULL.
            if (edit == m_conflict.edits.constEnd()) {
                yours = codeLabel(QStringLiteral("—"), Palette::secondary(*this), m_table);
            } else {
                auto* cell = new QWidget(m_table);
                auto* inner = new QHBoxLayout(cell);
                inner->setContentsMargins(0, 0, 0, 0);
                inner->setSpacing(4);
                const EditValue& value = edit.value();
                if (value.isDefault()) {
                    inner->addWidget(
                        codeLabel(QStringLiteral("DEFAULT"), Palette::secondary(*this), cell));
                } else {
                    // An edit that is neither DEFAULT nor text is passed on as no value, which
                    // valueCell shows as NULL.
                    inner->addWidget(valueCell(value.isText() ? std::optional<QString>(value.text)
                                                              : std::nullopt,
                                               false, cell));
                }
                // Reached only for a column the user edited, so the mark stands on columns changed
                // by both sides.
                if (changed.contains(column)) {
                    auto* mark = new QLabel(cell);
                    PendingStyle::setSymbol(*mark, QStringLiteral("exclamationmark.triangle.fill"),
                                            PendingStyle::orange());
                    mark->setToolTip(QStringLiteral("They changed this column too"));
                    inner->addWidget(mark);
                }
                inner->addStretch(1);
                yours = cell;
            }
            grid->addWidget(yours, row, 3, Qt::AlignLeft);
        }
        ++row;
    }
    // Both stretches go to an empty track just past the content, which takes up the spare space
    // and keeps the cells together at the top left. With four headers in columns 0 to 3 that is
    // column 4; with three listed columns in rows 2 to 4 it is row 5.
    grid->setColumnStretch(int(m_headers.size()), 1);
    grid->setRowStretch(row, 1);
    // The scroll area takes ownership of the new widget and deletes the one it held, so pointers
    // to the old labels must not be kept. The layout has to be in place before this call.
    m_scroll->setWidget(m_table);
}

} // namespace velto
