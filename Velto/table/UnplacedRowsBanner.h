#pragma once

// A capsule in the table browser that says how many rows of a restored edit draft are not
// on the current page, with Show (filters the table to them) and Discard (asks, then throws
// them away). It follows the model's unplacedRows; the host shows it while there are some
// and no page is loading. Main thread only.

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace velto {

class TableBrowserModel;

class UnplacedRowsBanner : public QWidget {
    Q_OBJECT
public:
    explicit UnplacedRowsBanner(TableBrowserModel& model, QWidget* parent = nullptr);
    ~UnplacedRowsBanner() override;

    /// "1 row with unsaved changes isn’t on this page." / "3 rows … aren’t on this page."
    static QString text(qsizetype n);
    QLabel* label() const { return m_text; }
    QPushButton* showButton() const { return m_show; }
    QPushButton* discardButton() const { return m_discard; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<TableBrowserModel> m_model;
    QLabel* m_symbol;
    QLabel* m_text;
    QPushButton* m_show;
    QPushButton* m_discard;
};

} // namespace velto
