// What the parameters sheet prefills and hands back.

#include "Velto/query/ParametersSheetModel.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Three placeholders, keyed in the tests by their second field; the true flag marks col as a
// quoted name. The callback keeps a raw pointer, so the Values must outlive any run() of a model
// built from this request.
ParameterRequest request(QueryParameters::Values* received) {
    ParameterRequest r;
    r.id = QUuid::createUuid();
    r.placeholders = {{"$1", "$1", false}, {":\"col\"", "col", true}, {":name", "name", false}};
    r.proceed = [received](const QueryParameters::Values& values) { *received = values; };
    return r;
}

} // namespace

TEST(ParametersSheetModel, TitleFollowsThePlaceholderCount) {
    QueryParameters::Values received;
    ParameterRequest r = request(&received);
    EXPECT_EQ(ParametersSheetModel(r, {}).title(), "Values for this query");
    // Leaves just $1, which turns the title singular.
    r.placeholders.resize(1);
    EXPECT_EQ(ParametersSheetModel(r, {}).title(), "A value for this query");
}

TEST(ParametersSheetModel, PrefillsFromThePreviousValues) {
    struct Row {
        const char* name;
        QueryParameters::Values previous;
        QHash<QString, QString> texts;
        QSet<QString> nulls;
        std::optional<QString> focused;
    };
    // In the second row $1 was NULL and name was Nina, so focus goes to col, the first placeholder
    // with no earlier value; other is no placeholder and changes nothing.
    const Row rows[] = {
        {"nothing given before", {}, {}, {}, QString("$1")},
        {"texts and a NULL",
         {{"$1", std::nullopt}, {"name", QString("Nina")}, {"other", QString("x")}},
         {{"name", "Nina"}},
         {"$1"},
         QString("col")},
        {"a NULL for a quoted name is ignored", {{"col", std::nullopt}}, {}, {}, QString("$1")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QueryParameters::Values received;
        const ParametersSheetModel sheet(request(&received), row.previous);
        // A key absent from a row's texts and nulls expects an empty text and no NULL, so an
        // unwanted prefill fails too.
        for (const QString& key : {QString("$1"), QString("col"), QString("name")}) {
            EXPECT_EQ(sheet.text(key), row.texts.value(key)) << key.toStdString();
            EXPECT_EQ(sheet.isNull(key), row.nulls.contains(key)) << key.toStdString();
        }
        EXPECT_EQ(sheet.focused(), row.focused);
    }
}

TEST(ParametersSheetModel, EmptyIsAnEmptyStringAndOnlyTickedIsNull) {
    QueryParameters::Values received;
    ParametersSheetModel sheet(request(&received), {});
    EXPECT_EQ(sheet.prompt("$1"), "Value");
    EXPECT_EQ(sheet.prompt("col"), "Name");
    sheet.setText("$1", "typed");
    sheet.setNull("$1", true);
    EXPECT_EQ(sheet.prompt("$1"), "NULL");
    sheet.setNull("col", true);
    EXPECT_FALSE(sheet.isNull("col")) << "a quoted name is always text";
    sheet.setText("col", "artist");
    sheet.run();
    EXPECT_EQ(received.value("$1"), std::nullopt);
    // value() gives nullopt for a missing key as well, so contains() is what shows that the NULL
    // was really handed back.
    EXPECT_TRUE(received.contains("$1"));
    EXPECT_EQ(received.value("col"), QString("artist"));
    // Neither typed into nor ticked, so it arrives as an empty string.
    EXPECT_EQ(received.value("name"), QString(""));
    sheet.setNull("$1", false);
    EXPECT_EQ(sheet.text("$1"), "typed") << "unticking NULL gives the text back";
}
