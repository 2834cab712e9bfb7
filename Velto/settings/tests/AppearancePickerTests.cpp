#include "Velto/settings/AppearancePicker.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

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
