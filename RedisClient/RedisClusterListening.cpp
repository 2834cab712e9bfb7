// Listening on cluster nodes for a statement of the root connection: MONITOR on every
// primary at once, merged into one result with a "node" column, and SSUBSCRIBE on the
// owner of its channels' slot, following MOVED and ASK there. Each listener runs on its
// node connection's queue, in that connection's turn, registered as a delegation of the
// root run, so the run's stop reaches it (it leaves with RESET).
//
// Hazards:
// - The root's queue waits for its listeners; a stop arrives beside it (cancelRun on a
//   pool thread), never through that queue.
// - Listeners on several nodes yield into the one stream from their own threads: the
//   columns go out once, and rows wait for no room (the stream holds back one waiting
//   producer, not several).

#include "RedisClient/RedisConnection.h"

#include "RedisClient/cluster/RedisHashSlot.h"
#include "RedisClient/cluster/RedisRedirect.h"
#include "RedisClient/protocol/RedisErrors.h"

#include <QThread>

#include <thread>

namespace velto {

namespace {

// The root stream as node listeners see it: events pass through; the root finishes it.
class ForwardingSink : public QueryEventSink {
public:
    explicit ForwardingSink(QueryEventSink* target) : m_target(target) {}
    void yield(QueryEvent event) override { m_target->yield(std::move(event)); }
    void finish() override {}
    void fail(std::exception_ptr) override {}

private:
    QueryEventSink* m_target;
};

constexpr int maxRedirects = 5;

} // namespace

QFuture<int64_t> RedisConnection::listenForRoot(const RedisCommand& command, int batchSize,
                                                int64_t run, std::shared_ptr<QueryEventSink> sink,
                                                ListenOptions options) {
    auto self = std::static_pointer_cast<RedisConnection>(shared_from_this());
    return onQueueTask<int64_t>([self, command, batchSize, run, sink, options]() mutable {
        return nodeListenTask(self, self->takeTurn(nullptr), command, batchSize, run,
                              std::move(sink), std::move(options));
    });
}

QCoro::Task<int64_t>
RedisConnection::nodeListenTask(std::shared_ptr<RedisConnection> self, QCoro::Task<Turn> turnTaken,
                                RedisCommand command, int batchSize, int64_t run,
                                std::shared_ptr<QueryEventSink> sink, ListenOptions options) {
    Turn turn = co_await std::move(turnTaken);
    std::exception_ptr failure;
    int64_t rows = 0;
    try {
        self->checkCommand(command, true, true);
        rows = co_await self->listen(command, batchSize, run, *sink, options);
    } catch (...) {
        failure = self->handleRunError(std::current_exception());
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return rows;
}

int64_t RedisConnection::awaitListeners(
    const QList<std::pair<QString, std::shared_ptr<RedisConnection>>>& nodes,
    const RedisCommand& command, int batchSize, int64_t run, QueryEventSink& sink,
    const ListenOptions& options) {
    struct Listener {
        QString address;
        int64_t token = 0;
        QFuture<int64_t> future;
        bool done = false;
    };
    auto forward = std::make_shared<ForwardingSink>(&sink);
    QList<Listener> listeners;
    std::exception_ptr firstError;
    for (const auto& [address, node] : nodes) {
        const int64_t token = registerDelegation(run, node);
        if (m_control.isStopped(run)) {
            dropDelegation(token);
            if (!firstError) {
                firstError = std::make_exception_ptr(
                    PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled")));
            }
            continue;
        }
        ListenOptions own = options;
        if (command.name == u"monitor") {
            own.nodeLabel = address;
        }
        listeners.append(
            Listener{address, token, node->listenForRoot(command, batchSize, run, forward, own)});
    }
    if (firstError && !listeners.isEmpty()) { // stopped before all had started
        cancelRun(run, false);
    }
    int64_t total = 0;
    qsizetype open = listeners.size();
    while (open > 0) {
        for (Listener& l : listeners) {
            if (l.done || !l.future.isFinished()) {
                continue;
            }
            l.done = true;
            --open;
            dropDelegation(l.token);
            try {
                total += l.future.result();
            } catch (...) {
                if (!firstError) {
                    firstError = wrapNodeFailure(l.address, std::current_exception());
                    if (open > 0) {
                        // The other listeners leave with RESET. Not with none left: the
                        // run's id would stay stopped for a retry on another node.
                        try {
                            cancelRun(run, false);
                        } catch (...) {
                        }
                    }
                }
            }
        }
        if (open > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
    return total;
}

QCoro::Task<void> RedisConnection::monitorPrimaries(const RedisCommand& command, int batchSize,
                                                    int64_t run, QueryEventSink& sink) {
    const QList<PGColumn>& columns = RedisShape::clusterMonitorColumns();
    const QStringList targets = m_cluster ? m_cluster->primaryAddresses() : QStringList();
    if (targets.isEmpty()) {
        // Nothing to watch: still a result of its own shape, with no rows.
        sink.yield(QueryEvent::columns(columns));
        if (!stopped()) {
            sink.yield(
                QueryEvent::completed(PGCommandResult{command.verb + QStringLiteral(" 0"), 0}));
        }
        co_return;
    }
    const QHash<QString, NodeOutcome> opened = ensureNodeConnections(targets);
    QList<std::pair<QString, std::shared_ptr<RedisConnection>>> nodes;
    for (const QString& address : targets) {
        const NodeOutcome outcome = opened.value(address);
        if (!outcome.connection) {
            throw ClusterNodeFailure(outcome.error, address);
        }
        nodes.append({address, outcome.connection});
    }
    ListenOptions options;
    options.columns = columns;
    options.columnsSent = std::make_shared<ColumnsSent>();
    options.completes = false;
    options.stopped = [this] { return stopped(); };
    const int64_t total = awaitListeners(nodes, command, batchSize, run, sink, options);
    if (!stopped()) {
        sink.yield(QueryEvent::completed(
            PGCommandResult{command.verb + u' ' + QString::number(total), total}));
    }
}

QCoro::Task<void> RedisConnection::subscribeSharded(const RedisCommand& command, int batchSize,
                                                    int64_t run, QueryEventSink& sink) {
    const QList<RedisArgument> channels = command.arguments.mid(1);
    if (channels.isEmpty()) {
        co_await listen(command, batchSize, run, sink, ListenOptions{});
        co_return;
    }
    QList<int64_t> channelSlots;
    for (const RedisArgument& channel : channels) {
        channelSlots.append(RedisHashSlot::slot(QByteArrayView(channel.bytes)));
    }
    if (std::any_of(channelSlots.begin(), channelSlots.end(),
                    [&](int64_t s) { return s != channelSlots.first(); })) {
        throw crossSlotError(channels, channelSlots);
    }
    const int64_t slot = channelSlots.first();
    std::optional<QString> target = m_cluster ? m_cluster->ownerAddress(slot) : std::nullopt;
    if (!target) {
        co_await listen(command, batchSize, run, sink, ListenOptions{});
        co_return;
    }
    ListenOptions options;
    options.columns = RedisShape::pubSubColumns(command);
    options.columnsSent = std::make_shared<ColumnsSent>();
    options.completes = false;
    options.stopped = [this] { return stopped(); };
    int redirects = 0;
    for (;;) {
        std::shared_ptr<RedisConnection> node = nodeConnection(*target);
        try {
            const int64_t rows =
                awaitListeners({{*target, node}}, command, batchSize, run, sink, options);
            if (!stopped()) {
                sink.yield(QueryEvent::completed(
                    PGCommandResult{command.verb + u' ' + QString::number(rows), rows}));
            }
            co_return;
        } catch (const RedisRedirect& redirect) {
            const QString next =
                endpointText(redirect.host.value_or(parseHostPort(*target).first), redirect.port);
            if (redirect.kind == RedisRedirect::Kind::moved && m_cluster) {
                m_cluster->assignSlot(redirect.slot, next);
            }
            if (redirects >= maxRedirects) {
                const RedisValue failed = RedisRedirect::failureMessage(
                    RedisValue::error(QStringLiteral("MOVED ") + QString::number(slot) + u' ' +
                                      next),
                    true);
                throw replyError(failed.textPayload());
            }
            ++redirects;
            target = next;
        }
    }
}

} // namespace velto
