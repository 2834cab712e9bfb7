/*
 * Keeps a grid's table in step with the view description its owner passes to update: columns,
 * rows, style, sort, scroll place and focus. Control runs from update through applyStyle and
 * reload, where changed tokens decide between rebuilding the columns, taking new content or just a
 * new row count. User actions go the other way: header clicks, column moves and resizes change
 * m_appliedSort or m_layout first and then call the owner's actions. Two kinds of column index are
 * in use: data indexes into m_columns and display indexes into the table's columns, which the
 * gutter and hidden columns shift.
 */
#include "VeltoUI/grid/GridCoordinator.h"

#include "VeltoUI/grid/GridClipboard.h"
#include "VeltoUI/grid/GridEditing.h"
#include "VeltoUI/grid/GridHeaderView.h"
#include "VeltoUI/grid/GridTableView.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace velto {

namespace {

double roundPoint(double v) {
    return std::round(v); // halves away from zero
}

} // namespace

// The notification center is shared, so the slots receive signals meant for other grids too and
// compare the source before acting.
GridCoordinator::GridCoordinator(QObject* parent) : QObject(parent) {
    connect(&GridNotifications::center(), &GridNotifications::endEditing, this,
            &GridCoordinator::onEndEditing);
    connect(&GridNotifications::center(), &GridNotifications::refreshCells, this,
            &GridCoordinator::onRefreshCells);
}

// deleteLater lets the editor live until the event loop runs again. Its callback is cleared first,
// or it could still call into this destroyed coordinator.
GridCoordinator::~GridCoordinator() {
    if (m_editor) {
        m_editor->onFinish = nullptr;
        m_editor->deleteLater();
    }
}

void GridCoordinator::setTable(GridTableView* table) {
    m_table = table;
}

// m_source is a bare pointer, so it may be followed only while the lifetime token taken along with
// it in update is alive. Code that calls the source goes through here and handles nullptr;
// comparing m_source itself needs no such check.
GridDataSource* GridCoordinator::source() const {
    if (!m_source || m_sourceLifetime.expired()) {
        return nullptr;
    }
    return m_source;
}

// ---------------------------------------------------------------- update pass

void GridCoordinator::update(const DataGridView& v, bool initial) {
    // The old source has to be wound up before m_source and m_sourceLifetime are replaced:
    // prepareForNewSource commits the open edit and files the scroll origin under the old
    // lifetime.
    bool sourceChanged = false;
    if (!initial && m_source && m_source != v.source) {
        prepareForNewSource();
        sourceChanged = true;
    }
    m_source = v.source;
    m_sourceLifetime = v.source ? v.source->lifetime() : std::weak_ptr<const void>();
    m_actions = v.actions;
    // applyStyle reads the new style from m_style and needs the old one to tell which parts
    // changed.
    const GridStyle old = m_style;
    m_style = v.style;
    applyStyle(old);
    // New content under the same rows is the user's edit: the columns keep their widths.
    m_contentIsAnEdit =
        !initial && !sourceChanged && v.rowsToken != 0 && v.rowsToken == m_rowsToken;
    m_rowsToken = v.rowsToken;
    // A rows token of 0 never counts as the same rows, so content arriving with it is treated as
    // new and may widen columns. The flag holds for this one reload and is cleared right after.
    reload(v.contentToken, v.columnsToken, v.sort, initial || sourceChanged, v.changedRows);
    m_contentIsAnEdit = false;
    if (sourceChanged) {
        restoreScrollOrigin();
    }
    // A request's id is recorded only once its cell could be focused. One that names a row not
    // loaded yet fails in focusCell and is tried again by the next update that carries it; one
    // that succeeded is not repeated, so it can't pull the focus back later.
    if (v.requestedFocus && !m_handledFocusRequests.contains(v.requestedFocus->id)) {
        const GridFocusRequest& r = *v.requestedFocus;
        if (focusCell(r.position.row, r.position.column)) {
            m_handledFocusRequests.insert(r.id);
            if (r.extent) {
                if (auto t = tableColumnIndex(r.extent->column)) {
                    selectCell(r.extent->row, *t, true);
                }
            }
            if (r.edits) {
                cancelEditing();
                beginEditing(r.position.row, r.position.column);
            }
        }
    }
}

// Takes one of three paths: new columns or force rebuild everything, a new content token refreshes
// the rows under the same columns, and equal tokens only check whether the row count moved. The
// sort is compared last in each case, after a rebuild has already drawn indicators for the earlier
// one.
void GridCoordinator::reload(qint64 c, qint64 k, const QList<GridSort>& s, bool force,
                             const std::optional<GridChangedRows>& changed) {
    GridDataSource* src = source();
    if (!m_table || !src) {
        return;
    }
    const bool rebuild = force || k != m_columnsToken;
    if (rebuild) {
        // New columns of the same source (a type under a title changed) keep the rows where
        // the user scrolled them; emptying the table below would take them back to the top.
        const std::optional<QPoint> kept =
            force ? std::nullopt : std::optional<QPoint>(m_table->scrollOrigin());
        // A stored layout wins. Without one, a new source starts from an empty layout, while new
        // columns of the same source keep the arrangement in m_layout.
        if (auto stored = src->columnLayout()) {
            m_layout = *stored;
        } else if (force) {
            m_layout = GridColumnLayout{};
        }
        cancelEditing();
        m_columnsToken = k;
        m_contentToken = c;
        // The rows go before the columns change, so the table has no rows to draw while its
        // columns and m_columns are being swapped. Meanwhile cellView turns down each row, as
        // m_rowCount is 0.
        if (m_rowCount > 0) {
            m_rowCount = 0;
            m_table->setRowCount(0);
        }
        rebuildColumns(src->columns());
        m_rowCount = std::max(0, src->rowCount());
        // Zero marks the widths as unmeasured; otherwise measureColumnWidths could return early on
        // the count left from the previous columns.
        m_measuredRows = 0;
        m_table->setRowCount(m_rowCount);
        measureColumnWidths();
        if (kept) {
            m_table->setScrollOrigin(*kept);
            keepPlace(kept->y());
        }
    } else if (c != m_contentToken) {
        const int rowCount = std::max(0, src->rowCount());
        // An edit that names its rows: the other measured rows hold the texts measured before.
        const bool onlyChanged = changed && changed->since == m_contentToken &&
                                 rowCount == m_rowCount &&
                                 m_measuredRows == std::min(m_rowCount, measuredRowLimit);
        m_contentToken = c;
        cancelEditing();
        // Read before setRowCount, because a shorter table can pull the scroll bar back.
        const int before = m_table->verticalScrollBar()->value();
        m_rowCount = rowCount;
        m_measuredRows = std::min(m_rowCount, m_measuredRows);
        if (m_focused && m_focused->row >= m_rowCount) {
            // A page's first rows: the focused one may come with the next.
            m_heldFocus = HeldFocus{*m_focused, m_anchor, m_extent, m_mode};
        }
        m_table->setRowCount(m_rowCount);
        // keepPlace below discards the held focus as long as m_focused has a value, so a focus
        // past the last row is dropped first. The copy above was taken while anchor, extent and
        // mode were still those of the old rows.
        if (m_focused && m_focused->row >= m_rowCount) {
            setFocused(std::nullopt, true);
        }
        reconcileSelection();
        keepPlace(before);
        if (m_focused) {
            // The owner drops its focus with its new content, after telling the grid of it:
            // once that is done it hears of the focus the grid keeps.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_focused && m_actions.focus) {
                        m_actions.focus(m_focused);
                    }
                },
                Qt::QueuedConnection);
        }
        updateGutterWidth();
        // Another page or another order brings other values: the unsized columns widen to them.
        // An edit of the rows shown leaves them as they are while the user works in them.
        if (!m_contentIsAnEdit) {
            measureColumnWidths(true, onlyChanged ? &changed->rows : nullptr);
        }
    } else {
        // Same tokens but another count means that rows were added or removed without new content.
        // Nothing is cancelled here, so an open editor is left alone. Measuring starts anew only
        // while the measured range can still grow.
        const int n = std::max(0, src->rowCount());
        if (n != m_rowCount) {
            const int before = m_table->verticalScrollBar()->value();
            m_rowCount = n;
            m_table->noteNumberOfRowsChanged(n);
            keepPlace(before);
            updateGutterWidth();
            measureColumnWidths();
        }
    }
    if (s != m_appliedSort) {
        m_appliedSort = s;
        applySortIndicators();
    }
}

void GridCoordinator::applyStyle(const GridStyle& previous) {
    // Without a table, m_style has still been replaced by update; only the work on the table is
    // skipped.
    if (m_style == previous || !m_table) {
        return;
    }
    // The font alone can change the height a row needs.
    if (const int height = m_style.rowPixels(); height != m_table->rowHeight()) {
        m_table->setRowHeight(height);
    }
    // Both caches depend on the style. m_textWidths is keyed by text alone, so an entry from the
    // old font would be returned as the width in the new one.
    GridCellView::clearAttributeCache();
    m_textWidths.clear();
    m_table->reloadData();
    updateGutterWidth();
    // Widths measured in the old font cut every value of a larger one: the columns the user
    // didn't size are measured again. Other changes (the null text, the density) keep them.
    if (m_style.fontSize != previous.fontSize || m_style.fontDesign != previous.fontDesign ||
        m_style.cellPadding != previous.cellPadding) {
        // Resetting the count gets past the early returns in measureColumnWidths, which would
        // otherwise take the rows as already measured.
        m_measuredRows = 0;
        measureColumnWidths();
    }
}

// Runs while m_source is still the old source. The edit is committed rather than cancelled, so
// switching sources doesn't lose what the user typed, and it comes before the focus and selection
// are cleared.
void GridCoordinator::prepareForNewSource() {
    commitEditing();
    m_heldOrigin.reset();
    m_heldFocus.reset();
    if (m_table && !m_sourceLifetime.expired()) {
        m_scrollOrigins[m_sourceLifetime] = m_table->scrollOrigin();
    }
    // Origins of sources that are gone go with them.
    for (auto it = m_scrollOrigins.begin(); it != m_scrollOrigins.end();) {
        it = it->first.expired() ? m_scrollOrigins.erase(it) : std::next(it);
    }
    m_userSizedColumns.clear();
    setFocused(std::nullopt, true);
    m_anchor.reset();
    m_extent.reset();
    m_mode = SelectionMode::cells;
    m_selection = GridSelection::empty();
    m_appliedSort.clear();
}

void GridCoordinator::restoreScrollOrigin() {
    if (!m_table) {
        return;
    }
    // A source shown before returns to its saved place. Any other starts at row 0 and the left
    // edge, with y read back from the table after it has scrolled to that row.
    auto it = m_scrollOrigins.find(m_sourceLifetime);
    if (it != m_scrollOrigins.end() && !m_sourceLifetime.expired()) {
        m_table->setScrollOrigin(it->second);
    } else {
        m_table->scrollRowToVisible(0);
        m_table->setScrollOrigin(QPoint(0, m_table->scrollOrigin().y()));
    }
    m_table->deselectAll();
    m_table->viewport()->update();
}

// Puts the vertical scroll bar back to the value before, and remembers the place when the table is
// too short for it. For example, with before 900 and a table that only reaches 300, {900, 300} is
// held. The next call with before 300 aims for 900 again; with before 250 the user has scrolled,
// so 250 stands and the held place is dropped.
void GridCoordinator::keepPlace(int before) {
    if (!m_table) {
        return;
    }
    QScrollBar* bar = m_table->verticalScrollBar();
    int wanted = before;
    if (m_heldOrigin) {
        // Still where the fewer rows left it: the user hasn't scrolled since.
        if (before == m_heldOrigin->reached) {
            wanted = m_heldOrigin->wanted;
        }
        m_heldOrigin.reset();
    }
    if (bar->value() != wanted) {
        bar->setValue(wanted);
    }
    // The bar clamps to its range, so reading it back shows whether the place was reached.
    if (bar->value() != wanted) {
        m_heldOrigin = HeldOrigin{wanted, bar->value()};
    }
    if (m_heldFocus && m_focused) {
        m_heldFocus.reset(); // the user chose a cell meanwhile
    }
    if (m_heldFocus && m_heldFocus->focused.row < m_rowCount) {
        // The copy is needed because the reset empties m_heldFocus before its fields are used.
        // Anchor, extent and mode are restored ahead of the focus and the selection is published
        // last, once they agree.
        const HeldFocus held = *m_heldFocus;
        m_heldFocus.reset();
        m_anchor = held.anchor;
        m_extent = held.extent;
        m_mode = held.mode;
        syncTableRows();
        setFocused(held.focused, false);
        publishSelection();
    }
}

// Takes a data column and returns false when the cell can't be shown: a row beyond those loaded,
// an unknown column, or one without a place in the table, such as a hidden column.
bool GridCoordinator::focusCell(int row, int dataColumn) {
    if (row < 0 || row >= m_rowCount || dataColumn < 0 || dataColumn >= m_columns.size()) {
        return false;
    }
    const auto t = tableColumnIndex(dataColumn);
    if (!t) {
        return false;
    }
    // The cell is already focused with nothing more than itself selected. This counts as success,
    // so the caller marks its request as handled, without selecting the cell anew.
    if (m_focused == GridPosition{row, dataColumn} && m_mode == SelectionMode::cells &&
        ((!m_anchor && !m_extent) || (m_anchor && m_extent && *m_anchor == *m_extent))) {
        return true;
    }
    selectCell(row, *t, false);
    return true;
}

void GridCoordinator::updateGutterWidth() {
    GridDataSource* src = source();
    if (!m_table || !src || !m_style.showsRowNumbers) {
        return;
    }
    const auto& cols = m_table->tableColumns();
    int index = -1;
    for (int i = 0; i < cols.size(); ++i) {
        if (cols[i].identifier == rowNumberID) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return;
    }
    const QFontMetricsF fm(m_style.font(QFont::Normal, m_style.fontSize - 1.5));
    // A label 41.3 wide gives 57.3, rounded to 57; one 12 wide gives 28 and is raised to 30. Steps
    // of half a point or less are ignored below, which avoids a layout for nothing.
    const double w = std::max(30.0, roundPoint(fm.horizontalAdvance(src->widestRowLabel()) + 16));
    if (std::abs(cols[index].width - w) > 0.5) {
        // The flag makes columnDidResize ignore the change, so it isn't mistaken for a user's
        // resize. The bounds are set first because they pin the gutter to one width and the old
        // pair could rule out the new value.
        m_isApplyingWidths = true;
        m_table->setColumnBounds(index, w, w);
        m_table->setColumnWidth(index, w);
        m_isApplyingWidths = false;
    }
}

// ------------------------------------------------------- columns, widths and layout

void GridCoordinator::rebuildColumns(const QList<GridColumn>& n) {
    if (!m_table) {
        return;
    }
    // Current widths are collected by id before the columns are replaced, so a column that stays
    // keeps its width until it is measured.
    QHash<QString, double> oldWidths;
    for (const auto& c : m_table->tableColumns()) {
        if (!oldWidths.contains(c.identifier)) {
            oldWidths.insert(c.identifier, c.width);
        }
    }
    QList<GridTableView::Column> out;
    if (m_style.showsRowNumbers) {
        GridTableView::Column gutter;
        gutter.identifier = rowNumberID;
        gutter.userResizable = false;
        gutter.column = GridColumn{.id = rowNumberID};
        gutter.toolTip = QStringLiteral("Click a row number to select the row; drag or ⇧-click "
                                        "for more");
        gutter.minWidth = gutter.maxWidth = gutter.width = 30;
        out.push_back(gutter);
    }
    m_columns = n;
    m_columnIndexByID.clear();
    // Where two columns share an id, the first one owns it, and the table gets one column for that
    // id.
    for (int i = 0; i < n.size(); ++i) {
        if (!m_columnIndexByID.contains(n[i].id)) {
            m_columnIndexByID.insert(n[i].id, i);
        }
    }
    for (auto it = m_userSizedColumns.begin(); it != m_userSizedColumns.end();) {
        it = m_columnIndexByID.contains(*it) ? std::next(it) : m_userSizedColumns.erase(it);
    }
    // Stored ids come first, without those the source lacks and without repeats; columns the
    // layout doesn't know follow in source order. Stored c, x, a with source a, b, c gives c, a,
    // b.
    QStringList order;
    QSet<QString> taken;
    for (const QString& id : std::as_const(m_layout.order)) {
        if (m_columnIndexByID.contains(id) && !taken.contains(id)) {
            order.push_back(id);
            taken.insert(id);
        }
    }
    for (const GridColumn& c : n) {
        if (!taken.contains(c.id)) {
            order.push_back(c.id);
            taken.insert(c.id);
        }
    }
    // A stored width counts as the user's choice, so measureColumnWidths leaves that column alone.
    for (auto it = m_layout.widths.cbegin(); it != m_layout.widths.cend(); ++it) {
        if (m_columnIndexByID.contains(it.key())) {
            m_userSizedColumns.insert(it.key());
        }
    }
    for (const QString& id : std::as_const(order)) {
        if (m_layout.hidden.contains(id)) {
            continue;
        }
        const GridColumn& c = n[m_columnIndexByID.value(id)];
        GridTableView::Column t;
        t.identifier = c.id;
        t.title = c.title;
        t.toolTip = c.detail.isEmpty() ? c.title : c.title + QStringLiteral(" — ") + c.detail;
        t.minWidth = m_style.minColumnWidth;
        t.maxWidth = maxColumnWidth;
        // A stored width comes first, then the width the column had in the table, then the
        // minimum. The clamp covers stored values outside today's limits.
        t.width = m_layout.widths.contains(id) ? m_layout.widths.value(id)
                                               : oldWidths.value(id, m_style.minColumnWidth);
        t.width = std::clamp(t.width, t.minWidth, t.maxWidth);
        t.sortable = c.isSortable;
        t.column = c;
        out.push_back(t);
    }
    m_table->setColumns(std::move(out));
    // The table's columns must be in place by now: updateGutterWidth and applySortIndicators below
    // look them up. The selection is emptied because its columns may have moved or gone.
    rebuildDisplayIndex();
    m_anchor.reset();
    m_extent.reset();
    m_mode = SelectionMode::cells;
    m_selection = GridSelection::empty();
    updateGutterWidth();
    applySortIndicators();
}

// Sizes the columns the user hasn't sized to their title and to the texts of the first rows, up to
// measuredRowLimit. With widenOnly no column shrinks. A rows list limits the reading to those
// rows, and the others are taken as already accounted for by the present widths.
void GridCoordinator::measureColumnWidths(bool widenOnly, const QList<int>* rows) {
    GridDataSource* src = source();
    if (!m_table || !src) {
        return;
    }
    const int t = std::min(m_rowCount, measuredRowLimit);
    QList<int> measured;
    if (rows) {
        for (int r : *rows) {
            if (r >= 0 && r < t) {
                measured.append(r);
            }
        }
        // Rows past the measured ones never change a width.
        if (measured.isEmpty()) {
            return;
        }
    }
    const int count = rows ? int(measured.size()) : t;
    // These two checks skip work already done when widenOnly is off. Under the limit, 10 measured
    // rows shrinking to 8 return here, while growing to 15 measures again; past the limit, one
    // full measurement is enough.
    if (!widenOnly && m_rowCount > measuredRowLimit && m_measuredRows >= measuredRowLimit) {
        return;
    }
    if (!widenOnly && m_rowCount <= measuredRowLimit && m_measuredRows != 0 &&
        m_measuredRows >= m_rowCount) {
        return;
    }
    // Keeps columnDidResize from storing the measured widths in the layout as if the user had set
    // them.
    m_isApplyingWidths = true;
    const QFontMetricsF headerMetrics(GridHeaderView::titleFont());
    const QFontMetricsF cellMetrics(m_style.font(QFont::Normal));
    for (int i = 0; i < m_columns.size(); ++i) {
        const GridColumn& c = m_columns[i];
        if (m_userSizedColumns.contains(c.id)) {
            continue;
        }
        double best = headerMetrics.horizontalAdvance(c.title) + 34;
        // The longest distinct texts: a count of characters only hints at a width, so
        // NUMERIC lost to three INTEGERs of the same length and was cut to "NUME…".
        QSet<QString> seen;
        QStringList kept;
        for (int k = 0; k < count; ++k) {
            QString text = src->cell(rows ? measured[k] : k, i).text;
            if (!seen.contains(text)) {
                seen.insert(text);
                kept.push_back(std::move(text));
            }
        }
        constexpr qsizetype measuredTexts = 8;
        if (kept.size() > measuredTexts) {
            std::partial_sort(
                kept.begin(), kept.begin() + measuredTexts, kept.end(),
                [](const QString& a, const QString& b) { return a.size() > b.size(); });
            kept.resize(measuredTexts);
        }
        for (const QString& text : std::as_const(kept)) {
            // Past a thousand characters any text is wider than the automatic cap, and
            // measuring a megabyte would stall the update pass.
            const QString measured = text.size() > 1000 ? text.left(1000) : text;
            auto known = m_textWidths.constFind(measured);
            if (known == m_textWidths.constEnd()) {
                // The cache is emptied when it holds 4096 texts, which bounds its memory; the
                // current text is then inserted into the empty cache.
                if (m_textWidths.size() >= 4096) {
                    m_textWidths.clear();
                }
                known = m_textWidths.insert(measured, cellMetrics.horizontalAdvance(measured));
            }
            best = std::max(best, *known + 2 * m_style.cellPadding + 2);
        }
        // A hidden column has no display index and gets no width. For the rest, with a minimum of
        // 60 and a cap of 300, a best of 40 gives 60 and 900 gives 300; with widenOnly, a column
        // already 350 wide stays at 350.
        if (auto d = m_displayIndexByID.constFind(c.id); d != m_displayIndexByID.constEnd()) {
            double w = std::max(best, m_style.minColumnWidth);
            w = std::min(w, m_style.maxInitialColumnWidth);
            if (widenOnly) {
                // New content may be wider than the rows measured before, never narrower.
                w = std::max(w, double(m_table->tableColumns()[*d].width));
            }
            m_table->setColumnWidth(*d, roundPoint(w));
        }
    }
    // Set even after a partial pass, since the rows left out were measured earlier.
    m_measuredRows = t;
    m_isApplyingWidths = false;
}

// Maps column ids to their place in the table, the gutter included. It has to run after each
// change of the table's columns or their order, or sort highlights and widths land on the wrong
// column.
void GridCoordinator::rebuildDisplayIndex() {
    m_displayIndexByID.clear();
    if (!m_table) {
        return;
    }
    const auto& cols = m_table->tableColumns();
    for (int i = 0; i < cols.size(); ++i) {
        if (!m_displayIndexByID.contains(cols[i].identifier)) {
            m_displayIndexByID.insert(cols[i].identifier, i);
        }
    }
}

// The gutter sits at display index 0 when row numbers are shown: it can't be dragged away, and no
// column can be dropped in its place.
bool GridCoordinator::shouldReorderColumn(int from, int to) const {
    if (!m_style.showsRowNumbers) {
        return true;
    }
    return from != 0 && to != 0;
}

// The index is refreshed for any move, but only a user's move is stored and reported.
void GridCoordinator::columnsDidMove(bool byUser) {
    rebuildDisplayIndex();
    if (!m_table || !byUser) {
        return;
    }
    QStringList order;
    QSet<QString> shown;
    for (const auto& c : m_table->tableColumns()) {
        if (c.identifier != rowNumberID) {
            order.push_back(c.identifier);
            shown.insert(c.identifier);
        }
    }
    // Hidden columns aren't in the table, so their ids are appended here; otherwise the stored
    // order would forget them.
    for (const QString& id : std::as_const(m_layout.order)) {
        if (!shown.contains(id)) {
            order.push_back(id);
        }
    }
    m_layout.order = order;
    if (m_actions.layoutChanged) {
        m_actions.layoutChanged(m_layout);
    }
}

void GridCoordinator::columnDidResize(int tableColumn, bool byUser) {
    // Widths set by this class end here. Past this point any resize repaints the cells, but only a
    // user's resize of a data column is stored.
    if (m_isApplyingWidths || !m_table) {
        return;
    }
    if (m_table) {
        m_table->viewport()->update();
    }
    if (tableColumn < 0 || tableColumn >= m_table->columnCount()) {
        return;
    }
    const auto& c = m_table->tableColumns()[tableColumn];
    if (c.identifier == rowNumberID || !byUser) {
        return;
    }
    m_userSizedColumns.insert(c.identifier);
    m_layout.widths.insert(c.identifier, roundPoint(c.width));
    if (m_actions.layoutChanged) {
        m_actions.layoutChanged(m_layout);
    }
}

// Adds to current the ids found only in stored, each one right after its nearest stored
// predecessor that is present, or at the front if there is none. Current c, a with stored a, b, c
// gives c, a, b: b follows a, wherever a now stands.
QStringList GridCoordinator::mergedOrder(const QStringList& current, const QStringList& stored) {
    QStringList result = current;
    QSet<QString> in(current.cbegin(), current.cend());
    for (int i = 0; i < stored.size(); ++i) {
        const QString& id = stored[i];
        if (in.contains(id)) {
            continue;
        }
        qsizetype at = 0;
        for (int j = i - 1; j >= 0; --j) {
            const qsizetype pos = result.indexOf(stored[j]);
            if (pos >= 0) {
                at = pos + 1;
                break;
            }
        }
        result.insert(at, id);
        // Inserted ids count as present from here on, so a run of hidden columns keeps its stored
        // order and a repeated id is added once.
        in.insert(id);
    }
    return result;
}

void GridCoordinator::setColumnHidden(const QString& id, bool hidden) {
    if (!m_columnIndexByID.contains(id) || !m_table) {
        return;
    }
    if (!hidden) {
        m_layout.hidden.remove(id);
    } else {
        // The last data column can't be hidden. With row numbers shown, a table of two columns
        // holds one data column, so the request is refused.
        const int shownData = m_table->columnCount() - (m_style.showsRowNumbers ? 1 : 0);
        if (shownData < 2) {
            return;
        }
        m_layout.hidden.insert(id);
    }
    rebuildFromLayout(true);
}

void GridCoordinator::rebuildFromLayout(bool keepCurrentOrder) {
    GridDataSource* src = source();
    if (!m_table || !src) {
        return;
    }
    // The edit is committed while the rows and columns it belongs to are still in place.
    commitEditing();
    QStringList shown;
    for (const auto& c : m_table->tableColumns()) {
        if (c.identifier != rowNumberID) {
            shown.push_back(c.identifier);
        }
    }
    // Without this merge, a column that comes back would go by an older stored order, or to the
    // end if the layout had none.
    if (keepCurrentOrder && !shown.isEmpty()) {
        m_layout.order = mergedOrder(shown, m_layout.order);
    }
    if (m_rowCount > 0) {
        m_rowCount = 0;
        m_table->setRowCount(0);
    }
    rebuildColumns(src->columns());
    m_rowCount = std::max(0, src->rowCount());
    m_table->setRowCount(m_rowCount);
    if (m_actions.layoutChanged) {
        m_actions.layoutChanged(m_layout);
    }
}

void GridCoordinator::resetWidthsAndOrder() {
    // False is passed below because merging would write the order on screen back into the emptied
    // layout. The rebuild carries the present widths over, so the count is zeroed and the columns
    // are measured afresh.
    m_layout = GridColumnLayout{};
    m_userSizedColumns.clear();
    rebuildFromLayout(false);
    m_measuredRows = 0;
    measureColumnWidths();
}

// Lists each source column once: those shown in display order, hidden ones next to their stored
// neighbours, and any named by neither list at the end. The set drops the repeats that come from
// appending m_columns.
QList<GridCoordinator::MenuEntry> GridCoordinator::columnMenuEntries() const {
    QStringList current;
    if (m_table) {
        for (const auto& c : m_table->tableColumns()) {
            if (c.identifier != rowNumberID) {
                current.push_back(c.identifier);
            }
        }
    }
    QSet<QString> currentSet(current.cbegin(), current.cend());
    QStringList ids = mergedOrder(current, m_layout.order);
    for (const GridColumn& c : m_columns) {
        ids.push_back(c.id);
    }
    QList<MenuEntry> out;
    QSet<QString> taken;
    for (const QString& id : std::as_const(ids)) {
        if (!m_columnIndexByID.contains(id) || taken.contains(id)) {
            continue;
        }
        taken.insert(id);
        out.push_back(MenuEntry{m_columns[m_columnIndexByID.value(id)], currentSet.contains(id)});
    }
    return out;
}

void GridCoordinator::applySortIndicators() {
    if (!m_table) {
        return;
    }
    int highlighted = -1;
    if (!m_appliedSort.isEmpty()) {
        // Only the leading sort key's column is highlighted; -1 stands for none, also when that
        // column is hidden.
        highlighted = m_displayIndexByID.value(m_appliedSort.front().columnID, -1);
    }
    m_table->setHighlightedColumn(highlighted);
    if (m_table->header()) {
        m_table->header()->update();
    }
    m_table->viewport()->update();
}

std::optional<GridCoordinator::SortState> GridCoordinator::sortState(int tableColumn) const {
    if (!m_table || tableColumn < 0 || tableColumn >= m_table->columnCount()) {
        return std::nullopt;
    }
    const QString& id = m_table->tableColumns()[tableColumn].identifier;
    for (int k = 0; k < m_appliedSort.size(); ++k) {
        if (m_appliedSort[k].columnID == id) {
            SortState s{m_appliedSort[k].ascending, std::nullopt};
            // A single key has no priority. With keys a and b, column b reports 2, counting from
            // one.
            if (m_appliedSort.size() >= 2) {
                s.priority = k + 1;
            }
            return s;
        }
    }
    return std::nullopt;
}

// --------------------------------------------------------- header menu and sort

void GridCoordinator::sortChanged() {
    // The indicators change at once, before the owner answers. When it passes the same sort back
    // through update, reload finds no difference from m_appliedSort.
    applySortIndicators();
    if (m_actions.sort) {
        m_actions.sort(m_appliedSort);
    }
}

void GridCoordinator::sortBy(const QString& id, bool ascending) {
    m_appliedSort = {GridSort{id, ascending}};
    sortChanged();
}

void GridCoordinator::addSortKey(const QString& id, bool ascending) {
    m_appliedSort.push_back(GridSort{id, ascending});
    sortChanged();
}

void GridCoordinator::removeSortKey(int index) {
    // The index was captured when the menu was built, so it is checked against the list as it is
    // now.
    if (index < 0 || index >= m_appliedSort.size()) {
        return;
    }
    m_appliedSort.removeAt(index);
    sortChanged();
}

void GridCoordinator::clearSort() {
    m_appliedSort.clear();
    sortChanged();
}

void GridCoordinator::headerClicked(const QString& key, bool shift) {
    if (m_isApplyingSort || key.isEmpty()) {
        return;
    }
    QList<GridSort> s = m_appliedSort;
    if (!shift) {
        // Plain clicks on one column go from ascending to descending to unsorted. If the sort has
        // several keys or another column, the click replaces it with this column ascending.
        if (s == QList<GridSort>{GridSort{key, true}}) {
            s = {GridSort{key, false}};
        } else if (s == QList<GridSort>{GridSort{key, false}}) {
            s = {};
        } else {
            s = {GridSort{key, true}};
        }
    } else {
        // With shift the other keys stay: a new column joins at the end with the lowest priority,
        // a second click turns it to descending in place, and a third removes it.
        auto it =
            std::find_if(s.begin(), s.end(), [&](const GridSort& g) { return g.columnID == key; });
        if (it == s.end()) {
            s.push_back(GridSort{key, true});
        } else if (it->ascending) {
            it->ascending = false;
        } else {
            s.erase(it);
        }
    }
    m_appliedSort = s;
    sortChanged();
}

void GridCoordinator::addSortItems(const QString& x, QMenu* menu) {
    const QList<GridSort> s = m_appliedSort;
    QPointer<GridCoordinator> self(this);
    // fn is copied into the connection because the action fires after this function has returned;
    // s is captured by reference only for use during building.
    auto add = [&](QMenu* m, const QString& title, bool checked, auto fn) {
        QAction* a = m->addAction(title);
        if (checked) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        connect(a, &QAction::triggered, this, [self, fn] {
            if (self) {
                fn(*self);
            }
        });
        return a;
    };
    add(menu, QStringLiteral("Sort Ascending"), s == QList<GridSort>{GridSort{x, true}},
        [x](GridCoordinator& c) { c.sortBy(x, true); });
    add(menu, QStringLiteral("Sort Descending"), s == QList<GridSort>{GridSort{x, false}},
        [x](GridCoordinator& c) { c.sortBy(x, false); });
    int keyIndex = -1;
    for (int k = 0; k < s.size(); ++k) {
        if (s[k].columnID == x) {
            keyIndex = k;
            break;
        }
    }
    // Offered only for a column not yet among the keys, so this menu doesn't add one twice.
    if (!s.isEmpty() && keyIndex < 0) {
        QMenu* sub = menu->addMenu(QStringLiteral("Add to Sort"));
        add(sub, QStringLiteral("Ascending"), false,
            [x](GridCoordinator& c) { c.addSortKey(x, true); });
        add(sub, QStringLiteral("Descending"), false,
            [x](GridCoordinator& c) { c.addSortKey(x, false); });
    }
    // With a single key, Clear Sort below does the same, so the entry appears from two keys on.
    if (keyIndex >= 0 && s.size() > 1) {
        add(menu, QStringLiteral("Remove from Sort"), false,
            [keyIndex](GridCoordinator& c) { c.removeSortKey(keyIndex); });
    }
    if (!s.isEmpty()) {
        add(menu, QStringLiteral("Clear Sort"), false, [](GridCoordinator& c) { c.clearSort(); });
    }
}

// The menu is created without a parent, so the caller has to delete it. Its actions hold ids and
// titles by value, since the source's columns may be replaced while the menu is open.
QMenu* GridCoordinator::headerMenu(int tableColumn) {
    auto* menu = new QMenu;
    QPointer<GridCoordinator> self(this);
    const QList<MenuEntry> entries = columnMenuEntries();
    int shownCount = 0;
    for (const auto& e : entries) {
        shownCount += e.shown ? 1 : 0;
    }
    if (auto data = columnIndex(tableColumn)) {
        const GridColumn c = m_columns[*data];
        if (c.isSortable && m_actions.sort) {
            addSortItems(c.id, menu);
            menu->addSeparator();
        }
        QAction* hide = menu->addAction(QStringLiteral("Hide “%1”").arg(c.title));
        hide->setEnabled(shownCount > 1);
        connect(hide, &QAction::triggered, this, [self, id = c.id] {
            if (self) {
                self->setColumnHidden(id, true);
            }
        });
        QAction* copyName = menu->addAction(QStringLiteral("Copy Name"));
        connect(copyName, &QAction::triggered, this,
                [title = c.title] { GridClipboard::copyPlainText(title); });
        menu->addSeparator();
    }
    QMenu* columnsMenu = menu->addMenu(QStringLiteral("Columns"));
    for (const auto& e : entries) {
        QAction* a = columnsMenu->addAction(e.column.title);
        a->setCheckable(true);
        a->setChecked(e.shown);
        // The last column shown can't be unticked, but hidden ones can always be ticked.
        a->setEnabled(shownCount > 1 || !e.shown);
        connect(a, &QAction::triggered, this, [self, id = e.column.id, shown = e.shown] {
            if (self) {
                // The state from when the menu was built is passed as the new hidden flag: a shown
                // column gets hidden, a hidden one comes back.
                self->setColumnHidden(id, shown);
            }
        });
    }
    if (!m_layout.hidden.isEmpty()) {
        QAction* all = menu->addAction(
            QStringLiteral("Show All Columns (%1 hidden)").arg(m_layout.hidden.size()));
        connect(all, &QAction::triggered, this, [self] {
            if (self) {
                // Passing true lets mergedOrder return the columns to their stored neighbours
                // instead of the end.
                self->m_layout.hidden.clear();
                self->rebuildFromLayout(true);
            }
        });
    }
    QAction* reset = menu->addAction(QStringLiteral("Reset Widths and Order"));
    reset->setEnabled(!m_layout.order.isEmpty() || !m_layout.widths.isEmpty() ||
                      !m_layout.hidden.isEmpty() || !m_userSizedColumns.isEmpty());
    connect(reset, &QAction::triggered, this, [self] {
        if (self) {
            self->resetWidthsAndOrder();
        }
    });
    return menu;
}

// --------------------------------------------------------------- what is drawn

std::optional<GridCellView> GridCoordinator::cellView(int row, int tableColumn, bool rowSelected,
                                                      std::optional<GridCellState> rowState) const {
    // Gives no view for the gutter's or an unknown column, or for a row outside m_rowCount. A
    // caller drawing several cells of one row can pass the row's state and save asking the source
    // for each.
    GridDataSource* src = source();
    const auto data = columnIndex(tableColumn);
    if (!src || !data || row < 0 || row >= m_rowCount) {
        return std::nullopt;
    }
    GridCellView v;
    v.style = m_style;
    v.cell = src->cell(row, *data);
    v.rowState = rowState ? *rowState : src->rowState(row);
    v.alignment = m_columns[*data].alignment;
    v.isFocused = m_focused == GridPosition{row, *data};
    v.mark = cellMark(row, tableColumn);
    // A selected row is emphasized only in row mode; in cell mode the mark alone shows what is
    // selected.
    v.emphasized = rowSelected && m_mode == SelectionMode::rows;
    return v;
}

void GridCoordinator::onEndEditing(const GridDataSource* s, bool keep) {
    // Only the address is compared, so the check needs no living source.
    if (!m_source || s != m_source) {
        return;
    }
    if (keep) {
        commitEditing();
    } else {
        cancelEditing();
    }
}

void GridCoordinator::onRefreshCells(const GridDataSource* s) {
    if (!m_table || !m_source || s != m_source) {
        return;
    }
    m_table->viewport()->update();
}

} // namespace velto
