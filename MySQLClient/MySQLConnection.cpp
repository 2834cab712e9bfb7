#include "MySQLClient/MySQLConnection.h"

#include "ClientCore/PGResult.h"
#include "MySQLClient/MySQLColumn.h"
#include "MySQLClient/MySQLNames.h"
#include "MySQLClient/MySQLPacket.h"
#include "MySQLClient/MySQLResultReader.h"
#include "MySQLClient/MySQLTypes.h"
#include "sql/StatementSplitter.h"

#include <QThread>
#include <QThreadPool>

#include <mutex>

namespace velto {

namespace {

using Kind = PGError::Kind;
using namespace std::chrono_literals;

constexpr auto drainBeforeKill = 500ms;

PGError notConnected() {
    return PGError(Kind::connectionLost, QStringLiteral("Not connected"));
}

} // namespace

MySQLConnection::MySQLConnection(const MySQLConfig& config, const QString& label)
    : ConnectionActor(QStringLiteral("velto.mysql.") + label),
      m_shared(std::make_shared<Shared>()) {
    m_shared->config = config;
}

MySQLConnection::~MySQLConnection() {
    std::lock_guard guard(m_shared->lock);
    m_shared->transport = nullptr;
}

QFuture<std::shared_ptr<MySQLConnection>> MySQLConnection::open(const MySQLConfig& config,
                                                                const QString& label) {
    std::shared_ptr<MySQLConnection> connection =
        ConnectionActor::create<MySQLConnection>(config, label);
    return connection->onQueue<std::shared_ptr<MySQLConnection>>([connection] {
        MySQLConnection& c = *connection;
        c.m_session.connect(c.m_shared->config);
        c.m_shared->threadID = c.m_session.threadID;
        c.m_shared->isMariaDB = c.m_session.isMariaDB();
        c.m_shared->serverVersion = int(MySQLNames::serverVersionNumber(c.m_session.serverVersion));
        c.m_shared->status.store(c.m_session.status);
        c.m_session.transport()->setOnInterrupt([raw = &c] { raw->onWake(); });
        std::lock_guard guard(c.m_shared->lock);
        c.m_shared->transport = c.m_session.transport();
        return connection;
    });
}

QFuture<void> MySQLConnection::setColumnNumbers(ColumnNumbers numbers) {
    auto self = std::static_pointer_cast<MySQLConnection>(shared_from_this());
    return onQueue<void>([self, numbers = std::move(numbers)]() mutable {
        self->m_columnNumbers = std::move(numbers);
    });
}

QFuture<void> MySQLConnection::setVerbReader(VerbReader reader) {
    auto self = std::static_pointer_cast<MySQLConnection>(shared_from_this());
    return onQueue<void>(
        [self, reader = std::move(reader)]() mutable { self->m_verbReader = std::move(reader); });
}

QFuture<void> MySQLConnection::offerLocalData(QString sql, QString name,
                                              LocalDataProducer producer) {
    auto self = std::static_pointer_cast<MySQLConnection>(shared_from_this());
    return onQueue<void>([self, sql = std::move(sql), name = std::move(name),
                          producer = std::move(producer)]() mutable {
        if (name.isEmpty()) {
            self->m_localData.reset();
        } else {
            self->m_localData = LocalData{std::move(sql), std::move(name), std::move(producer)};
        }
    });
}

QCoro::Task<void> MySQLConnection::sendLocalData(LocalDataProducer producer,
                                                 std::exception_ptr& failure) {
    // A packet of the largest length would need an empty one after it, which ends the data.
    constexpr qsizetype kMaxBlock = 1024 * 1024;
    while (!runningStopped() && !runningStopAsked()) {
        std::optional<QByteArray> block;
        try {
            QFuture<std::optional<QByteArray>> next = producer();
            block = co_await next;
        } catch (...) {
            failure = std::current_exception();
            co_return;
        }
        if (!block) {
            co_return;
        }
        for (qsizetype at = 0; at < block->size(); at += kMaxBlock) {
            m_session.writePacket(
                at == 0 && block->size() <= kMaxBlock ? *block : block->mid(at, kMaxBlock));
        }
    }
}

SQLModes MySQLConnection::sqlModes() const {
    const uint16_t status = m_shared->status.load();
    return SQLModes{(status & MySQLResultReader::statusNoBackslashEscapes) != 0,
                    m_shared->isMariaDB && (status & MySQLResultReader::statusAnsiQuotes) != 0,
                    m_shared->serverVersion, m_shared->isMariaDB};
}

bool MySQLConnection::splitsAlikeIntoSeveral(const QString& text) {
    if (!text.contains(u';')) {
        return false;
    }
    const auto ranges = [&text](SQLModes modes) {
        std::vector<TextRange> out;
        for (const SQLStatement& s : StatementSplitter::split(text, SQLDialect::mysql, modes)) {
            out.push_back(s.range);
        }
        return out;
    };
    const std::vector<TextRange> plain = ranges(SQLModes{});
    if (plain.size() < 2) {
        return false;
    }
    for (const SQLModes modes :
         {SQLModes{true, false}, SQLModes{false, true}, SQLModes{true, true}}) {
        if (ranges(modes) != plain) {
            return false;
        }
    }
    return true;
}

QList<PGColumn> MySQLConnection::pgColumns(const QList<MySQLColumn>& columns) const {
    QList<PGColumn> out;
    out.reserve(columns.size());
    for (const MySQLColumn& c : columns) {
        PGColumn column(c.name, MySQLTypes::typeOID(c));
        if (!c.originalTable.isEmpty()) {
            column.tableOID = MySQLNames::tableOID(c.schema, c.originalTable);
            const auto table = m_columnNumbers.constFind(column.tableOID);
            if (table != m_columnNumbers.constEnd()) {
                const auto number = table->constFind(c.originalName.toLower());
                if (number != table->constEnd()) {
                    column.tableColumn = *number;
                }
            }
        }
        out.append(column);
    }
    return out;
}

// ---- statements ----

QCoro::Task<void> MySQLConnection::executeText(const QString& sql,
                                               const StatementParameters& parameters, int batchSize,
                                               QueryEventSink& sink) {
    m_ownTransaction = OwnTransaction::none;
    if (!m_session.isConnected()) {
        throw notConnected();
    }
    const QString verb = m_readOnlyGuard && m_verbReader &&
                                 !(m_session.status & MySQLResultReader::statusInTransaction)
                             ? m_verbReader(sql, sqlModes())
                             : QString();
    if (verb == u"CALL" || verb == u"EXECUTE") {
        // Inside a read-only transaction a procedure's or a prepared text's
        // SET SESSION TRANSACTION READ WRITE reaches only the next transaction: its writes
        // are refused. confirmReadOnly ends it.
        m_session.runDiscarding(QStringLiteral("START TRANSACTION READ ONLY"));
        m_ownTransaction = verb == u"CALL" ? OwnTransaction::call : OwnTransaction::execute;
    }
    const int64_t runID = runningQueryID().value_or(0);
    m_stopTime.reset();
    m_cancelStarted = false;
    m_session.transport()->clearInterrupt();
    m_shared->running.store(runID);
    struct Reset {
        Shared& shared;
        ~Reset() { shared.running.store(0); }
    } reset{*m_shared};
    if (runningStopped()) {
        // Stopped before the run was published: the stopper found nothing to wake.
        wake(m_shared, runID);
    }
    const QString text =
        parameters
            ? MySQLNames::substituteParameters(
                  sql, *parameters, m_session.status & MySQLResultReader::statusNoBackslashEscapes)
            : sql;
    // Rows may be held back from a waiting consumer while the server keeps sending;
    // the transport hands them on before it waits for the server.
    struct Holding {
        MySQLSession& session;
        QueryEventSink& sink;
        Holding(MySQLSession& session, QueryEventSink& sink) : session(session), sink(sink) {
            session.transport()->setBeforeWait([&sink] { return sink.beforeWait(); });
            sink.holdRows(true);
        }
        ~Holding() {
            if (WireTransport* t = session.transport()) {
                t->setBeforeWait(nullptr);
            }
            sink.holdRows(false);
        }
    } holding{m_session, sink};
    std::optional<PGResultBuilder> builder;
    QList<PGColumn> columns;
    QList<MySQLTextRows::CellForm> forms;
    int pending = 0;
    auto flush = [&] {
        if (builder && pending > 0) {
            sink.yield(QueryEvent::rows(builder->finish()));
        }
        pending = 0;
    };
    m_session.tracked = {};
    // Offered to this very text only, once.
    std::optional<LocalData> offered;
    if (m_localData && m_localData->sql == sql) {
        offered = std::exchange(m_localData, std::nullopt);
    }
    std::optional<QString> refusedFile;
    std::exception_ptr producerFailure;
    struct Publish {
        MySQLSession& session;
        Shared& shared;
        ~Publish() { shared.status.store(session.status); }
    } publish{m_session, *m_shared};
    try {
        m_session.setMultiStatements(splitsAlikeIntoSeveral(text));
        m_session.sendQuery(text);
        MySQLResultReader reader(
            text, m_session.capabilities & MySQLHandshake::Capability::deprecateEOF,
            m_session.isMariaDB(), m_session.status, 4096,
            m_session.tracksSession() ? &m_session.tracked : nullptr, m_shared->serverVersion);
        while (!reader.done()) {
            // A row is copied into the batch at once, so it may be read in place; the
            // other messages may be kept (column definitions) and are copied.
            const QByteArray message =
                reader.readingRows() ? m_session.readPacketInPlace() : m_session.readPacket();
            const auto step = reader.feed(message);
            m_session.status = reader.status();
            switch (step.kind) {
            case MySQLResultReader::StepKind::nothing:
                break;
            case MySQLResultReader::StepKind::columns:
                columns = pgColumns(reader.columns());
                forms.clear();
                for (const MySQLColumn& c : reader.columns()) {
                    forms.append(MySQLTextRows::cellForm(c));
                }
                sink.yield(QueryEvent::columns(columns));
                builder.emplace(columns);
                pending = 0;
                break;
            case MySQLResultReader::StepKind::row:
                if (m_stopTime) {
                    checkStop(); // draining: read and drop
                    break;
                }
                MySQLTextRows::appendTo(*builder, pending, message, forms);
                ++pending;
                if (batchSize > 0 && pending >= batchSize) {
                    checkStop();
                    flush(); // the builder stays, sized for the next batch
                    co_await sink.waitForRoom();
                }
                break;
            case MySQLResultReader::StepKind::completed:
                flush();
                builder.reset();
                sink.yield(QueryEvent::completed(step.command));
                break;
            case MySQLResultReader::StepKind::localFile: {
                // Only the data of the import that sent this statement, for the name it gave.
                const QByteArray asked = message.mid(1);
                if (offered && asked == offered->name.toUtf8()) {
                    const LocalDataProducer producer = std::move(offered->producer);
                    offered.reset();
                    auto sending = sendLocalData(producer, producerFailure);
                    co_await std::move(sending);
                } else if (!refusedFile) {
                    // A server's name, shown in a message: its head.
                    refusedFile = QString::fromUtf8(asked.left(200));
                    if (asked.size() > 200) {
                        *refusedFile += u'…';
                    }
                }
                m_session.writePacket(QByteArray()); // the end of the data, or no file
                break;
            }
            case MySQLResultReader::StepKind::localFileCompleted:
                if (!refusedFile && !producerFailure) {
                    sink.yield(QueryEvent::completed(step.command));
                }
                break;
            }
        }
        if (producerFailure) {
            std::rethrow_exception(producerFailure);
        }
        if (refusedFile) {
            throw PGError(Kind::unsupported,
                          QStringLiteral("The server asked for the local file “") + *refusedFile +
                              QStringLiteral("”: LOAD DATA LOCAL isn’t supported, and no file "
                                             "was sent."));
        }
        // A stopped statement may still end well (an interrupted SLEEP answers 1, a drained
        // result its count): it was stopped all the same.
        if (runningStopped() || runningStopAsked()) {
            throw PGError(Kind::cancelled, QStringLiteral("Cancelled"));
        }
    } catch (const PGError& e) {
        if (e.kind == Kind::cancelled) {
            // A stop keeps the rows received before it; those drained after it are dropped.
            flush();
        }
        if (e.kind == Kind::connectionLost) {
            // The protocol state is unknown now: nothing more can be read in step.
            m_lost = true;
            m_session.abandon();
        }
        throw;
    }
}

namespace {

const QString kTrackers = QStringLiteral(
    "SET SESSION session_track_system_variables = '*', session_track_transaction_info = "
    "'CHARACTERISTICS', session_track_state_change = ON");

bool isOn(const QString& value) {
    return value == QLatin1String("1") ||
           value.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0;
}

} // namespace

bool MySQLConnection::trackReadOnly() {
    if (!m_session.tracksSession()) {
        return false;
    }
    try {
        m_session.runDiscarding(kTrackers);
        return true;
    } catch (const PGError& e) {
        if (e.kind == Kind::connectionLost) {
            throw;
        }
        return false; // an old server: the check asks after each statement instead
    }
}

bool MySQLConnection::readOnlyHolds() {
    // MariaDB names the variable tx_read_only (transaction_read_only from 11.1 on, both
    // kept); MySQL 8 only transaction_read_only.
    const QString variable = m_session.isMariaDB() ? QStringLiteral("tx_read_only")
                                                   : QStringLiteral("transaction_read_only");
    if (!m_tracksReadOnly) {
        const std::optional<QByteArray> mode =
            m_session.readValue(QStringLiteral("SELECT @@session.") + variable);
        return mode && isOn(QString::fromUtf8(*mode));
    }
    const std::optional<QByteArray> state =
        m_session.readValue(QStringLiteral("SELECT CONCAT_WS(',', @@session.") + variable +
                            QStringLiteral(", @@session.session_track_system_variables, "
                                           "@@session.session_track_transaction_info, "
                                           "@@session.session_track_state_change)"));
    const QStringList parts = QString::fromUtf8(state.value_or(QByteArray())).split(u',');
    return parts.size() == 4 && isOn(parts[0]) && parts[1] == QLatin1String("*") &&
           parts[2].compare(QLatin1String("CHARACTERISTICS"), Qt::CaseInsensitive) == 0 &&
           isOn(parts[3]);
}

void MySQLConnection::relock() {
    if (m_session.status & MySQLResultReader::statusInTransaction) {
        m_session.runDiscarding(QStringLiteral("ROLLBACK"));
    }
    // Outside a transaction the session's mode is also the next transaction's: a pending
    // SET TRANSACTION READ WRITE goes with it.
    m_session.runDiscarding(QStringLiteral("SET SESSION TRANSACTION READ ONLY"));
    m_tracksReadOnly = trackReadOnly();
}

QCoro::Task<std::optional<ConnectionActor::ReadOnlyLift>>
MySQLConnection::confirmReadOnly(const QString& sql) {
    (void)sql;
    const OwnTransaction own = std::exchange(m_ownTransaction, OwnTransaction::none);
    const bool ownTransaction = own != OwnTransaction::none;
    if (!m_readOnlyGuard || !m_session.isConnected()) {
        co_return std::nullopt;
    }
    const MySQLSessionChanges changes = m_session.tracked;
    bool lifted = false;
    // Set during the statement, whatever it holds now: a procedure may put it back itself.
    bool touched = false;
    // A failed CALL reports no tracker: after server code, ask.
    bool unsure = !m_tracksReadOnly || ownTransaction;
    for (const auto& [name, value] : changes.variables) {
        const QString lower = name.toLower();
        if (lower == QLatin1String("tx_read_only") ||
            lower == QLatin1String("transaction_read_only")) {
            touched = true;
            lifted = lifted || !isOn(value);
        } else if (lower.startsWith(QLatin1String("session_track_"))) {
            // A tracker the lock reads was changed: what follows could no longer be seen.
            lifted = true;
        }
    }
    if (changes.characteristics &&
        changes.characteristics->contains(QLatin1String("READ WRITE"), Qt::CaseInsensitive)) {
        lifted = true;
        touched = true;
    }
    // A change no tracker names (a user variable, or session_track_system_variables itself,
    // which is reported only this way): ask.
    unsure = unsure || (changes.stateChanged && changes.variables.isEmpty());
    if (!lifted && unsure) {
        lifted = !readOnlyHolds();
    }
    const bool inTransaction = m_session.status & MySQLResultReader::statusInTransaction;
    // Whether everything ran inside our read-only transaction: one prepared statement can't
    // both lift the mode and write; a procedure can end our transaction and begin another,
    // which the characteristics tracker reports.
    const bool contained =
        own == OwnTransaction::execute ||
        (own == OwnTransaction::call && inTransaction && !changes.characteristics);
    if (!lifted) {
        if (ownTransaction && inTransaction) {
            m_session.runDiscarding(QStringLiteral("COMMIT"));
            m_shared->status.store(m_session.status);
        } else if (own == OwnTransaction::call && touched) {
            // It ended the read-only transaction it ran in and set the mode meanwhile, then
            // put it back: what it wrote in between may have been committed.
            co_return ReadOnlyLift{false, false, true};
        }
        co_return std::nullopt;
    }
    relock();
    if (contained) {
        co_return ReadOnlyLift{false, true, false};
    }
    co_return ReadOnlyLift{inTransaction && !ownTransaction, false, ownTransaction};
}

QCoro::Task<void> MySQLConnection::afterStatement() {
    // The database the session is in now, as the server says it.
    if (m_session.tracked.schema && m_session.info) {
        m_session.info->database = *m_session.tracked.schema;
    }
    followCharacterSets();
    co_return;
}

void MySQLConnection::followCharacterSets() {
    // A dump's SET NAMES latin1 changes how the server reads what follows: the texts after it
    // go out in that character set, as the mariadb client sends the file's bytes. Replies are
    // read as utf8mb4 only, so the results' character set is put back.
    std::optional<QString> client;
    bool resultsMoved = false;
    for (const auto& [name, value] : m_session.tracked.variables) {
        const QString lower = name.toLower();
        if (lower == QLatin1String("character_set_client")) {
            client = value.toLower();
        } else if (lower == QLatin1String("character_set_results")) {
            const QString set = value.toLower();
            resultsMoved = !set.startsWith(QLatin1String("utf8")) && set != u"binary" &&
                           !set.isEmpty() && set != u"null";
        }
    }
    try {
        if (client) {
            if (client->startsWith(QLatin1String("utf8")) || *client == u"binary") {
                m_session.clientEncoding = WireEncoding::utf8;
            } else if (*client == u"latin1") {
                m_session.clientEncoding = WireEncoding::mysqlLatin1;
            } else {
                // One we can't write: the session reads ours again.
                m_session.clientEncoding = WireEncoding::utf8;
                m_session.runDiscarding(QStringLiteral("SET character_set_client = utf8mb4"));
            }
        }
        if (resultsMoved) {
            m_session.runDiscarding(QStringLiteral("SET character_set_results = utf8mb4"));
        }
    } catch (const PGError& e) {
        if (e.kind == Kind::connectionLost) {
            m_lost = true;
            m_session.abandon();
        }
    }
}

void MySQLConnection::afterFailure() {
    if (m_lost) {
        reportConnectionLost();
    }
}

void MySQLConnection::checkStop() {
    if (!runningStopped()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_stopTime) {
        m_stopTime = now;
    }
    if (!m_cancelStarted && now - *m_stopTime > drainBeforeKill) {
        m_cancelStarted = true;
        auto shared = m_shared;
        const int64_t runID = shared->running.load();
        SerialQueue::runOnPool([shared, runID] {
            try {
                killRun(shared, runID);
            } catch (const PGError&) {
                // Nobody can stop it on the server: end the waiting read instead.
                shared->killFailedFor.store(runID);
                std::lock_guard guard(shared->lock);
                if (shared->transport && shared->running.load() == runID) {
                    shared->transport->interrupt();
                }
            }
        });
    }
}

void MySQLConnection::onWake() {
    // On the queue, inside a read that waited for the server.
    const int64_t runID = m_shared->running.load();
    if (runID != 0 && m_shared->killFailedFor.load() == runID) {
        throw PGError(Kind::connectionLost,
                      QStringLiteral("The statement couldn’t be stopped on the server, so its "
                                     "connection was closed."));
    }
    checkStop();
}

void MySQLConnection::wake(const std::shared_ptr<Shared>& shared, int64_t runID) {
    {
        std::lock_guard guard(shared->lock);
        if (!shared->transport || shared->running.load() != runID) {
            return;
        }
        shared->transport->interrupt();
    }
    // Once more after the drain time, so a read that waits gets to send the kill.
    QThreadPool::globalInstance()->start([shared, runID] {
        QThread::msleep(uint64_t(drainBeforeKill.count()) + 100);
        std::lock_guard guard(shared->lock);
        if (shared->transport && shared->running.load() == runID) {
            shared->transport->interrupt();
        }
    });
}

void MySQLConnection::interruptStoppedRun(int64_t runID) {
    wake(m_shared, runID);
}

void MySQLConnection::killRun(const std::shared_ptr<Shared>& shared, int64_t runID) {
    if (runID == 0) {
        return;
    }
    MySQLConfig config = shared->config;
    config.database.reset();
    config.connectTimeout = stopDeliveryLimit;
    MySQLSession killer;
    killer.connect(config);
    // The run may have ended while we signed in: a KILL now would hit the next one.
    if (shared->running.load() == runID) {
        try {
            killer.runDiscarding(QStringLiteral("KILL QUERY ") + QString::number(shared->threadID));
        } catch (const PGError&) {
        }
    }
    killer.close();
}

std::function<void()> MySQLConnection::silentCanceller() {
    auto shared = m_shared;
    return [shared] {
        try {
            killRun(shared, shared->running.load());
        } catch (const PGError&) {
        }
    };
}

void MySQLConnection::sendCancelRequest(int64_t runID) {
    killRun(m_shared, runID);
}

void MySQLConnection::closeForStop(int64_t runID) {
    if (runID == 0) {
        return;
    }
    // The waiting read ends with a lost connection (onWake).
    m_shared->killFailedFor.store(runID);
    std::lock_guard guard(m_shared->lock);
    if (m_shared->transport && m_shared->running.load() == runID) {
        m_shared->transport->interrupt();
    }
}

// ---- state ----

void MySQLConnection::closeServerConnection() {
    m_session.close();
}

bool MySQLConnection::connectionUsable() {
    return m_session.isConnected();
}

PGTransactionStatus MySQLConnection::liveTransactionStatus() {
    if (!m_session.isConnected()) {
        return PGTransactionStatus::unknown;
    }
    return (m_session.status & MySQLResultReader::statusInTransaction)
               ? PGTransactionStatus::inTransaction
               : PGTransactionStatus::idle;
}

std::optional<PGTransactionStatus> MySQLConnection::settledTransactionStatus() {
    if (!m_session.isConnected()) {
        return std::nullopt;
    }
    return liveTransactionStatus();
}

bool MySQLConnection::statementStartsInTransaction() {
    return liveTransactionStatus() == PGTransactionStatus::inTransaction;
}

bool MySQLConnection::guardNeeded() {
    return statementStartsInTransaction();
}

ConnectionActor::GuardStatements MySQLConnection::guardStatements() const {
    return {QStringLiteral("SAVEPOINT velto_guard"),
            QStringLiteral("RELEASE SAVEPOINT velto_guard"),
            QStringLiteral("ROLLBACK TO SAVEPOINT velto_guard")};
}

QCoro::Task<void> MySQLConnection::applyReadOnly(bool on) {
    // SET SESSION TRANSACTION only reaches the next transaction: inside an open one it
    // would report a lock that the open transaction ignores, either way.
    if (m_session.isConnected() && (m_session.status & MySQLResultReader::statusInTransaction)) {
        throw PGError(Kind::unsupported,
                      QStringLiteral("Commit or roll back the open transaction first."));
    }
    m_session.runDiscarding(on ? QStringLiteral("SET SESSION TRANSACTION READ ONLY")
                               : QStringLiteral("SET SESSION TRANSACTION READ WRITE"));
    if (on) {
        m_tracksReadOnly = trackReadOnly();
    }
    m_readOnlyGuard = on;
    co_return;
}

} // namespace velto
