#pragma once

// The engine connection for MySQL and MariaDB: one MySQLSession, used only on the
// connection's queue ("velto.mysql." + label). Turns, streams, exclusive sections, the
// guard savepoint and transaction tracking are the shared ConnectionActor's.
//
// The session is blocking, so a statement holds the queue while it reads (other work
// runs only while the stream waits for its consumer). Stopping a stream and cancel()
// come from other threads: a stopped stream's rows are read and dropped undecoded, and
// after half a second of that, or when the read waits for the server, a second
// connection sends KILL QUERY, but only if the stopped run is still the one running
// once it has signed in. Should that fail, the waiting read is ended and the
// connection closed, so Stop never hangs. Parameters are written as hex literals,
// which no SET NAMES can turn into an escape hole.
//
// The session's state comes from the server's trackers in each OK packet: the database a
// USE (in whatever form) moved it to, and, while read-only, whether a statement turned the
// lock off (the read-only variable, a READ WRITE transaction, a tracker switched off).

#include "ClientCore/ConnectionActor.h"
#include "MySQLClient/MySQLConfig.h"
#include "MySQLClient/MySQLSession.h"
#include "sql/SQLDialect.h"

#include <QFuture>
#include <QHash>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velto {

class MySQLColumn;

class MySQLConnection : public ConnectionActor {
public:
    /// Table id (MySQLNames::tableOID) → lower-cased column name → column number.
    using ColumnNumbers = QHash<uint32_t, QHash<QString, int16_t>>;

    /// Connects and signs in on the new connection's queue. Throws PGError
    /// connectionFailed; a failed open leaves nothing behind.
    static QFuture<std::shared_ptr<MySQLConnection>> open(const MySQLConfig& config,
                                                          const QString& label);

    ~MySQLConnection() override;

    /// The next block of a LOAD DATA LOCAL INFILE's data, or none at its end; may fail.
    using LocalDataProducer = std::function<QFuture<std::optional<QByteArray>>()>;
    /// Offers `producer` as the data of the local file `name` to the statement `sql` (a LOAD
    /// DATA LOCAL INFILE naming it), the next time that very text runs here: the server's
    /// request for `name` in it is answered with the producer's blocks. Any other request for
    /// a local file (another name, another statement, a second request) is answered with no
    /// data and fails its statement: no file is ever opened for a server. A producer failure
    /// ends the data and fails the statement with it. An empty `name` withdraws the offer.
    QFuture<void> offerLocalData(QString sql, QString name, LocalDataProducer producer);
    /// Replaces the column numbers that result columns are given (after a catalog load).
    QFuture<void> setColumnNumbers(ColumnNumbers numbers);
    /// The verb a text begins with as the server reads it (executable comments opened).
    using VerbReader = std::function<QString(const QString& sql, SQLModes modes)>;
    /// Lets the read-only guard tell server code (CALL, EXECUTE) from other statements: in
    /// read-only mode such a statement runs inside a read-only transaction of the
    /// connection's own. None: no statement is told apart.
    QFuture<void> setVerbReader(VerbReader reader);
    /// Whether the server is MariaDB (fixed at sign-in; any thread).
    bool isMariaDB() const { return m_shared->isMariaDB; }
    /// The server's id of this session (fixed at sign-in; any thread).
    uint32_t threadID() const { return m_shared->threadID; }
    /// How the session's sql_mode reads quotes, as the server's last reply said, and the
    /// server's version and kind, by which executable comments read (any thread).
    /// MariaDB reports both modes in every reply; MySQL only NO_BACKSLASH_ESCAPES.
    SQLModes sqlModes() const;
    /// Whether a text may go to the server with multi-statements on: it holds several
    /// statements however the session's sql_mode reads its quotes, so the server finds the
    /// very statements the app read. Any other text goes with them off, and a statement that
    /// a backslash or a double quote hid from the app's reading is refused by the server.
    static bool splitsAlikeIntoSeveral(const QString& text);
    /// The columns of a result as the shared type, with table ids and column numbers.
    QList<PGColumn> pgColumns(const QList<MySQLColumn>& columns) const;

protected:
    friend class ConnectionActor; // create<T>() makes the object
    MySQLConnection(const MySQLConfig& config, const QString& label);

    QCoro::Task<void> executeText(const QString& sql, const StatementParameters& parameters,
                                  int batchSize, QueryEventSink& sink) override;
    QCoro::Task<std::optional<ReadOnlyLift>> confirmReadOnly(const QString& sql) override;
    QCoro::Task<void> afterStatement() override;
    /// Takes the character sets a statement set (session trackers): texts go out in the
    /// client's, replies stay utf8mb4.
    void followCharacterSets();
    void afterFailure() override;
    bool statementStartsInTransaction() override;
    void interruptStoppedRun(int64_t runID) override;
    std::function<void()> silentCanceller() override;
    void sendCancelRequest(int64_t runID) override;
    void closeForStop(int64_t runID) override;
    void closeServerConnection() override;
    bool connectionUsable() override;
    PGTransactionStatus liveTransactionStatus() override;
    std::optional<PGTransactionStatus> settledTransactionStatus() override;
    std::optional<PGSessionInfo> currentSessionInfo() override { return m_session.info; }
    QCoro::Task<void> applyReadOnly(bool on) override;
    bool readOnlyMode() override { return m_readOnlyGuard; }
    bool guardNeeded() override;
    GuardStatements guardStatements() const override;

private:
    // What threads other than the queue's touch: the run reading now, the transport's
    // wake pipe, and the settings a cancel connection signs in with.
    struct Shared {
        MySQLConfig config;
        uint32_t threadID = 0;
        bool isMariaDB = false;
        int serverVersion = 0; // as executable comments write it, fixed at sign-in
        std::atomic<int64_t> running{0};
        std::atomic<int64_t> killFailedFor{0};
        std::atomic<uint16_t> status{0};    // the last reply's status flags
        std::mutex lock;                    // guards `transport`
        WireTransport* transport = nullptr; // the session's, while it exists
    };
    /// Signs in on a second connection and sends KILL QUERY when `runID` still runs.
    /// Throws the sign-in's error.
    static void killRun(const std::shared_ptr<Shared>& shared, int64_t runID);
    static void wake(const std::shared_ptr<Shared>& shared, int64_t runID);
    /// A stopped consumer noticed: drain from now on, and kill after half a second.
    void checkStop();
    void onWake();

    /// Turns on the trackers the read-only check reads (all system variables, the
    /// transaction's characteristics, other state changes); false when the server has no
    /// session tracking or refused them, and the check asks the server instead.
    bool trackReadOnly();
    /// The session's read-only variable and trackers as the server holds them now: whether
    /// read-only mode and the trackers are still the lock's.
    bool readOnlyHolds();
    /// Ends an open transaction and sets read-only mode and its trackers again.
    void relock();

    /// Sends the offered data in packets (not the empty one that ends it). A stopped run ends
    /// it early; the producer's failure is kept in `failure`.
    QCoro::Task<void> sendLocalData(LocalDataProducer producer, std::exception_ptr& failure);

    struct LocalData {
        QString sql;
        QString name;
        LocalDataProducer producer;
    };
    std::optional<LocalData> m_localData;
    std::shared_ptr<Shared> m_shared;
    MySQLSession m_session;
    bool m_readOnlyGuard = false;
    bool m_tracksReadOnly = false; ///< the trackers of trackReadOnly are on
    /// The running statement runs inside a read-only transaction the connection began for it:
    /// a CALL (several statements, which may end it) or an EXECUTE (one statement).
    enum class OwnTransaction { none, call, execute };
    OwnTransaction m_ownTransaction = OwnTransaction::none;
    VerbReader m_verbReader;
    bool m_lost = false;
    ColumnNumbers m_columnNumbers;
    // The stop state of the run reading now.
    std::optional<std::chrono::steady_clock::time_point> m_stopTime;
    bool m_cancelStarted = false;
};

} // namespace velto
