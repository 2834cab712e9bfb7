/*
 * Turns the ways a request can fail into one exception type and picks the sentence shown for it.
 * The factories fill in type, message and status; the constructor then renders the sentence once
 * and keeps it for what(). HTTP answers go through fromResponse, which prefers the service's own
 * JSON error record and falls back to the status and raw body.
 */
#include "VeltoCore/assistant/ClaudeAPIError.h"

#include "VeltoCore/assistant/ClaudeAPI.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace velto {

ClaudeAPIError::ClaudeAPIError(std::optional<std::int64_t> status_, QString type_, QString message_,
                               std::optional<std::int64_t> retryAfter_)
    : status(status_), type(std::move(type_)), message(std::move(message_)),
      retryAfter(retryAfter_) {
    // Rendered here because what() is noexcept and returns a pointer into this string. It reads
    // the fields initialised above, and changing them later leaves what() as it was.
    m_what = errorDescription().toStdString();
}

ClaudeAPIError ClaudeAPIError::network(const QString& description) {
    return ClaudeAPIError(std::nullopt, networkType,
                          QStringLiteral("Couldn’t reach Anthropic: ") + description);
}

ClaudeAPIError ClaudeAPIError::incomplete(const QString& message) {
    return ClaudeAPIError(std::nullopt, incompleteType, message);
}

ClaudeAPIError ClaudeAPIError::tooLarge(const QString& message) {
    return ClaudeAPIError(std::nullopt, tooLargeType, message);
}

// Accepts "30" and "+30" as 30 and "-0" as 0. Empty text, a lone sign, "-5", spaces and the
// header's HTTP date form all give none.
std::optional<std::int64_t> ClaudeAPIError::parseRetryAfter(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c - u'0';
        // Tested before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a digit 7 still fits and reaches the 64-bit maximum, while for 8 the
        // bound drops to 922337203685477579 and the text is refused.
        if (value > (max - digit) / 10) {
            return std::nullopt; // overflows, or is negative and so none either way
        }
        value = value * 10 + digit;
    }
    // A wait in the past is no wait the caller can honour.
    if (negative && value != 0) {
        return std::nullopt;
    }
    return value;
}

ClaudeAPIError ClaudeAPIError::fromResponse(std::int64_t status, const QByteArray& body,
                                            const std::optional<QString>& retryAfterText) {
    std::optional<QString> recordType;
    std::optional<QString> recordMessage;
    // With exceptions off, a body that isn't JSON, such as a proxy's HTML page, gives a discarded
    // value that fails is_object() and leads to the fallbacks below.
    const nlohmann::json parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_object()) {
        const auto error = parsed.find("error");
        if (error != parsed.end() && error->is_object()) {
            const auto t = error->find("type");
            if (t != error->end() && t->is_string()) {
                recordType = QString::fromStdString(t->get<std::string>());
            }
            const auto m = error->find("message");
            if (m != error->end() && m->is_string()) {
                recordMessage = QString::fromStdString(m->get<std::string>());
            }
        }
    }
    // Type and message fall back separately: a 502 with an HTML body becomes "http_502" with the
    // start of the page as its message, and a record lacking only its type keeps its message.
    QString type = recordType ? *recordType : QStringLiteral("http_") + QString::number(status);
    // QString::fromUtf8 replaces every invalid sequence, a character cut at 400 included.
    QString message = recordMessage ? *recordMessage : QString::fromUtf8(body.left(400));
    std::optional<std::int64_t> retryAfter;
    if (retryAfterText) {
        retryAfter = parseRetryAfter(*retryAfterText);
    }
    return ClaudeAPIError(status, std::move(type), std::move(message), retryAfter);
}

// The type decides first, and some types replace the service's message with fixed advice. Types
// not named here show their message as it is.
QString ClaudeAPIError::errorDescription() const {
    if (type == u"authentication_error") {
        return QStringLiteral("Anthropic rejected the API key. Check it in Settings → AI.");
    }
    if (type == u"permission_error") {
        return QStringLiteral("This API key can’t use ") + ClaudeAPI::model + QStringLiteral(". ") +
               message;
    }
    if (type == u"billing_error") {
        return QStringLiteral("The Anthropic account needs billing attention: ") + message;
    }
    if (type == u"rate_limit_error") {
        if (retryAfter) {
            return QStringLiteral("Rate limited by Anthropic; try again in %1 s.").arg(*retryAfter);
        }
        return QStringLiteral("Rate limited by Anthropic. Try again shortly.");
    }
    if (type == u"overloaded_error") {
        return QStringLiteral("Claude is overloaded right now. Try again in a moment.");
    }
    if (type == networkType) {
        return message;
    }
    if (!message.isEmpty()) {
        return message;
    }
    // Reached only with an empty message: a 503 with no body reads "(503)", and an error without a
    // status shows its type instead.
    return QStringLiteral("The Claude API returned an error (%1).")
        .arg(status ? QString::number(*status) : type);
}

const char* ClaudeAPIError::what() const noexcept {
    return m_what.c_str();
}

} // namespace velto
