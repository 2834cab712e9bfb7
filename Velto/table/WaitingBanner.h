#pragma once

// A capsule in the table browser while its page load or commit waits for the session's
// shared connection (a query tab's transaction or subscription holds it): what it waits
// for, and Stop, which ends the wait. It follows the model's waitingFor; the host shows
// it while there is a wait. Main thread only.

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace velto {

class ClampedLabel;
class TableBrowserModel;

class WaitingBanner : public QWidget {
    Q_OBJECT
public:
    explicit WaitingBanner(TableBrowserModel& model, QWidget* parent = nullptr);
    ~WaitingBanner() override;

    ClampedLabel* label() const { return m_text; }
    QPushButton* stopButton() const { return m_stop; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<TableBrowserModel> m_model;
    QLabel* m_symbol;
    ClampedLabel* m_text;
    QPushButton* m_stop;
};

} // namespace velto
