#include "Velto/app/TabTransfer.h"

#include <gtest/gtest.h>

using namespace velto;
using json = nlohmann::json;

namespace {

TabTransfer base(TabTransfer::Kind kind) {
    TabTransfer t;
    t.kind = kind;
    t.tabID = QUuid("{0f8fad5b-d9cb-469f-a165-70867728950e}");
    t.sourceWindowID = QUuid::createUuid();
    t.sourceProfileID = QUuid::createUuid();
    t.title = "Tab";
    return t;
}

std::vector<std::string> keysOf(const json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

} // namespace

TEST(TabTransfer, AMonitorRecordHasTheFiveRequiredKeys) {
    const json j = base(TabTransfer::Kind::monitor).toJSON();
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"kind", "sourceProfileID", "sourceWindowID",
                                                   "tabID", "title"}));
    EXPECT_EQ(j["kind"], "monitor");
    EXPECT_EQ(j["tabID"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
}

TEST(TabTransfer, TableAndQueryRecordsRoundTrip) {
    TabTransfer table = base(TabTransfer::Kind::table);
    table.schema = "public";
    table.table = "users";
    table.filters = json::array();
    table.matchAll = false;
    table.rawWhere = "id > 3";
    table.sort = json::array({{{"column", "id"}, {"ascending", true}}});
    table.showStructure = true;

    TabTransfer noList = base(TabTransfer::Kind::table);
    noList.table = "t";

    TabTransfer query = base(TabTransfer::Kind::query);
    query.queryID = QUuid::createUuid();
    query.sql = "SELECT 'é'";
    query.querySource = json{{"file", "/tmp/a.sql"}};
    query.savedText = "";

    for (const TabTransfer* t : {&table, &noList, &query}) {
        SCOPED_TRACE(t->toJSON().dump());
        const json j = t->toJSON();
        EXPECT_EQ(TabTransfer::fromJSON(j).toJSON(), j);
    }
    EXPECT_EQ(table.toJSON()["filters"], json::array());
    EXPECT_EQ(table.toJSON()["matchAll"], false);
    EXPECT_FALSE(noList.toJSON().contains("filters"));
    EXPECT_FALSE(noList.toJSON().contains("matchAll"));
    EXPECT_EQ(TabTransfer::fromJSON(table.toJSON()).matchAll, std::optional<bool>(false));
    EXPECT_EQ(TabTransfer::fromJSON(noList.toJSON()).matchAll, std::nullopt);
}

TEST(TabTransfer, DecodingRules) {
    const json good = base(TabTransfer::Kind::roles).toJSON();
    struct Row {
        const char* name;
        std::function<void(json&)> change;
        bool decodes;
    };
    const Row rows[] = {
        {"whole", [](json&) {}, true},
        {"missing title", [](json& j) { j.erase("title"); }, false},
        {"title null", [](json& j) { j["title"] = nullptr; }, false},
        {"capitalised kind", [](json& j) { j["kind"] = "Roles"; }, false},
        {"unknown kind", [](json& j) { j["kind"] = "chart"; }, false},
        {"tab id not an id", [](json& j) { j["tabID"] = "abc"; }, false},
        {"tab id a number", [](json& j) { j["tabID"] = 5; }, false},
        {"lower-case id", [](json& j) { j["tabID"] = "0f8fad5b-d9cb-469f-a165-70867728950e"; },
         true},
        {"unknown extra key", [](json& j) { j["colour"] = "red"; }, true},
        {"optional null is absent", [](json& j) { j["schema"] = nullptr; }, true},
        {"optional of the wrong type", [](json& j) { j["matchAll"] = "yes"; }, false},
        {"filters not a list", [](json& j) { j["filters"] = json::object(); }, false},
        {"not an object", [](json& j) { j = json::array(); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json j = good;
        row.change(j);
        if (row.decodes) {
            const TabTransfer t = TabTransfer::fromJSON(j);
            EXPECT_EQ(t.kind, TabTransfer::Kind::roles);
            EXPECT_FALSE(t.schema);
            EXPECT_EQ(t.toJSON(), good);
        } else {
            EXPECT_THROW(TabTransfer::fromJSON(j), TabTransferDecodeError);
        }
    }
}

TEST(TabTransfer, KindTexts) {
    const char* names[] = {"table", "query", "monitor", "roles", "compare", "diagram"};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(names[i]);
        const auto kind = TabTransfer::kindFromText(names[i]);
        ASSERT_TRUE(kind);
        EXPECT_EQ(static_cast<int>(*kind), i);
        EXPECT_EQ(TabTransfer::rawValue(*kind), names[i]);
    }
    EXPECT_FALSE(TabTransfer::kindFromText("Table"));
}

TEST(TabTransfer, AScriptsBytesThatAreNotTextSurviveTheFile) {
    // A script's byte that isn't text is a lone surrogate in its text, which the JSON writer
    // turned into "?" or refused: the open-tabs file keeps it escaped and gives it back.
    TabTransfer query = base(TabTransfer::Kind::query);
    query.sql = QStringLiteral("select '") + QChar(0xDCFF) + QStringLiteral("' -- ") +
                QChar(0xFDD0) + QStringLiteral("\r\n");
    query.savedText = query.sql;
    const std::string written = query.toJSON().dump(-1, ' ', false, json::error_handler_t::strict);
    const TabTransfer back = TabTransfer::fromJSON(json::parse(written));
    EXPECT_EQ(back.sql, query.sql);
    EXPECT_EQ(back.savedText, query.savedText);
}
