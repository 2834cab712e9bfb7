#pragma once

// The engine connection for SQLite files. One database handle, used only on the
// connection's own queue ("velto.sqlite." + label); only interrupts come from other
// threads. Everything else of DatabaseConnection (turns, streams, exclusive sections,
// the guard savepoint, transaction tracking) is the shared ConnectionActor's.
//
// Files come from anywhere (downloads, mail), so every handle is opened defensively:
// SQLITE_DBCONFIG_DEFENSIVE on, extension loading off, and a file: URI that picks its
// own VFS, or turns off locking (nolock, immutable), is refused. SQLite is blocking by nature: a
// statement holds the queue from its first prepare to its completion, so a stopped stream is
// interrupted from the stopping thread (interruptStoppedRun) rather than through the
// queue, and waits for other processes' locks (up to 5000 ms) run in slices that notice
// an interrupt. With the read-only guard on, query_only is read back after every
// statement of a text, and a statement that turned it off ends the run (holdQueryOnly).

#include "ClientCore/ConnectionActor.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace velto {

class SQLiteConnection : public ConnectionActor {
public:
    /// The database pointer shared with whoever interrupts from another thread.
    class Handle {
    public:
        Handle() = default;
        /// Closes a database that is still open (sqlite3_close_v2).
        ~Handle();
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;

        std::mutex lock;                 ///< Guards `raw`; interrupts read the marks under it.
        sqlite3* raw = nullptr;          ///< The open database; null before open and after close.
        std::atomic<int64_t> running{0}; ///< Run id executing now; 0 when none.
        std::atomic<bool> runningInTransaction{false}; ///< The run began inside a transaction.
        std::atomic<bool> interruptRequested{false};   ///< cancel() or a stop reached the run.
    };

    /// Opens `path` (SQLite URI file names accepted): read-only when `readOnly`, else
    /// read-write and created when `create`. Throws PGError `connectionFailed` with the
    /// user's message; a failed open leaves no open database.
    static QFuture<std::shared_ptr<SQLiteConnection>> open(const QString& path, bool readOnly,
                                                           bool create, const QString& label);
    /// The SQLite library's version text; opens the library if it is not open yet.
    static QString libraryVersion();
    /// The version text once the library is open, which it is not at start; opens nothing.
    static std::optional<QString> loadedLibraryVersion();
    /// The option of a file: URI that makes Velto refuse it ("vfs", "nolock" or
    /// "immutable"), however it is spelled; nothing for other paths.
    static std::optional<QString> refusedURIOption(const QString& path);

    ~SQLiteConnection() override;

    /// Closes the database once the statement executing now has ended; does not wait for
    /// the turn. Later runs fail with "Not connected". Never fails.
    QFuture<void> close() override;
    /// Whether the handle holds a database (any thread).
    bool isOpen() const;
    /// The shared handle (for interrupts and tests).
    const std::shared_ptr<Handle>& handle() const { return m_handle; }

protected:
    friend class ConnectionActor; // create<T>() makes the object
    explicit SQLiteConnection(const QString& label);

    QCoro::Task<void> executeText(const QString& sql, const StatementParameters& parameters,
                                  int batchSize, QueryEventSink& sink) override;
    bool statementStartsInTransaction() override;
    void interruptStoppedRun(int64_t runID) override;
    std::function<void()> silentCanceller() override;
    void sendCancelRequest(int64_t runID) override;
    void closeServerConnection() override;
    bool connectionUsable() override;
    PGTransactionStatus liveTransactionStatus() override;
    std::optional<PGTransactionStatus> settledTransactionStatus() override;
    std::optional<PGSessionInfo> currentSessionInfo() override { return m_info; }
    QCoro::Task<void> applyReadOnly(bool on) override;
    bool readOnlyMode() override { return m_readOnlyGuard; }
    bool guardNeeded() override;
    GuardStatements guardStatements() const override;

private:
    struct RunContext;

    void openOnQueue(const QString& path, bool readOnly, bool create);
    sqlite3* database() const;
    void closeHandle();
    void exec(const char* sql);
    /// With the guard on, after each statement: when `statement` turned query_only off, rolls
    /// back an open transaction, turns it on again and throws readOnlyLiftedError.
    void holdQueryOnly(sqlite3* db, const QString& statement);
    QCoro::Task<void> runStatements(sqlite3* db, const QByteArray& text,
                                    const StatementParameters& parameters, int batchSize,
                                    QueryEventSink& sink);
    QCoro::Task<void> runStatement(RunContext& run, sqlite3_stmt* statement,
                                   int64_t statementOffset);
    QList<PGColumn> describeColumns(sqlite3* db, sqlite3_stmt* statement);
    std::optional<int16_t> columnNumber(sqlite3* db, const QString& origin, const QString& table,
                                        const QString& schema);
    void checkSchemaVersion(sqlite3* db);
    static int progress(void* context);
    static int busy(void* context, int count);

    std::shared_ptr<Handle> m_handle = std::make_shared<Handle>();
    std::optional<PGSessionInfo> m_info;
    bool m_readOnlyGuard = false;
    QHash<QString, QHash<QString, int16_t>> m_columnNumbers;
    // Schema cookies of the attached databases when the cache was last checked.
    QStringList m_schemaNames;
    QList<int64_t> m_schemaVersions;
    // When the current wait for another process's lock began.
    std::chrono::steady_clock::time_point m_busySince;
    // The stream whose rows may be held while a statement steps: the progress and busy
    // handlers hand them on when their time is up (only this queue touches it).
    QueryEventSink* m_holdingSink = nullptr;
};

} // namespace velto
