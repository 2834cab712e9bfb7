#pragma once

// The whole content of one query tab: the SQL editor over the results in a split whose
// height is remembered ("queryEditorHeight"), the keyboard hint while nothing ran, and
// every question of the tab. Each question is a field of the tab's model: the view shows
// its dialog or sheet while the field is set and clears the field when it closes, so a
// question left open comes back when a new view is made for the tab. The view installs no
// shortcut; the menu commands act on the model of the focused tab. Main thread only.

#include "Velto/query/HistoryView.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QuerySheets.h"
#include "Velto/query/QueryViewEnvironment.h"
#include "Velto/transfer/ExportSheet.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace velto {

class QueryResultsView;
class ResizableSplit;
class SQLEditor;

class QueryEditorView : public QWidget {
    Q_OBJECT
public:
    /// The model and the environment must outlive the view.
    QueryEditorView(QueryEditorModel& model, QueryViewEnvironment environment,
                    QWidget* parent = nullptr);
    ~QueryEditorView() override;

    QueryEditorModel& model() const { return m_model; }
    /// The model of the query tab that holds the keyboard focus in `window` (the focused
    /// query editor the menu commands act on); null when the focus is elsewhere.
    static QueryEditorModel* focusedModel(const QWidget* window);
    SQLEditor* editor() const { return m_editor; }
    QueryResultsView* results() const { return m_results; }
    ResizableSplit* split() const { return m_split; }
    /// The keyboard hint over the editor's lower corner, hidden once text reaches it.
    QLabel* hint() const { return m_hint; }
    double fontSize() const { return m_fontSize; }

    // The questions open now (null when none).
    QMessageBox* discardDialog() const { return m_discard; }
    QMessageBox* closeSaveDialog() const { return m_closeSave; }
    QMessageBox* destructiveDialog() const { return m_destructive; }
    QMessageBox* saveErrorAlert() const { return m_saveError; }
    SaveQuerySheet* saveSheet() const { return m_saveSheet; }
    ParametersSheet* parametersSheet() const { return m_parameters; }
    HistoryView* historySheet() const { return m_history; }
    /// The save panel of a run's rows.
    QFileDialog* resultsSavePanel() const { return m_resultsSave; }
    /// The export sheet of the run being exported again.
    ExportSheet* exportSheet() const { return m_export; }

    /// The history sheet's insert: the statement alone into an empty editor, else after
    /// one empty line, as one undoable edit.
    void insertFromHistory(const QString& statement);
    /// The rows changed in every run's result editor (a run without one adds 0).
    int64_t unsavedResultChanges() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// The editor takes the display settings of the moment (font size, wrapping, suggestions).
    void applySettings();
    void placeHint();
    void refreshHint();
    void showDiscard();
    void showCloseSave();
    void showDestructive();
    void showSaveAs();
    /// "Save as File…": a save panel, then the text is written to the chosen file.
    void chooseQueryFile();
    void showParameters();
    void showSaveError();
    void showHistory();
    void showResultsSave();
    void showExport();

    QueryEditorModel& m_model;
    QueryViewEnvironment m_environment;
    double m_fontSize = 13;
    ResizableSplit* m_split;
    QWidget* m_editorPane;
    SQLEditor* m_editor;
    QLabel* m_hint;
    QueryResultsView* m_results;
    QPointer<QMessageBox> m_discard;
    QPointer<QMessageBox> m_closeSave;
    QPointer<QMessageBox> m_destructive;
    QPointer<QMessageBox> m_saveError;
    QPointer<SaveQuerySheet> m_saveSheet;
    QPointer<ParametersSheet> m_parameters;
    QUuid m_parametersRequest;
    QPointer<HistoryView> m_history;
    QPointer<QFileDialog> m_resultsSave;
    QPointer<ExportSheet> m_export;
};

} // namespace velto
