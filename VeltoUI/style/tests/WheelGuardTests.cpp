// The wheel over a form scrolls it: a combo box, spin box or slider under the pointer keeps
// its value unless the user gave it the focus.

#include "VeltoUI/style/WheelGuard.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/Wheel.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDial>
#include <QFocusEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using velto::test::showActive;
using velto::test::turnWheel;

namespace {

// A form taller than its window, its controls half way down.
struct ScrolledForm {
    ScrolledForm() {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        // Shown, the form gives the focus to its first field, as a form's name field takes it.
        column->addWidget(new QLineEdit(content));
        column->addSpacing(600);
        combo = new QComboBox(content);
        combo->addItems({"Local", "Staging", "Production"});
        spin = new QSpinBox(content);
        spin->setRange(0, 100);
        spin->setValue(50);
        slider = new QSlider(Qt::Horizontal, content);
        slider->setRange(0, 100);
        slider->setValue(50);
        dial = new QDial(content);
        dial->setRange(0, 100);
        dial->setValue(50);
        for (QWidget* w : {static_cast<QWidget*>(combo), static_cast<QWidget*>(spin),
                           static_cast<QWidget*>(slider), static_cast<QWidget*>(dial)}) {
            column->addWidget(w);
        }
        column->addSpacing(600);
        area.setWidget(content);
        area.setWidgetResizable(true);
        area.resize(300, 400);
    }
    int scrolled() const { return area.verticalScrollBar()->value(); }

    QScrollArea area;
    QComboBox* combo;
    QSpinBox* spin;
    QSlider* slider;
    QDial* dial;
};

} // namespace

// Two notches over Environment turned "Local" into "Staging" while the form scrolled.
TEST(WheelGuard, AWheelOverAControlWithoutTheFocusScrollsItsForm) {
    ScrolledForm form;
    ASSERT_TRUE(showActive(form.area));
    const struct {
        const char* name;
        QWidget* control;
        std::function<int()> value;
    } rows[] = {
        {"combo box", form.combo, [&] { return form.combo->currentIndex(); }},
        {"spin box", form.spin, [&] { return form.spin->value(); }},
        {"slider", form.slider, [&] { return form.slider->value(); }},
        {"dial", form.dial, [&] { return form.dial->value(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        form.area.ensureWidgetVisible(row.control);
        const int before = row.value();
        const int scrolledBefore = form.scrolled();
        turnWheel(*row.control, -2);
        EXPECT_EQ(row.value(), before);
        EXPECT_GT(form.scrolled(), scrolledBefore);
        EXPECT_FALSE(row.control->hasFocus()) << "the wheel gave it the focus";
    }
}

TEST(WheelGuard, AControlWithTheFocusTakesTheWheel) {
    ScrolledForm form;
    ASSERT_TRUE(showActive(form.area));
    form.area.ensureWidgetVisible(form.spin);
    form.spin->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(form.spin->hasFocus());
    const int scrolled = form.scrolled();
    turnWheel(*form.spin, 2);
    EXPECT_EQ(form.spin->value(), 52);
    EXPECT_EQ(form.scrolled(), scrolled);
}

// A sheet's first control had the focus from its opening, and one notch over it turned
// "Custom archive (.dump)" into "SQL script (.sql)": only the user's click or key hands over
// the wheel.
TEST(WheelGuard, OnlyAFocusTheUserGaveTakesTheWheel) {
    const struct {
        const char* name;
        Qt::FocusReason reason;
        bool takes;
    } rows[] = {
        {"set by the program", Qt::OtherFocusReason, false},
        {"on the window's opening", Qt::ActiveWindowFocusReason, false},
        {"a click", Qt::MouseFocusReason, true},
        {"Tab", Qt::TabFocusReason, true},
        {"Shift+Tab", Qt::BacktabFocusReason, true},
        {"an access key", Qt::ShortcutFocusReason, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScrolledForm form;
        ASSERT_TRUE(showActive(form.area));
        form.area.ensureWidgetVisible(form.combo);
        form.combo->setFocus(row.reason);
        ASSERT_TRUE(form.combo->hasFocus());
        const int scrolled = form.scrolled();
        turnWheel(*form.combo, -1);
        EXPECT_EQ(form.combo->currentIndex(), row.takes ? 1 : 0);
        EXPECT_EQ(form.scrolled() == scrolled, row.takes);
    }
}

// The control's own list, or another window, that comes and goes leaves the choice as it was.
TEST(WheelGuard, AFocusThatComesBackFromAPopupKeepsTheUsersChoice) {
    ScrolledForm form;
    ASSERT_TRUE(showActive(form.area));
    form.area.ensureWidgetVisible(form.combo);
    form.combo->setFocus(Qt::MouseFocusReason);
    QFocusEvent out(QEvent::FocusOut, Qt::PopupFocusReason);
    QCoreApplication::sendEvent(form.combo, &out);
    QFocusEvent in(QEvent::FocusIn, Qt::PopupFocusReason);
    QCoreApplication::sendEvent(form.combo, &in);
    turnWheel(*form.combo, -1);
    EXPECT_EQ(form.combo->currentIndex(), 1);
    // Given away by Tab and back by the program, it is no longer the user's.
    form.spin->setFocus(Qt::TabFocusReason);
    form.combo->setFocus(Qt::OtherFocusReason);
    turnWheel(*form.combo, -1);
    EXPECT_EQ(form.combo->currentIndex(), 1);
}
