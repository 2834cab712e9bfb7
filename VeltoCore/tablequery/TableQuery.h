#pragma once

// One page of a table as the user sees it in a table tab: relation, columns, filter
// conditions or a raw filter text, match mode, sort, page size and offset, dialect. A
// plain value, compared and hashed over all fourteen fields. The statements it turns
// into (TableQueryStatements.cpp, FilterConditions.cpp) are pure functions: filter
// values are always bound parameters ("$1", "$2", … in every dialect); identifiers go
// through SQLQuote; the raw filter text and the LIMIT/OFFSET numbers are written into
// the text. Hazard: the raw filter text is the user's own SQL and runs as written.

#include "VeltoCore/changes/BoundStatement.h"
#include "VeltoCore/tablequery/ColumnFilter.h"
#include "VeltoCore/tablequery/FilterPreset.h"
#include "VeltoCore/tablequery/SortKey.h"
#include "sql/SQLDialect.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace velto {

class BSONDocument;
struct RedisBrowse;

/// One identity column of a row and its value (none: NULL).
struct RowKeyValue {
    QString column;
    std::optional<QString> value;
    bool operator==(const RowKeyValue&) const = default;
};

/// The parameter list of a statement being built.
struct StatementParameterList {
    QList<std::optional<QString>> values;
    /// Appends the value and returns its placeholder: "$" and the new length.
    QString bind(std::optional<QString> value);
};

struct TableQuery {
    QString schema;                   ///< MongoDB: the database; unquoted
    QString table;                    ///< MongoDB: the collection; unquoted
    QStringList columns;              ///< in display order; empty selects every column
    QSet<QString> textCompareColumns; ///< compared on their text form
    QList<ColumnFilter> filters;      ///< applied, including disabled and incomplete ones
    bool matchAll = true;
    std::optional<QString> rawWhere; ///< replaces the conditions when not blank
    QList<SortKey> sort;
    QStringList defaultOrder; ///< orders the page after the explicit sort
    qint64 limit = 0;
    qint64 offset = 0;
    SQLDialect dialect = SQLDialect::postgres;
    QHash<QString, QString> fieldTypes; ///< MongoDB: field name to observed BSON type
    QSet<QString> unsearchableColumns;  ///< left out of any-column searches

    TableQuery() = default;
    /// The dialect stays postgres: callers set it (and the rest) afterwards.
    TableQuery(QString schema, QString table, QStringList columns, QSet<QString> textCompareColumns,
               QStringList defaultOrder, qint64 limit);

    // ---- Filtering ----
    /// Enabled filters with a column and, unless the operator takes none, a non-empty
    /// value (blanks count as a value).
    QList<ColumnFilter> activeFilters() const;
    /// A raw text that is not blank, or any active filter.
    bool isFiltered() const;
    /// The trimmed raw text alone when not blank; else the active filters and match mode;
    /// else none.
    std::optional<FilterPreset> filterPreset() const;

    // ---- Statements (SQL dialects, MongoDB, and Redis key browse texts) ----
    /// The page: SELECT … WHERE … ORDER BY … LIMIT/OFFSET (SQL Server: TOP, or OFFSET …
    /// FETCH). `extraSelect` is appended to the select list unquoted.
    BoundStatement pageStatement(const QStringList& extraSelect = {}) const;
    /// count(*) (SQL Server: COUNT_BIG(*)) under the page's WHERE clause.
    BoundStatement countStatement() const;
    /// The rows whose key columns equal the values; pass at least one key.
    BoundStatement rowLookupStatement(const QList<RowKeyValue>& keys,
                                      const QStringList& extraSelect = {}) const;
    /// " WHERE …" (empty without a condition) and the values it binds.
    std::pair<QString, QList<std::optional<QString>>> whereClause() const;
    /// The quoted columns (or "*") and the extra expressions after ", ".
    QString selectList(const QStringList& extraSelect) const;

    // ---- Conditions ----
    /// The expression as text in the dialect (x::text, CAST(x AS …)).
    QString textExpression(const QString& expression) const;
    /// Backslash before every backslash, % and _ (and [ when asked: SQL Server).
    static QString escapeLike(const QString& text, bool escapeBrackets);
    /// One condition on `plain` (compared through `comparison`), binding into `params`.
    /// With a `slot`, the first bind stores its placeholder there and later binds reuse it
    /// (one value for every column of an any-column search). `alreadyText`: `plain` is a
    /// text expression, so patterns use it as it is.
    QString columnCondition(FilterOperator op, const QString& value, const QString& plain,
                            const QString& comparison, bool alreadyText,
                            std::optional<QString>* slot, StatementParameterList& params) const;
    /// The any-column search of one filter over the searchable columns.
    QString anyColumnCondition(const ColumnFilter& filter, StatementParameterList& params) const;

    // ---- MongoDB (TableQueryMongo.cpp): shell statement texts over one collection.
    // Values typed as text become BSON as BSONValue::fromText and its siblings say. ----
    /// The field in which a page reports the BSON type name of each document's _id.
    static const QString& mongoIDTypeField();
    /// { $addFields: { __velto_id_type: { $type: '$_id' } } }, built once and shared.
    static const BSONDocument& mongoIDTypeStage();
    /// db.getSiblingDB('schema').getCollection('table').
    QString mongoCollectionText() const;
    /// The raw filter as parsed when not blank, else the active filters combined. Throws
    /// PGError with the parse error when the raw filter doesn't read as a document: it is
    /// never sent as something else (a $where would run it as JavaScript).
    BSONDocument mongoFilterDocument() const;
    /// The condition of one filter on one field, typed by `fieldTypes` when known.
    BSONDocument mongoCondition(FilterOperator op, const QString& field,
                                const QString& value) const;
    /// A LIKE pattern (% _ and backslash escapes) as an anchored regular expression.
    static QString likeRegexPattern(const QString& pattern);
    /// find(…).sort(…).skip(…).limit(…), or an aggregate that also reports the _id type
    /// when `extra` holds mongoIDTypeField. Throws as mongoFilterDocument.
    QString mongoPageText(const QStringList& extra) const;
    /// countDocuments(filter). Throws as mongoFilterDocument.
    QString mongoCountText() const;
    /// The one document whose key fields have these values; filters play no part.
    QString mongoRowLookupText(const QList<RowKeyValue>& keys, const QStringList& extra) const;

    // ---- Redis (TableQueryRedis.cpp): key browse requests, sent as their command text.
    // `schema` is the logical database ("db3"), `table` the key pattern. ----
    /// The request of the page; sort keys other than "key" play no part.
    RedisBrowse redisBrowse() const;
    /// The request that re-reads the keys the "key" conditions name, in their order,
    /// without the filters or the raw pattern.
    RedisBrowse redisBrowse(const QList<RowKeyValue>& conditions) const;

    bool operator==(const TableQuery&) const = default;
};

size_t qHash(const TableQuery& query, size_t seed = 0);

} // namespace velto
