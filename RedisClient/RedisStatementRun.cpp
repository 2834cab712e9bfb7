// The run behind a query stream: the text read one command per line, each command
// checked, sent and its reply read, big aggregate replies turned into rows while they
// arrive, and subscriptions and MONITOR listened to until they are stopped.

#include "RedisClient/RedisConnection.h"

#include "RedisClient/RedisLink.h"
#include "RedisClient/cluster/RedisRedirect.h"
#include "RedisClient/protocol/RedisErrors.h"

#include "ClientCore/TextTrimming.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace velto {

namespace {

PGError notConnected() {
    return PGError(PGError::Kind::connectionLost, QStringLiteral("Not connected"));
}

PGNotice notice(const QString& severity, const QString& message) {
    return PGNotice{severity, message, std::nullopt, std::nullopt, std::nullopt};
}

bool neverStreamed(const QString& name) {
    return name == u"multi" || name == u"exec" || name == u"discard" || name == u"reset" ||
           name == u"select" || name == u"hello" || name == u"auth";
}

std::optional<int64_t> parameterNumber(const QByteArray& bytes) {
    if (bytes.size() < 2 || bytes[0] != '$') {
        return std::nullopt;
    }
    for (qsizetype i = 1; i < bytes.size(); ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') {
            return std::nullopt;
        }
    }
    return redis::parseInteger(QByteArrayView(bytes).sliced(1));
}

// $N arguments become parameter N's text, one argument each, never re-parsed.
QList<RedisArgument> bindParameters(const QList<RedisArgument>& arguments,
                                    const StatementParameters& parameters) {
    if (!parameters || parameters->isEmpty()) {
        return arguments;
    }
    QList<RedisArgument> bound = arguments;
    for (RedisArgument& a : bound) {
        auto n = parameterNumber(a.bytes);
        if (!n || *n < 1 || *n > parameters->size()) {
            continue;
        }
        const std::optional<QString>& value = (*parameters)[qsizetype(*n - 1)];
        if (!value) {
            throw PGError(PGError::Kind::server, QStringLiteral("Redis has no NULL: give $") +
                                                     QString::number(*n) +
                                                     QStringLiteral(" a value."));
        }
        a = RedisArgument::fromText(*value);
    }
    return bound;
}

// Pushes shown while one command's reply is awaited; the rest are read and counted.
constexpr qsizetype pushLimit = 1000;
// A list of maps is shown as records when it holds at most this many, each kept whole
// within recordBytes; a longer list (or a bigger map) streams as rows of texts instead.
constexpr int64_t recordLimit = 1000;
constexpr int64_t recordBytes = 16 * 1024;

// The text of a nested value, cut at what a cell shows: a huge element never becomes a
// huge cell. `cut` says the reader already dropped part of it.
QByteArray cellPreview(QByteArray text, bool cut) {
    if (!cut && text.size() <= cellTextBytes) {
        return text;
    }
    qsizetype end = std::min<qsizetype>(text.size(), cellTextBytes);
    // Back to the start of a UTF-8 sequence, so the cut never splits a character.
    if (end < text.size()) {
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
    }
    text.truncate(end);
    text.append("…");
    return text;
}

RedisCell keptCell(const RedisValue& value, RedisCells cells, bool cut) {
    RedisCell cell = RedisCell::from(value, cells);
    if (value.isAggregate() && cell.text) {
        cell.text = cellPreview(std::move(*cell.text), cut);
    }
    return cell;
}

} // namespace

bool RedisConnection::stopped() const {
    return m_rootStopped ? m_rootStopped() : runningStopped();
}

void RedisConnection::endRegistration(bool dropped, std::exception_ptr failure) {
    m_control.reset();
    if (m_link) {
        m_link->transport->clearInterrupt();
    }
    if (dropped) {
        if (isClosing() || m_isShutDown) {
            // Dropped to close: nothing to open again.
            if (m_link) {
                m_link->transport->close();
            }
        } else {
            reopen(); // throws its own error when the connection can't be opened again
        }
        throw PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled"));
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> RedisConnection::executeText(const QString& sql,
                                               const StatementParameters& parameters, int batchSize,
                                               QueryEventSink& sink) {
    const int64_t run = runningQueryID().value_or(0);
    m_operating.store(run);
    struct ClearOperating {
        std::atomic<int64_t>& operating;
        int64_t run;
        ~ClearOperating() {
            int64_t expected = run;
            operating.compare_exchange_strong(expected, 0);
        }
    } clear{m_operating, run};

    if (!hasOpenTransport()) {
        throw notConnected();
    }
    QList<RedisCommandLine::Line> lines;
    try {
        lines = RedisCommandLine::parse(sql);
    } catch (const RedisCommandLine::ParseError& e) {
        PGError error(PGError::Kind::server, e.message);
        error.position = e.position;
        throw error;
    }
    // Every parameter is bound before anything is sent: a missing value must not leave
    // the statement half run.
    QList<RedisCommand> commands;
    commands.reserve(lines.size());
    for (const RedisCommandLine::Line& line : lines) {
        try {
            commands.append(RedisCommand(bindParameters(line.arguments, parameters)));
        } catch (PGError& e) {
            e.position = line.position;
            throw;
        }
    }
    for (qsizetype i = 0; i < commands.size(); ++i) {
        if (stopped()) {
            break;
        }
        m_commandsAfter = commands.size() - i - 1;
        std::exception_ptr failure;
        bool goOn = true;
        try {
            goOn = co_await runCommand(commands[i], batchSize, run, sink);
        } catch (...) {
            failure = handleRunError(std::current_exception());
        }
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (PGError& e) {
                if (!e.position && !e.isConnectionError()) {
                    e.position = lines[i].position;
                }
                throw;
            }
        }
        if (!goOn) {
            break;
        }
    }
}

QCoro::Task<bool> RedisConnection::runCommand(const RedisCommand& command, int batchSize,
                                              int64_t run, QueryEventSink& sink) {
    checkCommand(command, true, true);
    if (!stopped() && RedisCommand::isListening(command.name)) {
        if (m_commandsAfter > 0) {
            sink.yield(QueryEvent::notice(
                notice(QStringLiteral("WARNING"),
                       command.verb + QStringLiteral(" listens until it’s stopped, so the ") +
                           (m_commandsAfter == 1
                                ? QStringLiteral("command after it wasn’t run.")
                                : QString::number(m_commandsAfter) +
                                      QStringLiteral(" commands after it weren’t run.")))));
        }
        // Velto's own work refuses to wait behind it (userHoldRefusal) until it ends.
        struct Listening {
            std::atomic<bool>& flag;
            explicit Listening(std::atomic<bool>& flag) : flag(flag) { flag.store(true); }
            ~Listening() { flag.store(false); }
        } listening{m_listening};
        if (m_cluster && m_role == Role::root && command.name == u"monitor") {
            co_await monitorPrimaries(command, batchSize, run, sink);
        } else if (m_cluster && m_role == Role::root && command.name == u"ssubscribe") {
            co_await subscribeSharded(command, batchSize, run, sink);
        } else {
            co_await listen(command, batchSize, run, sink, ListenOptions{});
        }
        co_return false;
    }
    if (m_cluster && co_await runClusterStatementCommand(command, batchSize, run, sink)) {
        m_lastHeard = std::chrono::steady_clock::now();
        co_return true;
    }
    const QList<QList<RedisArgument>> queued =
        m_multi ? m_multi->queued : QList<QList<RedisArgument>>();
    const std::optional<RedisValue> reply =
        co_await sendStatementCommand(command, false, batchSize, run, sink);
    if (reply) {
        if (reply->isError()) {
            throw replyError(reply->textPayload());
        }
        if (!stopped()) {
            co_await yieldEvents(
                RedisShape::shapeReply(*reply, RedisShape::forCommand(command), command, queued),
                batchSize, sink);
        }
    }
    co_return true;
}

QCoro::Task<std::optional<RedisValue>>
RedisConnection::sendStatementCommand(const RedisCommand& command, bool asking, int batchSize,
                                      int64_t run, QueryEventSink& sink) {
    auto [activity, killWord] = classifyActivity({command});
    if (!hasOpenTransport()) {
        throw notConnected();
    }
    m_control.begin(activity, killWord, run, m_link->transport.get());
    std::optional<RedisValue> reply;
    std::exception_ptr failure;
    bool dropped = false;
    try {
        if (m_control.isStopped(run)) {
            throw PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled"));
        }
        QList<QList<RedisArgument>> wire{command.arguments};
        if (asking) {
            wire.prepend({RedisArgument(QByteArrayLiteral("ASKING"))});
        }
        m_link->transport->write(encodeCommands(wire));
        if (asking) {
            readReply(); // ASKING's OK
        }
        const QString& name = command.name;
        // Inside MULTI the server answers QUEUED once, and the block must count it.
        if (!m_multi &&
            (name == u"unsubscribe" || name == u"punsubscribe" || name == u"sunsubscribe")) {
            const qsizetype replies = std::max<qsizetype>(1, command.arguments.size() - 1);
            std::optional<PGError> refused;
            for (qsizetype i = 0; i < replies; ++i) {
                // Over RESP3 the confirmations are pushes: each counts as a reply here.
                RESPReader::Header h = m_link->reader->readHeader();
                if (h.kind == RESPReader::Header::Kind::end) {
                    throw RESPReader::unreadableReply();
                }
                RedisValue confirmation = h.kind == RESPReader::Header::Kind::value
                                              ? std::move(h.value)
                                              : m_link->reader->readValue(h.aggregate, h.count);
                if (confirmation.isError() && !refused) {
                    refused = replyError(confirmation.textPayload());
                }
            }
            if (refused) {
                throw *refused;
            }
            sink.yield(QueryEvent::completed(PGCommandResult{command.verb, std::nullopt}));
        } else {
            reply = co_await readStatementReply(command, batchSize, sink);
        }
    } catch (const RunControl::Dropped&) {
        dropped = true;
    } catch (...) {
        failure = std::current_exception();
    }
    endRegistration(dropped, failure);
    m_lastHeard = std::chrono::steady_clock::now();
    settleStateInDoubt();
    if (m_needsSignIn) {
        m_needsSignIn = false;
        signIn();
    }
    co_return reply;
}

QCoro::Task<std::optional<RedisValue>>
RedisConnection::readStatementReply(const RedisCommand& command, int batchSize,
                                    QueryEventSink& sink) {
    RESPReader& reader = *m_link->reader;
    RESPReader::Header header = reader.readHeader();
    qsizetype pushes = 0;
    int64_t droppedPushes = 0;
    while (header.kind == RESPReader::Header::Kind::aggregate &&
           header.aggregate == RESPReader::Aggregate::push) {
        bool cut = false;
        if (pushes < pushLimit) {
            RedisValue push =
                reader.readValueKeeping(header.aggregate, header.count, cellTextBytes, cut);
            ++pushes;
            sink.yield(QueryEvent::notice(
                notice(QStringLiteral("NOTICE"),
                       QStringLiteral("The server sent ") +
                           QString::fromUtf8(cellPreview(redis::jsonText(push), cut)))));
            co_await sink.waitForRoom();
        } else {
            reader.readValueKeeping(header.aggregate, header.count, 0, cut);
            ++droppedPushes;
        }
        header = reader.readHeader();
    }
    if (droppedPushes > 0) {
        sink.yield(QueryEvent::notice(notice(
            QStringLiteral("WARNING"),
            (droppedPushes == 1 ? QStringLiteral("1 push from the server was dropped")
                                : QString::number(droppedPushes) +
                                      QStringLiteral(" pushes from the server were dropped")) +
                QStringLiteral(" while the command ran: only the first ") +
                QString::number(pushLimit) +
                QStringLiteral(" are shown. Turn off client tracking to stop them."))));
    }
    if (header.kind == RESPReader::Header::Kind::end) {
        throw RESPReader::unreadableReply();
    }
    const RedisShape shape = RedisShape::forCommand(command);
    if (header.kind == RESPReader::Header::Kind::aggregate && !neverStreamed(command.name) &&
        (shape.kind == RedisShape::Kind::rows || shape.kind == RedisShape::Kind::automatic)) {
        std::optional<RowLayout> layout;
        if (shape.kind == RedisShape::Kind::rows) {
            layout = shape.layout;
        } else if (header.aggregate == RESPReader::Aggregate::map) {
            layout = RowLayout::pairs(QStringLiteral("field"), QStringLiteral("value"),
                                      RedisCells::plain);
        }
        co_await streamAggregate(command, header.aggregate, header.count, layout, batchSize, sink);
        co_return std::nullopt;
    }
    RedisValue value = header.kind == RESPReader::Header::Kind::value
                           ? std::move(header.value)
                           : reader.readValue(header.aggregate, header.count);
    track(command, value);
    co_return value;
}

namespace {

// The rows of a streamed reply, cell after cell into the batch's builder, so that an
// element costs no allocation of its own: bulk strings go from the reader's buffer
// straight into the batch.
// The same rules as RowFeeder and RowSink (their tests hold for both).
class StreamedRows {
public:
    StreamedRows(RowLayout layout)
        : m_layout(std::move(layout)), m_names(m_layout.columnNames()),
          m_types(size_t(m_names.size())),
          m_builder(
              RedisShape::makeColumns(m_names, QList<std::optional<uint32_t>>(m_names.size()))) {}

    const QStringList& names() const { return m_names; }
    QList<std::optional<uint32_t>> types() const { return {m_types.begin(), m_types.end()}; }
    qsizetype completeRows() const { return m_row; }

    /// Reads and takes one element of the reply.
    void take(RESPReader& reader) {
        const qsizetype column = m_column;
        const bool pairs = m_layout.kind == RowLayout::Kind::pairs;
        const RedisCells cells = column == 0 && pairs ? RedisCells::plain : m_layout.cells;
        if (m_layout.kind != RowLayout::Kind::entries && cells == RedisCells::plain) {
            if (const std::optional<QByteArrayView> payload = reader.tryReadBulk()) {
                putText(payload->data(), payload->size());
                return;
            }
        }
        if (m_layout.kind != RowLayout::Kind::entries && !(pairs && column == 0)) {
            // A nested element is held only as far as its cell shows it.
            bool cut = false;
            RedisValue element = reader.readElementKeeping(cellTextBytes, cut);
            append(keptCell(element, cells, cut));
            return;
        }
        RedisValue element = reader.readElement();
        if (m_layout.kind == RowLayout::Kind::entries) {
            RowFeeder feeder(m_layout);
            if (auto row = feeder.feed(element)) {
                for (const RedisCell& c : *row) {
                    append(c);
                }
            }
            return;
        }
        if (pairs && column == 0 && element.kind() == RedisValue::Kind::array &&
            element.listPayload().size() == 2) {
            append(RedisCell::from(element.listPayload()[0], RedisCells::plain));
            append(RedisCell::from(element.listPayload()[1], m_layout.cells));
            return;
        }
        // A key column's element, read whole: a sorted set's member may be long.
        append(keptCell(element, cells, false));
    }

    /// Takes up to `max` elements that already lie in the reader's buffer as plain bulk
    /// strings, when every cell of the layout is plain text; take() reads the rest.
    int64_t takeBuffered(RESPReader& reader, int64_t max) {
        if (m_layout.kind == RowLayout::Kind::entries || m_layout.cells != RedisCells::plain) {
            return 0;
        }
        return reader.takeBufferedBulks(
            max, [this](const char* data, qsizetype size) { putText(data, size); });
    }
    /// Cells until the batch holds `rows` complete rows.
    int64_t cellsUntil(qsizetype rows) const {
        return int64_t(rows - m_row) * m_names.size() - m_column;
    }

    /// Takes an element that was already read (single layout only), cut by the reader or not.
    void takeValue(const RedisValue& element, bool cut) {
        append(keptCell(element, m_layout.cells, cut));
    }

    /// The complete rows as one batch; a half row (a key waiting for its value) stays.
    PGResultRef takeBatch(const QList<PGColumn>& columns) {
        if (!m_columnsSet) {
            // The first batch settles the column types; the cells were laid down before.
            m_builder.setColumns(columns);
            m_columnsSet = true;
        }
        if (m_column == 0) [[likely]] {
            m_row = 0;
            return m_builder.finish();
        }
        // Rare: the builder takes no cell back, so the complete rows are laid down again
        // and the half row's cells start the next batch.
        const PGResultRef all = m_builder.finish();
        layAgain(*all, m_row);
        const PGResultRef complete = m_builder.finish();
        const int width = int(m_names.size());
        for (int c = 0; c < int(m_column) && c < width; ++c) {
            setCellFrom(*all, m_row, 0, c);
        }
        m_row = 0;
        return complete;
    }

    /// Drops an unfinished row (an odd last element under pairs).
    void dropHalfRow() {
        if (m_column == 0) {
            return;
        }
        const PGResultRef all = m_builder.finish();
        layAgain(*all, m_row);
        m_column = 0;
    }

private:
    void append(const RedisCell& cell) {
        if (cell.text) {
            put(cell.text->constData(), cell.text->size(), cell.type);
        } else {
            put(nullptr, -1, cell.type);
        }
    }
    // A bulk string's payload as a text cell, escaped where it isn't readable.
    void putText(const char* data, qsizetype size) {
        if (readable(data, size)) [[likely]] {
            put(data, size, RedisType::text);
        } else {
            const QByteArray escaped = redis::readableText(QByteArray(data, size));
            put(escaped.constData(), escaped.size(), RedisType::text);
        }
    }
    // The next cell, straight into the batch; null data is SQL NULL.
    [[gnu::always_inline]] void put(const char* data, qsizetype size,
                                    std::optional<uint32_t> type) {
        m_builder.setCell(int(m_row), int(m_column), data, int(size));
        std::optional<uint32_t>& merged = m_types[size_t(m_column)];
        if (merged != type) {
            merged = redis::mergeColumnType(merged, type);
        }
        if (++m_column == m_names.size()) {
            m_column = 0;
            ++m_row;
        }
    }
    void setCellFrom(const PGResult& from, int64_t fromRow, int row, int column) {
        m_builder.setCell(row, column, from.bytes(fromRow, column),
                          from.isNull(fromRow, column) ? -1 : int(from.length(fromRow, column)));
    }
    // Lays the first `rows` rows of `from` into the builder again.
    void layAgain(const PGResult& from, int64_t rows) {
        const int width = int(m_names.size());
        for (int64_t r = 0; r < rows; ++r) {
            for (int c = 0; c < width; ++c) {
                setCellFrom(from, r, int(r), c);
            }
        }
    }
    // isPrintable and isValidUtf8 together. Short ASCII cells, as most are, pass in one or
    // two word tests: the last word overlaps the one before, and a cell under eight bytes
    // is padded with spaces. The bit tests may flag a good word, never pass a bad one; a
    // flagged cell goes the careful way.
    static bool plainWord(uint64_t w) {
        constexpr uint64_t ones = 0x0101010101010101ULL;
        constexpr uint64_t highs = 0x8080808080808080ULL;
        const uint64_t below = (w - ones * 0x20) & ~w & highs; // a byte under 0x20
        const uint64_t above = ((w + ones) | w) & highs;       // a byte above 0x7E
        return (below | above) == 0;
    }
    static bool readable(const char* data, qsizetype size) {
        uint64_t w;
        if (size >= 8) {
            qsizetype i = 0;
            for (; i + 8 <= size; i += 8) {
                std::memcpy(&w, data + i, sizeof w);
                if (!plainWord(w)) {
                    return readableSlowly(data, size);
                }
            }
            if (i < size) {
                std::memcpy(&w, data + size - 8, sizeof w);
                if (!plainWord(w)) {
                    return readableSlowly(data, size);
                }
            }
            return true;
        }
        w = 0x2020202020202020ULL;
        std::memcpy(&w, data, size_t(size));
        return plainWord(w) || readableSlowly(data, size);
    }
    static bool readableSlowly(const char* data, qsizetype size) {
        return redis::isPrintable(data, size) && redis::isValidUtf8(data, size);
    }

    RowLayout m_layout;
    QStringList m_names;
    std::vector<std::optional<uint32_t>> m_types;
    PGResultBuilder m_builder; // the batch being made; it keeps its buffers' sizes for the next
    bool m_columnsSet = false;
    qsizetype m_row = 0;    // complete rows in the batch
    qsizetype m_column = 0; // the column of the next cell
};

} // namespace

QCoro::Task<void> RedisConnection::streamAggregate(const RedisCommand& command,
                                                   RESPReader::Aggregate kind,
                                                   std::optional<int64_t> count,
                                                   std::optional<RowLayout> layout, int batchSize,
                                                   QueryEventSink& sink) {
    RESPReader& reader = *m_link->reader;
    const std::optional<int64_t> total =
        count ? std::optional<int64_t>(kind == RESPReader::Aggregate::map ? *count * 2 : *count)
              : std::nullopt;
    int64_t read = 0;
    // Whether an element follows; a streamed aggregate ends with its end marker.
    auto more = [&] { return total ? read < *total : !reader.tryReadEnd(); };
    // Elements already read (with what the reader cut of them) before the rows begin.
    QList<std::pair<RedisValue, bool>> held;
    if (!layout) {
        if (more()) {
            bool cut = false;
            RedisValue first = reader.readElementKeeping(recordBytes, cut);
            ++read;
            const bool maps = first.kind() == RedisValue::Kind::map;
            held.append({std::move(first), cut});
            // A short list of whole maps is shown as records, which needs all of it; past
            // recordLimit (or a map too big to hold) it becomes rows of texts.
            bool records = maps && !cut;
            while (records && more()) {
                if (int64_t(held.size()) >= recordLimit) {
                    records = false;
                    break;
                }
                RedisValue element = reader.readElementKeeping(recordBytes, cut);
                ++read;
                records = !cut && element.kind() == RedisValue::Kind::map;
                held.append({std::move(element), cut});
            }
            if (records) {
                if (!stopped()) {
                    QList<RedisValue> elements;
                    elements.reserve(held.size());
                    for (auto& [value, wasCut] : held) {
                        elements.append(std::move(value));
                    }
                    co_await yieldEvents(RedisShape::rowsResult(RedisValue::array(elements),
                                                                std::nullopt, command.verb),
                                         batchSize, sink);
                }
                co_return;
            }
        }
        layout = RowLayout::single(QStringLiteral("value"), RedisCells::plain);
    }
    // Rows may be held back from a waiting consumer while the server keeps sending;
    // the transport hands them on before it waits for the server.
    struct Holding {
        RedisConnection& connection;
        QueryEventSink& sink;
        Holding(RedisConnection& connection, QueryEventSink& sink)
            : connection(connection), sink(sink) {
            connection.m_link->transport->setBeforeWait([&sink] { return sink.beforeWait(); });
            sink.holdRows(true);
        }
        ~Holding() {
            if (connection.m_link && connection.m_link->transport) {
                connection.m_link->transport->setBeforeWait(nullptr);
            }
            sink.holdRows(false);
        }
    } holding{*this, sink};
    StreamedRows rows(*layout);
    std::optional<QList<PGColumn>> columns;
    int64_t rowCount = 0;
    auto flush = [&]() -> bool {
        if (!columns) {
            columns = RedisShape::makeColumns(rows.names(), rows.types());
            sink.yield(QueryEvent::columns(*columns));
        }
        const qsizetype complete = rows.completeRows();
        if (complete == 0) {
            return false;
        }
        rowCount += complete;
        sink.yield(QueryEvent::rows(rows.takeBatch(*columns)));
        return true;
    };
    auto full = [&] { return batchSize > 0 && rows.completeRows() >= batchSize; };
    for (const auto& [value, cut] : held) {
        if (!stopped()) {
            rows.takeValue(value, cut);
        }
        if (full() && flush()) {
            co_await sink.waitForRoom();
        }
    }
    held.clear();
    bool dropping = false;
    while (more()) {
        dropping = dropping || stopped();
        if (!dropping) {
            // What already lies in the buffer, in one run up to the batch's end.
            const int64_t room =
                batchSize > 0 ? rows.cellsUntil(batchSize) : std::numeric_limits<int64_t>::max();
            const int64_t taken =
                rows.takeBuffered(reader, total ? std::min(*total - read, room) : room);
            if (taken > 0) {
                read += taken;
                if (full() && flush()) {
                    co_await sink.waitForRoom();
                }
                continue;
            }
        }
        ++read;
        if (dropping) {
            bool cut = false;
            reader.readElementKeeping(0, cut); // read and dropped, so the connection stays in step
            continue;
        }
        rows.take(reader);
        if (full() && flush()) {
            co_await sink.waitForRoom();
        }
    }
    if (!stopped()) {
        rows.dropHalfRow();
        flush();
        sink.yield(QueryEvent::completed(PGCommandResult{
            command.verb + QLatin1Char(' ') + QString::number(rowCount), rowCount}));
    }
}

QCoro::Task<void> RedisConnection::yieldEvents(const ShapedReply& reply, int batchSize,
                                               QueryEventSink& sink) {
    for (const PGNotice& n : reply.notices) {
        sink.yield(QueryEvent::notice(n));
    }
    if (!reply.columns) {
        sink.yield(QueryEvent::completed(PGCommandResult{reply.tag, reply.count}));
        co_return;
    }
    sink.yield(QueryEvent::columns(*reply.columns));
    const qsizetype step = batchSize > 0 ? batchSize : std::max<qsizetype>(reply.rows.size(), 1);
    for (qsizetype start = 0; start < reply.rows.size(); start += step) {
        sink.yield(QueryEvent::rows(redis::makeChunk(*reply.columns, reply.rows.mid(start, step))));
        co_await sink.waitForRoom();
    }
    sink.yield(QueryEvent::completed(PGCommandResult{
        reply.tag, reply.count ? reply.count : std::optional<int64_t>(reply.rows.size())}));
}

QCoro::Task<int64_t> RedisConnection::listen(const RedisCommand& command, int batchSize,
                                             int64_t run, QueryEventSink& sink,
                                             ListenOptions options) {
    if (!hasOpenTransport()) {
        throw notConnected();
    }
    WireTransport* transport = m_link->transport.get();
    m_control.begin(RunControl::Activity::listening, QString(), run, transport);
    const bool monitor = command.name == u"monitor";
    const bool patterns = command.name == u"psubscribe";
    const QList<PGColumn> columns = options.columns ? *options.columns
                                    : monitor       ? RedisShape::monitorColumns()
                                                    : RedisShape::pubSubColumns(command);
    auto isStopped = [&] { return options.stopped ? options.stopped() : stopped(); };
    QList<RedisRow> pending;
    int64_t rowCount = 0;
    bool resetSent = false;
    bool handled = false;
    bool needsReopen = false;
    std::exception_ptr failure;
    bool dropped = false;
    try {
        if (m_control.isStopped(run)) {
            throw PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled"));
        }
        transport->write(encodeCommands({command.arguments}));
        if (options.columnsSent) {
            // Several listeners of one run: the first to get here yields the columns.
            std::lock_guard guard(options.columnsSent->lock);
            if (!options.columnsSent->sent) {
                options.columnsSent->sent = true;
                sink.yield(QueryEvent::columns(columns));
            }
        } else {
            sink.yield(QueryEvent::columns(columns));
        }
        RESPReader& reader = *m_link->reader;
        for (;;) {
            if (!resetSent && m_control.takeLeave()) {
                resetSent = true;
                transport->write(encodeCommands({{RedisArgument(QByteArrayLiteral("RESET"))}}));
            }
            RESPReader::Header header = reader.readHeader();
            if (header.kind == RESPReader::Header::Kind::end) {
                throw RESPReader::unreadableReply();
            }
            RedisValue value = header.kind == RESPReader::Header::Kind::value
                                   ? std::move(header.value)
                                   : reader.readValue(header.aggregate, header.count);
            if (value.isError()) {
                if (!handled) {
                    if (m_role == Role::node || m_cluster) {
                        if (auto redirect = RedisRedirect::fromMessage(value.textPayload())) {
                            throw *redirect;
                        }
                    }
                    throw replyError(value.textPayload());
                }
                if (resetSent || m_control.hasLeft()) {
                    needsReopen = true; // a server without RESET: the socket still listens
                    break;
                }
                sink.yield(QueryEvent::notice(
                    notice(QStringLiteral("WARNING"),
                           options.nodeLabel
                               ? *options.nodeLabel + QStringLiteral(": ") + value.textPayload()
                               : value.textPayload())));
                continue;
            }
            if (value.kind() == RedisValue::Kind::simple && value.textPayload() == u"RESET") {
                break;
            }
            std::optional<RedisRow> row;
            if (monitor) {
                if (!(value.kind() == RedisValue::Kind::simple && value.textPayload() == u"OK" &&
                      !handled)) {
                    if (auto line = redis::replyText(value)) {
                        row = redis::parseMonitorLine(*line);
                    }
                }
            } else {
                row = RedisShape::pubSubRow(value, patterns);
            }
            handled = true;
            if (!row) {
                continue;
            }
            if (monitor && options.nodeLabel) {
                row->insert(1, options.nodeLabel->toUtf8());
            }
            pending.append(*row);
            ++rowCount;
            if (m_link->buffered() > 0 && batchSize >= 2 && pending.size() < batchSize) {
                continue;
            }
            if (isStopped()) {
                pending.clear();
            } else {
                sink.yield(QueryEvent::rows(redis::makeChunk(columns, pending)));
                pending.clear();
                co_await sink.waitForRoom();
            }
        }
        if (!pending.isEmpty() && !isStopped()) {
            sink.yield(QueryEvent::rows(redis::makeChunk(columns, pending)));
        }
    } catch (const RunControl::Dropped&) {
        dropped = true;
    } catch (...) {
        failure = std::current_exception();
    }
    endRegistration(dropped, failure);
    // RESET also reset the server's protocol, sign-in, name and database.
    if (needsReopen) {
        reopen();
    } else {
        m_multi.reset();
        signIn();
    }
    if (options.completes && !isStopped()) {
        sink.yield(QueryEvent::completed(PGCommandResult{
            command.verb + QLatin1Char(' ') + QString::number(rowCount), rowCount}));
    }
    co_return rowCount;
}

} // namespace velto
