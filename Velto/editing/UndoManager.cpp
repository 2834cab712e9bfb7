/*
 * Keeps two stacks of steps and moves work between them by running closures. Undo and redo share
 * runTop, which sets m_state before it runs a step; registerUndo reads that state to pick the list
 * for the opposite step.
 */
#include "Velto/editing/UndoManager.h"

#include <algorithm>

namespace velto {

UndoManager::UndoManager(QObject* parent) : QObject(parent) {}

UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(const QObject* target, QString actionName,
                               std::function<void()> step) {
    Step entry{target, std::move(actionName), std::move(step)};
    switch (m_state) {
    // With edits 0 to 1 to 2, undoing the second puts the value back to 1 and registers "set 2"
    // here, ready for redo.
    case State::undoing:
        m_redo.append(std::move(entry));
        break;
    case State::redoing:
        m_undo.append(std::move(entry));
        break;
    case State::idle:
        m_undo.append(std::move(entry));
        m_redo.clear();
        break;
    }
    emit changed();
}

void UndoManager::removeAllActions(const QObject* target) {
    // Targets are compared by address and never dereferenced.
    const auto ofTarget = [target](const Step& step) { return step.target == target; };
    const qsizetype removed = m_undo.removeIf(ofTarget) + m_redo.removeIf(ofTarget);
    if (removed > 0) {
        emit changed();
    }
}

QString UndoManager::undoActionName() const {
    return m_undo.isEmpty() ? QString() : m_undo.last().name;
}

QString UndoManager::redoActionName() const {
    return m_redo.isEmpty() ? QString() : m_redo.last().name;
}

int UndoManager::stepCount(const QObject* target) const {
    const auto ofTarget = [target](const Step& step) { return step.target == target; };
    return int(std::count_if(m_undo.begin(), m_undo.end(), ofTarget) +
               std::count_if(m_redo.begin(), m_redo.end(), ofTarget));
}

void UndoManager::undo() {
    runTop(m_undo, State::undoing);
}

void UndoManager::redo() {
    runTop(m_redo, State::redoing);
}

void UndoManager::runTop(QList<Step>& from, State state) {
    if (from.isEmpty() || m_state != State::idle) {
        return;
    }
    // Taken off first: the step registers its opposite, which may land on either list.
    Step step = from.takeLast();
    // Also makes an undo or redo called from inside the step return at the check above.
    m_state = state;
    if (step.run) {
        step.run();
    }
    m_state = State::idle;
    // Comes after the return to idle, so listeners see the final state even when the step
    // registered nothing.
    emit changed();
}

} // namespace velto
