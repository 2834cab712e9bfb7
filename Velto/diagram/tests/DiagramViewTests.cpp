#include "Velto/diagram/DiagramView.h"
#include "testsupport/ViewCheck.h"

#include "Velto/diagram/DiagramCanvas.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"

#include "DiagramFixtures.h"
#include "testsupport/PoolHold.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using velto::test::expectReadableEverywhere;

namespace velto {
namespace {

using namespace diagramtest;

struct Page {
    Defaults defaults;
    std::shared_ptr<DiagramModel> model;
    DiagramView view;
    /// `settle` false shows the view without turning the event loop: a build on the pool
    /// has then surely not arrived, however soon it is done.
    Page(ConnectionProfile profile, std::shared_ptr<const Catalog> catalog, QString schema,
         bool settle = true)
        : model(std::make_shared<DiagramModel>(std::move(profile), std::move(catalog),
                                               std::move(schema), defaults.store.get())),
          view(model) {
        view.resize(1000, 640);
        view.show();
        if (settle) {
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
    }
    QImage snapshot(const QString& name) {
        QCoreApplication::processEvents();
        const QImage image = view.grab().toImage();
        expectReadableEverywhere(view, QStringLiteral("DiagramViewTests.cpp:39"));
        image.save(snapshotPath(name));
        return image;
    }
};

// At the default window width the tab leaves the summary less room than its text: it was cut
// with no way to read it, neither in a tooltip nor by assistive technology.
TEST(DiagramView, ASummaryWithoutRoomEndsInAnEllipsisAndIsReadWhole) {
    auto b = shop();
    Page page(postgresProfile(), b.make(), "public");
    page.view.resize(page.view.minimumSizeHint().width() + 30, 640);
    QCoreApplication::processEvents();
    auto* summary = page.view.findChild<ElidedLabel*>("diagramSummary");
    ASSERT_TRUE(summary);
    const QString whole = page.view.summary();
    ASSERT_TRUE(summary->isCut());
    EXPECT_TRUE(summary->shownText().endsWith(QChar(0x2026))) << summary->shownText().toStdString();
    EXPECT_EQ(summary->toolTip(), whole);
    QAccessibleInterface* readout = QAccessible::queryAccessibleInterface(summary);
    ASSERT_TRUE(readout);
    EXPECT_EQ(readout->text(QAccessible::Name), whole);
    page.snapshot("summary-cut.png");

    page.view.resize(1000, 640);
    QCoreApplication::processEvents();
    EXPECT_FALSE(summary->isCut());
    EXPECT_EQ(summary->toolTip(), QString());
}

// Mended: beside the sidebar and the inspector of a window of the default size, the toolbar
// gave the summary no room at all: it vanished, without even a "…" to say it was there.
TEST(DiagramView, TheSummaryKeepsItsRoomBesideTheSidebarAndTheInspector) {
    auto b = shop();
    Page page(postgresProfile(), b.make(), "public");
    auto* summary = page.view.findChild<ElidedLabel*>("diagramSummary");
    ASSERT_TRUE(summary);
    // 1320 wide, less the sidebar's 260 and the inspector's 320; then the narrowest.
    for (const int width : {735, page.view.minimumSizeHint().width()}) {
        SCOPED_TRACE(width);
        page.view.resize(width, 640);
        QCoreApplication::processEvents();
        const QString shown = summary->shownText();
        EXPECT_FALSE(shown.isEmpty()) << summary->width();
        EXPECT_TRUE(!summary->isCut() || shown.endsWith(QChar(0x2026))) << shown.toStdString();
    }
    page.view.resize(735, 640);
    QCoreApplication::processEvents();
    EXPECT_TRUE(summary->shownText().startsWith(QStringLiteral("3 tables")))
        << "the find field gives way first: " << summary->shownText().toStdString();
    page.snapshot("summary-beside-inspector.png");
}

// Mended: in an 800 px window with the inspector the header was one squeezed line: All Columns |
// Keys Only read "olus C", Arrange lay over "Find table", the schema read "p" and Export "…".
// The header breaks between its groups instead, and each control keeps its width.
TEST(DiagramView, ANarrowHeaderBreaksIntoLinesAndCutsNoControl) {
    auto b = shop();
    Page page(postgresProfile(), b.make(), "public");
    for (const int width : {1000, 735, 500, 330, 220}) {
        SCOPED_TRACE(width);
        page.view.resize(width, 640);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QWidget* toolbar = page.view.findChild<QWidget*>("diagramToolbar");
        ASSERT_TRUE(toolbar);
        QList<QRect> taken;
        for (QWidget* control : toolbar->findChildren<QWidget*>()) {
            // A field's own glass lies inside it.
            if (!control->isVisibleTo(&page.view) ||
                qobject_cast<QLineEdit*>(control->parentWidget()) ||
                !(qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control) ||
                  qobject_cast<QLineEdit*>(control))) {
                continue;
            }
            const QString name = control->accessibleName().isEmpty() ? control->objectName()
                                                                     : control->accessibleName();
            EXPECT_GE(control->width(), control->minimumSizeHint().width()) << name.toStdString();
            if (qobject_cast<QAbstractButton*>(control)) {
                EXPECT_GE(control->width(), control->sizeHint().width()) << name.toStdString();
            }
            const QRect at(control->mapTo(&page.view, QPoint(0, 0)), control->size());
            EXPECT_TRUE(page.view.rect().contains(at)) << name.toStdString() << " runs out";
            for (const QRect& other : taken) {
                EXPECT_FALSE(at.intersects(other)) << name.toStdString() << " overlaps";
            }
            taken.append(at);
        }
        if (width >= 1000) {
            EXPECT_FALSE(page.view.headerLines()[1]->isVisible()) << "one line holds it all";
        } else if (width <= 330) {
            EXPECT_TRUE(page.view.headerLines()[1]->isVisible()) << "broken into lines";
        }
        page.snapshot(QStringLiteral("header-%1.png").arg(width));
    }
}

ConnectionProfile mongoProfile() {
    ConnectionProfile p = postgresProfile("localhost", 27017, "db");
    p.setEngine(DatabaseEngine::mongodb);
    return p;
}

TEST(DiagramView, SummaryCountsOwnTablesAndEveryEdge) {
    auto b = shop();
    Page page(postgresProfile(), b.make(), "public");
    EXPECT_EQ(page.view.state(), DiagramView::State::diagram);
    EXPECT_EQ(page.view.summary(), "3 tables · 1 foreign key");
    EXPECT_EQ(page.view.findChild<QLabel*>("diagramSummary")->text(), page.view.summary());
    EXPECT_EQ(page.view.findChild<QLineEdit*>("findField")->placeholderText(), "Find table");
    page.snapshot("postgres-fixture.png");

    // The customers/orders example alone: "2 tables · 1 foreign key".
    auto two = shop();
    two.catalog.relations.remove(30);
    Page pair(postgresProfile(), two.make(), "public");
    EXPECT_EQ(pair.view.summary(), "2 tables · 1 foreign key");

    // One own table and one external table joined by an edge.
    auto mixed = shop();
    mixed.catalog.relations[10].schemaName = "sales";
    mixed.catalog.relations.remove(30);
    Page external(postgresProfile(), mixed.make(), "public");
    EXPECT_EQ(external.view.summary(), "1 table · 1 foreign key");

    // Mended: a view among the cards was counted as a table.
    auto withView = shop();
    withView.relation(40, "public", "order_totals", RelationKind::view);
    Page viewed(postgresProfile(), withView.make(), "public");
    EXPECT_EQ(viewed.view.summary(), "3 tables · 1 view · 1 foreign key");
    EXPECT_EQ(viewed.view.findChild<QLabel*>("diagramSummary")->text(), viewed.view.summary());
    viewed.snapshot("summary-with-a-view.png");
}

TEST(DiagramView, MongoWordingAndEmptySchema) {
    Page page(mongoProfile(), mongo().make(), "db");
    EXPECT_EQ(page.view.summary(), "3 collections");
    EXPECT_EQ(page.view.findChild<QLineEdit*>("findField")->placeholderText(), "Find collection");
    QStringList buttons;
    for (auto* b : page.view.findChildren<QAbstractButton*>()) {
        buttons << b->text();
    }
    EXPECT_TRUE(buttons.contains("All Fields"));
    page.snapshot("mongodb-fixture.png");

    Page empty(postgresProfile(), shop().make(), "sales");
    EXPECT_EQ(empty.view.state(), DiagramView::State::empty);
    auto* state = empty.view.findChild<EmptyStateView*>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title(), "Nothing to draw");
    EXPECT_EQ(state->message(), QString("“sales” has no tables or views yet."));
    EXPECT_EQ(empty.view.canvas(), nullptr);
    empty.snapshot("empty-schema.png");
    // Copy as Mermaid from the empty state copies the empty graph.
    empty.view.copyMermaid();
    ASSERT_TRUE(waitForExports(*empty.model));
    EXPECT_EQ(QApplication::clipboard()->text(), "erDiagram\n");

    Page emptyMongo(mongoProfile(), mongo().make(), "other");
    EXPECT_EQ(emptyMongo.view.emptyMessage(), QString("“other” has no collections or views yet."));
}

TEST(DiagramView, ReadingStateWinsUntilDetailsLoad) {
    auto b = shop();
    b.catalog.detailsLoaded = false;
    Page page(postgresProfile(), b.make(), "public");
    EXPECT_EQ(page.view.state(), DiagramView::State::reading);
}

// A big schema shows that it is being laid out, with no count yet, until its first layout
// arrives; then the canvas, which carries out the selection and reveal asked for meanwhile
// (the workspace opens the diagram to show a table that way).
TEST(DiagramView, ABigSchemaShowsItsLoadingStateThenTheCards) {
    Page page(postgresProfile(), big().make(), "public", false);
    ASSERT_TRUE(page.model->isBuilding());
    EXPECT_EQ(page.view.state(), DiagramView::State::loading);
    EXPECT_EQ(page.view.canvas(), nullptr);
    auto* text = page.view.findChild<QLabel*>("diagramReadingText");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), "Laying out the diagram…");
    EXPECT_EQ(page.view.findChild<ElidedLabel*>("diagramSummary")->text(), QString());
    // Read and pictured as it is, without a turn of the loop that could bring the build.
    velto::test::expectReadable(page.view, QStringLiteral("DiagramViewTests.cpp loading"));
    page.view.grab().save(snapshotPath("loading.png"));
    const OID shown = 1100;
    page.model->setSelection(shown);
    page.model->setRevealRequest(shown);

    ASSERT_TRUE(waitForBuild(*page.model));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(page.view.state(), DiagramView::State::diagram);
    ASSERT_TRUE(page.view.canvas());
    EXPECT_EQ(page.view.summary(), QStringLiteral("%1 tables · %2 foreign keys")
                                       .arg(DiagramModel::backgroundFrom + 200)
                                       .arg(DiagramModel::backgroundFrom + 199));
    EXPECT_EQ(page.model->selection(), shown);
    EXPECT_FALSE(page.model->revealRequest()) << "carried out once the cards were there";
    const QRectF card =
        page.model->frame(shown)->translated(DiagramCanvas::margin, DiagramCanvas::margin);
    EXPECT_TRUE(page.view.canvas()->visibleRect().contains(card.center()));
    page.snapshot("loaded.png");
}

// The tab goes while its first layout is still being made: the build arrives to nobody.
TEST(DiagramView, ClosingTheTabWhileItLoadsIsSafe) {
    auto page = std::make_unique<Page>(postgresProfile(), big().make(), "public", false);
    ASSERT_EQ(page->view.state(), DiagramView::State::loading);
    page.reset();
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    SUCCEED();
}

TEST(DiagramView, FindRevealsTheFirstMatchAndDims) {
    Page page(postgresProfile(), shop().make(), "public");
    page.model->setSearch("o"); // customers, orders, products all hold an o
    page.view.revealFirstMatch();
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.model->revealRequest()); // carried out and cleared
    page.model->setSearch("nothing");
    page.view.revealFirstMatch();
    EXPECT_FALSE(page.model->revealRequest());

    page.model->setSearch("ord");
    page.snapshot("find-dimming.png");
    page.model->setSearch("");
    page.model->setSelection(20);
    page.snapshot("selection.png");
}

TEST(DiagramView, SaveFailureShowsTheAlertAndClearsTheError) {
    Page page(postgresProfile(), shop().make(), "public");
    page.model->chooseFile = [](const QString&, const QString&, const QString&, auto chosen) {
        chosen("/nonexistent-folder/x/public diagram.png");
    };
    page.model->saveImage(false);
    ASSERT_TRUE(waitForExports(*page.model));
    ASSERT_TRUE(page.model->error());
    QCoreApplication::processEvents();
    auto* box = page.view.window()->findChild<QMessageBox*>("diagramSaveAlert");
    ASSERT_TRUE(box);
    // The platform's text alone ("No such file or directory") said neither what nor where.
    EXPECT_EQ(box->text(),
              "Couldn’t save the diagram to “/nonexistent-folder/x/public diagram.png”.");
    EXPECT_EQ(box->informativeText(), *page.model->error());
    EXPECT_EQ(box->windowTitle(), QString()) << "the headline is the box's text";
    box->grab().save(snapshotPath("save-failure-alert.png"));
    box->accept();
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.model->error());
}

// A diagram laid out 6.2 million points wide was saved as a 32,767 × 2 px PNG with one grey
// pixel (Copy Image the same, the PDF one page of 6,199,950 × 354 pt), all under success. Such
// a picture is refused with the reason and the export that works.
TEST(DiagramView, AnImageTooLargeToBeReadIsRefusedAndNamesMermaid) {
    Page page(postgresProfile(), shop().make(), "public");
    page.model->move(30, QPointF(6'200'000, 0));
    ASSERT_GT(page.model->bounds().width(), 6'000'000);
    QTemporaryDir dir;
    const QString path = dir.filePath("public diagram");
    page.model->chooseFile = [&path](const QString&, const QString&, const QString&, auto chosen) {
        chosen(path);
    };
    struct Row {
        const char* name;
        std::function<void()> export_;
        QString headline;
    };
    const Row rows[] = {
        {"png", [&] { page.model->saveImage(false); },
         "Couldn’t save the diagram to “" + path + "”."},
        {"pdf", [&] { page.model->saveImage(true); },
         "Couldn’t save the diagram to “" + path + "”."},
        {"copy image", [&] { page.view.copyImage(); }, "Couldn’t export the diagram."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QApplication::clipboard()->setText("before");
        row.export_();
        ASSERT_TRUE(waitForExports(*page.model));
        ASSERT_TRUE(page.model->error());
        EXPECT_TRUE(page.model->error()->contains("too small for any table in it to be read"))
            << page.model->error()->toStdString();
        EXPECT_TRUE(page.model->error()->contains("Export it as Mermaid"));
        EXPECT_FALSE(QFileInfo::exists(path)) << "no file that holds nothing";
        EXPECT_EQ(QApplication::clipboard()->text(), "before");
        QCoreApplication::processEvents();
        auto* box = page.view.window()->findChild<QMessageBox*>("diagramSaveAlert");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), row.headline);
        EXPECT_EQ(box->informativeText(), *page.model->error());
        box->grab().save(
            snapshotPath(QStringLiteral("too-large-alert-%1.png").arg(QString(row.name))));
        expectReadableEverywhere(*box, QStringLiteral("DiagramViewTests.cpp too large"));
        box->accept();
        QCoreApplication::processEvents();
        EXPECT_FALSE(page.model->error());
    }
    // A diagram that still reads when drawn smaller is drawn, in either format.
    page.model->move(30, QPointF(60'000, 0));
    for (bool pdf : {false, true}) {
        SCOPED_TRACE(pdf ? "pdf" : "png");
        page.model->saveImage(pdf);
        ASSERT_TRUE(waitForExports(*page.model));
        EXPECT_FALSE(page.model->error());
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.read(5).startsWith(pdf ? "%PDF-" : "\x89PNG"));
        written.close();
        QFile::remove(path);
    }
}

// The save panel took the proposed name as its folder: a schema named "../../x" opened it
// two folders above the one the user was in.
TEST(DiagramView, TheSavePanelOpensInTheLastFolderWithTheNameAsOneFile) {
    QTemporaryDir last;
    QFileDialog().setDirectory(last.path());
    Page page(postgresProfile(), shop().make(), "../../x");
    page.model->saveMermaid();
    auto* panel = page.view.window()->findChild<QFileDialog*>();
    ASSERT_TRUE(panel);
    // Named as the Export menu's item: the kept panel read as an unnamed dialog.
    EXPECT_EQ(panel->windowTitle(), "Save Mermaid File");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(panel)->text(QAccessible::Name),
              "Save Mermaid File");
    EXPECT_EQ(panel->directory().absolutePath(), last.path());
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "..-..-x.mmd");
    ASSERT_EQ(panel->selectedFiles().size(), 1);
    EXPECT_EQ(QFileInfo(panel->selectedFiles().first()).absolutePath(), last.path());
    panel->grab().save(snapshotPath("save-panel.png"));
    panel->reject();
}

TEST(DiagramView, CopyImagePutsPNGOnTheClipboard) {
    Page page(postgresProfile(), shop().make(), "public");
    page.view.copyImage();
    ASSERT_TRUE(waitForExports(*page.model));
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    EXPECT_TRUE(mime->data("image/png").startsWith("\x89PNG"));
}

// Copy Image held the window 178 ms for 20 tables, and Copy as Mermaid 670 ms for 20,000:
// both are made on the pool, the toolbar shows the export's progress and the Export menu
// waits for it, and the clipboard changes once the result is there.
TEST(DiagramView, CopiesAreMadeOnThePoolWithTheirProgressShown) {
    Page page(postgresProfile(), shop().make(), "public");
    auto* progress = page.view.findChild<QProgressBar*>("exportProgress");
    auto* exportButton = page.view.findChild<QToolButton*>("exportButton");
    ASSERT_TRUE(progress);
    ASSERT_TRUE(exportButton);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(exportButton->isEnabled());

    struct Row {
        const char* name;
        std::function<void()> copy;
        std::function<bool()> copied;
    };
    const QString mermaid = page.model->graph().mermaid();
    const Row rows[] = {
        {"mermaid", [&] { page.view.copyMermaid(); },
         [&] { return QApplication::clipboard()->text() == mermaid; }},
        {"image", [&] { page.view.copyImage(); },
         [] {
             const QMimeData* mime = QApplication::clipboard()->mimeData();
             return mime && mime->data("image/png").startsWith("\x89PNG");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QApplication::clipboard()->setText("before");
        {
            // Nothing is painted meanwhile: the raster engine fills on the pool too.
            test::PoolHold hold;
            row.copy();
            EXPECT_EQ(QApplication::clipboard()->text(), "before") << "made on the main thread";
            EXPECT_TRUE(page.model->isExporting());
            EXPECT_TRUE(progress->isVisibleTo(&page.view));
            EXPECT_FALSE(exportButton->isEnabled());
            // The disabled Export said nothing of why it took no press.
            EXPECT_EQ(exportButton->toolTip(),
                      "An export is running. Export again once it is done.");
            EXPECT_EQ(exportButton->accessibleDescription(), exportButton->toolTip());
        }
        ASSERT_TRUE(waitForExports(*page.model));
        QCoreApplication::processEvents();
        EXPECT_TRUE(row.copied());
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(exportButton->isEnabled());
        EXPECT_TRUE(exportButton->toolTip().startsWith("Export as Mermaid"));
    }

    // Pictured while an image is being drawn: the work waits until the pictures are taken.
    QSemaphore gate;
    page.model->render = [&gate](bool) -> DiagramModel::RenderWork {
        return [&gate] {
            gate.acquire();
            return std::optional<QByteArray>("\x89PNG");
        };
    };
    page.view.copyImage();
    QCoreApplication::processEvents();
    ASSERT_TRUE(progress->isVisible());
    expectReadableEverywhere(page.view, QStringLiteral("DiagramViewTests.cpp exporting"));
    const QPalette light = QApplication::palette();
    for (int width : {800, 1280}) {
        page.view.resize(width, 640);
        page.view.grab().save(snapshotPath(QStringLiteral("exporting-%1.png").arg(width)));
        Palette::applyToApp(Palette::darkAppearance());
        page.view.grab().save(snapshotPath(QStringLiteral("exporting-%1-dark.png").arg(width)));
        Palette::applyToApp(light);
    }
    gate.release();
    ASSERT_TRUE(waitForExports(*page.model));
}

} // namespace
} // namespace velto
