// Fuzzy matching by user-perceived characters: the scoring rules, case, and text that
// differs only in how its characters are composed.

#include "VeltoCore/completion/FuzzyScore.h"

#include <gtest/gtest.h>

#include <optional>

using namespace velto;

TEST(FuzzyScore, CountsGraphemeClustersOfLowerCasedNFCText) {
    struct Row {
        const char* name;
        QString query;
        QString candidate;
        std::optional<int64_t> score;
    };
    const QString acuteE = QStringLiteral("e\u0301"); // e and a combining acute accent
    const QString eAcute = QStringLiteral("\u00e9");  // é precomposed
    const Row rows[] = {
        {"empty query, empty candidate", QString(), QString(), 0},
        {"empty query", QString(), QStringLiteral("orders"), 0},
        {"empty candidate", QStringLiteral("a"), QString(), std::nullopt},
        {"exact", QStringLiteral("abc"), QStringLiteral("abc"), 7 + 4 + 4 + 10},
        {"case is ignored", QStringLiteral("abc"), QStringLiteral("ABC"), 25},
        // o first (7), u after "_" but not next to the o (5), 10 characters / 8 = 1.
        {"word start", QStringLiteral("ou"), QStringLiteral("order_user"), 11},
        {"after a dot", QStringLiteral("ab"), QStringLiteral("a.b"), 7 + 5},
        // The leftmost match: a at 1 and b at 3, no adjacency, although 2 and 3 would score more.
        {"leftmost, not best", QStringLiteral("ab"), QStringLiteral("xaab"), 2},
        {"order matters", QStringLiteral("ba"), QStringLiteral("ab"), std::nullopt},
        {"last of 80 characters", QStringLiteral("z"), QString(79, u'x') + u'z', 1 - 10},
        {"16 characters lose 2", QStringLiteral("a"), QStringLiteral("a") + QString(15, u'x'),
         7 - 2},
        {"15 characters lose 1", QStringLiteral("a"), QStringLiteral("a") + QString(14, u'x'),
         7 - 1},
        {"combining accent matches precomposed", QStringLiteral("caf") + eAcute,
         QStringLiteral("caf") + acuteE, 7 + 4 + 4 + 4 + 10},
        {"precomposed matches combining", QStringLiteral("caf") + acuteE,
         QStringLiteral("caf") + eAcute, 25 + 4},
        {"an accented letter is one character", eAcute, acuteE + QString(7, u'x'), 7 - 1},
        {"a base letter isn't its accented form", QStringLiteral("e"), acuteE, std::nullopt},
        {"full lower-casing", QStringLiteral("\u00e9t\u00e9"), QStringLiteral("\u00c9T\u00c9"), 25},
        {"emoji with a modifier is one character", QStringLiteral("\U0001F44D\U0001F3FD"),
         QStringLiteral("\U0001F44D\U0001F3FD"), 7 + 10},
        {"carriage return and line feed are one character", QStringLiteral("a"),
         QStringLiteral("\r\na"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fuzzyScore(row.query, row.candidate), row.score);
    }
}
