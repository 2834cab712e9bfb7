#pragma once

// The app's questions and alerts: the question or headline is the box's text, the rest its
// informative text, and the window's title is left empty, so the window manager shows the
// app's name. A title holding the question was cut to the narrow box's width ("Delete the
// saved query “Mont…"). Both texts are plain: names from servers and files are shown as
// written, never read as markup.

#include <QMessageBox>
#include <QString>

class QPushButton;

namespace velto {

/// A new box with `icon`, `text`, `detail` (none when empty) and `buttons`, a child of
/// `parent`; the caller adds its own buttons, attributes and opens it.
QMessageBox* questionBox(QMessageBox::Icon icon, const QString& text, const QString& detail,
                         QMessageBox::StandardButtons buttons, QWidget* parent);
/// Adds a destructive answer titled `title` and Cancel, which is the default and the Escape
/// answer: Return never deletes, commits or unlocks. Returns the destructive button.
QPushButton* addDestructiveAnswer(QMessageBox& box, const QString& title);

} // namespace velto
