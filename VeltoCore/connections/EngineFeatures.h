#pragma once

#include <cstddef>
#include <functional>

namespace velto {

/// What the application offers for a connection of one engine: which tabs, menus and
/// actions exist. Plain value, safe on any thread.
struct EngineFeatures {
    bool serverConnection = false;
    bool schemas = false;
    bool activity = false;
    bool roles = false;
    bool healthCheck = false;
    bool schemaCompare = false;
    bool backups = false;
    bool visualExplain = false;
    bool copy = false;
    bool databases = false;
    bool types = false;
    bool functions = false;
    bool sequences = false;
    bool extensions = false;
    bool transactions = false;
    bool diagram = false;

    /// Every feature on; used where no connection is in focus.
    static constexpr EngineFeatures all() {
        return {.serverConnection = true,
                .schemas = true,
                .activity = true,
                .roles = true,
                .healthCheck = true,
                .schemaCompare = true,
                .backups = true,
                .visualExplain = true,
                .copy = true,
                .databases = true,
                .types = true,
                .functions = true,
                .sequences = true,
                .extensions = true,
                .transactions = true,
                .diagram = true};
    }

    bool operator==(const EngineFeatures&) const = default;
};

/// Hash over the sixteen flags in declaration order.
std::size_t qHash(const EngineFeatures& features, std::size_t seed = 0) noexcept;

} // namespace velto

template <>
struct std::hash<velto::EngineFeatures> {
    std::size_t operator()(const velto::EngineFeatures& f) const noexcept {
        return velto::qHash(f);
    }
};
