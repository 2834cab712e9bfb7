#pragma once

// The one error type of every engine. Each carries its finished English message; the
// kind is what callers branch on; server errors keep the server's diagnostic fields.

#include <QString>

#include <libpq-fe.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace velto {

struct PGError : std::exception {
    enum class Kind {
        connectionFailed,
        connectionLost,
        timeout,
        server,
        cancelled,
        unsupported,
        internal
    };

    Kind kind = Kind::internal;
    QString message; ///< Shown to the user.
    std::optional<QString> severity;
    std::optional<QString> sqlState;
    std::optional<QString> detail;
    std::optional<QString> hint;
    std::optional<int64_t> position; ///< Unicode scalar position in the statement, from 1.
    std::optional<int64_t> internalPosition;
    std::optional<QString> internalQuery;
    std::optional<QString> context;
    std::optional<QString> schemaName;
    std::optional<QString> tableName;
    std::optional<QString> columnName;
    std::optional<QString> dataTypeName;
    std::optional<QString> constraintName;

    PGError() = default;
    /// An error with every optional field absent.
    PGError(Kind kind, QString message);

    /// From a failed libpq result: kind `cancelled` for SQLSTATE 57014, else `server`.
    static PGError fromResult(const PGresult* result);
    /// From the connection's own error message (cleaned up, attempts merged); never empty.
    static PGError fromConnection(Kind kind, const PGconn* connection);
    /// Folds libpq's per-address failure blocks for one host into one block.
    static QString mergeConnectionAttempts(const QString& message);

    /// The message with SQLSTATE, detail and hint appended.
    QString description() const;
    /// A failure of the connection itself (kinds, class 08 but 08P01, 57P01-57P03).
    bool isConnectionError() const;
    /// The server refused the sign-in (class 28, or the message says so).
    bool isAuthenticationFailure() const;

    /// The message, as UTF-8.
    const char* what() const noexcept override;

    bool operator==(const PGError& other) const;

private:
    mutable std::string m_what;
};

/// The text without white space at its end (the Unicode White_Space property).
QString trimmingTrailingWhitespace(const QString& text);

size_t qHash(const PGError& error, size_t seed = 0);

} // namespace velto
