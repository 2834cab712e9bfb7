// The window's undo history: steps by target, their names, undo registering redo and a new
// edit ending what could be redone.

#include "Velto/editing/UndoManager.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

/// A value with undoable assignments, as a model registers them.
struct Counter {
    explicit Counter(UndoManager& manager) : undo(manager) {}
    UndoManager& undo;
    QObject target;
    int value = 0;
    void set(int v, const QString& name) {
        const int old = value;
        value = v;
        undo.registerUndo(&target, name, [this, old, name] { set(old, name); });
    }
};

} // namespace

TEST(UndoManager, UndoAndRedoSwapValuesUnderOneName) {
    UndoManager undo;
    Counter counter(undo);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(undo.undoActionName(), "");
    counter.set(1, "One");
    counter.set(2, "Two");
    EXPECT_EQ(undo.undoActionName(), "Two");
    undo.undo();
    EXPECT_EQ(counter.value, 1);
    EXPECT_EQ(undo.redoActionName(), "Two");
    EXPECT_EQ(undo.undoActionName(), "One");
    undo.redo();
    EXPECT_EQ(counter.value, 2);
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    counter.set(5, "Five");
    EXPECT_FALSE(undo.canRedo()) << "a new edit ends the redo list";
    undo.undo();
    undo.undo();
    EXPECT_EQ(counter.value, 0);
    undo.undo(); // nothing left: no effect
    EXPECT_EQ(counter.value, 0);
}

TEST(UndoManager, RemovingATargetsStepsLeavesTheOthers) {
    UndoManager undo;
    Counter first(undo);
    Counter second(undo);
    first.set(1, "A");
    second.set(1, "B");
    first.set(2, "C");
    undo.undo(); // C onto the redo list
    EXPECT_EQ(undo.stepCount(&first.target), 2);
    int changes = 0;
    QObject::connect(&undo, &UndoManager::changed, [&] { ++changes; });
    undo.removeAllActions(&first.target);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(undo.stepCount(&first.target), 0);
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(undo.undoActionName(), "B");
    undo.removeAllActions(&first.target);
    EXPECT_EQ(changes, 1) << "nothing removed: no notification";
    undo.undo();
    EXPECT_EQ(second.value, 0);
    EXPECT_EQ(first.value, 1);
}
