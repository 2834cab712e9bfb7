#include "VeltoCore/diagram/DiagramGraph.h"

#include "VeltoCore/catalog/OffMainThread.h"

#include <QSet>
#include <QStringList>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

namespace {

const QList<CatalogConstraint> kNoConstraints;
const QList<CatalogColumn> kNoColumns;
const QList<CatalogIndex> kNoIndexes;

template <typename Map, typename Value>
const Value& entryOr(const Map& map, OID oid, const Value& fallback) {
    auto it = map.constFind(oid);
    return it == map.constEnd() ? fallback : it.value();
}

// Column-number sets are a handful of numbers: sorted small arrays, not hash sets, as a
// schema of tens of thousands of tables builds one per key.
using Numbers = QVarLengthArray<qint16, 8>;

Numbers sortedSet(const QList<qint16>& numbers) {
    if (numbers.size() == 1) {
        return Numbers{numbers.front()}; // most keys have one column
    }
    Numbers out(numbers.begin(), numbers.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool matchesUniqueKey(const QList<qint16>& columns, const QList<CatalogConstraint>& constraints,
                      const QList<CatalogIndex>& indexes) {
    const Numbers wanted = sortedSet(columns);
    for (const auto& c : constraints) {
        if ((c.kind == ConstraintKind::primaryKey || c.kind == ConstraintKind::unique) &&
            sortedSet(c.columns) == wanted) {
            return true;
        }
    }
    for (const auto& index : indexes) {
        if (index.isUnique && index.isValid && sortedSet(index.columns) == wanted) {
            return true;
        }
    }
    return false;
}

bool isSelected(const CatalogRelation& r, const QString& schema) {
    return r.schemaName == schema && !r.isPartition && r.kind != RelationKind::sequence;
}

// Sorting tens of thousands of names calls the comparison a few hundred thousand times;
// the first eight UTF-16 units, packed into integers, settle most pairs. Without
// surrogates there they order as the full comparison does. Keys sit in one array, so a
// comparison reads no table or edge.
struct NameKey {
    quint64 high = 0;
    quint64 low = 0;
    bool plain = true;

    // Made for every table and edge: the units are copied at once, without a test per unit,
    // and surrogates are looked for only when a unit is high enough to be one.
    explicit NameKey(const QString& name) {
        char16_t u[8] = {};
        std::memcpy(u, name.constData(),
                    size_t(std::min<qsizetype>(name.size(), 8)) * sizeof(u[0]));
        high = quint64(u[0]) << 48 | quint64(u[1]) << 32 | quint64(u[2]) << 16 | quint64(u[3]);
        low = quint64(u[4]) << 48 | quint64(u[5]) << 32 | quint64(u[6]) << 16 | quint64(u[7]);
        if ((high | low) & 0x8000800080008000ull) {
            for (char16_t unit : u) {
                plain = plain && !QChar::isSurrogate(unit);
            }
        }
    }

    /// Negative, zero or positive like QString::compare; zero means "look further".
    int compare(const NameKey& other) const {
        if (!plain || !other.plain) {
            return 0;
        }
        if (high != other.high) {
            return high < other.high ? -1 : 1;
        }
        return low == other.low ? 0 : (low < other.low ? -1 : 1);
    }
};

// A table's primary-key and foreign-key column numbers, sorted without repeats.
struct KeyColumns {
    DiagramGraph::Columns::Numbers primary;
    DiagramGraph::Columns::Numbers foreign;
};

// Takes in one constraint; `sawPrimary` keeps the first primary key.
void addKeyColumns(KeyColumns& keys, const CatalogConstraint& c, bool& sawPrimary) {
    if (c.kind == ConstraintKind::primaryKey && !sawPrimary) {
        const Numbers sorted = sortedSet(c.columns);
        keys.primary = DiagramGraph::Columns::Numbers(sorted.begin(), sorted.end());
        sawPrimary = true;
    } else if (c.kind == ConstraintKind::foreignKey) {
        keys.foreign.append(c.columns.constData(), c.columns.size());
    }
}

void finishKeyColumns(KeyColumns& keys) {
    std::sort(keys.foreign.begin(), keys.foreign.end());
    keys.foreign.erase(std::unique(keys.foreign.begin(), keys.foreign.end()), keys.foreign.end());
}

KeyColumns keyColumns(const QList<CatalogConstraint>& constraints) {
    KeyColumns keys;
    bool sawPrimary = false;
    for (const auto& c : constraints) {
        addKeyColumns(keys, c, sawPrimary);
    }
    finishKeyColumns(keys);
    return keys;
}

// A relation the graph draws, with the catalog's lists it is made from. Its key columns
// are read in the same pass as its foreign keys, while the constraints are at hand.
struct Source {
    OID oid = 0;
    const CatalogRelation* relation = nullptr;
    const QList<CatalogColumn>* columns = nullptr;
    KeyColumns* keys = nullptr;
    bool isExternal = false;
    NameKey key;
};

DiagramGraph::Table makeTable(const Source& source) {
    const CatalogRelation& rel = *source.relation;
    DiagramGraph::Table table;
    // Relations are keyed by oid, but a hand-made catalog may disagree with itself.
    table.oid = source.oid;
    table.schema = rel.schemaName;
    table.name = rel.name;
    table.kind = rel.kind;
    table.comment = rel.comment;
    table.isExternal = source.isExternal;
    table.columns = DiagramGraph::Columns(*source.columns, std::move(source.keys->primary),
                                          std::move(source.keys->foreign));
    return table;
}

// Whether the column with that number may be NULL. Columns come in number order, and
// numbers usually run from 1 without gaps, so the first probe mostly finds it.
bool isNullable(const QList<CatalogColumn>& columns, qint16 number) {
    const qsizetype guess = qsizetype(number) - 1;
    if (guess >= 0 && guess < columns.size() && columns[guess].number == number) {
        return !columns[guess].isNotNull;
    }
    for (const auto& column : columns) {
        if (column.number == number) {
            return !column.isNotNull;
        }
    }
    return false;
}

// Edges are sorted by compact keys, made while each constraint's name is at hand, and
// then made once, in their place, from the constraint: no edge is built twice.
struct EdgeKey {
    OID from = 0;
    NameKey key;
    const CatalogConstraint* constraint = nullptr;
    OID to = 0;
    bool isOptional = false;
    bool isOneToOne = false;

    DiagramGraph::Edge edge() const {
        const CatalogConstraint& c = *constraint;
        return {c.oid, c.name, from, c.columns, to, c.referencedColumns, isOptional, isOneToOne};
    }
};

using RelationIterator = QHash<OID, CatalogRelation>::const_iterator;

// A big catalog is read by following pointers, a cache miss each: what the next items
// will read is asked for ahead, in two steps, the pointers' holders twice as far ahead as
// what they point at.
constexpr size_t fetchAhead = 8;

inline void fetch(const void* address) {
    __builtin_prefetch(address);
}

// What one stretch of the catalog's relations gives. Stretches are read in parallel: a
// schema of tens of thousands of tables spends its time waiting on memory, one relation,
// column list and constraint list after another.
struct Stretch {
    std::vector<Source> sources;
    std::vector<KeyColumns> keys;  ///< reserved up front: sources point into it
    std::vector<EdgeKey> edgeKeys; ///< one per edge
    QSet<OID> outside;             ///< referenced tables the schema's own walk does not reach

    void read(const Catalog& catalog, const QString& schema, RelationIterator begin,
              RelationIterator end, qsizetype length) {
        sources.reserve(size_t(length));
        keys.reserve(size_t(length));
        edgeKeys.reserve(size_t(length) * 2);
        // First only the look-ups, which do not wait on each other, so that the processor
        // has many of their cache misses under way at once; then each relation, with what
        // the next ones read fetched ahead.
        struct Row {
            OID oid;
            const CatalogRelation* relation;
            const QList<CatalogColumn>* columns;
            const QList<CatalogConstraint>* constraints;
        };
        std::vector<Row> rows;
        rows.reserve(size_t(length));
        for (auto it = begin; it != end; ++it) {
            const auto& r = it.value();
            if (isSelected(r, schema)) {
                rows.push_back({it.key(), &r, &entryOr(catalog.columns, it.key(), kNoColumns),
                                &entryOr(catalog.constraints, it.key(), kNoConstraints)});
            }
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i + 2 * fetchAhead < rows.size()) {
                const Row& later = rows[i + 2 * fetchAhead];
                fetch(later.constraints);
                fetch(later.columns);
            }
            if (i + fetchAhead < rows.size()) {
                const Row& later = rows[i + fetchAhead];
                fetch(later.constraints->constData());
                fetch(later.columns->constData());
                fetch(later.relation->name.constData());
            }
            if (i + fetchAhead / 2 < rows.size()) {
                for (const auto& c : *rows[i + fetchAhead / 2].constraints) {
                    fetch(c.columns.constData());
                    fetch(c.name.constData());
                }
            }
            const auto& r = *rows[i].relation;
            const OID oid = rows[i].oid;
            const auto& columns = *rows[i].columns;
            const auto& constraints = *rows[i].constraints;
            const QList<CatalogIndex>* indexes = nullptr; // looked up at the first foreign key
            KeyColumns& own = keys.emplace_back();
            bool sawPrimary = false;
            for (const auto& c : constraints) {
                addKeyColumns(own, c, sawPrimary);
                if (c.kind != ConstraintKind::foreignKey || c.parentOID ||
                    !c.referencedRelationOID) {
                    continue;
                }
                auto target = catalog.relations.constFind(*c.referencedRelationOID);
                if (target == catalog.relations.constEnd()) {
                    continue;
                }
                OID to = target->oid;
                if (target->isPartition && target->parentOID) {
                    to = *target->parentOID;
                    target = catalog.relations.constFind(to);
                }
                if (target == catalog.relations.constEnd() || !isSelected(*target, schema)) {
                    outside.insert(to);
                }
                bool optional = false;
                for (qint16 number : c.columns) {
                    optional = optional || isNullable(columns, number);
                }
                if (!indexes) {
                    indexes = &entryOr(catalog.indexes, oid, kNoIndexes);
                }
                edgeKeys.push_back({oid, NameKey(c.name), &c, to, optional,
                                    matchesUniqueKey(c.columns, constraints, *indexes)});
            }
            finishKeyColumns(own);
            sources.push_back({oid, &r, &columns, &own, r.schemaName != schema, NameKey(r.name)});
        }
    }
};

} // namespace

DiagramGraph::DiagramGraph(const Catalog& catalog, const QString& schema) {
    // Stepping an iterator reads no relation, so finding where each stretch starts is cheap.
    // Work done on this thread alone is one stretch, whose lists are then taken as they are.
    const qsizetype stretchLength =
        SerialHere::active() ? std::max<qsizetype>(1, catalog.relations.size()) : 512;
    std::vector<RelationIterator> starts;
    qsizetype count = 0;
    for (auto it = catalog.relations.constBegin(); it != catalog.relations.constEnd(); ++it) {
        if (count++ % stretchLength == 0) {
            starts.push_back(it);
        }
    }
    std::vector<Stretch> stretches(starts.size());
    forEachChunk(qsizetype(starts.size()), 1, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const auto last = size_t(i) + 1 < starts.size() ? starts[size_t(i) + 1]
                                                            : catalog.relations.constEnd();
            const qsizetype length = std::min(stretchLength, count - i * stretchLength);
            stretches[size_t(i)].read(catalog, schema, starts[size_t(i)], last, length);
        }
    });

    std::vector<Source> sources;
    std::vector<EdgeKey> edgeKeys;
    QSet<OID> outside;
    if (stretches.size() == 1) {
        // Moving keeps the lists' buffers, which the sources' keys point into.
        sources = std::move(stretches.front().sources);
        edgeKeys = std::move(stretches.front().edgeKeys);
        outside = std::move(stretches.front().outside);
    } else {
        size_t sourceCount = 0;
        size_t edgeCount = 0;
        for (const auto& stretch : stretches) {
            sourceCount += stretch.sources.size();
            edgeCount += stretch.edgeKeys.size();
        }
        sources.reserve(sourceCount);
        edgeKeys.reserve(edgeCount);
        for (const auto& stretch : stretches) {
            sources.insert(sources.end(), stretch.sources.begin(), stretch.sources.end());
            edgeKeys.insert(edgeKeys.end(), stretch.edgeKeys.begin(), stretch.edgeKeys.end());
            outside.unite(stretch.outside);
        }
    }
    std::vector<KeyColumns> outsideKeys;
    outsideKeys.reserve(size_t(outside.size()));
    for (OID oid : std::as_const(outside)) {
        auto rel = catalog.relations.constFind(oid);
        if (rel != catalog.relations.constEnd()) {
            outsideKeys.push_back(keyColumns(entryOr(catalog.constraints, oid, kNoConstraints)));
            sources.push_back({oid, &rel.value(), &entryOr(catalog.columns, oid, kNoColumns),
                               &outsideKeys.back(), rel->schemaName != schema, NameKey(rel->name)});
        }
    }

    // The order is settled on the sources and the edge keys, each on its own thread.
    forEachChunk(2, 1, [&](qsizetype which, qsizetype) {
        if (which == 0) {
            parallelSort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
                if (a.isExternal != b.isExternal) {
                    return !a.isExternal;
                }
                if (const int byKey = a.key.compare(b.key)) {
                    return byKey < 0;
                }
                // One comparison per field: the common prefix left it open.
                if (const int byName = a.relation->name.compare(b.relation->name)) {
                    return byName < 0;
                }
                // External tables of different schemas may share a name; keep the order
                // fixed.
                const int bySchema = a.relation->schemaName.compare(b.relation->schemaName);
                return bySchema != 0 ? bySchema < 0 : a.oid < b.oid;
            });
            return;
        }
        // One table's edges were read together, from its own constraints: sorted by table
        // first, only the few edges of each are compared by name.
        auto edgeBefore = [](const EdgeKey& a, const EdgeKey& b) {
            if (a.from != b.from) {
                return a.from < b.from;
            }
            if (const int byKey = a.key.compare(b.key)) {
                return byKey < 0;
            }
            // One comparison, not an equality test and then an order.
            const int byName = a.constraint->name.compare(b.constraint->name);
            return byName != 0 ? byName < 0 : a.constraint->oid < b.constraint->oid;
        };
        if (SerialHere::active()) {
            std::sort(edgeKeys.begin(), edgeKeys.end(), edgeBefore); // in place: no copy
            return;
        }
        // The runs are put in oid order, and then each is sorted in its place in a copy.
        struct Run {
            OID from = 0;
            size_t begin = 0;
            size_t end = 0;
        };
        std::vector<Run> runs;
        for (size_t i = 0; i < edgeKeys.size();) {
            size_t end = i + 1;
            while (end < edgeKeys.size() && edgeKeys[end].from == edgeKeys[i].from) {
                ++end;
            }
            runs.push_back({edgeKeys[i].from, i, end});
            i = end;
        }
        std::sort(runs.begin(), runs.end(),
                  [](const Run& a, const Run& b) { return a.from < b.from; });
        std::vector<EdgeKey> sorted;
        sorted.reserve(edgeKeys.size());
        for (const Run& run : runs) {
            const auto first = sorted.insert(sorted.end(), edgeKeys.begin() + qsizetype(run.begin),
                                             edgeKeys.begin() + qsizetype(run.end));
            std::sort(first, sorted.end(), edgeBefore);
        }
        edgeKeys = std::move(sorted);
    });

    // Each table and edge is then made once, in its place; the edges while the
    // tables are made and indexed.
    alongside(
        [&] {
            m_edges = parallelList<Edge>(qsizetype(edgeKeys.size()), 2048, [&](qsizetype i) {
                if (size_t(i) + 2 * fetchAhead < edgeKeys.size()) {
                    fetch(edgeKeys[size_t(i) + 2 * fetchAhead].constraint);
                }
                if (size_t(i) + fetchAhead < edgeKeys.size()) {
                    const CatalogConstraint& later = *edgeKeys[size_t(i) + fetchAhead].constraint;
                    fetch(later.name.constData());
                    fetch(later.columns.constData());
                    fetch(later.referencedColumns.constData());
                }
                return edgeKeys[size_t(i)].edge();
            });
        },
        [&] {
            m_tables = parallelList<Table>(qsizetype(sources.size()), 2048, [&](qsizetype i) {
                if (size_t(i) + 2 * fetchAhead < sources.size()) {
                    fetch(sources[size_t(i) + 2 * fetchAhead].relation);
                    fetch(sources[size_t(i) + 2 * fetchAhead].columns);
                }
                if (size_t(i) + fetchAhead < sources.size()) {
                    const Source& later = sources[size_t(i) + fetchAhead];
                    fetch(later.relation->name.constData());
                    fetch(later.columns->constData());
                }
                return makeTable(sources[size_t(i)]);
            });
            m_index.reserve(m_tables.size());
            for (qsizetype i = 0; i < m_tables.size(); ++i) {
                m_index.insert(m_tables[i].oid, i);
            }
        });
}

DiagramGraph::Column DiagramGraph::Columns::operator[](qsizetype i) const {
    if (!isShared()) {
        return m_own[i];
    }
    const CatalogColumn& c = m_catalog[i];
    return {c.number,   c.name, c.typeName, holds(m_primary, c.number), holds(m_foreign, c.number),
            c.isNotNull};
}

void DiagramGraph::Columns::append(const Column& column) {
    if (isShared()) {
        QList<Column> own;
        own.reserve(m_catalog.size() + 1);
        for (qsizetype i = 0; i < m_catalog.size(); ++i) {
            own.append((*this)[i]);
        }
        m_own = std::move(own);
        m_catalog.clear();
        m_primary.clear();
        m_foreign.clear();
        m_shared = false;
    }
    m_own.append(column);
}

void DiagramGraph::Columns::reserve(qsizetype n) {
    if (!isShared()) {
        m_own.reserve(n);
    }
}

bool DiagramGraph::Columns::operator==(const Columns& other) const {
    if (isShared() && other.isShared() && m_catalog.isSharedWith(other.m_catalog) &&
        m_primary == other.m_primary && m_foreign == other.m_foreign) {
        return true;
    }
    if (!isShared() && !other.isShared()) {
        return m_own == other.m_own;
    }
    // Field by field, without making Columns: a reload compares every table.
    const qsizetype n = size();
    if (n != other.size()) {
        return false;
    }
    for (qsizetype i = 0; i < n; ++i) {
        if (number(i) != other.number(i) || isPrimaryKey(i) != other.isPrimaryKey(i) ||
            isForeignKey(i) != other.isForeignKey(i) || isNotNull(i) != other.isNotNull(i) ||
            name(i) != other.name(i) || type(i) != other.type(i)) {
            return false;
        }
    }
    return true;
}

const DiagramGraph::Table* DiagramGraph::table(OID oid) const {
    auto it = m_index.constFind(oid);
    return it == m_index.constEnd() ? nullptr : &m_tables[it.value()];
}

std::pair<QLatin1StringView, QLatin1StringView> DiagramGraph::shortTypePrefix(QStringView type) {
    using Row = std::pair<QLatin1StringView, QLatin1StringView>;
    static constexpr std::array<Row, 8> rows{{
        {QLatin1StringView("character varying"), QLatin1StringView("varchar")},
        {QLatin1StringView("character"), QLatin1StringView("char")},
        {QLatin1StringView("timestamp with time zone"), QLatin1StringView("timestamptz")},
        {QLatin1StringView("timestamp without time zone"), QLatin1StringView("timestamp")},
        {QLatin1StringView("time with time zone"), QLatin1StringView("timetz")},
        {QLatin1StringView("time without time zone"), QLatin1StringView("time")},
        {QLatin1StringView("double precision"), QLatin1StringView("float8")},
        {QLatin1StringView("bit varying"), QLatin1StringView("varbit")},
    }};
    // Every card measures every column's type: the first letter picks the rows to try, and
    // each is compared as UTF-16 (the rows' prefixes, in the same order) in one memory
    // comparison.
    static constexpr std::array<std::u16string_view, 8> units{
        u"character varying",        u"character",
        u"timestamp with time zone", u"timestamp without time zone",
        u"time with time zone",      u"time without time zone",
        u"double precision",         u"bit varying"};
    // Rows whose prefix begins another come first.
    const char16_t first = type.isEmpty() ? u'\0' : type.front().unicode();
    for (size_t i = 0; i < units.size(); ++i) {
        const std::u16string_view prefix = units[i];
        if (prefix.front() == first && size_t(type.size()) >= prefix.size() &&
            std::memcmp(type.utf16(), prefix.data(), prefix.size() * sizeof(char16_t)) == 0) {
            return rows[i];
        }
    }
    return {};
}

QString DiagramGraph::shortTypeName(const QString& type) {
    const auto [prefix, replacement] = shortTypePrefix(type);
    return prefix.isEmpty() ? type : replacement + type.mid(prefix.size());
}

QString DiagramGraph::mermaidIdentifier(const QString& name) {
    QString out;
    out.reserve(name.size());
    bool lastUnderscore = false;
    for (char32_t u : name.toUcs4()) {
        const bool keep = QChar::isLetterOrNumber(u) || QChar::isMark(u) || u == U'-';
        if (keep) {
            out.append(QString::fromUcs4(&u, 1));
            lastUnderscore = false;
        } else if (!lastUnderscore) {
            // Every other scalar, the underscore included, folds into one underscore.
            out.append(QLatin1Char('_'));
            lastUnderscore = true;
        }
    }
    qsizetype begin = 0;
    qsizetype end = out.size();
    while (begin < end && out[begin] == QLatin1Char('_')) {
        ++begin;
    }
    while (end > begin && out[end - 1] == QLatin1Char('_')) {
        --end;
    }
    return begin == end ? QStringLiteral("_") : out.mid(begin, end - begin);
}

QString DiagramGraph::mermaid() const {
    QSet<QString> schemas;
    for (const auto& t : m_tables) {
        schemas.insert(t.schema);
    }
    const bool qualify = schemas.size() >= 2;
    // Two names can mangle to one identifier ("order items", "order_items"); later ones
    // get a numbered suffix so that Mermaid does not merge their entities.
    QHash<OID, QString> entities;
    QSet<QString> taken;
    for (const auto& t : m_tables) {
        const QString base =
            mermaidIdentifier(qualify ? t.schema + QLatin1Char('_') + t.name : t.name);
        QString entity = base;
        for (int n = 2; taken.contains(entity); ++n) {
            entity = base + QLatin1Char('_') + QString::number(n);
        }
        taken.insert(entity);
        entities.insert(t.oid, entity);
    }

    QStringList lines{QStringLiteral("erDiagram")};
    for (const auto& t : m_tables) {
        lines.append(QStringLiteral("  ") + entities.value(t.oid) + QStringLiteral(" {"));
        for (const auto& c : t.columns) {
            QString line = QStringLiteral("    ") + mermaidIdentifier(shortTypeName(c.type)) +
                           QLatin1Char(' ') + mermaidIdentifier(c.name);
            QStringList marks;
            if (c.isPrimaryKey) {
                marks.append(QStringLiteral("PK"));
            }
            if (c.isForeignKey) {
                marks.append(QStringLiteral("FK"));
            }
            if (!marks.isEmpty()) {
                line += QLatin1Char(' ') + marks.join(QStringLiteral(", "));
            }
            lines.append(line);
        }
        lines.append(QStringLiteral("  }"));
    }
    for (const auto& e : m_edges) {
        if (!table(e.from) || !table(e.to)) {
            continue;
        }
        QString label = e.name;
        label.replace(QLatin1Char('"'), QLatin1Char('\''));
        // A line break would end the relationship line in the middle of its label.
        label.replace(QLatin1String("\r\n"), QLatin1String(" "));
        label.replace(QLatin1Char('\n'), QLatin1Char(' '));
        label.replace(QLatin1Char('\r'), QLatin1Char(' '));
        const QString left = e.isOptional ? QStringLiteral("|o") : QStringLiteral("||");
        const QString right = e.isOneToOne ? QStringLiteral("o|") : QStringLiteral("o{");
        lines.append(QStringLiteral("  ") + entities.value(e.to) + QLatin1Char(' ') + left +
                     QStringLiteral("--") + right + QLatin1Char(' ') + entities.value(e.from) +
                     QStringLiteral(" : \"") + label + QLatin1Char('"'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace velto
