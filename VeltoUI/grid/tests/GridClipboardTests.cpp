/*
 * Checks the conversions behind copy and paste without touching the system clipboard. Text from
 * other programs goes through parseText into rows of fields, and blockFromText then turns those
 * fields into cells, where an absent value stands for NULL. The exact form takes another path,
 * encode and decode, and keeps a null apart from similar texts.
 */
#include "VeltoUI/grid/GridClipboard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velto;

namespace {

using Fields = GridClipboard::Fields;
using Block = GridClipboard::Block;

// Cells in a Block are optional texts: t makes a present one, and null below stands for an absent
// one.
std::optional<QString> t(const char* s) {
    return QString::fromUtf8(s);
}
constexpr std::nullopt_t null = std::nullopt;

} // namespace

// A tab outside quotes makes the text tab-separated. Commas separate fields only when there are
// several lines with the same number of them: "1,2\n3" would give two fields and then one, so both
// lines stay whole. Quotes protect separators and line breaks only when they open a field, and a
// doubled quote inside them gives one quote.
TEST(GridClipboardParse, ForeignText) {
    struct Row {
        const char* name;
        QString text;
        Fields rows;
    };
    const Row rows[] = {
        {"tabs with CR LF endings", "a\tb\r\nc\td\r\n", {{"a", "b"}, {"c", "d"}}},
        {"lone CR is a line break", "a\tb\rc\td", {{"a", "b"}, {"c", "d"}}},
        {"tab wins over commas", "a,b\tc", {{"a,b", "c"}}},
        {"empty field between tabs", "a\t\tc", {{"a", "", "c"}}},
        {"rectangular commas", "1,2\n3,4\n", {{"1", "2"}, {"3", "4"}}},
        {"ragged commas are lines", "1,2\n3", {{"1,2"}, {"3"}}},
        {"one line with a comma is one field", "a,b", {{"a,b"}}},
        {"quoted comma field", "\"a,b\",c\nd,\"e\"\"f\"", {{"a,b", "c"}, {"d", "e\"f"}}},
        {"quoted field keeps line feeds and tabs", "\"x\ny\tz\"\tw", {{"x\ny\tz", "w"}}},
        {"quote inside a field is kept", "ab\"c\td", {{"ab\"c", "d"}}},
        {"text after a closing quote is kept", "\"ab\"cd\te", {{"abcd", "e"}}},
        {"plain lines", "one\ntwo", {{"one"}, {"two"}}},
        {"empty line in the middle is kept", "one\n\ntwo", {{"one"}, {""}, {"two"}}},
        // Only the final line break is the clipboard's own; the empty rows before it are
        // real (a column of NULLs copied as text), so they are kept.
        {"real empty rows at the end are kept", "one\n\n\n", {{"one"}, {""}, {""}}},
        {"tab rows with an empty last row", "a\tb\n\t\n", {{"a", "b"}, {"", ""}}},
        {"only line breaks", "\r\n\n\r", {}},
        {"empty", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GridClipboard::parseText(row.text), row.rows);
    }
}

// Unlike parseText, this keeps the row after a final line break, so "a\n" gives "a" and then an
// empty field. A quote that is never closed runs to the end of the input and takes the tab with
// it.
TEST(GridClipboardParse, DelimitedAlwaysGivesOneField) {
    EXPECT_EQ(GridClipboard::parseDelimited("", u'\t'), (Fields{{""}}));
    EXPECT_EQ(GridClipboard::parseDelimited("\"unterminated\tx", u'\t'),
              (Fields{{"unterminated\tx"}}));
    EXPECT_EQ(GridClipboard::parseDelimited("a\n", u'\t'), (Fields{{"a"}, {""}}));
}

TEST(GridClipboardParse, FieldsBecomeCells) {
    EXPECT_EQ(GridClipboard::blockFromText("NULL\t\tnull\tx\n"),
              (Block{{null, null, t("null"), t("x")}}))
        << "exactly NULL and empty fields are NULL; other texts stay";
    EXPECT_EQ(GridClipboard::blockFromText("\n\n"), std::nullopt);
}

TEST(GridClipboardExactForm, EncodeDecode) {
    // Rows may differ in length, and a row with no cells must survive as [] and not be dropped.
    const Block block{{t("a"), t("b")}, {t("c"), null}, {}};
    const QByteArray bytes = GridClipboard::encode(block);
    EXPECT_EQ(bytes, R"([["a","b"],["c",null],[]])");
    EXPECT_EQ(GridClipboard::decode(bytes), block);
    EXPECT_EQ(GridClipboard::decode(GridClipboard::encode({{t("“tab”\t\n")}})),
              (Block{{t("“tab”\t\n")}}));

    struct Row {
        const char* name;
        QByteArray bytes;
    };
    // The first entry is broken JSON; the others parse but have the wrong shape. One bad cell or
    // row rejects the whole input, so no partial block comes back.
    const Row bad[] = {{"not JSON", "[["},
                       {"object", "{}"},
                       {"row not an array", "[1]"},
                       {"number cell", "[[1]]"},
                       {"nested array cell", "[[[\"a\"]]]"}};
    for (const Row& row : bad) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GridClipboard::decode(row.bytes), std::nullopt);
    }
    EXPECT_EQ(GridClipboard::decode("[]"), Block{}) << "decodes, but read() ignores it";
}

TEST(GridClipboardExactForm, EncodeWritesWhatTheJSONLibraryWrites) {
    // The exact form is written by hand for speed; it must stay the library's compact dump.
    struct Row {
        const char* name;
        QString cell;
    };
    // Half of a surrogate pair has no valid UTF-8 form, so encode must write the same substitute
    // that toStdString produces.
    const QChar lone = QChar(0xD800);
    const Row rows[] = {
        {"plain", QStringLiteral("abc")},
        {"quote and backslash", QStringLiteral("a\"b\\c")},
        {"short escapes", QStringLiteral("\b\f\n\r\t")},
        {"other controls", QString::fromUtf8("\x01\x1f\x7f", 3)},
        {"non-ASCII", QString::fromUtf8("“ümlaut” 🎵 /")},
        {"lone surrogate", QStringLiteral("x") + lone + QStringLiteral("y")},
        {"empty", QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nlohmann::json expected = nlohmann::json::array();
        expected.push_back(nlohmann::json::array({row.cell.toStdString(), nullptr}));
        const std::string dumped =
            expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        EXPECT_EQ(GridClipboard::encode({{row.cell, std::nullopt}}),
                  QByteArray(dumped.data(), qsizetype(dumped.size())));
    }
}
