#pragma once

// The connection a schema snapshot is read on: a fresh PostgreSQL connection that the caller
// owns and closes, with an empty search path (every name the reads print comes qualified),
// read-only transactions, and 5-second lock waits (a locked catalog row fails the read
// instead of holding it).
//
// It is opened over a seam: an opener gives a fresh connection with a session's settings,
// through its SSH forward where it has one (DatabaseSession::openConnection); tests and the
// benchmark pass their own.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace velto {

class DatabaseConnection;
class DatabaseSession;

struct SnapshotConnection {
    /// Opens a fresh connection labelled with `labelSuffix` (".snapshot") and hands it over;
    /// throws PGError.
    using Opener =
        std::function<QCoro::Task<std::shared_ptr<DatabaseConnection>>(QString labelSuffix)>;

    /// A snapshot connection with the session's settings. Throws unsupported "Comparing
    /// schemas needs PostgreSQL." for a profile of another engine, "Not connected" while the
    /// session has no settings to open with, else what opening or the settings throw.
    static QCoro::Task<std::shared_ptr<DatabaseConnection>>
    open(std::shared_ptr<DatabaseSession> session);
    /// Opens with `opener`, then applies the settings; a connection whose settings fail is
    /// closed before the failure passes on.
    static QCoro::Task<std::shared_ptr<DatabaseConnection>> open(Opener opener);
    /// The one statement that applies the settings.
    static QString settingsSQL();
};

} // namespace velto
