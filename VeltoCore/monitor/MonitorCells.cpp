/*
 * Turns single cells of a query result into typed field values. Each reader fetches its cell
 * through CellReaders and then applies its own rule for a cell that does not read: zero, no value
 * or an empty list. The floating-point readers share one chain, in which time and doubleValue go
 * through number, and number through parseDouble. No state is kept between calls.
 */
#include "VeltoCore/monitor/MonitorCells.h"

#include "VeltoCore/catalog/CellReaders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace velto::MonitorCells {

std::optional<double> parseDouble(const QString& text) {
    // QString::toDouble forgives blanks around the number; the rule does not.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace()) {
        // The empty test must come first, since front() and back() need at least one character.
        return std::nullopt;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok) {
        return std::nullopt;
    }
    // The words "inf" and "nan" also parse, so a caller that needs a finite number has to check
    // for it.
    return value;
}

QString text(const PGStatementResult& result, int64_t row, int64_t column) {
    return CellReaders::text(result, row, column);
}

// Narrowing happens only after both bounds are tested: 3000000000 becomes 2147483647 instead of
// wrapping to a negative pid.
int32_t clampPid(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return int32_t(value);
}

int32_t pid(const PGStatementResult& result, int64_t row, int64_t column) {
    return clampPid(CellReaders::intValue(result, row, column).value_or(0));
}

std::optional<int64_t> count(const PGStatementResult& result, int64_t row, int64_t column) {
    return CellReaders::intValue(result, row, column);
}

quint32 oid(const PGStatementResult& result, int64_t row, int64_t column) {
    return CellReaders::int32Value(result, row, column);
}

std::optional<double> number(const PGStatementResult& result, int64_t row, int64_t column) {
    const std::optional<QString> cell = CellReaders::value(result, row, column);
    if (!cell) {
        return std::nullopt;
    }
    return parseDouble(*cell);
}

double doubleValue(const PGStatementResult& result, int64_t row, int64_t column) {
    return number(result, row, column).value_or(0);
}

bool flag(const PGStatementResult& result, int64_t row, int64_t column) {
    return CellReaders::boolValue(result, row, column);
}

QList<int32_t> pids(const PGStatementResult& result, int64_t row, int64_t column) {
    QList<int32_t> list;
    const std::optional<QString> cell = CellReaders::value(result, row, column);
    if (!cell) {
        return list;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(cell->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return list;
    }
    for (const QJsonValue& value : document.array()) {
        const double number = value.toDouble(std::nan(""));
        // A non-number became NaN above, and NaN differs from itself, so it fails here too.
        // Nothing is clamped, unlike in pid.
        if (!value.isDouble() || number != std::trunc(number) ||
            number > std::numeric_limits<int32_t>::max() ||
            number < std::numeric_limits<int32_t>::min()) {
            // One bad element voids the whole list: [12, 13.5] gives an empty list, not 12 alone.
            return {};
        }
        list.append(int32_t(number));
    }
    return list;
}

std::optional<QDateTime> time(const PGStatementResult& result, int64_t row, int64_t column) {
    const std::optional<double> seconds = number(result, row, column);
    // Infinity and NaN get through parseDouble but have no defined llround result. A value of 1.5
    // becomes 1500 ms.
    if (!seconds || !std::isfinite(*seconds)) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(*seconds * 1000.0)), Qt::UTC);
}

} // namespace velto::MonitorCells
