#pragma once

// The entity-relationship model of one schema: its table-like relations, the tables of
// other schemas its foreign keys point at (marked external), their columns with key flags,
// and one edge per foreign key. A plain value, built the same way for every engine.

#include "VeltoCore/catalog/Catalog.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVarLengthArray>

#include <algorithm>
#include <iterator>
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

    /// A table's columns: the catalog's own list, shared, with the key flags the graph adds,
    /// or a list written by hand. A Column is made only where one is read, so that a graph
    /// of tens of thousands of tables copies no column names.
    class Columns {
    public:
        class const_iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Column;
            using difference_type = qsizetype;
            using reference = Column;
            using pointer = void;

            const_iterator() = default;
            const_iterator(const Columns* owner, qsizetype i) : m_owner(owner), m_i(i) {}
            Column operator*() const { return (*m_owner)[m_i]; }
            const_iterator& operator++() {
                ++m_i;
                return *this;
            }
            const_iterator operator++(int) {
                auto before = *this;
                ++m_i;
                return before;
            }
            bool operator==(const const_iterator&) const = default;

        private:
            const Columns* m_owner = nullptr;
            qsizetype m_i = 0;
        };

        Columns() = default;
        /// Sorted column numbers.
        using Numbers = QVarLengthArray<qint16, 4>;

        /// The catalog's list with the numbers of its primary-key and foreign-key columns;
        /// a column's flags are found when it is read, so making a table reads no column.
        Columns(QList<CatalogColumn> catalog, Numbers primary, Numbers foreign)
            : m_catalog(std::move(catalog)), m_primary(std::move(primary)),
              m_foreign(std::move(foreign)), m_shared(true) {}

        qsizetype size() const { return isShared() ? m_catalog.size() : m_own.size(); }
        bool isEmpty() const { return size() == 0; }
        Column operator[](qsizetype i) const;
        Column at(qsizetype i) const { return (*this)[i]; }
        qint16 number(qsizetype i) const {
            return isShared() ? m_catalog[i].number : m_own[i].number;
        }
        const QString& name(qsizetype i) const {
            return isShared() ? m_catalog[i].name : m_own[i].name;
        }
        const QString& type(qsizetype i) const {
            return isShared() ? m_catalog[i].typeName : m_own[i].type;
        }
        bool isPrimaryKey(qsizetype i) const {
            return isShared() ? holds(m_primary, m_catalog[i].number) : m_own[i].isPrimaryKey;
        }
        bool isForeignKey(qsizetype i) const {
            return isShared() ? holds(m_foreign, m_catalog[i].number) : m_own[i].isForeignKey;
        }
        bool isNotNull(qsizetype i) const {
            return isShared() ? m_catalog[i].isNotNull : m_own[i].isNotNull;
        }
        /// Turns a shared list into one of its own first.
        void append(const Column& column);
        void reserve(qsizetype n);
        const_iterator begin() const { return {this, 0}; }
        const_iterator end() const { return {this, size()}; }
        const_iterator cbegin() const { return begin(); }
        const_iterator cend() const { return end(); }
        bool operator==(const Columns& other) const;

    private:
        bool isShared() const { return m_shared; }
        static bool holds(const Numbers& numbers, qint16 number) {
            return std::binary_search(numbers.begin(), numbers.end(), number);
        }

        QList<Column> m_own;
        QList<CatalogColumn> m_catalog;
        Numbers m_primary;
        Numbers m_foreign;
        bool m_shared = false;
    };

    struct Table {
        OID oid = 0;
        QString schema;
        QString name;
        RelationKind kind = RelationKind::table;
        Columns columns; ///< column-number order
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
