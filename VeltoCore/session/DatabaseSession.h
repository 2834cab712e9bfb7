#pragma once

// The connected database of one workspace window: its engine connections by role
// (primary for the user's statements and transactions, meta for catalog and metadata
// reads, background on demand), the SSH tunnel they go through and ssh's questions, its
// catalog, its transaction bookkeeping, its read-only lock and the reconnect after a
// loss. A QObject model on the main thread: every observable property has a getter and a
// change signal named after it; a write of an equal value is stored silently unless the
// property is one that notifies on every write (catalog, connections, tunnel, counters
// raised in place).
//
// Made with create() and held by shared_ptr: every operation keeps the session alive
// while it runs, callbacks from connections and the timers hold it weakly. Dropping the
// last reference closes nothing; disconnect() first. Every failure an operation reports
// is a PGError, but the commits', which are CommitFailures; an operation that needs a
// connection the session does not have fails with kind connectionLost, "Not connected".
//
// Hazards: operations start on the main thread only. Connections are published (primary,
// meta) only after their role set-up and read-only mode are in force, so anything that
// sees them may use them. How an engine opens and sets up its connections and which
// catalog load it takes is the engine table's (SessionEngines.h); the session records the
// settings each engine's connections were opened with (and a Redis Cluster's forwards),
// and the operations whose statements differ by engine (transactions, checks,
// definitions, server databases, structure changes) pick their engine's form. The queries
// of other areas (schema snapshots and the like) live in those areas and reach the
// server through the session's connections.

#include "ClientCore/BootClock.h"
#include "ClientCore/DatabaseConnection.h"
#include "PGClient/PGConnectionConfig.h"
#include "RedisClient/RedisConfig.h"
#include "RedisClient/RedisSessionConnection.h"
#include "VeltoCore/catalog/BuiltinFunction.h"
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/catalog/CatalogListing.h"
#include "VeltoCore/changes/ChangeStatement.h"
#include "VeltoCore/changes/CommitFraming.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/connections/SSHSecrets.h"
#include "VeltoCore/session/PGToolConnection.h"
#include "VeltoCore/session/SessionEngines.h"
#include "VeltoCore/session/SessionRole.h"
#include "VeltoCore/session/SessionTask.h"
#include "VeltoCore/ssh/SSHHandOver.h"
#include "VeltoCore/ssh/SSHQuestion.h"
#include "VeltoCore/ssh/SSHTunnel.h"
#include "VeltoCore/structure/StructureSQL.h"
#include "sql/SQLDialect.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velto {

class RedisNodeForwards;

class DatabaseSession : public QObject, public std::enable_shared_from_this<DatabaseSession> {
    Q_OBJECT
public:
    /// The connection state.
    struct State {
        enum class Kind { idle, connecting, connected, failed };
        Kind kind = Kind::idle;
        std::optional<PGError> error; ///< set for failed only

        static State idle() { return {}; }
        static State connecting() { return {Kind::connecting, std::nullopt}; }
        static State connected() { return {Kind::connected, std::nullopt}; }
        static State failed(PGError error) { return {Kind::failed, std::move(error)}; }
        bool operator==(const State&) const = default;
    };

    using PreparedMeta = velto::PreparedMeta;

    enum class Isolation { readCommitted, repeatableRead, serializable };
    /// "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE".
    static QString rawValue(Isolation isolation);
    /// The case of a raw value; none for any other text.
    static std::optional<Isolation> isolationFromRaw(const QString& raw);
    static QList<Isolation> allIsolations();

    enum class TransactionOutcome { committed, rolledBack };

    /// One database on the server. Identified by name (see listDatabases).
    struct ServerDatabase {
        QString name;
        std::optional<QString> size; ///< as the server formats it; PostgreSQL only
        bool canConnect = false;
        std::optional<QString> comment;
        bool operator==(const ServerDatabase&) const = default;
    };

    /// What one tunnel start remembers of the stored SSH secret and the answer to keep.
    struct SSHAttempt {
        /// none: the stored secret is unused; its prompt once used; "" once refused.
        std::optional<QString> savedPrompt;
        /// The answer the user chose to keep; saved only after the tunnel started.
        std::optional<QString> toSave;
        bool operator==(const SSHAttempt&) const = default;
    };

    /// The outcome of a type probe: the type name to keep, or why the server refused it.
    struct TypeProbe {
        std::optional<QString> typeName; ///< set on success
        std::optional<PGError> error;    ///< set on failure
        static TypeProbe success(QString name) { return {std::move(name), std::nullopt}; }
        static TypeProbe failure(PGError error) { return {std::nullopt, std::move(error)}; }
        bool succeeded() const { return typeName.has_value(); }
    };

    /// A wait of the session's long-running activities (reconnect back-off, wake probe):
    /// sleeps `duration` on the boot clock, ending early when `task` is cancelled.
    using Sleeper = std::function<QCoro::Task<void>(std::shared_ptr<SessionTask> task,
                                                    std::chrono::nanoseconds duration)>;

    /// The built-in functions offered by completion, with the extensions they were read for.
    struct BuiltinFunctions {
        QStringList extensions;
        QList<BuiltinFunction> functions;
    };

    /// Starts an SSH tunnel for the profile's settings to the target host and port in
    /// place of ssh with the session's own questions (tests). Throws PGError.
    using TunnelStarter = std::function<QCoro::Task<std::shared_ptr<SSHTunnel>>(
        SSHTunnelConfig config, QString targetHost, qint64 targetPort)>;

    /// A session in state idle with no connection opened; `config` is the profile's
    /// PostgreSQL settings (ConnectionProfile::pgConfig).
    static std::shared_ptr<DatabaseSession> create(ConnectionProfile profile,
                                                   PGConnectionConfig config);
    ~DatabaseSession() override;

    // ---- Observable properties ----
    const ConnectionProfile& profile() const { return m_profile; }
    const State& state() const { return m_state; }
    const std::optional<BootInstant>& connectStartedAt() const { return m_connectStartedAt; }
    const std::optional<PGSessionInfo>& info() const { return m_info; }
    const std::shared_ptr<const Catalog>& catalog() const { return m_catalog; }
    /// The published catalog's relations in list order; made off the main thread beside a
    /// PostgreSQL catalog, else at the first call after a publish. Null without a catalog.
    std::shared_ptr<const CatalogListing> catalogListing() const;
    bool isLoadingCatalog() const { return m_isLoadingCatalog; }
    const std::optional<QString>& catalogError() const { return m_catalogError; }
    PGTransactionStatus transactionStatus() const { return m_transactionStatus; }
    const std::optional<QDateTime>& transactionStartedAt() const { return m_transactionStartedAt; }
    int64_t transactionEnds() const { return m_transactionEnds; }
    const TransactionState& appliedTransaction() const { return m_appliedTransaction; }
    bool catalogReflectsTransaction() const { return m_catalogReflectsTransaction; }
    bool manualCommit() const { return m_manualCommit; }
    int64_t catalogGeneration() const { return m_catalogGeneration; }
    bool isReadOnly() const { return m_isReadOnly; }
    const std::optional<QDateTime>& unlockedUntil() const { return m_unlockedUntil; }
    const std::shared_ptr<SessionTask>& relockTask() const { return m_relockTask; }
    int64_t connectGeneration() const { return m_connectGeneration; }
    bool isReconnecting() const { return m_isReconnecting; }
    int64_t reconnectCount() const { return m_reconnectCount; }
    int64_t reconfigureCount() const { return m_reconfigureCount; }
    const std::optional<QString>& reconnectNotice() const { return m_reconnectNotice; }
    const std::shared_ptr<SessionTask>& reconnectTask() const { return m_reconnectTask; }
    const PGConnectionConfig& config() const { return m_config; }
    const std::shared_ptr<SSHTunnel>& tunnel() const { return m_tunnel; }
    const std::optional<PGConnectionConfig>& effectiveConfig() const { return m_effectiveConfig; }
    /// The MySQL/MariaDB settings the connections were last opened with.
    const std::optional<MySQLConfig>& mysqlConfig() const { return m_mysqlConfig; }
    /// The SQL Server settings the connections were last opened with.
    const std::optional<MSSQLConfig>& mssqlSettings() const { return m_mssqlSettings; }
    /// The MongoDB settings the connections were last opened with.
    const std::optional<MongoConfig>& mongoSettings() const { return m_mongoSettings; }
    /// The Redis settings the connections were last opened with.
    const std::optional<RedisConfig>& redisSettings() const { return m_redisSettings; }
    /// The SSH forwards to a cluster's other nodes (Redis through a tunnel only).
    const std::shared_ptr<RedisNodeForwards>& redisForwards() const { return m_redisForwards; }
    /// The cluster behind the connections; none for anything but a Redis Cluster.
    const std::optional<RedisClusterSummary>& redisCluster() const { return m_redisCluster; }
    const std::shared_ptr<DatabaseConnection>& background() const { return m_background; }
    const std::shared_ptr<DatabaseConnection>& primary() const { return m_primary; }
    const std::shared_ptr<DatabaseConnection>& meta() const { return m_meta; }
    const std::optional<SSHQuestion>& sshQuestion() const { return m_sshQuestion; }
    const std::optional<QString>& sshNotice() const { return m_sshNotice; }
    const std::optional<SSHSecrets>& sshSecrets() const { return m_sshSecrets; }
    const SSHAttempt& sshAttempt() const { return m_sshAttempt; }
    /// Whether a question handler waits for answerPrompt.
    bool isAwaitingSSHAnswer() const { return bool(m_sshAnswer); }
    const std::shared_ptr<SessionTask>& lockedRetry() const { return m_lockedRetry; }
    const std::optional<BuiltinFunctions>& builtinFunctions() const { return m_builtinFunctions; }
    const std::optional<int64_t>& schemaVersion() const { return m_schemaVersion; }
    bool cancelRequested() const { return m_cancelRequested; }
    /// Why the last stop of the primary's statement was refused while the statement goes
    /// on (a Redis script that has written); cleared when a statement starts. A stop that
    /// could not be delivered ends its statement with its own failure instead.
    const std::optional<PGError>& stopRefusal() const { return m_stopRefusal; }

    // ---- Setters called from outside (DatabaseSession.cpp, SessionReconnect.cpp) ----
    /// Notifies only on change.
    void setManualCommit(bool on);
    /// Flips manualCommit in place: always notifies (the command palette).
    void toggleManualCommit();
    /// Notifies only on change; none dismisses the notice.
    void setReconnectNotice(std::optional<QString> notice);
    /// Always notifies.
    void setSSHSecrets(std::optional<SSHSecrets> secrets);
    /// Secrets ssh was given moments ago for this profile's tunnel (the editor's test): the
    /// next tunnel start of that same tunnel, and every further start of it during the
    /// connect that start belongs to (a Redis Cluster's shared tunnel), answer ssh's same
    /// prompts with them, each once per start, before the stored secret or the user; they go
    /// when that connect (or a start outside a connect) ends, whatever its outcome. Replaces
    /// an earlier hand-over.
    void handOverSSHSecrets(SSHHandOver handOver) { m_sshHandOver = std::move(handOver); }
    /// Whether a hand-over waits for its tunnel start.
    bool holdsSSHHandOver() const { return m_sshHandOver.has_value(); }
    /// Replaces how startTunnel reaches ssh; by default it starts ssh and asks ssh's
    /// questions through ask().
    void setTunnelStarter(TunnelStarter starter);
    /// Adopts an opened background connection (set up for its role); always notifies.
    void setBackground(std::shared_ptr<DatabaseConnection> connection);
    /// Replaces the boot-clock sleep of the reconnect back-off and the wake probe's
    /// timer (tests record the waits instead of sitting through them).
    void setSleeper(Sleeper sleeper);
    /// The wake probe's limit; 5 seconds unless a test shortens it.
    void setWakeProbeTimeout(std::chrono::milliseconds timeout);

    // ---- Connecting and disconnecting (SessionConnect.cpp) ----
    /// Brings the session to connected and loads the catalog; every failure ends in state
    /// failed. Returns at once while another connect runs.
    QCoro::Task<void> connect();
    /// connect(); raises reconnectCount when it ends connected.
    QCoro::Task<void> reconnect();
    /// Back to idle at once; connections (primary, meta, background), then the tunnel,
    /// are closed afterwards in that order. A tunnel start under way ends at once (its ssh
    /// and askpass with it) and a question waiting is refused; side sessions are
    /// disconnected too. Keeps catalog, info and modes.
    void disconnect();

    // ---- SSH tunnel and prompts (SessionSSH.cpp) ----
    /// Starts the tunnel of `config` towards the profile's server (MongoDB: its first
    /// host; SQL Server: the host of its settings; an empty host: "localhost"), asking
    /// ssh's questions through the session. The answer the user chose to keep is saved
    /// only once the tunnel is up. Starts go one at a time: a second waits until the first
    /// has ended (two would answer ssh's same prompts from one stored secret). The user's
    /// Cancel of one of its questions ends the start at once, ssh and askpass with it.
    /// Throws PGError connectionFailed "SSH tunnel: …" (a Cancel: "SSH tunnel: " +
    /// SSHTunnel::cancelledSignIn); other failures pass unchanged.
    QCoro::Task<std::shared_ptr<SSHTunnel>> startTunnel(SSHTunnelConfig config, bool controlMaster);
    /// Starts a control-master tunnel for `config` (the Redis Cluster node forwards add
    /// their forwards through it). Holds the session weakly: once it is gone the opener
    /// throws "Not connected".
    using ControlMasterOpener = std::function<QCoro::Task<std::shared_ptr<SSHTunnel>>()>;
    ControlMasterOpener controlMasterOpener(SSHTunnelConfig config);
    /// One question of ssh: a notice lands in sshNotice and is answered "" at once; the
    /// stored secret answers the first secret question of an attempt; everything else
    /// waits for answerPrompt. None refuses. `start` names the tunnel start that asks (as
    /// its handler does): a question of a start that has ended or is being ended (the user
    /// cancelled one of its questions, a disconnect or an edit ends it) is refused at once
    /// and changes nothing, so a late question can never count as the server refusing the
    /// stored secret.
    QCoro::Task<std::optional<QString>> ask(SSHQuestion question,
                                            std::optional<int64_t> start = std::nullopt);
    /// The user's answer (none: dismissed); `remember` keeps a secret answer for saving by
    /// the session that asked (this one or a side session). Dismissing a secret or a
    /// confirmation ends that session's tunnel start under way.
    void answerPrompt(std::optional<QString> answer, bool remember);
    /// Whether the answer to the question shown may be kept: the session that asks it has
    /// SSH secrets to keep it in.
    bool canRememberSSHAnswer() const;
    /// Makes `side`, a session the app opens beside this (window's) session, this session's
    /// side: its SSH, host-key and password questions from ssh are shown as this session's
    /// (sshQuestion, answered through answerPrompt), so that the window that shows this
    /// session's questions shows them; and this session's disconnect disconnects it. Both
    /// are held weakly. A side's own disconnect withdraws its question.
    void adoptSide(const std::shared_ptr<DatabaseSession>& side);
    /// The connection string and password for pg_dump, pg_restore and psql ("Velto " +
    /// `toolWord` as application name); none unless connected to PostgreSQL. The
    /// password never goes into the string.
    std::optional<PGToolConnection> toolConnection(const QString& toolWord) const;

    // ---- Connection loss and reconnect (SessionReconnect.cpp) ----
    /// A loss of both connections (the wake probe reports through the meta's own path).
    /// Does nothing unless connected and no reconnect runs.
    void handleConnectionLost();
    /// After a wake: probes the meta connection ("SELECT 1"; Redis "ECHO velto") and
    /// treats no answer within the limit as its loss. The limit runs only while the probe
    /// has the meta's turn: a meta busy with a long read is not judged lost. The loss
    /// counts when the limit runs out, not when the stuck probe gives up. Never throws.
    QCoro::Task<void> checkAfterWake();
    /// Opens, sets up and swaps in a fresh primary and meta; closes the old ones (and the
    /// background). A disconnect meanwhile closes the fresh pair and returns quietly.
    /// `redisDatabase`: the Redis database the fresh primary is put on before it is swapped
    /// in (the one the user's SELECT left the lost primary on).
    QCoro::Task<void> reopenConnections(std::optional<int64_t> redisDatabase = std::nullopt);
    /// Closes `connections` one after the other, each waited for until its running statement
    /// has let it go (at most a stop's limit): they run through a tunnel about to end.
    QCoro::Task<void> closeBeforeTunnel(QList<std::shared_ptr<DatabaseConnection>> connections);
    /// Puts a fresh Redis primary on `database` (SELECT); a refusal is kept for the notice.
    QCoro::Task<void> restoreRedisDatabase(std::shared_ptr<DatabaseConnection> primary,
                                           int64_t database);
    /// Takes over an edited profile: in place when its connection settings are the same,
    /// else a reconnect with the new settings; a failed reconnect ends in failed with no
    /// connection left open. Never throws.
    QCoro::Task<void> applyEditedProfile(ConnectionProfile profile, PGConnectionConfig config);

    // ---- Catalog (SessionCatalog.cpp; Redis's in RedisSessionRow.cpp) ----
    /// Reads and publishes the catalog (PostgreSQL: the overview, then the details); a
    /// failure lands in catalogError. A load that ends after a newer one has started
    /// publishes nothing and returns once the newest load has ended. Without a meta
    /// connection nothing happens.
    QCoro::Task<void> reloadCatalog(std::optional<Catalog> overview = std::nullopt);
    /// The same, taking the overview from a read that may still be running (a failed
    /// one is read again).
    QCoro::Task<void> reloadCatalog(QFuture<Catalog> overview);
    /// Redis with a meta connection: redisCluster read again from it (none when it is no
    /// cluster); any other session: nothing. Never throws.
    QCoro::Task<void> refreshRedisCluster();
    /// Redis Cluster with a read topology on the meta connection: every node's address, as
    /// that connection dials it, to its node id (a later node with the same address wins).
    /// Empty for every other session. Never throws.
    QCoro::Task<QMap<QString, QString>> clusterNodeIDs();

    // ---- Transaction state (DatabaseSession.cpp) ----
    /// Takes over a report of the primary when it is newer than the applied one.
    void applyTransactionState(const TransactionState& report);
    /// inTransaction or failed.
    bool isInTransaction() const;
    /// An open block counts as ended; back to idle with nothing applied.
    void resetTransactionState();
    /// Records `count` (> 0) ended transactions.
    void recordTransactionEnds(int64_t count);

    // ---- Statements (SessionStatements.cpp) ----
    /// The user's statements on the primary. Throws (before any stream exists) "Not
    /// connected", or, while read-only, the refusal of a text whose statements would lift
    /// the lock; nothing is sent then.
    QueryStream queryStream(const QString& sql, const StatementParameters& parameters,
                            int batchSize);
    /// The user's statements on the primary one after the other, as queryStream sends each,
    /// without a turn of this thread between them (DatabaseConnection::queryBatch); a Stop
    /// stops the one that runs and what follows. Throws as queryStream, for any of them.
    QFuture<BatchOutcome> queryBatch(QList<BatchStatement> statements, BatchCheck check);
    /// A table page on the primary; inside a transaction block a stop does not cancel.
    QueryStream pageStream(const QString& sql, const StatementParameters& parameters,
                           int batchSize);
    /// While read-only, throws the refusal of a text any of whose statements would lift the
    /// lock, or, on PostgreSQL, would write past the server's read-only mode (large objects,
    /// COPY with a program or server file, ALTER SYSTEM): both streams apply it, and text
    /// sent through a held section must ask it first. What the server's mode is after each
    /// statement, the connection checks itself.
    /// Once an unlock has run out and until the lock holds on the primary (an open MySQL
    /// transaction keeps it off), it refuses every text but COMMIT and ROLLBACK.
    void refuseReadOnlyLift(const QString& sql) const;
    /// A read routed to meta, or to the primary inside its section while
    /// readsInsideTransaction.
    QCoro::Task<PGStatementResult> runRead(QString sql, StatementParameters parameters);
    QCoro::Task<PGStatementResult> readQuery(QString sql, StatementParameters parameters);
    /// The primary's live status; none without a primary.
    QCoro::Task<std::optional<PGTransactionStatus>> primaryTransactionStatus();
    /// Reads the primary's tracked state and applies it; never throws (a failed read
    /// leaves the published state as it was).
    QCoro::Task<void> refreshTransactionState();
    /// A statement on the primary; the transaction state is refreshed afterwards.
    QCoro::Task<PGStatementResult> queryOnPrimary(QString sql, StatementParameters parameters);
    /// Commits the change statements on the primary through ChangeCommitter::commit, which
    /// takes the primary's exclusive section and frames them after its live status;
    /// `expected` is the framing the caller showed (none: no expectation). Throws only
    /// CommitFailure, the committer's as it came ("Not connected" without a primary, the
    /// state then untouched); after success or failure on a primary the published
    /// transaction state is read again.
    QCoro::Task<void> executeOnPrimary(QList<ChangeStatement> statements,
                                       std::optional<CommitFraming> expected);
    /// Runs `body(held)` (a callable giving QCoro::Task<T>) in an exclusive section of the
    /// primary.
    template <typename Body>
    auto withExclusivePrimary(Body body) -> QCoro::Task<
        typename std::invoke_result_t<Body&, std::shared_ptr<DatabaseConnection>>::value_type>;
    /// Runs `body(connection)` under the read routing.
    template <typename Body>
    auto routedRead(Body body) -> QCoro::Task<
        typename std::invoke_result_t<Body&, std::shared_ptr<DatabaseConnection>>::value_type>;

    // ---- Metadata, checks and definitions (Session{Server,Checks,Definitions}.cpp) ----
    /// SQL on the meta connection; "Not connected" without one.
    QCoro::Task<PGStatementResult> metaQuery(QString sql, StatementParameters parameters);
    /// A MySQL profile whose server's version text names MariaDB.
    bool isMariaDB() const;
    /// How the primary's session reads its text now, as the server last reported it: a MySQL or
    /// MariaDB session's sql_mode and the server's version, a PostgreSQL session's
    /// standard_conforming_strings; the defaults for every other engine. Never waits.
    SQLModes sqlModes() const;
    /// SQLite: reloads the catalog when the file's schema version differs from the one
    /// the last load recorded. Silent; never throws.
    QCoro::Task<void> checkSchemaVersion();
    /// A message against the value for the column type, or none (the server decides at
    /// commit). Never throws.
    QCoro::Task<std::optional<QString>> validateValue(QString value, QString typeName);
    /// Whether the server reads `typeName` as a type. PostgreSQL asks the meta connection
    /// through the extended protocol, so the text can never carry a second statement;
    /// SQL Server's text must be a type name first. Never throws.
    QCoro::Task<TypeProbe> probeType(QString typeName, std::optional<QString> schema);
    /// The DDL of a relation, a PostgreSQL type, a routine. Throws PGError; an object
    /// gone since the catalog was loaded gives "… no longer exists".
    QCoro::Task<QString> relationDefinition(CatalogRelation relation);
    QCoro::Task<QString> typeDefinition(CatalogType type);
    QCoro::Task<QString> functionDefinition(quint32 oid);

    // ---- Server databases and generated statements (SessionServer.cpp, SessionStructure.cpp) ----
    /// The server's databases (PostgreSQL without templates; SQL Server); others: empty.
    QCoro::Task<QList<ServerDatabase>> listDatabases();
    /// A table design change: settings statements alone before, the change in one
    /// commit (`framing`), clean-up once, then index builds alone, their failures
    /// gathered. MySQL and MongoDB run every statement alone. Throws only CommitFailure,
    /// naming the statement by its position in `statements`.
    QCoro::Task<void> applyStructureChanges(QList<StructureSQL::Statement> statements,
                                            CommitFraming framing);
    /// Generated statements committed on the primary; throws only CommitFailure.
    QCoro::Task<void> applyStatements(QStringList statements,
                                      std::optional<CommitFraming> expected);
    /// Each (SQL, position) in its own exclusive section of the primary, refused with
    /// `refusal` unless the live status is idle. Throws only CommitFailure.
    QCoro::Task<void> runOutsideTransaction(QList<std::pair<QString, int>> items, QString refusal);

    // ---- Background and fresh connections (SessionSide.cpp) ----
    /// The background connection, opened (and set up) when there is none or it dropped;
    /// a dropped one is closed when the new one replaces it.
    QCoro::Task<std::shared_ptr<DatabaseConnection>> backgroundConnection();
    /// The primary while a transaction block is open (not on Redis), else the background
    /// connection.
    QCoro::Task<std::shared_ptr<DatabaseConnection>> sideConnection();
    /// Whether side work and routed reads go inside the primary's open transaction, to see
    /// what it changed. Never on Redis: a MULTI's commands change nothing until EXEC, and
    /// what was sent into it would only be queued there.
    bool readsInsideTransaction() const {
        return m_transactionStatus == PGTransactionStatus::inTransaction && m_primary &&
               m_profile.engine() != DatabaseEngine::redis;
    }
    /// Runs `body(connection)` (a callable giving QCoro::Task<T>, T not void) on the
    /// primary inside its guarded section while readsInsideTransaction (the state is read
    /// again afterwards), else on the background connection.
    template <typename Body>
    auto withSideConnection(Body body) -> QCoro::Task<
        typename std::invoke_result_t<Body&, std::shared_ptr<DatabaseConnection>>::value_type>;
    /// A fresh connection of the session's engine with the settings its connections were
    /// opened with (through the SSH forward where there is one), labelled with the display
    /// name and `suffix`, set up for no role and not locked; the caller owns and closes it.
    /// "Not connected" for an engine without one, or before the settings are known.
    QCoro::Task<std::shared_ptr<DatabaseConnection>> openConnection(QString suffix);

    // ---- Read-only lock (SessionReadOnly.cpp) ----
    /// Locks (true) or unlocks (false) the primary and any background connection; an
    /// unlock of a profile that is read-only by default locks again after `duration`,
    /// on the boot clock.
    QCoro::Task<void> setReadOnly(bool on, std::chrono::seconds duration);

    // ---- Transactions (SessionStatements.cpp) ----
    /// savepoint while inTransaction, else openTransaction in manual-commit mode, else
    /// transaction. Redis: always transaction (its commits wait until a MULTI ends).
    CommitFraming transactionIndicator() const;
    /// BEGIN [ISOLATION LEVEL …] [READ ONLY]; refused while anything but idle.
    QCoro::Task<void> beginTransaction(std::optional<Isolation> isolation, bool readOnly);
    /// COMMIT or ROLLBACK; a commit the server turned into a rollback is rolledBack. Redis:
    /// EXEC or DISCARD of the MULTI a query tab opened (an EXEC that ran nothing because a
    /// watched key changed is rolledBack).
    QCoro::Task<TransactionOutcome> endTransaction(bool commit);
    /// In manual-commit mode, opens a transaction before `statement` unless it must run
    /// outside one or one is open.
    QCoro::Task<void> ensureTransaction(QString statement);

    // ---- Cancelling and explaining (SessionStatements.cpp, DatabaseSession.cpp) ----
    /// Marks a cancel request and cancels what runs on the primary; never waits. A refusal
    /// lands in stopRefusal.
    void cancel();
    void cancelMeta();
    void cancelBackground();
    /// A server-side cancellation the user did not ask for, as a server error with a hint
    /// that names the cause; a statement whose connection the session closed under it (a
    /// reconnect) as "The reconnect stopped this statement." (and the rollback of its
    /// transaction); a lost connection (by kind or SQLSTATE) as notConnected(); any other
    /// error unchanged.
    PGError explainError(const PGError& error) const;

    /// The not-connected failure.
    static PGError notConnected();
    /// Whether the profile opens read-only: its override, else a production environment.
    static bool readOnlyByDefault(const ConnectionProfile& profile);

signals:
    void profileChanged();
    void stateChanged();
    void connectStartedAtChanged();
    void infoChanged();
    void catalogChanged();
    void isLoadingCatalogChanged();
    void catalogErrorChanged();
    void transactionStatusChanged();
    void transactionStartedAtChanged();
    void transactionEndsChanged();
    void appliedTransactionChanged();
    void catalogReflectsTransactionChanged();
    void manualCommitChanged();
    void catalogGenerationChanged();
    void isReadOnlyChanged();
    void unlockedUntilChanged();
    void relockTaskChanged();
    void connectGenerationChanged();
    void isReconnectingChanged();
    void reconnectCountChanged();
    void reconfigureCountChanged();
    void reconnectNoticeChanged();
    void reconnectTaskChanged();
    void configChanged();
    void tunnelChanged();
    void effectiveConfigChanged();
    void mysqlConfigChanged();
    void mssqlSettingsChanged();
    void mongoSettingsChanged();
    void redisSettingsChanged();
    void redisForwardsChanged();
    void redisClusterChanged();
    void backgroundChanged();
    void primaryChanged();
    void metaChanged();
    void sshQuestionChanged();
    void sshNoticeChanged();
    void sshSecretsChanged();
    void sshAttemptChanged();
    void lockedRetryChanged();
    void builtinFunctionsChanged();
    void schemaVersionChanged();
    void cancelRequestedChanged();
    void stopRefusalChanged();
    /// A connection the session still holds found itself lost (the reconnect starts here).
    void connectionLost();

private:
    friend struct SessionEngineRowAccess;

    // Reconnect (SessionReconnect.cpp; heldConnections and the handlers in SessionConnect.cpp).
    /// primary, meta, background: those that are set, in that order.
    QList<std::shared_ptr<DatabaseConnection>> heldConnections() const;
    void handleLoss(bool primaryLost);
    static QCoro::Task<void> reconnectLoop(std::weak_ptr<DatabaseSession> session,
                                           std::shared_ptr<SessionTask> task);
    QCoro::Task<bool> attemptReconnect();
    QCoro::Task<void> reopenMeta();
    std::function<void()> lostHandlerFor(const DatabaseConnection* reporter);
    void installTransactionHandler(const std::shared_ptr<DatabaseConnection>& primary);
    QCoro::Task<void> setUpFresh(std::shared_ptr<DatabaseConnection> connection,
                                 SessionSetup::Role role, bool readOnly);

    // SSH (SessionSSH.cpp).
    /// Withdraws this session's own question (also where its owner shows it) and the notice.
    void clearSSHPrompt();
    QCoro::Task<std::optional<QString>> askUser(SSHQuestion question);
    /// Shows `question` of `asker` (this session or a side) until answerPrompt.
    QCoro::Task<std::optional<QString>> showQuestion(SSHQuestion question,
                                                     std::shared_ptr<DatabaseSession> asker);
    /// Refuses and hides the question shown when `asker` asked it.
    void withdrawQuestion(const DatabaseSession* asker);
    /// Ends the tunnel starts under way and the side sessions (disconnect).
    void endSideWork();
    /// Raises the cancel flag of every tunnel start under way or waiting for its turn.
    void endTunnelStarts();
    /// The user cancelled a question of the current start: it ends at its next poll.
    void declineTunnelStart();

    DatabaseSession(ConnectionProfile profile, PGConnectionConfig config);

    template <typename T, typename Signal>
    void assign(T& field, T value, Signal signal);
    template <typename T, typename Signal>
    void assignAlways(T& field, T value, Signal signal);
    void setState(State state);

    // Connecting (SessionConnect.cpp).
    QCoro::Task<OpenedConnections> openConnections(bool prepareMeta);
    QCoro::Task<std::optional<int>> tunnelPortFor(const SessionEngineRow& row);
    void installCallbacks(const std::shared_ptr<DatabaseConnection>& primary,
                          const std::shared_ptr<DatabaseConnection>& meta);
    void handleConnectionLost(const DatabaseConnection* reporter);
    void failConnect(std::exception_ptr failure);
    /// Closes the connections one after the other, then the node forwards, then stops
    /// the tunnel; never waits.
    static void closeLater(QList<std::shared_ptr<DatabaseConnection>> connections,
                           std::shared_ptr<SSHTunnel> tunnel,
                           std::shared_ptr<RedisNodeForwards> forwards = nullptr);
    static QCoro::Task<void> closeInOrder(QList<std::shared_ptr<DatabaseConnection>> connections,
                                          std::shared_ptr<SSHTunnel> tunnel,
                                          std::shared_ptr<RedisNodeForwards> forwards = nullptr);
    /// The Redis steps of opening through a tunnel: the forwards (replaced when the
    /// tunnel is new) and the forwarder that reaches the cluster's other nodes by them.
    RedisForwarder prepareRedisForwards(const QString& seedKey, bool newTunnel);

    // Catalog (SessionCatalog.cpp).
    /// Both reloadCatalog forms: the start and finish every engine's load shares.
    QCoro::Task<void> loadCatalog(std::optional<QFuture<Catalog>> overview);
    QCoro::Task<void> loadPostgresCatalog(CatalogLoadRun run);
    QCoro::Task<void> loadSQLiteCatalog(CatalogLoadRun run);
    QCoro::Task<void> loadMySQLCatalog(CatalogLoadRun run);
    QCoro::Task<void> loadMSSQLCatalog(CatalogLoadRun run);
    QCoro::Task<void> loadRedisCatalog(CatalogLoadRun run); // RedisSessionRow.cpp
    /// On the meta connection, then the field numbers for every MongoDB connection
    /// (MongoSessionRow.cpp).
    QCoro::Task<void> loadMongoCatalog(CatalogLoadRun run);
    /// One read of the whole catalog, one publish, then the column numbers for the
    /// connections (MySQL, SQL Server).
    QCoro::Task<void> loadNumberedCatalog(
        CatalogLoadRun run,
        std::function<QCoro::Task<Catalog>(std::shared_ptr<DatabaseConnection>)> loader);
    /// Hands the catalog's column numbers (names lower-cased) to the session's MySQL and
    /// SQL Server connections, each on its own queue; never fails.
    QCoro::Task<void> shareColumnNumbers(std::shared_ptr<const Catalog> catalog);
    bool isLatestLoad(const CatalogLoadRun& run) const;
    void publishCatalog(const CatalogLoadRun& run, Catalog catalog, bool reflectsTransaction);
    /// Makes `catalog` current with its listing (made with it, or null) and raises the
    /// generation; the catalog it replaces is let go off the main thread.
    void installCatalog(std::shared_ptr<const Catalog> catalog,
                        std::shared_ptr<const CatalogListing> listing);
    void finishCatalogLoad(const CatalogLoadRun& run, bool succeeded);
    void failCatalogLoad(const CatalogLoadRun& run, std::exception_ptr failure);
    void scheduleLockedRetry();

    // Read-only (SessionReadOnly.cpp).
    QCoro::Task<void> switchConnections(bool on);
    void applyReadOnlyFields(bool on, std::chrono::seconds duration);
    static QCoro::Task<void> relockAfter(std::weak_ptr<DatabaseSession> session,
                                         std::shared_ptr<SessionTask> task,
                                         std::chrono::seconds duration);
    QCoro::Task<void> relock(std::shared_ptr<SessionTask> task);
    /// While the lock is back but not yet in force on the primary: the refusal of `sql`
    /// (of anything when null) unless it only commits or rolls back.
    std::optional<PGError> relockPendingRefusal(const QString* sql) const;
    /// Relocks at once when a transaction end was what the pending lock waited for.
    void relockAfterTransactionEnd();

    // Background (SessionSide.cpp).
    QCoro::Task<std::shared_ptr<DatabaseConnection>> openBackground();

    // Statements (SessionStatements.cpp).
    static QCoro::Task<PGStatementResult> queryBody(std::shared_ptr<DatabaseConnection> connection,
                                                    QString sql, StatementParameters parameters);
    void refreshLater();
    static QCoro::Task<void> cancelQuietly(std::shared_ptr<DatabaseConnection> connection);
    static QCoro::Task<void> cancelPrimary(std::weak_ptr<DatabaseSession> weak,
                                           std::shared_ptr<DatabaseConnection> primary);

    ConnectionProfile m_profile;
    State m_state;
    std::optional<BootInstant> m_connectStartedAt;
    std::optional<PGSessionInfo> m_info;
    std::shared_ptr<const Catalog> m_catalog;
    mutable std::shared_ptr<const CatalogListing> m_catalogListing;
    mutable std::shared_ptr<const Catalog> m_catalogListingOf; ///< the catalog it lists
    bool m_isLoadingCatalog = false;
    std::optional<QString> m_catalogError;
    PGTransactionStatus m_transactionStatus = PGTransactionStatus::idle;
    std::optional<QDateTime> m_transactionStartedAt;
    int64_t m_transactionEnds = 0;
    TransactionState m_appliedTransaction;
    bool m_catalogReflectsTransaction = false;
    bool m_manualCommit = false;
    int64_t m_catalogGeneration = 0;
    bool m_isReadOnly = false;
    std::optional<QDateTime> m_unlockedUntil;
    std::shared_ptr<SessionTask> m_relockTask;
    int64_t m_connectGeneration = 0;
    bool m_isReconnecting = false;
    int64_t m_reconnectCount = 0;
    int64_t m_reconfigureCount = 0;
    std::optional<QString> m_reconnectNotice;
    std::shared_ptr<SessionTask> m_reconnectTask;
    PGConnectionConfig m_config;
    std::shared_ptr<SSHTunnel> m_tunnel;
    std::optional<PGConnectionConfig> m_effectiveConfig;
    std::optional<MySQLConfig> m_mysqlConfig;
    std::optional<MSSQLConfig> m_mssqlSettings;
    std::optional<MongoConfig> m_mongoSettings;
    std::optional<RedisConfig> m_redisSettings;
    std::shared_ptr<RedisNodeForwards> m_redisForwards;
    std::optional<RedisClusterSummary> m_redisCluster;
    std::shared_ptr<DatabaseConnection> m_background;
    std::shared_ptr<DatabaseConnection> m_primary;
    std::shared_ptr<DatabaseConnection> m_meta;
    std::optional<SSHQuestion> m_sshQuestion;
    std::optional<QString> m_sshNotice;
    std::optional<SSHSecrets> m_sshSecrets;
    std::shared_ptr<SessionTask> m_lockedRetry;
    std::optional<BuiltinFunctions> m_builtinFunctions;
    std::optional<int64_t> m_schemaVersion;
    bool m_cancelRequested = false;
    std::optional<PGError> m_stopRefusal;

    SSHAttempt m_sshAttempt;
    std::optional<SSHHandOver> m_sshHandOver; ///< waits for the next tunnel start
    std::optional<SSHHandOver> m_sshHanded;   ///< what the running start may still take
    std::shared_ptr<QPromise<std::optional<QString>>> m_sshAnswer; ///< the waiting question
    std::weak_ptr<DatabaseSession> m_sshAsker; ///< who asked the question shown (this or a side)
    std::optional<SSHHandOver> m_sshHandOverInUse; ///< taken by a start; serves its connect
    int m_connectsRunning = 0;                     ///< connect() calls under way
    QList<std::shared_ptr<std::atomic<bool>>> m_tunnelStarts; ///< cancel flags of starts
    std::shared_ptr<QPromise<void>> m_tunnelStartEnded;       ///< set while a start holds the turn
    std::shared_ptr<std::atomic<bool>> m_tunnelStartCancel;   ///< that start's cancel flag
    int64_t m_tunnelStartNumber = 0;        ///< raised by every start; its questions are current
    bool m_sshDeclined = false;             ///< the user cancelled a question of that start
    std::weak_ptr<DatabaseSession> m_owner; ///< asks its questions there
    QList<std::weak_ptr<DatabaseSession>> m_sides; ///< disconnected with this

    TunnelStarter m_tunnelStarter;
    Sleeper m_sleeper;
    std::chrono::milliseconds m_wakeProbeTimeout{5000};
    bool m_relockPending = false;      ///< the unlock ran out; the primary is not locked yet
    bool m_primaryLost = false;        ///< the running reconnect must replace the primary
    bool m_transactionWasOpen = false; ///< noted when the primary's loss was handled
    /// Set by a reconnect whose fresh Redis primary couldn't be put back on the user's
    /// database: what the notice adds.
    std::optional<QString> m_databaseNotRestored;
    int m_editsRunning = 0;   ///< applyEditedProfile reconnects under way
    int64_t m_editTicket = 0; ///< raised by every such reconnect; the latest decides
    QList<const DatabaseConnection*> m_editReplacing; ///< what those reconnects replace
    std::optional<bool> m_lossDuringEdit; ///< a fresh connection lost meanwhile (primary?)
    int64_t m_reopenTicket = 0;           ///< raised by every reopen; only the latest swaps
    int64_t m_catalogLoadTicket = 0;      ///< raised by every load; only the latest publishes
};

// ---- Templates ----

// A write that equals the stored value is stored silently.
template <typename T, typename Signal>
void DatabaseSession::assign(T& field, T value, Signal signal) {
    if (field == value) {
        field = std::move(value);
        return;
    }
    field = std::move(value);
    emit(this->*signal)();
}

template <typename T, typename Signal>
void DatabaseSession::assignAlways(T& field, T value, Signal signal) {
    field = std::move(value);
    emit(this->*signal)();
}

template <typename Body>
auto DatabaseSession::withExclusivePrimary(Body body) -> QCoro::Task<
    typename std::invoke_result_t<Body&, std::shared_ptr<DatabaseConnection>>::value_type> {
    auto self = shared_from_this();
    std::shared_ptr<DatabaseConnection> primary = m_primary;
    if (!primary) {
        throw notConnected();
    }
    co_return co_await primary->withExclusiveSection(std::move(body));
}

template <typename Body>
auto DatabaseSession::withSideConnection(Body body) -> QCoro::Task<
    typename std::invoke_result_t<Body&, std::shared_ptr<DatabaseConnection>>::value_type> {
    auto self = shared_from_this();
    if (readsInsideTransaction()) {
        std::shared_ptr<DatabaseConnection> primary = m_primary;
        std::exception_ptr failure;
        std::optional<
            typename std::invoke_result_t<Body&, std::shared_ptr<DatabaseConnection>>::value_type>
            result;
        try {
            auto running = primary->performExclusively(std::move(body));
            result.emplace(co_await running);
        } catch (...) {
            failure = std::current_exception();
        }
        refreshLater();
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return std::move(*result);
    }
    auto opening = backgroundConnection();
    std::shared_ptr<DatabaseConnection> background = co_await std::move(opening);
    co_return co_await body(std::move(background));
}

template <typename Body>
auto DatabaseSession::routedRead(Body body) -> QCoro::Task<
    typename std::invoke_result_t<Body&, std::shared_ptr<DatabaseConnection>>::value_type> {
    auto self = shared_from_this();
    if (readsInsideTransaction()) {
        std::shared_ptr<DatabaseConnection> primary = m_primary;
        co_return co_await primary->performExclusively(std::move(body));
    }
    if (std::shared_ptr<DatabaseConnection> meta = m_meta) {
        co_return co_await body(std::move(meta));
    }
    throw notConnected();
}

} // namespace velto
