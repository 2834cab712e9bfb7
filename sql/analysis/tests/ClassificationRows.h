/*
 * Runs a table of statements through StatementClassifier::classify in one dialect and one set of
 * modes, and compares four results for each row. SCOPED_TRACE names the row, and the checks are
 * EXPECT, so a failing row doesn't keep the later ones from running.
 */
#pragma once

// Case rows of the classifier tests: text in, kind, verb and destructive reason out.

#include "sql/analysis/StatementClassifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace velto::test {

struct ClassificationRow {
    const char* name;
    const char* text;
    StatementClassification::Kind kind;
    const char* verb;
    const char* reason; // nullptr: not destructive
};

inline void expectClassifications(const std::vector<ClassificationRow>& rows, SQLDialect dialect,
                                  SQLModes modes = {}) {
    for (const ClassificationRow& row : rows) {
        SCOPED_TRACE(row.name);
        const StatementClassification got =
            StatementClassifier::classify(QString::fromUtf8(row.text), dialect, modes);
        EXPECT_EQ(got.kind, row.kind);
        EXPECT_EQ(got.verb.toStdString(), row.verb);
        EXPECT_EQ(got.isDestructive, row.reason != nullptr);
        // A missing reason counts as the empty string on both sides, so the null pointer itself is
        // never compared.
        EXPECT_EQ(got.destructiveReason.value_or(QString()).toStdString(),
                  row.reason ? row.reason : "");
    }
}

} // namespace velto::test
