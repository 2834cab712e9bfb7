// The query tab as the inspector's source: reads go to the shown run (the selected run, else
// the last), edits to that run's result editor when it has one; without one every writer
// does nothing and nothing can be edited.

#include "Velto/query/QueryEditorModel.h"

#include "Velto/query/ResultEditor.h"

#include <QLocale>

namespace velto {

namespace {

// Rows and columns count from 0 and the upper bounds are exclusive, so a result without rows holds
// no cell.
bool inside(const StatementRun& run, int row, int column) {
    return row >= 0 && row < run.result().rowCount && column >= 0 &&
           column < run.result().columns.size();
}

} // namespace

// The stored focus is checked against the selected run on each read, since it may not fit that
// run: a focus on row 40 gives nothing when the run has 10 rows. A plan or a result without
// columns has no focused cell either.
std::optional<GridPosition> QueryEditorModel::focused() const {
    const StatementRunRef run = selectedRun();
    if (!m_focused || !run || run->result().columns.isEmpty() || run->plan() ||
        !inside(*run, m_focused->row, m_focused->column)) {
        return std::nullopt;
    }
    return m_focused;
}

// Names keep the result's column order, so a list index is a column index, and names that occur
// twice stay twice.
QStringList QueryEditorModel::columnNames() const {
    QStringList names;
    if (const StatementRunRef run = selectedRun()) {
        for (const PGColumn& column : run->result().columns) {
            names.append(column.name);
        }
    }
    return names;
}

// With an editor its mapping alone decides, and an empty entry there is returned as it is, with no
// second try in the catalog. Without one, the column is looked up by the table and column number
// it came from.
std::optional<CatalogColumn> QueryEditorModel::catalogColumn(int column) const {
    const StatementRunRef run = selectedRun();
    if (!run) {
        return std::nullopt;
    }
    if (const ResultEditorRef& editor = run->editor()) {
        if (column < 0 || column >= editor->mapping().size()) {
            return std::nullopt;
        }
        return editor->mapping()[column];
    }
    const auto source = run->sourceColumn(column);
    const std::shared_ptr<const Catalog>& catalog = m_session->catalog();
    // A column with no known source, or a session with no catalog, has nothing to look up.
    if (!source || !catalog) {
        return std::nullopt;
    }
    for (const CatalogColumn& candidate : catalog->columns.value(source->first)) {
        if (candidate.number == source->second) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The editor answers first when there is one. Otherwise a cell for which the run has no loaded
// value reads as null, the same as when no run is selected.
EditValue QueryEditorModel::cellText(int row, int column) const {
    const StatementRunRef run = selectedRun();
    if (!run) {
        return EditValue::null();
    }
    if (const ResultEditorRef& editor = run->editor()) {
        return editor->cellText(row, column);
    }
    const std::optional<QString> loaded = run->loadedValue(row, column);
    return loaded ? EditValue::fromText(*loaded) : EditValue::null();
}

bool QueryEditorModel::isEdited(int row, int column) const {
    const StatementRunRef run = selectedRun();
    return run && run->editor() && run->editor()->isCellEdited(row, column);
}

// The checks go from the whole result down to the cell: an editor that isn't committing and a
// session that isn't read-only, then a writable column, then a row that exists and isn't marked
// deleted.
bool QueryEditorModel::canEdit(int row, int column) const {
    const StatementRunRef run = selectedRun();
    if (!run || !run->editor() || m_session->isReadOnly() || run->editor()->isCommitting()) {
        return false;
    }
    const ResultEditor& editor = *run->editor();
    // The order matters: the bounds come before the index, and the entry is tested before it is
    // dereferenced, as a result column may map to no catalog column.
    if (column < 0 || column >= editor.mapping().size() || !editor.mapping()[column] ||
        !editor.mapping()[column]->isWritable()) {
        return false;
    }
    if (row < 0 || row >= run->result().rowCount) {
        return false;
    }
    // Deletions are kept by result row, so the shown row is translated first. If sorting puts
    // result row 7 at the top, shown row 0 asks about 7; the bounds check above has to come before
    // that.
    return !editor.changeSet().isDeleted(run->resultRow(row));
}

void QueryEditorModel::setText(int row, int column, const QString& text) {
    if (const StatementRunRef run = selectedRun(); run && run->editor()) {
        run->editor()->setCellText(row, column, text);
    }
}

void QueryEditorModel::setNull(const QList<GridPosition>& positions) {
    if (const StatementRunRef run = selectedRun(); run && run->editor()) {
        run->editor()->setCellsToNull(positions);
    }
}

// No value means there is no editor to ask; otherwise the answer is the editor's own.
std::optional<QList<GridChoice>> QueryEditorModel::valueChoices(int row, int column) const {
    const StatementRunRef run = selectedRun();
    if (!run || !run->editor()) {
        return std::nullopt;
    }
    return run->editor()->valueChoices(row, column);
}

void QueryEditorModel::setValue(int row, int column, const std::optional<QString>& value) {
    const StatementRunRef run = selectedRun();
    if (!run || !run->editor()) {
        return;
    }
    // A missing value writes NULL, while an empty string is a value and is written as text.
    if (value) {
        run->editor()->setCellText(row, column, *value);
    } else {
        run->editor()->setCellsToNull({GridPosition{row, column}});
    }
}

std::optional<QString> QueryEditorModel::problem(int row, int column) const {
    const StatementRunRef run = selectedRun();
    if (!run || !run->editor()) {
        return std::nullopt;
    }
    return run->editor()->cellProblem(row, column);
}

// This and referencedBy go to the run itself, not its editor, so a result that can't be edited can
// still give links.
QList<RowLink> QueryEditorModel::references(int row, int column) const {
    const StatementRunRef run = selectedRun();
    return run ? run->references(m_session->catalog().get(), row, column) : QList<RowLink>();
}

QList<RowLink> QueryEditorModel::referencedBy(int row, int column) const {
    const StatementRunRef run = selectedRun();
    return run ? run->referencedBy(m_session->catalog().get(), row, column) : QList<RowLink>();
}

QString QueryEditorModel::rowTitle(int row) const {
    // Rows count from 0 but titles from 1. The row is widened before the addition, so the largest
    // int can't overflow, and the default locale formats the number: row 1233 reads "Row 1,234" in
    // US English.
    return QStringLiteral("Row ") + QLocale().toString(qlonglong(row) + 1);
}

// Posts a focus request, as findNext does, and leaves the stored focus alone. The position isn't
// checked against the run here.
void QueryEditorModel::focusCell(int row, int column) {
    setRequestedFocus(GridFocusRequest::make(GridPosition{row, column}));
}

} // namespace velto
