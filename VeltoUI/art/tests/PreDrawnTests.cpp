// The pictures drawn as the program was built against the same pictures drawn now.

#include "VeltoUI/connections/ConnectionColors.h"
#include "VeltoUI/connections/WelcomeActionRow.h"
#include "VeltoUI/predrawn/PreDrawn.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <gtest/gtest.h>

using namespace velto;

// Built here with this machine's fonts, the stored fan is the fan drawn now, pixel for pixel;
// a key of another font finds nothing, so such a window draws its own.
TEST(PreDrawn, TheBuiltFanIsTheFanDrawnNowAndOtherFontsFindNone) {
    PreDrawn::add(PreDrawn::built());
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const QImage stored = PreDrawn::find(EngineTile::fanKey(), ratio);
        ASSERT_FALSE(stored.isNull());
        EXPECT_EQ(stored.devicePixelRatio(), ratio);
        EXPECT_EQ(stored, EngineTile::fanImage(ratio));
    }
    EXPECT_TRUE(PreDrawn::find(EngineTile::fanKey(), 1.5).isNull());
    EXPECT_TRUE(PreDrawn::find(QStringLiteral("engine-fan|No Such Font||19"), 1.0).isNull());
}

// The welcome window's tile symbols and its mark, as stored, are those drawn now, and the mark
// the window is given is the stored one at scale 2.
TEST(PreDrawn, TheBuiltSymbolsAndMarkAreTheOnesDrawnNow) {
    PreDrawn::add(PreDrawn::built());
    for (const qreal ratio : {1.0, 2.0}) {
        const int pixels = qRound(SymbolIcon::tileSymbolSize(WelcomeActionRow::tileSize) * ratio);
        for (const char* symbol : WelcomeActionRow::welcomeSymbols) {
            SCOPED_TRACE(testing::Message() << symbol << " at " << ratio);
            const QString name = QString::fromLatin1(symbol);
            const QImage stored =
                PreDrawn::find(SymbolIcon::symbolKey(name, Qt::white, pixels), ratio);
            ASSERT_FALSE(stored.isNull());
            EXPECT_EQ(stored, SymbolIcon::symbolImage(name, Qt::white, pixels));
        }
    }
    const int size = WelcomeActionRow::welcomeMarkSize;
    const QImage mark = PreDrawn::find(SymbolIcon::appMarkKey(size), 2.0);
    ASSERT_FALSE(mark.isNull());
    EXPECT_EQ(mark, SymbolIcon::appMarkImage(size, 2.0));
    const QPixmap given = SymbolIcon::appMark(size);
    EXPECT_EQ(given.devicePixelRatio(), 2.0);
    EXPECT_EQ(given.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), mark);
    // A colour nobody stored finds nothing, and is drawn when asked for.
    EXPECT_TRUE(
        PreDrawn::find(SymbolIcon::symbolKey(QStringLiteral("plus"), Qt::red, 36), 1.0).isNull());
}
