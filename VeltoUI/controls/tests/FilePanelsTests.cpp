// The kept file panels: closing one destroys nothing and writes nothing, and the next
// question gets the panel back as a new one would be.

#include "VeltoUI/controls/FilePanels.h"

#include "platform/FileWriteQueue.h"
#include "testsupport/HeldWriter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <set>

using namespace velto;

namespace {

void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Qt's dialog settings ("QtProject.conf") go to a folder of the test's own.
class FilePanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    }
    bool settingsWritten() const {
        return !QDir(settings.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty();
    }

    QTemporaryDir settings;
};

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

bool waitFor(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

// The inodes this process has inotify watches on, read from /proc as the kernel keeps them.
std::set<unsigned long> watchedInodes() {
    std::set<unsigned long> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd :
         fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) !=
                QStringLiteral("/proc/self/fd/anon_inode:inotify") &&
            !QFileInfo(fds.filePath(fd)).symLinkTarget().endsWith(QStringLiteral("inotify"))) {
            continue;
        }
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : info.readAll().split('\n')) {
            const int at = line.indexOf(" ino:");
            if (line.startsWith("inotify") && at >= 0) {
                const QByteArray hex = line.mid(at + 5, line.indexOf(' ', at + 5) - at - 5);
                inodes.insert(hex.toULong(nullptr, 16));
            }
        }
    }
    return inodes;
}

unsigned long inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// A panel deleted on close saved Qt's dialog settings on the main thread as it went: a file
// created, renamed and synced there, 943 ms on a busy disk. A closed panel stays, and closing
// its window afterwards doesn't destroy it either.
TEST_F(FilePanelsTest, ClosingAPanelOrItsWindowDestroysAndWritesNothing) {
    auto window = std::make_unique<QWidget>();
    window->show();
    QPointer<QFileDialog> panel = FilePanels::take(window.get(), QStringLiteral("Open"));
    panel->open();
    spin(50);
    ASSERT_TRUE(panel->isVisible());
    panel->reject();
    spin(50);
    EXPECT_TRUE(panel) << "the panel was destroyed on close";
    window.reset();
    spin(50);
    EXPECT_TRUE(panel) << "the panel went with its window";
    EXPECT_FALSE(settingsWritten()) << "the dialog settings were written on this thread";
}

// The next question gets the same panel, set as a new one is, and the last caller's handlers
// no longer hear of it.
TEST_F(FilePanelsTest, APanelTakenAgainIsAsNewAndHasNoOldHandlers) {
    QTemporaryDir folder;
    for (const char* name : {"a.csv", "b.txt"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QWidget window;
    window.show();
    QFileDialog* first = FilePanels::take(&window, QStringLiteral("Export"));
    const QStringList freshFilters = first->nameFilters();
    first->setAcceptMode(QFileDialog::AcceptSave);
    first->setFileMode(QFileDialog::Directory);
    first->setNameFilter(QStringLiteral("*.csv"));
    first->setDefaultSuffix(QStringLiteral("csv"));
    first->setOption(QFileDialog::ShowDirsOnly);
    first->setDirectory(folder.path());
    int heard = 0;
    QObject::connect(first, &QFileDialog::finished, first, [&heard] { ++heard; });
    first->open();
    spin(50);
    first->reject();
    spin(50);
    ASSERT_EQ(heard, 1);

    QFileDialog* second = FilePanels::take(&window, QStringLiteral("Import"));
    EXPECT_EQ(second, first) << "a new panel was made";
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Import"));
    EXPECT_EQ(second->parentWidget(), &window);
    EXPECT_EQ(second->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(second->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(second->options(), QFileDialog::Options());
    EXPECT_TRUE(second->defaultSuffix().isEmpty());
    EXPECT_TRUE(second->nameFilters() == freshFilters ||
                second->nameFilters() == QStringList{QFileDialog::tr("All Files (*)")})
        << second->nameFilters().join(u'|').toStdString();
    EXPECT_EQ(second->directory().path(), QDir(folder.path()).path()) << "its folder is kept";
    second->open();
    spin(50);
    second->reject();
    spin(50);
    EXPECT_EQ(heard, 1) << "the last caller's handler heard of the next question";
}

// A second question while the kept panel is showing gets a panel of its own.
TEST_F(FilePanelsTest, AQuestionWhileOneIsShowingGetsItsOwnPanel) {
    QWidget window;
    window.show();
    QFileDialog* shown = FilePanels::take(&window, QStringLiteral("Choose a File"));
    shown->open();
    spin(50);
    QFileDialog* other = FilePanels::take(&window, QStringLiteral("Choose a File"));
    EXPECT_NE(other, shown);
    other->open();
    spin(50);
    other->reject();
    shown->reject();
    spin(50);
    EXPECT_FALSE(settingsWritten());
}

// A parked panel kept its model rooted in its last folder, watched: every change there (a build,
// a checkout touching 5,000 files) re-read the files on the main thread of an idle window. A
// hidden panel watches nothing, and shows its folder afresh when it is taken again.
TEST_F(FilePanelsTest, AHiddenPanelWatchesNothingAndShowsItsFolderAfreshAgain) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    touch(folder.filePath(QStringLiteral("a.csv")));
    touch(folder.filePath(QStringLiteral("sub/b.csv")));
    const unsigned long folderInode = inodeOf(folder.path());
    const unsigned long subInode = inodeOf(folder.filePath(QStringLiteral("sub")));
    QWidget window;
    window.show();
    QFileDialog* panel = FilePanels::take(&window, QStringLiteral("Choose a File"));
    panel->setDirectory(folder.path());
    panel->open();
    auto* model = panel->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(waitFor([&] { return watchedInodes().count(folderInode) == 1; }))
        << "the shown panel doesn't watch its folder: the check sees nothing";
    // The name field's completion lists (and watches) the folder typed into it.
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, QStringLiteral("sub/"));
    ASSERT_TRUE(waitFor([&] { return watchedInodes().count(subInode) == 1; }))
        << "the name field's completion didn't list the folder typed";
    QTest::keyClick(name, Qt::Key_Escape);
    panel->reject();
    spin(50);
    ASSERT_FALSE(panel->isVisible());

    const std::set<unsigned long> watched = watchedInodes();
    EXPECT_EQ(watched.count(folderInode), 0u) << "the hidden panel still watches its folder";
    EXPECT_EQ(watched.count(subInode), 0u) << "the hidden panel still watches a folder it listed";
    EXPECT_NE(QDir(model->rootPath()).absolutePath().toStdString(),
              QDir(folder.path()).absolutePath().toStdString())
        << "the hidden panel's model is still rooted in its folder";

    touch(folder.filePath(QStringLiteral("new.csv")));
    QFileDialog* again = FilePanels::take(&window, QStringLiteral("Choose a File"));
    ASSERT_EQ(again, panel);
    EXPECT_EQ(again->directory().absolutePath(), QDir(folder.path()).absolutePath())
        << "the folder it showed last is lost";
    EXPECT_TRUE(name->text().isEmpty()) << "the last question's name is still typed in";
    again->open();
    EXPECT_TRUE(waitFor([&] { return watchedInodes().count(folderInode) == 1; }))
        << "shown again, the panel doesn't watch its folder";
    EXPECT_TRUE(waitFor([&] {
        return model->index(folder.filePath(QStringLiteral("new.csv"))).isValid();
    })) << "a file made while the panel was hidden isn't shown";
    spin(100);
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots"));
    EXPECT_TRUE(again->grab().save(QCoreApplication::applicationDirPath() +
                                   QStringLiteral("/snapshots/file-panel-shown-again.png")));
    again->reject();
    spin(50);
}

// After a file was chosen with Return, the hidden panel's completion list stayed open: the
// application stayed in popup mode, every key in every window went to the hidden panel's name
// field, and the sheet that asked took no Tab, no Return, no access key. However a kept panel
// closes, the window that opened it has the keys again, on the control the user left.
TEST_F(FilePanelsTest, HoweverAPanelClosesTheKeysGoBackToTheControlTheUserLeft) {
    QTemporaryDir folder;
    touch(folder.filePath(QStringLiteral("imp1.csv")));
    touch(folder.filePath(QStringLiteral("imp2.csv")));
    struct Case {
        const char* name;
        std::function<void(QFileDialog*)> close;
    };
    const auto nameField = [](QFileDialog* panel) {
        return panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    };
    const auto button = [](QFileDialog* panel, QDialogButtonBox::StandardButton which) {
        auto* box = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        return box ? box->button(which) : nullptr;
    };
    const Case cases[] = {
        {"Return in the name field",
         [&](QFileDialog* panel) {
             QTest::keyClicks(nameField(panel), QStringLiteral("imp2.csv"));
             QTest::keyClick(nameField(panel), Qt::Key_Return);
         }},
        {"Escape",
         [&](QFileDialog* panel) {
             QTest::keyClicks(nameField(panel), QStringLiteral("imp"));
             QTest::keyClick(panel->windowHandle(), Qt::Key_Escape);
             if (panel->isVisible()) { // the first Escape closed the completion list
                 QTest::keyClick(panel->windowHandle(), Qt::Key_Escape);
             }
         }},
        {"Cancel",
         [&](QFileDialog* panel) {
             QTest::keyClicks(nameField(panel), QStringLiteral("imp"));
             QTest::mouseClick(button(panel, QDialogButtonBox::Cancel), Qt::LeftButton);
         }},
        {"the Open button",
         [&](QFileDialog* panel) {
             QTest::keyClicks(nameField(panel), QStringLiteral("imp1.csv"));
             QPushButton* open = button(panel, QDialogButtonBox::Open);
             ASSERT_NE(open, nullptr);
             QTest::mouseClick(open, Qt::LeftButton);
         }},
        {"a double click on a file",
         [&](QFileDialog* panel) {
             auto* list = panel->findChild<QListView*>(QStringLiteral("listView"));
             auto* model = panel->findChild<QFileSystemModel*>();
             ASSERT_TRUE(list && model);
             ASSERT_TRUE(waitFor([&] {
                 return model->index(folder.filePath(QStringLiteral("imp1.csv"))).isValid() &&
                        list->model()->rowCount(list->rootIndex()) >= 2;
             }));
             spin(100);
             QModelIndex row;
             for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r) {
                 const QModelIndex at = list->model()->index(r, 0, list->rootIndex());
                 if (at.data().toString() == QStringLiteral("imp1.csv")) {
                     row = at;
                 }
             }
             ASSERT_TRUE(row.isValid());
             const QPoint at = list->visualRect(row).center();
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
         }},
    };
    QWidget window;
    window.resize(600, 400);
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog sheet(&window);
        sheet.setWindowModality(Qt::WindowModal);
        auto* column = new QVBoxLayout(&sheet);
        auto* choose = new QPushButton(QStringLiteral("Choose…"), &sheet);
        auto* next = new QPushButton(QStringLiteral("&Import"), &sheet);
        column->addWidget(choose);
        column->addWidget(next);
        int imported = 0;
        QObject::connect(next, &QPushButton::clicked, &sheet, [&imported] { ++imported; });
        sheet.open();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &sheet; }));
        choose->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), choose);

        QFileDialog* panel = FilePanels::take(&sheet, QStringLiteral("Choose a File"));
        panel->setFileMode(QFileDialog::ExistingFile);
        panel->setDirectory(folder.path());
        QString chosen;
        QObject::connect(panel, &QFileDialog::fileSelected, &sheet,
                         [&chosen](const QString& path) { chosen = path; });
        panel->open();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == panel; }));
        c.close(panel);
        spin(100);
        ASSERT_FALSE(panel->isVisible());

        EXPECT_EQ(QApplication::activePopupWidget(), nullptr)
            << "a popup of the hidden panel is still open";
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &sheet; }))
            << "the active window is "
            << (QApplication::activeWindow()
                    ? QApplication::activeWindow()->metaObject()->className()
                    : "none");
        EXPECT_EQ(QApplication::focusWidget(), choose) << "the keys aren't on the control left";
        // Keys as the keyboard sends them, to the window the user sees.
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Tab);
        spin(20);
        EXPECT_EQ(QApplication::focusWidget(), next) << "Tab moved nothing in the sheet";
        QTest::keyClick(sheet.windowHandle(), Qt::Key_I, Qt::AltModifier);
        EXPECT_TRUE(waitFor([&imported] { return imported == 1; }, 1000))
            << "the sheet's access key did nothing";
        EXPECT_FALSE(nameField(panel)->text().contains(u'i', Qt::CaseInsensitive) &&
                     nameField(panel)->text().endsWith(u'i'))
            << "a key reached the hidden panel";
        sheet.reject();
        spin(50);
    }
}

// Qt's build of the first file dialog held the window 17-21 ms at the user's first question. A
// dialog built beforehand is the one the first question gets, and hidden it watches nothing.
TEST_F(FilePanelsTest, APreparedPanelIsTheFirstQuestionsAndWatchesNothingHidden) {
    QTemporaryDir folder;
    const unsigned long folderInode = inodeOf(folder.path());
    QWidget window;
    window.show();
    const auto panelCount = [] {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            count += qobject_cast<QFileDialog*>(w) != nullptr;
        }
        return count;
    };
    // Those kept by other tests are taken first, and held open.
    std::vector<QFileDialog*> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(FilePanels::take(&window, QStringLiteral("Choose a File")));
        held.back()->open();
    }
    spin(50);
    QFileDialog().setDirectory(folder.path()); // where a new dialog starts
    const int before = panelCount();
    FilePanels::prepare();
    spin(50);
    EXPECT_EQ(panelCount(), before + 1) << "nothing was built";
    EXPECT_EQ(watchedInodes().count(folderInode), 0u) << "the prepared panel watches its folder";
    FilePanels::prepare(); // one is kept: nothing more is built
    EXPECT_EQ(panelCount(), before + 1);
    QFileDialog* first = FilePanels::take(&window, QStringLiteral("Open"));
    EXPECT_EQ(panelCount(), before + 1) << "the first question built its own panel";
    EXPECT_EQ(first->directory().absolutePath(), QDir(folder.path()).absolutePath());
    first->open();
    EXPECT_TRUE(waitFor([&] { return watchedInodes().count(folderInode) == 1; }));
    first->reject();
    for (QFileDialog* panel : held) {
        panel->reject();
    }
    spin(50);
}

// Asked for again while the hidden kept panel was still the active window, the panel was made
// its own parent, and Qt's search for its window never ended (a crash). Whatever a caller
// finds as its window, a panel is never its own parent or ancestor, and its keys go back to
// the window it was asked for first.
TEST_F(FilePanelsTest, APanelTakenWhileItIsStillTheActiveWindowIsNeverItsOwnAncestor) {
    struct Case {
        const char* name;
        bool fromActiveWindow; // else no parent: the panel's own lookup of focus and window
    };
    const Case cases[] = {{"from the active window", true}, {"with no parent", false}};
    QWidget window;
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Those kept by other tests are taken first, and held open: the panel under test is the
    // one kept next.
    std::vector<QFileDialog*> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(FilePanels::take(&window, QStringLiteral("Choose a File")));
        held.back()->show();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.activateWindow();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window; }));
        QFileDialog* panel = FilePanels::take(&window, QStringLiteral("Choose a File"));
        panel->open();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == panel; }));
        panel->reject();
        spin(50); // kept again
        ASSERT_FALSE(panel->isVisible());
        // The window manager has not moved on yet: the hidden panel is still the active
        // window, with the keys in its name field.
        QApplication::setActiveWindow(panel);
        panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setFocus();
        ASSERT_EQ(QApplication::activeWindow(), panel);

        QFileDialog* again =
            FilePanels::take(c.fromActiveWindow ? QApplication::activeWindow() : nullptr,
                             QStringLiteral("Choose a File"));
        ASSERT_EQ(again, panel) << "the kept panel is taken again";
        for (QWidget* w = again->parentWidget(); w; w = w->parentWidget()) {
            ASSERT_NE(w, again) << "the panel is its own ancestor";
        }
        if (c.fromActiveWindow) {
            EXPECT_EQ(again->parentWidget(), &window) << "it goes to the window it stood for";
        }
        again->open();
        ASSERT_TRUE(waitFor([&] { return again->isVisible(); }));
        again->reject();
        spin(50);
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window; }))
            << "the keys stayed with the hidden panel";
    }
    for (QFileDialog* panel : held) {
        panel->reject();
    }
    spin(50);
}

namespace {

// At quit the kept panels were destroyed, and each one's destructor wrote Qt's dialog settings
// with two syncs on the main thread after the last window had closed. They are written on a
// pool thread now, as the destructor would have written them, and no panel is destroyed.
TEST_F(FilePanelsTest, AtQuitTheirSettingsAreWrittenOffTheMainThreadAndNoPanelIsDestroyed) {
    QTemporaryDir folder;
    QWidget window;
    window.show();
    QPointer<QFileDialog> panel = FilePanels::take(&window, QStringLiteral("Open"));
    panel->setDirectory(folder.path());
    panel->setViewMode(QFileDialog::List);
    panel->open();
    spin(50);
    panel->reject();
    spin(50); // parked, its folder kept
    {
        test::HeldWriter held(FilePanels::settingsWriteKey);
        FilePanels::letGo();
        EXPECT_FALSE(settingsWritten()) << "written on the main thread";
    }
    FileWriteQueue::shared().flush(FilePanels::settingsWriteKey);
    EXPECT_TRUE(panel) << "a kept panel was destroyed";
    EXPECT_TRUE(settingsWritten());
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    settings.beginGroup(QStringLiteral("FileDialog"));
    EXPECT_EQ(QUrl(settings.value(QStringLiteral("lastVisited")).toString()).toLocalFile(),
              QDir(folder.path()).absolutePath());
    EXPECT_EQ(settings.value(QStringLiteral("viewMode")).toString(), QStringLiteral("List"));
    EXPECT_TRUE(settings.contains(QStringLiteral("sidebarWidth")));
    EXPECT_TRUE(settings.contains(QStringLiteral("treeViewHeader")));
    // Qt reads them back: a new dialog opens where the last one was, in its view.
    QFileDialog fresh;
    EXPECT_EQ(fresh.directory().absolutePath(), QDir(folder.path()).absolutePath());
    EXPECT_EQ(fresh.viewMode(), QFileDialog::List);
    // The next question gets a panel of its own.
    QFileDialog* next = FilePanels::take(&window, QStringLiteral("Open"));
    EXPECT_NE(next, panel.data());
    next->open();
    spin(50);
    next->reject();
    spin(50);
    delete panel.data();
}

} // namespace
