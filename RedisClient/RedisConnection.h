#pragma once

// The engine connection for servers that speak RESP (Redis, Valkey and compatible
// servers): one socket on the shared wire transport, RESP3 with a RESP2 fallback, and
// every statement text read one command per line. Turns, streams, exclusive sections
// and transaction tracking are the shared ConnectionActor's; this class adds the
// handshake, the command checks and read-only guard, MULTI tracking, the reply shapes,
// subscriptions and MONITOR, and cancel.
//
// Hazards:
// - Reads block the connection's queue ("velto.redis." + label) while the server thinks;
//   a stop reaches a busy connection only through its RunControl and the transport's
//   wake pipe, never through the queue.
// - Stopping a blocked command or a script opens a short-lived second connection
//   (CLIENT UNBLOCK, SCRIPT KILL / FUNCTION KILL) to the server last reached; a plain
//   command is left to finish for a grace period and its socket is then dropped (the
//   connection reopens itself, and an open MULTI block is lost with the old socket).
// - Read-only mode is enforced by the client before sending; a command missing from every
//   list counts as a write.
// - A text beginning with SUBSCRIBE, PSUBSCRIBE, SSUBSCRIBE or MONITOR holds the
//   connection until it is stopped; the commands after it are not run (a notice says so).
// - The database and MULTI state follow the server's replies (QUEUED, EXEC's array or nil,
//   EXECABORT, RESET); a reply that doesn't settle them is followed by asking the server
//   from a short-lived second connection. While a MULTI is open every typed operation (the
//   key browse's, a commit's SELECT) is refused with userHoldRefusal before anything is
//   sent: the server would queue it in the user's transaction.

#include "RedisClient/RedisConfig.h"
#include "RedisClient/RedisShape.h"
#include "RedisClient/RunControl.h"
#include "RedisClient/cluster/ClusterReplies.h"
#include "RedisClient/cluster/ClusterRoute.h"
#include "RedisClient/cluster/ClusterState.h"
#include "RedisClient/protocol/RESPReader.h"
#include "RedisClient/protocol/RedisCommand.h"
#include "RedisClient/protocol/RedisCommandTable.h"

#include "ClientCore/ConnectionActor.h"

#include <QFuture>
#include <QList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velto {

class WireTransport;

class RedisConnection : public ConnectionActor {
public:
    enum class Role { root, node };

    /// The read-only switch; shared by the connections of one family.
    struct LockState {
        std::atomic<bool> value{false};
    };

    /// Opens a root connection and signs in; the connect error is thrown unchanged.
    static QFuture<std::shared_ptr<RedisConnection>> open(RedisConfig config, QString label);

    ~RedisConnection() override;

    /// Cancels whatever runs now (a subscription is left with RESET, a blocked command
    /// released, a script killed; errors dropped), then shuts down once the run has ended.
    QFuture<void> close() override;

    // ---- Typed operations; each takes the turn (held: the caller's held connection or null) ----

    /// One command as an exclusive run; an error reply is thrown.
    QFuture<RedisValue> command(QList<RedisArgument> arguments,
                                const DatabaseConnection* held = nullptr);
    /// Several commands as one exclusive run (one write); error replies are returned.
    QFuture<QList<RedisValue>> commands(QList<QList<RedisArgument>> commands,
                                        const DatabaseConnection* held = nullptr);
    /// Makes batch `stage` (from 0) from the replies of the one before (none for the
    /// first); an empty batch ends the run. Runs on the connection's thread.
    using NextBatch = std::function<QList<QList<RedisArgument>>(qsizetype stage,
                                                                const QList<RedisValue>& replies)>;
    /// Batches that depend on each other's replies, each as commands() runs it, in one
    /// turn: one hand-off for the lot, and the commands are made on the thread that sends
    /// them. The replies of each batch, in order.
    QFuture<QList<QList<RedisValue>>> batches(NextBatch next,
                                              const DatabaseConnection* held = nullptr);
    struct ScanStep {
        QString cursor;
        QList<RedisArgument> keys;
    };
    /// The cursor and keys of a SCAN reply that is no error reply; any other shape
    /// throws internal "The server’s reply to SCAN couldn’t be read.".
    static ScanStep readScanStep(const RedisValue& reply);
    /// One SCAN step.
    QFuture<ScanStep> scan(QString cursor, std::optional<QString> pattern, int64_t count,
                           std::optional<QString> type, const DatabaseConnection* held = nullptr);
    /// SELECT as an exclusive run.
    QFuture<void> select(int64_t database, const DatabaseConnection* held = nullptr);
    /// EXEC (`exec`) or DISCARD of the transaction a query tab opened, as an exclusive run
    /// with the read-only check: true when EXEC ran the queued commands, false when the
    /// server aborted it (a watched key changed) or it was discarded. An error reply is
    /// thrown (EXECABORT among them).
    QFuture<bool> endTransaction(bool exec, const DatabaseConnection* held = nullptr);
    /// The logical database before, and SELECT `database` when it is another one, in one
    /// turn. A failed SELECT is thrown.
    QFuture<int64_t> switchDatabase(int64_t database, const DatabaseConnection* held = nullptr);
    /// Gives the connection up as lost (the lost-connection handler runs), to be opened
    /// again on `database`: for a connection that couldn't be switched back to it.
    QFuture<void> dropAsLost(int64_t database, const DatabaseConnection* held = nullptr);
    /// One command that ends another client (CLIENT KILL ID, CLIENT UNBLOCK): it passes the
    /// read-only lock; anything else is refused. An error reply is thrown.
    QFuture<RedisValue> endClient(QList<RedisArgument> arguments,
                                  const DatabaseConnection* held = nullptr);
    /// One command on the node at `node` (host:port; the reached node when absent or on a
    /// standalone server). A node the cluster's layout doesn't name is refused; with
    /// `ending` only CLIENT KILL ID and CLIENT UNBLOCK run, and they pass the read-only
    /// lock. An error reply is thrown; a redirect is not followed.
    QFuture<RedisValue> commandOnNode(std::optional<QString> node, QList<RedisArgument> arguments,
                                      bool ending, const DatabaseConnection* held = nullptr);
    /// CLIENT KILL ID n (four words) or CLIENT UNBLOCK n [TIMEOUT|ERROR], n all digits.
    static bool endsAClient(const QList<RedisArgument>& arguments);
    /// The address the connection last reached, as host:port ([v6]:port).
    QString reachedAddress() const;

    /// Whether the connection still answers: true at once when it was heard from within
    /// `idle` or a MULTI block is open, else one PING (an error reply counts as an
    /// answer); a failure closes the transport and answers false.
    QFuture<bool> checkAlive(std::chrono::milliseconds idle,
                             const DatabaseConnection* held = nullptr);

    /// What set-up learned of the server.
    QFuture<RedisServerInfo> serverInfo();
    /// The selected database number.
    QFuture<int64_t> currentDatabase();
    /// The server's id of this client (any thread); 0 while unknown.
    int64_t clientID() const { return m_clientID.load(); }
    /// Whether the connection holds a cluster state (any thread).
    bool isCluster() const { return m_isCluster.load(); }

    /// What a query tab holds the connection with, so that Velto's own work (a key browse,
    /// a commit, a typed command) must not run on it now.
    enum class UserHold {
        transaction, ///< a MULTI the server has open: anything sent would be queued in it
        listening    ///< SUBSCRIBE, PSUBSCRIBE, SSUBSCRIBE or MONITOR until it's stopped
    };
    /// The refusal of Velto's own work while `hold` lasts; nothing was sent or queued.
    static PGError userHoldRefusal(UserHold hold);
    /// The hold an error is the refusal of; none for any other error.
    static std::optional<UserHold> userHold(const PGError& error);
    /// Whether a statement run listens on the connection now (any thread).
    bool isListening() const { return m_listening.load(); }
    /// The address by which this connection reaches a node of the layout: its endpoint
    /// (else the seed host) and its TLS or plain port as the connection uses TLS (any thread).
    QString addressOfNode(const RedisClusterTopology::Node& node) const;
    /// A copy of the cluster state; none for a standalone server.
    QFuture<std::optional<ClusterState>> clusterState();
    /// The distinct slot owners in slot order; empty without a cluster state.
    QFuture<QStringList> clusterPrimaryAddresses();

    struct KeyListing {
        QList<RedisArgument> keys;
        bool more = false; ///< keys were left out (the limit was reached)
        bool operator==(const KeyListing&) const = default;
    };
    /// Lists keys with SCAN … COUNT 1000 until `limit` keys are held: on a standalone
    /// server over its database, on a cluster over every primary at once. `sampling`
    /// splits the limit between the primaries by their DBSIZE; either way at most `limit`
    /// keys come back. Any node's failure fails the whole listing.
    QFuture<KeyListing> scanKeys(std::optional<QString> pattern, std::optional<QString> type,
                                 int64_t limit, bool sampling,
                                 const DatabaseConnection* held = nullptr);
    /// One command on every primary (and the healthy replicas with `replicas`): each
    /// node's reply in slot order, then the replicas by address; a node that can't be
    /// reached has an error reply in its place. On a standalone server the one reply,
    /// under this connection's address. Fails only when this connection's own part fails.
    /// With `answerWithin`, a node that hasn't answered by then gets an error reply in its
    /// place and a short cool-down, and replicas the cluster marks failed are asked too.
    QFuture<NodeReplies>
    commandOnEveryNode(QList<RedisArgument> arguments, bool replicas,
                       const DatabaseConnection* held = nullptr,
                       std::optional<std::chrono::milliseconds> answerWithin = std::nullopt);
    /// DBSIZE of every primary added up (the one server's DBSIZE on a standalone server).
    /// A node that can't answer fails it; a sum past 64 bits fails it too.
    QFuture<int64_t> keyCount(const DatabaseConnection* held = nullptr);
    const RedisConfig& config() const { return m_config; }
    const std::shared_ptr<RedisCommandTable>& commandTable() const { return m_commands; }

    /// Cancels run `run` (or, with `current`, whatever runs now) from any thread but the
    /// connection's own; may block for the side connection. Throws what a script kill throws.
    void cancelRun(std::optional<int64_t> run, bool current);

    /// How long a plain command may run after a stop before its socket is dropped.
    static constexpr std::chrono::milliseconds dropGrace{3000};

protected:
    friend class ConnectionActor;
    RedisConnection(RedisConfig config, QString label, Role role,
                    std::shared_ptr<RedisCommandTable> table, std::shared_ptr<LockState> lockState);

    QCoro::Task<void> executeText(const QString& sql, const StatementParameters& parameters,
                                  int batchSize, QueryEventSink& sink) override;
    bool statementStartsInTransaction() override;
    void interruptStoppedRun(int64_t runID) override;
    std::function<void()> silentCanceller() override;
    void sendCancelRequest(int64_t runID) override;
    void closeForStop(int64_t runID) override;
    void closeServerConnection() override;
    bool connectionUsable() override;
    PGTransactionStatus liveTransactionStatus() override;
    std::optional<PGTransactionStatus> settledTransactionStatus() override;
    std::optional<PGSessionInfo> currentSessionInfo() override { return m_info; }
    QCoro::Task<void> applyReadOnly(bool on) override;
    bool readOnlyMode() override { return m_lockState->value.load(); }
    bool guardNeeded() override { return false; }
    GuardStatements guardStatements() const override;

private:
    struct Link;
    struct Multi {
        QList<QList<RedisArgument>> queued;
        bool failed = false;
        bool refused = false;
    };

    // Set-up (RedisConnectionSetup.cpp).
    void connect(const RedisConfig& config, bool quick);
    void handshake(bool quick);
    void learnServer(const RedisConfig& config);
    void signIn();
    void reopen();

    // Exchanges (RedisConnectionRuns.cpp).
    bool hasOpenTransport() const;
    QList<RedisValue> roundTrip(const QList<QList<RedisArgument>>& commands);
    RedisValue readReply();
    QList<RedisValue> exchange(RunControl::Activity activity, const QString& killWord, int64_t run,
                               const QList<RedisCommand>& commands);
    template <typename F>
    auto guardedRun(RunControl::Activity activity, const QString& killWord, int64_t run, F work)
        -> decltype(work());
    QList<RedisValue> performExclusive(const QList<RedisCommand>& commands,
                                       std::optional<int64_t> run, bool enforceReadOnly = true);
    std::pair<RunControl::Activity, QString>
    classifyActivity(const QList<RedisCommand>& commands) const;
    std::exception_ptr handleRunError(std::exception_ptr error);
    void markLost();
    PGError replyError(const QString& text) const;
    /// SELECT inside the turn.
    void selectNow(int64_t database);

    // Checks and tracking (RedisConnectionChecks.cpp).
    void checkCommand(const RedisCommand& command, bool streaming, bool readOnly);
    bool isWrite(const RedisCommand& command);
    std::optional<RedisCommandInfo> info(const RedisCommand& command);
    void track(const RedisCommand& command, const RedisValue& reply);
    /// What a command that EXEC ran did to the session (SELECT, HELLO, AUTH), by its reply.
    void trackEffect(const RedisCommand& command, const RedisValue& reply);
    /// After a reply that left the session's state in doubt (m_stateInDoubt), once the
    /// exchange has ended: the server's own db= and multi= of this client, asked from a
    /// second connection (on this one CLIENT INFO would be queued in the MULTI it asks
    /// about). When it can't be asked, the MULTI is taken as open.
    void settleStateInDoubt();
    void discardTransaction();
    /// Throws userHoldRefusal(transaction) while a MULTI is open: for every typed
    /// operation, which is Velto's own work and never the user's.
    void refuseInsideTransaction() const;

    // Statement runs (RedisStatementRun.cpp).
    QCoro::Task<bool> runCommand(const RedisCommand& command, int batchSize, int64_t run,
                                 QueryEventSink& sink);
    /// Sends one command of a statement in the run's registration (ASKING before it with
    /// `asking`) and reads its reply as readStatementReply does; an UNSUBSCRIBE's
    /// confirmations are read and completed here. The reply when nothing was yielded for it.
    QCoro::Task<std::optional<RedisValue>> sendStatementCommand(const RedisCommand& command,
                                                                bool asking, int batchSize,
                                                                int64_t run, QueryEventSink& sink);
    /// Reads the reply to a statement's command: pushes before it become notices (the
    /// first pushLimit), and a top-level aggregate that a statement shows as rows streams
    /// into `sink` (nothing is returned). Any other reply is tracked and returned, an
    /// error reply included, for the caller to shape or follow.
    QCoro::Task<std::optional<RedisValue>> readStatementReply(const RedisCommand& command,
                                                              int batchSize, QueryEventSink& sink);
    /// The rest of a top-level aggregate reply (counted or streamed) as rows in batches,
    /// waiting for room between them; a nested element is a cell of its text cut at
    /// cellTextBytes, so memory follows the batch, not the reply.
    QCoro::Task<void> streamAggregate(const RedisCommand& command, RESPReader::Aggregate kind,
                                      std::optional<int64_t> count, std::optional<RowLayout> layout,
                                      int batchSize, QueryEventSink& sink);
    QCoro::Task<void> yieldEvents(const ShapedReply& reply, int batchSize, QueryEventSink& sink);
    /// Shared by the listeners of one run on several nodes: the columns go out once.
    struct ColumnsSent {
        std::mutex lock;
        bool sent = false;
    };
    struct ListenOptions {
        std::optional<QList<PGColumn>> columns;   ///< instead of the command's own
        std::shared_ptr<ColumnsSent> columnsSent; ///< none: this run yields its columns
        std::optional<QString> nodeLabel;         ///< MONITOR rows and error lines name it
        bool completes = true;                    ///< yields the completion itself
        std::function<bool()> stopped;            ///< the owning stream's stop; none: own
    };
    /// Listens until left with RESET; the number of rows made.
    QCoro::Task<int64_t> listen(const RedisCommand& command, int batchSize, int64_t run,
                                QueryEventSink& sink, ListenOptions options);
    // Client-side transactions of a cluster (cluster/RedisClusterTransactions.cpp).
    QList<RedisArgument> keysOf(const RedisCommand& command,
                                const std::optional<RedisCommandInfo>& entry);
    QList<RedisValue> pinAndSend(const RedisCommand& command, int64_t slot, const QByteArray& key,
                                 const QList<RedisCommand>& prefix, int64_t run);
    QList<RedisValue> runOnPin(const QList<RedisCommand>& batch, int64_t run);
    void releasePin();
    PGError nodeBrokeError(const QString& address);
    void resetTransaction();
    /// Before RESET: lets go of a pinned node and ends the MULTI.
    void settlePin();
    /// MULTI, WATCH, UNWATCH, DISCARD, EXEC and every command inside MULTI on a cluster.
    RedisValue runClusterCommand(const RedisCommand& command, int64_t run);
    RedisValue execTransaction(const RedisCommand& command, int64_t run);
    RedisValue queueInTransaction(const RedisCommand& command, int64_t run);
    RedisValue settleQueuedReply(const RedisCommand& command, const RedisValue& reply);

    // Listening on cluster nodes for a root run (cluster/RedisClusterListening.cpp).
    QFuture<int64_t> listenForRoot(const RedisCommand& command, int batchSize, int64_t run,
                                   std::shared_ptr<QueryEventSink> sink, ListenOptions options);
    static QCoro::Task<int64_t> nodeListenTask(std::shared_ptr<RedisConnection> self,
                                               QCoro::Task<Turn> turnTaken, RedisCommand command,
                                               int batchSize, int64_t run,
                                               std::shared_ptr<QueryEventSink> sink,
                                               ListenOptions options);
    /// Waits for every listener of the run; the first failure stops the others.
    int64_t awaitListeners(const QList<std::pair<QString, std::shared_ptr<RedisConnection>>>& nodes,
                           const RedisCommand& command, int batchSize, int64_t run,
                           QueryEventSink& sink, const ListenOptions& options);
    QCoro::Task<void> monitorPrimaries(const RedisCommand& command, int batchSize, int64_t run,
                                       QueryEventSink& sink);
    QCoro::Task<void> subscribeSharded(const RedisCommand& command, int batchSize, int64_t run,
                                       QueryEventSink& sink);
    /// Whether the consumer of the run has stopped: this connection's own, or the root's
    /// while a node reads a reply for it.
    bool stopped() const;
    /// Ends a statement run's registration: back to idle, wake pipe drained; a dropped
    /// socket is reopened and reported as "Cancelled", a failure rethrown.
    void endRegistration(bool dropped, std::exception_ptr failure);

    // Cluster: layout, node connections, redirects, batches (cluster/RedisClusterConnection.cpp).
    struct NodeOutcome {
        std::shared_ptr<RedisConnection> connection;
        std::exception_ptr error;
    };
    struct Piece {
        qsizetype index = 0;
        RedisCommand command;
        std::optional<int64_t> slot;
    };
    struct Delegation {
        int64_t token = 0;
        int64_t run = 0;
        std::shared_ptr<RedisConnection> node;
    };
    QString seedHost() const;
    void readTopology();
    void probeSlotOwners(ClusterState& state);
    void refreshTopology(bool force);
    bool reconnectToCluster();
    QHash<QString, NodeOutcome> ensureNodeConnections(const QStringList& addresses);
    std::shared_ptr<RedisConnection> nodeConnection(const QString& address);
    static std::shared_ptr<RedisConnection>
    openNode(const QString& address, const std::optional<RedisClusterTopology::Node>& expected,
             const RedisConfig& root, const QString& seedHost, bool throughSeedHost,
             const QString& label, std::shared_ptr<RedisCommandTable> table,
             std::shared_ptr<LockState> lockState, bool* reachedThroughSeedHost);
    void closeNodeConnections();
    ClusterRoute routeCommand(const RedisCommand& command);
    QList<RedisValue> delegatedExchange(int64_t run, const QString& address,
                                        const std::shared_ptr<RedisConnection>& node,
                                        const QList<RedisCommand>& commands);
    QFuture<QList<RedisValue>> startDelegated(const QList<RedisCommand>& commands, int64_t run);
    QList<RedisValue> runOnOwnLink(const QList<RedisCommand>& commands, int64_t run);
    QList<RedisValue> runOnNode(const QList<RedisCommand>& commands,
                                const std::optional<QString>& address, int64_t run, bool asking);
    RedisValue runFollowingRedirects(const RedisCommand& command, int64_t slot, bool keyless,
                                     std::optional<QString> address, int64_t run,
                                     QList<PGNotice>& notices,
                                     std::optional<RedisValue> firstReply);
    /// One command's way to the node that answers it: where it goes next and how often it
    /// was redirected or tried again. The attempts are the caller's; the rules are here.
    struct RedirectWalk {
        int64_t slot = -1;
        bool keyless = true;
        int64_t run = 0;
        std::optional<QString> target; ///< none: the own link
        bool asking = false;
        int redirects = 0;
        int retries = 0;
        std::chrono::milliseconds delay{50};
        /// A read, sent again after its node's connection broke: whatever the node did,
        /// nothing changed.
        bool repeatable = false;
    };
    RedirectWalk startWalk(int64_t slot, bool keyless, std::optional<QString> address,
                           int64_t run) const;
    void chooseAgain(RedirectWalk& walk) const;
    /// After an attempt that threw: true when the walk tries again (after its wait).
    bool walkOnAfterFailure(RedirectWalk& walk, std::exception_ptr failure);
    /// After an attempt's reply: the walk's final reply, or nothing when it goes on to
    /// walk.target (a redirect, with its notice, or a retry after its wait).
    std::optional<RedisValue> settleReply(RedirectWalk& walk, const RedisValue& reply, bool first,
                                          QList<PGNotice>& notices);
    /// runFollowingRedirects for a statement: each attempt sends the command as a
    /// standalone statement does (sendStatementCommand) on the link or node connection
    /// it goes to, so a top-level aggregate streams into `sink` as rows, after the notices
    /// gathered so far, and nothing is returned. Otherwise the final reply.
    QCoro::Task<std::optional<RedisValue>>
    streamFollowingRedirects(const RedisCommand& command, int64_t slot, bool keyless,
                             std::optional<QString> address, int64_t run, QList<PGNotice>& notices,
                             int batchSize, QueryEventSink& sink);
    /// On a node connection, for the root's run: sendStatementCommand in this node's turn,
    /// yielding into `sink` from this node's queue; `rootStopped` is the root run's stop.
    QFuture<std::optional<RedisValue>> statementReplyForRoot(RedisCommand command, bool asking,
                                                             int batchSize, int64_t run,
                                                             std::shared_ptr<QueryEventSink> sink,
                                                             std::function<bool()> rootStopped);
    static QCoro::Task<std::optional<RedisValue>>
    nodeStatementTask(std::shared_ptr<RedisConnection> self, QCoro::Task<Turn> turnTaken,
                      RedisCommand command, bool asking, int batchSize, int64_t run,
                      std::shared_ptr<QueryEventSink> sink, std::function<bool()> rootStopped);
    QList<RedisValue> runClusterBatch(const QList<RedisCommand>& commands, int64_t run);
    QList<RedisValue> runPipelined(const QList<RedisCommand>& commands, int64_t run,
                                   QList<PGNotice>& notices);
    void sendPieces(const QList<std::pair<qsizetype, ClusterRoute>>& pending,
                    const QList<RedisCommand>& commands, QList<RedisValue>& results, int64_t run,
                    QList<PGNotice>& notices);
    /// One command of a statement on a cluster; false when the normal path should run it.
    QCoro::Task<bool> runClusterStatementCommand(const RedisCommand& command, int batchSize,
                                                 int64_t run, QueryEventSink& sink);

    // Cluster commands: fan-out, walks, merged replies (cluster/RedisClusterCommands.cpp).
    struct RouteReply {
        RedisValue reply;
        std::optional<NodeReplies> nodes; ///< every-node replies kept apart
    };
    int64_t registerDelegation(int64_t run, const std::shared_ptr<RedisConnection>& node);
    void dropDelegation(int64_t token);
    NodeReplies runOnEveryNode(const RedisCommand& command, bool replicas, int64_t run,
                               std::optional<std::chrono::milliseconds> answerWithin = {});
    RedisValue randomKey(int64_t run);
    RedisValue clusterScan(const RedisCommand& command, int64_t run);
    RouteReply runByRoute(const RedisCommand& command, const ClusterRoute& route, int64_t run,
                          QList<PGNotice>& notices);
    KeyListing listKeys(const std::optional<QString>& pattern, const std::optional<QString>& type,
                        int64_t limit, bool sampling);
    void waitBeforeRetry(std::chrono::milliseconds delay, int64_t run);

    // Cancel (RedisCancel.cpp).
    /// A quick connection to the server last reached, not yet connected: the caller
    /// connects it (sign-in only), and every read of it is bounded.
    std::shared_ptr<RedisConnection> openSideConnection(const QString& label) const;
    void releaseBlocked(const RunControl::State& seen);
    void killScript(const RunControl::State& seen);
    void dropRun(int64_t run);

    template <typename T, typename F>
    QFuture<T> inTurn(const DatabaseConnection* held, F work);

    RedisConfig m_config;
    Role m_role;
    QString m_label;
    std::unique_ptr<Link> m_link;
    std::optional<PGSessionInfo> m_info;
    RedisServerInfo m_server;
    int64_t m_database = 0;
    std::atomic<int64_t> m_clientID{0};
    mutable std::mutex m_reachedLock;
    RedisConfig m_reached;
    RunControl m_control;
    std::shared_ptr<LockState> m_lockState;
    std::atomic<int64_t> m_operating{0};
    std::optional<Multi> m_multi;
    bool m_needsSignIn = false;
    bool m_stateInDoubt = false; ///< a reply didn't tell what became of the MULTI
    std::atomic<bool> m_listening{false};
    qsizetype m_commandsAfter = 0; ///< commands of the running text after the current one
    std::optional<std::chrono::milliseconds> m_readDeadline; ///< every read of a side connection
    std::function<bool()> m_rootStopped; ///< while a node streams a root run's reply
    std::shared_ptr<RedisCommandTable> m_commands;
    bool m_isShutDown = false;
    std::optional<ClusterState> m_cluster;
    std::atomic<bool> m_isCluster{false};
    std::mutex m_delegatedLock;
    QList<Delegation> m_delegated;
    std::chrono::steady_clock::time_point m_lastHeard = std::chrono::steady_clock::now();
};

} // namespace velto
