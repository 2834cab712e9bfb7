/*
 * Puts a DatabaseConnection face on a Redis connection and looks at each statement text before it
 * goes on. dispatch sorts texts into browse requests, reserved texts to refuse, lone transaction
 * words answered here without the server, and plain ones for m_target; query, queryAll and both
 * streams share it. m_target receives the statements and m_redis is the Redis connection beneath:
 * one object at first, while in the body of runExclusive m_target is the held connection. Node
 * statements skip dispatch and enter through nodeStatementStream.
 */
#include "RedisClient/RedisSessionConnection.h"

#include "RedisClient/RedisBrowse.h"
#include "RedisClient/RedisWithDatabase.h"

#include "ClientCore/QueryStream.h"

#include <QCoroFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace velto {

namespace {

// The space at the end is part of the marker, so the JSON starts exactly at its size.
const QString nodesMarker = QStringLiteral("#velto-nodes ");
const QString& browseMarker = RedisBrowse::marker();

// The error travels inside the stream, so a caller meets a refusal in the same place as a failure
// from the server.
QueryStream failedStream(const PGError& error) {
    auto [stream, producer] = QueryStream::make();
    producer->fail(std::make_exception_ptr(error));
    // A structured binding isn't moved implicitly on return; without std::move this would ask for
    // a copy.
    return std::move(stream);
}

QueryStream completedStream(const QString& tag) {
    auto [stream, producer] = QueryStream::make();
    producer->yield(QueryEvent::completed(PGCommandResult{tag, std::nullopt}));
    producer->finish();
    return std::move(stream);
}

// The future is already finished when it is returned. finish() has to come before the promise goes
// out of scope, because a QPromise destroyed unfinished cancels its future.
template <typename T>
QFuture<T> failedFuture(const PGError& error) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(std::make_exception_ptr(error));
    promise.finish();
    return future;
}

template <typename T>
QFuture<T> readyFuture(T value) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return future;
}

PGStatementResult wordResult(const QString& word) {
    PGStatementResult result;
    result.command = PGCommandResult{word, std::nullopt};
    return result;
}

// Kept in upper case, since dispatch raises the first word before it looks here.
const QStringList& transactionWords() {
    static const QStringList words{QStringLiteral("BEGIN"),     QStringLiteral("START"),
                                   QStringLiteral("COMMIT"),    QStringLiteral("ROLLBACK"),
                                   QStringLiteral("SAVEPOINT"), QStringLiteral("RELEASE"),
                                   QStringLiteral("END")};
    return words;
}

// The events of one whole reply, as a statement run would give them.
void yieldShaped(const ShapedReply& shaped, int batchSize, QueryStreamProducer& producer) {
    for (const PGNotice& n : shaped.notices) {
        producer.yield(QueryEvent::notice(n));
    }
    if (shaped.columns) {
        producer.yield(QueryEvent::columns(*shaped.columns));
        // A batch size of 0 or less puts all rows in one chunk, and the lower bound of 1 keeps the
        // step from being 0. Five rows with a batch size of 2 go out as 2, 2 and 1; no rows means
        // columns and completion only.
        const qsizetype step =
            batchSize > 0 ? batchSize : std::max<qsizetype>(shaped.rows.size(), 1);
        for (qsizetype start = 0; start < shaped.rows.size(); start += step) {
            producer.yield(
                QueryEvent::rows(redis::makeChunk(*shaped.columns, shaped.rows.mid(start, step))));
        }
        producer.yield(QueryEvent::completed(PGCommandResult{
            shaped.tag, shaped.count ? shaped.count : std::optional<int64_t>(shaped.rows.size())}));
    } else {
        producer.yield(QueryEvent::completed(PGCommandResult{shaped.tag, shaped.count}));
    }
}

// The parameters are taken by value because nodeStatementStream returns while this still waits:
// the copies in the coroutine's frame keep them alive.
QCoro::Task<void> feedNodeReplies(QFuture<NodeReplies> replies, RedisCommand command, int batchSize,
                                  std::shared_ptr<QueryStreamProducer> producer) {
    try {
        const NodeReplies pairs = co_await replies;
        if (!producer->consumerStopped()) {
            yieldShaped(RedisShape::makeResult(pairs, command), batchSize, *producer);
        }
        producer->finish();
    } catch (...) {
        producer->fail(std::current_exception());
    }
}

// The lines of a node statement one after another, each on the statement's node; the
// first failure ends the stream and the later lines don't run.
QCoro::Task<void> feedAimedLines(std::shared_ptr<RedisConnection> redis,
                                 std::shared_ptr<DatabaseConnection> target,
                                 QList<RedisCommandLine::Line> lines, std::optional<QString> node,
                                 bool ending, int batchSize,
                                 std::shared_ptr<QueryStreamProducer> producer) {
    try {
        for (const RedisCommandLine::Line& line : lines) {
            // Looked at before each line, so a reader who has stopped starts no further command,
            // and again after the reply, since the stop may come during the wait.
            if (producer->consumerStopped()) {
                break;
            }
            const RedisCommand command(line.arguments);
            const RedisValue reply =
                co_await redis->commandOnNode(node, line.arguments, ending, target.get());
            if (!producer->consumerStopped()) {
                yieldShaped(
                    RedisShape::shapeReply(reply, RedisShape::forCommand(command), command, {}),
                    batchSize, *producer);
            }
        }
        producer->finish();
    } catch (...) {
        producer->fail(std::current_exception());
    }
}

// Sets ran only after the body has ended without an exception; bodyOnDatabase needs this to tell a
// failed body from a failed switch back.
QCoro::Task<void> runBody(SectionBody body, std::shared_ptr<DatabaseConnection> adapted,
                          std::shared_ptr<bool> ran) {
    auto running = body(std::move(adapted));
    co_await std::move(running);
    *ran = true;
}

// A section's body on `database`, switched to and back inside the section. Once the body
// has run, its outcome is the section's: what it wrote is written, and a connection that
// couldn't be switched back was given up as lost, so nothing more runs on `database`.
QCoro::Task<void> bodyOnDatabase(SectionBody body, std::shared_ptr<RedisConnection> redis,
                                 std::shared_ptr<DatabaseConnection> held,
                                 std::shared_ptr<DatabaseConnection> adapted, int64_t database) {
    auto ran = std::make_shared<bool>(false);
    auto work = [body, adapted, ran] { return runBody(body, adapted, ran); };
    std::exception_ptr failure;
    try {
        auto running = redis::withDatabase<void>(std::move(redis), std::move(held), database, work);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the first switch or the body fails, ran is still false and the error goes on. If only the
    // switch back fails, ran is true and the error is dropped, so that finished work isn't
    // reported as failed.
    if (failure && !*ran) {
        std::rethrow_exception(failure);
    }
}

// A browse's events gathered into one result, for query and queryAll.
QCoro::Task<void> collectBrowse(QueryStream stream,
                                std::shared_ptr<QPromise<PGStatementResult>> promise) {
    PGStatementResult result;
    try {
        // The loop ends when the stream has no more events. A failure is thrown out of next(), so
        // the rows gathered up to then are dropped and the promise gets the exception alone.
        while (auto event = co_await stream.next()) {
            if (auto* c = event->asColumns()) {
                result.columns = c->columns;
            } else if (auto* r = event->asRows()) {
                result.appendChunk(r->result);
            } else if (auto* done = event->asCompleted()) {
                result.command = done->command;
            }
        }
        promise->addResult(std::move(result));
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

} // namespace

// Writes the marker and one line of compact JSON, the form that fromText reads back. Optional
// fields are left out when unset, not written as null, which fromText would refuse.
QString RedisNodeStatement::text() const {
    QJsonObject object;
    if (node) {
        object.insert(QStringLiteral("node"), *node);
    }
    object.insert(QStringLiteral("command"), command);
    object.insert(QStringLiteral("replicas"), replicas);
    object.insert(QStringLiteral("ending"), ending);
    if (answerWithin) {
        object.insert(QStringLiteral("answerWithin"), *answerWithin);
    }
    return nodesMarker + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Strict on purpose of the format: command, replicas and ending must be there with the right type,
// and an optional field may be missing but not of a wrong type. Anything else gives nullopt, never
// a half-filled statement.
std::optional<RedisNodeStatement> RedisNodeStatement::fromText(const QString& text) {
    if (!text.startsWith(nodesMarker)) {
        return std::nullopt;
    }
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text.mid(nodesMarker.size()).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    QJsonObject o = document.object();
    if (!o.value(QStringLiteral("command")).isString() ||
        !o.value(QStringLiteral("replicas")).isBool() ||
        !o.value(QStringLiteral("ending")).isBool()) {
        return std::nullopt;
    }
    RedisNodeStatement s;
    if (o.contains(QStringLiteral("node"))) {
        if (!o.value(QStringLiteral("node")).isString()) {
            return std::nullopt;
        }
        s.node = o.value(QStringLiteral("node")).toString();
    }
    s.command = o.value(QStringLiteral("command")).toString();
    s.replicas = o.value(QStringLiteral("replicas")).toBool();
    s.ending = o.value(QStringLiteral("ending")).toBool();
    if (o.contains(QStringLiteral("answerWithin"))) {
        const QJsonValue limit = o.value(QStringLiteral("answerWithin"));
        // toInt(-1) gives -1 for a number that isn't whole, such as 1.5, so the one comparison
        // refuses fractions, zero and negative limits.
        if (!limit.isDouble() || limit.toInt(-1) < 1) {
            return std::nullopt;
        }
        s.answerWithin = limit.toInt();
    }
    return s;
}

// An empty replica count means that the layout couldn't be read, which differs from a known 0,
// where nothing is added. Three primaries with one replica give "3 primaries, 1 replica".
QString RedisClusterSummary::summaryText() const {
    QString out = QString::number(primaries) +
                  (primaries == 1 ? QStringLiteral(" primary") : QStringLiteral(" primaries"));
    if (!replicas) {
        out += QStringLiteral("; this user can’t read its layout");
    } else if (*replicas >= 1) {
        out += QStringLiteral(", ") + QString::number(*replicas) +
               (*replicas == 1 ? QStringLiteral(" replica") : QStringLiteral(" replicas"));
    }
    return out;
}

// The kind tells which field is filled: word, error or browse for the kind that goes with it, and
// none for plain. Callers dereference error and browse by the kind alone, and the brace
// initialisers in dispatch depend on the order of the fields.
struct RedisSessionConnection::Dispatch {
    enum class Kind { plain, word, refused, browse };
    Kind kind = Kind::plain;
    QString word;
    std::optional<PGError> error;
    std::optional<RedisBrowse> browse;
};

// Members are initialised in the order the class declares them, so m_target must be declared
// before m_redis; otherwise it would copy a pointer that has already been moved from.
RedisSessionConnection::RedisSessionConnection(std::shared_ptr<RedisConnection> redis)
    : m_target(redis), m_redis(std::move(redis)) {}

RedisSessionConnection::RedisSessionConnection(std::shared_ptr<DatabaseConnection> target,
                                               std::shared_ptr<RedisConnection> redis,
                                               std::optional<int64_t> database)
    : m_target(std::move(target)), m_redis(std::move(redis)), m_database(database) {}

// Gives a second adapter over the same connections, without opening anything or sending SELECT;
// the database takes effect when runExclusive is called on it. A connection that isn't this
// adapter gives null.
std::shared_ptr<DatabaseConnection>
RedisSessionConnection::inDatabase(const std::shared_ptr<DatabaseConnection>& of,
                                   int64_t database) {
    auto* session = dynamic_cast<RedisSessionConnection*>(of.get());
    if (session == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<DatabaseConnection>(
        new RedisSessionConnection(session->m_target, session->m_redis, database));
}

RedisSessionConnection::Dispatch RedisSessionConnection::dispatch(const QString& sql) const {
    if (auto browse = RedisBrowse::fromCommand(sql)) {
        // Reads only, on the browse's database and back inside one section.
        Dispatch d;
        d.kind = Dispatch::Kind::browse;
        d.browse = std::move(browse);
        return d;
    }
    // Comes after the browse test, so what still carries the browse marker here is a request that
    // couldn't be read. Node statements are refused in every form, as they have their own entry in
    // nodeStatementStream.
    if (sql.startsWith(nodesMarker) || sql.startsWith(browseMarker)) {
        return {Dispatch::Kind::refused,
                {},
                PGError(PGError::Kind::unsupported,
                        QStringLiteral(
                            "A query tab can’t send Velto’s own requests (texts that begin with "
                            "“#velto-nodes ” or “#velto-browse ”)."))};
    }
    const QString trimmed = sql.trimmed();
    const qsizetype lineEnd = trimmed.indexOf(QLatin1Char('\n'));
    const QString firstLine = lineEnd < 0 ? trimmed : trimmed.left(lineEnd);
    // Only the first word of the first line counts, in any case: "begin transaction" gives BEGIN.
    const QString first =
        firstLine.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
            .value(0)
            .toUpper();
    if (!transactionWords().contains(first)) {
        return {};
    }
    // The text was trimmed, so a line break here means that more text follows: "BEGIN" with an
    // empty line after it is still a lone word, while "BEGIN" above "SET a 1" is refused.
    if (lineEnd >= 0) {
        // Answering BEGIN alone and dropping what follows would lose commands silently.
        return {
            Dispatch::Kind::refused,
            {},
            PGError(PGError::Kind::unsupported,
                    first +
                        QStringLiteral(
                            " is answered by Velto alone and sends nothing to Redis, so it can’t "
                            "share a text with other commands: run them apart, or use MULTI "
                            "and EXEC."))};
    }
    return {Dispatch::Kind::word, first, std::nullopt};
}

QueryStream RedisSessionConnection::queryStream(const QString& sql,
                                                const StatementParameters& parameters,
                                                int batchSize) {
    // The lambda may capture by reference because dispatchStream calls it before returning and
    // doesn't keep it.
    return dispatchStream(sql, [&] { return m_target->queryStream(sql, parameters, batchSize); });
}

QueryStream RedisSessionConnection::queryStreamIgnoringCancel(const QString& sql,
                                                              const StatementParameters& parameters,
                                                              int batchSize) {
    // The wrapped connection's own form, which really runs to its end after a stop.
    return dispatchStream(
        sql, [&] { return m_target->queryStreamIgnoringCancel(sql, parameters, batchSize); });
}

// The callback is the only way from here to m_target's streams, so the two public forms differ
// just in the call they pass and can't sort a text differently.
QueryStream RedisSessionConnection::dispatchStream(const QString& sql,
                                                   const std::function<QueryStream()>& plain) {
    Dispatch d = dispatch(sql);
    switch (d.kind) {
    case Dispatch::Kind::refused:
        return failedStream(*d.error);
    case Dispatch::Kind::word:
        return completedStream(d.word);
    case Dispatch::Kind::browse:
        return browseStream(*d.browse);
    case Dispatch::Kind::plain:
        break;
    }
    return plain();
}

QueryStream RedisSessionConnection::browseStream(const RedisBrowse& request) {
    // Inside a section this adapter wraps the held connection: the browse runs in it.
    std::shared_ptr<DatabaseConnection> held =
        m_target.get() == static_cast<DatabaseConnection*>(m_redis.get()) ? nullptr : m_target;
    if (!held && m_redis->isListening()) {
        // Its section would wait until the query tab is stopped, with nothing to say why.
        return failedStream(RedisConnection::userHoldRefusal(RedisConnection::UserHold::listening));
    }
    auto [stream, producer] = QueryStream::make();
    RedisBrowse::run(request, m_redis, std::move(held), producer);
    return std::move(stream);
}

QFuture<QList<PGStatementResult>>
RedisSessionConnection::queryAll(const QString& sql, const StatementParameters& parameters) {
    Dispatch d = dispatch(sql);
    switch (d.kind) {
    case Dispatch::Kind::refused:
        return failedFuture<QList<PGStatementResult>>(*d.error);
    case Dispatch::Kind::word:
        return readyFuture(QList<PGStatementResult>{wordResult(d.word)});
    // A browse yields one result, so the list has a single entry.
    case Dispatch::Kind::browse:
        return browseResult(*d.browse).then(
            [](PGStatementResult result) { return QList<PGStatementResult>{std::move(result)}; });
    case Dispatch::Kind::plain:
        break;
    }
    return m_target->queryAll(sql, parameters);
}

// Not a continuation on queryAll: the target finishes its future on its own thread, and
// Qt 6.4 can run a continuation attached meanwhile twice.
QFuture<PGStatementResult> RedisSessionConnection::query(const QString& sql,
                                                         const StatementParameters& parameters) {
    Dispatch d = dispatch(sql);
    switch (d.kind) {
    case Dispatch::Kind::refused:
        return failedFuture<PGStatementResult>(*d.error);
    case Dispatch::Kind::word:
        return readyFuture(wordResult(d.word));
    case Dispatch::Kind::browse:
        return browseResult(*d.browse);
    case Dispatch::Kind::plain:
        break;
    }
    return m_target->query(sql, parameters);
}

// The promise is shared with collectBrowse, which goes on after this function has returned. A
// QCoro task starts at once and runs on when its handle is dropped, so the result of the call
// isn't kept.
QFuture<PGStatementResult> RedisSessionConnection::browseResult(const RedisBrowse& request) {
    auto promise = std::make_shared<QPromise<PGStatementResult>>();
    QFuture<PGStatementResult> future = promise->future();
    promise->start();
    collectBrowse(browseStream(request), promise);
    return future;
}

// Without a node and without ending, one command goes to every node; otherwise the lines run one
// by one through commandOnNode. Parsing comes first, so a syntax error in any line is reported
// before a command is sent.
QueryStream RedisSessionConnection::nodeStatementStream(const RedisNodeStatement& statement,
                                                        int batchSize) {
    QList<RedisCommandLine::Line> lines;
    try {
        lines = RedisCommandLine::parse(statement.command);
    } catch (const RedisCommandLine::ParseError& e) {
        PGError error(PGError::Kind::server, e.message);
        error.position = e.position;
        return failedStream(error);
    }
    // Outside a cluster the one node that can be named is the address this connection reached. In
    // a cluster the name isn't checked here but goes on to commandOnNode.
    if (statement.node && !m_redis->isCluster() && *statement.node != m_redis->reachedAddress()) {
        return failedStream(
            PGError(PGError::Kind::unsupported,
                    *statement.node + QStringLiteral(" isn’t a node of this cluster.")));
    }
    auto [stream, producer] = QueryStream::make();
    if (!statement.node && !statement.ending) {
        // One command on every node, one result whose rows name their node. A second
        // line would be silently dropped, so the statement is refused instead.
        if (lines.size() > 1) {
            producer->fail(std::make_exception_ptr(PGError(
                PGError::Kind::unsupported,
                QStringLiteral("A statement for every node runs one command, and this one has ") +
                    QString::number(lines.size()) +
                    QStringLiteral(" lines: run them one by one."))));
            return std::move(stream);
        }
        // A statement without commands ends as an empty stream; lines[0] below would be out of
        // range.
        if (lines.isEmpty()) {
            producer->finish();
            return std::move(stream);
        }
        feedNodeReplies(m_redis->commandOnEveryNode(
                            lines[0].arguments, statement.replicas, m_target.get(),
                            statement.answerWithin
                                ? std::optional<std::chrono::milliseconds>(*statement.answerWithin)
                                : std::nullopt),
                        RedisCommand(lines[0].arguments), batchSize, producer);
        return std::move(stream);
    }
    // Reached with an empty node too, when ending is set. Target is passed as a shared pointer, so
    // it lives until the last line has run.
    feedAimedLines(m_redis, m_target, lines, statement.node, statement.ending, batchSize, producer);
    return std::move(stream);
}

// An empty result means either another sort of connection or a Redis server that isn't a cluster;
// both are answered at once, without asking the server.
QFuture<std::optional<RedisClusterSummary>>
RedisSessionConnection::clusterSummary(const std::shared_ptr<DatabaseConnection>& of) {
    auto* session = dynamic_cast<RedisSessionConnection*>(of.get());
    if (session == nullptr || !session->m_redis->isCluster()) {
        return readyFuture(std::optional<RedisClusterSummary>());
    }
    return session->m_redis->clusterState().then([](std::optional<ClusterState> state) {
        std::optional<RedisClusterSummary> summary;
        if (!state) {
            return summary;
        }
        summary = RedisClusterSummary{};
        // With a topology the replica count is set, if only to 0. Without one the primaries are
        // counted from the known addresses and replicas stays empty, which summaryText words as a
        // layout this user can't read.
        if (state->topology) {
            summary->primaries = state->topology->primaries().size();
            summary->replicas = state->topology->replicaCount();
        } else {
            summary->primaries = state->primaryAddresses().size();
        }
        summary->reached = state->reachedAddress;
        return summary;
    });
}

// From here to isReadOnly the calls go straight to m_target, which owns the state. A transaction
// word answered by dispatch never reaches it, so BEGIN alone doesn't change the transaction status
// reported here.
QFuture<std::optional<PGSessionInfo>> RedisSessionConnection::sessionInfo() {
    return m_target->sessionInfo();
}
QFuture<bool> RedisSessionConnection::isConnected() {
    return m_target->isConnected();
}
QFuture<void> RedisSessionConnection::close() {
    return m_target->close();
}
QFuture<void> RedisSessionConnection::cancel() {
    return m_target->cancel();
}
QFuture<PGTransactionStatus> RedisSessionConnection::transactionStatus() {
    return m_target->transactionStatus();
}
QFuture<TransactionState> RedisSessionConnection::transactionState() {
    return m_target->transactionState();
}
QFuture<void>
RedisSessionConnection::setTransactionHandler(std::function<void(TransactionState)> handler) {
    return m_target->setTransactionHandler(std::move(handler));
}
QFuture<void> RedisSessionConnection::setLostConnectionHandler(std::function<void()> handler) {
    return m_target->setLostConnectionHandler(std::move(handler));
}
QFuture<void> RedisSessionConnection::setReadOnly(bool on) {
    return m_target->setReadOnly(on);
}
QFuture<bool> RedisSessionConnection::isReadOnly() {
    return m_target->isReadOnly();
}

// Takes the section from m_target and gives the body an adapter around the held connection instead
// of the connection itself. With a database set, bodyOnDatabase switches to it inside the section
// and back; without one the body runs directly.
QFuture<void> RedisSessionConnection::runExclusive(SectionBody body, bool guarded) {
    // Copied into locals so that the wrapped body doesn't capture this: the section may start
    // after the adapter is gone.
    std::shared_ptr<RedisConnection> redis = m_redis;
    const std::optional<int64_t> database = m_database;
    // The refusal needs all three: a database set, no section held yet, and a connection that is
    // listening. Without a database the call goes on to m_target, which decides for itself.
    if (database && m_target.get() == static_cast<DatabaseConnection*>(m_redis.get()) &&
        m_redis->isListening()) {
        // Velto's own section (a commit) would wait until the query tab is stopped.
        return failedFuture<void>(
            RedisConnection::userHoldRefusal(RedisConnection::UserHold::listening));
    }
    SectionBody wrapped = [body = std::move(body), redis,
                           database](std::shared_ptr<DatabaseConnection> held) {
        // The body's statements are read by the adapter too (transaction words, refusals).
        auto adapted = std::shared_ptr<DatabaseConnection>(new RedisSessionConnection(held, redis));
        if (!database) {
            return body(std::move(adapted));
        }
        // The held connection goes along for the switching, and the adapter built on it for the
        // body's statements, so both work in the same section.
        return bodyOnDatabase(body, redis, std::move(held), std::move(adapted), *database);
    };
    return m_target->runExclusive(std::move(wrapped), guarded);
}

} // namespace velto
