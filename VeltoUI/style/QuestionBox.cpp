/*
 * Makes a plain-text message box in one function and adds a destructive answer and Cancel in the
 * other; with a null parent, deleting the box is left to the caller.
 */
#include "VeltoUI/style/QuestionBox.h"

#include <QPushButton>

namespace velto {

QMessageBox* questionBox(QMessageBox::Icon icon, const QString& text, const QString& detail,
                         QMessageBox::StandardButtons buttons, QWidget* parent) {
    auto* box = new QMessageBox(icon, QString(), text, buttons, parent);
    box->setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) {
        box->setInformativeText(detail);
    }
    return box;
}

QPushButton* addDestructiveAnswer(QMessageBox& box, const QString& title) {
    QPushButton* destructive = box.addButton(title, QMessageBox::DestructiveRole);
    // Focused first, it would answer Return as an auto-default button does.
    destructive->setAutoDefault(false);
    // Kept because the default and escape buttons must already belong to the box.
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    return destructive;
}

} // namespace velto
