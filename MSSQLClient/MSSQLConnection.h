#pragma once

// The SQL Server engine connection: TDS 7.4 over one WireTransport, on its own queue
// ("velto.mssql." + label). Turns, streams, exclusive sections, the guard savepoint and
// transaction tracking are the shared ConnectionActor's; this class signs in, runs
// batches over the token stream and cancels with a TDS attention.
//
// Reads block the queue for the whole response, so other isolated requests wait for it;
// only cancel and a stopped stream reach a run meanwhile, through one lock and the
// transport's wake pipe. The wait for an attention's acknowledgement is bounded: a
// server silent for 10 s after an attention counts as lost.
//
// Hazards: the password is obfuscated, not encrypted, in LOGIN7; it is only sent inside
// TLS when the profile asks for TLS. A routing redirect is followed only over verified
// TLS or to a host within the configured host's domain.

#include "ClientCore/ConnectionActor.h"
#include "MSSQLClient/MSSQLConfig.h"
#include "MSSQLClient/MSSQLNames.h"
#include "MSSQLClient/TDSReader.h"

#include <QFuture>
#include <QHash>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velto {

class TDSBuffer;
class WireTransport;

/// Facts of a signed-in session, as the session query and the sign-in reported them.
struct MSSQLSessionFacts {
    QString currentDatabase;
    QString edition;
    int engineEdition = 0;
    int sessionID = 0;
    QString defaultSchema = QStringLiteral("dbo");
    int packetSize = 4096;
    int versionMajor = 0;
    int versionMinor = 0;
    int versionBuild = 0;
    bool operator==(const MSSQLSessionFacts&) const = default;
};

class MSSQLConnection : public ConnectionActor {
public:
    using ColumnNumbers = QHash<uint32_t, QHash<QString, int16_t>>;
    using WriteCheck = std::function<std::optional<QString>(const QString&)>;

    /// How long a server may stay silent after an attention before the connection
    /// counts as lost.
    static constexpr std::chrono::milliseconds attentionTimeout{10000};
    /// Redirects followed before the sign-in gives up.
    static constexpr int maximumRedirects = 4;

    /// Connects, signs in and reads the session facts. Throws PGError (connectionFailed
    /// for everything that prevents the connection); a failed attempt leaves no socket.
    static QFuture<std::shared_ptr<MSSQLConnection>> connect(MSSQLConfig config, QString label);

    ~MSSQLConnection() override;

    /// The session facts (on the queue).
    QFuture<MSSQLSessionFacts> sessionFacts();
    /// Column numbers of tables (table id → lower-cased name → number) for result columns.
    QFuture<void> setColumnNumbers(ColumnNumbers numbers);
    /// The read-only guard's judgement of a text: a message refuses it. None: no check.
    QFuture<void> setWriteCheck(WriteCheck check);
    /// Runs a text as one batch and drops its rows, in its own turn (or `held`'s).
    QFuture<void> execute(const QString& sql, std::shared_ptr<DatabaseConnection> held = nullptr);

    // Answered at once from any thread, even while a response is being read.
    QFuture<bool> isConnected() override;
    /// Shuts the socket down at once when a run is reading (the run fails), then closes
    /// the transport on the queue; returns without waiting for the queue.
    QFuture<void> close() override;
    QFuture<PGTransactionStatus> transactionStatus() override;

protected:
    friend class ConnectionActor;
    MSSQLConnection(MSSQLConfig config, const QString& label);

    QCoro::Task<void> executeText(const QString& sql, const StatementParameters& parameters,
                                  int batchSize, QueryEventSink& sink) override;
    QCoro::Task<void> afterStatement() override;
    bool statementStartsInTransaction() override { return m_inTransaction; }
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
    bool readOnlyMode() override { return m_readOnlyGuard; }
    bool guardNeeded() override;
    GuardStatements guardStatements() const override;

private:
    /// The flags of one run, shared with cancel, a stopped stream and the attention sender.
    struct Request {
        int64_t runID = 0;
        bool startedInTransaction = false;
        std::atomic<bool> cancelled{false};
        std::atomic<bool> abandoned{false};
        std::atomic<bool> attention{false};
    };
    class Source;
    class ResponseSink;
    class EventSink;
    class RowKeeper;
    struct Response;

    // Set-up (on the queue, blocking).
    void connectOnQueue();
    std::optional<std::pair<QString, int>> signIn(const QString& serverName);
    std::optional<std::pair<QString, int>> readSignInReply();
    void runSessionQuery();
    void checkRedirect(const QString& target) const;

    // Statements.
    QCoro::Task<void> readResponse(const QString& verb, int batchSize, Request& request,
                                   const std::optional<QString>& sql, int batchLine,
                                   ResponseSink& sink);
    QCoro::Task<QList<QList<std::optional<QString>>>> simpleQuery(QString sql);
    void sendBatch(const QString& text);
    std::optional<std::pair<QString, int>> handleEnvChange(TDSBuffer& body);
    QList<PGColumn> resultColumns(const Response& response) const;
    std::optional<std::pair<QString, QString>> resolveTable(const QStringList& parts) const;
    void sendAttention(Request& request);
    void connectionLost();

    MSSQLConfig m_config;
    std::unique_ptr<WireTransport> m_transport;
    std::unique_ptr<Source> m_source;
    std::unique_ptr<TDSReader> m_reader;
    QByteArray m_cellScratch; ///< one cell's UTF-8 while a row is read (on the queue)
    int m_port = 1433;
    int m_packetSize = 4096;
    uint64_t m_transactionDescriptor = 0;
    bool m_inTransaction = false;
    std::optional<PGSessionInfo> m_info;
    MSSQLSessionFacts m_facts;
    bool m_schemaStale = false;
    bool m_readOnlyGuard = false;
    WriteCheck m_writeCheck;
    ColumnNumbers m_columnNumbers;

    // The run talking to the server now; with the Request flags, the only state
    // touched off the queue.
    std::mutex m_runningLock;
    std::shared_ptr<Request> m_running;

    // Mirrors for the answers given off the queue.
    std::atomic<bool> m_openMirror{false};
    std::atomic<bool> m_closedByUser{false};
    std::atomic<bool> m_inTransactionMirror{false};
};

} // namespace velto
