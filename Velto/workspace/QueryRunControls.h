#pragma once

// A query tab's run buttons in the toolbar: Run, Run All and the engine's Explain control
// while idle, Stop while the tab runs. Each button is one call into the query model or
// its session.

#include <QPointer>
#include <QWidget>

#include <memory>

class QMenu;
class QPushButton;
class QToolButton;

namespace velto {

class QueryEditorModel;

class QueryRunControls : public QWidget {
    Q_OBJECT
public:
    explicit QueryRunControls(QWidget* parent = nullptr);
    /// Follows another query model (none: shows nothing).
    void setQuery(std::shared_ptr<QueryEditorModel> query);
    const std::shared_ptr<QueryEditorModel>& query() const { return m_query; }
    void refresh();

    QPushButton* runButton() const { return m_run; }
    QPushButton* runAllButton() const { return m_runAll; }
    QToolButton* explainButton() const { return m_explain; }
    QPushButton* stopButton() const { return m_stop; }

private:
    std::shared_ptr<QueryEditorModel> m_query;
    QPushButton* m_run;
    QPushButton* m_runAll;
    QToolButton* m_explain;
    QPushButton* m_stop;
    QMenu* m_explainMenu;
    QList<QMetaObject::Connection> m_links;
};

} // namespace velto
