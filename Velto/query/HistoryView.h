#pragma once

// The sheet that browses and searches the statements run on a connection (or on all of
// them) and brings one back into the editor by double click. Entries load from the history
// store 120 ms after the search text or the toggle changes (a change during the pause
// loads at once, then again after the new pause); at most 200 are shown, newest first.
// Main thread only; the store answers on its own queue.

#include "VeltoCore/history/QueryHistory.h"
#include "sql/SQLDialect.h"

#include <QDialog>
#include <QUuid>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;

namespace velto {

class HistoryView : public QDialog {
    Q_OBJECT
public:
    /// `insert` puts a statement into the tab's editor; `dialect` (the tab's) decides
    /// whether a ";" is added to what is inserted.
    HistoryView(QueryHistory& history, QUuid profileID, SQLDialect dialect,
                std::function<void(const QString&)> insert, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    QCheckBox* allConnectionsBox() const { return m_all; }
    QListWidget* list() const { return m_list; }
    QPushButton* doneButton() const { return m_done; }
    const QList<QueryHistory::Entry>& entries() const { return m_entries; }
    /// The empty state's title while the list is empty; empty otherwise.
    QString emptyTitle() const;
    /// What a double click on the row does.
    void activate(int row);
    /// Loads done so far (for tests that wait).
    int loads() const { return m_loads; }

signals:
    void entriesChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    void keyChanged();
    void load();
    void setEntries(QList<QueryHistory::Entry> entries);

    QueryHistory& m_history;
    QUuid m_profileID;
    SQLDialect m_dialect;
    std::function<void(const QString&)> m_insert;
    QList<QueryHistory::Entry> m_entries;
    QLineEdit* m_search;
    QCheckBox* m_all;
    QListWidget* m_list;
    QWidget* m_empty;
    QLabel* m_emptySymbol;
    QLabel* m_emptyTitle;
    QLabel* m_emptyMessage;
    QPushButton* m_done;
    QTimer* m_pause;
    int m_loads = 0;
};

} // namespace velto
