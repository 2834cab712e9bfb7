#pragma once

// Asks before a window with unsaved work closes: "Close “title” and discard unsaved work?"
// with one bullet line per kind of work, Cancel and Discard and Close. An event filter on
// the window's close events; every other event, and a close it lets pass, reaches the
// window and its other filters as before.
//
// Hazard: after Discard and Close the close is asked again on a later turn; when something
// else refuses that close the choice is forgotten, so the next close asks again.

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

#include <QMessageBox>
class QWidget;

namespace velto {

class WindowCloseGuard : public QObject {
    Q_OBJECT
public:
    WindowCloseGuard(QWidget* window, std::function<QStringList()> unsavedWork);

    bool confirmed() const { return m_confirmed; }
    /// The alert on screen while asking; none otherwise.
    QMessageBox* alert() const { return m_alert; }

    static QString messageFor(const QString& title);
    static QString detailFor(const QStringList& lines);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ask(const QStringList& lines);

    QPointer<QWidget> m_window;
    std::function<QStringList()> m_unsavedWork;
    bool m_confirmed = false;
    QPointer<QMessageBox> m_alert;
};

} // namespace velto
