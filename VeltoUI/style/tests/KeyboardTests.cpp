// The key habits the forms share, with real key events on real widgets: Return in an inline
// prompt, the keys kept by a button that is busy for a while, and access keys.

#include "VeltoUI/style/AccessKeys.h"
#include "VeltoUI/style/Keyboard.h"
#include "testsupport/ActiveWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::showActive;

// The tests drive real dialogs with QTest key clicks and read back click counts, focus and button
// texts. Those that depend on the focus call showActive first, because Qt gives the keyboard focus
// only inside an active window. The access key tests build up in steps: withAccessKey picks a
// letter for one title, assign shares letters out over one window, and a Keeper does so by itself
// as windows show and titles change. Widgets belong to the dialog on the stack and go with it.
TEST(Keyboard, ReturnInAnInlinePromptAnswersItAndGoesNoFurther) {
    // Return answered the prompt and then pressed the dialog's default button too.
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    auto* prompt = new QLineEdit(&dialog);
    auto* other = new QLineEdit(&dialog);
    auto* confirm = new QPushButton(QStringLiteral("Save"), &dialog);
    confirm->setDefault(true);
    column->addWidget(prompt);
    column->addWidget(other);
    column->addWidget(confirm);
    int answered = 0;
    int pressed = 0;
    int shortcut = 0;
    answerOnReturn(*prompt, [&] { ++answered; });
    QObject::connect(confirm, &QPushButton::clicked, [&] { ++pressed; });
    // A second rival for the key beside the default button. Qt offers a key to the window's
    // shortcuts before the focused widget gets its key press, so a prompt that only swallowed the
    // press would still let this one fire.
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), &dialog);
    returnKey->setContext(Qt::WindowShortcut);
    QObject::connect(returnKey, &QShortcut::activated, [&] { ++shortcut; });
    ASSERT_TRUE(showActive(dialog));

    prompt->setFocus();
    QTest::keyClick(prompt, Qt::Key_Return);
    // The keypad's Enter has a key code of its own, so the prompt must answer to both: one Return
    // and one Enter make the 2 expected below.
    QTest::keyClick(prompt, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(pressed, 0) << "the dialog's button stayed up";
    EXPECT_EQ(shortcut, 0) << "no Return shortcut of the window fired";
    EXPECT_TRUE(dialog.isVisible());

    // Anywhere else the window keeps its Return.
    returnKey->setEnabled(false);
    other->setFocus();
    // A line edit passes Return on to its parent, and the dialog then clicks its default button:
    // pressed goes from 0 to 1. The shortcut is off by now, since it would take the key before the
    // dialog saw it.
    QTest::keyClick(other, Qt::Key_Return);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(answered, 2);
}

TEST(Keyboard, AButtonBusyForAWhileGetsTheKeysBack) {
    // Disabled while it worked, Test sent the keys on to Cancel and left them there.
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    auto* field = new QLineEdit(&dialog);
    auto* test = new QPushButton(QStringLiteral("Test"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    column->addWidget(field);
    column->addWidget(test);
    column->addWidget(cancel);
    ASSERT_TRUE(showActive(dialog));

    struct Row {
        const char* name;
        bool userMovesOn;
        QWidget* expected;
    };
    const Row rows[] = {
        {"the keys stayed where Qt put them", false, test},
        {"the user went to the field meanwhile", true, field},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both rows share the widgets, and a disabled button can't take the focus, so this line
        // relies on the previous pass having enabled the button again.
        test->setFocus();
        // Qt moves the focus on when the focused widget is disabled and doesn't bring it back on
        // enabling. The helper has to remember across the two calls that this button held it.
        setEnabledKeepingFocus(*test, false);
        EXPECT_FALSE(test->hasFocus()) << "a disabled button holds no keys";
        if (row.userMovesOn) {
            // A focus set after Qt's own move is the newer choice, so enabling the button must
            // leave it alone.
            field->setFocus();
        }
        setEnabledKeepingFocus(*test, true);
        EXPECT_EQ(QApplication::focusWidget(), row.expected);
    }
    // A button that never had the keys takes none.
    field->setFocus();
    // The same button had the focus in the rows above. A note of that kept beyond its round would
    // pull the focus from the field here.
    setEnabledKeepingFocus(*test, false);
    setEnabledKeepingFocus(*test, true);
    EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST(AccessKeys, TitlesTakeTheFirstFreeWordStartThenAnyLetterAndNeverADigit) {
    struct Row {
        const char* name;
        QString title;
        QString taken;
        QString marked;
    };
    // For the long title with S taken, both Show and Session are passed over, 3548 offers no
    // letter, and the next word start is the i of "in". "Save" with S taken has no other word, so
    // the search goes inside it and finds a. With nothing free the title comes back unmarked.
    const Row rows[] = {
        {"first letter", QStringLiteral("Save"), QString(), QStringLiteral("&Save")},
        {"a later word", QStringLiteral("Save All"), QStringLiteral("s"),
         QStringLiteral("Save &All")},
        {"inside a word", QStringLiteral("Save"), QStringLiteral("s"), QStringLiteral("S&ave")},
        {"an ampersand is text", QStringLiteral("Save & Connect"), QStringLiteral("s"),
         QStringLiteral("Save && &Connect")},
        {"every letter taken", QStringLiteral("Ab"), QStringLiteral("ab"), QStringLiteral("Ab")},
        // The lock-wait notice's link took the first digit of the PID it names.
        {"never a digit of its data", QStringLiteral("Show Session 3548 in Activity"),
         QStringLiteral("s"), QStringLiteral("Show Session 3548 &in Activity")},
        {"digits only", QStringLiteral("3548"), QString(), QStringLiteral("3548")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QSet<QChar> taken;
        for (const QChar c : row.taken) {
            // Taken keys are lower case, and the match ignores case: "s" blocks the capital S of
            // Save.
            taken.insert(c);
        }
        EXPECT_EQ(AccessKeys::withAccessKey(row.title, taken), row.marked);
    }
    // A doubled ampersand is a literal one in Qt's button texts, so the single one before Connect
    // is the mark. The key comes back in lower case, and a title without a single mark gives
    // nullopt.
    EXPECT_EQ(AccessKeys::markedKey(QStringLiteral("Save && &Connect")), QChar(u'c'));
    EXPECT_EQ(AccessKeys::markedKey(QStringLiteral("Save && Connect")), std::nullopt);
}

TEST(AccessKeys, AWindowsButtonsGetKeysNoOtherControlHas) {
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    auto* save = new QPushButton(QStringLiteral("Save"), &dialog);
    auto* saveAll = new QPushButton(QStringLiteral("Save All"), &dialog);
    auto* own = new QPushButton(QStringLiteral("&Archive"), &dialog);
    auto* box = new QCheckBox(QStringLiteral("&Close after saving"), &dialog);
    auto* hidden = new QPushButton(QStringLiteral("Cancel"), &dialog);
    auto* saveConnect = new QPushButton(QStringLiteral("Save && Connect"), &dialog);
    // The casts give the braced list one element type; a range-for can't deduce one from different
    // pointer types.
    for (QWidget* w : {static_cast<QWidget*>(save), static_cast<QWidget*>(saveAll),
                       static_cast<QWidget*>(own), static_cast<QWidget*>(box),
                       static_cast<QWidget*>(hidden), static_cast<QWidget*>(saveConnect)}) {
        column->addWidget(w);
    }
    hidden->hide();
    // A dialog over it is its own window.
    QDialog over(&dialog);
    // It is reachable from `dialog` through findChildren, since `over` is a child of it. Only its
    // window() tells it apart.
    auto* overButton = new QPushButton(QStringLiteral("Save"), &over);
    (void)overButton;
    dialog.show();
    // Marks already written count as taken before new ones are given, even those of controls
    // further down. Save gets S; Save All finds S used and A held by Archive, so it falls to v.
    // Save && Connect finds S and C used, then a and v, and ends at e.
    AccessKeys::assign(dialog);
    EXPECT_EQ(save->text(), QStringLiteral("&Save"));
    EXPECT_EQ(saveAll->text(), QStringLiteral("Sa&ve All")) << "S and A are taken";
    EXPECT_EQ(own->text(), QStringLiteral("&Archive")) << "a key written in the text stays";
    EXPECT_EQ(box->text(), QStringLiteral("&Close after saving"));
    EXPECT_EQ(hidden->text(), QStringLiteral("Cancel")) << "a hidden button waits";
    EXPECT_EQ(overButton->text(), QStringLiteral("Save"));
    EXPECT_EQ(saveConnect->text(), QStringLiteral("Sav&e && Connect")) << "its own & stays text";
    QSet<QChar> keys;
    for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) {
        // The search goes down into the other dialog, so its buttons are left out here. The check
        // box is a QAbstractButton too, so its C is compared with the rest.
        if (b->window() == &dialog && b->isVisible()) {
            const auto key = AccessKeys::markedKey(b->text());
            ASSERT_TRUE(key) << b->text().toStdString();
            EXPECT_FALSE(keys.contains(*key)) << b->text().toStdString();
            keys.insert(*key);
        }
    }

    // Shown later and retitled: the keys given stay, the new ones are free.
    hidden->show();
    // The new title has no mark, which frees S. Save All must still keep its v and not move to the
    // freed letter.
    save->setText(QStringLiteral("Done"));
    const QString allBefore = saveAll->text();
    AccessKeys::assign(dialog);
    EXPECT_EQ(saveAll->text(), allBefore) << "a learnt key doesn't move";
    EXPECT_TRUE(AccessKeys::markedKey(hidden->text()));
    EXPECT_TRUE(AccessKeys::markedKey(save->text())) << save->text().toStdString();
}

TEST(AccessKeys, TheKeeperKeysWindowsAsTheyShowAndAltPressesTheButton) {
    // Made before the dialog shows, because it keys a window on showing; nothing in this test
    // calls assign.
    AccessKeys::Keeper keeper;
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    auto* field = new QLineEdit(&dialog);
    auto* apply = new QPushButton(QStringLiteral("Apply"), &dialog);
    column->addWidget(field);
    column->addWidget(apply);
    int applied = 0;
    QObject::connect(apply, &QPushButton::clicked, [&] { ++applied; });
    ASSERT_TRUE(showActive(dialog));
    // Runs the event loop briefly, so work put off until after the show is done before the text is
    // read.
    QTest::qWait(10);
    EXPECT_EQ(apply->text(), QStringLiteral("&Apply"));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::AltModifier);
    // The button shows itself pressed for a moment before its click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return applied == 1; }, 1000));
    EXPECT_TRUE(field->text().isEmpty()) << "Alt+A typed nothing";

    // Retitled since: Alt keys it again before the key is matched.
    apply->setText(QStringLiteral("Keep"));
    // The event loop hasn't run since setText. keyClick sends a press of Alt itself before the K,
    // and that is the Keeper's chance to mark the new title in time.
    QTest::keyClick(field, Qt::Key_K, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return applied == 2; }, 1000));
    EXPECT_EQ(apply->text(), QStringLiteral("&Keep"));
}

TEST(AccessKeys, ARetitledButtonIsKeyedAgainWithoutWaitingForAlt) {
    // A sheet's Cancel turned Done, and Choose CSV… turned Choose Another…: each lost its
    // mark with the new title, and neither eye nor reader saw a key until Alt was pressed.
    AccessKeys::Keeper keeper;
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    auto* choose = new QPushButton(QStringLiteral("Choose CSV…"), &dialog);
    // A row drawn without a text of its own, keyed by its shortcut.
    auto* row = new QPushButton(&dialog);
    // Its key is in the shortcut and not in a text, so a search of titles alone would think D
    // free.
    row->setShortcut(QKeySequence(Qt::ALT | Qt::Key_D));
    for (QWidget* w : {static_cast<QWidget*>(cancel), static_cast<QWidget*>(choose),
                       static_cast<QWidget*>(row)}) {
        column->addWidget(w);
    }
    ASSERT_TRUE(showActive(dialog));
    // Both titles must have been through the first keying before they change; otherwise the wait
    // below could be met by that one and prove nothing about retitling.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return AccessKeys::markedKey(choose->text()).has_value(); }, 1000));
    cancel->setText(QStringLiteral("Done"));
    choose->setText(QStringLiteral("Choose Another…"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return AccessKeys::markedKey(cancel->text()).has_value() &&
                   AccessKeys::markedKey(choose->text()).has_value();
        },
        1000))
        << cancel->text().toStdString() << " " << choose->text().toStdString();
    // D is the first letter of Done and would be its key if the row's shortcut weren't counted as
    // taken.
    EXPECT_NE(AccessKeys::markedKey(cancel->text()), QChar(u'd')) << "the row has Alt+D";
    EXPECT_NE(AccessKeys::markedKey(cancel->text()), AccessKeys::markedKey(choose->text()));
    // The interface belongs to Qt's accessibility cache, so the test doesn't delete it.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(choose);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->text(QAccessible::Accelerator).isEmpty());
}
