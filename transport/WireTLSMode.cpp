/*
 * Turns a mode into its text with one switch, and back by comparing that text with the entries of
 * `all`, so both directions share a single spelling.
 */
#include "transport/WireTLSMode.h"

namespace velto::WireTLSModes {

QString rawText(WireTLSMode mode) {
    switch (mode) {
    case WireTLSMode::disabled:
        return QStringLiteral("disabled");
    case WireTLSMode::preferred:
        return QStringLiteral("preferred");
    case WireTLSMode::required:
        return QStringLiteral("required");
    case WireTLSMode::verifyCA:
        return QStringLiteral("verifyCA");
    case WireTLSMode::verifyIdentity:
        return QStringLiteral("verifyIdentity");
    }
    // Reached when the value is no enumerator, as after a cast from an integer.
    return {};
}

std::optional<WireTLSMode> fromRawText(const QString& text) {
    for (WireTLSMode mode : all) {
        if (rawText(mode) == text) {
            return mode;
        }
    }
    return std::nullopt;
}

} // namespace velto::WireTLSModes
