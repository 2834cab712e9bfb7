#include "Velto/settings/AppearancePicker.h"
#include "platform/UserDefaults.h"
#include "testsupport/ActiveWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;

namespace {

struct PickerFixture {
    PickerFixture() { defaults.emplace(dir.filePath("defaults.json")); }
    ~PickerFixture() { Appearance::apply(AppearanceChoice::system); }
    QTemporaryDir dir;
    std::optional<UserDefaults> defaults;
};

} // namespace

TEST(AppearancePicker, NothingStoredShowsSystemAsCurrent) {
    PickerFixture f;
    AppearancePicker picker(*f.defaults);
    EXPECT_EQ(picker.choice(), AppearanceChoice::system);
    EXPECT_TRUE(picker.button(AppearanceChoice::system)->isChecked());
    EXPECT_FALSE(picker.button(AppearanceChoice::light)->isChecked());
    EXPECT_FALSE(picker.button(AppearanceChoice::dark)->isChecked());
    EXPECT_EQ(picker.button(AppearanceChoice::dark)->accessibleName(), "Dark");
}

TEST(AppearancePicker, DarkIsStoredAndReThemesOpenWindowsAtOnce) {
    PickerFixture f;
    QWidget window;
    auto* open = new QWidget(&window);
    window.show();
    AppearancePicker picker(*f.defaults);
    picker.button(AppearanceChoice::dark)->click();
    EXPECT_EQ(f.defaults->stringValue("appearance"), QString("dark"));
    EXPECT_EQ(Appearance::applied(), AppearanceChoice::dark);
    EXPECT_TRUE(picker.button(AppearanceChoice::dark)->isChecked());
    EXPECT_FALSE(picker.button(AppearanceChoice::system)->isChecked());
    EXPECT_LT(open->palette().color(QPalette::Window).lightness(), 80)
        << "an open window takes the dark palette without a restart";
    // The next launch starts dark.
    EXPECT_EQ(Appearance::atLaunch(std::nullopt, *f.defaults), AppearanceChoice::dark);

    // The current choice again: written and applied again, nothing else changes.
    Appearance::apply(AppearanceChoice::light);
    picker.button(AppearanceChoice::dark)->click();
    EXPECT_EQ(Appearance::applied(), AppearanceChoice::dark);
    EXPECT_TRUE(picker.button(AppearanceChoice::dark)->isChecked());

    picker.button(AppearanceChoice::light)->click();
    EXPECT_EQ(f.defaults->stringValue("appearance"), QString("light"));
    EXPECT_GT(open->palette().color(QPalette::Window).lightness(), 200);
}

TEST(AppearancePicker, SystemThumbnailIsLightLeadingAndDarkTrailing) {
    QImage image(68, 44, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        AppearanceThumbnail::paint(p, QRectF(0, 0, 68, 44), AppearanceChoice::system);
    }
    // Just below the menu bar, on the wallpaper: light on the left, dark on the right.
    const QColor leading = image.pixelColor(2, 8);
    const QColor trailing = image.pixelColor(65, 8);
    EXPECT_GT(leading.lightness(), 150);
    EXPECT_LT(trailing.lightness(), 90);
}

TEST(AppearancePicker, TheChoicesAreOneRadioGroupTheArrowKeysMoveThrough) {
    // The three choices were read out as separate check boxes, and arrows did nothing.
    PickerFixture f;
    QWidget window;
    auto* picker = new AppearancePicker(*f.defaults, &window);
    picker->move(10, 10);
    window.resize(320, 120);
    ASSERT_TRUE(test::showActive(window));
    for (const AppearanceChoice choice :
         {AppearanceChoice::system, AppearanceChoice::light, AppearanceChoice::dark}) {
        QAccessibleInterface* reader =
            QAccessible::queryAccessibleInterface(picker->button(choice));
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->role(), QAccessible::RadioButton)
            << reader->text(QAccessible::Name).toStdString();
    }
    QAbstractButton* system = picker->button(AppearanceChoice::system);
    system->setFocus();
    ASSERT_TRUE(system->hasFocus());
    QTest::keyClick(system, Qt::Key_Right);
    EXPECT_TRUE(picker->button(AppearanceChoice::light)->hasFocus());
    EXPECT_EQ(f.defaults->stringValue("appearance"), QString("light")) << "the arrow chose it";
    EXPECT_EQ(Appearance::applied(), AppearanceChoice::light) << "and it applies at once";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_TRUE(picker->button(AppearanceChoice::dark)->isChecked());
    EXPECT_FALSE(picker->button(AppearanceChoice::light)->isChecked()) << "one choice of three";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(picker->choice(), AppearanceChoice::light);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(picker->grab().save(dir + QStringLiteral("/appearance-picker-radio.png")));
}

TEST(AppearancePicker, AReadersToggleAppliesTheChoiceAndTabEntersTheGroupAtIt) {
    // A reader's toggle action checked "Light" without a click: the app stayed dark and
    // "dark" stayed stored; Tab then entered the group at "System", not at the choice.
    PickerFixture f;
    f.defaults->set(QStringLiteral("appearance"), std::string("dark"));
    Appearance::apply(AppearanceChoice::dark);
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* picker = new AppearancePicker(*f.defaults, &window);
    auto* after = new QLineEdit(&window);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(before);
    column->addWidget(picker);
    column->addWidget(after);
    window.resize(320, 200);
    ASSERT_TRUE(test::showActive(window));

    QAccessibleInterface* light =
        QAccessible::queryAccessibleInterface(picker->button(AppearanceChoice::light));
    ASSERT_TRUE(light && light->actionInterface());
    const QStringList actions = light->actionInterface()->actionNames();
    ASSERT_FALSE(actions.isEmpty());
    light->actionInterface()->doAction(actions.front());
    QCoreApplication::processEvents();
    EXPECT_TRUE(picker->button(AppearanceChoice::light)->isChecked());
    EXPECT_EQ(f.defaults->stringValue("appearance"), QString("light"));
    EXPECT_EQ(Appearance::applied(), AppearanceChoice::light);
    EXPECT_GT(window.palette().color(QPalette::Window).lightness(), 200);

    before->setFocus(Qt::TabFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), picker->button(AppearanceChoice::light));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after) << "one Tab stop for the group";
    QTest::keyClick(after, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), picker->button(AppearanceChoice::light));

    // The mouse and the arrows still choose once each.
    int changes = 0;
    QObject::connect(picker, &AppearancePicker::choiceChanged, [&changes] { ++changes; });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(Appearance::applied(), AppearanceChoice::dark);
    EXPECT_EQ(changes, 1);
    QCoreApplication::processEvents();
    picker->button(AppearanceChoice::dark)->click();
    EXPECT_EQ(changes, 2) << "the current choice clicked again is chosen again";
}
