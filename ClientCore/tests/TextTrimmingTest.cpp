/*
 * Runs each text through both trimmers, one for spaces and tabs and one driven by a character
 * predicate, and checks that inner characters and line breaks survive.
 */
#include "ClientCore/TextTrimming.h"

#include <gtest/gtest.h>

using namespace velto;

TEST(TextTrimming, EachSetTrimsOnlyItsOwnCharactersAndOnlyAtTheEnds) {
    struct Row {
        const char* name;
        QString text;
        QString withoutBlanks;     // spaces and tabs
        QString withoutSeparators; // tabs and the Unicode space separators
    };
    // QString compares null and empty as equal, so the rows expecting QString() do not settle
    // which of the two comes back.
    const Row rows[] = {
        {"nothing to trim", QStringLiteral("email"), QStringLiteral("email"),
         QStringLiteral("email")},
        {"spaces and tabs at both ends", QStringLiteral(" \t email, id \t "),
         QStringLiteral("email, id"), QStringLiteral("email, id")},
        {"inner blanks stay", QStringLiteral("a  b"), QStringLiteral("a  b"),
         QStringLiteral("a  b")},
        {"line breaks stay", QStringLiteral("\nqty >= 0\n"), QStringLiteral("\nqty >= 0\n"),
         QStringLiteral("\nqty >= 0\n")},
        {"no-break space is a separator, not a blank", QStringLiteral("\u00A0name\u2003"),
         QStringLiteral("\u00A0name\u2003"), QStringLiteral("name")},
        {"only blanks", QStringLiteral(" \t "), QString(), QString()},
        {"empty", QString(), QString(), QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(trimmingBlanks(row.text), row.withoutBlanks);
        // The predicate decides what is cut: U+00A0 and U+2003 go here but stay in the check
        // above.
        EXPECT_EQ(trimmingEnds(row.text, isSpaceSeparatorOrTab).toString(), row.withoutSeparators);
    }
}
