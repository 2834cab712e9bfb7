/*
 * Turns Redis's own reports into the rows a server monitor shows, and builds the statements that
 * unblock or kill a client. For sessions, the CLIENT LIST answer is split into field maps, each
 * map becomes one activity row, and the rows are sorted. For cluster nodes, CLUSTER NODES and INFO
 * are requested side by side, then joined by node ID and address into one ordered list. A node
 * that fails is reported beside the others' rows, and turns into an exception only when nothing
 * usable came back. The object holds just the settings given at construction; the parsing and
 * joining work on their arguments alone.
 */
#include "VeltoCore/monitor/RedisMonitor.h"

#include "RedisClient/RedisSessionConnection.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/monitor/MonitorCells.h"

#include <QCoroFuture>

#include <algorithm>
#include <limits>

namespace velto {

using ClientLine = RedisMonitor::ClientLine;
using ListedNode = RedisMonitor::ListedNode;

namespace {

// Each node answers a monitor's read within this, or is shown as not answering: one hung
// node must not hold the others' rows.
constexpr int nodeAnswerLimit = 3000;

} // namespace

namespace {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0D || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 ||
           u == 0x2029;
}

// Splits at each break character but drops empty lines, so CR LF counts as one break although both
// characters match: "a\r\n\r\nb" gives "a" and "b". The final piece needs its own append because
// the text may not end in a break.
QStringList lines(const QString& text) {
    QStringList list;
    QString current;
    for (QChar c : text) {
        if (isLineBreak(c)) {
            if (!current.isEmpty()) {
                list.append(current);
            }
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty()) {
        list.append(current);
    }
    return list;
}

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> integer(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return CellReaders::parseInt64(bytes.constData(), bytes.size());
}

// A missing field stays missing instead of becoming 0, so a duration that was not reported is not
// shown as zero.
std::optional<double> decimal(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    return MonitorCells::parseDouble(*text);
}

// Gives nothing only when the key is absent. A field that is present but empty, such as "name=",
// comes back as an empty string, so the value_or defaults in backendActivity do not replace it.
std::optional<QString> field(const ClientLine& line, const char* name) {
    const auto it = line.constFind(QLatin1String(name));
    if (it == line.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

} // namespace

RedisMonitor::RedisMonitor(bool cluster, bool multiSectionInfo)
    : m_cluster(cluster), m_multiSectionInfo(multiSectionInfo) {
    // A reference to the member, so the assignments below fill m_capabilities itself. Only
    // clusterNodes depends on the kind of server; the titles are the same for a single server and
    // a cluster.
    Capabilities& c = m_capabilities;
    c.clusterNodes = cluster;
    c.idTitle = QStringLiteral("Client ID");
    c.openTransactionTitle = QStringLiteral("in MULTI");
    c.openTransactionBadge = QStringLiteral("in MULTI");
    c.waitTitle = QStringLiteral("Wait");
    c.cancelTitle = QStringLiteral("Unblock Client");
    c.endSubject = QStringLiteral("session");
}

ServerMonitor::Capabilities RedisMonitor::capabilities() const {
    return m_capabilities;
}

ServerMonitor::Interrupt RedisMonitor::interrupt(const BackendActivity& row, bool terminate) const {
    // The flag is inverted on the way: terminate asks for CLIENT KILL, and a plain cancel asks for
    // CLIENT UNBLOCK. The row's node goes along because client IDs are counted by each server
    // separately, so an ID means nothing without the node that listed it.
    return {killStatement(row.pid, !terminate, row.node), std::nullopt};
}

// Accepts two shapes of answer: a table with named columns, where each row is a client or a failed
// node, and raw CLIENT LIST text with one client a line. Both end as maps from field name to text,
// so later steps need not know which shape arrived.
QList<RedisMonitor::ClientLine> RedisMonitor::clientFields(const PGStatementResult& result) {
    QList<ClientLine> list;
    // A cluster answer whose every node failed has "node" and "error" but no "id" column;
    // read as raw text it would give empty clients instead of the failures.
    if (result.columnIndex(QStringLiteral("id")) || result.columnIndex(QStringLiteral("node"))) {
        for (int64_t row = 0; row < result.rowCount; ++row) {
            ClientLine line;
            for (qsizetype c = 0; c < result.columns.size(); ++c) {
                const QString& name = result.columns[c].name;
                // When two columns share a name, the first one with a value wins, as it does for
                // repeated keys in the raw text below.
                if (line.contains(name)) {
                    continue;
                }
                // A cell without a value is left out of the map. sessions relies on this: in an
                // answer that mixes clients and failures, the mere presence of "error" marks a row
                // as a failure.
                if (const std::optional<QString> cell = CellReaders::value(result, row, c)) {
                    line.insert(name, *cell);
                }
            }
            list.append(line);
        }
        return list;
    }
    // Joining the first column with line feeds makes one cell holding the whole list and one cell
    // per client read the same way.
    QStringList cells;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        if (const std::optional<QString> cell = CellReaders::value(result, row, 0)) {
            cells.append(*cell);
        }
    }
    for (const QString& text : lines(cells.join(QLatin1Char('\n')))) {
        ClientLine line;
        for (const QString& piece : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qsizetype equals = piece.indexOf(QLatin1Char('='));
            if (equals < 0) {
                continue;
            }
            const QString key = piece.left(equals);
            if (!line.contains(key)) {
                // The split is at the first equals sign, so a value may hold more of them:
                // "name=a=b" gives key "name" and value "a=b".
                line.insert(key, piece.mid(equals + 1));
            }
        }
        list.append(line);
    }
    return list;
}

// Maps Redis's client fields onto the activity row shared with other servers, using that row's
// state names. Absent fields get a default or leave the member as constructed; nothing here throws
// for a malformed line.
BackendActivity RedisMonitor::backendActivity(const ClientLine& fields) {
    BackendActivity b;
    const QString flags = field(fields, "flags").value_or(QString());
    // The flags field is a run of single letters whose case matters: b is blocked, x is inside
    // MULTI, S is a replica's connection and M a primary's.
    const bool blocked = flags.contains(QLatin1Char('b'));
    const bool inMulti = flags.contains(QLatin1Char('x'));
    if (const std::optional<QString> id = field(fields, "id")) {
        b.pid = MonitorCells::clampPid(integer(*id).value_or(0));
        if (!integer(*id)) {
            // Out of range or not a number: clamp a long run of digits, else 0.
            bool negative = id->startsWith(QLatin1Char('-'));
            // The sign is taken off so that only digits are tested. "99999999999999999999" does
            // not fit 64 bits but is all digits, so it becomes 2147483647; with a minus it becomes
            // the lowest 32-bit value; "abc" or a lone "-" becomes 0.
            QString digits = *id;
            if (digits.startsWith(QLatin1Char('+')) || negative) {
                digits.remove(0, 1);
            }
            const bool allDigits =
                !digits.isEmpty() && std::all_of(digits.begin(), digits.end(),
                                                 [](QChar c) { return c >= u'0' && c <= u'9'; });
            b.pid = allDigits ? (negative ? std::numeric_limits<int32_t>::min()
                                          : std::numeric_limits<int32_t>::max())
                              : 0;
        }
    }
    b.user = field(fields, "user").value_or(QStringLiteral("default"));
    b.database = QStringLiteral("db") + field(fields, "db").value_or(QStringLiteral("0"));
    b.application = field(fields, "name").value_or(QString());
    b.client = field(fields, "addr").value_or(QString());
    // Blocked is tested before MULTI, so a client with both flags reads as active yet still gets a
    // transaction duration below. The sort in sessions compares against this exact "active" text.
    if (blocked) {
        b.state = QStringLiteral("active");
    } else if (inMulti) {
        b.state = QStringLiteral("idle in transaction");
    } else {
        b.state = QStringLiteral("idle");
    }
    const QString command = field(fields, "cmd").value_or(QString());
    if (blocked) {
        b.waitEvent = QStringLiteral("blocked in ") + command;
        b.inBlockingCommand = true;
        // Redis counts idle seconds from the client's last interaction, which for a blocked client
        // is how long its current command has been waiting. Other clients get no query duration.
        b.queryDuration = decimal(field(fields, "idle"));
    }
    b.backendType = flags.contains(QLatin1Char('S')) || flags.contains(QLatin1Char('M'))
                        ? QStringLiteral("replica")
                        : QStringLiteral("client backend");
    // Redis writes the word NULL when a client has no last command; it is shown as an empty query.
    b.query = command == u"NULL" ? QString() : command;
    if (inMulti) {
        // The connection's age stands in for the transaction's: CLIENT LIST has no MULTI start.
        b.transactionDuration = decimal(field(fields, "age"));
    }
    // Empty when the answer had no node column. killStatement reads an empty name as "no
    // particular node".
    b.node = field(fields, "node").value_or(QString());
    return b;
}

// Builds text only; nothing is sent here. For ID 7 the command is "CLIENT UNBLOCK 7 ERROR" or
// "CLIENT KILL ID 7". With ERROR the blocked command ends with an error, where Redis would
// otherwise answer as if its timeout had passed.
QString RedisMonitor::killStatement(int32_t id, bool unblock, const QString& node) {
    RedisNodeStatement statement;
    if (!node.isEmpty()) {
        statement.node = node;
    }
    statement.command =
        unblock ? QStringLiteral("CLIENT UNBLOCK ") + QString::number(id) + QStringLiteral(" ERROR")
                : QStringLiteral("CLIENT KILL ID ") + QString::number(id);
    statement.replicas = true;
    statement.ending = true;
    return statement.text();
}

// The map must not be empty, since its first entry is read unconditionally; callers check this
// before calling. QMap is ordered by key, so with several failures the node named is the one whose
// name sorts first, whatever order the answers came in.
PGError RedisMonitor::noAnswerError(const QMap<QString, QString>& unanswered,
                                    const QString& command) {
    const QString node = unanswered.firstKey();
    const QString message = unanswered.first();
    const QString trimmed = message.mid(
        std::find_if(message.begin(), message.end(), [](QChar c) { return c != u' '; }) -
        message.begin());
    const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
    const QString word = space < 0 ? trimmed : trimmed.left(space);
    // Redis errors usually open with an upper-case code. "NOAUTH Authentication required." gives
    // sqlState "NOAUTH" and the text "Authentication required."; "Connection refused" has
    // lower-case letters in its first word, so the whole message is kept and sqlState stays empty.
    const bool isCode = !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || c == u'_';
    });
    QString text = message;
    QString code;
    if (isCode) {
        code = word;
        // A message that is nothing but a code serves as both code and text, so the parentheses in
        // the error are not left empty.
        text = space < 0 ? word : trimmed.mid(space + 1);
    }
    PGError error(PGError::Kind::server, QStringLiteral("No node of the cluster answered ") +
                                             command + QStringLiteral(" (") + node +
                                             QStringLiteral(": ") + text + QStringLiteral(")."));
    error.sqlState = code;
    return error;
}

QCoro::Task<ServerMonitor::Sessions> RedisMonitor::sessions(Access&, MonitorRunner run) const {
    // Copied before the first suspension; after the await the coroutine reads no member of the
    // monitor.
    const bool allNodes = m_cluster;
    QString request = QStringLiteral("CLIENT LIST");
    if (allNodes) {
        request = RedisNodeStatement{std::nullopt, QStringLiteral("CLIENT LIST"), true, false,
                                     nodeAnswerLimit}
                      .text();
    }
    const PGStatementResult result = co_await run(request);
    QMap<QString, QString> failed;
    QList<ClientLine> kept;
    for (const ClientLine& line : clientFields(result)) {
        // Both keys are required: a client row from a cluster has "node" too, and only a failure
        // adds "error". Failures are kept by node name, so a node appears once among them.
        if (line.contains(QStringLiteral("error")) && line.contains(QStringLiteral("node"))) {
            failed.insert(line.value(QStringLiteral("node")), line.value(QStringLiteral("error")));
        } else {
            kept.append(line);
        }
    }
    // Some clients with some failures is a normal result, and the failures travel back with the
    // rows. An empty list without failures is returned as it is, not treated as an error.
    if (kept.isEmpty() && allNodes && !failed.isEmpty()) {
        throw noAnswerError(failed, QStringLiteral("CLIENT LIST"));
    }
    QList<BackendActivity> rows;
    for (const ClientLine& line : kept) {
        rows.append(backendActivity(line));
    }
    // Active clients come first, then order is by node and by client ID. These keys do not change
    // with time spent, so rows keep their places between reads unless a state changes.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const BackendActivity& a, const BackendActivity& b) {
                         const bool aActive = a.state == u"active", bActive = b.state == u"active";
                         if (aActive != bActive) {
                             return aActive;
                         }
                         if (a.node != b.node) {
                             return a.node < b.node;
                         }
                         return a.pid < b.pid;
                     });
    co_return Sessions{std::move(rows), std::move(failed)};
}

// ---- Cluster nodes ----

std::optional<RedisMonitor::ListedNode> RedisMonitor::ListedNode::fromLine(const QString& line) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A CLUSTER NODES line has eight fixed words: ID, address, flags, primary, two ping times,
    // epoch and link state. Slot words follow only for nodes that own slots, so eight words is a
    // complete line and anything shorter is rejected.
    if (words.size() < 8) {
        return std::nullopt;
    }
    ListedNode node;
    node.id = words[0];
    // The address word has the form host:port@busport, possibly with a host name after it; only
    // the part before the at sign is kept, the form in which clients connect.
    const QStringList addressParts = words[1].split(QLatin1Char('@'), Qt::SkipEmptyParts);
    node.address = addressParts.isEmpty() ? words[1] : addressParts[0];
    for (const QString& flag : words[2].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        node.flags.insert(flag);
    }
    // A lone dash is how Redis writes "no primary", so primaryID stays unset for it.
    if (words[3] != u"-") {
        node.primaryID = words[3];
    }
    node.link = words[7];
    for (qsizetype i = 8; i < words.size(); ++i) {
        // Bracketed words describe slots being moved between nodes. They also contain dashes, so
        // they must be skipped before the range parsing.
        if (words[i].startsWith(QLatin1Char('['))) {
            continue;
        }
        QList<int64_t> numbers;
        for (const QString& piece : words[i].split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
            if (const std::optional<int64_t> n = integer(piece)) {
                numbers.append(*n);
            }
        }
        // "0-5460" becomes the pair 0, 5460 and a single slot "7" becomes 7, 7, so ranges are
        // inclusive at both ends. A reversed pair or a word without numbers adds nothing.
        if (numbers.size() == 1) {
            node.slotRanges.append({numbers[0], numbers[0]});
        } else if (numbers.size() >= 2 && numbers[1] >= numbers[0]) {
            node.slotRanges.append({numbers[0], numbers[1]});
        }
    }
    return node;
}

// The order of the tests sets precedence: a failure flag outranks the link word. The flags are
// compared whole, so "fail" (agreed by the cluster) does not match "fail?" (only suspected). The
// node marked "myself" is the one that wrote the table, so it counts as connected.
QString RedisMonitor::ListedNode::linkText() const {
    if (flags.contains(QStringLiteral("fail"))) {
        return QStringLiteral("failed");
    }
    if (flags.contains(QStringLiteral("fail?"))) {
        return QStringLiteral("failing");
    }
    if (flags.contains(QStringLiteral("myself"))) {
        return QStringLiteral("connected");
    }
    return link;
}

QString RedisMonitor::nothingAnsweredMessage() {
    return QStringLiteral(
        "The cluster’s nodes couldn’t be read: nothing answered CLUSTER NODES or INFO.");
}

QList<RedisMonitor::ListedNode> RedisMonitor::listedNodes(const QString& text) {
    QList<ListedNode> list;
    for (const QString& line : lines(text)) {
        if (std::optional<ListedNode> node = ListedNode::fromLine(line)) {
            list.append(std::move(*node));
        }
    }
    return list;
}

// Reads the count out of an INFO keyspace value: "keys=12,expires=3" gives 12. The first piece
// starting with "keys=" decides, and an empty or non-numeric count gives nothing.
std::optional<int64_t> RedisMonitor::keyCount(const QString& keyspace) {
    for (const QString& piece : keyspace.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (piece.startsWith(QStringLiteral("keys="))) {
            const QString rest = piece.mid(5);
            if (rest.isEmpty()) {
                return std::nullopt;
            }
            return integer(rest);
        }
    }
    return std::nullopt;
}

// Joins three sources: knownNodes (address to node ID), INFO fields per address, and the CLUSTER
// NODES table per ID. Nodes that were asked get rows first, then nodes found only in the table,
// and finally the list is ordered. The table is optional; without it, role and primary come from
// INFO and the slots are marked unknown.
QList<RedisNodeActivity>
RedisMonitor::buildNodeActivity(const QMap<QString, QString>& knownNodes,
                                const PGStatementResult& infoResult,
                                const std::optional<PGStatementResult>& nodesResult) {
    QMap<QString, QString> addressOfID;
    for (auto it = knownNodes.constBegin(); it != knownNodes.constEnd(); ++it) {
        addressOfID.insert(it.value(), it.key());
    }
    QMap<QString, QMap<QString, QString>> info;
    QMap<QString, QString> errors;
    const qsizetype nodeColumn = infoResult.columnIndex(QStringLiteral("node")).value_or(0);
    const std::optional<qsizetype> fieldColumn = infoResult.columnIndex(QStringLiteral("field"));
    const std::optional<qsizetype> valueColumn = infoResult.columnIndex(QStringLiteral("value"));
    const std::optional<qsizetype> errorColumn = infoResult.columnIndex(QStringLiteral("error"));
    for (int64_t row = 0; row < infoResult.rowCount; ++row) {
        const std::optional<QString> node = CellReaders::value(infoResult, row, nodeColumn);
        if (!node) {
            continue;
        }
        if (errorColumn) {
            // An error cell claims the whole row: the node goes into errors and none of that row's
            // fields are read.
            if (const auto error = CellReaders::value(infoResult, row, *errorColumn)) {
                errors.insert(*node, *error);
                continue;
            }
        }
        if (fieldColumn) {
            if (const auto name = CellReaders::value(infoResult, row, *fieldColumn)) {
                info[*node].insert(*name, valueColumn
                                              ? CellReaders::text(infoResult, row, *valueColumn)
                                              : QString());
            }
        }
    }
    QList<ListedNode> listed;
    if (nodesResult && nodesResult->rowCount > 0) {
        if (const auto text = CellReaders::value(*nodesResult, 0, 0)) {
            listed = listedNodes(*text);
        }
    }
    // Either source alone is enough to build rows. Only when both are empty is there nothing to
    // show, and then a node's own error is preferred to the general message.
    if (info.isEmpty() && listed.isEmpty()) {
        if (!errors.isEmpty()) {
            throw noAnswerError(errors, QStringLiteral("INFO"));
        }
        throw PGError(PGError::Kind::server, nothingAnsweredMessage());
    }
    QMap<QString, ListedNode> listedByID;
    for (const ListedNode& node : listed) {
        if (!listedByID.contains(node.id)) {
            listedByID.insert(node.id, node);
        }
    }
    auto number = [](const QMap<QString, QString>& map,
                     const char* name) -> std::optional<int64_t> {
        const auto it = map.constFind(QLatin1String(name));
        if (it == map.constEnd()) {
            return std::nullopt;
        }
        return integer(*it);
    };

    QList<RedisNodeActivity> rows;
    QSet<QString> asked;
    for (const QString& address : info.keys()) {
        // The asked nodes are those with fields or errors, held as a set so that an address in
        // both gets one row. Sorting afterwards removes the set's arbitrary order.
        asked.insert(address);
    }
    for (const QString& address : errors.keys()) {
        asked.insert(address);
    }
    QStringList askedSorted(asked.begin(), asked.end());
    askedSorted.sort();
    QSet<QString> askedIDs;
    for (const QString& address : askedSorted) {
        RedisNodeActivity row(address);
        const std::optional<QString> knownID =
            knownNodes.contains(address) ? std::optional<QString>(knownNodes.value(address))
                                         : std::nullopt;
        // Points into listedByID, which is not changed after it is filled, so the pointer stays
        // valid for the whole pass. It is null when the address has no known ID or the table lacks
        // that ID.
        const ListedNode* node = nullptr;
        if (knownID) {
            const auto it = listedByID.constFind(*knownID);
            if (it != listedByID.constEnd()) {
                node = &*it;
            }
        }
        const QMap<QString, QString> fields = info.value(address);
        row.nodeID = node ? node->id : knownID.value_or(QString());
        if (node) {
            row.role = node->flags.contains(QStringLiteral("master")) ? QStringLiteral("primary")
                                                                      : QStringLiteral("replica");
        } else {
            const auto role = fields.constFind(QStringLiteral("role"));
            // Used only without a table entry. A node that reported no role counts as a primary,
            // which includes one that answered only with an error.
            row.role = role == fields.constEnd() || *role == u"master" ? QStringLiteral("primary")
                                                                       : QStringLiteral("replica");
        }
        row.slotRanges = node ? node->slotRanges : QList<std::pair<int64_t, int64_t>>();
        // Tells a node that owns no slots from one whose slots could not be learned; both have an
        // empty slotRanges.
        row.slotsKnown = node != nullptr;
        row.isReached = node && node->flags.contains(QStringLiteral("myself"));
        if (row.role == u"replica") {
            // The known address is tried first because the ordering below matches a replica's
            // primary to a row's address as text. The host and port that the replica reports in
            // INFO are the fallback.
            if (node && node->primaryID && addressOfID.contains(*node->primaryID)) {
                row.primary = addressOfID.value(*node->primaryID);
            } else if (fields.contains(QStringLiteral("master_host"))) {
                row.primary = fields.value(QStringLiteral("master_host")) + QLatin1Char(':') +
                              fields.value(QStringLiteral("master_port"));
            }
        }
        // INFO leaves out databases without keys, so when other fields arrived but db0 did not,
        // the count is 0. A node with no fields at all keeps its count unset.
        if (const auto db0 = fields.constFind(QStringLiteral("db0"));
            db0 != fields.constEnd() && keyCount(*db0)) {
            row.keys = keyCount(*db0);
        } else if (!fields.isEmpty()) {
            row.keys = 0;
        }
        row.memory = number(fields, "used_memory");
        row.opsPerSecond = number(fields, "instantaneous_ops_per_sec");
        row.clients = number(fields, "connected_clients");
        const std::optional<QString> base =
            node ? std::optional<QString>(node->linkText()) : std::nullopt;
        if (errors.contains(address)) {
            // The table may still say "connected" for a node that did not answer this read, so
            // that word is replaced. A stronger verdict such as "failed" or "failing" is kept.
            row.link = !base || *base == u"connected" ? QStringLiteral("no answer") : *base;
            row.problem = errors.value(address);
        } else {
            row.link = base.value_or(QStringLiteral("connected"));
        }
        // Recorded before the row is moved into the list. The next loop uses these IDs to avoid a
        // second row for a node under another address.
        if (!row.nodeID.isEmpty()) {
            askedIDs.insert(row.nodeID);
        }
        rows.append(std::move(row));
    }
    for (const ListedNode& node : listed) {
        if (askedIDs.contains(node.id) || node.flags.contains(QStringLiteral("noaddr"))) {
            continue;
        }
        // The known address is preferred to the table's, and a replica's primary is looked up in
        // the same order below, so the two texts agree when replicas are placed under their
        // primary.
        RedisNodeActivity row(addressOfID.value(node.id, node.address));
        row.nodeID = node.id;
        row.role = node.flags.contains(QStringLiteral("master")) ? QStringLiteral("primary")
                                                                 : QStringLiteral("replica");
        row.slotRanges = node.slotRanges;
        row.slotsKnown = true;
        row.isReached = node.flags.contains(QStringLiteral("myself"));
        if (node.primaryID) {
            if (addressOfID.contains(*node.primaryID)) {
                row.primary = addressOfID.value(*node.primaryID);
            } else if (listedByID.contains(*node.primaryID)) {
                row.primary = listedByID.value(*node.primaryID).address;
            }
        }
        row.link = node.linkText();
        row.problem = QStringLiteral(
            "Not asked: Velto didn’t know of this node yet, or the cluster says it has failed.");
        // Adding the ID here as well means an ID repeated in the table still gives one row.
        askedIDs.insert(node.id);
        rows.append(std::move(row));
    }

    // Primaries by first slot, each followed by its replicas, then the rest.
    auto byAddress = [](const RedisNodeActivity& a, const RedisNodeActivity& b) {
        return a.address < b.address;
    };
    QList<RedisNodeActivity> primaries;
    for (const RedisNodeActivity& row : rows) {
        if (row.role == u"primary") {
            primaries.append(row);
        }
    }
    // Sorts by the start of the first listed slot range, for example 0, 5461, 10923. A primary
    // without slots is given the largest value and goes last; equal starts fall back to the
    // address.
    std::stable_sort(primaries.begin(), primaries.end(), [](const auto& a, const auto& b) {
        const int64_t fa =
            a.slotRanges.isEmpty() ? std::numeric_limits<int64_t>::max() : a.slotRanges[0].first;
        const int64_t fb =
            b.slotRanges.isEmpty() ? std::numeric_limits<int64_t>::max() : b.slotRanges[0].first;
        if (fa != fb) {
            return fa < fb;
        }
        return a.address < b.address;
    });
    QList<RedisNodeActivity> ordered;
    QSet<QString> placed;
    for (const RedisNodeActivity& primary : primaries) {
        ordered.append(primary);
        placed.insert(primary.address);
        QList<RedisNodeActivity> replicas;
        for (const RedisNodeActivity& row : rows) {
            if (row.role == u"replica" && row.primary == primary.address) {
                replicas.append(row);
            }
        }
        std::stable_sort(replicas.begin(), replicas.end(), byAddress);
        for (const RedisNodeActivity& replica : replicas) {
            ordered.append(replica);
            placed.insert(replica.address);
        }
    }
    // Roles are only "primary" or "replica" and every primary was placed above, so what remains
    // are replicas whose primary is unknown or has no row of its own.
    QList<RedisNodeActivity> rest;
    for (const RedisNodeActivity& row : rows) {
        if (!placed.contains(row.address)) {
            rest.append(row);
        }
    }
    std::stable_sort(rest.begin(), rest.end(), byAddress);
    ordered.append(rest);
    return ordered;
}

namespace {

// Any failure becomes an empty result, because the node table only adds to what INFO reports. The
// runner is taken by value so that it lives in the coroutine's own frame across the suspension.
QCoro::Task<std::optional<PGStatementResult>> nodeTable(MonitorRunner run) {
    try {
        co_return co_await run(QStringLiteral("CLUSTER NODES"));
    } catch (...) {
    }
    co_return std::nullopt;
}

} // namespace

// Takes the map and runner by value, since both are needed after a suspension when the caller's
// copies may be gone. The result needs INFO to have run, while a missing node table only makes the
// rows less detailed.
QCoro::Task<QList<RedisNodeActivity>> RedisMonitor::clusterNodes(QMap<QString, QString> knownNodes,
                                                                 MonitorRunner run) const {
    const bool multiSectionInfo = m_multiSectionInfo;
    // Both requests go out before either answer is awaited.
    auto nodes = nodeTable(run);
    // Asking for several sections in one INFO is understood only by newer servers; the plain form
    // returns these sections among others. The five cover the fields that buildNodeActivity looks
    // up.
    const QString infoCommand =
        multiSectionInfo ? QStringLiteral("INFO clients memory stats replication keyspace")
                         : QStringLiteral("INFO");
    auto info =
        run(RedisNodeStatement{std::nullopt, infoCommand, true, false, nodeAnswerLimit}.text());
    std::optional<PGStatementResult> infoResult;
    std::exception_ptr infoFailure;
    try {
        infoResult = co_await std::move(info);
    } catch (...) {
        // The failure is stored because C++ does not allow co_await inside a catch handler, and
        // the node table must still be awaited before leaving.
        infoFailure = std::current_exception();
    }
    // The node table's request never throws; it is awaited so that it ends first.
    const std::optional<PGStatementResult> nodesResult = co_await std::move(nodes);
    if (infoFailure) {
        std::rethrow_exception(infoFailure);
    }
    // Reaching this point means the request as a whole succeeded, so infoResult is set. Failures
    // of single nodes are rows inside it and are sorted out by the join.
    co_return buildNodeActivity(knownNodes, *infoResult, nodesResult);
}

} // namespace velto
