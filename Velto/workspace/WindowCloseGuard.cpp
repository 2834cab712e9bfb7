/*
 * Holds back a window's close while there is unsaved work and puts the question in a box that
 * doesn't block the caller. Agreeing sets m_confirmed and closes the window again, and that second
 * close event passes through the same filter.
 */
#include "Velto/workspace/WindowCloseGuard.h"

#include "VeltoUI/style/QuestionBox.h"

#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace velto {

// The window is also the parent, so the guard is destroyed with it.
WindowCloseGuard::WindowCloseGuard(QWidget* window, std::function<QStringList()> unsavedWork)
    : QObject(window), m_window(window), m_unsavedWork(std::move(unsavedWork)) {
    window->installEventFilter(this);
}

QString WindowCloseGuard::messageFor(const QString& title) {
    return QStringLiteral("Close “") + title + QStringLiteral("” and discard unsaved work?");
}

// Two lines "A" and "B" become "• A", a line break and "• B"; an empty list gives an empty text.
QString WindowCloseGuard::detailFor(const QStringList& lines) {
    QStringList bullets;
    for (const QString& line : lines) {
        bullets.append(QStringLiteral("• ") + line);
    }
    return bullets.join(u'\n');
}

bool WindowCloseGuard::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || event->type() != QEvent::Close) {
        return QObject::eventFilter(watched, event);
    }
    // Asked afresh at each close; without a callback nothing counts as unsaved.
    const QStringList lines = m_unsavedWork ? m_unsavedWork() : QStringList{};
    if (m_confirmed || lines.isEmpty()) {
        return false;
    }
    // Returning true only stops delivery; the event must also be ignored, or close() would still
    // go ahead.
    event->ignore();
    // Closing again while the box is up is refused without opening a second one.
    if (!m_alert) {
        ask(lines);
    }
    return true;
}

void WindowCloseGuard::ask(const QStringList& lines) {
    auto* box = questionBox(QMessageBox::Warning, messageFor(m_window->windowTitle()),
                            detailFor(lines), QMessageBox::NoButton, m_window);
    box->setWindowModality(Qt::WindowModal);
    box->addButton(QMessageBox::Cancel);
    QPushButton* discard =
        box->addButton(QStringLiteral("Discard and Close"), QMessageBox::DestructiveRole);
    // Enter keeps the window.
    box->setDefaultButton(qobject_cast<QPushButton*>(box->button(QMessageBox::Cancel)));
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_alert = box;
    connect(box, &QMessageBox::finished, this, [this, box, discard] {
        if (box->clickedButton() != discard || !m_window) {
            return;
        }
        // Must be set before close(), whose event would otherwise raise the question again.
        m_confirmed = true;
        QTimer::singleShot(0, this, [this] {
            // A close refused elsewhere keeps the window: the next close asks again.
            if (m_window && !m_window->close()) {
                m_confirmed = false;
            }
        });
    });
    box->open();
}

} // namespace velto
