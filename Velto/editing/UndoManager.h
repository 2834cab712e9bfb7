#pragma once

// A window's undo history of model edits: steps registered with a target object and an
// action name, undone and redone in order, removable by target. Models own no history of
// their own; the view that shows a model hands it the window's manager.
//
// Main thread only. A step registered while an undo runs goes onto the redo list, one
// registered while a redo runs onto the undo list, and any other registration clears the
// redo list (a new edit ends what could be redone). A step must not touch the manager
// beyond registering its opposite step.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace velto {

class UndoManager : public QObject {
    Q_OBJECT
public:
    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;

    /// Registers one step for `target`; `actionName` is what the Undo command shows.
    void registerUndo(const QObject* target, QString actionName, std::function<void()> step);
    /// Drops every undo and redo step of `target` (its edits were saved or discarded).
    void removeAllActions(const QObject* target);

    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }
    /// The name of the step Undo would run; empty when none.
    QString undoActionName() const;
    QString redoActionName() const;
    bool isUndoing() const { return m_state == State::undoing; }
    bool isRedoing() const { return m_state == State::redoing; }
    /// Number of steps of `target` on either list (tests and the menus' enabling).
    int stepCount(const QObject* target) const;

    void undo();
    void redo();

signals:
    /// The lists changed (a step was added, run or removed).
    void changed();

private:
    struct Step {
        const QObject* target = nullptr;
        QString name;
        std::function<void()> run;
    };
    enum class State { idle, undoing, redoing };

    void runTop(QList<Step>& from, State state);

    QList<Step> m_undo; ///< the last step is undone first
    QList<Step> m_redo;
    State m_state = State::idle;
};

} // namespace velto
