#pragma once

// The floating bar that searches the cells of the shown result: the field edits the tab
// model's find text, the summary reads "No matches", "12 matches" or "1 of 12", the arrows
// step through the matches and Done (or Escape) closes it. The search itself is the model's.
// Main thread only.

#include "Velto/query/QueryEditorModel.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;
class QPushButton;

namespace velto {

class FindResultsBar : public QWidget {
    Q_OBJECT
public:
    explicit FindResultsBar(QueryEditorModel& model, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QString summary() const;
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QPushButton* doneButton() const { return m_done; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    QueryEditorModel& m_model;
    QLineEdit* m_field;
    QLabel* m_summary;
    QToolButton* m_previous;
    QToolButton* m_next;
    QPushButton* m_done;
};

} // namespace velto
