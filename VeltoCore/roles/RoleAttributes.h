#pragma once

// The editable attributes of a PostgreSQL role, as pg_roles holds them.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

struct RoleAttributes {
    QString name; ///< unquoted
    bool canLogin = false;
    bool isSuperuser = false;
    bool canCreateDatabase = false;
    bool canCreateRole = false;
    bool inherits = true;
    bool isReplication = false;
    bool bypassesRowSecurity = false;
    int64_t connectionLimit = -1; ///< -1: no limit
    /// When the password stops being valid; none never expires ('infinity' reads as none).
    std::optional<QDateTime> validUntil;

    RoleAttributes() = default;
    /// PostgreSQL's defaults for a new role; the statement builder compares against them.
    explicit RoleAttributes(QString roleName) : name(std::move(roleName)) {}

    bool operator==(const RoleAttributes&) const = default;
};

} // namespace velto
