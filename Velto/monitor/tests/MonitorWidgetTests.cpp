// The panes' shared widgets offscreen: the share bar's widths, the stat's zero colour, the
// insight toggle's enabling, colours and tooltip, the pause button's flips, and the
// relative date's empty form; all of them shown together in a header row for the readers'
// check and a picture.

#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/SessionRows.h"
#include "VeltoUI/style/Palette.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>

#include <gtest/gtest.h>

using namespace velto;

TEST(ShareBar, WidthsFromShare) {
    // The width is 34 times the share, with the share held between 0 and 1 and the result at least
    // 2. So 0.25 gives 8.5, 1.7 gives the full 34, and 0.01 would give 0.34 but is raised to 2.
    // NaN fails every comparison, so a plain clamp need not catch it; it has to end at the minimum
    // too.
    const struct {
        double share;
        double width;
    } rows[] = {{0, 2},    {0.25, 8.5}, {0.5, 17},         {1.0, 34},
                {1.7, 34}, {-0.3, 2},   {std::nan(""), 2}, {0.01, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.share);
        EXPECT_DOUBLE_EQ(ShareBar::fillWidth(row.share), row.width);
    }
    ShareBar bar(0.5);
    EXPECT_EQ(bar.sizeHint(), QSize(34, 5));
}

TEST(MonitorStat, ZeroIsNeverDrawnInItsColour) {
    MonitorStat stat(0, QStringLiteral("waiting"), Palette::red());
    EXPECT_EQ(stat.valueLabel()->text(), QStringLiteral("0"));
    // Zero takes the palette's secondary colour, and the stat's own red appears once the value is
    // above zero. The colour therefore has to be worked out again on each setValue.
    EXPECT_EQ(stat.valueColor(), Palette::secondary(QApplication::palette()));
    stat.setValue(3);
    EXPECT_EQ(stat.valueLabel()->text(), QStringLiteral("3"));
    EXPECT_EQ(stat.valueColor(), Palette::red());
    EXPECT_EQ(stat.textLabel()->text(), QStringLiteral("waiting"));
    EXPECT_EQ(stat.height(), 30);
}

TEST(InsightToggle, EnablingColoursAndTooltip) {
    // The toggle reads and writes this variable through the binding's two lambdas, which capture
    // it by reference. It is declared first so that it outlives the toggle.
    bool on = false;
    InsightToggle toggle(0, QStringLiteral("bloated"), QStringLiteral("wind"), Palette::orange(),
                         QStringLiteral("Tables with many dead rows"),
                         BoolBinding{[&] { return on; }, [&](bool v) { on = v; }});
    EXPECT_FALSE(toggle.isEnabled()) << "off with nothing to show";
    EXPECT_EQ(toggle.symbolColor(), Palette::secondary(QApplication::palette()));
    EXPECT_EQ(toggle.toolTip(), QStringLiteral("Tables with many dead rows"));

    on = true;
    // A plain bool can't announce a change, so after writing it directly the test has to ask the
    // toggle to read the binding again.
    toggle.sync();
    EXPECT_TRUE(toggle.isEnabled()) << "a toggle that is on can always be turned off";
    EXPECT_EQ(toggle.toolTip(), QStringLiteral("Tables with many dead rows (showing only these)"));
    EXPECT_EQ(toggle.symbolColor(), QColor(Qt::white));
    EXPECT_EQ(toggle.labelColor(), QColor(Qt::white));
    // The click writes false through the binding. With the count still 0 the toggle then has no
    // reason to stay enabled, and it updates itself without a sync call.
    toggle.click();
    EXPECT_FALSE(on);
    EXPECT_FALSE(toggle.isEnabled());

    // A count above zero enables the toggle while it is off. In that state just the symbol takes
    // the orange tint and the label stays secondary; when it is on, both are white.
    toggle.setCount(4);
    EXPECT_TRUE(toggle.isEnabled());
    EXPECT_EQ(toggle.symbolColor(), Palette::orange());
    EXPECT_EQ(toggle.labelColor(), Palette::secondary(QApplication::palette()));
    toggle.click();
    EXPECT_TRUE(on);
}

TEST(PauseButton, FlipsTheBindingAndItsLabel) {
    bool paused = false;
    PauseButton button(BoolBinding{[&] { return paused; }, [&](bool v) { paused = v; }});
    // The label and symbol name what a click will do, not the current state: a running poll shows
    // Pause, a paused one shows Resume.
    EXPECT_EQ(button.text(), QStringLiteral("Pause"));
    EXPECT_EQ(button.symbol(), QStringLiteral("pause.fill"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Refreshes every 2 seconds"));
    button.click();
    EXPECT_TRUE(paused);
    EXPECT_EQ(button.text(), QStringLiteral("Resume"));
    EXPECT_EQ(button.symbol(), QStringLiteral("play.fill"));
    button.click();
    EXPECT_FALSE(paused);
    EXPECT_EQ(button.text(), QStringLiteral("Pause"));
}

TEST(RelativeDate, NoneAndADate) {
    // The second argument is the text for a missing date and the third its tooltip, so an empty
    // third argument means no tooltip at all.
    RelativeDate none(std::nullopt, QStringLiteral("never"), QString());
    EXPECT_EQ(none.text(), QStringLiteral("never"));
    EXPECT_TRUE(none.toolTip().isEmpty());

    const QDateTime now = QDateTime::currentDateTime();
    RelativeDate date(std::nullopt, QStringLiteral("never"), QStringLiteral("Not vacuumed yet"));
    EXPECT_EQ(date.toolTip(), QStringLiteral("Not vacuumed yet"));
    // The reference time is passed in beside the date, so the distance is exactly 3 * 3600 seconds
    // however long the test takes, and the text can't tip over to another hour.
    date.setDate(now.addSecs(-3 * 3600), now);
    EXPECT_EQ(date.text(), QStringLiteral("3 hours ago"));
    EXPECT_FALSE(date.toolTip().isEmpty());
}

TEST(MonitorWidgets, AHeaderRowReadsInBothAppearances) {
    // These three are declared before the row and so destroyed after it, which keeps the
    // references in the bindings valid for the whole life of the buttons.
    bool on = true;
    bool off = false;
    bool paused = false;
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    // Adding a widget to the layout makes the row its parent, so the widgets created with new here
    // are deleted together with the row.
    layout->addWidget(new MonitorStat(3, QStringLiteral("waiting"), Palette::red()));
    layout->addWidget(new MonitorStat(0, QStringLiteral("blocked"), Palette::orange()));
    layout->addWidget(
        new InsightToggle(4, QStringLiteral("need vacuum"), QStringLiteral("wind"),
                          Palette::orange(), QStringLiteral("Tables with many dead rows"),
                          BoolBinding{[&] { return off; }, [&](bool v) { off = v; }}));
    layout->addWidget(new InsightToggle(2, QStringLiteral("mostly scanned"),
                                        QStringLiteral("magnifyingglass"), Palette::purple(),
                                        QStringLiteral("Tables read mostly by scans"),
                                        BoolBinding{[&] { return on; }, [&](bool v) { on = v; }}));
    layout->addWidget(new ShareBar(0.4));
    auto* date = new RelativeDate(std::nullopt, QStringLiteral("never"), QString());
    const QDateTime now = QDateTime::currentDateTime();
    date->setDate(now.addSecs(-5 * 60), now);
    layout->addWidget(date);
    // The stretch takes up the spare width and pushes the pause button to the right end.
    layout->addStretch();
    layout->addWidget(
        new PauseButton(BoolBinding{[&] { return paused; }, [&](bool v) { paused = v; }}));
    row.resize(720, 48);
    row.show();
    // Handles the pending show and layout events, so the picture is taken of a laid-out row.
    QCoreApplication::processEvents();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    // Saving a pixmap doesn't create folders, so the path has to exist first. An existing one is
    // fine.
    QDir().mkpath(dir);
    EXPECT_TRUE(row.grab().save(dir + QStringLiteral("/monitor-widgets.png")));
    velto::test::expectReadableEverywhere(row, QStringLiteral("monitor widgets"));
}
