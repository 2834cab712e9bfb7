#include "ClientCore/UTF8Text.h"

#include <gtest/gtest.h>

using namespace velto;

// fromUtf8 dropped a value's leading U+FEFF: a cell or a CSV field that began with one lost it
// on its way to the grid, the export and the import.
TEST(UTF8Text, KeepsALeadingUFEFF) {
    struct Row {
        const char* name;
        QByteArray bytes;
        QString text;
    };
    const Row rows[] = {
        {"plain", "abc", u"abc"_qs},
        {"U+FEFF first",
         "\xEF\xBB\xBF"
         "abc",
         u"\uFEFFabc"_qs},
        {"two of them", "\xEF\xBB\xBF\xEF\xBB\xBF", u"\uFEFF\uFEFF"_qs},
        {"U+FEFF alone", "\xEF\xBB\xBF", u"\uFEFF"_qs},
        {"U+FEFF later", "a\xEF\xBB\xBF", u"a\uFEFF"_qs},
        {"invalid after it", "\xEF\xBB\xBF\xFF", u"\uFEFF\uFFFD"_qs},
        {"empty", "", u""_qs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(utf8Text(row.bytes), row.text);
    }
}
