#include "PGClient/PGConnection.h"

#include "ClientCore/TextTrimming.h"
#include "ClientCore/WireText.h"
#include "PGClient/LibpqDiagnostics.h"
#include "PGClient/LibpqLibrary.h"
#include "PGClient/LibpqResult.h"
#include "PGClient/SocketWait.h"

#include <QSocketNotifier>
#include <QThread>

#include <openssl/crypto.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace velto {

struct PGConnection::Canceller {
    std::mutex mutex;
    std::shared_ptr<PGcancel> cancel;
    int socket = -1; ///< the connection's socket while it is open

    // Asks the server to cancel what it runs for this connection. PQcancel waits for the
    // server without a limit, so it holds no lock: a close must not wait for it.
    void send() {
        std::shared_ptr<PGcancel> current;
        {
            std::lock_guard lock(mutex);
            current = cancel;
        }
        if (!current) {
            throw PGError(PGError::Kind::connectionLost, QStringLiteral("Not connected"));
        }
        char message[256] = {0};
        if (pq().PQcancel(current.get(), message, sizeof message) != 1) {
            QString text = trimmingTrailingWhitespace(QString::fromUtf8(message));
            throw PGError(PGError::Kind::internal,
                          text.isEmpty() ? QStringLiteral("Cancel failed") : text);
        }
    }
    void sendSilently() {
        try {
            send();
        } catch (...) {
        }
    }
    void replace(PGcancel* next, int nextSocket) {
        std::shared_ptr<PGcancel> owned;
        if (next) {
            owned.reset(next, [](PGcancel* c) { pq().PQfreeCancel(c); });
        }
        std::lock_guard lock(mutex);
        cancel = std::move(owned);
        socket = nextSocket;
    }
    // Any thread: ends the connection's traffic without closing the descriptor, which
    // stays libpq's (a wait on it wakes, and libpq finds the connection gone).
    void shutDown() {
        std::lock_guard lock(mutex);
        if (socket >= 0) {
            ::shutdown(socket, SHUT_RDWR);
        }
    }
};

struct PGConnection::NoticeRelay {
    std::shared_ptr<QueryEventSink> sink;
};

class PGConnection::Busy {
public:
    explicit Busy(PGConnection& connection) : m_connection(connection) {
        if (m_connection.m_busy++ == 0) {
            m_connection.setIdleWatchEnabled(false);
        }
    }
    ~Busy() {
        if (--m_connection.m_busy == 0) {
            m_connection.setIdleWatchEnabled(true);
        }
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    PGConnection& m_connection;
};

namespace {

const QString kNotConnected = QStringLiteral("Not connected");

PGError notConnected() {
    return PGError(PGError::Kind::connectionLost, kNotConnected);
}

void receiveNotice(void* arg, const PGresult* result) {
    auto* sink = static_cast<std::shared_ptr<QueryEventSink>*>(arg);
    if (sink == nullptr || result == nullptr || !*sink) {
        return;
    }
    (*sink)->yield(QueryEvent::notice(libpq::noticeFromResult(result)));
}

struct ResultDeleter {
    void operator()(PGresult* r) const { pq().PQclear(r); }
};
using OwnedResult = std::unique_ptr<PGresult, ResultDeleter>;

QString textOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const PGError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Gathers single-row results into one result of up to `size` rows, so a batch costs
// one libpq result rather than one per row.
// Gathers the rows of single-row mode into batches in the compact backing: each row's
// cells are appended once, where a libpq result built with PQsetvalue costs a value
// descriptor and an allocation step per cell.
class BatchGatherer {
public:
    explicit BatchGatherer(int size) : m_size(size) {}
    // Adds the row of a single-row result; answers the batch when it is full.
    // Out of the coroutine, so the cell loop is compiled as a plain loop.
    [[gnu::noinline]] PGResultRef add(const PGresult* row) {
        if (!m_batch) {
            m_batch.emplace(libpq::columnsOf(row));
            m_rows = 0;
        }
        // The library's functions are read once per row, not again after every cell's copy.
        const libpq::Library& lib = pq();
        const auto isNull = lib.PQgetisnull;
        const auto value = lib.PQgetvalue;
        const auto length = lib.PQgetlength;
        m_batch->appendRow([&](int j) -> std::pair<const char*, int> {
            if (isNull(row, 0, j)) {
                return {nullptr, -1};
            }
            return {value(row, 0, j), length(row, 0, j)};
        });
        ++m_rows;
        return m_rows >= m_size ? take() : nullptr;
    }
    // The partial batch, if any. The builder stays for the statement's next batch: it
    // keeps its buffers' sizes, so a batch costs one allocation instead of a dozen
    // regrowths.
    PGResultRef take() {
        if (!m_batch || m_rows == 0) {
            return nullptr;
        }
        m_rows = 0;
        return m_batch->finish();
    }
    // Drops the partial batch and the statement's columns: the next statement of the
    // text has its own.
    void reset() {
        m_batch.reset();
        m_rows = 0;
    }

private:
    int m_size;
    std::optional<PGResultBuilder> m_batch;
    int m_rows = 0;
};

} // namespace

PGConnection::PGConnection(const QString& label)
    : ConnectionActor(QStringLiteral("velto.pg.") + label),
      m_canceller(std::make_shared<Canceller>()), m_notices(std::make_unique<NoticeRelay>()) {
    // libpq's TLS keeps OpenSSL state per thread (its random generators), which a
    // thread's end does not free.
    static std::once_flag hooked;
    std::call_once(hooked, [] { SerialQueue::addThreadExitHook([] { OPENSSL_thread_stop(); }); });
}

PGConnection::~PGConnection() {
    m_canceller->replace(nullptr, -1);
    if (m_idleWatch && m_idleWatch->thread() != QThread::currentThread()) {
        // A notifier goes on its own thread, and before its socket closes. The queue runs
        // this before it stops.
        QSocketNotifier* watch = m_idleWatch;
        PGconn* conn = m_conn;
        m_idleWatch = nullptr;
        m_conn = nullptr;
        QMetaObject::invokeMethod(
            watch,
            [watch, conn] {
                delete watch;
                if (conn) {
                    pq().PQfinish(conn);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    delete m_idleWatch;
    m_idleWatch = nullptr;
    if (m_conn) {
        pq().PQfinish(m_conn);
        m_conn = nullptr;
    }
}

int PGConnection::libpqVersion() {
    return pq().PQlibVersion();
}

namespace {

QCoro::Task<std::shared_ptr<PGConnection>> openAndHandOver(std::shared_ptr<PGConnection> connection,
                                                           QCoro::Task<void> open) {
    co_await std::move(open);
    co_return connection;
}

} // namespace

QFuture<std::shared_ptr<PGConnection>> PGConnection::connect(const PGConnectionConfig& config,
                                                             std::chrono::milliseconds timeout,
                                                             const QString& label) {
    // The deadline is taken once, before anything else.
    const BootInstant deadline = BootInstant::after(timeout.count());
    std::shared_ptr<PGConnection> connection = create<PGConnection>(label);
    PGConnection* raw = connection.get();
    return raw->onQueueTask<std::shared_ptr<PGConnection>>(
        [connection = std::move(connection), config, deadline]() mutable {
            auto open = openTask(connection, config, deadline);
            return openAndHandOver(std::move(connection), std::move(open));
        });
}

QCoro::Task<void> PGConnection::openTask(std::shared_ptr<PGConnection> self,
                                         PGConnectionConfig config, BootInstant deadline) {
    const auto pairs = config.conninfo();
    std::vector<QByteArray> keys;
    std::vector<QByteArray> values;
    keys.reserve(size_t(pairs.size()));
    values.reserve(size_t(pairs.size()));
    std::vector<const char*> keyPointers;
    std::vector<const char*> valuePointers;
    for (const auto& [key, value] : pairs) {
        keys.push_back(key.toUtf8());
        values.push_back(value.toUtf8());
        keyPointers.push_back(keys.back().constData());
        valuePointers.push_back(values.back().constData());
    }
    keyPointers.push_back(nullptr);
    valuePointers.push_back(nullptr);
    PGconn* conn = pq().PQconnectStartParams(keyPointers.data(), valuePointers.data(),
                                             config.connectionString ? 1 : 0);
    if (conn == nullptr) {
        throw PGError(PGError::Kind::connectionFailed,
                      QStringLiteral("Out of memory starting connection"));
    }
    self->m_conn = conn;
    // libpq quotes pieces of the connection string in its messages, passwords included.
    auto connectError = [&] {
        PGError error = libpq::errorFromConnection(PGError::Kind::connectionFailed, conn);
        error.setMessage(
            libpq::withoutPasswords(error.message, config.connectionString, config.password));
        return error;
    };
    if (pq().PQstatus(conn) == CONNECTION_BAD) {
        PGError error = connectError();
        self->closeServerConnection();
        throw error;
    }
    SocketEvents next = SocketEvents::write;
    for (;;) {
        bool timedOut = false;
        try {
            co_await waitForSocket(pq().PQsocket(conn), next, deadline);
        } catch (const PGError& e) {
            if (e.kind != PGError::Kind::timeout) {
                throw;
            }
            timedOut = true;
        }
        if (timedOut) {
            self->closeServerConnection();
            throw PGError(PGError::Kind::timeout,
                          QStringLiteral("Timed out connecting to the server"));
        }
        switch (pq().PQconnectPoll(conn)) {
        case PGRES_POLLING_FAILED: {
            PGError error = connectError();
            self->closeServerConnection();
            throw error;
        }
        case PGRES_POLLING_READING:
            next = SocketEvents::read;
            break;
        case PGRES_POLLING_OK:
            self->finishConnecting();
            co_return;
        default:
            next = SocketEvents::write;
            break;
        }
    }
}

void PGConnection::finishConnecting() {
    if (pq().PQsetnonblocking(m_conn, 1) != 0) {
        PGError error = libpq::errorFromConnection(PGError::Kind::connectionFailed, m_conn);
        closeServerConnection();
        throw error;
    }
    pq().PQsetNoticeReceiver(m_conn, receiveNotice, &m_notices->sink);
    m_canceller->replace(pq().PQgetCancel(m_conn), pq().PQsocket(m_conn));
    auto text = [](const char* s) { return s ? QString::fromUtf8(s) : QString(); };
    PGSessionInfo info;
    info.serverVersion = pq().PQserverVersion(m_conn);
    info.serverVersionString = text(pq().PQparameterStatus(m_conn, "server_version"));
    info.backendPID = pq().PQbackendPID(m_conn);
    info.user = text(pq().PQuser(m_conn));
    info.database = text(pq().PQdb(m_conn));
    info.host = text(pq().PQhost(m_conn));
    info.port = text(pq().PQport(m_conn));
    if (pq().PQsslInUse(m_conn) == 1) {
        if (const char* p = pq().PQsslAttribute(m_conn, "protocol")) {
            info.tlsProtocol = QString::fromUtf8(p);
        }
        if (const char* c = pq().PQsslAttribute(m_conn, "cipher")) {
            info.tlsCipher = QString::fromUtf8(c);
        }
    }
    if (const char* tz = pq().PQparameterStatus(m_conn, "TimeZone")) {
        info.timeZone = QString::fromUtf8(tz);
    }
    m_info = info;
    noteStandardStrings();
    // Parented to nothing but made here, on the queue's thread, where it must also go.
    m_idleWatch = new QSocketNotifier(qintptr(pq().PQsocket(m_conn)), QSocketNotifier::Read);
    std::weak_ptr<ConnectionActor> weak = shared_from_this();
    QObject::connect(m_idleWatch, &QSocketNotifier::activated, m_idleWatch, [weak] {
        if (auto self = std::static_pointer_cast<PGConnection>(weak.lock())) {
            self->idleSocketReadable();
        }
    });
    setIdleWatchEnabled(m_busy == 0);
}

PGNotice PGConnection::listenNotice() {
    return PGNotice{QStringLiteral("WARNING"),
                    QStringLiteral("Velto doesn’t show PostgreSQL notifications: what NOTIFY "
                                   "sends to this channel is received and dropped."),
                    std::nullopt, std::nullopt, std::nullopt};
}

void PGConnection::setIdleWatchEnabled(bool on) {
    if (m_idleWatch) {
        m_idleWatch->setEnabled(on && connectionUsable());
    }
}

void PGConnection::idleSocketReadable() {
    if (m_busy > 0 || !m_conn) {
        return;
    }
    // While nothing runs the server sends only notifications, parameter reports, and the
    // FATAL error with which it ends a connection (libpq hands that to the notice
    // receiver); the socket's end follows it.
    if (pq().PQconsumeInput(m_conn) == 1 && pq().PQstatus(m_conn) == CONNECTION_OK) {
        while (PGnotify* notify = pq().PQnotifies(m_conn)) {
            pq().PQfreemem(notify);
        }
        return;
    }
    setIdleWatchEnabled(false);
    reportConnectionLost();
}

PGError PGConnection::errorFromConnection() const {
    const bool good = m_conn && pq().PQstatus(m_conn) == CONNECTION_OK;
    return libpq::errorFromConnection(
        good ? PGError::Kind::internal : PGError::Kind::connectionLost, m_conn);
}

// ---- engine steps ----

void PGConnection::setNoticeSink(std::shared_ptr<QueryEventSink> sink) {
    m_notices->sink = std::move(sink);
}

bool PGConnection::statementStartsInTransaction() {
    return m_conn && pq().PQtransactionStatus(m_conn) != PQTRANS_IDLE;
}

std::function<void()> PGConnection::silentCanceller() {
    auto canceller = m_canceller;
    return [canceller] { canceller->sendSilently(); };
}

void PGConnection::sendCancelRequest(int64_t runID) {
    // libpq cancels whatever runs; the actor starts no other run until this returns.
    (void)runID;
    m_canceller->send();
}

void PGConnection::closeForStop(int64_t runID) {
    (void)runID;
    m_canceller->shutDown();
}

void PGConnection::closeServerConnection() {
    m_canceller->replace(nullptr, -1);
    delete m_idleWatch;
    m_idleWatch = nullptr;
    if (m_conn) {
        pq().PQfinish(m_conn);
        m_conn = nullptr;
    }
}

bool PGConnection::connectionUsable() {
    return m_conn && pq().PQstatus(m_conn) == CONNECTION_OK;
}

PGTransactionStatus PGConnection::liveTransactionStatus() {
    if (!m_conn) {
        return PGTransactionStatus::unknown;
    }
    return transactionStatusFromLibpq(int(pq().PQtransactionStatus(m_conn)));
}

std::optional<PGTransactionStatus> PGConnection::settledTransactionStatus() {
    if (!connectionUsable()) {
        return std::nullopt;
    }
    switch (pq().PQtransactionStatus(m_conn)) {
    case PQTRANS_IDLE:
        return PGTransactionStatus::idle;
    case PQTRANS_INTRANS:
        return PGTransactionStatus::inTransaction;
    case PQTRANS_INERROR:
        return PGTransactionStatus::failed;
    default:
        return std::nullopt;
    }
}

std::optional<PGSessionInfo> PGConnection::currentSessionInfo() {
    return m_info;
}

bool PGConnection::guardNeeded() {
    return m_conn && pq().PQtransactionStatus(m_conn) == PQTRANS_INTRANS;
}

ConnectionActor::GuardStatements PGConnection::guardStatements() const {
    return {QStringLiteral("SAVEPOINT velto_guard"),
            QStringLiteral("RELEASE SAVEPOINT velto_guard"),
            QStringLiteral("ROLLBACK TO SAVEPOINT velto_guard")};
}

void PGConnection::afterFailure() {
    // The lost-connection check: only a connection that still exists and has gone bad.
    if (m_conn && pq().PQstatus(m_conn) != CONNECTION_OK) {
        reportConnectionLost();
    }
}

QCoro::Task<void> PGConnection::beforeStatement() {
    co_await reapplyReadOnlyDefault();
}

QCoro::Task<void> PGConnection::afterStatement() {
    noteStandardStrings();
    co_await keepClientEncoding();
    co_await reapplyReadOnlyDefault();
}

// A reported parameter (GUC_REPORT): the server sends its value whenever it changes.
void PGConnection::noteStandardStrings() {
    const char* value =
        m_conn ? pq().PQparameterStatus(m_conn, "standard_conforming_strings") : nullptr;
    m_standardStrings.store(!value || QByteArray(value) != "off");
}

QCoro::Task<void> PGConnection::keepClientEncoding() {
    // Texts go out and replies are read as UTF-8. A dump's SET client_encoding = 'LATIN1'
    // (its text was read in LATIN1 when opened) would have the server read them otherwise:
    // the session goes back to UTF8, and the server converts as it did for psql's bytes.
    // SQL_ASCII converts nothing either way: it stays, and bytes go as they are.
    const char* encoding = m_conn ? pq().PQparameterStatus(m_conn, "client_encoding") : nullptr;
    if (!encoding || qstricmp(encoding, "UTF8") == 0 || qstricmp(encoding, "SQL_ASCII") == 0 ||
        pq().PQtransactionStatus(m_conn) == PQTRANS_INERROR) {
        co_return;
    }
    co_await runSilently(QStringLiteral("SET client_encoding TO 'UTF8'"));
}

namespace {

// Whether the text begins with DO or CALL, past whitespace and comments: code that runs on
// the server and may end its own transactions, lifting the read-only default in between.
bool runsServerCode(const QString& sql) {
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        if (sql.at(i).isSpace()) {
            ++i;
        } else if (sql.mid(i, 2) == QLatin1String("--")) {
            while (i < n && sql.at(i) != u'\n') {
                ++i;
            }
        } else if (sql.mid(i, 2) == QLatin1String("/*")) {
            int depth = 0;
            do {
                if (sql.mid(i, 2) == QLatin1String("/*")) {
                    ++depth;
                    i += 2;
                } else if (sql.mid(i, 2) == QLatin1String("*/")) {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (i < n && depth > 0);
        } else {
            break;
        }
    }
    qsizetype end = i;
    while (end < n && (sql.at(end).isLetter() || sql.at(end) == u'_')) {
        ++end;
    }
    const QString word = sql.mid(i, end - i).toUpper();
    return word == QLatin1String("DO") || word == QLatin1String("CALL");
}

} // namespace

QCoro::Task<void> PGConnection::executeText(const QString& sql,
                                            const StatementParameters& parameters, int batchSize,
                                            QueryEventSink& sink) {
    m_ownBlock = false;
    if (!connectionUsable()) {
        throw notConnected();
    }
    if (m_readOnlyGuard && pq().PQtransactionStatus(m_conn) == PQTRANS_IDLE &&
        runsServerCode(sql)) {
        // In a block of ours the server refuses a COMMIT inside DO or CALL, and the block's
        // read-only mode can't be lifted after its first query: the lock holds throughout.
        // confirmReadOnly ends the block.
        co_await runSilently(QStringLiteral("BEGIN READ ONLY"));
        m_ownBlock = true;
    }
    Busy busy(*this);
    const QChar nul(u'\0');
    bool hasNul = sql.contains(nul);
    if (parameters) {
        for (const auto& p : *parameters) {
            hasNul = hasNul || (p && p->contains(nul));
        }
    }
    if (hasNul) {
        throw PGError(PGError::Kind::unsupported,
                      QStringLiteral("The text contains a NUL character (U+0000), which "
                                     "PostgreSQL can’t accept."));
    }
    // A script's bytes that aren't text go out as the bytes they were (WireText).
    const QByteArray text = *encodeKeepingBytes(sql);
    int sent = 0;
    if (!parameters) {
        sent = pq().PQsendQuery(m_conn, text.constData());
    } else {
        std::vector<QByteArray> copies;
        std::vector<const char*> values;
        copies.reserve(size_t(parameters->size()));
        for (const auto& p : *parameters) {
            if (p) {
                copies.push_back(*encodeKeepingBytes(*p));
                values.push_back(copies.back().constData());
            } else {
                values.push_back(nullptr);
            }
        }
        sent = pq().PQsendQueryParams(m_conn, text.constData(), int(values.size()), nullptr,
                                      values.data(), nullptr, nullptr, 0);
    }
    if (sent != 1) {
        throw errorFromConnection();
    }
    const bool batched = batchSize >= 2;
#ifdef LIBPQ_HAS_CHUNK_MODE
    if (batched) {
        pq().PQsetChunkedRowsMode(m_conn, batchSize);
    }
#else
    if (batched) {
        pq().PQsetSingleRowMode(m_conn);
    }
#endif
    co_await flush();

    std::optional<PGError> held;
    bool columnsSent = false;
    BatchGatherer gatherer(std::max(batchSize, 1));
    auto sendColumns = [&](const PGResultRef& r) {
        if (!columnsSent) {
            sink.yield(QueryEvent::columns(r->columns()));
        }
    };
    // Rows may be held back from a waiting consumer while the server keeps sending;
    // waitForResult hands them on before it waits, and anything but a row hands them on
    // at once (the COPY exchanges wait without it).
    struct Holding {
        QueryEventSink& sink;
        explicit Holding(QueryEventSink& sink) : sink(sink) { sink.holdRows(true); }
        ~Holding() { sink.holdRows(false); }
        void handOn() {
            sink.holdRows(false);
            sink.holdRows(true);
        }
    } holding{sink};
    for (;;) {
        // Once per row in single-row mode: no coroutine call unless libpq must read.
        if (!m_conn || pq().PQisBusy(m_conn) == 1) {
            co_await waitForResult(&sink);
        }
        PGresult* raw = pq().PQgetResult(m_conn);
        if (raw == nullptr) {
            break;
        }
        const ExecStatusType status = pq().PQresultStatus(raw);
        if (status != PGRES_SINGLE_TUPLE) {
            holding.handOn();
        }
        if (status == PGRES_SINGLE_TUPLE) {
            // Gathered here and freed at once: one libpq result per row is far too dear.
            OwnedResult row(raw);
            if (!columnsSent) {
                sink.yield(QueryEvent::columns(libpq::columnsOf(raw)));
                columnsSent = true;
            }
            if (PGResultRef batch = gatherer.add(raw)) {
                sink.yield(QueryEvent::rows(std::move(batch)));
                co_await sink.waitForRoom();
            }
            continue;
        }
        const PGResultRef result = libpq::wrap(raw);
        switch (status) {
        case PGRES_EMPTY_QUERY:
        case PGRES_NONFATAL_ERROR:
            break;
        case PGRES_COMMAND_OK: {
            const PGCommandResult command = result->command();
            if (command.tag == QLatin1String("LISTEN")) {
                sink.yield(QueryEvent::notice(listenNotice()));
            }
            sink.yield(QueryEvent::completed(command));
            break;
        }
        case PGRES_TUPLES_OK: {
            sendColumns(result);
            if (PGResultRef rest = gatherer.take()) {
                sink.yield(QueryEvent::rows(std::move(rest)));
            } else if (result->rowCount() > 0) {
                sink.yield(QueryEvent::rows(result));
            }
            gatherer.reset();
            sink.yield(QueryEvent::completed(result->command()));
            columnsSent = false;
            break;
        }
#ifdef LIBPQ_HAS_CHUNK_MODE
        case PGRES_TUPLES_CHUNK:
            sendColumns(result);
            columnsSent = true;
            sink.yield(QueryEvent::rows(result));
            co_await sink.waitForRoom();
            break;
#endif
        case PGRES_COPY_OUT:
            co_await drainCopyOut();
            break;
        case PGRES_COPY_IN:
            co_await putCopyEnd("COPY FROM STDIN is not supported here; use Import");
            break;
        case PGRES_COPY_BOTH:
            // Only replication speaks it; end both directions so libpq leaves the state.
            if (!held) {
                held = PGError(PGError::Kind::unsupported,
                               QStringLiteral("The server started a COPY BOTH exchange, which "
                                              "isn’t supported here"));
            }
            co_await endForeignCopy(status);
            columnsSent = false;
            break;
        default: {
            const PGError failure = libpq::errorFromResult(raw);
            // A stop keeps the rows received before it: they are true rows, only not all of
            // them. After any other failure the gathered rows never make a batch, as with
            // chunked mode.
            if (!held && failure.kind == PGError::Kind::cancelled) {
                if (PGResultRef rest = gatherer.take()) {
                    sink.yield(QueryEvent::rows(std::move(rest)));
                }
            }
            if (!held) {
                held = failure;
            }
            gatherer.reset();
            columnsSent = false;
            break;
        }
        }
    }
    if (held) {
        throw *held;
    }
    if (!connectionUsable()) {
        throw libpq::errorFromConnection(PGError::Kind::connectionLost, m_conn);
    }
}

// ---- socket loops ----

QCoro::Task<void> PGConnection::flush() {
    for (;;) {
        if (!m_conn) {
            throw notConnected();
        }
        const int r = pq().PQflush(m_conn);
        if (r == 0) {
            co_return;
        }
        if (r < 0) {
            throw errorFromConnection();
        }
        co_await waitForSocket(pq().PQsocket(m_conn), SocketEvents::readOrWrite);
        if (pq().PQconsumeInput(m_conn) != 1) {
            throw errorFromConnection();
        }
    }
}

namespace {

// Whether `socket` turns readable within `ms` milliseconds, waiting on this thread.
bool readableWithin(int socket, int ms) {
    pollfd entry{socket, POLLIN, 0};
    const int r = ::poll(&entry, 1, ms);
    return r > 0 || (r < 0 && errno == EINTR);
}

} // namespace

QCoro::Task<void> PGConnection::waitForResult(QueryEventSink* sink) {
    if (!m_conn) {
        throw notConnected();
    }
    while (pq().PQisBusy(m_conn) == 1) {
        // Read what the socket already holds before waiting: a fast server keeps it
        // full, and a wait costs far more than a read that finds data.
        if (pq().PQconsumeInput(m_conn) != 1) {
            throw errorFromConnection();
        }
        if (pq().PQisBusy(m_conn) == 0) {
            break;
        }
        if (sink != nullptr) {
            // A streaming server's next bytes are usually a moment away: a poll of a
            // millisecond (longer only while rows are held) costs far less than a trip
            // through the event loop. Held rows go on before the loop's unbounded wait.
            bool readable = false;
            for (;;) {
                const auto hold = sink->beforeWait();
                if (readableWithin(pq().PQsocket(m_conn), hold ? int(hold->count()) : 1)) {
                    readable = true;
                    break;
                }
                if (!hold) {
                    break;
                }
            }
            if (readable) {
                continue;
            }
        }
        co_await waitForSocket(pq().PQsocket(m_conn), SocketEvents::read);
        if (pq().PQconsumeInput(m_conn) != 1) {
            throw errorFromConnection();
        }
    }
}

QCoro::Task<void> PGConnection::drainCopyOut() {
    for (;;) {
        char* block = nullptr;
        const int n = pq().PQgetCopyData(m_conn, &block, 1);
        if (n > 0) {
            pq().PQfreemem(block);
            continue;
        }
        if (n == -1) {
            co_return;
        }
        if (n == -2) {
            throw errorFromConnection();
        }
        co_await waitForSocket(pq().PQsocket(m_conn), SocketEvents::read);
        if (pq().PQconsumeInput(m_conn) != 1) {
            throw errorFromConnection();
        }
    }
}

QCoro::Task<void> PGConnection::putCopyEnd(const char* errorMessage) {
    // On a non-blocking connection libpq answers 0 while its output buffer is full:
    // wait for the socket and try again, or the end is never sent.
    for (;;) {
        const int r = pq().PQputCopyEnd(m_conn, errorMessage);
        if (r == 1) {
            break;
        }
        if (r < 0) {
            throw errorFromConnection();
        }
        co_await waitForSocket(pq().PQsocket(m_conn), SocketEvents::readOrWrite);
        if (pq().PQconsumeInput(m_conn) != 1) {
            throw errorFromConnection();
        }
    }
    co_await flush();
}

QCoro::Task<void> PGConnection::endForeignCopy(ExecStatusType status) {
    if (status == PGRES_COPY_IN || status == PGRES_COPY_BOTH) {
        co_await putCopyEnd("COPY is not expected here");
    }
    if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        co_await drainCopyOut();
    }
}

QCoro::Task<std::pair<int64_t, std::optional<PGError>>>
PGConnection::collectResults(std::optional<QString>* firstValue) {
    int64_t count = 0;
    std::optional<PGError> error;
    for (;;) {
        co_await waitForResult();
        OwnedResult result(pq().PQgetResult(m_conn));
        if (!result) {
            co_return std::pair{count, error};
        }
        const ExecStatusType status = pq().PQresultStatus(result.get());
        switch (status) {
        case PGRES_COMMAND_OK:
            count = libpq::commandOf(result.get()).rows.value_or(0);
            break;
        case PGRES_TUPLES_OK:
            if (firstValue && !*firstValue && pq().PQntuples(result.get()) > 0 &&
                pq().PQnfields(result.get()) > 0 && pq().PQgetisnull(result.get(), 0, 0) == 0) {
                *firstValue = QString::fromUtf8(pq().PQgetvalue(result.get(), 0, 0));
            }
            break;
        case PGRES_BAD_RESPONSE:
        case PGRES_FATAL_ERROR:
            if (!error) {
                error = libpq::errorFromResult(result.get());
            }
            break;
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH:
            // A further COPY in the text would leave libpq in a COPY state that reading
            // results never ends: end it and report it.
            if (!error) {
                error = PGError(PGError::Kind::unsupported,
                                QStringLiteral("Only one COPY statement can run at a time"));
            }
            result.reset();
            co_await endForeignCopy(status);
            break;
        default:
            break;
        }
    }
}

// ---- read-only guard ----

QCoro::Task<std::optional<QString>> PGConnection::runSilently(QString sql) {
    Busy busy(*this);
    auto kept = std::move(m_notices->sink);
    m_notices->sink = nullptr;
    std::exception_ptr failure;
    std::optional<PGError> serverError;
    std::optional<QString> value;
    try {
        if (!m_conn || pq().PQsendQuery(m_conn, encodeKeepingBytes(sql)->constData()) != 1) {
            throw m_conn ? errorFromConnection() : notConnected();
        }
        co_await flush();
        auto [count, error] = co_await collectResults(&value);
        (void)count;
        serverError = std::move(error);
    } catch (...) {
        failure = std::current_exception();
    }
    m_notices->sink = std::move(kept);
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (serverError) {
        throw *serverError;
    }
    co_return value;
}

QCoro::Task<std::optional<ConnectionActor::ReadOnlyLift>>
PGConnection::confirmReadOnly(const QString& sql) {
    (void)sql;
    const bool ownBlock = std::exchange(m_ownBlock, false);
    if (!m_readOnlyGuard || isClosing() || !connectionUsable()) {
        co_return std::nullopt;
    }
    // The text may say anything (U&"…" names, set_config in a function): what counts is
    // the mode the server now holds. Idle, that is the default it reports; inside a block
    // the block's own mode, which it reports to nobody, and the default unless the lock
    // still waits for the block to end. A failed block can't write, and ends in a rollback.
    const PGTransactionStatusType status = pq().PQtransactionStatus(m_conn);
    const char* reported = pq().PQparameterStatus(m_conn, "default_transaction_read_only");
    const bool defaultOff = reported && QByteArray(reported) != "on" && !m_readOnlyPending;
    if (ownBlock && status != PQTRANS_IDLE) {
        // Our block: nothing in it could write or commit. A default it turned off goes with
        // the rollback.
        const bool lifted = status == PQTRANS_INTRANS && defaultOff;
        co_await runSilently(status == PQTRANS_INTRANS && !lifted ? QStringLiteral("COMMIT")
                                                                  : QStringLiteral("ROLLBACK"));
        if (!lifted) {
            co_return std::nullopt;
        }
        co_await runSilently(QStringLiteral("SET default_transaction_read_only = on"));
        m_readOnlyPending = false;
        co_return ReadOnlyLift{false, true, false};
    }
    bool lifted = false;
    if (status == PQTRANS_IDLE) {
        lifted = defaultOff;
    } else if (status == PQTRANS_INTRANS) {
        const std::optional<QString> mode =
            co_await runSilently(QStringLiteral("SHOW transaction_read_only"));
        lifted = defaultOff || mode != QStringLiteral("on");
    }
    if (!lifted) {
        co_return std::nullopt;
    }
    const bool inBlock = status != PQTRANS_IDLE;
    if (inBlock) {
        co_await runSilently(QStringLiteral("ROLLBACK"));
    }
    co_await runSilently(QStringLiteral("SET default_transaction_read_only = on"));
    m_readOnlyPending = false;
    co_return ReadOnlyLift{inBlock, false, false};
}

QCoro::Task<void> PGConnection::applyReadOnly(bool on) {
    if (!connectionUsable()) {
        throw notConnected();
    }
    const PGTransactionStatusType status = pq().PQtransactionStatus(m_conn);
    if (status == PQTRANS_IDLE) {
        co_await runSilently(on ? QStringLiteral("SET default_transaction_read_only = on")
                                : QStringLiteral("SET default_transaction_read_only = off"));
        m_readOnlyGuard = on;
        m_readOnlyPending = false;
        co_return;
    }
    if (!on) {
        throw PGError(PGError::Kind::unsupported,
                      QStringLiteral("Commit or roll back the open transaction first."));
    }
    if (status == PQTRANS_INTRANS) {
        co_await runSilently(QStringLiteral("SET TRANSACTION READ ONLY"));
    }
    m_readOnlyGuard = true;
    m_readOnlyPending = true;
}

QCoro::Task<void> PGConnection::reapplyReadOnlyDefault() {
    if (!m_readOnlyGuard || isClosing() || !connectionUsable() ||
        pq().PQtransactionStatus(m_conn) != PQTRANS_IDLE) {
        co_return;
    }
    const char* reported = pq().PQparameterStatus(m_conn, "default_transaction_read_only");
    const bool needed = reported ? QByteArray(reported) != "on" : m_readOnlyPending;
    if (needed) {
        co_await runSilently(QStringLiteral("SET default_transaction_read_only = on"));
    }
    if (needed || reported) {
        m_readOnlyPending = false;
    }
}

// ---- COPY ----

QFuture<int64_t> PGConnection::copyOut(const QString& sql, CopyConsumer consumer,
                                       std::shared_ptr<DatabaseConnection> held) {
    auto self = std::static_pointer_cast<PGConnection>(shared_from_this());
    return onQueueTask<int64_t>([self, held, sql, consumer = std::move(consumer)]() mutable {
        return copyTask(self, held, sql, true, std::move(consumer), {});
    });
}

QFuture<int64_t> PGConnection::copyIn(const QString& sql, CopyProducer producer,
                                      std::shared_ptr<DatabaseConnection> held) {
    auto self = std::static_pointer_cast<PGConnection>(shared_from_this());
    return onQueueTask<int64_t>([self, held, sql, producer = std::move(producer)]() mutable {
        return copyTask(self, held, sql, false, {}, std::move(producer));
    });
}

QCoro::Task<int64_t> PGConnection::copyTask(std::shared_ptr<PGConnection> self,
                                            std::shared_ptr<DatabaseConnection> held, QString sql,
                                            bool out, CopyConsumer consumer,
                                            CopyProducer producer) {
    Turn turn = co_await self->takeTurn(held.get());
    std::optional<Busy> busy(std::in_place, *self);
    int64_t count = 0;
    std::exception_ptr error;
    // A run of its own: a stop finds the COPY as it finds a statement, under the same limit.
    auto body = [self, &sql, out, &consumer, &producer, &count]() -> QCoro::Task<void> {
        if (out) {
            count = co_await self->copyOutBody(sql, consumer);
        } else {
            count = co_await self->copyInBody(sql, producer);
        }
    };
    try {
        auto running = self->runOwnOperation(body);
        co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    busy.reset();
    if (error) {
        self->afterFailure();
    }
    turn.release();
    if (error) {
        std::rethrow_exception(error);
    }
    co_return count;
}

QCoro::Task<PGresult*> PGConnection::startCopy(const QString& sql, ExecStatusType expected) {
    if (!connectionUsable()) {
        throw notConnected();
    }
    if (sql.contains(QChar(u'\0'))) {
        throw PGError(PGError::Kind::unsupported,
                      QStringLiteral("The text contains a NUL character (U+0000), which "
                                     "PostgreSQL can’t accept."));
    }
    if (pq().PQsendQuery(m_conn, encodeKeepingBytes(sql)->constData()) != 1) {
        throw errorFromConnection();
    }
    co_await flush();
    co_await waitForResult();
    OwnedResult first(pq().PQgetResult(m_conn));
    if (!first) {
        throw PGError(PGError::Kind::internal, QStringLiteral("COPY returned no result"));
    }
    const ExecStatusType status = pq().PQresultStatus(first.get());
    if (status == expected) {
        co_return first.release();
    }
    PGError pending = status == PGRES_FATAL_ERROR
                          ? libpq::errorFromResult(first.get())
                          : PGError(PGError::Kind::unsupported,
                                    expected == PGRES_COPY_OUT
                                        ? QStringLiteral("Not a COPY … TO STDOUT statement")
                                        : QStringLiteral("Not a COPY … FROM STDIN statement"));
    // A COPY of the other direction would never let the results end: end it first.
    co_await endForeignCopy(status);
    for (;;) {
        co_await waitForResult();
        OwnedResult more(pq().PQgetResult(m_conn));
        if (!more) {
            break;
        }
        const ExecStatusType next = pq().PQresultStatus(more.get());
        more.reset();
        co_await endForeignCopy(next);
    }
    throw pending;
}

QCoro::Task<int64_t> PGConnection::copyOutBody(const QString& sql, const CopyConsumer& consumer) {
    OwnedResult first(co_await startCopy(sql, PGRES_COPY_OUT));
    std::exception_ptr consumerError;
    // While the server keeps up, what arrives is read at once, after a short wait on the
    // socket itself (cheaper than a trip through the event loop); every 32nd read still goes
    // through the event loop so short operations are served during a long COPY.
    int directReads = 0;
    bool triedDirect = false;
    // While the rows pour in, the short wait on the socket ends only once 16 KiB (libpq's
    // first read buffer) has arrived, or after its millisecond: woken for every few rows, an
    // export spent an eighth of its CPU on waking. The event loop's wait, which has no
    // millisecond, and everything after the COPY see the socket's usual mark of one byte.
    // Not over TLS, whose records the mark splits: there it cost a tenth more.
    struct LowWater {
        int fd; // -1: the socket is left as it is
        void set(int bytes) const {
            if (fd >= 0) {
                (void)::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
            }
        }
        ~LowWater() { set(1); }
    } lowWater{pq().PQsslInUse(m_conn) == 1 ? -1 : pq().PQsocket(m_conn)};
    lowWater.set(16384);
    for (;;) {
        char* block = nullptr;
        const int n = pq().PQgetCopyData(m_conn, &block, 1);
        if (n > 0) {
            triedDirect = false;
            if (!consumerError) {
                try {
                    consumer(block, n);
                } catch (...) {
                    consumerError = std::current_exception();
                }
                if (consumerError) {
                    // Stop the server; the rest of the data is still read so the protocol
                    // reaches its end, or the connection is closed when the server goes on
                    // past the stop's limit.
                    stopRunningOperation();
                }
            }
            pq().PQfreemem(block);
            continue;
        }
        if (n == 0) {
            if (!triedDirect && ++directReads % 32 != 0) {
                triedDirect = true;
                pollfd socket{pq().PQsocket(m_conn), POLLIN, 0};
                ::poll(&socket, 1, 1);
            } else {
                triedDirect = false;
                lowWater.set(1);
                co_await waitForSocket(pq().PQsocket(m_conn), SocketEvents::read);
                lowWater.set(16384);
            }
            if (pq().PQconsumeInput(m_conn) != 1) {
                throw errorFromConnection();
            }
            continue;
        }
        lowWater.set(1);
        if (n == -2) {
            throw errorFromConnection();
        }
        auto [count, error] = co_await collectResults();
        if (consumerError) {
            std::rethrow_exception(consumerError);
        }
        if (error) {
            throw *error;
        }
        co_return count;
    }
}

QCoro::Task<int64_t> PGConnection::copyInBody(const QString& sql, const CopyProducer& producer) {
    OwnedResult first(co_await startCopy(sql, PGRES_COPY_IN));
    std::exception_ptr abortError;
    for (;;) {
        std::optional<QByteArray> block;
        try {
            QFuture<std::optional<QByteArray>> next = producer();
            block = co_await next;
        } catch (...) {
            abortError = std::current_exception();
        }
        if (abortError || !block) {
            break;
        }
        if (block->isEmpty()) {
            continue;
        }
        if (block->size() > std::numeric_limits<int>::max()) {
            abortError = std::make_exception_ptr(
                PGError(PGError::Kind::unsupported,
                        QStringLiteral("A block of more than 2147483647 bytes can’t be sent")));
            break;
        }
        for (;;) {
            const int r = pq().PQputCopyData(m_conn, block->constData(), int(block->size()));
            if (r == 1) {
                try {
                    co_await flush();
                } catch (...) {
                    abortError = std::current_exception();
                }
                break;
            }
            if (r < 0) {
                abortError = std::make_exception_ptr(errorFromConnection());
                break;
            }
            try {
                co_await waitForSocket(pq().PQsocket(m_conn), SocketEvents::readOrWrite);
                if (pq().PQconsumeInput(m_conn) != 1) {
                    throw errorFromConnection();
                }
            } catch (...) {
                abortError = std::current_exception();
                break;
            }
        }
        if (abortError) {
            break;
        }
    }
    QByteArray message;
    if (abortError) {
        message = (QStringLiteral("Import cancelled: ") + textOf(abortError)).toUtf8();
    }
    co_await putCopyEnd(abortError ? message.constData() : nullptr);
    auto [count, error] = co_await collectResults();
    if (abortError) {
        std::rethrow_exception(abortError);
    }
    if (error) {
        throw *error;
    }
    co_return count;
}

// ---- services ----

QFuture<QString> PGConnection::encryptPassword(const QString& password, const QString& user) {
    auto self = std::static_pointer_cast<PGConnection>(shared_from_this());
    return onQueue<QString>([self, password, user] {
        if (!self->m_conn) {
            throw notConnected();
        }
        char* hashed = pq().PQencryptPasswordConn(self->m_conn, password.toUtf8().constData(),
                                                  user.toUtf8().constData(), "scram-sha-256");
        if (hashed == nullptr) {
            throw self->errorFromConnection();
        }
        QString text = QString::fromUtf8(hashed);
        pq().PQfreemem(hashed);
        return text;
    });
}

QFuture<std::optional<QString>> PGConnection::parameterStatus(const QString& name) {
    auto self = std::static_pointer_cast<PGConnection>(shared_from_this());
    return onQueue<std::optional<QString>>([self, name]() -> std::optional<QString> {
        if (!self->m_conn) {
            return std::nullopt;
        }
        const char* value = pq().PQparameterStatus(self->m_conn, name.toUtf8().constData());
        return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
    });
}

} // namespace velto
