#pragma once

// How long the model may think: "Fast", "Balanced" or "Thorough".

#include <QString>

#include <array>
#include <optional>

namespace velto {

enum class ClaudeEffort { low, medium, high };

namespace ClaudeEfforts {

/// low, medium, high: the order the settings list them in.
inline constexpr std::array<ClaudeEffort, 3> allCases = {ClaudeEffort::low, ClaudeEffort::medium,
                                                         ClaudeEffort::high};

/// "low", "medium" or "high"; also the effort's JSON form and its id.
inline QString rawValue(ClaudeEffort effort) {
    switch (effort) {
    case ClaudeEffort::low:
        return QStringLiteral("low");
    case ClaudeEffort::medium:
        return QStringLiteral("medium");
    case ClaudeEffort::high:
        return QStringLiteral("high");
    }
    return QStringLiteral("medium");
}

/// Exactly the three raw texts, case-sensitive; nothing for any other text.
inline std::optional<ClaudeEffort> fromRawValue(const QString& text) {
    for (ClaudeEffort effort : allCases) {
        if (rawValue(effort) == text) {
            return effort;
        }
    }
    return std::nullopt;
}

/// "Fast", "Balanced", "Thorough".
inline QString title(ClaudeEffort effort) {
    switch (effort) {
    case ClaudeEffort::low:
        return QStringLiteral("Fast");
    case ClaudeEffort::medium:
        return QStringLiteral("Balanced");
    case ClaudeEffort::high:
        return QStringLiteral("Thorough");
    }
    return QStringLiteral("Balanced");
}

} // namespace ClaudeEfforts

} // namespace velto
