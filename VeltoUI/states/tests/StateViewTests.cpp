// The shared empty-state and error views: what they show and which buttons they offer.

#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/states/ErrorStateView.h"
#include "VeltoUI/style/ClampedLabel.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Searches children at every depth. A label that shows only a pixmap adds an empty string, so the
// symbol counts in the size of the list.
QStringList labelTexts(const QWidget& widget) {
    QStringList out;
    for (const QLabel* l : widget.findChildren<QLabel*>()) {
        out.append(l->text());
    }
    return out;
}

} // namespace

TEST(EmptyStateView, ShowsTitleMessageAndActions) {
    // Made without a parent: the view adopts it and deletes it with itself, so the test must not.
    auto* actions = new QPushButton("Previous Page");
    EmptyStateView view("No more rows", "text.append", QString("That’s the end of orders."),
                        Qt::gray, false, actions);
    EXPECT_EQ(view.title(), "No more rows");
    EXPECT_EQ(view.message().value_or(""), "That’s the end of orders.");
    EXPECT_EQ(view.actions(), actions);
    EXPECT_EQ(actions->parent(), &view);
    const QStringList texts = labelTexts(view);
    EXPECT_TRUE(texts.contains("No more rows"));
    EXPECT_TRUE(texts.contains("That’s the end of orders."));
}

// The view fills here, unlike in the test above, so both layouts get built.
TEST(EmptyStateView, WithoutMessageOrActions) {
    EmptyStateView view("Nothing selected", "square.dashed", std::nullopt, Qt::gray, true);
    EXPECT_FALSE(view.message());
    EXPECT_EQ(view.actions(), nullptr);
    EXPECT_TRUE(view.fills());
    EXPECT_EQ(labelTexts(view).size(), 2); // the symbol and the title
}

TEST(EmptyStateView, ATitleWrapsAtSpacesAndCutsAWordWiderThanTheView) {
    // The name has no spaces, so the title can break only around "is" and "empty", and at 300 px
    // the name alone is too wide for a line.
    const QString name = "order_lines_archived_for_the_northern_region_and_fiscal_year_24";
    EmptyStateView view(name + " is empty", "tablecells", std::nullopt, Qt::gray, true);
    view.resize(300, 300);
    view.show();
    // Lets pending resize and layout events run, so the lines are read at the final width.
    QApplication::processEvents();
    ClampedLabel* title = nullptr;
    for (ClampedLabel* label : view.findChildren<ClampedLabel*>()) {
        // text() keeps the whole title even while the label shows it cut; shownLines() gives what
        // is drawn.
        if (label->text() == view.title()) {
            title = label;
        }
    }
    ASSERT_NE(title, nullptr);
    const QStringList lines = title->shownLines();
    ASSERT_EQ(lines.size(), 2) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines[0].endsWith(QChar(0x2026))) << lines[0].toStdString();
    // Without its last character, the ellipsis, the cut line must be an unchanged beginning of the
    // name.
    EXPECT_TRUE(name.startsWith(lines[0].chopped(1)));
    EXPECT_EQ(lines[1], "is empty");
    EXPECT_LE(title->fontMetrics().horizontalAdvance(lines[0]), title->contentsRect().width());
    EXPECT_EQ(title->toolTip(), view.title());

    // Room for the whole name: nothing is cut and the tooltip says nothing more.
    view.resize(title->fontMetrics().horizontalAdvance(name) + 60, 300);
    // The title gets its new width through these events. Joining the lines with a space then gives
    // the whole title whether or not "is empty" wraps.
    QApplication::processEvents();
    EXPECT_EQ(title->shownLines().join(' '), view.title());
    EXPECT_FALSE(title->isCut());
    EXPECT_TRUE(title->toolTip().isEmpty());
}

TEST(ErrorStateView, ShowsTheErrorAndItsParts) {
    // No detail is set, so the expected text goes straight from the SQLSTATE line to the hint.
    PGError error(PGError::Kind::server, "current transaction is aborted");
    error.sqlState = QStringLiteral("25P02");
    error.hint = QStringLiteral("Roll back first.");
    // Declared before the view, because the callback holds a reference to it.
    int retries = 0;
    ErrorStateView view(
        error, false, "Try Again", [&retries] { ++retries; }, DatabaseEngine::postgres,
        new QPushButton("Roll Back Transaction"));
    EXPECT_EQ(view.headline(), "current transaction is aborted");
    EXPECT_EQ(view.details(), "SQLSTATE 25P02\nHINT:  Roll back first.");
    ASSERT_NE(view.retryButton(), nullptr);
    EXPECT_EQ(view.retryButton()->text(), "Try Again");
    // click() does nothing on a disabled button, so the count of 1 also shows that the retry is
    // enabled when not reconnecting.
    view.retryButton()->click();
    EXPECT_EQ(retries, 1);
    ASSERT_NE(view.extra(), nullptr);
    EXPECT_EQ(view.extra()->parent(), &view);
}

TEST(ErrorStateView, RetryButtonOnlyWithAnActionAndWaitsWhileReconnecting) {
    struct Row {
        const char* name;
        bool reconnecting;
        bool withRetry;
        bool button;
        bool enabled;
    };
    // `enabled` is compared only where a button is expected, so its value in the first row has no
    // effect.
    const Row rows[] = {
        {"no retry action", false, false, false, false},
        {"a retry", false, true, true, true},
        {"a retry while reconnecting", true, true, true, false},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, since the same checks run for each.
        SCOPED_TRACE(row.name);
        // An empty std::function tests as false, which is how the view is told to leave the button
        // out.
        ErrorStateView view(
            PGError(PGError::Kind::connectionLost, "Not connected"), row.reconnecting, "Try Again",
            row.withRetry ? std::function<void()>([] {}) : std::function<void()>(), std::nullopt);
        EXPECT_EQ(view.retryButton() != nullptr, row.button);
        if (view.retryButton()) {
            EXPECT_EQ(view.retryButton()->isEnabled(), row.enabled);
        }
        EXPECT_EQ(labelTexts(view).contains("Reconnecting…"), row.reconnecting);
        // The error has only a message, and that goes to the headline, so no detail lines are
        // made.
        EXPECT_TRUE(view.details().isEmpty());
    }
}
