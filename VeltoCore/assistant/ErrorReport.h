#pragma once

// A server error as it may leave the machine: the six facts of a PGError with the values it
// quotes blanked and value-bearing details dropped, so a fix request never carries row data.

#include "ClientCore/PGError.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

struct ErrorReport {
    QString message;
    std::optional<QString> detail;
    std::optional<QString> hint;
    std::optional<QString> context;
    std::optional<QString> sqlState;
    std::optional<std::int64_t> position; ///< in the failing statement, from 1

    ErrorReport() = default;
    ErrorReport(QString message, std::optional<QString> detail, std::optional<QString> hint,
                std::optional<QString> context, std::optional<QString> sqlState,
                std::optional<std::int64_t> position);
    /// The redacted copy of a server error. PostgreSQL's rule goes by SQLSTATE class: a data
    /// exception (22) has its double-quoted values blanked and no detail, an integrity
    /// violation (23) keeps its message and has no detail, and a context that quotes values
    /// (classes 22 and 23, COPY input) is blanked. Other engines quote values their own way:
    /// MySQL, MariaDB and SQL Server messages have single-quoted literals and a parenthesised
    /// key value blanked; MongoDB's "dup key: { … }" document is blanked whatever the code.
    explicit ErrorReport(const PGError& error, DatabaseEngine engine = DatabaseEngine::postgres);

    /// Every `"…"` (doubled quotes inside count as part of it) replaced by a blank `"…"`.
    static QString blankDoubleQuoted(const QString& text);

    bool operator==(const ErrorReport&) const = default;
};

inline size_t qHash(const ErrorReport& r, size_t seed = 0) {
    return qHashMulti(seed, r.message, r.detail.has_value(), r.detail.value_or(QString()),
                      r.hint.has_value(), r.hint.value_or(QString()), r.context.has_value(),
                      r.context.value_or(QString()), r.sqlState.has_value(),
                      r.sqlState.value_or(QString()), r.position.has_value(),
                      r.position.value_or(0));
}

} // namespace velto
