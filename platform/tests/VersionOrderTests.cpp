#include "platform/VersionOrder.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

struct Row {
    const char* name;
    QString a;
    QString b;
    int sign; // of a against b
};

// Each pair both ways round.
void expectOrder(std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int c = compareVersions(row.a, row.b);
        EXPECT_EQ((c > 0) - (c < 0), row.sign);
        const int back = compareVersions(row.b, row.a);
        EXPECT_EQ((back > 0) - (back < 0), -row.sign);
    }
}

} // namespace

// The update feed offered 1.10-beta1 to users of 1.10: the longer version always won, and
// an Arabic-Indic digit counted as a digit but compared by its code.
TEST(VersionOrder, PreReleasesComeBeforeTheirReleaseAndOnlyASCIIDigitsAreNumbers) {
    expectOrder({
        {"numbers", "1.10", "1.9", 1},
        {"a longer number", "1.10.2", "1.10", 1},
        {"leading zeros", "1.010", "1.10", 0},
        {"nothing", "", "1.0", -1},
        {"betas by number", "1.0b2", "1.0b10", -1},
        {"a beta before its release", "1.10-beta1", "1.10", -1},
        {"a release after its beta", "1.10", "1.10-beta1", 1},
        {"a letter tail", "1.10b1", "1.10", -1},
        {"a beta after the release before", "1.10-beta1", "1.9", 1},
        {"more digits", "1.102", "1.10", 1},
        // U+0662 ARABIC-INDIC DIGIT TWO is no number: compared as a character it is above
        // every ASCII one, so it is not read as a 2 below 10.
        {"another script's digit", QStringLiteral("1.\u0662"), "1.10", 1},
    });
}

// The update check offered 1.10 to users of 1.10.0 and took "v1.0" for newer than "2.0": a
// trailing zero part made a version longer, and the "v" compared as a letter above digits.
TEST(VersionOrder, ALeadingVAndTrailingZeroPartsDoNotChangeTheOrder) {
    expectOrder({
        {"v before an older number", "v1.0", "2.0", -1},
        {"v before the same number", "v1.0", "1.0", 0},
        {"capital V", "V2.1", "v2.1", 0},
        {"v against a newer tail", "v1.10", "1.9", 1},
        {"a trailing zero part", "1.10.0", "1.10", 0},
        {"two trailing zero parts", "2.0.0", "2", 0},
        {"a zero part with more zeros", "1.10.00", "1.10", 0},
        {"a zero part within", "1.0.1", "1.1", -1},
        {"a zero part then a later one", "1.10.0.1", "1.10", 1},
        {"a zero part before a beta", "1.10.0-beta1", "1.10", -1},
        {"a zero part before a letter tail", "1.10.0b1", "1.10b2", -1},
        {"zero", "0.0", "0", 0},
        {"a v alone is text", "v", "1.0", 1},
        {"a v inside is text", "1.0v", "1.0", -1},
    });
}
