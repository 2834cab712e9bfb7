#pragma once

// The check bodies and what they share: one asynchronous body per check, each sending its
// queries through the context's read operation and returning its findings in order.
// Their SQL is exposed for the tests, which check the exact texts.

#include "VeltoCore/health/HealthCheck.h"

#include <QStringList>

namespace velto::HealthCheck {

using Body = QCoro::Task<QList<HealthFinding>> (*)(Context context);

/// The body of a check.
Body bodyOf(HealthFinding::Check check);

namespace Bodies {
QCoro::Task<QList<HealthFinding>> sequenceExhaustion(Context context);
QCoro::Task<QList<HealthFinding>> wraparound(Context context);
QCoro::Task<QList<HealthFinding>> longTransaction(Context context);
QCoro::Task<QList<HealthFinding>> replicationSlot(Context context);
QCoro::Task<QList<HealthFinding>> connections(Context context);
QCoro::Task<QList<HealthFinding>> autovacuumDisabled(Context context);
QCoro::Task<QList<HealthFinding>> invalidIndex(Context context);
QCoro::Task<QList<HealthFinding>> slowQueries(Context context);
QCoro::Task<QList<HealthFinding>> foreignKeyWithoutIndex(Context context);
QCoro::Task<QList<HealthFinding>> sequentialScans(Context context);
QCoro::Task<QList<HealthFinding>> duplicateIndex(Context context);
QCoro::Task<QList<HealthFinding>> unusedIndex(Context context);
QCoro::Task<QList<HealthFinding>> deadRows(Context context);
QCoro::Task<QList<HealthFinding>> staleStatistics(Context context);
QCoro::Task<QList<HealthFinding>> tempFiles(Context context);
QCoro::Task<QList<HealthFinding>> cacheHitRatio(Context context);
QCoro::Task<QList<HealthFinding>> missingPrimaryKey(Context context);
} // namespace Bodies

namespace SQL {
extern const QString statisticsAge;
/// Whether this role sees every session and statement ("t"), or only its own ("f").
extern const QString seesAllActivity;
extern const QString sequences;
extern const QString wraparound;
QString sessions(const Limits& limits);
QString preparedTransactions(const Limits& limits);
QString replicationSlots(int64_t serverVersion);
extern const QString connections;
extern const QString autovacuumSettings;
extern const QString autovacuumTables;
extern const QString tempFiles;
extern const QString cacheHitRatio;
extern const QString invalidIndexes;
extern const QString foreignKeys;
QString duplicateIndexes(int64_t serverVersion);
QString unusedIndexes();
extern const QString sequentialScans;
extern const QString deadRows;
extern const QString staleStatistics;
extern const QString missingPrimaryKeys;
QString statementsExtension();
QString statements(int64_t serverVersion, const QString& extensionSchema);
} // namespace SQL

// Cell and text helpers the bodies share.
namespace Text {
/// Lines joined by one line feed each, none after the last.
QString lines(const QStringList& lines);
/// A floating-point number in decimal or exponent notation, the whole text; none else.
std::optional<double> decimalValue(const std::optional<QString>& text);
/// The integer in the locale's format with grouping separators.
QString grouped(int64_t value);
/// The file-style byte count ("1.07 GB"), decimal units.
QString byteSize(int64_t bytes);
/// Q(schema, name).
QString qualified(const QString& schema, const QString& name);
/// Q(schema, table) + "." + the quoted column.
QString columnName(const QString& schema, const QString& table, const QString& column);
/// The instant relative to now, in words ("yesterday", "3 hours ago").
QString relativeDate(const QDateTime& date);
/// Days from `since` to now.
double daysSince(const QDateTime& since);
/// The names joined as a list in the current locale ("a, b and c").
QString nameList(const QStringList& names);
/// The user-schema filter of the index and table queries.
inline QString userSchemaFilter() {
    return QStringLiteral(
        "n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname !~ '^pg_'");
}
} // namespace Text

} // namespace velto::HealthCheck
