/*
 * Builds completion items by hand and checks the value type the rest of completion relies on. The
 * cases cover the defaults used when no insert text is given, equality and hashing over the five
 * fields, and the printed names of the kinds.
 */
#include "VeltoCore/completion/CompletionItem.h"

#include <QSet>

#include <gtest/gtest.h>

namespace velto {
namespace {

using Kind = CompletionItem::Kind;

TEST(CompletionItem, WithoutInsertTextTheLabelIsInserted) {
    const CompletionItem item(Kind::column, QStringLiteral("customer_id"), QStringLiteral("int"));
    EXPECT_EQ(item.insertText, QStringLiteral("customer_id"));
    EXPECT_EQ(item.caretOffset, 0);

    // The caret offset counts from the end of the inserted text, so -1 on "count()" puts the caret
    // between the parentheses.
    const CompletionItem call(Kind::function, QStringLiteral("count"), QString(),
                              QStringLiteral("count()"), -1);
    EXPECT_EQ(call.insertText, QStringLiteral("count()"));
    EXPECT_EQ(call.caretOffset, -1);
}

TEST(CompletionItem, EqualityAndHashCoverEveryField) {
    const CompletionItem base(Kind::table, QStringLiteral("orders"), QStringLiteral("public"),
                              QStringLiteral("orders"), 0);
    struct Row {
        const char* name;
        CompletionItem other;
    };
    // Every row differs from base in a single field, so a failing row names the field that
    // equality ignores.
    const Row rows[] = {
        {"kind", {Kind::view, base.label, base.detail, base.insertText, 0}},
        {"label", {Kind::table, QStringLiteral("order"), base.detail, base.insertText, 0}},
        {"detail", {Kind::table, base.label, QStringLiteral("sales"), base.insertText, 0}},
        {"insert text", {Kind::table, base.label, base.detail, QStringLiteral("\"orders\""), 0}},
        {"caret offset", {Kind::table, base.label, base.detail, base.insertText, -1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(base, row.other);
    }
    const CompletionItem same = base;
    EXPECT_EQ(base, same);
    EXPECT_EQ(qHash(base), qHash(same));
    // Equal items must share a hash, or the set would hold both copies and its size would be 2.
    QSet<CompletionItem> set{base, same};
    EXPECT_EQ(set.size(), 1);
}

TEST(CompletionItem, KindNamesAreTheCaseNamesInOrder) {
    QStringList names;
    for (Kind kind : CompletionItem::allKinds()) {
        names << CompletionItem::kindName(kind);
    }
    // The list pins both spelling and order, so a kind that is added, moved or renamed has to be
    // changed here too.
    EXPECT_EQ(names, QStringList({"schema", "table", "view", "column", "function", "keyword",
                                  "type", "join", "snippet"}));
}

} // namespace
} // namespace velto
