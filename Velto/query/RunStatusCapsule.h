#pragma once

// The bar at the foot of a run's result: how many rows it holds (the orange warning when
// the row cap dropped some), the elapsed time or a spinner with Stop, and the copy and
// export menus. Holds no state: it redraws from the run and the tab model on their change
// signals. Main thread only.

#include "Velto/query/QueryEditorModel.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace velto {

class RunStatusCapsule : public QWidget {
    Q_OBJECT
public:
    RunStatusCapsule(StatementRunRef run, QueryEditorModel& model, QWidget* parent = nullptr);

    QString rowText() const;
    bool showsWarning() const;
    /// The elapsed time of a done run; empty otherwise.
    QString statusText() const;
    QPushButton* stopButton() const { return m_stop; }
    QToolButton* copyMenuButton() const { return m_copy; }
    QToolButton* exportMenuButton() const { return m_export; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void buildExportMenu();

    StatementRunRef m_run;
    QueryEditorModel& m_model;
    QLabel* m_rowsWarning;
    QLabel* m_rows = nullptr;
    QLabel* m_status;
    QLabel* m_spinner;
    QPushButton* m_stop;
    QToolButton* m_copy;
    QToolButton* m_export;
    bool m_warning = false;
};

} // namespace velto
