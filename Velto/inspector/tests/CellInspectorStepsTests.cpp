// The cell inspector's pure steps: the editor's start text, the read-only text in each
// format, the size in the header and when the value is edited as text.

#include "Velto/inspector/CellInspector.h"

#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

using namespace velto;
using Format = CellInspector::ValueFormat;

namespace {

// The column's own name is the same throughout; only the OID, the category and the type name
// differ between the cases.
CatalogColumn typed(OID oid, QChar category, QString name) {
    CatalogColumn c;
    c.name = QStringLiteral("c");
    c.typeOID = oid;
    c.typeCategory = category;
    c.typeName = std::move(name);
    return c;
}

// OIDs and category letters as PostgreSQL assigns them: S for strings, U for user-defined types, N
// for numbers. json, jsonb and bytea share U, so only the OID tells them apart.
const CatalogColumn kText = typed(25, u'S', "text");
const CatalogColumn kJSONB = typed(3802, u'U', "jsonb");
const CatalogColumn kJSON = typed(114, u'U', "json");
const CatalogColumn kBytea = typed(17, u'U', "bytea");
const CatalogColumn kInt = typed(23, u'N', "integer");

EditValue text(const QString& t) {
    return EditValue::fromText(t);
}

} // namespace

TEST(CellInspectorSteps, DisplayTextPerFormat) {
    struct Row {
        const char* name;
        EditValue value;
        Format format;
        std::optional<CatalogColumn> column;
        QString expected;
    };
    // Offset, two spaces, then the bytes of "ab" in hex: 61 and 62.
    const QString two = QStringLiteral("00000000  61 62");
    // Each row is one path through displayText: the words for NULL and DEFAULT, JSON by column
    // type, JSON by first character, a failed parse and the bytea dump. NULL is paired with hex to
    // show that it is answered before the format is looked at.
    const Row rows[] = {
        {"NULL in every format", EditValue::null(), Format::hex, kText, "NULL"},
        {"DEFAULT as its word", EditValue::defaultValue(), Format::raw, kText, "DEFAULT"},
        {"jsonb pretty-printed", text(R"({"a":[1,2]})"), Format::automatic, kJSONB,
         "{\n  \"a\": [\n    1,\n    2\n  ]\n}"},
        {"raw jsonb as stored", text(R"({"a":1})"), Format::raw, kJSONB, R"({"a":1})"},
        {"a text array pretty-printed", text("[1,2]"), Format::automatic, kText, "[\n  1,\n  2\n]"},
        {"a brace that is no JSON stays", text("{nope"), Format::automatic, kText, "{nope"},
        {"an empty bytea", text("\\x"), Format::automatic, kBytea, "(empty)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The engine is left to its default here; the Redis test below passes it explicitly.
        EXPECT_EQ(CellInspector::displayText(row.value, row.format, row.column), row.expected);
    }
    // Hex: a two-letter text is one dump line of its two bytes and the letters.
    const QString dump = CellInspector::displayText(text("ab"), Format::hex, kText);
    // Only the start and the end of the line are checked, which leaves the padding between bytes
    // and letters free to change.
    EXPECT_TRUE(dump.startsWith(two)) << dump.toStdString();
    EXPECT_TRUE(dump.endsWith("ab")) << dump.toStdString();
    const QString binary = CellInspector::displayText(text("\\x00ff"), Format::automatic, kBytea);
    EXPECT_TRUE(binary.startsWith("00000000  00 ff")) << binary.toStdString();
    // The bytes 00 and ff have no printable character, so each appears as a dot in the letters
    // column.
    EXPECT_TRUE(binary.endsWith("..")) << binary.toStdString();
}

TEST(CellInspectorSteps, ARedisValueShownEscapedHasTheSizeAndHexOfItsBytes) {
    // 61 01 02 FF 62 shows as "a\x01\x02\xffb"; the header said 16 bytes and the hex view
    // dumped the escaped text (22 61 5c 78 …).
    const EditValue shown = text("\"a\\x01\\x02\\xffb\"");
    // The cell text has 16 characters: two quotes, a, b and three escapes of four characters each.
    // It stands for 5 bytes.
    EXPECT_EQ(CellInspector::sizeText(shown, kText, DatabaseEngine::redis), "5 bytes");
    const QString dump =
        CellInspector::displayText(shown, Format::hex, kText, DatabaseEngine::redis);
    EXPECT_TRUE(dump.startsWith("00000000  61 01 02 ff 62 ")) << dump.toStdString();
    // Elsewhere the same text is only text, and a UTF-8 value is its own bytes.
    EXPECT_EQ(CellInspector::sizeText(shown, kText, DatabaseEngine::postgres), "16 bytes");
    // The quotes count here: the text is the value itself, so its 4 characters are 4 bytes.
    EXPECT_EQ(CellInspector::sizeText(text("\"ab\""), kText, DatabaseEngine::redis), "4 bytes");
}

TEST(CellInspectorSteps, AValuePastTheLimitIsShortenedAndReadOnly) {
    // One character over the limit, the smallest value that gets cut.
    const QString longer(CellInspector::kCharacterLimit + 1, u'x');
    const QString shown = CellInspector::displayText(text(longer), Format::automatic, kText);
    EXPECT_EQ(shown,
              QString(CellInspector::kCharacterLimit, u'x') + CellInspector::shorteningNote());
    EXPECT_FALSE(CellInspector::editsAsText(true, Format::automatic, text(longer)));
    // Exactly at the limit nothing is cut, so the value can still be edited.
    EXPECT_TRUE(CellInspector::editsAsText(true, Format::automatic,
                                           text(QString(CellInspector::kCharacterLimit, u'x'))));
    // NULL stays editable in a text format, as there is nothing to shorten.
    EXPECT_TRUE(CellInspector::editsAsText(true, Format::raw, EditValue::null()));
    EXPECT_FALSE(CellInspector::editsAsText(true, Format::hex, text("a"))) << "hex is read-only";
    EXPECT_FALSE(CellInspector::editsAsText(false, Format::automatic, text("a")));
    // A shortened JSON value is never pretty-printed: the note is no JSON.
    const QString json = "[" + QString(CellInspector::kCharacterLimit, u'1') + "]";
    EXPECT_TRUE(CellInspector::displayText(text(json), Format::automatic, kJSONB)
                    .endsWith(CellInspector::shorteningNote()));
}

// The same object goes through each combination of type, engine and format; only jsonb and MySQL's
// JSON come out indented, and only in the automatic format.
TEST(CellInspectorSteps, DraftTextPrettyPrintsJSONOnlyWhereItIsStoredAsJSON) {
    const EditValue object = text(R"({"a":1})");
    const QString pretty = "{\n  \"a\": 1\n}";
    EXPECT_EQ(CellInspector::draftText(object, Format::automatic, kJSONB, DatabaseEngine::postgres),
              pretty);
    EXPECT_EQ(CellInspector::draftText(object, Format::automatic, kJSON, DatabaseEngine::postgres),
              R"({"a":1})")
        << "a PostgreSQL json value keeps its stored form";
    EXPECT_EQ(CellInspector::draftText(object, Format::automatic, kJSON, DatabaseEngine::mysql),
              pretty);
    // Raw overrides the column type, so even jsonb is edited as it came.
    EXPECT_EQ(CellInspector::draftText(object, Format::raw, kJSONB, DatabaseEngine::postgres),
              R"({"a":1})");
    // NULL and DEFAULT give an empty draft; were their words used instead, saving would store them
    // as text.
    EXPECT_EQ(CellInspector::draftText(EditValue::null(), Format::automatic, kText,
                                       DatabaseEngine::postgres),
              "");
    EXPECT_EQ(CellInspector::draftText(EditValue::defaultValue(), Format::automatic, kText,
                                       DatabaseEngine::postgres),
              "");
}

TEST(CellInspectorSteps, SizeTextAndByteCounts) {
    // Counts the bytes the digits stand for: 6 characters less the prefix, halved, give 2.
    EXPECT_EQ(CellInspector::sizeText(text("\\x00ff"), kBytea), "2 bytes");
    // Five characters but six bytes, because the accented letter takes two in UTF-8.
    EXPECT_EQ(CellInspector::sizeText(text("héllo"), kText), "6 bytes");
    EXPECT_EQ(CellInspector::sizeText(text("12"), kInt), std::nullopt) << "a number has no size";
    // jsonb has category U, which by itself would mean no size; its OID is what lets it through.
    EXPECT_EQ(CellInspector::sizeText(text("{}"), kJSONB), "2 bytes");
    // Without a column nothing rules a size out, so the text's length is used.
    EXPECT_EQ(CellInspector::sizeText(text("ab"), std::nullopt), "2 bytes");
    EXPECT_EQ(CellInspector::sizeText(EditValue::null(), kText), std::nullopt);
    EXPECT_EQ(CellInspector::sizeText(EditValue::defaultValue(), kText), std::nullopt);
    struct Row {
        int64_t bytes;
        const char* expected;
    };
    // Covers both sides of the step from bytes to KB. 1536 bytes are 1.5 KB and show as "2 KB",
    // since KB have no decimals, while 1572864 bytes are 1.5 MB and keep theirs. The exact powers
    // check that trailing zeros and the point go away.
    for (const Row& row : {Row{0, "Zero KB"}, Row{1, "1 byte"}, Row{1023, "1023 bytes"},
                           Row{1024, "1 KB"}, Row{1536, "2 KB"}, Row{1572864, "1.5 MB"},
                           Row{1048576, "1 MB"}, Row{int64_t(1) << 30, "1 GB"}}) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(CellInspector::byteCountText(row.bytes), row.expected);
    }
}

TEST(CellInspectorSteps, JSONProblemsAndDateKinds) {
    // An unclosed brace is the state of a draft in the middle of typing.
    EXPECT_EQ(CellInspector::jsonProblem("{"), "Not valid JSON");
    EXPECT_EQ(CellInspector::jsonProblem("12"), std::nullopt) << "a scalar is JSON";
    EXPECT_EQ(CellInspector::jsonProblem(R"({"a": [true]})"), std::nullopt);
    // The kind comes from the type name; the OID and category passed here play no part in it.
    EXPECT_EQ(CellInspector::dateKind(typed(1184, u'D', "timestamp with time zone")),
              DateTimeText::Kind::timestampWithZone);
    EXPECT_EQ(CellInspector::dateKind(typed(1082, u'D', "date")), DateTimeText::Kind::date);
    // A time with a zone has no kind, and neither has a missing column.
    EXPECT_EQ(CellInspector::dateKind(typed(1266, u'D', "time with time zone")), std::nullopt);
    EXPECT_EQ(CellInspector::dateKind(std::nullopt), std::nullopt);
    EXPECT_EQ(CellInspector::label(Format::automatic), "Auto");
    EXPECT_EQ(CellInspector::label(Format::raw), "Raw");
    EXPECT_EQ(CellInspector::label(Format::hex), "Hex");
}
