#pragma once

// The toolbar's transaction item: the open transaction's status with Commit and Roll
// Back, or, with none open in manual-commit mode, the "Manual Commit" menu. Every control
// is one call into the window's model or session; the face is TransactionControlFace.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace velto {

class WorkspaceModel;

/// The begin entries: "Begin Transaction" and, for PostgreSQL, "Begin Transaction As".
namespace BeginTransactionButtons {
void fill(QMenu& menu, WorkspaceModel& model);
}

class TransactionControl : public QWidget {
    Q_OBJECT
public:
    TransactionControl(WorkspaceModel& model, QWidget* parent = nullptr);
    void refresh();

    QPushButton* commitButton() const { return m_commit; }
    QPushButton* rollbackButton() const { return m_rollback; }
    QToolButton* manualMenuButton() const { return m_manual; }
    QLabel* statusLabel() const { return m_status; }

private:
    void tick();
    void watchQueries();

    WorkspaceModel& m_model;
    QWidget* m_openFace;
    QLabel* m_symbol;
    QLabel* m_status;
    QProgressBar* m_spinner;
    QPushButton* m_commit;
    QPushButton* m_rollback;
    QToolButton* m_manual;
    QTimer m_clock;
    QList<QMetaObject::Connection> m_queryLinks;
};

} // namespace velto
