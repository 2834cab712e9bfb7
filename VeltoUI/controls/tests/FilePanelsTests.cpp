// The kept file panels: closing one destroys nothing and writes nothing, and the next
// question gets the panel back as a new one would be.

#include "VeltoUI/controls/FilePanels.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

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
    QFileDialog* shown = FilePanels::take(&window);
    shown->open();
    spin(50);
    QFileDialog* other = FilePanels::take(&window);
    EXPECT_NE(other, shown);
    other->open();
    spin(50);
    other->reject();
    shown->reject();
    spin(50);
    EXPECT_FALSE(settingsWritten());
}
