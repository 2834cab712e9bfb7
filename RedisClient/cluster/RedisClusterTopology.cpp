/*
 * Turns a cluster's layout reply into shards, nodes and a slot-to-shard table, and answers lookups
 * from them. parseShards and parseSlots keep the entries they can read, build each Shard through
 * its sorting constructor and pass the list to the topology constructor, which sorts the shards
 * and then has fillSlotOwners fill m_owners. The entries of m_owners are indexes into the sorted
 * m_shards, so sorting must come first and neither member may change without the other. The
 * lookups at the end read these two members and return copies.
 */
#include "RedisClient/cluster/RedisClusterTopology.h"

#include "ClientCore/PGError.h"
#include "RedisClient/cluster/RedisHashSlot.h"
#include "RedisClient/protocol/RedisCommandTable.h"

#include <algorithm>
#include <limits>

namespace velto {

namespace {

// Missing when absent, without text, empty or "?".
std::optional<QString> addressText(const RedisValue* value) {
    if (!value) {
        return std::nullopt;
    }
    std::optional<QString> text = value->text();
    if (!text || text->isEmpty() || *text == QStringLiteral("?")) {
        return std::nullopt;
    }
    return text;
}

// The pointer leads into `fields`, so it holds only while that hash lives unchanged; null stands
// for a missing field, which number, addressText and elementsOf accept.
const RedisValue* field(const QHash<QString, RedisValue>& fields, const char* name) {
    auto found = fields.constFind(QString::fromLatin1(name));
    return found == fields.constEnd() ? nullptr : &found.value();
}

std::optional<int64_t> number(const RedisValue* value) {
    return value ? value->integerValue() : std::nullopt;
}

// A missing field and a value without elements both give an empty list, so the parsers can loop
// over the result without checking.
QList<RedisValue> elementsOf(const RedisValue* value) {
    if (!value) {
        return {};
    }
    return value->elements().value_or(QList<RedisValue>());
}

// Counts the ranges of one reply and refuses the one past a range per slot.
void countRange(qsizetype& ranges) {
    // The count is raised before the test, so the 16384th range passes and the 16385th throws.
    // Each parser keeps one counter for its whole reply, which bounds the work left to
    // fillSlotOwners.
    if (++ranges > RedisHashSlot::count) {
        throw PGError(PGError::Kind::connectionFailed,
                      QStringLiteral("The server’s cluster layout lists more slot ranges than a "
                                     "cluster has slots (16384)."));
    }
}

} // namespace

// The host must come without brackets, since any ":" in it adds a pair: "a::b" with 7000 becomes
// "[a::b]:7000". The brackets keep the port's colon apart from the host's own.
QString endpointText(const QString& host, int64_t port) {
    if (host.contains(u':')) {
        return u'[' + host + QStringLiteral("]:") + QString::number(port);
    }
    return host + u':' + QString::number(port);
}

bool looksLikeIPAddress(const QString& text) {
    if (text.contains(u':')) {
        return true;
    }
    // all_of is true for an empty range, so without this test empty text would pass as an address.
    // The check is loose: "1.2" passes, while "cache1" fails on its letters.
    if (text.isEmpty()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == u'.' || c.isNumber(); });
}

void fillSlotOwners(std::vector<int16_t>& owners,
                    const QList<std::pair<RedisClusterTopology::Range, int16_t>>& ranges) {
    // Walk from the last range and give each slot to the first range that reaches it.
    // nextFree[s] leads to the first slot at or after s that no range has taken yet, so
    // taken runs are skipped rather than rewritten.
    std::vector<int32_t> nextFree(size_t(RedisHashSlot::count) + 1);
    // Each slot starts out free, leading to itself. The extra entry, 16384, is never taken, so a
    // search past the last slot ends there, beyond any accepted range.last, and stops the loop
    // below.
    for (size_t s = 0; s < nextFree.size(); ++s) {
        nextFree[s] = int32_t(s);
    }
    auto firstFree = [&](int32_t s) {
        int32_t root = s;
        while (nextFree[size_t(root)] != root) {
            root = nextFree[size_t(root)];
        }
        // Second pass: point each entry on the path straight at the free slot found, so later
        // searches skip the run in one step. With slots 5 to 7 taken, firstFree(5) returns 8 and
        // leaves 5 and 6 leading to 8, as 7 already does.
        while (nextFree[size_t(s)] != root) {
            s = std::exchange(nextFree[size_t(s)], root);
        }
        return root;
    };
    // With 0-10 for owner 0 followed by 5-7 for owner 1, the walk gives 5-7 to owner 1 first; 0-10
    // then gets 0-4, jumps from 5 to 8 and ends after 10.
    for (qsizetype i = ranges.size() - 1; i >= 0; --i) {
        const auto& [range, owner] = ranges[i];
        // A range partly outside is dropped whole, not clipped: 16380-16390 sets no slot. The test
        // also keeps the narrowing casts and the indexes below in bounds.
        if (range.first < 0 || range.last >= RedisHashSlot::count || range.first > range.last) {
            continue;
        }
        for (int32_t s = firstFree(int32_t(range.first)); s <= range.last; s = firstFree(s + 1)) {
            owners[size_t(s)] = owner;
            nextFree[size_t(s)] = s + 1;
        }
    }
}

// ---- Node ----

std::optional<int64_t> RedisClusterTopology::Node::preferredPort(bool tls) const {
    if (tls) {
        return tlsPort ? tlsPort : port;
    }
    return port ? port : tlsPort;
}

std::optional<RedisClusterTopology::Node>
RedisClusterTopology::Node::parseShardsNode(const RedisValue& value) {
    const QHash<QString, RedisValue> fields = redis::fieldMap(value);
    Node node;
    node.port = number(field(fields, "port"));
    node.tlsPort = number(field(fields, "tls-port"));
    // A node without a port can't be connected to, so it is left out. Past this point at least one
    // port is set, which is why the final 0 in the id fallback below is never used.
    if (!node.port && !node.tlsPort) {
        return std::nullopt;
    }
    node.ip = addressText(field(fields, "ip"));
    node.endpoint = addressText(field(fields, "endpoint"));
    node.hostname = addressText(field(fields, "hostname"));
    const RedisValue* id = field(fields, "id");
    if (std::optional<QString> text = id ? id->text() : std::nullopt) {
        node.id = *text;
    } else {
        // Without an id the address stands in, so that nodeWithID still has something to match.
        // With neither endpoint nor ip and port 7000, the id is "?:7000".
        node.id = endpointText(node.endpoint.value_or(node.ip.value_or(QStringLiteral("?"))),
                               node.port.value_or(node.tlsPort.value_or(0)));
    }
    const RedisValue* role = field(fields, "role");
    const QString roleText = role ? role->text().value_or(QString()).toLower() : QString();
    // Any other word, or no role at all, makes the node a replica, so primary() never picks a node
    // whose role couldn't be read.
    node.role = roleText == QStringLiteral("master") || roleText == QStringLiteral("primary")
                    ? Role::primary
                    : Role::replica;
    const RedisValue* health = field(fields, "health");
    node.health = (health ? health->text() : std::nullopt).value_or(QStringLiteral("online"));
    node.replicationOffset = number(field(fields, "replication-offset"));
    return node;
}

std::optional<RedisClusterTopology::Node>
RedisClusterTopology::Node::parseSlotsNode(int64_t position, const RedisValue& value) {
    const QList<RedisValue> parts = value.elements().value_or(QList<RedisValue>());
    if (parts.size() < 2) {
        return std::nullopt;
    }
    const std::optional<int64_t> port = parts[1].integerValue();
    if (!port) {
        return std::nullopt;
    }
    Node node;
    node.port = port;
    // This form of the reply carries one port per node. Storing it in both fields makes
    // preferredPort return it with or without TLS.
    node.tlsPort = port;
    const std::optional<QString> host = addressText(&parts[0]);
    node.endpoint = host;
    const QHash<QString, RedisValue> metadata =
        parts.size() >= 4 ? redis::fieldMap(parts[3]) : QHash<QString, RedisValue>();
    node.ip = addressText(field(metadata, "ip"));
    // The metadata's ip comes first; the host stands in only when it looks like an address, so a
    // host name never ends up in `ip`.
    if (!node.ip && host && looksLikeIPAddress(*host)) {
        node.ip = host;
    }
    const std::optional<QString> id =
        parts.size() >= 3 ? addressText(&parts[2]) : std::optional<QString>();
    node.id = id ? *id : endpointText(host.value_or(QStringLiteral("?")), *port);
    node.hostname = addressText(field(metadata, "hostname"));
    // Position is the only sign of the role here. Health isn't part of this form either and keeps
    // its default "online", so isFailed is false for these nodes.
    node.role = position == 0 ? Role::primary : Role::replica;
    return node;
}

// ---- Shard ----

RedisClusterTopology::Shard::Shard(QList<Range> ranges, QList<Node> nodes_)
    : slotRanges(std::move(ranges)), nodes(std::move(nodes_)) {
    // firstSlot relies on this order. Ranges with the same first slot keep the order given, which
    // decides the later one that wins an overlap; touching or overlapping ranges aren't merged.
    std::stable_sort(slotRanges.begin(), slotRanges.end(),
                     [](const Range& a, const Range& b) { return a.first < b.first; });
}

std::optional<RedisClusterTopology::Node> RedisClusterTopology::Shard::primary() const {
    const Node* firstPrimary = nullptr;
    for (const Node& node : nodes) {
        if (node.role != Node::Role::primary) {
            continue;
        }
        if (!node.isFailed()) {
            return node;
        }
        // Reached only for failed primaries. The first is remembered and returned only if the loop
        // finds no working one, so a shard whose primaries have all failed still names one.
        if (!firstPrimary) {
            firstPrimary = &node;
        }
    }
    return firstPrimary ? std::optional<Node>(*firstPrimary) : std::nullopt;
}

QList<RedisClusterTopology::Node> RedisClusterTopology::Shard::replicas() const {
    QList<Node> out;
    for (const Node& node : nodes) {
        if (node.role == Node::Role::replica) {
            out.append(node);
        }
    }
    return out;
}

// Both ends count, so 0-5460 gives 5461. Ranges are added as listed: slots in two overlapping
// ranges count twice, and numbers beyond the last slot count too.
int64_t RedisClusterTopology::Shard::slotCount() const {
    // Wrapping arithmetic: absurd ranges must not be undefined behaviour.
    uint64_t total = 0;
    for (const Range& range : slotRanges) {
        total += uint64_t(range.last) - uint64_t(range.first) + 1;
    }
    return int64_t(total);
}

// Reads the first range without searching, so it is right only while slotRanges is sorted, as the
// constructor leaves it. Code that appends to the public list has to rebuild the shard, as
// parseSlots does.
std::optional<int64_t> RedisClusterTopology::Shard::firstSlot() const {
    if (slotRanges.isEmpty()) {
        return std::nullopt;
    }
    return slotRanges.first().first;
}

// ---- Topology ----

RedisClusterTopology::RedisClusterTopology() : m_owners(size_t(RedisHashSlot::count), -1) {}

RedisClusterTopology::RedisClusterTopology(QList<Shard> shards)
    : m_shards(std::move(shards)), m_owners(size_t(RedisHashSlot::count), -1) {
    // Shards without ranges get the largest key and so sort behind the serving ones, leaving the
    // low indexes to shards that can own slots.
    auto key = [](const Shard& s) {
        return s.firstSlot().value_or(std::numeric_limits<int64_t>::max());
    };
    std::stable_sort(m_shards.begin(), m_shards.end(),
                     [&](const Shard& a, const Shard& b) { return key(a) < key(b); });
    // Indexes past 32767 don't fit an owner entry: such shards own nothing.
    const qsizetype owning = std::min<qsizetype>(m_shards.size(), 32768);
    QList<std::pair<Range, int16_t>> ranges;
    // Ranges are collected in shard order because fillSlotOwners lets later ones win. Given shards
    // 5461-10922 and 0-5460, the sort puts the second first, so slot 0 gets owner 0 and slot 5461
    // owner 1.
    for (qsizetype i = 0; i < owning; ++i) {
        for (const Range& range : m_shards[i].slotRanges) {
            ranges.append({range, int16_t(i)});
        }
    }
    fillSlotOwners(m_owners, ranges);
}

// An empty list is still a layout: it gives a topology without shards in which no slot has an
// owner, whereas a reply that isn't a list gives none.
std::optional<RedisClusterTopology> RedisClusterTopology::parseShards(const RedisValue& reply) {
    if (reply.isError()) {
        return std::nullopt;
    }
    const std::optional<QList<RedisValue>> entries = reply.elements();
    if (!entries) {
        return std::nullopt;
    }
    QList<Shard> shards;
    qsizetype rangeCount = 0;
    for (const RedisValue& entry : *entries) {
        const QHash<QString, RedisValue> fields = redis::fieldMap(entry);
        QList<int64_t> numbers;
        for (const RedisValue& v : elementsOf(field(fields, "slots"))) {
            if (auto n = v.integerValue()) {
                numbers.append(*n);
            }
        }
        QList<Range> ranges;
        // The numbers come flat, as start and end in turn: 0, 5460, 10923, 16383 gives two ranges.
        // A last number without a partner is ignored, and a pair that runs backwards is neither
        // kept nor counted.
        for (qsizetype i = 0; i + 1 < numbers.size(); i += 2) {
            if (numbers[i + 1] >= numbers[i]) {
                countRange(rangeCount);
                ranges.append(Range{numbers[i], numbers[i + 1]});
            }
        }
        QList<Node> nodes;
        for (const RedisValue& v : elementsOf(field(fields, "nodes"))) {
            if (auto node = Node::parseShardsNode(v)) {
                nodes.append(*node);
            }
        }
        // A shard without ranges is kept too, so its nodes still show up in allNodes and
        // nodeWithID though servingShards and primaries pass over it.
        shards.append(Shard(std::move(ranges), std::move(nodes)));
    }
    return RedisClusterTopology(std::move(shards));
}

std::optional<RedisClusterTopology> RedisClusterTopology::parseSlots(const RedisValue& reply) {
    if (reply.isError()) {
        return std::nullopt;
    }
    const std::optional<QList<RedisValue>> entries = reply.elements();
    if (!entries) {
        return std::nullopt;
    }
    QHash<QString, Shard> building;
    // QHash has no fixed iteration order, so the keys are also listed as first seen; that keeps
    // the shard order, and with it the winner of an overlap, the same for the same reply.
    QStringList order;
    qsizetype rangeCount = 0;
    for (const RedisValue& entry : *entries) {
        const std::optional<QList<RedisValue>> parts = entry.elements();
        if (!parts || parts->size() <= 2) {
            continue;
        }
        const std::optional<int64_t> first = (*parts)[0].integerValue();
        const std::optional<int64_t> last = (*parts)[1].integerValue();
        if (!first || !last || *last < *first) {
            continue;
        }
        QList<Node> nodes;
        for (qsizetype i = 2; i < parts->size(); ++i) {
            if (auto node = Node::parseSlotsNode(i - 2, (*parts)[i])) {
                nodes.append(*node);
            }
        }
        // The first readable node's id is the grouping key, so an entry without one can't be
        // placed. It is skipped before countRange and doesn't use up the limit.
        if (nodes.isEmpty()) {
            continue;
        }
        countRange(rangeCount);
        const QString key = nodes.first().id;
        auto found = building.find(key);
        // Entries 0-100 and 200-300 with the same first node become one shard with two ranges.
        // Nodes already in it by id are not added again, and the copy read first stays.
        if (found == building.end()) {
            order.append(key);
            found = building.insert(key, Shard({}, nodes));
        } else {
            for (const Node& node : nodes) {
                const bool known = std::any_of(found->nodes.begin(), found->nodes.end(),
                                               [&](const Node& n) { return n.id == node.id; });
                if (!known) {
                    found->nodes.append(node);
                }
            }
        }
        found->slotRanges.append(Range{*first, *last});
    }
    QList<Shard> shards;
    for (const QString& key : order) {
        const Shard& s = building[key];
        // The ranges were appended in reply order, so each shard is built anew through the
        // constructor, which sorts them.
        shards.append(Shard(s.slotRanges, s.nodes));
    }
    return RedisClusterTopology(std::move(shards));
}

std::optional<int64_t> RedisClusterTopology::ownerIndex(int64_t slot) const {
    if (slot < 0 || slot >= RedisHashSlot::count) {
        return std::nullopt;
    }
    // -1 marks a slot without an owner and becomes none here, so callers never index the shard
    // list with it.
    const int16_t owner = m_owners[size_t(slot)];
    return owner < 0 ? std::nullopt : std::optional<int64_t>(owner);
}

std::optional<RedisClusterTopology::Shard> RedisClusterTopology::shardForSlot(int64_t slot) const {
    auto index = ownerIndex(slot);
    return index ? std::optional<Shard>(m_shards[*index]) : std::nullopt;
}

// Only ownership counts, not health: a slot whose shard has only failed nodes is still covered.
bool RedisClusterTopology::coversAllSlots() const {
    return std::none_of(m_owners.begin(), m_owners.end(), [](int16_t o) { return o < 0; });
}

// Serving means having at least one range listed. Ownership isn't consulted, so a shard whose
// ranges were all won by later shards is included.
QList<RedisClusterTopology::Shard> RedisClusterTopology::servingShards() const {
    QList<Shard> out;
    for (const Shard& shard : m_shards) {
        if (!shard.slotRanges.isEmpty()) {
            out.append(shard);
        }
    }
    return out;
}

QList<RedisClusterTopology::Node> RedisClusterTopology::allNodes() const {
    QList<Node> out;
    for (const Shard& shard : m_shards) {
        out.append(shard.nodes);
    }
    return out;
}

std::optional<RedisClusterTopology::Node>
RedisClusterTopology::nodeWithID(const QString& id) const {
    for (const Shard& shard : m_shards) {
        for (const Node& node : shard.nodes) {
            if (node.id == id) {
                return node;
            }
        }
    }
    return std::nullopt;
}

// A failed primary is returned when its shard has no better one, and a shard without a primary
// adds nothing, so positions here needn't match those in servingShards.
QList<RedisClusterTopology::Node> RedisClusterTopology::primaries() const {
    QList<Node> out;
    for (const Shard& shard : m_shards) {
        if (shard.slotRanges.isEmpty()) {
            continue;
        }
        if (auto p = shard.primary()) {
            out.append(*p);
        }
    }
    return out;
}

int64_t RedisClusterTopology::replicaCount() const {
    int64_t count = 0;
    for (const Shard& shard : m_shards) {
        for (const Node& node : shard.nodes) {
            count += node.role == Node::Role::replica ? 1 : 0;
        }
    }
    return count;
}

} // namespace velto
