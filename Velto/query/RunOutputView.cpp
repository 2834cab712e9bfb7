/*
 * Shows one statement run: contentFor picks the kind of content from the run's state, rebuild
 * makes the widgets for it, and the run's signals lead either to a new body or to a refreshed
 * grid. A grid gets its data and actions as one value from gridValue, and its actions lead back to
 * the run, the model or the run's editor. attachEditor follows the current editor, whose signals
 * drive the bottom bar, the refusal banner and the sheets. Commits asked for in this view go
 * through commitChanges, which may ask the user first.
 */
#include "Velto/query/RunOutputView.h"

#include "Velto/query/LockWaitNotice.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/editing/RowEditor.h"
#include "Velto/editing/UndoManager.h"
#include "Velto/query/FindResultsBar.h"
#include "Velto/query/PlanView.h"
#include "Velto/query/QueryDialogs.h"
#include "Velto/query/QueryViewTexts.h"
#include "Velto/query/ResultCards.h"
#include "Velto/query/ResultEditor.h"
#include "Velto/query/RunStatusCapsule.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/grid/GridClipboard.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/menus/ClosureMenu.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace velto {

RunOutputView::RunOutputView(StatementRunRef run, QueryEditorModel& model,
                             QueryViewEnvironment environment, QWidget* parent,
                             UndoManager* undoManager)
    : QWidget(parent), m_run(std::move(run)), m_model(model), m_environment(environment),
      m_undoManager(undoManager) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Only what changes the chosen content rebuilds; rows streaming in update the grid.
    StatementRun* source = m_run.get();
    // A run that ends normally after its columns came stays on the grid, so the grid widget is
    // kept. One without columns goes from running to command and gets a new body.
    connect(source, &StatementRun::statusChanged, this, [this] {
        if (contentFor(*m_run) != m_content) {
            rebuild();
        }
    });
    // Plan and notices rebuild without comparing the content: notices are no part of it, and a new
    // plan can replace another while the content stays the same.
    connect(source, &StatementRun::planChanged, this, &RunOutputView::rebuild);
    connect(source, &StatementRun::noticesChanged, this, &RunOutputView::rebuild);
    // The first columns of a running statement turn the spinner into a grid. Columns that change
    // while the grid is already shown only need an update.
    connect(source, &StatementRun::columnsTokenChanged, this, [this] {
        if (contentFor(*m_run) != m_content) {
            rebuild();
        } else {
            updateGrid();
        }
    });
    connect(source, &StatementRun::contentTokenChanged, this, &RunOutputView::updateGrid);
    // Later batches raise no token: the grid learns the grown row count from an update pass,
    // which is what shows a subscription's messages while it listens.
    connect(source, &StatementRun::resultChanged, this, &RunOutputView::updateGrid);
    connect(source, &StatementRun::sortChanged, this, &RunOutputView::updateGrid);
    connect(&m_model, &QueryEditorModel::requestedFocusChanged, this, &RunOutputView::updateGrid);
    // A result on screen takes a changed grid style (NULL text, fonts, density, dates) at once.
    connect(&m_environment.display, &DisplaySettings::changed, this, &RunOutputView::updateGrid);
    connect(&m_model, &QueryEditorModel::showsFindChanged, this, &RunOutputView::updateFindBar);
    connect(source, &StatementRun::editorChanged, this, &RunOutputView::attachEditor);
    // The body comes before the editor, because attachEditor ends by updating the grid, bottom row
    // and banner that rebuild makes.
    rebuild();
    attachEditor();
}

RunOutputView::~RunOutputView() = default;

// The order of the tests decides. A failure wins over rows already received, while a cancelled run
// that has columns keeps showing them: cancelled after 500 rows it gives the grid, cancelled
// before its columns came it gives the cancelled card. The plan is tested before the columns, as a
// run with both would otherwise show as a plain grid. What is left at the end has neither columns
// nor a plan and is no longer running.
RunOutputView::Content RunOutputView::contentFor(const StatementRun& run) {
    using Kind = StatementRun::Status::Kind;
    const Kind kind = run.status().kind;
    if (kind == Kind::failed) {
        return Content::error;
    }
    if (kind == Kind::queued) {
        return Content::waiting;
    }
    if (kind == Kind::skipped) {
        return Content::skipped;
    }
    const bool hasColumns = !run.result().columns.isEmpty();
    if (kind == Kind::cancelled && !hasColumns) {
        return Content::cancelled;
    }
    if (run.plan()) {
        return Content::plan;
    }
    if (hasColumns) {
        return Content::grid;
    }
    if (kind == Kind::running) {
        return Content::running;
    }
    return Content::command;
}

// Replaces the whole body. The grid, its slots, the bottom row and a running timer all hang under
// the old one and go with it, so nothing set only on those widgets carries over. State that must
// last belongs in the run, the model or the editor.
void RunOutputView::rebuild() {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    if (m_body) {
        layout->removeWidget(m_body);
        delete m_body;
    }
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    layout->addWidget(m_body);

    // Remembered for the status and column signals, which rebuild only when contentFor gives
    // something else than this.
    m_content = contentFor(*m_run);
    const DatabaseEngine engine = m_model.session()->profile().engine();
    switch (m_content) {
    case Content::error: {
        // A failed run that carries no error still gets a card, with an internal error without
        // text.
        const PGError error =
            m_run->status().error.value_or(PGError(PGError::Kind::internal, QString()));
        // The card's callbacks run on later clicks, so they hold the model through a QPointer and
        // do nothing once it is gone.
        QPointer<QueryEditorModel> model(&m_model);
        body->addWidget(new ErrorCard(
            error, engine, m_model.errorLocation(*m_run),
            [model](TextRange range) {
                if (model) {
                    model->editor().select(range);
                }
            },
            [model, run = m_run] {
                if (model && run) {
                    model->askAssistantAboutError(*run);
                }
            },
            m_body));
        break;
    }
    case Content::waiting:
        body->addWidget(new EmptyStateCard(QStringLiteral("Waiting"), QStringLiteral("hourglass"),
                                           QStringLiteral("Runs after the statements before it."),
                                           Palette::secondary(*this), m_body));
        break;
    case Content::skipped:
        body->addWidget(new EmptyStateCard(
            QStringLiteral("Not run"), QStringLiteral("forward"),
            QStringLiteral("An earlier statement failed, so this one was skipped."),
            Palette::secondary(*this), m_body));
        break;
    case Content::cancelled: {
        const QueryViewTexts::EmptyState state =
            QueryViewTexts::cancelledState(m_run->classification());
        body->addWidget(new EmptyStateCard(state.title, state.symbol, state.message,
                                           Palette::secondary(*this), m_body));
        break;
    }
    case Content::plan:
        body->addWidget(new PlanView(
            *m_run->plan(), m_run->valueText(0, 0),
            [model = QPointer<QueryEditorModel>(&m_model), run = m_run] {
                if (model && run) {
                    model->askAssistantAboutPlan(*run);
                }
            },
            m_body));
        break;
    case Content::grid:
        buildGrid(body);
        break;
    case Content::running: {
        auto* running = new QWidget(m_body);
        auto* column = new QVBoxLayout(running);
        column->setSpacing(12);
        column->addStretch(1);
        auto* spinner = new QLabel(running);
        showSymbol(
            *spinner, QStringLiteral("progress.indicator"),
            [](const QPalette& p) { return p.color(QPalette::WindowText); }, 24);
        spinner->setAlignment(Qt::AlignCenter);
        column->addWidget(spinner);
        auto* elapsed = new QLabel(running);
        elapsed->setAlignment(Qt::AlignCenter);
        elapsed->setWordWrap(true); // a wait names another tab, whose title may be long
        Palette::tint(*elapsed, Palette::secondary(*this));
        column->addWidget(elapsed);
        // The elapsed count picks the frame, not a counter, so a late timeout skips frames instead
        // of slowing the animation. A count of 650,000,000 gives 6, and 6 modulo the 4 frames
        // gives 2, the third one.
        auto tick = [run = m_run, elapsed, spinner] {
            static const QString frames = QStringLiteral("◐◓◑◒");
            const auto since = BootInstant::now().sinceBoot() - run->started().sinceBoot();
            elapsed->setText(QueryViewTexts::runningText(run->waitingFor(), since));
            const auto frame = (since.count() / 100'000'000) % frames.size();
            spinner->setText(frames.at(frame));
        };
        // Called once by hand, as the timer first fires after 100 ms and the labels would have no
        // text until then.
        tick();
        // A child of the running widget, like the two labels the tick writes to, so timer and
        // labels go together when the body is replaced.
        auto* timer = new QTimer(running);
        timer->setInterval(100);
        connect(timer, &QTimer::timeout, running, tick);
        timer->start();
        auto* stop = new QPushButton(QStringLiteral("Stop"), running);
        // The cancel goes to the session, not to this run. The check keeps a click that comes
        // after the tab has finished from cancelling something else on the connection.
        connect(stop, &QPushButton::clicked, this, [this] {
            if (m_model.isRunning()) {
                m_model.session()->cancel();
            }
        });
        column->addWidget(stop, 0, Qt::AlignCenter);
        if (engine != DatabaseEngine::redis && engine != DatabaseEngine::sqlite &&
            engine != DatabaseEngine::mongodb) {
            // Says who holds the lock a hanging statement waits for.
            auto* notice =
                new LockWaitNotice(m_model.session(), m_environment.showSessionInActivity, running);
            notice->setObjectName(QStringLiteral("lockWaitNotice"));
            column->addWidget(notice, 0, Qt::AlignCenter);
            // The connection is shared: while this run waits for another tab's, the lock the
            // connection waits for is that tab's, and only that tab shows it. Hidden, the
            // notice doesn't look.
            auto follow = [run = m_run, notice] { notice->setVisible(!run->waitingFor()); };
            follow();
            // The notice is the context object because the run can outlive it: the connection ends
            // when a rebuild deletes the notice, and the captured pointer isn't used after that.
            connect(m_run.get(), &StatementRun::waitingForChanged, notice, follow);
        }
        column->addStretch(1);
        body->addWidget(running);
        break;
    }
    case Content::command:
        body->addWidget(new CommandResultCard(*m_run, m_body));
        break;
    }

    // Notices go below whatever content was chosen, so a failed statement shows its error and its
    // notices together.
    if (!m_run->notices().isEmpty()) {
        body->addWidget(divider(m_body));
        body->addWidget(new NoticeList(m_run->notices(), m_body));
    }
}

// Lays out, from top to bottom, the find slot, the banner slot, the grid, which takes all spare
// height, and the bottom row.
void RunOutputView::buildGrid(QVBoxLayout* layout) {
    m_findSlot = new QWidget(m_body);
    auto* findRow = new QHBoxLayout(m_findSlot);
    findRow->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(m_findSlot);
    // The refusal banner's place above the grid, empty while there is none.
    m_bannerSlot = new QWidget(m_body);
    auto* bannerRow = new QHBoxLayout(m_bannerSlot);
    bannerRow->setContentsMargins(0, 10, 0, 0);
    m_bannerSlot->hide();
    layout->addWidget(m_bannerSlot);
    m_grid = new DataGridHost(gridValue(), m_body);
    layout->addWidget(m_grid, 1);
    m_bottomRow = new QHBoxLayout();
    m_bottomRow->setContentsMargins(0, 8, 0, 8);
    // With a stretch on each side the capsule is item 1 of the row. updateBottomBar inserts at
    // that index, so another item in front of it would shift the place.
    m_bottomRow->addStretch(1);
    m_capsule = new RunStatusCapsule(m_run, m_model, m_body);
    m_bottomRow->addWidget(m_capsule);
    m_bottomRow->addStretch(1);
    layout->addLayout(m_bottomRow);
    // A rebuild can happen while the find bar is open, edits are pending or a refusal stands, so
    // the new, empty places are filled from the current state at once. This call also hides the
    // find slot when there is no search.
    updateFindBar();
    updateBottomBar();
    updateBanner();
}

// Makes the complete value afresh for each update, so whatever the grid should show or do must be
// set here; a change made only on the grid would not be in the next value. The source is a plain
// pointer to the run that m_run keeps alive. The actions hold the run weakly and the model and
// view through QPointer, so a grid that still has them keeps nothing alive.
DataGridView RunOutputView::gridValue() const {
    DataGridView value;
    value.source = m_run.get();
    value.contentToken = m_run->contentToken();
    value.rowsToken = m_run->rowsToken();
    value.columnsToken = m_run->columnsToken();
    value.sort = m_run->sort();
    value.style = m_environment.display.gridStyle();
    value.requestedFocus = m_model.requestedFocus();
    QPointer<QueryEditorModel> model(const_cast<QueryEditorModel*>(&m_model));
    std::weak_ptr<StatementRun> weakRun = m_run;
    GridActions& actions = value.actions;
    actions.sort = [weakRun](const QList<GridSort>& keys) {
        if (auto run = weakRun.lock()) {
            run->applySort(keys);
        }
    };
    actions.focus = [model](std::optional<GridPosition> position) {
        if (model) {
            model->setFocused(position);
        }
    };
    actions.selection = [model](const GridIndexSet& rows) {
        if (model) {
            model->setSelectedRows(rows);
        }
    };
    actions.activate = [model](GridPosition) {
        if (model && model->showInspector) {
            model->showInspector();
        }
    };
    actions.selectionChanged = [model](const GridSelection& selection) {
        if (model) {
            model->setGridSelection(selection);
        }
    };
    actions.copy = [weakRun](const GridIndexSet& rows, std::optional<GridPosition> position) {
        if (auto run = weakRun.lock()) {
            copyCellOrRows(*run, rows, position);
        }
    };
    // The last argument asks for the column names as well; the menu passes true for it in its own
    // item.
    actions.copyCells = [weakRun](GridIndexSet::Range rows, const QList<int>& columns) {
        if (auto run = weakRun.lock()) {
            run->copySelection(rows, columns, false);
        }
    };
    // Without an editor the editing actions stay unset. When one arrives later, attachEditor
    // updates the grid, and the new value then carries them.
    if (const std::shared_ptr<ResultEditor>& editor = m_run->editor()) {
        wireGridEditing(actions, editor);
    }
    // The cast is only there because QPointer wants a non-const object; gridMenu itself is const.
    QPointer<RunOutputView> self(const_cast<RunOutputView*>(this));
    actions.menu = [self](std::optional<GridPosition> position,
                          const GridIndexSet& rows) -> QMenu* {
        return self ? self->gridMenu(position, rows) : nullptr;
    };
    return value;
}

// Copies a single cell only when exactly one row is selected and the position lies in it. Rows {7}
// with the position in row 7 copy that cell; rows {7, 8} copy both rows, and a position in row 3
// with only row 7 selected copies row 7.
void RunOutputView::copyCellOrRows(const StatementRun& run, const GridIndexSet& rows,
                                   std::optional<GridPosition> position) {
    if (position && rows.count() == 1 && rows.contains(position->row)) {
        const std::optional<QString> value = run.copiedValue(position->row, position->column);
        // As plain text an absent value reads NULL, but the cell list keeps the empty optional, so
        // it can still be told from a cell holding the word "NULL".
        GridClipboard::copy(value.value_or(QStringLiteral("NULL")), {{value}});
        return;
    }
    run.copyRows(rows, CopyFormat::tsv);
}

// Builds the menu for one click: editing items first, then copying, then references. A click with
// no position gets only the items that work on whole rows.
QMenu* RunOutputView::gridMenu(std::optional<GridPosition> position,
                               const GridIndexSet& rows) const {
    ClosureMenu closures;
    QMenu* menu = closures.menu();
    std::weak_ptr<StatementRun> weakRun = m_run;
    // Wraps a copy action so that it locks the run when the item is chosen and does nothing if the
    // run is gone. The rows and columns to copy are captured by value, so they are those of the
    // moment the menu opened.
    auto withRun = [weakRun](auto body) {
        return [weakRun, body] {
            if (auto run = weakRun.lock()) {
                body(*run);
            }
        };
    };
    if (position) {
        addEditingItems(*menu, *position, rows);
    }
    const QList<PGColumn>& columns = m_run->result().columns;
    if (position && position->column >= 0 && position->column < columns.size()) {
        const GridSelection& selection = m_model.gridSelection();
        // The block points into the model's selection, which can change while the menu is open.
        // The range and columns are therefore copied out below before the items capture them.
        const GridSelection::Cells* block = selection.asCells();
        if (block && !selection.isSingleCell()) {
            // The end row is exclusive: rows 10 to 15 in 3 columns make 5 * 3 = 15 cells. The row
            // count is widened before multiplying so that a large block doesn't overflow an int,
            // and a reversed range counts as 0.
            const int64_t cells =
                int64_t(std::max(0, block->rows.end - block->rows.begin)) * block->columns.size();
            const GridIndexSet::Range range = block->rows;
            const QList<int> blockColumns = block->columns;
            QAction* copy = menu->addAction(QueryViewTexts::copyCellsTitle(cells),
                                            withRun([range, blockColumns](const StatementRun& run) {
                                                run.copySelection(range, blockColumns, false);
                                            }));
            copy->setShortcut(QKeySequence::Copy);
            menu->addAction(QStringLiteral("Copy Cells with Column Names"),
                            withRun([range, blockColumns](const StatementRun& run) {
                                run.copySelection(range, blockColumns, true);
                            }));
        } else {
            const GridPosition clicked = *position;
            QAction* copy = menu->addAction(
                QStringLiteral("Copy Value"), withRun([clicked](const StatementRun& run) {
                    // The set holds just the clicked row, so this takes the single-cell path even
                    // when several rows are selected.
                    copyCellOrRows(run, GridIndexSet::of({clicked.row}), clicked);
                }));
            copy->setShortcut(QKeySequence::Copy);
        }
        const int column = position->column;
        menu->addAction(QueryViewTexts::copyColumnTitle(columns[column].name),
                        withRun([column](const StatementRun& run) {
                            // The row count is read when the item is chosen, not when the menu
                            // opens, so rows that streamed in meanwhile are copied too. The
                            // selection plays no part.
                            run.copySelection({0, int(run.result().rowCount)}, {column}, false);
                        }));
    }
    menu->addAction(
        QueryViewTexts::copyRowsTitle(rows.count()),
        withRun([rows](const StatementRun& run) { run.copyRows(rows, CopyFormat::tsv); }));
    QMenu* copyAs = menu->addMenu(QStringLiteral("Copy As"));
    for (CopyFormat format : CopyFormat::allCases()) {
        copyAs->addAction(format.title(), withRun([rows, format](const StatementRun& run) {
                              run.copyRows(rows, format);
                          }));
    }
    if (position) {
        addReferenceItems(closures, *position);
    }
    return closures.take();
}

// Adds items for following references from the clicked cell, in both directions. They need a way
// to open rows and a builder for the items; without either the menu stays as it is.
void RunOutputView::addReferenceItems(ClosureMenu& menu, GridPosition position) const {
    if (!m_model.openRows || !m_environment.referenceMenuItems) {
        return;
    }
    // The local pointer keeps this catalog alive through both lookups, which get it as a plain
    // pointer, and makes them answer from the same one.
    const std::shared_ptr<const Catalog> catalog = m_model.session()->catalog();
    const QList<RowLink> outgoing = m_run->references(catalog.get(), position.row, position.column);
    const QList<RowLink> incoming =
        m_run->referencedBy(catalog.get(), position.row, position.column);
    const std::optional<QString> schema =
        m_model.currentSchema ? m_model.currentSchema() : std::nullopt;
    QPointer<QueryEditorModel> model(&m_model);
    m_environment.referenceMenuItems(
        outgoing, incoming, schema,
        [model](const RowLink& link) {
            // Checked again when the link is chosen, as the model may be gone or its callback
            // cleared since the menu opened.
            if (model && model->openRows) {
                model->openRows(link);
            }
        },
        menu);
}

// Adds nothing unless the run has an editor and the clicked column maps to something editable. A
// click on a computed column therefore offers no row deletion either, though the row could be
// deleted from another column.
void RunOutputView::addEditingItems(QMenu& menu, GridPosition position,
                                    const GridIndexSet& rows) const {
    const std::shared_ptr<ResultEditor>& editor = m_run->editor();
    if (!editor || position.column < 0 || position.column >= editor->mapping().size() ||
        !editor->mapping().at(position.column)) {
        return;
    }
    std::weak_ptr<ResultEditor> weak = editor;
    auto withEditor = [weak](auto body) {
        return [weak, body] {
            if (auto editor = weak.lock()) {
                body(*editor);
            }
        };
    };
    if (GridClipboard::canPaste()) {
        // The grid pastes through its own paste action, into its selection.
        QPointer<DataGridHost> grid = m_grid;
        QAction* paste = menu.addAction(QStringLiteral("Paste"), [grid] {
            if (grid) {
                grid->table().paste();
            }
        });
        paste->setShortcut(QKeySequence::Paste);
    }
    // With no cells from the selection the clicked one stands in, so the title counts at least 1
    // and the action has a target.
    QList<GridPosition> cells = m_model.gridSelection().positions(position.column);
    if (cells.isEmpty()) {
        cells = {position};
    }
    menu.addAction(QueryViewTexts::setNullTitle(cells.size()),
                   withEditor([cells](ResultEditor& editor) { editor.setCellsToNull(cells); }));
    if (editor->isCellEdited(position.row, position.column)) {
        menu.addAction(QStringLiteral("Revert Cell"), withEditor([position](ResultEditor& editor) {
                           editor.revertCell(position.row, position.column);
                       }));
    }
    menu.addAction(QueryViewTexts::deleteRowsTitle(rows.count()),
                   withEditor([rows](ResultEditor& editor) { editor.deleteRows(rows); }));
    menu.addSeparator();
}

// Moves the view from the previous editor to the run's current one, or to none. The old
// connections go first: otherwise a replaced editor would still drive the bar and sheets, and
// attaching the same editor twice would run each slot twice.
void RunOutputView::attachEditor() {
    for (const QMetaObject::Connection& connection : m_editorConnections) {
        disconnect(connection);
    }
    m_editorConnections.clear();
    const std::shared_ptr<ResultEditor> editor = m_run->editor();
    m_editor = editor;
    if (editor) {
        // Edits of the result are undone through the window's history.
        editor->setUndoManager(m_undoManager);
        // Taken before connecting, so a request raised earlier counts as already handled.
        m_commitRequest = editor->commitRequest();
        ResultEditor* source = editor.get();
        m_editorConnections = {
            connect(source, &ResultEditor::changesChanged, this, &RunOutputView::updateBottomBar),
            connect(source, &ResultEditor::refusalChanged, this, &RunOutputView::updateBanner),
            connect(source, &ResultEditor::showReviewChanged, this, &RunOutputView::updateSheets),
            connect(source, &ResultEditor::showsConflictChanged, this,
                    &RunOutputView::updateSheets),
            connect(source, &ResultEditor::rowConflictChanged, this, &RunOutputView::updateSheets),
            // Not when the view is first shown: only a later rise asks for a commit.
            connect(source, &ResultEditor::commitRequestChanged, this,
                    [this] {
                        // The editor is looked up through the weak m_editor; a shared pointer
                        // captured here would sit in the editor's own connection and keep it
                        // alive.
                        const std::shared_ptr<ResultEditor> editor = m_editor.lock();
                        if (editor && editor->commitRequest() != m_commitRequest) {
                            // Stored before committing, so a further signal with the same number
                            // does nothing. Attached at 3, a change to 4 commits once, and a
                            // second signal at 4 is ignored.
                            m_commitRequest = editor->commitRequest();
                            commitChanges();
                        }
                    }),
        };
    }
    // Runs without an editor too, which is what takes down the pending bar, banner and sheets of
    // one that has gone.
    updateEditing();
}

void RunOutputView::updateEditing() {
    updateGrid();
    updateBottomBar();
    updateBanner();
    updateSheets();
}

// Keeps one widget in the bottom row: the pending changes bar while the editor has changes, the
// status capsule otherwise. It acts only when that state flips, so further edits leave the
// existing bar in place.
void RunOutputView::updateBottomBar() {
    if (!m_bottomRow) {
        return;
    }
    const std::shared_ptr<ResultEditor> editor = m_run->editor();
    const bool pending = editor && !editor->changes().isEmpty();
    // Old widgets go later: the click that led here may come from one of them.
    auto retire = [](QWidget* widget) {
        widget->hide();
        widget->deleteLater();
    };
    if (pending && !m_pendingBar) {
        if (m_capsule) {
            m_bottomRow->removeWidget(m_capsule);
            retire(m_capsule);
            // Cleared by hand because deleteLater leaves the widget alive for a while; the test
            // for a missing capsule below would otherwise still see the old one and not make a new
            // one.
            m_capsule = nullptr;
        }
        QPointer<RunOutputView> self(this);
        m_pendingBar = new PendingChangesBar(
            editor,
            [self] {
                if (self) {
                    self->commitChanges();
                }
            },
            m_body);
        m_bottomRow->insertWidget(1, m_pendingBar);
    } else if (!pending && !m_capsule) {
        if (m_pendingBar) {
            m_bottomRow->removeWidget(m_pendingBar);
            retire(m_pendingBar);
            m_pendingBar = nullptr;
        }
        m_capsule = new RunStatusCapsule(m_run, m_model, m_body);
        m_bottomRow->insertWidget(1, m_capsule);
    }
}

// A new refusal while the banner is up only changes its text; the banner is built for the first
// one and taken down when there is none.
void RunOutputView::updateBanner() {
    if (!m_bannerSlot) {
        return;
    }
    const std::shared_ptr<ResultEditor> editor = m_run->editor();
    const std::optional<QString> refusal = editor ? editor->refusal() : std::nullopt;
    if (refusal && m_banner) {
        m_banner->setMessage(*refusal);
    } else if (refusal) {
        std::weak_ptr<ResultEditor> weak = editor;
        m_banner = new EditRefusalBanner(
            *refusal, QStringLiteral("lock.fill"),
            [weak] {
                if (auto editor = weak.lock()) {
                    // Dismissing clears the refusal in the editor and leaves the widget alone. The
                    // banner goes when this method next finds no refusal.
                    editor->setRefusal(std::nullopt);
                }
            },
            m_bannerSlot);
        auto* row = static_cast<QHBoxLayout*>(m_bannerSlot->layout());
        row->addStretch(1);
        row->addWidget(m_banner);
        row->addStretch(1);
        m_bannerSlot->show();
    } else if (m_banner) {
        m_banner->hide();
        m_banner->deleteLater();
        m_banner = nullptr;
        QLayoutItem* item = nullptr;
        // Empties the row of its two stretches and the banner's item, or the next banner would be
        // added behind the old ones and sit off centre. Deleting a layout item doesn't delete its
        // widget, which deleteLater takes care of.
        while ((item = m_bannerSlot->layout()->takeAt(0)) != nullptr) {
            delete item;
        }
        m_bannerSlot->hide();
    }
}

// Brings the sheets in line with the editor's flags: opens one that is wanted but not visible and
// closes one that is visible but no longer wanted. As the visible state is checked each time,
// repeated calls don't open a second sheet.
void RunOutputView::updateSheets() {
    const std::shared_ptr<ResultEditor> editor = m_run->editor();
    const bool review = editor && editor->showReview();
    if (review && !(m_review && m_review->isVisible())) {
        QPointer<RunOutputView> self(this);
        m_review = ReviewChangesView::present(
            editor,
            [self] {
                if (self) {
                    self->commitChanges();
                }
            },
            this);
    } else if (!review && m_review && m_review->isVisible()) {
        m_review->reject();
    }
    // Needs the conflict itself as well as the wish to show it, since the sheet is built from the
    // recorded conflict.
    const bool conflict = editor && editor->showsConflict() && editor->rowConflict();
    if (conflict && !(m_conflict && m_conflict->isVisible())) {
        m_conflict = new RowConflictSheet(*editor->rowConflict(), editor, this);
        m_conflict->setAttribute(Qt::WA_DeleteOnClose);
        std::weak_ptr<ResultEditor> weak = editor;
        // Cancel, Escape or closing hides the sheet; the conflict stays recorded.
        connect(m_conflict, &QDialog::finished, this, [weak] {
            if (auto editor = weak.lock()) {
                editor->setShowsConflict(false);
            }
        });
        m_conflict->open();
    } else if (!conflict && m_conflict && m_conflict->isVisible()) {
        m_conflict->reject();
    }
}

// Shared by the pending bar, the review sheet and the editor's commit requests, so the question
// before a commit applies to all three. When it has to ask, it returns with nothing committed, and
// the commit happens in the dialog's callback.
void RunOutputView::commitChanges() {
    const std::shared_ptr<ResultEditor> editor = m_run->editor();
    if (!editor) {
        return;
    }
    const std::shared_ptr<DatabaseSession>& session = m_model.session();
    const ConnectionProfile& profile = session->profile();
    if (QueryViewTexts::asksBeforeCommitting(profile.environment,
                                             session->transactionIndicator())) {
        if (m_productionDialog && m_productionDialog->isVisible()) {
            return; // already asking
        }
        std::weak_ptr<StatementRun> weakRun = m_run;
        m_productionDialog = QueryDialogs::askProductionCommit(
            this, editor->changeCount(), profile.environment, profile.displayName(),
            [weakRun] {
                // The run's editor as it is now: none by then means nothing to commit.
                if (auto run = weakRun.lock()) {
                    if (const std::shared_ptr<ResultEditor>& editor = run->editor()) {
                        editor->commit();
                    }
                }
            },
            {});
        return;
    }
    editor->commit();
}

// Signals also arrive while there is no grid, as when the run is still waiting. Nothing is lost by
// ignoring them, because buildGrid starts from a fresh value.
void RunOutputView::updateGrid() {
    if (m_grid) {
        m_grid->updateView(gridValue());
    }
}

// A bar that is already shown is left alone, so a repeated signal doesn't replace it.
void RunOutputView::updateFindBar() {
    if (!m_findSlot) {
        return;
    }
    if (m_model.showsFind() && !m_findBar) {
        m_findBar = new FindResultsBar(m_model, m_findSlot);
        auto* row = static_cast<QHBoxLayout*>(m_findSlot->layout());
        row->addStretch(1);
        // With stretches of 1, 10 and 1 the bar gets ten twelfths of the width: about 1000 of 1200
        // pixels, with 100 on each side, as far as its size limits allow.
        row->addWidget(m_findBar, 10);
        row->addStretch(1);
        m_findSlot->show();
    } else if (!m_model.showsFind()) {
        if (m_findBar) {
            delete m_findBar;
        }
        // The deleted bar's item leaves the row with it, but the stretches stay until taken out
        // here. Left in, they would add up with each opening and squeeze the bar.
        QLayoutItem* item = nullptr;
        while ((item = m_findSlot->layout()->takeAt(0)) != nullptr) {
            delete item;
        }
        // Hidden rather than just emptied, as the row's margins of 8 above and below would still
        // take up space over the grid.
        m_findSlot->hide();
    }
}

} // namespace velto
