// A tag shows its text as given, in its colour, over a fill of the same colour.

#include "VeltoUI/tags/Tag.h"
#include "testsupport/ViewCheck.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::expectReadableEverywhere;

TEST(Tag, PaintsItsTextOverAFaintFillOfItsColour) {
    Tag tag(QStringLiteral("NEW"), QColor(40, 205, 65));
    tag.resize(tag.sizeHint());
    EXPECT_EQ(tag.text(), QStringLiteral("NEW"));
    EXPECT_GT(tag.sizeHint().width(), tag.sizeHint().height());
    const QImage image = tag.grab().toImage();
    expectReadableEverywhere(tag, QStringLiteral("TagTests.cpp:16"));
    ASSERT_FALSE(image.isNull());
    // A corner pixel inside the rounded shape's straight edge: a faint green.
    const QColor edge = image.pixelColor(image.width() / 2, 1);
    EXPECT_GT(edge.green(), edge.red());
    EXPECT_GT(edge.green(), edge.blue());
}
