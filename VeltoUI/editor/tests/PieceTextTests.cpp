/*
 * Checks the piece-wise text against plain strings: random edits must give what QString gives, and
 * odd offsets are clamped. Several tests compare buffer addresses rather than characters, because
 * sharing memory with a saved string is part of what they hold the class to. Copies taken as
 * snapshots must keep their text while the source goes on changing.
 */
#include "VeltoUI/editor/PieceText.h"

#include <gtest/gtest.h>

#include <random>

namespace velto {
namespace {

TEST(PieceText, EditsMatchTheSameEditsOnAString) {
    // Random edits, typing runs among them, against QString::replace.
    std::mt19937 random(7);
    const QString start =
        QStringLiteral("SELECT id, name FROM items WHERE id > 10;\n").repeated(200);
    PieceText pieces(start);
    QString plain = start;
    for (int step = 0; step < 3000; ++step) {
        // The extra one lets an edit land at the very end, and keeps the divisor above zero should
        // the text ever be empty.
        const qsizetype at = qsizetype(random() % (plain.size() + 1));
        const qsizetype removed = random() % 4 == 0 ? qsizetype(random() % 40) : 0;
        QString added;
        if (random() % 5 != 0) {
            added = QString(QChar(u'a' + char16_t(random() % 26))).repeated(1 + random() % 3);
        }
        pieces.replace(at, removed, added);
        // The pieces get the raw count and must cut it themselves; here it is cut by hand. With 3
        // units left and 20 to remove, both sides lose 3.
        plain.replace(at, std::min(removed, plain.size() - at), added);
        ASSERT_EQ(pieces.size(), plain.size()) << "step " << step;
        if (step % 100 == 0) {
            ASSERT_EQ(pieces.toString(), plain) << "step " << step;
        }
    }
    EXPECT_EQ(pieces.toString(), plain);
}

TEST(PieceText, AnUnchangedTextIsTheStringItWasMadeFrom) {
    const QString saved = QStringLiteral("x").repeated(100000);
    PieceText text(saved);
    EXPECT_EQ(text.toString().constData(), saved.constData()) << "the text was copied";
    EXPECT_TRUE(text.equalsSharing(saved));
    // Typed and taken back: the pieces lie in the saved string again, as one.
    text.replace(500, 0, u"abc");
    EXPECT_FALSE(text.equalsSharing(saved));
    text.replace(500, 3, u"");
    EXPECT_EQ(text.pieceCount(), 1);
    EXPECT_EQ(text.toString().constData(), saved.constData());
}

TEST(PieceText, AnEqualTextElsewhereIsSharedOnceCompared) {
    const QString saved = QStringLiteral("SELECT 1;\n").repeated(10000);
    PieceText text{QString(saved.constData(), saved.size())}; // the same characters, copied
    ASSERT_NE(text.toString().constData(), saved.constData());
    EXPECT_TRUE(text.equalsSharing(saved));
    EXPECT_EQ(text.toString().constData(), saved.constData()) << "left in its own memory";

    // One unit changed: unequal, and the equal start now lies in the saved string.
    text.replace(60000, 1, u"2");
    EXPECT_FALSE(text.equalsSharing(saved));
    EXPECT_FALSE(text.equalsSharing(saved));
    text.replace(60000, 1, u"X");
    EXPECT_FALSE(text.equalsSharing(saved));
    text.replace(60000, 1, saved.mid(60000, 1));
    EXPECT_TRUE(text.equalsSharing(saved));
}

TEST(PieceText, ASnapshotHoldsStillWhileTheTextChanges) {
    PieceText text(QStringLiteral("SELECT 1"));
    text.replace(8, 0, u";");
    const PieceText taken = text;
    EXPECT_TRUE(text.isSameSnapshot(taken));
    // The loop walks the literal's whole array, closing null included, so seven units are
    // appended; hence the check below looks at the start of the text only.
    for (const char16_t c : u"abcdef") {
        text.replace(text.size(), 0, QStringView(&c, 1));
    }
    EXPECT_FALSE(text.isSameSnapshot(taken));
    EXPECT_EQ(taken.toString(), QStringLiteral("SELECT 1;"));
    EXPECT_TRUE(text.toString().startsWith(QStringLiteral("SELECT 1;abcdef")));
}

TEST(PieceText, EditsAreClampedIntoTheText) {
    PieceText text(QStringLiteral("abc"));
    text.replace(10, 5, u"d");
    EXPECT_EQ(text.toString(), QStringLiteral("abcd"));
    // Only the start is moved, from -3 to 0; the count stays 2, so "ab" goes and "cd" is left.
    text.replace(-3, 2, u"");
    EXPECT_EQ(text.toString(), QStringLiteral("cd"));
    text.replace(1, 100, u"");
    EXPECT_EQ(text.toString(), QStringLiteral("c"));
    PieceText empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(empty.equalsSharing(QString()));
    EXPECT_EQ(empty.toString(), QString());
}

} // namespace
} // namespace velto
