#pragma once

// Field-by-field hashing for the catalog's value types: equal values hash alike
// because the same fields are combined in declaration order.

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <type_traits>

namespace velto::catalog_hash {

template <typename T>
size_t one(const T& value, size_t seed);

template <typename T>
size_t one(const std::optional<T>& value, size_t seed) {
    // Presence takes part, so an absent value differs from a present default.
    seed = qHashMulti(seed, value.has_value());
    return value ? one(*value, seed) : seed;
}

template <typename T>
size_t one(const QList<T>& values, size_t seed) {
    seed = qHashMulti(seed, values.size());
    for (const auto& value : values) {
        seed = one(value, seed);
    }
    return seed;
}

template <typename T>
size_t one(const T& value, size_t seed) {
    if constexpr (std::is_enum_v<T>) {
        return qHashMulti(seed, static_cast<std::underlying_type_t<T>>(value));
    } else {
        return qHashMulti(seed, value);
    }
}

/// The combined hash of the fields, in the order given.
template <typename... Fields>
size_t fields(size_t seed, const Fields&... values) {
    ((seed = one(values, seed)), ...);
    return seed;
}

} // namespace velto::catalog_hash
