#pragma once

// Answering the app's real file dialog as a person does, for the benchmarks that time the
// window from the user's action: the path typed into the dialog's file name box, then its
// accept button pressed. Qt programs only (the dialog is Qt's own widget dialog, offscreen).

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>

#include <functional>

namespace bench {

/// The file dialog showing, or null.
inline QFileDialog* shownFileDialog() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

/// Turns the event loop (each turn through `turn`, so that a caller's meter keeps ticking)
/// until a file dialog shows, then types `path` and presses the accept button. False when no
/// dialog showed within the time or it has no file name box or accept button.
inline bool answerFileDialog(const QString& path, const std::function<void()>& turn,
                             int timeoutMs = 20'000) {
    QElapsedTimer clock;
    clock.start();
    QFileDialog* dialog = nullptr;
    while (!(dialog = shownFileDialog())) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        turn();
    }
    // Painted once, as a person sees it before typing.
    for (int i = 0; i < 5; ++i) {
        turn();
    }
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!name || !buttons) {
        return false;
    }
    name->setFocus();
    name->setText(path);
    turn();
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            if (!button->isEnabled()) {
                return false;
            }
            button->click();
            return true;
        }
    }
    return false;
}

} // namespace bench
