/*
 * Builds the page of a query tab, with the editor stacked with the results and the assistant
 * beside both, and turns questions waiting in the model into dialogs. The model holds such a
 * question as a flag, an optional or a function and signals its change. The matching show method
 * opens a dialog only if the question is set, the page is visible and no dialog for it is already
 * up. The user's answer goes back to the model, which also drops the question. Since the state
 * lives in the model, a question raised while the page is hidden is picked up by showEvent.
 */
#include "Velto/query/QueryEditorView.h"

#include "Velto/query/RunExport.h"
#include "Velto/query/StatementRun.h"
#include "Velto/transfer/ExportSheet.h"

#include "Velto/app/AppPresenter.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/query/HistoryView.h"
#include "Velto/query/QueryDialogs.h"
#include "Velto/query/QueryResultsView.h"
#include "Velto/query/QuerySheets.h"
#include "Velto/query/QueryViewTexts.h"
#include "Velto/query/ResizableSplit.h"

#include "VeltoUI/controls/FilePanels.h"
#include "VeltoUI/editor/SQLEditor.h"
#include "platform/UserDefaults.h"

#include "Velto/assistant/AssistantPanel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"

#include <QFileDialog>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace velto {

namespace {

const QString kHint = QStringLiteral("Ctrl+Return runs the statement under the cursor · "
                                     "Ctrl+Shift+Return runs everything · Ctrl+L asks Claude");

} // namespace

// The widgets are built before the signals are connected, because refreshHint and applySettings
// use the editor, the pane and the hint. The view keeps references to the model and to what the
// environment refers to and owns neither, so the model has to outlive the view's direct use of it.
QueryEditorView::QueryEditorView(QueryEditorModel& model, QueryViewEnvironment environment,
                                 QWidget* parent)
    : QWidget(parent), m_model(model), m_environment(environment) {
    m_fontSize = m_environment.display.editorFontSize();

    m_editorPane = new QWidget();
    auto* paneLayout = new QVBoxLayout(m_editorPane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    m_editor = new SQLEditor(&m_model.editor(), m_fontSize, m_environment.display.wrapsLines(),
                             m_environment.display.suggestsCompletions(), m_editorPane);
    paneLayout->addWidget(m_editor);
    m_hint = new QLabel(kHint, m_editorPane);
    // The label lies on top of the editor, so clicks in its area have to pass through to the text.
    // It isn't added to the pane's layout either, which is why placeHint sets its geometry by
    // hand.
    m_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_hint->setContentsMargins(10, 10, 10, 10);
    m_hint->setFont(Typography::caption(*m_hint));
    Palette::tint(*m_hint, Palette::tertiary(*this));
    m_hint->setAlignment(Qt::AlignRight | Qt::AlignBottom);

    // Dragging the split can resize the pane while this view keeps its size, so the resize is
    // watched on the pane itself.
    m_editorPane->installEventFilter(this);
    m_results = new QueryResultsView(m_model, m_environment);
    m_split = new ResizableSplit(m_environment.defaults, QStringLiteral("queryEditorHeight"),
                                 QueryViewTexts::SplitLimits{260, 100, 140}, m_editorPane,
                                 m_results, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QWidget* withAssistant = AssistantPanel::beside(m_split, &m_model.assistant(), this);
    layout->addWidget(withAssistant);
    connect(&m_model, &QueryEditorModel::textRevisionChanged, this, [withAssistant] {
        // The panel is looked up again on each text revision because there may be none at that
        // moment.
        if (AssistantPanel* panel = AssistantPanel::of(withAssistant)) {
            panel->textChanged();
        }
    });

    connect(&m_model, &QueryEditorModel::runsChanged, this, &QueryEditorView::refreshHint);
    connect(m_editor, &SQLEditor::shownTextChanged, this, &QueryEditorView::refreshHint);
    connect(&m_environment.display, &DisplaySettings::changed, this,
            &QueryEditorView::applySettings);
    connect(&m_model, &QueryEditorModel::pendingResultDiscardChanged, this,
            &QueryEditorView::showDiscard);
    connect(&m_model, &QueryEditorModel::pendingCloseSaveChanged, this,
            &QueryEditorView::showCloseSave);
    connect(&m_model, &QueryEditorModel::pendingConfirmationChanged, this,
            &QueryEditorView::showDestructive);
    connect(&m_model, &QueryEditorModel::showSaveAsChanged, this, &QueryEditorView::showSaveAs);
    connect(&m_model, &QueryEditorModel::parameterRequestChanged, this,
            &QueryEditorView::showParameters);
    connect(&m_model, &QueryEditorModel::saveErrorChanged, this, &QueryEditorView::showSaveError);
    connect(&m_model, &QueryEditorModel::showHistoryChanged, this, &QueryEditorView::showHistory);
    connect(&m_model, &QueryEditorModel::pendingResultsSaveChanged, this,
            &QueryEditorView::showResultsSave);
    connect(&m_model, &QueryEditorModel::exportingRunChanged, this, &QueryEditorView::showExport);
    // Gives the hint its first position and, through refreshHint, its first visibility.
    placeHint();
}

QueryEditorView::~QueryEditorView() {
    // The editor goes with QWidget's destructor, after this one.
    disconnect(m_editor, nullptr, this, nullptr);
}

// Walks up the parents from the window's focus widget to the nearest editor page, so focus
// anywhere inside a page, such as in its results, finds that page's model. Returns null for a null
// window, for no focus widget and for focus outside a page. The caller gets a borrowed pointer.
QueryEditorModel* QueryEditorView::focusedModel(const QWidget* window) {
    if (!window) {
        return nullptr;
    }
    for (QWidget* widget = window->focusWidget(); widget; widget = widget->parentWidget()) {
        if (auto* view = qobject_cast<QueryEditorView*>(widget)) {
            return &view->m_model;
        }
    }
    return nullptr;
}

void QueryEditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The keys come to the editor, unless the user has them on a shown control outside the
    // page: the arrow keys on the tab strip walk through the tabs (the workspace puts the keys
    // into a page it brings up).
    const QWidget* keys = window()->focusWidget();
    // The editor takes the keys in three cases: nothing has focus, the focused widget is hidden
    // (for example on a page just switched away from), or it lies inside this page.
    if (!keys || !keys->isVisible() || isAncestorOf(keys)) {
        m_model.editor().focus();
    }
    // Questions the model kept while no view was shown come back now.
    showDiscard();
    showCloseSave();
    showDestructive();
    showSaveAs();
    showParameters();
    showSaveError();
    showHistory();
    showResultsSave();
    showExport();
}

bool QueryEditorView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editorPane && event->type() == QEvent::Resize) {
        placeHint();
    }
    // The filter only observes: the resize is passed on, so the pane still lays out the editor.
    return QWidget::eventFilter(watched, event);
}

void QueryEditorView::applySettings() {
    m_fontSize = m_environment.display.editorFontSize();
    m_editor->update(&m_model.editor(), m_fontSize, m_environment.display.wrapsLines(),
                     m_environment.display.suggestsCompletions());
}

void QueryEditorView::placeHint() {
    // One line where it fits; a pane narrower than that line (a tab beside both side panels)
    // gets it wrapped to the pane's width rather than cut at both ends.
    m_hint->setWordWrap(false);
    QSize size = m_hint->sizeHint();
    if (size.width() > m_editorPane->width()) {
        m_hint->setWordWrap(true);
        size = {m_editorPane->width(), m_hint->heightForWidth(m_editorPane->width())};
    }
    // Puts the label in the bottom right corner. A 500 by 34 hint in a 600 by 260 pane lands at
    // (100, 226); a wrapped one is as wide as the pane and so starts at x = 0.
    m_hint->setGeometry(m_editorPane->width() - size.width(),
                        m_editorPane->height() - size.height(), size.width(), size.height());
    m_hint->raise();
    // This has to follow setGeometry, because the visibility test reads the label's top edge.
    refreshHint();
}

void QueryEditorView::refreshHint() {
    // The hint lies over the editor's corner only while no text reaches its band: painted
    // over a script that fills the editor, it hid the script's last lines.
    const int textBottom =
        m_editor->mapTo(m_editorPane, QPoint(0, m_editor->shownTextBottom())).y();
    // Touching is allowed: with the hint's top at 226, text ending at 226 leaves it shown and text
    // ending at 227 hides it. A single run in the model hides it whatever the text.
    const bool shown = m_model.runs().isEmpty() && textBottom <= m_hint->geometry().top();
    // isHidden gives the label's own state, whereas isVisible would also be false while the whole
    // page is hidden. Equal values here mean the label is in the wrong state, so setVisible is
    // called only on a real change.
    if (shown == m_hint->isHidden()) {
        m_hint->setVisible(shown);
    }
}

int64_t QueryEditorView::unsavedResultChanges() const {
    return m_model.editedResultRows();
}

// Called back by the history dialog. The new text is worked out from the whole current text and
// the statement, then replaces the editor's content in one step.
void QueryEditorView::insertFromHistory(const QString& statement) {
    const QString current = m_model.editor().text();
    m_model.editor().replaceText(QueryViewTexts::editorTextAfterInsert(current, statement));
}

void QueryEditorView::showDiscard() {
    if (!m_model.pendingResultDiscard() || m_discard || !isVisible()) {
        return;
    }
    // The callbacks hold a guarded pointer instead of the view's reference, since an answer may
    // arrive after the model has gone. The other dialogs below do the same.
    QPointer<QueryEditorModel> model(&m_model);
    auto clear = [model] {
        if (model) {
            // An empty function stands for "no question", which is what the test at the top of
            // this method checks.
            model->setPendingResultDiscard({});
        }
    };
    m_discard =
        QueryDialogs::ask(this, QueryViewTexts::discardTitle(unsavedResultChanges()),
                          QStringLiteral("Commit them first (Ctrl+S) to keep them."),
                          {{QStringLiteral("Discard Changes"), QMessageBox::DestructiveRole,
                            [model] {
                                if (model) {
                                    model->discardResultEditsAndContinue();
                                }
                            }},
                           {QStringLiteral("Keep Editing"), QMessageBox::RejectRole, clear}},
                          clear);
}

void QueryEditorView::showCloseSave() {
    if (!m_model.pendingCloseSave() || m_closeSave || !isVisible()) {
        return;
    }
    QPointer<QueryEditorModel> model(&m_model);
    auto clear = [model] {
        if (model) {
            model->setPendingCloseSave({});
        }
    };
    m_closeSave =
        QueryDialogs::ask(this, QueryViewTexts::closeSaveTitle(m_model.title()),
                          QueryViewTexts::closeSaveMessage(m_model.source()),
                          {{QStringLiteral("Save"), QMessageBox::AcceptRole,
                            [model] {
                                if (!model) {
                                    return;
                                }
                                // The continuation is copied out first, because the next line
                                // empties the one in the model.
                                const std::function<void()> waiting = model->pendingCloseSave();
                                model->setPendingCloseSave({});
                                // A file is written on the writer thread: the tab closes once
                                // it is, and stays with the failure when it isn't.
                                model->save().then(model.data(), [model, waiting](bool saved) {
                                    // The tab closes only if the save succeeded and nothing is
                                    // unsaved. Text typed while the file was being written leaves
                                    // the model changed, so the tab then stays open.
                                    if (model && waiting && saved && !model->hasUnsavedChanges()) {
                                        waiting(); // may close the tab and end the model
                                    }
                                });
                            }},
                           {QStringLiteral("Don’t Save"), QMessageBox::DestructiveRole,
                            [model] {
                                if (!model) {
                                    return;
                                }
                                const std::function<void()> waiting = model->pendingCloseSave();
                                model->setPendingCloseSave({});
                                if (waiting) {
                                    // Comes last because the continuation may end the model, which
                                    // must not be touched afterwards.
                                    waiting();
                                }
                            }},
                           {QStringLiteral("Cancel"), QMessageBox::RejectRole, clear}},
                          clear);
}

void QueryEditorView::showDestructive() {
    if (!m_model.pendingConfirmation() || m_destructive || !isVisible()) {
        return;
    }
    // The reference points into the model's optional and is used only while the dialog is being
    // built. The Run action asks the model again, since the optional may have been reset or
    // replaced by then.
    const QueryEditorModel::PendingConfirmation& pending = *m_model.pendingConfirmation();
    QPointer<QueryEditorModel> model(&m_model);
    auto clear = [model] {
        if (model) {
            model->setPendingConfirmation(std::nullopt);
        }
    };
    m_destructive = QueryDialogs::ask(
        this, QueryViewTexts::destructiveTitle(m_model.session()->profile().displayName()),
        pending.reasons.join(QLatin1Char('\n')),
        {{QStringLiteral("Run"), QMessageBox::DestructiveRole,
          [model] {
              if (!model || !model->pendingConfirmation()) {
                  return;
              }
              const std::function<void()> proceed = model->pendingConfirmation()->proceed;
              // Clearing comes after the copy, as it destroys the stored function, and before the
              // call, so that a confirmation set by proceed itself isn't wiped out.
              model->setPendingConfirmation(std::nullopt);
              if (proceed) {
                  proceed();
              }
          }},
         {QStringLiteral("Cancel"), QMessageBox::RejectRole, clear}},
        clear);
}

void QueryEditorView::showExport() {
    const StatementRunRef run = m_model.exportingRun();
    if (!run || m_export || !isVisible()) {
        return;
    }
    auto source = RunExport::source(m_model, *run);
    if (!source) {
        // With nothing to export, the request is withdrawn; otherwise it would be tried again each
        // time the page is shown. Should the setter signal the change, the nested call returns at
        // the null run.
        m_model.setExportingRun(nullptr);
        return;
    }
    m_export = ExportSheet::present(std::move(*source), m_environment.defaults, this);
    QPointer<QueryEditorModel> tab(&m_model);
    connect(m_export, &QDialog::finished, this, [tab] {
        if (tab) {
            tab->setExportingRun(nullptr);
        }
    });
}

void QueryEditorView::showSaveAs() {
    if (!m_model.showSaveAs() || m_saveSheet || !isVisible()) {
        return;
    }
    m_saveSheet = new SaveQuerySheet(m_model, this);
    QPointer<QueryEditorModel> model(&m_model);
    m_saveSheet->saveToFile = [this] { chooseQueryFile(); };
    // The flag is reset however the sheet ends, saved or cancelled. If it stayed set, the next
    // showEvent would open the sheet again.
    connect(m_saveSheet, &QDialog::finished, this, [model] {
        if (model) {
            model->setShowSaveAs(false);
        }
    });
    m_saveSheet->open();
}

// Asks for a path through the presenter if the environment has one, otherwise through a file
// panel. Both routes end in the same write callback.
void QueryEditorView::chooseQueryFile() {
    QPointer<QueryEditorModel> model(&m_model);
    auto write = [model](const std::optional<QString>& path) {
        // No path or an empty one means nothing was chosen, and nothing is written.
        if (model && path && !path->isEmpty()) {
            model->writeToFile(*path);
        }
    };
    const QString proposed = m_model.proposedFileName();
    const QString message = QStringLiteral("Save the query as a file.");
    if (AppPresenter* presenter = m_environment.presenter) {
        presenter->chooseNewFile(proposed, message, {QStringLiteral("application/sql")},
                                 std::move(write));
        return;
    }
    auto* panel = FilePanels::take(this, message);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->selectFile(proposed);
    connect(panel, &QFileDialog::finished, this, [panel, write](int result) {
        const QStringList files = panel->selectedFiles();
        // The result code is checked as well as the list, because a cancelled QFileDialog can
        // still report a path in selectedFiles.
        write(result == QDialog::Accepted && !files.isEmpty() ? std::optional(files.first())
                                                              : std::nullopt);
    });
    panel->open();
}

void QueryEditorView::showParameters() {
    const std::optional<ParameterRequest>& request = m_model.parameterRequest();
    if (!request || !isVisible()) {
        return;
    }
    // Sheets are told apart by request id. The same request signalled twice leaves its sheet
    // alone, with what the user has typed; if B arrives while the sheet for A is open, A's sheet
    // is closed and one for B opens.
    if (m_parameters && m_parametersRequest == request->id) {
        return;
    }
    if (m_parameters) {
        // Disconnecting before close keeps the replaced sheet's finished handler from running.
        m_parameters->disconnect(this);
        m_parameters->close();
    }
    m_parametersRequest = request->id;
    m_parameters = new ParametersSheet(*request, m_model.parameterValues(), this);
    QPointer<QueryEditorModel> model(&m_model);
    // The id is copied because the request reference points into the model, whose value may be
    // another one by the time the sheet finishes.
    const QUuid id = request->id;
    connect(m_parameters, &QDialog::finished, this, [model, id] {
        // Only this sheet's own request is cleared; Run may already have set the next one.
        if (model && model->parameterRequest() && model->parameterRequest()->id == id) {
            model->setParameterRequest(std::nullopt);
        }
    });
    m_parameters->open();
}

void QueryEditorView::showSaveError() {
    if (!m_model.saveError() || m_saveError || !isVisible()) {
        return;
    }
    QPointer<QueryEditorModel> model(&m_model);
    auto clear = [model] {
        if (model) {
            // Dropping the error keeps the same message from coming back at the next showEvent.
            model->setSaveError(std::nullopt);
        }
    };
    m_saveError = QueryDialogs::ask(this, QStringLiteral("Couldn’t save"),
                                    m_model.saveError().value_or(QString()),
                                    {{QStringLiteral("OK"), QMessageBox::RejectRole, {}}}, clear);
    m_saveError->setIcon(QMessageBox::Critical);
}

void QueryEditorView::showHistory() {
    if (!m_model.showHistory() || m_history || !isVisible()) {
        return;
    }
    // The history callback goes through a guarded pointer to the view, so a statement picked after
    // the view has gone is ignored.
    QPointer<QueryEditorView> self(this);
    m_history = new HistoryView(
        m_environment.history, m_model.session()->profile().id, m_model.dialect(),
        [self](const QString& statement) {
            if (self) {
                self->insertFromHistory(statement);
            }
        },
        this);
    m_history->setAttribute(Qt::WA_DeleteOnClose);
    m_history->setWindowModality(Qt::WindowModal);
    QPointer<QueryEditorModel> model(&m_model);
    connect(m_history, &QDialog::finished, this, [model] {
        if (model) {
            model->setShowHistory(false);
        }
    });
    m_history->open();
}

void QueryEditorView::showResultsSave() {
    if (!m_model.pendingResultsSave() || m_resultsSave || !isVisible()) {
        return;
    }
    // A copy, not a reference: the finished handler resets the model's optional and then still
    // needs the run, the format and the chosen path.
    const QueryEditorModel::PendingResultsSave pending = *m_model.pendingResultsSave();
    m_resultsSave =
        FilePanels::take(this, QStringLiteral("Export Rows as ") + pending.format.title());
    m_resultsSave->setAcceptMode(QFileDialog::AcceptSave);
    m_resultsSave->setFileMode(QFileDialog::AnyFile);
    m_resultsSave->selectFile(pending.fileName);
    QPointer<QueryEditorModel> model(&m_model);
    QPointer<QFileDialog> panel = m_resultsSave;
    connect(m_resultsSave, &QDialog::finished, this, [this, model, panel, pending](int result) {
        // The paths are read while the panel is still at hand; a cancelled or vanished panel gives
        // an empty list, which writes nothing.
        const QStringList chosen =
            panel && result == QDialog::Accepted ? panel->selectedFiles() : QStringList();
        m_resultsSave = nullptr; // the kept panel waits for its next question
        if (!model) {
            return;
        }
        // Both the panel member and the model's request are cleared before writing, so a new
        // request raised from here on isn't blocked by the guard above or overwritten by this
        // answer.
        model->setPendingResultsSave(std::nullopt);
        if (!chosen.isEmpty() && !chosen.first().isEmpty() && pending.run) {
            model->writeResults(*pending.run, pending.format, chosen.first());
        }
    });
    m_resultsSave->open();
}

} // namespace velto
