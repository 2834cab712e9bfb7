#include "Velto/shell/Snapshotter.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace velto;

TEST(Snapshotter, FileNamesTakeTheIndexAndTheTitle) {
    const std::tuple<int, const char*, const char*> cases[] = {
        {2, "Table: public/orders", "2-Table- public-orders.png"},
        {4, "", "4-window-4.png"},
        {0, "Welcome to Velto", "0-Welcome to Velto.png"},
        {7, "a/b:c", "7-a-b-c.png"},
    };
    for (const auto& [index, title, expected] : cases) {
        EXPECT_EQ(Snapshotter::fileName(index, QString::fromUtf8(title)), expected) << title;
    }
}

TEST(Snapshotter, EveryWindowCountsHiddenAndNarrowOnesAreSkippedAndKeepTheirIndex) {
    std::vector<std::unique_ptr<QWidget>> owned;
    const auto window = [&](const QString& title, int width, bool shown) {
        owned.push_back(std::make_unique<QWidget>());
        QWidget* w = owned.back().get();
        w->setWindowTitle(title);
        w->resize(width, 80);
        if (shown) {
            w->show();
        }
        return w;
    };
    const QList<QWidget*> windows = {
        window("Welcome to Velto", 300, true),
        window("Hidden", 300, false),
        window("Table: public/orders", 300, true),
        window("Narrow", 40, true),
        window("", 200, true),
    };
    QTemporaryDir dir;
    const QString folder = dir.filePath("shots/deeper");
    const QStringList written = Snapshotter::capture(windows, folder);
    QStringList names;
    for (const QString& path : written) {
        names << QFileInfo(path).fileName();
    }
    EXPECT_EQ(names, QStringList({"0-Welcome to Velto.png", "2-Table- public-orders.png",
                                  "4-window-4.png"}));
    const QImage picture(QDir(folder).filePath("4-window-4.png"));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), int(200 * windows[4]->devicePixelRatioF()));
    EXPECT_TRUE(picture.hasAlphaChannel());
}

TEST(Snapshotter, AFolderThatCannotBeMadeWritesNothingAndDoesNotStop) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QWidget w;
    w.setWindowTitle("Any");
    w.resize(200, 80);
    w.show();
    EXPECT_TRUE(Snapshotter::capture({&w}, dir.filePath("file/below")).isEmpty());
}
