/*
 * Derives identities, ratios and yes-or-no hints from the plain monitor records. The methods read
 * only the record's own fields, so a result follows later changes to them. Ratios are none when
 * their total is not positive, which keeps "no data" apart from a real 0. ServerStats maps
 * statement orders to text and back.
 */
#include "VeltoCore/monitor/MonitorRows.h"

#include "sql/SQLQuote.h"

namespace velto {

QString BackendActivity::id() const {
    if (node.isEmpty()) {
        return QString::number(pid);
    }
    // The node keeps equal pids of different nodes apart, as in "a#7" and "b#7".
    return node + QLatin1Char('#') + QString::number(pid);
}

bool BackendActivity::isIdleInTransaction() const {
    return state.startsWith(QStringLiteral("idle in transaction"));
}

bool BackendActivity::isClientBackend() const {
    return backendType == QStringLiteral("client backend");
}

QString LockInfo::id() const {
    const QChar bar = QLatin1Char('|');
    // The granted flag is included so that a held lock and a wait for the same target differ.
    return QString::number(pid) + bar + lockType + bar + mode + bar + target + bar +
           (granted ? QStringLiteral("true") : QStringLiteral("false"));
}

bool LockInfo::isRoutine() const {
    if (!granted) {
        return false;
    }
    auto modeIn = [this](std::initializer_list<const char*> modes) {
        for (const char* m : modes) {
            if (mode == QLatin1String(m)) {
                return true;
            }
        }
        return false;
    };
    // These two types are routine in whatever mode; for the types below the mode decides, and the
    // same word can count differently: "S" is routine on a database but not on an object.
    if (lockType == u"virtualxid" || lockType == u"transactionid") {
        return true;
    }
    if (lockType == u"table") {
        return modeIn({"IX", "IS"});
    }
    if (lockType == u"metadata") {
        return modeIn({"SHARED_READ", "SHARED_WRITE", "SHARED_READ_ONLY", "SHARED", "Sch-S"});
    }
    if (lockType == u"database") {
        return modeIn({"S"});
    }
    if (lockType == u"object" || lockType == u"page" || lockType == u"hobt") {
        return modeIn({"IS", "IX", "IU", "Sch-S"});
    }
    // An unlisted lock type is treated as notable.
    return false;
}

std::optional<double> TableStats::deadShare() const {
    const int64_t total = liveRows + deadRows;
    if (total <= 0) {
        return std::nullopt;
    }
    return double(deadRows) / double(total);
}

std::optional<double> TableStats::indexUsage() const {
    const int64_t total = indexScans + sequentialScans;
    if (total <= 0) {
        return std::nullopt;
    }
    return double(indexScans) / double(total);
}

bool TableStats::needsVacuum() const {
    const int64_t total = liveRows + deadRows;
    // Both limits must hold: 1000 dead beside 4000 live rows is exactly 0.2 and qualifies, beside
    // 9000 it is 0.1 and does not.
    return deadRows >= 1000 && total > 0 && double(deadRows) / double(total) >= 0.2;
}

bool TableStats::mayNeedIndex() const {
    const int64_t total = sequentialScans + indexScans;
    // No reads at all count as few index scans, yet such a table still fails the volume tests
    // below.
    const bool fewIndexScans = total <= 0 || double(indexScans) / double(total) < 0.5;
    if (liveRows < 10000 || !fewIndexScans) {
        return false;
    }
    if (countsRows) {
        // At least ten times liveRows, written so that it cannot overflow.
        return sequentialScans / 10 >= liveRows;
    }
    // The scan minimum comes first and also keeps the division from a zero divisor. 50 scans
    // reading 250000 rows average 5000 and qualify.
    return sequentialScans >= 50 && rowsReadSequentially / sequentialScans >= 5000;
}

QString TableStats::qualifiedName() const {
    return SQLQuote::qualifiedName(schema, name, dialect);
}

std::optional<double> StatementStats::hitRatio() const {
    const int64_t total = sharedHit + sharedRead;
    if (total <= 0) {
        return std::nullopt;
    }
    return double(sharedHit) / double(total);
}

namespace ServerStats {

QString rawValue(StatementOrder order) {
    switch (order) {
    case StatementOrder::totalTime:
        return QStringLiteral("totalTime");
    case StatementOrder::meanTime:
        return QStringLiteral("meanTime");
    case StatementOrder::calls:
        return QStringLiteral("calls");
    }
    return {};
}

std::optional<StatementOrder> statementOrderFrom(const QString& raw) {
    // Comparing against rawValue keeps both directions in step; a new order needs an entry in this
    // list as well as a case there.
    for (StatementOrder order :
         {StatementOrder::totalTime, StatementOrder::meanTime, StatementOrder::calls}) {
        if (rawValue(order) == raw) {
            return order;
        }
    }
    return std::nullopt;
}

} // namespace ServerStats

} // namespace velto
