#pragma once

#include <QPointer>
#include <QWidget>

namespace velto {

class SQLEditorController;
class SQLTextView;

/// The SQL editor of a query tab: the text view with its line numbers and colouring, bound to
/// the tab's controller. Made and destroyed as the tab's view comes and goes; the controller
/// keeps text and selection in between. Main thread.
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

    SQLTextView* textView() const { return m_textView; }

private:
    void applyWrapping(bool wraps);

    QPointer<SQLEditorController> m_controller;
    SQLTextView* m_textView;
};

} // namespace velto
