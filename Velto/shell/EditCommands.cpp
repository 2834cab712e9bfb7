/*
 * Works out which editing commands a widget can take now, and runs one by calling the slot of the
 * same name. Line edits and text edits are read through their own classes; other widgets are
 * probed by method name through Qt's meta-object, so they need no common base class. Undo and redo
 * may be answered by an ancestor, the other commands only by the widget itself. perform() goes
 * through availability() again, so a command that has become unavailable since a menu was filled
 * does nothing.
 */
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

// The signature must be in Qt's normalized form, such as "undo()"; a bare "undo" is never found.
// Inherited slots count too.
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
    // Stays false if the call fails, for instance when the method doesn't return a bool.
    bool answer = false;
    QMetaObject::invokeMethod(w, question, Qt::DirectConnection, Q_RETURN_ARG(bool, answer));
    return answer;
}

// The nearest of the widget and its ancestors that keeps an undo history (`slot` with its
// `question`): a grid's cell edits belong to the view that holds the grid.
QWidget* historyHolder(QWidget* w, const char* slot) {
    const QByteArray signature = QByteArray(slot).append("()");
    for (; w; w = w->parentWidget()) {
        if (hasMethod(w, signature.constData())) {
            return w;
        }
        // The window itself has been tested by now. Stopping here keeps a dialog from reaching the
        // history of the window that owns it.
        if (w->isWindow()) {
            break;
        }
    }
    return nullptr;
}

// The question goes to the holder, not to the focused widget. The nearest holder decides: if it
// answers no, ancestors further up aren't tried.
bool historyAllows(QWidget* w, const char* slot, const char* question) {
    QWidget* holder = historyHolder(w, slot);
    return holder && asks(holder, slot, question);
}

// The name of the step the holder's `slot` would run, when the holder tells it.
QString historyName(QWidget* w, const char* slot, const char* question) {
    QWidget* holder = historyHolder(w, slot);
    QString name;
    if (holder && hasMethod(holder, QByteArray(question).append("()").constData())) {
        QMetaObject::invokeMethod(holder, question, Qt::DirectConnection,
                                  Q_RETURN_ARG(QString, name));
    }
    return name;
}

// A template because QPlainTextEdit and QTextEdit offer the same calls without a shared base that
// declares them. The values are positional: undo, redo, cut, copy, paste, select all.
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
    // Cut is never offered for these widgets, even when one has a cut() slot, so perform() refuses
    // it as well.
    CommandFocus::Edit can{historyAllows(w, "undo", "canUndo"),
                           historyAllows(w, "redo", "canRedo"),
                           false,
                           asks(w, "copy", "canCopy"),
                           asks(w, "paste", "canPaste"),
                           hasMethod(w, "selectAll()")};
    if (can.canUndo) {
        can.undoActionName = historyName(w, "undo", "undoActionName");
    }
    if (can.canRedo) {
        can.redoActionName = historyName(w, "redo", "redoActionName");
    }
    return can;
}

void perform(QWidget* w, const QString& command) {
    const CommandFocus::Edit can = availability(w);
    // Only these six names pass, so an arbitrary string never reaches invokeMethod below as a
    // method name.
    const bool allowed =
        (command == u"undo" && can.canUndo) || (command == u"redo" && can.canRedo) ||
        (command == u"cut" && can.canCut) || (command == u"copy" && can.canCopy) ||
        (command == u"paste" && can.canPaste) || (command == u"selectAll" && can.canSelectAll);
    if (!allowed) {
        return;
    }
    const QByteArray slot = command.toLatin1();
    const bool isHistory = command == u"undo" || command == u"redo";
    // Text fields keep their own history; other widgets hand undo to the view that holds it.
    QWidget* target = isHistory && !hasMethod(w, QByteArray(slot).append("()").constData())
                          ? historyHolder(w, slot.constData())
                          : w;
    if (target) {
        // The slot is called by its bare name, without the "()" that the lookups need.
        QMetaObject::invokeMethod(target, slot.constData());
    }
}

} // namespace velto::EditCommands
