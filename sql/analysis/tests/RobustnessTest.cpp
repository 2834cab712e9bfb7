// Every operation answers any text without crashing, in every dialect: random text built from
// the characters that drive the lexers' and analysers' rules.

#include "sql/analysis/CompletionAnalyzer.h"
#include "sql/analysis/QueryParameters.h"
#include "sql/analysis/SQLFormatter.h"
#include "sql/analysis/SecretRedaction.h"
#include "sql/analysis/StatementClassifier.h"

#include <gtest/gtest.h>

#include <random>

using namespace velto;

namespace {

// Strings together up to 40 pieces, or none, which gives the empty text. A space follows a piece
// only about one time in three, so most pieces run together and form tokens that are not in the
// list: “:” can't occur alone, but “:a” next to “::” can.
QString randomText(std::mt19937& rng) {
    // Openers and closers are separate pieces, so quotes, comments, brackets and dollar quotes are
    // often left open or closed without a start.
    static const QStringList pieces = {
        "select",  "from",  "where",  "with",     "as",        "(",          ")",        ",",
        ";",       ".",     "'",      "\"",       "`",         "[",          "]",        "$1",
        "$$",      ":a",    ":'",     ":\"",      "@x",        "#",          "--",       "/*",
        "*/",      "\n",    " ",      "GO",       "delimiter", "//",         "begin",    "end",
        "case",    "on",    "join",   "password", "=",         "identified", "by",       "AUTH",
        "db.",     "find(", "{",      "}",        "::",        "é",          "\\",       "drop",
        "alter",   "table", "update", "delete",   "set",       "values",     "distinct", "pwd:",
        "://u:p@h"};
    // Both ends of this distribution are included, hence the size minus one below.
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<qsizetype> pick(0, pieces.size() - 1);
    QString text;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
        text += pieces.at(pick(rng));
        if (rng() % 3 == 0) {
            text += QLatin1Char(' ');
        }
    }
    return text;
}

} // namespace

TEST(AnalysisRobustness, RandomTextInEveryDialect) {
    // The seed is fixed, so a failing text turns up again on the next run with the same standard
    // library.
    std::mt19937 rng(20261218);
    const SQLDialect dialects[] = {SQLDialect::postgres, SQLDialect::sqlite, SQLDialect::mysql,
                                   SQLDialect::mongodb,  SQLDialect::mssql,  SQLDialect::redis};
    const SQLFormatter::Options options{QStringLiteral("  "), true};
    for (int round = 0; round < 400; ++round) {
        const QString text = randomText(rng);
        for (SQLDialect d : dialects) {
            StatementClassifier::classify(text, d);
            const auto placeholders = QueryParameters::placeholders(text, d);
            QueryParameters::Values values;
            for (const auto& p : placeholders) {
                // The value holds both kinds of quote mark, so quoting a name has something to
                // double in either style.
                values.insert(p.key, QStringLiteral("v\"`"));
            }
            const auto bound = QueryParameters::bind(text, values, d);
            // Samples every seventh offset, with the end of the text allowed as a position.
            // Whatever the edits were, the mapped offset must be a valid position in the original.
            for (qsizetype o = 0; o <= bound.sql.size(); o += 7) {
                const qsizetype original = bound.originalOffset(o);
                ASSERT_GE(original, 0);
                ASSERT_LE(original, text.size());
            }
            // Starts one before the text and may go one past its end, so carets out of range must
            // be answered as well.
            for (qsizetype caret = -1; caret <= text.size() + 1; caret += 5) {
                const CompletionRequest r = CompletionAnalyzer::request(text, caret, d);
                ASSERT_LE(r.replacementRange.lower, r.replacementRange.upper);
            }
            SQLFormatter::format(text, d, options);
            const QString redacted = SecretRedaction::redact(text, d);
            // Redaction may change only a text that holds a marker of a secret. Without one of
            // these words the result must equal the input, which catches a redactor that rewrites
            // or drops ordinary text.
            if (!text.contains(QLatin1String("password"), Qt::CaseInsensitive) &&
                !text.contains(QLatin1String("://")) && !text.contains(QLatin1String("AUTH")) &&
                !text.contains(QLatin1String("identified")) &&
                !text.contains(QLatin1String("pwd"))) {
                ASSERT_EQ(redacted, text) << text.toStdString();
            }
        }
        // These calls take no dialect, so once per text is enough. Their results are not looked
        // at: returning at all is what is tested.
        StatementClassifier::readOnlyRefusal(text);
        StatementClassifier::readOnlyRefusalPostgres(text);
        StatementClassifier::skipsImplicitTransactionTSQL(text);
        StatementClassifier::skipsImplicitTransaction(text);
        StatementClassifier::changesReadOnlySetting(text);
    }
}
