#pragma once

// The entity-relationship model of one schema: its table-like relations, the tables of
// other schemas its foreign keys point at (marked external), their columns with key flags,
// and one edge per foreign key. A plain value, built the same way for every engine.

#include "VeltoCore/catalog/Catalog.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace velto {

class DiagramGraph {
public:
    struct Column {
        qint16 number = 0;
        QString name;
        QString type; ///< the catalog's full type text
        bool isPrimaryKey = false;
        bool isForeignKey = false;
        bool isNotNull = false;
        bool operator==(const Column&) const = default;
    };

    struct Table {
        OID oid = 0;
        QString schema;
        QString name;
        RelationKind kind = RelationKind::table;
        QList<Column> columns; ///< column-number order
        std::optional<QString> comment;
        bool isExternal = false; ///< lives in another schema than the graph's
        bool operator==(const Table&) const = default;
    };

    /// One foreign-key constraint.
    struct Edge {
        OID oid = 0;
        QString name;
        OID from = 0; ///< always a non-external table of the graph
        QList<qint16> fromColumns;
        OID to = 0; ///< a partition is replaced by its partitioned parent
        QList<qint16> toColumns;
        bool isOptional = false; ///< some referencing column may be NULL
        bool isOneToOne = false; ///< the referencing columns are exactly a unique key
        bool operator==(const Edge&) const = default;
    };

    DiagramGraph() = default;
    /// The graph of one schema; a name that matches no relation gives an empty graph.
    DiagramGraph(const Catalog& catalog, const QString& schema);

    const QList<Table>& tables() const { return m_tables; }
    const QList<Edge>& edges() const { return m_edges; }

    /// The table with that oid, or none. Looked up through a map, not a search: the
    /// canvas asks once per edge on every drag step.
    const Table* table(OID oid) const;

    /// The display form of a column type ("character varying(40)" gives "varchar(40)").
    static QString shortTypeName(const QString& type);
    /// The long prefix shortTypeName replaces and its replacement; both empty for none.
    static std::pair<QLatin1StringView, QLatin1StringView> shortTypePrefix(QStringView type);
    /// A token Mermaid accepts as an entity, type or attribute name; "_" when nothing is left.
    static QString mermaidIdentifier(const QString& name);
    /// The graph as Mermaid erDiagram text, ending in a line feed.
    QString mermaid() const;

    bool operator==(const DiagramGraph& other) const {
        return m_tables == other.m_tables && m_edges == other.m_edges;
    }

private:
    QList<Table> m_tables;
    QList<Edge> m_edges;
    QHash<OID, qsizetype> m_index; ///< oid to its place in m_tables
};

} // namespace velto
