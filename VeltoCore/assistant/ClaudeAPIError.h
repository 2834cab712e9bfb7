#pragma once

// A failure of the assistant service, with the text the user reads for it.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace velto {

class ClaudeAPIError : public std::exception {
public:
    /// The system's own type for a transport failure.
    static inline const QString networkType = QStringLiteral("network");
    /// The system's own types for an answer that did not come whole, and one stopped for
    /// its size.
    static inline const QString incompleteType = QStringLiteral("incomplete_answer");
    static inline const QString tooLargeType = QStringLiteral("answer_too_large");

    ClaudeAPIError(std::optional<std::int64_t> status, QString type, QString message,
                   std::optional<std::int64_t> retryAfter = std::nullopt);

    /// From an HTTP answer other than 200: status (0 when not HTTP), at most the body bytes
    /// read, and the "retry-after" header's text if there was one. Never fails.
    static ClaudeAPIError fromResponse(std::int64_t status, const QByteArray& body,
                                       const std::optional<QString>& retryAfter);
    /// A transport failure: type "network", "Couldn’t reach Anthropic: " + description.
    static ClaudeAPIError network(const QString& description);
    /// An answer that ended before its end, or with a part that could not be read; the
    /// message is the whole text the user reads.
    static ClaudeAPIError incomplete(const QString& message);
    /// An answer stopped because a part of it outgrew what any real answer holds.
    static ClaudeAPIError tooLarge(const QString& message);
    /// "retry-after" as seconds: an optional sign and digits only, within 64 bits. A
    /// negative value is none: a server cannot ask for a wait in the past.
    static std::optional<std::int64_t> parseRetryAfter(const QString& text);

    /// Absent for a transport failure and a stream error event.
    std::optional<std::int64_t> status;
    /// The service's error type, or "network", "http_<status>", "api_error".
    QString type;
    QString message;
    std::optional<std::int64_t> retryAfter;

    /// The text the user reads.
    QString errorDescription() const;
    const char* what() const noexcept override;

    bool operator==(const ClaudeAPIError& other) const {
        return status == other.status && type == other.type && message == other.message &&
               retryAfter == other.retryAfter;
    }

private:
    mutable std::string m_what;
};

} // namespace velto
