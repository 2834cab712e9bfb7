// The symbol icons: every file the table names ships, and a drawn icon takes its tint.

#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velto;

namespace {

// The share of the picture's pixels that are drawn, and whether all of them are `tint`.
struct Drawn {
    double share = 0;
    bool allTint = true;
};

Drawn drawnOf(const QPixmap& pixmap, const QColor& tint) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int drawn = 0;
    Drawn out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0) {
                continue;
            }
            ++drawn;
            // Edges blend; the solid pixels carry the tint (within rounding).
            const auto near = [](int a, int b) { return std::abs(a - b) <= 8; };
            if (c.alpha() > 200 && !(near(c.red(), tint.red()) && near(c.green(), tint.green()) &&
                                     near(c.blue(), tint.blue()))) {
                out.allTint = false;
            }
        }
    }
    out.share = double(drawn) / (image.width() * image.height());
    return out;
}

} // namespace

TEST(SymbolIcon, TheSymbolsTheViewsNameDrawInTheirTint) {
    // A font glyph stood in for these once; a missing one drew a box.
    const QColor tint(0x20, 0x80, 0xe0);
    for (const char* name : {"hourglass", "tablecells", "lock.fill", "xmark", "sparkles",
                             "exclamationmark.triangle.fill", "progress.indicator", "function",
                             "puzzlepiece.extension"}) {
        const QString symbol = QString::fromLatin1(name);
        const QString file = SymbolIcon::fileOf(symbol);
        EXPECT_NE(file, QStringLiteral("dot")) << name;
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/lucide/%1.svg").arg(file))) << name;
        const Drawn drawn = drawnOf(SymbolIcon::pixmap(symbol, tint, 32), tint);
        EXPECT_GT(drawn.share, 0.05) << name;
        EXPECT_TRUE(drawn.allTint) << name;
    }
}

TEST(SymbolIcon, AnUnknownNameDrawsADotNotNothing) {
    const Drawn drawn =
        drawnOf(SymbolIcon::pixmap(QStringLiteral("no.such.symbol"), Qt::black, 32), Qt::black);
    EXPECT_GT(drawn.share, 0.0);
}

TEST(SymbolIcon, AnIconInTheTextColourFollowsTheAppearance) {
    // Icons made in the light text colour stayed black in dark: 1.19:1 in the sidebar.
    const QPalette before = QApplication::palette();
    const QIcon icon = SymbolIcon::icon(QStringLiteral("tablecells"));
    for (const QColor text : {QColor(232, 232, 232), QColor(Qt::black)}) {
        QPalette palette = before;
        palette.setColor(QPalette::WindowText, text);
        QApplication::setPalette(palette);
        const Drawn drawn = drawnOf(icon.pixmap(QSize(32, 32)), text);
        EXPECT_GT(drawn.share, 0.05);
        EXPECT_TRUE(drawn.allTint) << text.name().toStdString();
    }
    QPalette palette = before;
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    QApplication::setPalette(palette);
    EXPECT_TRUE(
        drawnOf(icon.pixmap(QSize(16, 16), QIcon::Disabled), QColor(128, 128, 128)).allTint);
    // Never larger than it was made for, as a picture of that size was.
    EXPECT_EQ(icon.actualSize(QSize(64, 64)), QSize(16, 16));
    QApplication::setPalette(before);
}
