#pragma once

// The query tab's questions as window-modal message boxes, opened with open(). Hazard:
// a confirmation that runs or writes something is never the default button and Return on
// it does not press it, so no keystroke answers a destructive question by accident; Escape
// and closing the box act as the cancel button.

#include "VeltoCore/connections/ConnectionEnvironment.h"

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

namespace velto::QueryDialogs {

struct Button {
    QString title;
    QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    std::function<void()> action; ///< may be empty
};

/// Opens the question; `dismissed` runs when the box closes without a button (also after a
/// button whose action is empty). The box deletes itself when closed.
QMessageBox* ask(QWidget* parent, const QString& title, const QString& message,
                 QList<Button> buttons, std::function<void()> dismissed);

/// "Commit n changes to PRODUCTION?" with "Commit to Production" and "Cancel"; `closed`
/// runs after any answer.
QMessageBox* askProductionCommit(QWidget* parent, int64_t changes,
                                 ConnectionEnvironment environment, const QString& displayName,
                                 std::function<void()> commit, std::function<void()> closed);

} // namespace velto::QueryDialogs
