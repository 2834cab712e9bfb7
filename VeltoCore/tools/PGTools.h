#pragma once

// Runs pg_dump, pg_restore and psql as child processes on the calling (main) thread's
// event loop. The connection string goes last as "--dbname="; the password reaches the
// child only as PGPASSWORD, never in an argument. Standard error is read as it arrives
// (pg_dump --verbose must never stall on a full pipe) and becomes progress lines and the
// failure message. A script for psql is written into its standard input by a thread of
// its own through ScriptHeaderFilter, in reads of at most 65536 bytes, so no script or
// dump is ever held whole in memory.

#include "VeltoCore/session/PGToolConnection.h"
#include "VeltoCore/tools/BackupFileKind.h"
#include "VeltoCore/tools/BackupOptions.h"
#include "VeltoCore/tools/PGTool.h"

#include <QCoroTask>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace velto {

/// The stop of one run, shared by its caller and the runner. Main thread only.
class ToolStop : public QObject {
    Q_OBJECT
public:
    /// SIGINT to the running programs now (or at once when they start later), SIGTERM
    /// when they still run `escalation` after it and SIGKILL `escalation` after that, each
    /// to the program's whole process group. The run then ends "Stopped" unless the
    /// program exits with status 0.
    void stop();
    bool isStopped() const { return m_stopped; }
    std::chrono::milliseconds escalation{5000}; ///< tests shorten it

signals:
    void stopRequested();

private:
    bool m_stopped = false;
};

namespace PGTools {

using Progress = std::function<void(const QString& line)>;

/// The script psql reads from its standard input: a file, or what a pg_restore with
/// these arguments writes to its standard output. Either goes through ScriptHeaderFilter
/// with a fresh restrict key, so psql runs its SQL and refuses its meta-commands. A file is
/// opened without blocking and only when regular, and is read once whole before psql
/// starts: one with a NUL byte is refused, saying where. A NUL byte in a conversion's output
/// ends psql before its input closes.
struct ScriptFile {
    QString path;
    bool dropsTimeout = true; ///< for a server before 17, which knows no transaction_timeout
};
struct ConvertedScript {
    QString executable;
    QStringList arguments;
};
using ScriptSource = std::variant<ScriptFile, ConvertedScript>;

/// The folder the programs are delivered in (the application's own); set at start-up.
std::optional<QString> toolsDirectory();
void setToolsDirectory(std::optional<QString> folder);
/// Whether a tool missing from the tools folder is looked for on PATH (on by default;
/// tests of missing tools turn it off).
void setSearchesPath(bool on);
/// The program's path: in the tools folder, else on PATH; none when not executable.
std::optional<QString> toolURL(PGTool tool);
bool isAvailable();
/// "pg_dump isn’t available in this copy of Velto.": what a run of a missing `tool` throws.
QString unavailableMessage(PGTool tool);
/// The message of a program that isn't available, `first` looked at before the others;
/// none when all three are (isAvailable).
std::optional<QString> missingToolMessage(PGTool first);
/// The application's environment without any PG… variable, plus PGPASSWORD when the
/// connection has a password and PGCONNECT_TIMEOUT "15".
QProcessEnvironment environment(const std::optional<PGToolConnection>& connection);

/// Runs `tool` to its end; throws PGError (unsupported, internal, cancelled "Stopped",
/// server with the failure message). `stop` may be null.
QCoro::Task<void> run(PGTool tool, QStringList arguments, PGToolConnection connection,
                      std::optional<ScriptSource> script, Progress progress,
                      std::shared_ptr<ToolStop> stop);

/// pg_dump to `destination`: it writes a partial file beside it (UnfinishedBackups, made
/// off the main thread), which replaces the destination only when the dump finished, so a
/// failed or stopped dump never touches a file the user had, and one that never ended is
/// found at the next launch. `writing` learns the partial file's name (the size grows there).
QCoro::Task<void> dump(BackupOptions options, QString destination, PGToolConnection connection,
                       Progress progress, std::shared_ptr<ToolStop> stop,
                       std::function<void(const QString&)> writing = {});

/// What "pg_restore --list" prints for an archive (its first 8 MB: the summary needs
/// only the header). Throws "pg_restore isn’t available.", "This file isn’t a pg_dump
/// archive." or, for what is no regular file, "Couldn’t read “x”: it’s a named pipe, not a
/// regular file.".
QCoro::Task<QString> listArchive(QString path);

/// Restores `path` by the server's version: an archive with pg_restore straight in from
/// 170000 on, otherwise psql with the archive converted by "pg_restore --file=-"; a plain
/// script always through psql's standard input, restricted (see ScriptFile). What is no
/// regular file is refused before anything starts.
QCoro::Task<void> restore(QString path, BackupFileKind kind, RestoreOptions options,
                          PGToolConnection connection, int64_t serverVersion, Progress progress,
                          std::shared_ptr<ToolStop> stop);

} // namespace PGTools

} // namespace velto
