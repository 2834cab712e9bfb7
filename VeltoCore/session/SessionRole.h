#pragma once

// The two small types that the session and the per-role set-up share. They live apart
// so that DatabaseSession.h and SessionSetup.h never include each other.

#include "VeltoCore/catalog/Catalog.h"

#include <QFuture>

#include <optional>

namespace velto {

namespace SessionSetup {

/// The role of one engine connection of a session.
enum class Role {
    primary,   ///< the user's statements, transactions, EXPLAIN and commits
    meta,      ///< catalog loading and metadata queries; read-only
    background ///< opened on demand for side work
};

} // namespace SessionSetup

/// What opening a PostgreSQL session can hand back beside its two connections: the meta
/// connection was already set up and made read-only, and `overview` is the read of the
/// first view of the catalog on it, usually still running (the session is usable before
/// it ends); a failed read holds its failure.
struct PreparedMeta {
    QFuture<Catalog> overview;
};

} // namespace velto
