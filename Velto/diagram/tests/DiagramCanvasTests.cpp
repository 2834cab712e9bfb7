#include "Velto/diagram/DiagramCanvas.h"

#include "DiagramFixtures.h"
#include "VeltoCore/catalog/OffMainThread.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace velto {
namespace {

using namespace diagramtest;

struct Shown {
    Defaults defaults;
    DiagramModel model;
    DiagramCanvas canvas;
    explicit Shown(std::shared_ptr<const Catalog> catalog, QString schema = "public")
        : model(postgresProfile(), std::move(catalog), std::move(schema), defaults.store.get()),
          canvas(model) {
        canvas.resize(900, 600);
        canvas.show();
        QCoreApplication::processEvents();
    }
    QPoint viewportPoint(QPointF documentPoint) const {
        const QRectF visible = canvas.visibleRect();
        return ((documentPoint - visible.topLeft()) * canvas.zoom()).toPoint();
    }
    QPointF cardCentre(OID oid) const {
        return model.frame(oid)->translated(DiagramCanvas::margin, DiagramCanvas::margin).center();
    }
};

TEST(DiagramCanvas, AccessibleCardsNameTheirNeighbours) {
    Shown s(shop().make());
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(&s.canvas);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->text(QAccessible::Name), "Diagram of public");
    ASSERT_EQ(canvas->childCount(), 3);
    QStringList names;
    for (int i = 0; i < canvas->childCount(); ++i) {
        QAccessibleInterface* card = canvas->child(i);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->role(), QAccessible::Grouping);
        EXPECT_EQ(canvas->indexOfChild(card), i);
        names << card->text(QAccessible::Name);
    }
    EXPECT_EQ(names, (QStringList{"Table customers, 2 columns; referenced by orders",
                                  "Table orders, 3 columns; references customers",
                                  "Table products, 3 columns"}));
    auto one = shop();
    one.catalog.columns[30] = {one.catalog.columns[30].first()};
    Shown single(one.make());
    EXPECT_EQ(single.canvas.accessibleCards()[2].label, "Table products, 1 column");
}

TEST(DiagramCanvas, DraggedCardSnapsToFourAndIsStoredAtRelease) {
    Shown s(shop().make());
    const QPointF start = s.cardCentre(30);
    const QPoint from = s.viewportPoint(start);
    QTest::mousePress(s.canvas.viewport(), Qt::LeftButton, {}, from);
    EXPECT_EQ(s.model.selection(), 30u);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(37, 23)),
                     s.canvas.viewport()->mapToGlobal(QPointF(from + QPoint(37, 23))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s.canvas.viewport(), &move);
    const QPointF moved = s.model.positions().value(30);
    EXPECT_EQ(std::fmod(moved.x(), 4.0), 0.0);
    EXPECT_EQ(std::fmod(moved.y(), 4.0), 0.0);
    EXPECT_FALSE(s.defaults.store->objectValue(s.model.positionsKey()));
    QTest::mouseRelease(s.canvas.viewport(), Qt::LeftButton, {}, from + QPoint(37, 23));
    EXPECT_TRUE(s.defaults.store->objectValue(s.model.positionsKey()));

    // After a restart the card is where it was dropped.
    auto reopened = s.defaults.reopened();
    DiagramModel again(postgresProfile(), shop().make(), "public", reopened.get());
    EXPECT_EQ(again.positions().value(30), moved);
}

TEST(DiagramCanvas, ClicksKeysAndHitOrder) {
    Shown s(shop().make());
    std::optional<QString> opened;
    bool structure = false;
    s.model.openTable = [&](const DiagramGraph::Table& t, bool asStructure) {
        opened = t.name;
        structure = asStructure;
    };
    // Overlap two cards: the earlier table of the graph is on top and is hit first.
    s.model.move(20, s.model.positions().value(10));
    EXPECT_EQ(s.canvas.table(s.cardCentre(10)), 10u);
    s.model.setSelection(20);
    EXPECT_EQ(s.canvas.table(s.cardCentre(10)), 20u); // the selected card lies on top

    QTest::mouseDClick(s.canvas.viewport(), Qt::LeftButton, {}, s.viewportPoint(s.cardCentre(30)));
    EXPECT_EQ(opened, "products");
    EXPECT_FALSE(structure);
    opened.reset();
    QTest::keyClick(&s.canvas, Qt::Key_Return);
    EXPECT_EQ(opened, "products");
    QTest::keyClick(&s.canvas, Qt::Key_Escape);
    EXPECT_FALSE(s.model.selection());
    opened.reset();
    QTest::keyClick(&s.canvas, Qt::Key_Return);
    EXPECT_FALSE(opened);

    // A press on the background clears the selection.
    s.model.setSelection(10);
    QTest::mousePress(s.canvas.viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseRelease(s.canvas.viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(s.model.selection());
}

TEST(DiagramCanvas, CopyNameQuotesForPostgresOnEveryEngine) {
    DiagramGraph::Table t;
    t.schema = "Sales";
    t.name = "order items";
    DiagramCanvas::copyQualifiedName(t);
    EXPECT_EQ(QApplication::clipboard()->text(), "\"Sales\".\"order items\"");
    t.schema = "public";
    t.name = "orders_2$";
    DiagramCanvas::copyQualifiedName(t);
    EXPECT_EQ(QApplication::clipboard()->text(), "public.orders_2$");
}

TEST(DiagramCanvas, ZoomLimitsAndOverview) {
    Shown s(shop().make());
    s.canvas.setZoom(2.5, s.canvas.visibleRect().center());
    s.canvas.applyZoom(DiagramModel::ZoomRequest::zoomIn);
    EXPECT_DOUBLE_EQ(s.canvas.zoom(), 2.5);
    s.canvas.setZoom(0.1, s.canvas.visibleRect().center());
    s.canvas.applyZoom(DiagramModel::ZoomRequest::zoomOut);
    EXPECT_DOUBLE_EQ(s.canvas.zoom(), 0.1);
    s.canvas.applyZoom(DiagramModel::ZoomRequest::overview);
    EXPECT_LE(s.canvas.zoom(), 1.0);

    // A zoom request is carried out once and cleared.
    s.model.setZoomRequest(DiagramModel::ZoomRequest::actualSize);
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.model.zoomRequest());
    EXPECT_DOUBLE_EQ(s.canvas.zoom(), 1.0);

    Shown empty(shop().make(), "sales");
    EXPECT_FALSE(empty.canvas.render(false));
    EXPECT_FALSE(empty.canvas.render(true));
}

TEST(DiagramCanvas, FarOutCardsAreBlocksThatFollowSelectionAndMoves) {
    // At 30 % the cards are blocks from a kept layer; what changes must still show.
    Shown s(shop().make());
    s.canvas.setZoom(0.3, s.cardCentre(20));
    auto frameOf = [&](OID oid) {
        return s.model.frame(oid)->translated(DiagramCanvas::margin, DiagramCanvas::margin);
    };
    auto pixel = [&](const QImage& image, QPointF documentPoint) {
        return image.pixelColor(s.viewportPoint(documentPoint)).rgb();
    };
    // Inside the body, right of the rows' bars and above the bottom edge.
    auto bodyOf = [&](OID oid) { return frameOf(oid).bottomRight() - QPointF(30, 9); };
    const QRgb base = s.canvas.palette().color(QPalette::Base).rgb();
    const QImage plain = s.canvas.viewport()->grab().toImage();
    plain.save(snapshotPath("blocks.png"));
    EXPECT_EQ(pixel(plain, bodyOf(30)), base);

    // Selecting rings the card and dims the unrelated one.
    s.model.setSelection(20);
    const QImage selected = s.canvas.viewport()->grab().toImage();
    selected.save(snapshotPath("blocks_selected.png"));
    const QPointF ringPoint(frameOf(20).left() + 0.5, frameOf(20).center().y());
    const QColor ring = selected.pixelColor(s.viewportPoint(ringPoint));
    EXPECT_NE(ring.rgb(), pixel(plain, ringPoint));
    EXPECT_GT(ring.blue(), ring.red() + 20) << ring.name().toStdString();
    EXPECT_NE(pixel(selected, bodyOf(30)), base);
    EXPECT_EQ(pixel(selected, bodyOf(10)), base);

    // A card the model moves shows at its new place, not where the kept layer had it.
    const QPointF before = bodyOf(30);
    s.model.setSelection(std::nullopt);
    s.model.move(30, s.model.positions().value(30) + QPointF(0, 400));
    QCoreApplication::processEvents();
    const QImage moved = s.canvas.viewport()->grab().toImage();
    EXPECT_NE(pixel(moved, before), base);
    EXPECT_EQ(pixel(moved, bodyOf(30)), base);
}

TEST(DiagramCanvas, TinyBlocksKeepTheirBodyAndBorder) {
    // At 10 % a card is a few pixels: its block is filled as whole pixels, a body in the base
    // colour inside a one-pixel border, and dimmed when another card is selected.
    Shown s(shop().make());
    s.canvas.setZoom(0.1, s.cardCentre(30));
    const QRgb base = s.canvas.palette().color(QPalette::Base).rgb();
    const QRgb window = s.canvas.palette().color(QPalette::Window).rgb();
    auto scan = [&](const QImage& image) {
        // Along the row through the card's centre, from the window into the block.
        const QPoint centre = s.viewportPoint(s.cardCentre(30));
        int x = s.viewportPoint(s.model.frame(30)
                                    ->translated(DiagramCanvas::margin, DiagramCanvas::margin)
                                    .topLeft() -
                                QPointF(60, 0))
                    .x();
        while (x < centre.x() && image.pixelColor(x, centre.y()).rgb() == window) {
            ++x;
        }
        return std::pair{image.pixelColor(x, centre.y()).rgb(), image.pixelColor(centre).rgb()};
    };
    const QImage plain = s.canvas.viewport()->grab().toImage();
    plain.save(snapshotPath("tiny_blocks.png"));
    const auto [border, body] = scan(plain);
    EXPECT_EQ(body, base);
    EXPECT_NE(border, base);
    EXPECT_NE(border, window);

    s.model.setSelection(20);
    const QImage selected = s.canvas.viewport()->grab().toImage();
    EXPECT_NE(scan(selected).second, base) << "products is not related to orders";
}

// A pan moves what is drawn already and paints only the strips it uncovers: what the screen
// shows then is what a whole paint of the same place shows, at 100 % and zoomed in. A card
// cut by the view's top edge once landed a pixel off the same card drawn fully in view, so
// the pixels a pan kept and the strip it painted did not meet.
TEST(DiagramCanvas, APanShowsWhatAWholePaintShows) {
    Shown s(tree(120).make());
    s.model.setSelection(3); // edges that touch it are drawn apart from the others' layer
    auto* viewport = s.canvas.viewport();
    // What the window's backing store holds, not a fresh render as grab() makes.
    auto screen = [&] {
        QCoreApplication::processEvents();
        const QPoint at = viewport->mapTo(s.canvas.window(), QPoint(0, 0));
        return s.canvas.screen()
            ->grabWindow(s.canvas.window()->winId(), at.x(), at.y(), viewport->width(),
                         viewport->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    for (const double zoom : {1.0, DiagramCanvas::maximumZoom}) {
        SCOPED_TRACE(zoom);
        s.canvas.setZoom(zoom, s.cardCentre(3));
        viewport->repaint();
        for (int step = 0; step < 8; ++step) {
            auto* h = s.canvas.horizontalScrollBar();
            auto* v = s.canvas.verticalScrollBar();
            h->setValue(h->value() + (step % 2 ? -29 : 37));
            v->setValue(v->value() + 23);
            QCoreApplication::processEvents();
        }
        const QImage panned = screen();
        viewport->update();
        const QImage whole = screen();
        ASSERT_EQ(panned.size(), whole.size());
        // Edges in the strips are drawn straight, in a whole paint from one layer: their
        // smoothing may differ by a shade, never by a missing or misplaced stroke.
        qsizetype off = 0;
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                const QColor a = panned.pixelColor(x, y);
                const QColor b = whole.pixelColor(x, y);
                off += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                           std::abs(a.blue() - b.blue()) >
                       60;
            }
        }
        if (off > 0) {
            panned.save(snapshotPath(QStringLiteral("pan_panned_%1.png").arg(zoom)));
            whole.save(snapshotPath(QStringLiteral("pan_whole_%1.png").arg(zoom)));
        }
        EXPECT_LE(off, whole.width() * whole.height() / 1000);
    }
}

// Exports were drawn on the main thread from the model's live data, 178 ms for 20 tables.
// The canvas's render work draws on the pool what the diagram was when the work was made,
// pixel for pixel as the main thread draws it.
TEST(DiagramCanvas, RenderWorkDrawsOnThePoolWhatTheDiagramWasWhenMade) {
    Shown s(shop().make());
    const auto here = s.canvas.render(false);
    ASSERT_TRUE(here);
    const auto png = s.canvas.renderWork(false);
    const auto pdf = s.canvas.renderWork(true);
    ASSERT_TRUE(png);
    ASSERT_TRUE(pdf);
    // A card moved and the columns cut to the keys after the command: not in the export.
    s.model.move(20, s.model.positions().value(20) + QPointF(400, 300));
    s.model.setDetail(DiagramModel::Detail::keys);
    const auto moved = s.canvas.render(false);
    ASSERT_TRUE(moved);
    EXPECT_NE(*moved, *here);
    std::thread::id drawnOn;
    const auto there = offMainThread([&] {
                           drawnOn = std::this_thread::get_id();
                           return png();
                       }).result();
    EXPECT_NE(drawnOn, std::this_thread::get_id());
    ASSERT_TRUE(there);
    QImage a;
    QImage b;
    ASSERT_TRUE(a.loadFromData(*here, "PNG"));
    ASSERT_TRUE(b.loadFromData(*there, "PNG"));
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "the pool's image differs from the main thread's";
    const auto document = offMainThread(pdf).result();
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->startsWith("%PDF-"));
}

// A PNG of a diagram wider than the raster engine's 32,767 pixels was asked for at full
// size: 20,000 tables stand 278,000 points wide, 14 GB of pixels that could not be had, and
// Copy Image then did nothing after drawing every card into no image. The whole diagram is
// drawn smaller instead.
TEST(DiagramCanvas, APNGWiderThanTheRasterLimitShowsTheWholeDiagramSmaller) {
    Shown s(shop().make());
    s.model.move(30, QPointF(60000, 0));
    const QRectF b = s.model.bounds();
    ASSERT_GT(b.width(), 60000);
    const auto png = s.canvas.render(false);
    ASSERT_TRUE(png);
    QImage image;
    ASSERT_TRUE(image.loadFromData(*png, "PNG"));
    EXPECT_LE(image.width(), 32767);
    EXPECT_GE(image.width(), 32000);
    // The same diagram, margins and all, only smaller.
    const double scale = image.width() / (b.width() + 64);
    EXPECT_NEAR(image.height(), (b.height() + 64) * scale, 2.0);
}

TEST(DiagramCanvas, ExportsHaveNoGridSelectionOrFindMarks) {
    Shown s(shop().make());
    s.model.setSelection(20);
    s.model.setSearch("cust");
    const auto png = s.canvas.render(false);
    ASSERT_TRUE(png);
    QImage image;
    ASSERT_TRUE(image.loadFromData(*png, "PNG"));
    const QRectF b = s.model.bounds();
    const double scale = image.width() / (b.width() + 64);
    EXPECT_NEAR(image.height() / scale, b.height() + 64, 1.0);
    // Every pixel of the margin is background: no grid dots.
    const QColor background = s.canvas.palette().color(QPalette::Window);
    for (int x = 0; x < image.width(); x += 3) {
        ASSERT_EQ(image.pixelColor(x, 1).rgb(), background.rgb()) << x;
    }
    // The selected and the matching card have the plain border of any other card.
    auto leftBorder = [&](OID oid) {
        const QRectF f = *s.model.frame(oid);
        const QPointF at((f.left() - b.left() + 32 + 0.6) * scale,
                         (f.center().y() - b.top() + 32) * scale);
        return image.pixelColor(at.toPoint()).rgb();
    };
    EXPECT_EQ(leftBorder(20), leftBorder(30));
    EXPECT_EQ(leftBorder(10), leftBorder(30));
    EXPECT_EQ(s.model.selection(), 20u); // the canvas still holds them
    image.save(snapshotPath("export.png"));

    const auto pdf = s.canvas.render(true);
    ASSERT_TRUE(pdf);
    EXPECT_TRUE(pdf->startsWith("%PDF-"));
    EXPECT_TRUE(pdf->trimmed().endsWith("%%EOF"));
    const QString path = snapshotPath("export.pdf");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*pdf);
    file.close();
    // pdfinfo (poppler-utils, installed by scripts/bootstrap) checks the structure.
    const QString pdfinfo = QStandardPaths::findExecutable("pdfinfo");
    if (!pdfinfo.isEmpty()) {
        QProcess process;
        process.start(pdfinfo, {path});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // The padding after "Pages:" differs between poppler versions.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^Pages:\\s+1$"), QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(process.readAllStandardOutput()))
                .hasMatch());
    } else if (qEnvironmentVariable("CI") == "true") {
        FAIL() << "pdfinfo is missing: scripts/bootstrap installs poppler-utils";
    }
}

} // namespace
} // namespace velto
