/*
 * Builds window-modal warning boxes from a list of buttons and runs the chosen button's action
 * after the box has finished. ask() derives the default and escape buttons from the roles, opens
 * the box and returns at once, so the answer arrives later through the finished signal.
 * askProductionCommit() supplies the texts and buttons of the commit question and adds a second
 * handler to that signal.
 */
#include "Velto/query/QueryDialogs.h"

#include "Velto/query/QueryViewTexts.h"
#include "VeltoUI/style/QuestionBox.h"

#include <QPushButton>

#include <QHash>

namespace velto::QueryDialogs {

QMessageBox* ask(QWidget* parent, const QString& title, const QString& message,
                 QList<Button> buttons, std::function<void()> dismissed) {
    auto* box = questionBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);

    // The answer is carried out once the box has closed, from the button it reports:
    // the box's own click handling closes it before any slot of ours on the button runs.
    QHash<QAbstractButton*, std::function<void()>> actions;
    QPushButton* cancel = nullptr;
    QPushButton* preferred = nullptr;
    // The first button that is neither destructive nor reject becomes preferred; of several reject
    // buttons, the last one becomes cancel.
    for (const Button& button : buttons) {
        QPushButton* pushButton = box->addButton(button.title, button.role);
        if (button.role == QMessageBox::DestructiveRole) {
            // Return on a focused destructive button goes to the default (safe) one instead.
            pushButton->setAutoDefault(false);
            pushButton->setDefault(false);
        } else if (button.role == QMessageBox::RejectRole) {
            cancel = pushButton;
        } else if (!preferred) {
            preferred = pushButton;
        }
        actions.insert(pushButton, button.action);
    }
    // With one destructive and one reject button, as askProductionCommit() passes, preferred stays
    // null and Cancel becomes the default.
    QPushButton* defaultButton = preferred ? preferred : cancel;
    if (defaultButton) {
        box->setDefaultButton(defaultButton);
    }
    if (cancel) {
        box->setEscapeButton(cancel);
    }
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, actions, dismissed = std::move(dismissed)] {
                         // A null or unlisted button yields an empty function here, so it takes
                         // the same path as a button without an action.
                         const std::function<void()> action = actions.value(box->clickedButton());
                         if (action) {
                             action();
                         } else if (dismissed) {
                             dismissed();
                         }
                     });
    box->open();
    return box;
}

QMessageBox* askProductionCommit(QWidget* parent, int64_t changes,
                                 ConnectionEnvironment environment, const QString& displayName,
                                 std::function<void()> commit, std::function<void()> closed) {
    QMessageBox* box = ask(parent, QueryViewTexts::productionCommitTitle(changes, environment),
                           QueryViewTexts::productionCommitMessage(displayName),
                           {{QueryViewTexts::productionCommitButton(environment),
                             QMessageBox::DestructiveRole, std::move(commit)},
                            {QStringLiteral("Cancel"), QMessageBox::RejectRole, {}}},
                           {});
    // Qt calls slots in connection order, so ask()'s handler has already run the commit action
    // when closed is called.
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] {
        if (closed) {
            closed();
        }
    });
    return box;
}

} // namespace velto::QueryDialogs
