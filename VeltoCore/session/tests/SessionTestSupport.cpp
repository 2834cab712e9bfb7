/*
 * Lets session tests run against real connections while recording and disturbing what happens to
 * them. Two replacements for an engine's row do this: one wraps the opened connections in
 * recorders that log, hold or refuse calls, the other delays opens or makes them throw, and both
 * put the earlier row back when destroyed. State that a suspended open still needs is shared by
 * pointer, so it can outlive the test object. A TCP proxy with its own thread freezes traffic, and
 * a message handler collects log lines. The other helpers build server profiles and wait, with a
 * time limit, for streams, conditions and exports.
 */
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <QElapsedTimer>
#include <QMutex>
#include <QTimer>

#include <QCoroFuture>
#include <QPromise>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

namespace velto::test {

RecordingConnection::RecordingConnection(std::shared_ptr<DatabaseConnection> inner_, QString role_,
                                         std::shared_ptr<ConnectionLog> log_)
    : inner(std::move(inner_)), role(std::move(role_)), log(std::move(log_)) {}

// Questions about state, like this one, and the two handler setters pass through without a log
// entry, so a test that compares events in order doesn't see them.
QFuture<std::optional<PGSessionInfo>> RecordingConnection::sessionInfo() {
    return inner->sessionInfo();
}
QFuture<bool> RecordingConnection::isConnected() {
    if (reportsDisconnected) {
        return QtFuture::makeReadyFuture(false);
    }
    return inner->isConnected();
}
// The hook runs before both the log entry and the real close, so it sees the world while the inner
// connection has not yet been told to close.
QFuture<void> RecordingConnection::close() {
    if (onClose) {
        onClose();
    }
    log->events << "close " + role;
    return inner->close();
}
QueryStream RecordingConnection::queryStream(const QString& sql,
                                             const StatementParameters& parameters, int batchSize) {
    log->events << "stream " + role + ": " + sql;
    return inner->queryStream(sql, parameters, batchSize);
}
QueryStream RecordingConnection::queryStreamIgnoringCancel(const QString& sql,
                                                           const StatementParameters& parameters,
                                                           int batchSize) {
    log->events << "page " + role + ": " + sql;
    return inner->queryStreamIgnoringCancel(sql, parameters, batchSize);
}
QFuture<QList<PGStatementResult>>
RecordingConnection::queryAll(const QString& sql, const StatementParameters& parameters) {
    // Logged before the failure and hold checks, so the log shows that the statement was issued
    // even when it hasn't reached, or won't reach, the inner connection.
    log->events << "sql " + role + ": " + sql;
    // Failing wins over holding: with both set, the call fails at once and no gate is made.
    if (failQueries) {
        return QtFuture::makeExceptionalFuture<QList<PGStatementResult>>(
            std::make_exception_ptr(*failQueries));
    }
    if (holdQueries) {
        // The gate is made on the first held call and stays until release() drops it; query() uses
        // the same one.
        if (!m_gate) {
            m_gate = std::make_shared<QPromise<void>>();
            m_gate->start();
        }
        // The continuation holds the inner connection by its own shared pointer and doesn't touch
        // this wrapper, which may be gone by the time the gate opens.
        auto target = inner;
        // The continuation itself returns a future; unwrap() flattens the two, so the caller sees
        // the inner query's result or error as if it had called it directly.
        return m_gate->future()
            .then([target, sql, parameters] { return target->queryAll(sql, parameters); })
            .unwrap();
    }
    return inner->queryAll(sql, parameters);
}
// Takes the same path as queryAll and logs with the same "sql" prefix, so the log doesn't tell the
// two apart.
QFuture<PGStatementResult> RecordingConnection::query(const QString& sql,
                                                      const StatementParameters& parameters) {
    log->events << "sql " + role + ": " + sql;
    if (failQueries) {
        return QtFuture::makeExceptionalFuture<PGStatementResult>(
            std::make_exception_ptr(*failQueries));
    }
    if (holdQueries) {
        if (!m_gate) {
            m_gate = std::make_shared<QPromise<void>>();
            m_gate->start();
        }
        auto target = inner;
        return m_gate->future()
            .then([target, sql, parameters] { return target->query(sql, parameters); })
            .unwrap();
    }
    return inner->query(sql, parameters);
}
QFuture<void> RecordingConnection::cancel() {
    log->events << "cancel " + role;
    return inner->cancel();
}
QFuture<PGTransactionStatus> RecordingConnection::transactionStatus() {
    return inner->transactionStatus();
}
QFuture<TransactionState> RecordingConnection::transactionState() {
    return inner->transactionState();
}
QFuture<void>
RecordingConnection::setTransactionHandler(std::function<void(TransactionState)> handler) {
    return inner->setTransactionHandler(std::move(handler));
}
QFuture<void> RecordingConnection::setLostConnectionHandler(std::function<void()> handler) {
    // A copy is kept for reportLost() and the handler also goes to the inner connection, so a
    // simulated loss and a real one reach the same code.
    m_lostHandler = handler;
    return inner->setLostConnectionHandler(std::move(handler));
}
QFuture<void> RecordingConnection::setReadOnly(bool on) {
    log->events << "readOnly " + role + (on ? " on" : " off");
    // The attempt is already in the log at this point, but the inner connection keeps its old
    // mode.
    if (failReadOnly) {
        QPromise<void> promise;
        promise.start();
        promise.setException(std::make_exception_ptr(
            PGError(PGError::Kind::server, QStringLiteral("read-only switch refused"))));
        // Storing the exception doesn't complete the promise; finish() has to follow for the
        // future to count as finished.
        promise.finish();
        return promise.future();
    }
    return inner->setReadOnly(on);
}
QFuture<bool> RecordingConnection::isReadOnly() {
    return inner->isReadOnly();
}
QFuture<void> RecordingConnection::runExclusive(SectionBody body, bool guarded) {
    log->events << "section " + role;
    return inner->runExclusive(std::move(body), guarded);
}
// Touches nothing but the stored handler: the inner connection stays as it is, and without a
// handler nothing happens.
void RecordingConnection::reportLost() {
    if (m_lostHandler) {
        m_lostHandler();
    }
}
void RecordingConnection::release() {
    // Cleared before the gate opens, because finishing the gate can run the held continuation
    // right here, and a query issued from it should go straight through.
    holdQueries = false;
    if (m_gate) {
        m_gate->finish();
        m_gate.reset();
    }
}

namespace {

// The parameters are taken by value because the coroutine suspends at the first co_await; its
// frame has to own what it uses afterwards. Both wrappers write to one log, which keeps the order
// of events across the two connections.
QCoro::Task<OpenedConnections>
openWrapped(std::function<QCoro::Task<OpenedConnections>(SessionOpenRequest)> base,
            SessionOpenRequest request, std::shared_ptr<ConnectionLog> log,
            WrappedRow::Adjust adjust, std::shared_ptr<QList<WrappedRow::Pair>> opened) {
    OpenedConnections real = co_await base(std::move(request));
    auto primary = std::make_shared<RecordingConnection>(real.primary, "primary", log);
    auto meta = std::make_shared<RecordingConnection>(real.meta, "meta", log);
    // Runs before the pair is returned, so flags set here are in force for the first call the
    // session makes.
    if (adjust) {
        adjust(*primary, *meta);
    }
    opened->append({primary, meta});
    co_return OpenedConnections{primary, meta, std::move(real.prepared)};
}

} // namespace

// Saves the current row and installs a copy whose open goes through openWrapped(). The destructor
// reinstalls the row saved here, so when several replacements of one engine's row are nested they
// must be destroyed in reverse order, or an outer wrapper comes back.
WrappedRow::WrappedRow(DatabaseEngine engine, std::shared_ptr<ConnectionLog> log, Adjust adjust)
    : m_engine(engine) {
    const SessionEngineRow* current = SessionEngines::row(engine);
    EXPECT_NE(current, nullptr);
    m_previous = *current;
    SessionEngineRow wrapped = *current;
    auto base = current->open;
    // The lambda takes the shared list, not this object, so an open that is still running after
    // destruction can append to it.
    auto list = opened;
    wrapped.open = [base, log, adjust, list](SessionOpenRequest request) {
        return openWrapped(base, std::move(request), log, adjust, list);
    };
    SessionEngines::install(std::move(wrapped));
}

WrappedRow::~WrappedRow() {
    if (m_previous) {
        SessionEngines::install(*m_previous);
    }
}

// Gives none unless host, port, user and database are all set. The password isn't part of that
// check and is passed on as it is, present or not. The profile gets a fresh id per call, so two
// calls don't describe the same saved profile.
std::optional<PostgresServer> postgresServer() {
    const auto host = env("VELTO_TEST_PG_HOST");
    const auto port = env("VELTO_TEST_PG_PORT");
    const auto user = env("VELTO_TEST_PG_USER");
    const auto database = env("VELTO_TEST_PG_DATABASE");
    if (!host || !port || !user || !database) {
        return std::nullopt;
    }
    PostgresServer server;
    server.profile.id = QUuid::createUuid();
    server.profile.name = QStringLiteral("Session test");
    server.profile.host = *host;
    server.profile.port = port->toInt();
    server.profile.user = *user;
    server.profile.database = *database;
    server.profile.sslMode = PGConnectionConfig::SSLMode::disable;
    server.config = server.profile.pgConfig(env("VELTO_TEST_PG_PASSWORD"), std::nullopt);
    return server;
}

std::optional<PostgresServer> postgresSuperuser() {
    auto server = postgresServer();
    const auto superuser = env("VELTO_TEST_PG_SUPERUSER");
    if (!server || !superuser) {
        return std::nullopt;
    }
    // The config was already derived from the profile with the ordinary user, so the user has to
    // be changed in both places.
    server->profile.user = *superuser;
    server->config.user = superuser;
    server->config.password = env("VELTO_TEST_PG_SUPERPASSWORD");
    return server;
}

// Runs the stream to its end inside a 30 second limit. The stream is handed to the lambda as a
// parameter, not a capture, so that it lives in the coroutine's frame for as long as the loop
// needs it.
QList<QueryEvent> drain(QueryStream stream) {
    auto body = [](QueryStream s) -> QCoro::Task<QList<QueryEvent>> {
        QList<QueryEvent> events;
        while (auto event = co_await s.next()) {
            events.append(*event);
        }
        co_return events;
    };
    return runTask(body(std::move(stream)), std::chrono::seconds(30), "stream");
}

// None stands for two cases here: a result without rows, and a first cell that is NULL.
std::optional<QString> firstCell(const PGStatementResult& result) {
    if (result.rowCount == 0) {
        return std::nullopt;
    }
    auto [chunk, row] = result.row(0);
    return chunk->value(row, 0);
}

namespace {

// Guards the captured list, since messages can be logged from other threads than the test's. The
// list and the previous handler are single globals, so one capture may live at a time.
QMutex captureLock;
QStringList* captured = nullptr;
QtMessageHandler previousHandler = nullptr;

// Copies messages of the session category into the list and passes the message on whatever its
// category. The inner block releases the lock before the previous handler runs; if that handler
// logged while the lock was held, this function would deadlock on the non-recursive mutex.
void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        QMutexLocker guard(&captureLock);
        if (captured && context.category &&
            QByteArray(context.category) == "com.dunfeltix.Velto.Session") {
            captured->append(message);
        }
    }
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

} // namespace

SessionLogCapture::SessionLogCapture() {
    QMutexLocker guard(&captureLock);
    captured = new QStringList;
    previousHandler = qInstallMessageHandler(captureHandler);
}

SessionLogCapture::~SessionLogCapture() {
    // The handler is taken out before the list is deleted. A call that is already under way on
    // another thread then finds either the live list or null, since both are looked at under the
    // lock.
    qInstallMessageHandler(previousHandler);
    QMutexLocker guard(&captureLock);
    delete captured;
    captured = nullptr;
}

QStringList SessionLogCapture::lines() const {
    QMutexLocker guard(&captureLock);
    return captured ? *captured : QStringList();
}

// The output stays empty until the query has ended, so a test can start this, go on with other
// work and wait for the value to appear. It is shared because this coroutine may still be running
// when the caller has moved on.
QCoro::Task<void> primaryFailureOf(std::shared_ptr<DatabaseSession> s, QString sql,
                                   std::shared_ptr<std::optional<PGError>> out) {
    try {
        auto running = s->queryOnPrimary(sql, std::nullopt);
        co_await std::move(running);
        *out = PGError(PGError::Kind::internal, QStringLiteral("it ran to its end"));
    } catch (...) {
        *out = PGError::from(std::current_exception());
    }
}

// The condition is checked before the clock, so one that already holds gives true even with a zero
// timeout. The loop turns in slices of 10 ms: with a timeout of 25 ms, the checks come at about 0,
// 10, 20 and 30 ms, and the last one ends it.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) {
            return false;
        }
        spinFor(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

QCoro::Task<void> recordWait(std::shared_ptr<QList<std::chrono::nanoseconds>> waits,
                             std::chrono::nanoseconds duration) {
    // Recorded before the turn of the loop, so the wait is visible as soon as the back-off has
    // begun.
    waits->append(duration);
    // One turn of the loop. (Not qCoro on QTimer::timeout: its private-signal argument
    // arrives as a null reference, which UBSan rejects.)
    auto turn = std::make_shared<QPromise<void>>();
    turn->start();
    QTimer::singleShot(0, [turn] { turn->finish(); });
    QFuture<void> turned = turn->future();
    co_await turned;
}

QCoro::Task<OpenedConnections>
openOrFail(std::function<QCoro::Task<OpenedConnections>(SessionOpenRequest)> base,
           SessionOpenRequest request, std::shared_ptr<int> failuresLeft,
           std::shared_ptr<int> opens, std::shared_ptr<std::shared_ptr<QPromise<void>>> gate) {
    // Counted before the gate and before a failure, so the count covers attempts, including one
    // that is still held.
    ++*opens;
    // The local pointer keeps the promise alive while this open waits, because release() clears
    // the shared slot.
    if (std::shared_ptr<QPromise<void>> waiting = *gate) {
        QFuture<void> opened = waiting->future();
        co_await opened;
    }
    // Looked at after the gate, so a test can hold an open, decide how many failures it wants and
    // then release it. With 2 set, two opens throw and the third reaches the real one.
    if (*failuresLeft > 0) {
        --*failuresLeft;
        throw PGError(PGError::Kind::connectionFailed, QStringLiteral("server is down"));
    }
    co_return co_await base(std::move(request));
}

} // namespace

// The task argument isn't used, so the requested duration is recorded in full and the task's state
// has no effect on the wait.
DatabaseSession::Sleeper RecordedWaits::sleeper() const {
    auto list = waits;
    return [list](std::shared_ptr<SessionTask>, std::chrono::nanoseconds duration) {
        return recordWait(list, duration);
    };
}

// The counters and the gate are captured as shared pointers, so the test can change them through
// this object while the installed row reads the same values. As with the wrapping row, nested
// replacements must be undone in reverse order.
FailingOpens::FailingOpens(DatabaseEngine engine) : m_engine(engine) {
    const SessionEngineRow* current = SessionEngines::row(engine);
    EXPECT_NE(current, nullptr);
    m_previous = *current;
    SessionEngineRow failing = *current;
    auto base = current->open;
    auto left = failuresLeft;
    auto count = opens;
    auto held = gate;
    failing.open = [base, left, count, held](SessionOpenRequest request) {
        return openOrFail(base, std::move(request), left, count, held);
    };
    SessionEngines::install(failing);
}

// Affects opens that start from now on; an open reads the gate once, so one that has already
// passed it isn't stopped.
void FailingOpens::hold() {
    *gate = std::make_shared<QPromise<void>>();
    (*gate)->start();
}

void FailingOpens::release() {
    if (std::shared_ptr<QPromise<void>> waiting = *gate) {
        // The slot is emptied first, so an open started by whatever resumes in finish() finds no
        // gate. The local pointer keeps the promise alive until then. Without a held gate, the
        // call does nothing, which lets the destructor make it unconditionally.
        gate->reset();
        waiting->finish();
    }
}

FailingOpens::~FailingOpens() {
    // Lets waiting opens go on; otherwise they would stay suspended after the last means of
    // releasing them is gone.
    release();
    if (m_previous) {
        SessionEngines::install(*m_previous);
    }
}

// ---- StallingProxy ----

struct StallingProxy::State {
    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    sockaddr_in upstream{};
    std::atomic<bool> stalled{false};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// Sets everything up before starting the thread. A failing step returns early with the port still
// 0 and no thread, and the destructor closes whatever was opened until then. The host must be a
// numeric IPv4 address or "localhost", since inet_pton doesn't resolve names.
StallingProxy::StallingProxy(const QString& host, int port) : m_state(std::make_unique<State>()) {
    State& st = *m_state;
    st.upstream.sin_family = AF_INET;
    st.upstream.sin_port = htons(uint16_t(port));
    const QString address =
        host == QStringLiteral("localhost") ? QStringLiteral("127.0.0.1") : host;
    if (inet_pton(AF_INET, address.toUtf8().constData(), &st.upstream.sin_addr) != 1) {
        return;
    }
    int pipeEnds[2];
    // The pipe wakes the thread out of a poll without a timeout. It is non-blocking so that run()
    // can read it until it is empty without getting stuck.
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    st.wakeRead = pipeEnds[0];
    st.wakeWrite = pipeEnds[1];
    st.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    // The port in the address is 0, so the system picks a free one at bind; getsockname then
    // writes the chosen port back into the same struct.
    if (st.listener < 0 || bind(st.listener, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
        listen(st.listener, 16) != 0 ||
        getsockname(st.listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return;
    }
    m_port = ntohs(local.sin_port);
    st.thread = std::thread([this] { run(); });
}

StallingProxy::~StallingProxy() {
    State& st = *m_state;
    // The flag is set before the byte is written, so the thread sees it once woken. If the thread
    // hasn't reached poll yet, the byte waits in the pipe and poll returns at once.
    st.stopping = true;
    if (st.wakeWrite >= 0) {
        (void)!write(st.wakeWrite, "x", 1);
    }
    if (st.thread.joinable()) {
        st.thread.join();
    }
    for (int fd : {st.listener, st.wakeRead, st.wakeWrite}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void StallingProxy::stall() {
    // The flag alone would not be noticed while poll sleeps on the old set of sockets; the byte
    // makes the thread build a new set.
    m_state->stalled = true;
    (void)!write(m_state->wakeWrite, "x", 1);
}

void StallingProxy::resume() {
    m_state->stalled = false;
    (void)!write(m_state->wakeWrite, "x", 1);
}

void StallingProxy::run() {
    State& st = *m_state;
    // Pairs of sockets: a client's and the upstream's, forwarded into each other.
    std::vector<std::pair<int, int>> links;
    while (!st.stopping) {
        // The listener is entry 0 and the wake pipe entry 1, so link i has its client at 2 + 2i
        // and its upstream at 3 + 2i. Link 1, for example, is at 4 and 5.
        std::vector<pollfd> fds{{st.listener, POLLIN, 0}, {st.wakeRead, POLLIN, 0}};
        // Read once per turn, so the set that is polled and the code that reads the results agree
        // even if the flag changes in between.
        const bool stalled = st.stalled;
        if (!stalled) {
            for (const auto& [client, server] : links) {
                fds.push_back({client, POLLIN, 0});
                fds.push_back({server, POLLIN, 0});
            }
        }
        // A failed poll, such as one broken off by a signal, leaves no usable results, so the turn
        // starts again and checks the stop flag.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        // Links accepted below were not polled this turn.
        const size_t polled = stalled ? 0 : links.size();
        if (fds[1].revents) {
            char drained[64];
            while (read(st.wakeRead, drained, sizeof(drained)) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            const int client = accept4(st.listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // A link needs both ends. If the upstream can't be reached, the accepted client is
            // closed too and sees its connection drop.
            if (client >= 0 && server >= 0 &&
                connect(server, reinterpret_cast<const sockaddr*>(&st.upstream),
                        sizeof(st.upstream)) == 0) {
                links.emplace_back(client, server);
            } else {
                for (int fd : {client, server}) {
                    if (fd >= 0) {
                        ::close(fd);
                    }
                }
            }
        }
        // While stalled, the links aren't read, so what has arrived waits in the system's socket
        // buffers and is forwarded after resume(). A peer that hangs up is likewise noticed only
        // then.
        if (stalled) {
            continue;
        }
        std::vector<std::pair<int, int>> kept;
        // Links accepted this turn have no poll entry, so they are carried over unread; looking
        // for their results would run past the end of the set.
        for (size_t i = polled; i < links.size(); ++i) {
            kept.push_back(links[i]);
        }
        for (size_t i = 0; i < polled; ++i) {
            const auto [client, server] = links[i];
            bool open = true;
            // Handles both directions of the link. Hang-ups and errors are read as well, because
            // the read then returns 0 or -1 and that is what ends the link. Once one direction has
            // failed, the other is skipped.
            for (const auto& [from, to, revents] :
                 {std::tuple{client, server, fds[2 + 2 * i].revents},
                  std::tuple{server, client, fds[3 + 2 * i].revents}}) {
                if (!open || !(revents & (POLLIN | POLLHUP | POLLERR))) {
                    continue;
                }
                char buffer[16384];
                const ssize_t got = read(from, buffer, sizeof(buffer));
                // End of input, a read error or a send that takes fewer bytes than were read
                // closes both sides. MSG_NOSIGNAL turns a write to a closed peer into an error
                // instead of a SIGPIPE that would end the test process.
                open = got > 0 && send(to, buffer, size_t(got), MSG_NOSIGNAL) == got;
            }
            if (open) {
                kept.emplace_back(client, server);
            } else {
                ::close(client);
                ::close(server);
            }
        }
        links = std::move(kept);
    }
    for (const auto& [client, server] : links) {
        ::close(client);
        ::close(server);
    }
}

// The directory is declared before the job, so the job is destroyed first and its target folder
// still exists while it shuts down. The bytes are read before both go.
std::pair<TransferJob::State, QByteArray> exportCSV(const std::shared_ptr<DatabaseSession>& session,
                                                    const QString& statement) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    TransferJob job;
    ExportOptions options(ExportFormat::csv);
    options.dialect = session->profile().engine().dialect();
    job.startExport(statement, std::nullopt, options, path, session);
    // A timeout is reported as a test failure but doesn't stop the function: the caller still gets
    // the job's current state and whatever the file holds. A file that can't be opened gives empty
    // bytes.
    if (!spinUntil([&job] { return !job.isRunning(); }, std::chrono::seconds(60))) {
        ADD_FAILURE() << "the export did not end";
    }
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
    }
    return {job.state(), bytes};
}

} // namespace velto::test
