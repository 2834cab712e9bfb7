/*
 * Sets up a plain text view once for selecting and copying, then replaces its text only when the
 * new one differs from the kept copy.
 */
#include "VeltoUI/editor/ReadOnlyTextView.h"

#include "VeltoUI/style/Typography.h"

namespace velto {

ReadOnlyTextView::ReadOnlyTextView(const QString& text, QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Comes after setReadOnly, which picks interaction flags of its own.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(Typography::monospaced(11));
    document()->setDocumentMargin(8);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text = text;
    setPlainText(text);
}

void ReadOnlyTextView::setText(const QString& text) {
    if (text == m_text) {
        return;
    }
    m_text = text;
    setPlainText(text);
}

} // namespace velto
