/*
 * Parses shell text and compares the outcome with an expected value or error, so that tests can be
 * written as tables. runRows passes each row to parseOutcome, which turns a ParseError into data,
 * and expectOutcome then checks either the value or the message and position.
 */
#pragma once

#include "BSONTestSupport.h"

#include "MongoClient/shell/ShellParser.h"

#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace velto::test {

/// What a parse gave: a value, or an error's message and position.
struct ParseOutcome {
    std::optional<BSONValue> value;
    QString message;
    qsizetype position = -1;
};

// Catches ParseError alone; another exception reaches the test and fails it.
inline ParseOutcome parseOutcome(const QString& text, bool exactIntegers) {
    try {
        return {ShellParser::parseValue(text, exactIntegers), {}, -1};
    } catch (const MongoShell::ParseError& error) {
        return {std::nullopt, error.message, error.position};
    }
}

/// A row's expectation: the value, or the message and position of the error.
struct Expected {
    std::optional<BSONValue> value;
    const char* message = nullptr;
    qsizetype position = -1;

    // Left implicit so that a row can hold a bare 42 or a document. The condition removes it for
    // types BSONValue can't be built from.
    template <class T, std::enable_if_t<std::is_constructible_v<BSONValue, T>, int> = 0>
    Expected(T v) : value(BSONValue(std::move(v))) {}
    Expected(const char* m, qsizetype p) : message(m), position(p) {}
};

// A failed ASSERT leaves this function but not the loop in runRows, so later rows are still
// checked.
inline void expectOutcome(const ParseOutcome& outcome, const Expected& expected) {
    if (expected.value) {
        ASSERT_TRUE(outcome.value.has_value())
            << "failed: " << outcome.message.toStdString() << " at " << outcome.position;
        EXPECT_EQ(*outcome.value, *expected.value);
    } else {
        ASSERT_FALSE(outcome.value.has_value())
            << "parsed: " << outcome.value->shellText().toStdString();
        EXPECT_EQ(outcome.message, QString::fromUtf8(expected.message));
        EXPECT_EQ(outcome.position, expected.position);
    }
}

/// One row of a table of value texts.
struct ValueRow {
    const char* name;
    QString text;
    Expected expected;
    bool exactIntegers = false;
};

inline void runRows(const std::vector<ValueRow>& rows) {
    for (const ValueRow& row : rows) {
        SCOPED_TRACE(row.name);
        expectOutcome(parseOutcome(row.text, row.exactIntegers), row.expected);
    }
}

} // namespace velto::test
