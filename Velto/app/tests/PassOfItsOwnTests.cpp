#include "Velto/app/PassOfItsOwn.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace velto;

namespace {

// One pass of the event loop, once the 1 ms timers started so far are due.
void runOnePass() {
    QThread::msleep(3);
    QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
}

} // namespace

// The selected tab's page was built in the pass that ran the window's other due timers
// (its connect step), and the two together held the window past a frame.
TEST(PassOfItsOwn, AStepNeverSharesAPassWithTheTimersDueBeforeIt) {
    QObject context;
    QStringList ran;
    QTimer::singleShot(1, Qt::PreciseTimer, &context, [&] { ran << "due"; });
    runInPassOfItsOwn(&context, [&] { ran << "step"; });
    runOnePass();
    EXPECT_EQ(ran, QStringList{"due"});
    runOnePass();
    EXPECT_EQ(ran, (QStringList{"due", "step"}));
}

// A restored window's tab page and the next step of its start came due together and ran in
// one pass, which held the window for both.
TEST(PassOfItsOwn, TwoStepsDueTogetherTakeAPassEach) {
    QObject context;
    QStringList ran;
    int passes = 0;
    runInPassOfItsOwn(&context, [&] { ran << QStringLiteral("first@%1").arg(passes); });
    runInPassOfItsOwn(&context, [&] { ran << QStringLiteral("second@%1").arg(passes); });
    for (; passes < 8 && ran.size() < 2; ++passes) {
        runOnePass();
    }
    ASSERT_EQ(ran.size(), 2);
    EXPECT_TRUE(ran[0].startsWith(QStringLiteral("first@")));
    EXPECT_NE(ran[0].mid(6), ran[1].mid(7)) << ran.join(u' ').toStdString();
}

TEST(PassOfItsOwn, AStepOfAContextGoneNeverRuns) {
    bool ran = false;
    auto context = std::make_unique<QObject>();
    runInPassOfItsOwn(context.get(), [&] { ran = true; });
    runOnePass();
    context.reset();
    runOnePass();
    runOnePass();
    EXPECT_FALSE(ran);
}

// Opening libraries and the tray right after a window's first paint competed with that frame's
// delivery to the display: such work waits until the frame is on screen.
TEST(PassOfItsOwn, WorkAfterAFrameWaitsUntilTheFrameIsShown) {
    QObject context;
    QElapsedTimer clock;
    clock.start();
    qint64 ranAt = -1;
    runOnceFrameShown(&context, [&] { ranAt = clock.elapsed(); });
    runOnePass();
    runOnePass();
    // A machine that held this thread for longer than the wait proves nothing here.
    if (clock.elapsed() < kFrameShownDelay.count()) {
        EXPECT_EQ(ranAt, -1) << "not in the passes right after the paint";
    }
    while (ranAt < 0 && clock.elapsed() < 5000) {
        runOnePass();
    }
    EXPECT_GE(ranAt, qint64(kFrameShownDelay.count()));

    auto gone = std::make_unique<QObject>();
    bool ran = false;
    runOnceFrameShown(gone.get(), [&] { ran = true; });
    gone.reset();
    QThread::msleep(kFrameShownDelay.count() + 20);
    runOnePass();
    EXPECT_FALSE(ran);
}
