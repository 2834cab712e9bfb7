#pragma once

// The one error type of every engine. Each carries its finished English message; the
// kind is what callers branch on; server errors keep the server's diagnostic fields.

#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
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
    QString message; ///< Shown to the user. Change it with setMessage, so what() follows.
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

    /// A caught failure as an error: itself when it is one, else an internal error with the
    /// exception's text ("Unknown error" for what is not an exception).
    static PGError from(std::exception_ptr failure);

    /// The message with SQLSTATE, detail and hint appended.
    QString description() const;
    /// A failure of the connection itself (kinds, class 08 but 08P01, 57P01-57P03).
    bool isConnectionError() const;
    /// The server refused the sign-in (class 28, or the message says so).
    bool isAuthenticationFailure() const;

    /// Replaces the message (and the text what() returns).
    void setMessage(QString text);
    /// The message as UTF-8, as it was built when the message was set: never changes
    /// behind a reader, so one stored error may be read on several threads.
    const char* what() const noexcept override;

    bool operator==(const PGError& other) const;

private:
    std::shared_ptr<const std::string> m_what;
};

size_t qHash(const PGError& error, size_t seed = 0);

} // namespace velto
