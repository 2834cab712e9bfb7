#include "Velto/shell/EditCommands.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMetaObject>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace velto::EditCommands {

namespace {

bool clipboardHasText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

bool hasMethod(const QObject* o, const char* signature) {
    return o->metaObject()->indexOfMethod(signature) >= 0;
}

// A widget's own answer to "canCopy()"-like questions; without one, whether it has the slot.
bool asks(QWidget* w, const char* slot, const char* question) {
    if (!hasMethod(w, QByteArray(slot).append("()").constData())) {
        return false;
    }
    if (!hasMethod(w, QByteArray(question).append("()").constData())) {
        return true;
    }
    bool answer = false;
    QMetaObject::invokeMethod(w, question, Qt::DirectConnection, Q_RETURN_ARG(bool, answer));
    return answer;
}

template <typename TextEdit>
CommandFocus::Edit ofTextEdit(const TextEdit* t) {
    const bool selected = t->textCursor().hasSelection();
    const bool writable = !t->isReadOnly();
    return {writable && t->document()->isUndoAvailable(),
            writable && t->document()->isRedoAvailable(),
            writable && selected,
            selected,
            writable && t->canPaste(),
            !t->document()->isEmpty()};
}

} // namespace

CommandFocus::Edit availability(QWidget* w) {
    if (!w) {
        return {};
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) {
        // A password field never hands its text out.
        const bool plain = line->echoMode() == QLineEdit::Normal;
        const bool writable = !line->isReadOnly();
        return {writable && line->isUndoAvailable(),
                writable && line->isRedoAvailable(),
                writable && plain && line->hasSelectedText(),
                plain && line->hasSelectedText(),
                writable && clipboardHasText(),
                !line->text().isEmpty()};
    }
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(w)) {
        return ofTextEdit(text);
    }
    if (const auto* text = qobject_cast<const QTextEdit*>(w)) {
        return ofTextEdit(text);
    }
    return {false,
            false,
            false,
            asks(w, "copy", "canCopy"),
            asks(w, "paste", "canPaste"),
            hasMethod(w, "selectAll()")};
}

void perform(QWidget* w, const QString& command) {
    const CommandFocus::Edit can = availability(w);
    const bool allowed =
        (command == u"undo" && can.canUndo) || (command == u"redo" && can.canRedo) ||
        (command == u"cut" && can.canCut) || (command == u"copy" && can.canCopy) ||
        (command == u"paste" && can.canPaste) || (command == u"selectAll" && can.canSelectAll);
    if (allowed) {
        QMetaObject::invokeMethod(w, command.toLatin1().constData());
    }
}

} // namespace velto::EditCommands
