#include "VeltoUI/editor/SQLEditor.h"

#include "VeltoUI/editor/LineNumberRuler.h"
#include "VeltoUI/editor/SQLEditorController.h"
#include "VeltoUI/editor/SQLSyntaxHighlighter.h"
#include "VeltoUI/editor/SQLTextView.h"

#include <QFontDatabase>
#include <QVBoxLayout>

namespace velto {
namespace {

QFont editorFont(qreal size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(size);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace

SQLEditor::SQLEditor(SQLEditorController* controller, qreal fontSize, bool wrapsLines,
                     bool suggestsWhileTyping, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_textView(new SQLTextView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_textView);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setFont(editorFont(fontSize));
    m_textView->document()->setDocumentMargin(6);
    m_textView->setController(controller);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_textView->wrapsLines = wrapsLines;
    if (controller) {
        // Attach before the text arrives, so the first colouring reads the dialect.
        // Read first: setting the text reports the view's fresh selection to the controller.
        const TextRange stored = controller->storedSelection();
        m_textView->setSurfaceText(controller->initialText());
        const qsizetype length = m_textView->textLength();
        const qsizetype start = std::clamp<qsizetype>(stored.lower, 0, length);
        const qsizetype end = std::clamp<qsizetype>(stored.upper, start, length);
        QTextCursor cursor(m_textView->document());
        cursor.setPosition(static_cast<int>(start));
        cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
        m_textView->setTextCursor(cursor);
        controller->attachView(m_textView);
        m_textView->placeholderChanged();
    }
    m_textView->suggestsWhileTyping = suggestsWhileTyping;
    applyWrapping(wrapsLines);
    m_textView->highlighter().rehighlight();
}

SQLEditor::~SQLEditor() {
    if (m_controller) {
        m_controller->detachView(m_textView);
    }
    m_textView->setController(nullptr);
}

void SQLEditor::applyWrapping(bool wraps) {
    m_textView->wrapsLines = wraps;
    m_textView->updateWrapping();
}

void SQLEditor::update(SQLEditorController* controller, qreal fontSize, bool wrapsLines,
                       bool suggestsWhileTyping) {
    if (controller != m_textView->controller()) {
        // The old controller keeps the text it had and must not keep pointing at this view.
        if (SQLEditorController* old = m_textView->controller();
            old && old->textView() == m_textView) {
            old->detachView(m_textView);
        }
        m_controller = controller;
        m_textView->setController(controller);
        if (controller) {
            controller->attachView(m_textView);
        }
        m_textView->placeholderChanged();
        m_textView->viewport()->update();
    }
    if (m_textView->font().pointSizeF() != fontSize) {
        m_textView->setFont(editorFont(fontSize));
        m_textView->ruler().update();
    }
    if (wrapsLines != m_textView->wrapsLines) {
        applyWrapping(wrapsLines);
        m_textView->highlighter().rehighlight();
    }
    m_textView->suggestsWhileTyping = suggestsWhileTyping;
}

} // namespace velto
