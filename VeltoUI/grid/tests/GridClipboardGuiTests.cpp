/*
 * Exercises GridClipboard through the application's clipboard. A copy writes plain text and an
 * exact JSON form side by side, and read takes the JSON form unless it holds no rows. The
 * clipboard is shared state, so each test replaces or clears its content first.
 */
#include "VeltoUI/grid/GridClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace velto;

// The offscreen platform keeps a clipboard of its own inside the process.

TEST(GridClipboardSystem, CopyPutsBothFormsAndReadPrefersTheExactOne) {
    const GridClipboard::Block block{{QString("a"), std::nullopt}, {QString("NULL"), QString("")}};
    GridClipboard::copy("a\t\nNULL\t", block);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text(), "a\t\nNULL\t");
    EXPECT_EQ(mime->data("com.dunfeltix.velto.cells"), R"([["a",null],["NULL",""]])");
    EXPECT_TRUE(GridClipboard::canPaste());
    EXPECT_EQ(GridClipboard::read(), block) << "the text NULL and the empty text survive";
}

TEST(GridClipboardSystem, EmptyExactFormFallsBackToText) {
    auto* mime = new QMimeData;
    mime->setText("x\ty\n");
    mime->setData(GridClipboard::cellsFormat(), "[]");
    // The clipboard takes ownership of the mime object here, so the test must not delete it.
    QGuiApplication::clipboard()->setMimeData(mime);
    EXPECT_EQ(GridClipboard::read(), (GridClipboard::Block{{QString("x"), QString("y")}}));
}

TEST(GridClipboardSystem, NothingPasteable) {
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(GridClipboard::canPaste());
    EXPECT_EQ(GridClipboard::read(), std::nullopt);
    QGuiApplication::clipboard()->setText("\n\n");
    // canPaste can be true when read gives nothing, so a caller must still handle an absent block.
    EXPECT_TRUE(GridClipboard::canPaste());
    EXPECT_EQ(GridClipboard::read(), std::nullopt) << "only line breaks read as nothing";
}
