// The welcome window on screen (offscreen): the version line, the empty state against the
// list, the editor sheet growing the window, sheets and alerts from the model, and snapshots
// written under the build folder (bin/snapshots/welcome) for people to look at.

#include "../../app/tests/AppModelTestSupport.h"
#include "PGClient/LibpqLibrary.h"
#include "Velto/app/PassOfItsOwn.h"
#include "Velto/welcome/ConnectionEditor.h"
#include "Velto/welcome/ImportReview.h"
#include "Velto/welcome/WelcomeModel.h"
#include "Velto/welcome/WelcomeWindow.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoUI/connections/ConnectionCells.h"
#include "VeltoUI/connections/ConnectionOutline.h"
#include "VeltoUI/connections/WelcomeActionRow.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/ScreenRoom.h"
#include "platform/SQLiteOnDemand.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/LoadedLibrary.h"
#include "testsupport/OnScreen.h"
#include "testsupport/ViewCheck.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using namespace velto::test;

namespace {

QString snapshotDir() {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/welcome");
    QDir().mkpath(dir);
    return dir;
}

void settle() {
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::processEvents();
    }
}

void snapshot(QWidget& widget, const QString& name) {
    settle();
    const QString path = snapshotDir() + u'/' + name;
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    // The editor may be widened (the welcome window keeps its width).
    ViewCheckOptions options;
    if (qobject_cast<ConnectionEditor*>(&widget)) {
        options.widths = {1280, 800};
    }
    expectReadableEverywhere(widget, name, options);
}

struct WindowFixture {
    WindowFixture() {
        f.installWindowActions();
        WelcomeModel::resetLaunchHandled();
        window = std::make_unique<WelcomeWindow>(*f.model, *f.defaults, [](const QString&) {});
    }
    ConnectionStore& store() { return f.model->store(); }
    /// A new window, shown, after a new model on the same folder when `relaunch`: a new launch.
    void reopen(bool relaunch) {
        window.reset();
        if (relaunch) {
            f.make();
            f.installWindowActions();
            WelcomeModel::resetLaunchHandled();
        }
        window = std::make_unique<WelcomeWindow>(*f.model, *f.defaults, [](const QString&) {});
        window->show();
        settle();
    }
    /// Opens the editor on a new connection with a name and host typed in; its profile's id.
    QUuid typeNewConnection(const QString& name, const QString& host) {
        window->model().newConnection();
        settle();
        ConnectionEditor* editor = window->editor();
        if (!editor) {
            ADD_FAILURE() << "no editor";
            return {};
        }
        editor->field("name")->setText(name);
        editor->field("host")->setText(host);
        return window->model().editing()->profile.id;
    }
    ModelFixture f;
    std::unique_ptr<WelcomeWindow> window;
};

/// The welcome window's width: 860, or its screen's free width less its frame where that
/// is narrower (the tests' default screen is 800 px wide).
int welcomeWidth(const QWidget& window) {
    return std::min(860, roomOnScreen(window).width());
}

} // namespace

TEST(WelcomeWindow, VersionLineNumbers) {
    struct Row {
        const char* name;
        QString app;
        std::optional<int> libpq;
        std::optional<QString> sqlite;
        QString text;
    } rows[] = {
        {"libpq 18.6", "1.2", 180006, "3.40.1", "Version 1.2 · libpq 18.6 · SQLite 3.40.1"},
        {"minor not padded", "1.2", 180012, "3.40.1", "Version 1.2 · libpq 18.12 · SQLite 3.40.1"},
        {"no app version", "", 150008, "3.40.1", "Version  · libpq 15.8 · SQLite 3.40.1"},
        {"libpq not open", "1.2", std::nullopt, "3.40.1", "Version 1.2 · SQLite 3.40.1"},
        {"SQLite not open yet", "1.2", 150008, std::nullopt, "Version 1.2 · libpq 15.8"},
        {"neither open yet", "1.2", std::nullopt, std::nullopt, "Version 1.2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WelcomeWindow::versionLine(row.app, row.libpq, row.sqlite), row.text);
    }
}

// The line once libpq and SQLite are open, which the window's first paint starts off the main
// thread.
QString loadedVersionLine(QWidget& window) {
    const auto* version = window.findChild<QLabel*>("version");
    if (!version) {
        ADD_FAILURE() << "no version line";
        return {};
    }
    QElapsedTimer waited;
    waited.start();
    while (!version->text().contains(QStringLiteral("SQLite")) && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return version->text();
}

bool libpqIsLoaded() {
    return isLibraryLoaded(libpq::libraryFileName());
}

bool sqliteIsLoaded() {
    return isLibraryLoaded(SQLiteOnDemand::libraryFileName());
}

TEST(WelcomeWindow, VersionLineWaitsForTheClientLibraries) {
    WindowFixture w;
    w.window->show();
    const auto* version = w.window->findChild<QLabel*>("version");
    ASSERT_TRUE(version);
    EXPECT_FALSE(libpqIsLoaded()) << "the window must not open libpq before it is painted";
    EXPECT_FALSE(sqliteIsLoaded()) << "the window must not open SQLite before it is painted";
    EXPECT_TRUE(QRegularExpression(R"(^Version [^·]*$)").match(version->text()).hasMatch())
        << version->text().toStdString();

    QElapsedTimer sincePaint;
    sincePaint.start();
    w.window->grab();
    // Nor in the passes right after its first paint, while the display takes in that frame (a
    // machine that held this thread for longer than that wait proves nothing here).
    for (int pass = 0; pass < 3; ++pass) {
        QThread::msleep(5);
        QCoreApplication::processEvents();
    }
    if (sincePaint.elapsed() < kFrameShownDelay.count()) {
        EXPECT_FALSE(libpqIsLoaded()) << "libpq waits until the first frame is on screen";
        EXPECT_FALSE(sqliteIsLoaded()) << "SQLite waits until the first frame is on screen";
    }
    // The libraries this build runs on.
    const QString line = loadedVersionLine(*w.window);
    EXPECT_TRUE(QRegularExpression(R"(^Version .* · libpq 15\.\d+ · SQLite 3\.40\.1$)")
                    .match(line)
                    .hasMatch())
        << line.toStdString();
    EXPECT_TRUE(libpqIsLoaded());
    EXPECT_TRUE(sqliteIsLoaded());

    // A window made once the library is open shows it from the start.
    WelcomeWindow second(*w.f.model, *w.f.defaults, [](const QString&) {});
    EXPECT_EQ(second.findChild<QLabel*>("version")->text(), line);
}

TEST(WelcomeWindow, HeroAndEmptyStateSnapshot) {
    WindowFixture w;
    w.window->show();
    EXPECT_EQ(w.window->centralWidget()->size(), QSize(welcomeWidth(*w.window), 540));
    EXPECT_TRUE(w.window->showsEmptyState());
    w.window->grab();
    EXPECT_TRUE(loadedVersionLine(*w.window).contains(QStringLiteral(" · libpq 15.")));
    snapshot(*w.window, "1-hero-empty.png");

    // Only an empty folder: the list, not the empty state. Made behind the empty state after
    // the first paint, it takes the whole panel when it is shown.
    w.store().addFolder(QStringLiteral("Work"));
    settle();
    EXPECT_FALSE(w.window->showsEmptyState());
    const auto* panel = w.window->findChild<QWidget*>("panel");
    ASSERT_TRUE(panel && w.window->outline());
    EXPECT_EQ(w.window->outline()->parentWidget()->geometry(), panel->rect());
}

// The list panel is the window's base colour at 55 % over the window, in either appearance,
// and a second paint shows the same pixels as the first (the engine tiles come from the
// image the first one drew).
TEST(WelcomeWindow, ThePanelAndTheTilesLookTheSameInEveryPaint) {
    struct LightAgain {
        ~LightAgain() { Palette::applyToApp(Palette::lightAppearance()); }
    } lightAgain;
    WindowFixture w;
    w.window->show();
    settle();
    const auto* stack = w.window->findChild<QWidget*>("panel");
    ASSERT_TRUE(stack && stack->parentWidget());
    const QWidget* panel = stack->parentWidget();
    // In the panel's top margin, away from its corners.
    const QPoint inside = panel->mapTo(w.window.get(), QPoint(panel->width() / 2, 3));
    const auto translucentOverWindow = [](const QPalette& palette) {
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        pixel.fill(palette.color(QPalette::Window));
        QPainter(&pixel).fillRect(pixel.rect(),
                                  Palette::withAlpha(palette.color(QPalette::Base), 0.55));
        return pixel.pixelColor(0, 0).rgb();
    };
    for (const auto& [name, palette] :
         {std::pair{"light", Palette::lightAppearance()}, {"dark", Palette::darkAppearance()}}) {
        SCOPED_TRACE(name);
        Palette::applyToApp(palette);
        settle();
        const QImage first = w.window->grab().toImage();
        EXPECT_EQ(QColor(first.pixel(inside)).name(),
                  QColor(translucentOverWindow(w.window->palette())).name());
        w.window->update();
        settle();
        EXPECT_EQ(w.window->grab().toImage(), first);
    }
}

// Mended: with a URL on the clipboard the row's title read "Connect from Clipbo…", cut
// beside its key.
TEST(WelcomeWindow, TheClipboardRowsTitleFitsBesideItsKey) {
    QGuiApplication::clipboard()->setText(
        QStringLiteral("postgres://app:secret@db.example.com:5432/orders"));
    WindowFixture w;
    w.window->show();
    settle();
    auto* row = w.window->findChild<WelcomeActionRow*>(QStringLiteral("action3"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title(), QStringLiteral("Connect from Clipboard…"));
    snapshot(*w.window, "1-hero-clipboard.png");
    QGuiApplication::clipboard()->clear();
}

// Mended: without a URL on the clipboard the row's schemes read "postgres:/…godb://, …", cut
// beside "Shift+Ctrl+V" in a column sized for a Mac's key glyphs.
TEST(WelcomeWindow, TheURLRowsSchemesFitBesideItsKey) {
    QGuiApplication::clipboard()->clear();
    WindowFixture w;
    w.window->show();
    settle();
    auto* row = w.window->findChild<WelcomeActionRow*>(QStringLiteral("action3"));
    ASSERT_TRUE(row);
    ASSERT_EQ(row->detail(), QStringLiteral("postgres://, mongodb://, …"));
    for (auto* action : w.window->findChildren<WelcomeActionRow*>()) {
        SCOPED_TRACE(action->title().toStdString());
        EXPECT_FALSE(action->detailLabel()->isCut())
            << action->detailLabel()->shownText().toStdString();
    }
    snapshot(*w.window, "1-hero-url.png");
}

// The four action rows draw their titles in labels and had no access key: Alt and a letter
// reached none of them, and readers announced no key.
TEST(WelcomeWindow, EachActionRowHasItsOwnAccessKeyAndAltWithItActs) {
    WindowFixture w;
    ASSERT_TRUE(showActive(*w.window));
    settle();
    QSet<QKeySequence> keys;
    for (int i = 1; i <= 4; ++i) {
        auto* row = w.window->findChild<WelcomeActionRow*>(QStringLiteral("action%1").arg(i));
        ASSERT_TRUE(row);
        SCOPED_TRACE(row->title().toStdString());
        EXPECT_FALSE(row->title().contains(u'&'));
        EXPECT_FALSE(row->shortcut().isEmpty());
        EXPECT_FALSE(keys.contains(row->shortcut()));
        keys.insert(row->shortcut());
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(row);
        ASSERT_TRUE(reader && reader->actionInterface());
        EXPECT_EQ(reader->text(QAccessible::Name), row->title());
        EXPECT_FALSE(reader->actionInterface()
                         ->keyBindingsForAction(QAccessibleActionInterface::pressAction())
                         .isEmpty());
    }
    EXPECT_EQ(keys, QSet<QKeySequence>(
                        {QKeySequence(Qt::ALT | Qt::Key_N), QKeySequence(Qt::ALT | Qt::Key_O),
                         QKeySequence(Qt::ALT | Qt::Key_C), QKeySequence(Qt::ALT | Qt::Key_I)}));
    // The underlined keys, as a person sees them.
    for (const auto& [look, palette] :
         {std::pair{"light", Palette::lightAppearance()}, {"dark", Palette::darkAppearance()}}) {
        Palette::applyToApp(palette);
        settle();
        const QString path = snapshotDir() + QStringLiteral("/1-hero-access-keys-%1.png").arg(look);
        EXPECT_TRUE(w.window->grab().save(path)) << path.toStdString();
    }
    Palette::applyToApp(Palette::lightAppearance());
    ASSERT_TRUE(showActive(*w.window));
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.window.get();
    QTest::keyClick(target, Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.window->editor() != nullptr; }, 2000))
        << "Alt+N opens New Connection";
}

// Back in front, the window asked the display for the clipboard in the pass that painted a
// new window first, and waited there for the display to take in the paint.
TEST(WelcomeWindow, BackInFrontItReadsTheClipboardInAPassOfItsOwn) {
    QGuiApplication::clipboard()->clear();
    WindowFixture w;
    w.window->show();
    settle();
    ASSERT_FALSE(w.window->model().clipboardURL());
    const QString url = QStringLiteral("postgres://app@db.example.com:5432/orders");
    QGuiApplication::clipboard()->setText(url);
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(w.window->model().clipboardURL())
        << "not in the pass that brought the app in front";
    for (int waited = 0; waited < 2000 && !w.window->model().clipboardURL(); waited += 5) {
        QThread::msleep(5);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(w.window->model().clipboardURL(), url);
    QGuiApplication::clipboard()->clear();
}

// A file opened at launch closes the welcome window as its connection window comes to front:
// the closed window still read the clipboard, a wait for the display beside that window's
// first paint.
TEST(WelcomeWindow, ClosedItReadsNoClipboardUntilItShowsAgain) {
    QGuiApplication::clipboard()->clear();
    WindowFixture w;
    w.window->show();
    settle();
    const QString url = QStringLiteral("postgres://app@db.example.com:5432/orders");
    QGuiApplication::clipboard()->setText(url);
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    w.window->hide();
    for (int pass = 0; pass < 20; ++pass) {
        QThread::msleep(2);
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(w.window->model().clipboardURL()) << "read while closed";
    w.window->show();
    settle();
    EXPECT_EQ(w.window->model().clipboardURL(), url);
    QGuiApplication::clipboard()->clear();
}

TEST(WelcomeWindow, FavouritesFoldersAndColoursSnapshot) {
    WindowFixture w;
    ConnectionStore& store = w.store();
    const QUuid work = store.addFolder(QStringLiteral("Work")).id;
    store.addFolder(QStringLiteral("Archive"));
    const QDateTime now = QDateTime::currentDateTime();
    ConnectionProfile prod = serverProfile("Orders", "orders");
    prod.port = 5432;
    prod.environment = ConnectionEnvironment::production;
    prod.sslMode = ConnectionProfile::SSLMode::verifyFull;
    prod.favorite = true;
    prod.lastConnectedAt = now.addSecs(-3 * 3600);
    ConnectionProfile staging = serverProfile("Orders staging", "orders");
    staging.host = "staging.example.com";
    staging.port = 5432;
    staging.environment = ConnectionEnvironment::staging;
    staging.folderID = work;
    staging.color = ConnectionColor::teal;
    staging.lastConnectedAt = now.addDays(-1);
    ConnectionProfile mysql = serverProfile("Shop", "shop");
    mysql.setEngine(DatabaseEngine::mysql);
    mysql.port = 3306;
    mysql.folderID = work;
    mysql.color = ConnectionColor::purple;
    ConnectionProfile redis = serverProfile("Cache", "0");
    redis.setEngine(DatabaseEngine::redis);
    redis.port = 6380;
    redis.environment = ConnectionEnvironment::development;
    ConnectionProfile file = ConnectionProfile::sqliteFile("/nowhere/music.sqlite", "Music");
    file.environment = ConnectionEnvironment::local;
    for (const ConnectionProfile& p : {prod, staging, mysql, redis, file}) {
        store.upsert(p, std::nullopt);
    }
    w.window->show();
    settle();
    ConnectionOutline* outline = w.window->outline();
    ASSERT_TRUE(outline->rowForConnection(prod.id));
    ASSERT_TRUE(outline->rowForConnection(staging.id)) << "Work is expanded";
    EXPECT_EQ(outline->itemFor(outline->topLevelItem(0))->title(), "Favorites");
    snapshot(*w.window, "2-favourites-folder-colours.png");

    // Selecting through the outline reaches the model.
    outline->rowForConnection(staging.id)->setSelected(true);
    EXPECT_EQ(w.window->model().selection(), QSet<QUuid>{staging.id});
    snapshot(*w.window, "3-selected-row.png");

    // A search expands every folder and stops reordering.
    w.window->model().setSearch(QStringLiteral("orders"));
    settle();
    EXPECT_TRUE(outline->description().expandsAll);
    EXPECT_FALSE(outline->description().canReorder);
    snapshot(*w.window, "4-search.png");
}

// Tab focused a row without selecting it and Return in the search field did nothing: a saved
// connection couldn't be opened from the keyboard.
TEST(WelcomeWindow, ReturnOpensTheFocusedOrOnlyMatchingConnection) {
    WindowFixture w;
    ConnectionProfile orders = serverProfile("Orders", "orders");
    orders.port = 5432;
    ConnectionProfile shop = serverProfile("Shop", "shop");
    shop.port = 5433;
    w.store().upsert(orders, std::nullopt);
    w.store().upsert(shop, std::nullopt);
    w.window->show();
    w.window->activateWindow();
    QApplication::setActiveWindow(w.window.get());
    settle();
    auto* search = w.window->findChild<QLineEdit*>(QStringLiteral("search"));
    ASSERT_TRUE(search);
    search->setFocus(Qt::OtherFocusReason);
    const auto press = [](QWidget* target, int key, const QString& text = QString()) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &down);
        settle();
    };
    ConnectionOutline* outline = w.window->outline();
    for (int i = 0; i < 4 && QApplication::focusWidget() != outline; ++i) {
        press(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), outline) << "Tab reaches the list";
    ASSERT_EQ(w.window->model().selection().size(), 1) << "the row Tab lands on is selected";
    const QUuid focused = *w.window->model().selection().begin();
    press(outline, Qt::Key_Return);
    ASSERT_EQ(w.f.opened.size(), 1);
    EXPECT_EQ(w.f.opened[0].profileID, focused);
    snapshot(*w.window, "5-row-tabbed-into.png");

    // Typed into the search, Return opens the one connection that matches.
    search->setFocus(Qt::OtherFocusReason);
    outline->clearSelection();
    for (const QChar c : QStringLiteral("shop")) {
        press(search, 0, QString(c));
    }
    press(search, Qt::Key_Return);
    ASSERT_EQ(w.f.opened.size(), 2);
    EXPECT_EQ(w.f.opened[1].profileID, shop.id);
}

namespace {

/// The screen as a person sees it: its free area with the windows on it where they stand,
/// each in its frame.
QImage screenPicture(QScreen& screen, const QList<QWidget*>& windows) {
    const QRect area = screen.geometry();
    QImage picture(area.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(0x55, 0x5a, 0x60));
    QPainter painter(&picture);
    for (QWidget* window : windows) {
        const QRect frame = window->frameGeometry().translated(-area.topLeft());
        painter.fillRect(frame, QColor(0x30, 0x30, 0x34));
        painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    }
    return picture;
}

} // namespace

TEST(WelcomeWindow, ItOpensCentredOnTheScreenAndStaysOnItWhenItGrows) {
    // Left where it was first put, the window reached below the screen, and further once it
    // grew for the editor. On a screen shorter than the grown window (under about 810) it
    // kept its top on the screen and the editor's buttons fell below the bottom edge.
    if (!inScreenChild()) {
        // The window kept 860 px on an 800 px screen, its right edge cut off.
        for (const QSize size : {QSize(1280, 720), QSize(1024, 600), QSize(800, 700)}) {
            runOnScreen("WelcomeWindow.ItOpensCentredOnTheScreenAndStaysOnItWhenItGrows", size);
        }
    }
    struct LightAgain {
        ~LightAgain() { Palette::applyToApp(Palette::lightAppearance()); }
    } lightAgain;
    WindowFixture w;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QString screenName =
        QStringLiteral("%1x%2").arg(screen->size().width()).arg(screen->size().height());
    if (inScreenChild()) {
        ASSERT_EQ(screenName, qEnvironmentVariable(kScreenChild)) << "the screen asked for";
    }
    const QRect free = screen->availableGeometry();
    w.window->move(free.left() + 40, free.top() + free.height() / 2);
    w.window->show();
    settle();
    const auto onScreen = [&](QWidget& window, const char* when) {
        SCOPED_TRACE(when);
        const QRect frame = window.frameGeometry();
        EXPECT_GE(frame.top(), free.top());
        EXPECT_GE(frame.left(), free.left());
        EXPECT_LE(frame.bottom(), free.bottom()) << frame.height() << " in " << free.height();
        EXPECT_LE(frame.right(), free.right()) << frame.width() << " in " << free.width();
    };
    onScreen(*w.window, "opened");
    const QRect frame = w.window->frameGeometry();
    EXPECT_LE(std::abs(frame.center().y() - free.center().y()), 1) << "centred";
    w.window->model().newConnection();
    settle();
    ConnectionEditor* editor = w.window->editor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->isVisible());
    onScreen(*w.window, "grown for the editor");
    EXPECT_GT(w.window->centralWidget()->height(), 540) << "it grew";
    EXPECT_LE(w.window->centralWidget()->height(), 780);
    onScreen(*editor, "the editor");

    // The buttons stay in the editor's view, the form scrolls above them, and the keys reach
    // every field and both buttons.
    for (const char* name : {"save", "confirm"}) {
        SCOPED_TRACE(name);
        QPushButton* button = editor->button(QString::fromUtf8(name));
        ASSERT_TRUE(button);
        EXPECT_TRUE(button->isVisibleTo(editor));
        const QRect at(button->mapTo(editor, QPoint()), button->size());
        EXPECT_TRUE(editor->rect().contains(at)) << at.bottom() << " in " << editor->height();
    }
    auto* form = editor->findChild<QScrollArea*>();
    ASSERT_TRUE(form);
    ASSERT_TRUE(showActive(*editor));
    QLineEdit* first = editor->field("name");
    ASSERT_TRUE(first);
    const auto inView = [&](QWidget* focus) {
        if (form->widget()->isAncestorOf(focus)) {
            // A text box's caret is what must be seen, else the whole control.
            const QRect caret = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            const QRect plain = focus->QWidget::inputMethodQuery(Qt::ImCursorRectangle).toRect();
            const QRect spot = caret != plain ? caret : focus->rect();
            const QRect shown(focus->mapTo(form->viewport(), spot.topLeft()), spot.size());
            EXPECT_TRUE(form->viewport()->rect().contains(shown))
                << "the form scrolls to " << focus->metaObject()->className() << " "
                << focus->objectName().toStdString() << " at " << shown.y() << "+" << shown.height()
                << " in " << form->viewport()->height();
        }
    };
    first->setFocus(Qt::TabFocusReason);
    QSet<QString> reached;
    for (int i = 0; i < 80; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        inView(focus);
        if (focus == first) {
            break;
        }
        reached.insert(focus->objectName());
    }
    EXPECT_EQ(QApplication::focusWidget(), first) << "Tab came round";
    EXPECT_TRUE(reached.contains(QStringLiteral("save")));
    EXPECT_TRUE(reached.contains(QStringLiteral("confirm")));

    for (const auto& [look, palette] :
         {std::pair{"light", Palette::lightAppearance()}, {"dark", Palette::darkAppearance()}}) {
        Palette::applyToApp(palette);
        settle();
        const QString path =
            snapshotDir() + QStringLiteral("/6-editor-on-%1-%2.png").arg(screenName, look);
        EXPECT_TRUE(screenPicture(*screen, {w.window.get(), editor}).save(path))
            << path.toStdString();
    }
    expectReadableEverywhere(*editor, QStringLiteral("editor on ") + screenName);
}

TEST(WelcomeWindow, SheetsFollowTheModel) {
    WindowFixture w;
    w.window->show();
    w.window->model().newConnection();
    settle();
    ASSERT_TRUE(w.window->editor());
    // Room for the editor: 780 high, or as high as the screen lets it be.
    const int free = w.window->screen()->availableGeometry().height();
    const int chrome = w.window->frameGeometry().height() - w.window->centralWidget()->height();
    EXPECT_EQ(w.window->centralWidget()->size(),
              QSize(welcomeWidth(*w.window), std::min(780, free - chrome)))
        << "room for the editor";
    EXPECT_EQ(w.window->editor()->button("confirm")->text(), "Save && Connect") << "no mnemonic";
    snapshot(*w.window->editor(), "5-editor.png");
    w.window->editor()->button("cancel")->click();
    settle();
    EXPECT_FALSE(w.window->model().editing());
    EXPECT_EQ(w.window->centralWidget()->size(), QSize(welcomeWidth(*w.window), 540));

    // A save the keyring refuses: the alert shows it, nothing opens.
    w.f.secrets->failWrites = true;
    ConnectionProfile p = serverProfile("Shop", "shop");
    p.passwordStorage = PasswordStorage::keychain;
    w.window->model().saveProfile(p, QStringLiteral("pw"), true);
    settle();
    auto* alert = w.window->findChild<QMessageBox*>("errorAlert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "Something went wrong");
    EXPECT_EQ(alert->windowTitle(), QString());
    EXPECT_EQ(alert->informativeText(), "Keyring error: The keyring is locked");
    EXPECT_TRUE(w.f.opened.isEmpty());
    alert->accept();
    settle();
    EXPECT_FALSE(w.window->model().error());

    // Import candidates bring up the review sheet; closing it clears them.
    w.f.secrets->failWrites = false;
    w.store().upsert(serverProfile("Shop", "shop"), std::nullopt);
    ImportCandidate a;
    a.profile = serverProfile("Reports", "reports");
    a.origin = ".pgpass line 1";
    a.password = QStringLiteral("pw");
    ImportCandidate b = a;
    b.profile.id = QUuid::createUuid();
    b.origin = ".pgpass line 2";
    ImportCandidate c;
    c.profile = serverProfile("Shop", "shop");
    c.profile.environment = ConnectionEnvironment::production;
    c.origin = ".pgpass line 3";
    w.window->model().showImport(QList<ImportCandidate>{a, b, c}, std::nullopt);
    settle();
    ASSERT_TRUE(w.window->importSheet());
    EXPECT_EQ(w.window->importSheet()->review().summary(),
              "From .pgpass · 1 already in your connections · 1 listed twice");
    snapshot(*w.window->importSheet(), "6-import-review.png");
    w.window->importSheet()->reject();
    settle();
    EXPECT_FALSE(w.window->model().importing());
}

TEST(WelcomeWindow, ShowingServesPendingWorkAndDeleteAsksFirst) {
    WindowFixture w;
    ConnectionProfile p = serverProfile("Shop", "shop");
    p.port = 5432;
    w.store().upsert(p, std::nullopt);
    // A request made while no welcome window was shown waits for it.
    w.f.model->setPendingEditor(AppModel::PendingEditor{AppModel::PendingEditor::Edit{p.id}});
    w.window->show();
    settle();
    ASSERT_TRUE(w.window->editor());
    EXPECT_EQ(w.window->editor()->field("name")->text(), "Shop");
    w.window->editor()->reject();
    settle();

    // Delete on the selected row asks; confirming removes the profile.
    ConnectionOutline* outline = w.window->outline();
    outline->rowForConnection(p.id)->setSelected(true);
    outline->setFocus();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(outline, &del);
    settle();
    QMessageBox* confirm = nullptr;
    for (QMessageBox* box : w.window->findChildren<QMessageBox*>()) {
        if (box->isVisible()) {
            confirm = box;
        }
    }
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), "Delete “Shop”?");
    // Mended: the question was the window's title too, which the window manager cut to the
    // narrow box; the window is titled by the app's name.
    EXPECT_EQ(confirm->windowTitle(), QString());
    snapshot(*confirm, "delete-connection-question.png");
    // Mended: Delete, added first, had the focus and answered Return; Cancel does now.
    ASSERT_TRUE(confirm->defaultButton());
    EXPECT_EQ(confirm->defaultButton()->text(), "Cancel");
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(confirm, &returnKey);
    settle();
    EXPECT_TRUE(w.store().profile(p.id)) << "Return kept the connection";
    confirm = nullptr;
    QApplication::sendEvent(outline, &del);
    settle();
    for (QMessageBox* box : w.window->findChildren<QMessageBox*>()) {
        if (box->isVisible()) {
            confirm = box;
        }
    }
    ASSERT_TRUE(confirm);
    QPushButton* remove = nullptr;
    for (QAbstractButton* button : confirm->buttons()) {
        if (button->text() == u"Delete") {
            remove = static_cast<QPushButton*>(button);
        }
    }
    ASSERT_TRUE(remove);
    remove->click();
    settle();
    EXPECT_FALSE(w.store().profile(p.id));
    EXPECT_TRUE(w.window->showsEmptyState());
}

// A deletion refused because the connection's window was open had a title of its own in
// place of the alert's "Something went wrong"; its message says why.
TEST(WelcomeWindow, DeletingAConnectionWhoseWindowIsOpenIsRefusedWithItsReason) {
    WindowFixture w;
    ConnectionProfile p = serverProfile("Shop", "shop");
    w.store().upsert(p, std::nullopt);
    w.f.model->registerWindow(QUuid::createUuid(), p.id);
    w.window->show();
    settle();
    w.window->model().confirmDelete({p});
    w.window->model().deleteConfirmed();
    settle();
    auto* alert = w.window->findChild<QMessageBox*>("errorAlert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "Something went wrong");
    EXPECT_EQ(alert->informativeText(),
              "“Shop” is open in a window. Close the window first, then delete the connection.");
    snapshot(*alert, "delete-refused.png");
    alert->accept();
    settle();
    EXPECT_TRUE(w.store().profile(p.id));
    // A failure afterwards is titled as one again.
    w.window->model().showError(QStringLiteral("The disk is full"));
    settle();
    alert = nullptr;
    for (auto* box : w.window->findChildren<QMessageBox*>("errorAlert")) {
        if (box->isVisible()) {
            alert = box;
        }
    }
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "Something went wrong");
    alert->accept();
}

// A deletion whose connections file couldn't be written was only logged: the store had
// dropped the connection from its list, so the window showed it deleted while the file (and
// the next launch) still held it. Both ways the file is refused, for root too.
TEST(WelcomeWindow, AFailedDeletionIsSaidAndTheConnectionStaysListed) {
    struct Case {
        const char* name;
        const char* shot;
        std::function<void(const QString& file, const QString& dir)> block;
    };
    const Case cases[] = {
        {"a link to nothing", "delete-failed.png",
         [](const QString& file, const QString& dir) {
             ASSERT_TRUE(QFile::link(dir + QStringLiteral("/nowhere.json"), file));
         }},
        {"a folder", "delete-failed-folder.png",
         [](const QString& file, const QString&) { ASSERT_TRUE(QDir().mkpath(file)); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WindowFixture w;
        ConnectionProfile p = serverProfile("Shop", "shop");
        w.store().upsert(p, QStringLiteral("pw"));
        const QString file = w.store().fileURL();
        ASSERT_TRUE(QFile::remove(file));
        QTemporaryDir elsewhere;
        row.block(file, elsewhere.path());
        w.window->show();
        settle();
        w.window->model().setSelection({p.id});
        w.window->model().confirmDelete({p});
        settle();
        QMessageBox* confirm = nullptr;
        for (QMessageBox* box : w.window->findChildren<QMessageBox*>()) {
            if (box->isVisible()) {
                confirm = box;
            }
        }
        ASSERT_TRUE(confirm);
        for (QAbstractButton* button : confirm->buttons()) {
            if (button->text() == u"Delete") {
                button->click();
            }
        }
        settle();
        QMessageBox* alert = nullptr;
        for (auto* box : w.window->findChildren<QMessageBox*>("errorAlert")) {
            if (box->isVisible()) {
                alert = box;
            }
        }
        ASSERT_TRUE(alert) << "nothing was said";
        EXPECT_EQ(alert->text(), "A connection wasn’t deleted");
        EXPECT_TRUE(alert->informativeText().startsWith("“Shop” wasn’t deleted. "))
            << alert->informativeText().toStdString();
        EXPECT_TRUE(alert->informativeText().endsWith(
            "Any password saved for it was removed from your keyring."))
            << alert->informativeText().toStdString();
        // Not the readers' check: it measures the file's path as one word, which Qt breaks
        // after its slashes (the picture shows it whole).
        EXPECT_TRUE(alert->grab().save(snapshotDir() + u'/' + row.shot));
        EXPECT_TRUE(w.store().profile(p.id));
        EXPECT_FALSE(w.window->showsEmptyState()) << "it is still listed";
        EXPECT_EQ(w.window->model().selection(), QSet<QUuid>{p.id}) << "and still selected";
        alert->accept();
        QFile::remove(file);
        QDir(file).removeRecursively();
    }
}

TEST(WelcomeWindow, SortAndFoldersMenu) {
    WindowFixture w;
    ConnectionProfile p = serverProfile("Shop", "shop");
    p.port = 5432;
    w.store().upsert(p, std::nullopt);
    w.window->show();
    settle();
    auto* button = w.window->findChild<QToolButton*>("sortAndFolders");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->accessibleName(), "Sort and Folders");
    QMenu* menu = button->menu();
    ASSERT_TRUE(menu);
    emit menu->aboutToShow();
    QStringList titles;
    QAction* recent = nullptr;
    QAction* newFolder = nullptr;
    for (QAction* action : menu->actions()) {
        titles << (action->isSeparator() && action->text().isEmpty() ? QStringLiteral("-")
                                                                     : action->text());
        if (action->isChecked()) {
            titles.last().prepend(u'✓');
        }
        if (action->text() == u"Last Connected") {
            recent = action;
        } else if (action->text() == u"New Folder") {
            newFolder = action;
        }
    }
    EXPECT_EQ(titles,
              (QStringList{"Sort By", "✓Manual", "Name", "Last Connected", "-", "New Folder"}));
    ASSERT_TRUE(recent && newFolder);
    recent->trigger();
    EXPECT_EQ(w.f.defaults->stringValue("connectionSort"), "recent");
    EXPECT_FALSE(w.window->outline()->description().canReorder);

    // New Folder while searching clears the search and edits the new folder's name.
    w.window->model().setSearch(QStringLiteral("zzz"));
    newFolder->trigger();
    settle();
    EXPECT_TRUE(w.window->model().search().isEmpty());
    ASSERT_EQ(w.store().folders().size(), 1);
    ConnectionOutline* outline = w.window->outline();
    auto* cell = outline->folderCell(outline->rowForFolder(w.store().folders()[0].id));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->isEditing());
    EXPECT_FALSE(w.window->model().renamingFolder()) << "the request is taken once";
}

TEST(WelcomeWindow, AFieldNotTypedFollowsTheChosenEngine) {
    // The editor kept PostgreSQL's port 5432, user and database "postgres" for every engine,
    // Redis included, and showed fields the engine never uses.
    struct Row {
        const char* name;
        DatabaseEngine engine;
        int port;
        QString user; ///< empty: the login name of a new PostgreSQL connection
        QString database;
        PasswordStorage storage;
        bool sqlFields; ///< Startup SQL shown
        bool transactions;
    } rows[] = {
        {"MySQL", DatabaseEngine::mysql, 3306, "", "", PasswordStorage::keychain, true, true},
        {"SQL Server", DatabaseEngine::mssql, 1433, "", "", PasswordStorage::keychain, true, true},
        {"MongoDB", DatabaseEngine::mongodb, 27017, "", "", PasswordStorage::none, false, false},
        {"Redis", DatabaseEngine::redis, 6379, "", "0", PasswordStorage::none, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowFixture w;
        w.window->show();
        w.window->model().newConnection();
        settle();
        ConnectionEditor* editor = w.window->editor();
        ASSERT_TRUE(editor);
        QComboBox* engine = editor->choice("engine");
        engine->setCurrentIndex(engine->findData(row.engine.rawValue()));
        settle();
        EXPECT_EQ(editor->number("port")->value(), row.port);
        EXPECT_EQ(editor->field("user")->text(), row.user);
        EXPECT_EQ(editor->field("database")->text(), row.database);
        EXPECT_EQ(editor->field("host")->text(), "localhost");
        EXPECT_EQ(editor->choice("passwordStorage")->currentData().toString(),
                  row.storage.rawValue());
        EXPECT_EQ(editor->findChild<QPlainTextEdit*>("startupSQL")->isVisibleTo(editor),
                  row.sqlFields)
            << "Startup SQL";
        EXPECT_EQ(editor->findChild<QCheckBox*>("manualCommit")->isVisibleTo(editor),
                  row.transactions)
            << "Commit by hand";
        if (row.engine == DatabaseEngine::redis) {
            snapshot(*editor, "connection-editor-redis.png");
        }
    }

    // What the user typed stays; the rest goes back with the engine.
    WindowFixture w;
    w.window->show();
    w.window->model().newConnection();
    settle();
    ConnectionEditor* editor = w.window->editor();
    ASSERT_TRUE(editor);
    const QString login = editor->field("user")->text();
    editor->field("host")->setText("cache.internal");
    editor->number("port")->setValue(7000);
    QComboBox* engine = editor->choice("engine");
    engine->setCurrentIndex(engine->findData(DatabaseEngine(DatabaseEngine::redis).rawValue()));
    EXPECT_EQ(editor->field("host")->text(), "cache.internal");
    EXPECT_EQ(editor->number("port")->value(), 7000);
    EXPECT_EQ(editor->field("database")->text(), "0");
    engine->setCurrentIndex(engine->findData(DatabaseEngine(DatabaseEngine::postgres).rawValue()));
    EXPECT_EQ(editor->field("user")->text(), login);
    EXPECT_EQ(editor->field("database")->text(), "postgres");
    EXPECT_EQ(editor->number("port")->value(), 7000);
}

// Mended: with the server fields hidden, the SQLite editor spread its few rows over the
// sheet's height and left a wide empty band around the File field.
TEST(WelcomeWindow, TheSQLiteEditorKeepsItsRowsTogether) {
    WindowFixture w;
    w.window->show();
    w.window->model().newConnection();
    settle();
    ConnectionEditor* editor = w.window->editor();
    ASSERT_TRUE(editor);
    QComboBox* engine = editor->choice("engine");
    engine->setCurrentIndex(engine->findData(DatabaseEngine(DatabaseEngine::sqlite).rawValue()));
    settle();
    QLineEdit* file = editor->field("file");
    ASSERT_TRUE(file && file->isVisibleTo(editor));
    const QWidget* color = editor->choice("color");
    const int gap = file->mapTo(editor, QPoint(0, 0)).y() -
                    (color->mapTo(editor, QPoint(0, 0)).y() + color->height());
    EXPECT_LT(gap, 40) << "the File row follows the Color row";
    snapshot(*editor, "connection-editor-sqlite.png");
}

TEST(WelcomeWindow, AKeyringThatRefusesThePasswordKeepsTheEditorAndTheProfile) {
    // With no keyring the editor closed after the error and the new connection was lost.
    struct Row {
        const char* name;
        const char* button;
        bool keptForSession;
    } rows[] = {
        {"keep for this session", "keepForSession", true},
        {"save without the password", "saveWithoutPassword", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowFixture w;
        w.f.secrets->failWrites = true;
        w.window->show();
        const QUuid id = w.typeNewConnection("Shop", "db.example.com");
        QPointer<ConnectionEditor> editor = w.window->editor();
        ASSERT_TRUE(editor);
        editor->field("password")->setText("hunter2");
        editor->button("confirm")->click();
        settle();
        ASSERT_TRUE(editor) << "the form stays open";
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(editor->field("name")->text(), "Shop");
        EXPECT_EQ(editor->field("password")->text(), "hunter2");
        ASSERT_TRUE(editor->keyringFailure());
        EXPECT_TRUE(editor->keyringFailure()->text().contains("The keyring is locked"));
        EXPECT_FALSE(w.window->findChild<QMessageBox*>("errorAlert")) << "no second alert";
        EXPECT_FALSE(w.store().profile(id)) << "nothing is saved yet";
        EXPECT_TRUE(w.f.opened.isEmpty());
        if (row.keptForSession) {
            snapshot(*editor, "connection-editor-keyring-refused.png");
        }

        editor->button(row.button)->click();
        settle();
        EXPECT_FALSE(editor && editor->isVisible()) << "the choice closes the editor";
        const auto saved = w.store().profile(id);
        ASSERT_TRUE(saved) << "the profile is never lost";
        EXPECT_EQ(saved->name, "Shop");
        EXPECT_EQ(saved->passwordStorage, PasswordStorage::askEveryTime);
        EXPECT_EQ(w.f.model->promptedPasswords().value(id), row.keptForSession ? "hunter2" : "");
        EXPECT_EQ(w.f.secrets->writes, 0);
        EXPECT_EQ(w.f.opened.size(), 1) << "Save & Connect connects";
        EXPECT_FALSE(w.window->model().error());
    }
}

TEST(WelcomeWindow, AnUnreadableConnectionsFileIsSetAsideSaidOnceAndNewConnectionsKept) {
    // With connections.json unreadable the window said nothing, the bad file stayed in place
    // and every later save was refused, so a connection added then was gone after a relaunch.
    ConnectionProfile kept = serverProfile("Kept", "kept");
    const nlohmann::json newer = {
        {"version", 7}, {"profiles", {kept.toJSON()}}, {"folders", nlohmann::json::array()}};
    struct Row {
        const char* name;
        QByteArray bytes;
        bool setAside; // else read: a newer version's file is read, as any other
    } rows[] = {
        {"truncated JSON", R"({"version": 1, "profiles": [{"id": "12)", true},
        {"wrong types", R"({"version": "1", "profiles": {"name": "Shop"}})", true},
        {"binary garbage", QByteArray("\x89PNG\r\n\x1a\n\x00\x00\xff\xfe\x01", 13), true},
        {"a newer version", QByteArray::fromStdString(newer.dump(2)), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowFixture w;
        const QString file = w.f.support() + "/connections.json";
        QDir().mkpath(w.f.support());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(row.bytes);
        out.close();
        w.reopen(true); // the launch that finds the file

        const QStringList asides =
            QDir(w.f.support()).entryList({"connections.corrupt-*.json"}, QDir::Files);
        auto* notice = w.window->findChild<QMessageBox*>("storeNotice");
        if (row.setAside) {
            ASSERT_EQ(asides.size(), 1);
            const QString aside = w.f.support() + u'/' + asides.first();
            ASSERT_TRUE(notice);
            EXPECT_TRUE(notice->isVisible());
            EXPECT_EQ(notice->text(), "Your saved connections couldn’t be read");
            // Shown with room to break the path after its slashes and dashes.
            const QString said = notice->informativeText().remove(QChar(0x200B));
            EXPECT_TRUE(said.startsWith("Couldn't read saved connections (")) << said.toStdString();
            EXPECT_TRUE(said.endsWith("A backup was kept at " + aside + ".")) << said.toStdString();
            if (std::string(row.name) == "binary garbage") {
                snapshot(*notice, "store-notice.png");
            }
            notice->accept();
            settle();
            EXPECT_FALSE(w.window->model().storeNotice());
        } else {
            EXPECT_TRUE(asides.isEmpty());
            EXPECT_FALSE(notice);
            EXPECT_TRUE(w.store().profile(kept.id));
        }

        // A connection added through the editor.
        const QUuid added = w.typeNewConnection("Added", "db.example.com");
        ASSERT_TRUE(w.window->editor());
        w.window->editor()->button("save")->click();
        settle();
        EXPECT_FALSE(w.window->findChild<QMessageBox*>("errorAlert")) << "the save went through";

        // Another welcome window of the same run says nothing again.
        w.reopen(false);
        EXPECT_FALSE(w.window->findChild<QMessageBox*>("storeNotice"));

        // The next launch lists the new connection and says nothing.
        w.reopen(true);
        EXPECT_FALSE(w.window->findChild<QMessageBox*>("storeNotice"));
        ASSERT_TRUE(w.store().profile(added));
        EXPECT_EQ(w.store().profile(added)->name, "Added");
        EXPECT_EQ(bool(w.store().profile(kept.id)), !row.setAside);
        ASSERT_TRUE(w.window->outline());
        EXPECT_TRUE(w.window->outline()->rowForConnection(added));
        if (std::string(row.name) == "binary garbage") {
            snapshot(*w.window, "store-relaunched.png");
        }
        if (row.setAside) {
            QFile aside(w.f.support() + u'/' + asides.first());
            ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
            EXPECT_EQ(aside.readAll(), row.bytes) << "the set-aside copy holds the old bytes";
        }
    }
}
