// The pictures drawn as the program was built against the same pictures drawn now.

#include "VeltoUI/art/PreDrawn.h"
#include "VeltoUI/connections/ConnectionColors.h"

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
