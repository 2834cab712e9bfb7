// The finding, its severity, check and relation: raw values, order, equality and names.

#include "VeltoCore/health/HealthFinding.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace velto;
using Check = HealthFinding::Check;
using Severity = HealthFinding::Severity;

// Lookup is exact: a different first letter case, an empty string and a mere prefix each give
// nullopt rather than the nearest check.
TEST(HealthFinding, ChecksComeFromTheirExactRawValue) {
    EXPECT_EQ(HealthFinding::checkFrom(QStringLiteral("sequenceExhaustion")),
              Check::sequenceExhaustion);
    EXPECT_EQ(HealthFinding::checkFrom(QStringLiteral("SequenceExhaustion")), std::nullopt);
    EXPECT_EQ(HealthFinding::checkFrom(QString()), std::nullopt);
    EXPECT_EQ(HealthFinding::checkFrom(QStringLiteral("sequence")), std::nullopt);
    const QList<Check> all = HealthFinding::allChecks();
    // The size and the two ends pin the list, so adding a check or moving the first or last one
    // means changing these expectations too.
    ASSERT_EQ(all.size(), 17);
    EXPECT_EQ(all.first(), Check::sequenceExhaustion);
    EXPECT_EQ(all.last(), Check::missingPrimaryKey);
    for (Check c : all) {
        // The round trip also catches two listed checks sharing a raw value, since the lookup
        // could return only one of them.
        EXPECT_EQ(HealthFinding::checkFrom(HealthFinding::rawValue(c)), c);
        EXPECT_FALSE(HealthFinding::titleOf(c).isEmpty());
        EXPECT_FALSE(HealthFinding::descriptionOf(c).isEmpty());
    }
    EXPECT_EQ(HealthFinding::titleOf(Check::slowQueries), QStringLiteral("Slow queries"));
    EXPECT_EQ(HealthFinding::descriptionOf(Check::cacheHitRatio),
              QStringLiteral("How many reads are served from memory."));
    // A check hashes exactly as its raw text does, not as its enum number.
    EXPECT_EQ(qHash(Check::wraparound), qHash(QStringLiteral("wraparound")));
}

TEST(HealthFinding, SeveritiesAreOrderedByRawValue) {
    // 3 is one past critical's raw value of 2; values outside the range give nullopt and are not
    // clamped to the nearest severity.
    EXPECT_EQ(HealthFinding::severityFrom(3), std::nullopt);
    EXPECT_EQ(HealthFinding::severityFrom(-1), std::nullopt);
    EXPECT_EQ(HealthFinding::severityFrom(2), Severity::critical);
    EXPECT_GT(Severity::critical, Severity::warning);
    EXPECT_GT(Severity::warning, Severity::suggestion);
    EXPECT_GE(Severity::warning, Severity::warning);
    EXPECT_LE(Severity::suggestion, Severity::warning);
    // The list runs from mildest to gravest, the same order the comparisons above use.
    EXPECT_EQ(HealthFinding::allSeverities(),
              (QList<Severity>{Severity::suggestion, Severity::warning, Severity::critical}));
    EXPECT_EQ(HealthFinding::titleOf(Severity::warning), QStringLiteral("Warning"));
}

TEST(HealthFinding, EqualityCoversEveryFieldAndAbsence) {
    HealthFinding a;
    a.id = QStringLiteral("nokey:public.t");
    a.check = Check::missingPrimaryKey;
    a.title = QStringLiteral("public.t has no primary key");
    a.relation = HealthFinding::Relation{QStringLiteral("public"), QStringLiteral("t")};
    HealthFinding b = a;
    EXPECT_EQ(a, b);
    // Equal findings must hash alike, or a hashed container could hold both or miss a lookup.
    EXPECT_EQ(qHash(a), qHash(b));
    b.caution = QStringLiteral("careful");
    EXPECT_NE(a, b);
    // Assigning a null QString still gives b a caution, while a never had one set.
    b.caution = QString();
    EXPECT_NE(a, b) << "an empty caution is not an absent one";
}

TEST(HealthFinding, QualifiedNamesQuoteOnlyWhereNeeded) {
    EXPECT_EQ(
        (HealthFinding::Relation{QStringLiteral("app"), QStringLiteral("orders")}.qualifiedName()),
        QStringLiteral("app.orders"));
    // Each part is quoted by itself: the capital in Orders needs quotes because PostgreSQL folds
    // unquoted names to lower case, while app stays bare.
    EXPECT_EQ(
        (HealthFinding::Relation{QStringLiteral("app"), QStringLiteral("Orders")}.qualifiedName()),
        QStringLiteral("app.\"Orders\""));
}
