#include "VeltoUI/editor/ReadOnlyTextView.h"

#include <QFontDatabase>

namespace velto {

ReadOnlyTextView::ReadOnlyTextView(const QString& text, QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(11);
    font.setWeight(QFont::Normal);
    setFont(font);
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
