#pragma once

// The foot of every sheet: the last failure in red above a row of the sheet's own leading
// controls, a progress bar while the work runs, Cancel and the sheet's action. A
// destructive action is tinted red and is never the default button: Return presses Cancel.
// Main thread only.

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace velto {

class SheetFooter : public QWidget {
    Q_OBJECT

public:
    enum class Kind { normal, destructive };

    SheetFooter(const QString& actionTitle, Kind kind, QWidget* parent);

    QPushButton* actionButton() const { return m_action; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* errorLabel() const { return m_error; }
    QProgressBar* progress() const { return m_progress; }
    /// Controls the sheet puts at the row's start (a Copy button, a checkbox). Made after the
    /// footer, they still come before Cancel and the action in the Tab order, as on screen.
    QHBoxLayout* leading() const { return m_leading; }
    Kind kind() const { return m_kind; }

    /// Shows `message` in red, selectable; an empty one hides the line.
    void setError(const QString& message);
    /// While busy the progress bar shows and the action is disabled.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    void setActionEnabled(bool enabled);
    void setActionTitle(const QString& title);

signals:
    void actionTriggered();
    void cancelled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateAction();

    Kind m_kind;
    bool m_busy = false;
    bool m_actionEnabled = true;
    QLabel* m_error = nullptr;
    QHBoxLayout* m_leading = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_action = nullptr;
};

} // namespace velto
