#pragma once

#include "sql/TextRange.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace velto {

class LongTextView;
class SQLEditorController;
class SQLTextView;

/// The SQL editor of a query tab: the text view with its line numbers and colouring, bound to
/// the tab's controller. Made and destroyed as the tab's view comes and goes; the controller
/// keeps text and selection in between. A text with a line too long to lay out in one frame
/// (see LongTextView) opens read-only in a LongTextView under a bar that says why, until the
/// user asks to edit it anyway (or the controller sets a text that fits the editable view).
/// Only a large text's first units are read before it shows: one whose long line lies further
/// on shows its first lines read-only in the editable view while it loads, and goes to the
/// LongTextView when the load comes upon that line. Main thread.
class SQLEditor : public QWidget {
    Q_OBJECT
public:
    /// Builds the view for a controller: its stored text and selection (clamped into the text,
    /// not scrolled to), dialect, placeholder, and a full colouring.
    SQLEditor(SQLEditorController* controller, qreal fontSize, bool wrapsLines,
              bool suggestsWhileTyping, QWidget* parent = nullptr);
    /// Copies the text and selection back into the controller and unbinds it.
    ~SQLEditor() override;

    /// Applies changed settings; a new controller is bound both ways (text left as it is).
    void update(SQLEditorController* controller, qreal fontSize, bool wrapsLines,
                bool suggestsWhileTyping);

    /// The editable view; null while the text shows read-only.
    SQLTextView* textView() const { return m_textView; }
    /// The read-only view of a text with a very long line; null otherwise.
    LongTextView* longTextView() const { return m_longView; }
    /// The bar above the read-only view: its message and its Edit Anyway button.
    QLabel* longTextMessage() const { return m_longMessage; }
    QPushButton* editAnywayButton() const { return m_editAnyway; }
    /// Opens the read-only text in the editable view, selection kept. Blocks while Qt lays the
    /// long line out (seconds for megabytes): only on the user's word.
    void editAnyway();
    /// Where the text shown ends, in this widget's coordinates: the bottom of the last line
    /// on screen, or of the whole text area when text runs on below it, a horizontal scroll
    /// bar shows or the text shows read-only. For what lies over the editor's lower part.
    int shownTextBottom() const;

signals:
    /// What shownTextBottom answers may have changed (an edit, a scroll, a new layout).
    void shownTextChanged();

private:
    void applyWrapping(bool wraps);
    /// With `readOnlyIfLong`, a long line that the text's load finds later turns the editor
    /// read-only (showReadOnly).
    void showEditable(const QString& text, TextRange selection, bool readOnlyIfLong);
    void showReadOnly(const QString& text, TextRange selection);

    QPointer<SQLEditorController> m_controller;
    SQLTextView* m_textView = nullptr;
    LongTextView* m_longView = nullptr;
    QWidget* m_longBar = nullptr;
    QLabel* m_longMessage = nullptr;
    QPushButton* m_editAnyway = nullptr;
    qreal m_fontSize;
    bool m_wrapsLines;
    bool m_suggestsWhileTyping;
};

} // namespace velto
