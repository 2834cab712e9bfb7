#include "VeltoCore/diagram/DiagramGraph.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <array>
#include <utility>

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

QSet<qint16> asSet(const QList<qint16>& numbers) {
    return QSet<qint16>(numbers.begin(), numbers.end());
}

bool matchesUniqueKey(const QList<qint16>& columns, OID relation, const Catalog& catalog) {
    const QSet<qint16> wanted = asSet(columns);
    for (const auto& c : entryOr(catalog.constraints, relation, kNoConstraints)) {
        if ((c.kind == ConstraintKind::primaryKey || c.kind == ConstraintKind::unique) &&
            asSet(c.columns) == wanted) {
            return true;
        }
    }
    for (const auto& index : entryOr(catalog.indexes, relation, kNoIndexes)) {
        if (index.isUnique && index.isValid && asSet(index.columns) == wanted) {
            return true;
        }
    }
    return false;
}

std::optional<DiagramGraph::Table> makeTable(OID oid, const Catalog& catalog,
                                             const QString& schema) {
    auto rel = catalog.relations.constFind(oid);
    if (rel == catalog.relations.constEnd()) {
        return std::nullopt;
    }
    const auto& constraints = entryOr(catalog.constraints, oid, kNoConstraints);
    QSet<qint16> primary;
    QSet<qint16> foreign;
    bool sawPrimary = false;
    for (const auto& c : constraints) {
        if (c.kind == ConstraintKind::primaryKey && !sawPrimary) {
            primary = asSet(c.columns);
            sawPrimary = true;
        } else if (c.kind == ConstraintKind::foreignKey) {
            foreign.unite(asSet(c.columns));
        }
    }
    DiagramGraph::Table table;
    table.oid = oid;
    table.schema = rel->schemaName;
    table.name = rel->name;
    table.kind = rel->kind;
    table.comment = rel->comment;
    table.isExternal = rel->schemaName != schema;
    const auto& columns = entryOr(catalog.columns, oid, kNoColumns);
    table.columns.reserve(columns.size());
    for (const auto& c : columns) {
        table.columns.append({c.number, c.name, c.typeName, primary.contains(c.number),
                              foreign.contains(c.number), c.isNotNull});
    }
    return table;
}

} // namespace

DiagramGraph::DiagramGraph(const Catalog& catalog, const QString& schema) {
    QList<OID> selected;
    for (auto it = catalog.relations.constBegin(); it != catalog.relations.constEnd(); ++it) {
        const auto& r = it.value();
        if (r.schemaName == schema && !r.isPartition && r.kind != RelationKind::sequence) {
            selected.append(it.key());
        }
    }
    QSet<OID> oids(selected.begin(), selected.end());
    for (OID oid : std::as_const(selected)) {
        const auto& columns = entryOr(catalog.columns, oid, kNoColumns);
        for (const auto& c : entryOr(catalog.constraints, oid, kNoConstraints)) {
            if (c.kind != ConstraintKind::foreignKey || c.parentOID || !c.referencedRelationOID) {
                continue;
            }
            auto target = catalog.relations.constFind(*c.referencedRelationOID);
            if (target == catalog.relations.constEnd()) {
                continue;
            }
            OID to = target->oid;
            if (target->isPartition && target->parentOID) {
                to = *target->parentOID;
            }
            oids.insert(to);
            bool optional = false;
            for (qint16 number : c.columns) {
                for (const auto& column : columns) {
                    if (column.number == number && !column.isNotNull) {
                        optional = true;
                    }
                }
            }
            m_edges.append({c.oid, c.name, oid, c.columns, to, c.referencedColumns, optional,
                            matchesUniqueKey(c.columns, oid, catalog)});
        }
    }
    for (OID oid : std::as_const(oids)) {
        if (auto table = makeTable(oid, catalog, schema)) {
            m_tables.append(std::move(*table));
        }
    }
    std::sort(m_tables.begin(), m_tables.end(), [](const Table& a, const Table& b) {
        if (a.isExternal != b.isExternal) {
            return !a.isExternal;
        }
        if (a.name != b.name) {
            return a.name < b.name;
        }
        // External tables of different schemas may share a name; keep the order fixed.
        return a.schema != b.schema ? a.schema < b.schema : a.oid < b.oid;
    });
    std::sort(m_edges.begin(), m_edges.end(), [](const Edge& a, const Edge& b) {
        if (a.from != b.from) {
            return a.from < b.from;
        }
        return a.name != b.name ? a.name < b.name : a.oid < b.oid;
    });
    m_index.reserve(m_tables.size());
    for (qsizetype i = 0; i < m_tables.size(); ++i) {
        m_index.insert(m_tables[i].oid, i);
    }
}

const DiagramGraph::Table* DiagramGraph::table(OID oid) const {
    auto it = m_index.constFind(oid);
    return it == m_index.constEnd() ? nullptr : &m_tables[it.value()];
}

QString DiagramGraph::shortTypeName(const QString& type) {
    static const std::array<std::pair<QLatin1StringView, QLatin1StringView>, 8> rows{{
        {QLatin1StringView("character varying"), QLatin1StringView("varchar")},
        {QLatin1StringView("timestamp with time zone"), QLatin1StringView("timestamptz")},
        {QLatin1StringView("timestamp without time zone"), QLatin1StringView("timestamp")},
        {QLatin1StringView("time with time zone"), QLatin1StringView("timetz")},
        {QLatin1StringView("time without time zone"), QLatin1StringView("time")},
        {QLatin1StringView("double precision"), QLatin1StringView("float8")},
        {QLatin1StringView("bit varying"), QLatin1StringView("varbit")},
        {QLatin1StringView("character"), QLatin1StringView("char")},
    }};
    for (const auto& [prefix, replacement] : rows) {
        if (type.startsWith(prefix)) {
            return replacement + type.mid(prefix.size());
        }
    }
    return type;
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
