/*
 * Checks the banner that shows a refusal message, from its label and dismiss button to the wait
 * after which it dismisses itself. Both ways of dismissing end in the callback given to the
 * constructor, which the tests use as a counter or to delete the banner. Timing is checked in two
 * ways: against the stored deadline on the BootTimer clock, and by running the event loop with
 * waits much shorter than the default five seconds. The last test lays a long message out in hosts
 * of two widths.
 */
#include "VeltoUI/pending/EditRefusalBanner.h"

#include "VeltoUI/pending/tests/PendingViewTestSupport.h"
#include "platform/BootTimer.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace velto {
namespace {

using namespace std::chrono_literals;

// Shared by the tests because setMessage() treats an equal text as the same message, so the timing
// tests must pass exactly this one to keep a wait.
const QString kReadOnly =
    QStringLiteral("This connection is read-only. Unlock it in the toolbar to make changes.");

TEST(EditRefusalBanner, ShowsTheMessageAndItsDismissButtonDismissesAtOnce) {
    int dismissed = 0;
    EditRefusalBanner banner(kReadOnly, QStringLiteral("lock.fill"), [&] { ++dismissed; });
    banner.resize(banner.sizeHint());
    banner.show();
    QApplication::processEvents();
    bool shown = false;
    // The label is found by its whole text among the banner's children, so a shortened or split
    // message would fail here.
    for (QLabel* label : banner.findChildren<QLabel*>()) {
        shown = shown || label->text() == kReadOnly;
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(banner.dismissButton()->accessibleName(), QStringLiteral("Dismiss"));
    EXPECT_TRUE(test::saveSnapshot(banner, QStringLiteral("edit-refusal-banner")));
    test::expectReadableEverywhere(banner, QStringLiteral("edit refusal banner"));
    banner.dismissButton()->click();
    // The count is read straight after the click, with no event loop turn, so the callback has to
    // run within the click itself.
    EXPECT_EQ(dismissed, 1);
}

TEST(EditRefusalBanner, WaitsFiveSecondsFromTheFirstShowingOfItsMessage) {
    // The clock is read on both sides of the constructor, so the deadline must lie between the two
    // readings plus five seconds, however slow the machine is.
    const int64_t before = BootTimer::now();
    EditRefusalBanner banner(kReadOnly, QStringLiteral("lock.fill"), [] {});
    const int64_t after = BootTimer::now();
    // Stops the test here when there is no deadline, since the next line dereferences the
    // optional.
    ASSERT_TRUE(banner.dismissDeadline());
    const int64_t deadline = *banner.dismissDeadline();
    EXPECT_GE(deadline, before + std::chrono::nanoseconds(5s).count());
    EXPECT_LE(deadline, after + std::chrono::nanoseconds(5s).count());

    // The same message again keeps its wait; a different one gets five seconds of its own.
    QTest::qWait(20);
    banner.setMessage(kReadOnly);
    EXPECT_EQ(banner.dismissDeadline(), deadline);
    const int64_t replaced = BootTimer::now();
    banner.setMessage(QStringLiteral("Saving changes…"));
    ASSERT_TRUE(banner.dismissDeadline());
    EXPECT_GE(*banner.dismissDeadline(), replaced + std::chrono::nanoseconds(5s).count());
}

TEST(EditRefusalBanner, DismissesItselfOnceWhenTheWaitEnds) {
    int dismissed = 0;
    // The host removes the banner from inside its dismiss action, as a view does when it
    // clears the message.
    QPointer<EditRefusalBanner> banner;
    // The banner is on the heap because its own callback deletes it. The QPointer then turns null,
    // which is what the wait below looks for. Were the callback to run again, `delete` on null
    // would do nothing and the counter would still reach 2.
    banner = new EditRefusalBanner(
        kReadOnly, QStringLiteral("info.circle"),
        [&] {
            ++dismissed;
            delete banner.data();
        },
        nullptr, 30ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return banner.isNull(); }, 2000));
    // Twice the 30 ms wait, to give a second dismissal time to show up.
    QTest::qWait(60);
    EXPECT_EQ(dismissed, 1);
}

TEST(EditRefusalBanner, AWaitCutShortByANewMessageDismissesNothing) {
    int dismissed = 0;
    EditRefusalBanner banner(
        kReadOnly, QStringLiteral("lock.fill"), [&] { ++dismissed; }, nullptr, 200ms);
    // The first wait would end at 200 ms. The message changes at about 120 ms and the count is
    // read at about 240 ms, past the old end but only 120 ms into the new wait.
    QTest::qWait(120);
    banner.setMessage(QStringLiteral("Saving changes…"));
    QTest::qWait(120);
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dismissed > 0; }, 2000));
    EXPECT_EQ(dismissed, 1);
}

TEST(EditRefusalBanner, ALongRefusalWrapsInsteadOfBeingCut) {
    // The message sat on one line as wide as it was long, and a narrow host cut it off.
    const QString failed = QStringLiteral(
        "This connection’s open transaction has failed, so nothing more can run in it, and "
        "no edit can be saved until it ends. Roll it back in the toolbar (or run ROLLBACK), "
        "then make the change again.");
    struct Row {
        const char* name;
        int hostWidth;
    };
    const Row rows[] = {{"narrow", 420}, {"wide", 900}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget host;
        host.resize(row.hostWidth, 300);
        auto* column = new QVBoxLayout(&host);
        auto* banner = new EditRefusalBanner(
            failed, QStringLiteral("lock.fill"), [] {}, &host);
        column->addWidget(banner, 0, Qt::AlignTop | Qt::AlignHCenter);
        host.show();
        QApplication::processEvents();
        EXPECT_LE(banner->width(), row.hostWidth);
        // Joined into one string so that a failure prints the labels concerned.
        EXPECT_EQ(test::unreadableLabels(*banner).join(" | ").toStdString(), "");
        EXPECT_TRUE(test::saveSnapshot(*banner, QStringLiteral("edit-refusal-banner-long-") +
                                                    QString::fromLatin1(row.name)));
        test::expectReadableEverywhere(host, QStringLiteral("edit refusal banner, long"));
    }
}

} // namespace
} // namespace velto
