/*
 * Passes undo and redo requests on to a history the widget creates for itself.
 */
#include "Velto/editing/UndoHistoryHolder.h"

#include "Velto/editing/UndoManager.h"

namespace velto {

// The history is a QObject child, so Qt deletes it in the base class destructor, after this
// class's own destructor has finished.
UndoHistoryHolder::UndoHistoryHolder(QWidget* parent)
    : QWidget(parent), m_undoManager(new UndoManager(this)) {}

UndoHistoryHolder::~UndoHistoryHolder() = default;

bool UndoHistoryHolder::canUndo() const {
    return m_undoManager->canUndo();
}

bool UndoHistoryHolder::canRedo() const {
    return m_undoManager->canRedo();
}

QString UndoHistoryHolder::undoActionName() const {
    return m_undoManager->undoActionName();
}

QString UndoHistoryHolder::redoActionName() const {
    return m_undoManager->redoActionName();
}

void UndoHistoryHolder::undo() {
    m_undoManager->undo();
}

void UndoHistoryHolder::redo() {
    m_undoManager->redo();
}

} // namespace velto
