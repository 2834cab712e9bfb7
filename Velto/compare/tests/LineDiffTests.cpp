// The side-by-side's line difference: the marks of the shortest edit script, and the lines
// of a text.

#include "Velto/compare/LineDiff.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Turns one flag per line into the ascending indexes of the flagged lines, counted from 0, so that
// an expected result can be written as a short list: {false, true, false} becomes {1}.
std::vector<int> marked(const std::vector<bool>& marks) {
    std::vector<int> out;
    for (size_t i = 0; i < marks.size(); ++i) {
        if (marks[i]) {
            out.push_back(int(i));
        }
    }
    return out;
}

TEST(LineDiff, MarksTheShortestEditScript) {
    struct Row {
        const char* name;
        QStringList left, right;
        std::vector<int> leftMarks, rightMarks;
    } rows[] = {
        {"identical", {"a", "b"}, {"a", "b"}, {}, {}},
        {"one inserted on the left", {"a", "b", "c"}, {"a", "c"}, {1}, {}},
        // One line matches, one each side is marked (which one is the walk's choice).
        {"swapped", {"a", "b"}, {"b", "a"}, {1}, {0}},
        {"all new", {"x", "y"}, {}, {0, 1}, {}},
        {"all gone", {}, {"x", "y"}, {}, {0, 1}},
        {"nothing alike", {"a", "b"}, {"c", "d", "e"}, {0, 1}, {0, 1, 2}},
        {"empty lines match", {"a", "", "b"}, {"a", "", "c"}, {2}, {2}},
    };
    for (const Row& row : rows) {
        // Names the row in the output of a failure; the expectations don't end the test, so the
        // rows after a failing one still run.
        SCOPED_TRACE(row.name);
        const auto marks = LineDiff::compare(row.left, row.right);
        EXPECT_EQ(marked(marks.left), row.leftMarks);
        EXPECT_EQ(marked(marks.right), row.rightMarks);
    }
}

TEST(LineDiff, TheUnmarkedLinesAreACommonSubsequenceOfTheShortestScript) {
    // Against the quadratic longest common subsequence on random texts of few letters.
    QRandomGenerator random(7);
    // The generator has a fixed seed, so the same 200 pairs come up on each run and a failing
    // round can be repeated. bounded(12) gives 0 to 11 lines, so empty texts can come up too.
    for (int round = 0; round < 200; ++round) {
        QStringList left, right;
        for (int i = int(random.bounded(12)); i > 0; --i) {
            left.append(QString(QChar(u'a' + random.bounded(3))));
        }
        for (int i = int(random.bounded(12)); i > 0; --i) {
            right.append(QString(QChar(u'a' + random.bounded(3))));
        }
        // One row and one column more than there are lines: they stay 0 and stand for the end of a
        // text, so lcs[i + 1] and lcs[i][j + 1] need no bounds check.
        std::vector<std::vector<int>> lcs(size_t(left.size() + 1),
                                          std::vector<int>(size_t(right.size() + 1), 0));
        for (qsizetype i = left.size() - 1; i >= 0; --i) {
            for (qsizetype j = right.size() - 1; j >= 0; --j) {
                // lcs[i][j] is the longest match of left from i on with right from j on, so the
                // loops run from the end. For "ab" against "b", lcs[1][0] is 1 and lcs[0][0] takes
                // max(1, 0) = 1.
                lcs[i][j] = left[i] == right[j] ? lcs[i + 1][j + 1] + 1
                                                : std::max(lcs[i + 1][j], lcs[i][j + 1]);
            }
        }
        const auto marks = LineDiff::compare(left, right);
        QStringList keptLeft, keptRight;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!marks.left[size_t(i)]) {
                keptLeft.append(left[i]);
            }
        }
        for (qsizetype j = 0; j < right.size(); ++j) {
            if (!marks.right[size_t(j)]) {
                keptRight.append(right[j]);
            }
        }
        SCOPED_TRACE(left.join("").toStdString() + " / " + right.join("").toStdString());
        // Equal kept lines show that what is unmarked is common to both texts, in the same order.
        // Marking every line would pass this too, so the next check asks for the greatest possible
        // length.
        EXPECT_EQ(keptLeft, keptRight);
        EXPECT_EQ(keptLeft.size(), lcs[0][0]);
    }
}

TEST(LineDiff, LinesKeepEmptyOnesAndTakeCRLFAsOneEnd) {
    // No text has no lines, while a null QString is a text with one empty line.
    EXPECT_EQ(LineDiff::lines(std::nullopt), QStringList{});
    EXPECT_EQ(LineDiff::lines(QString()), QStringList{""});
    // Three line ends make four lines: the end after "b" opens a last, empty one.
    EXPECT_EQ(LineDiff::lines(QString("a\n\nb\n")), (QStringList{"a", "", "b", ""}));
    EXPECT_EQ(LineDiff::lines(QString("a\r\nb")), (QStringList{"a", "b"}));
    // A CR LF text and an LF text of the same lines differ nowhere.
    const auto marks =
        LineDiff::compare(LineDiff::lines(QString("x\r\ny")), LineDiff::lines(QString("x\ny")));
    EXPECT_EQ(marked(marks.left), std::vector<int>{});
}

} // namespace
