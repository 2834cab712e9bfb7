/*
 * Turns a completion request into at most 60 ranked popup entries. items() picks the sources by
 * the kind of place the caret is in, the append helpers add candidates to one shared list without
 * filtering by the prefix, and rank() then drops those that do not match, scores the rest and
 * removes repeats. The helpers work from a Context of references and keep no state between calls.
 * Candidates have to be appended in a repeatable order, because their position settles the last
 * ties. Without a catalog only keywords are offered.
 */
#include "VeltoCore/completion/CompletionProvider.h"

#include "VeltoCore/completion/FuzzyScore.h"
#include "VeltoCore/valuetext/ValueFormatting.h"
#include "sql/SQLQuote.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace velto::CompletionProvider {
namespace {

using Kind = CompletionItem::Kind;

constexpr qsizetype resultLimit = 60;
// Bounds the recursion of appendColumns() through derived tables, which would not end for a CTE
// that takes all columns of itself. Depths 0 to 3 are followed; at depth 4 the name is looked up
// in the catalog only.
constexpr int derivedDepthLimit = 3;
const QString separator = QStringLiteral(" \u00B7 ");

struct Snippet {
    const char16_t* label;
    const char16_t* body;
    // Counted in UTF-16 units from the start of the body, unlike CompletionItem::caretOffset,
    // which counts from the end; appendSnippets() converts it.
    int caret; // -1: none
};

// A caret has to be recounted when its body changes. In the WITH body, 5 is the gap between the
// two spaces after WITH, where the CTE's name goes; in the CASE body, 10 is the gap after "CASE
// WHEN ".
const Snippet snippetTable[] = {
    {u"SELECT * FROM \u2026", u"SELECT *\nFROM ", -1},
    {u"SELECT count(*) FROM \u2026", u"SELECT count(*)\nFROM ", -1},
    {u"INSERT INTO \u2026 VALUES (\u2026)", u"INSERT INTO ", -1},
    {u"UPDATE \u2026 SET \u2026 WHERE \u2026", u"UPDATE ", -1},
    {u"DELETE FROM \u2026 WHERE \u2026", u"DELETE FROM ", -1},
    {u"WITH \u2026 AS (\u2026) SELECT \u2026", u"WITH  AS (\n  \n)\nSELECT ", 5},
    {u"CASE WHEN \u2026 THEN \u2026 ELSE \u2026 END", u"CASE WHEN  THEN  ELSE  END", 10},
    {u"CREATE INDEX CONCURRENTLY \u2026 ON \u2026", u"CREATE INDEX CONCURRENTLY  ON ", 26},
};

struct BuiltinType {
    const char16_t* name;
    const char16_t* detail;
};

// These names are inserted exactly as written, without quoting, because entries such as "double
// precision" and "text[]" are not plain identifiers.
const BuiltinType typeTable[] = {
    {u"integer", u"4 bytes"},
    {u"bigint", u"8 bytes"},
    {u"smallint", u"2 bytes"},
    {u"numeric", u"exact, (precision, scale)"},
    {u"real", u"4-byte float"},
    {u"double precision", u"8-byte float"},
    {u"boolean", u""},
    {u"text", u""},
    {u"varchar", u"varchar(n)"},
    {u"char", u"char(n)"},
    {u"date", u""},
    {u"time", u""},
    {u"timestamp", u"without time zone"},
    {u"timestamptz", u"with time zone"},
    {u"interval", u""},
    {u"uuid", u""},
    {u"jsonb", u"binary JSON"},
    {u"json", u"text JSON"},
    {u"bytea", u"binary"},
    {u"inet", u"IP address"},
    {u"cidr", u"network"},
    {u"macaddr", u""},
    {u"money", u""},
    {u"xml", u""},
    {u"tsvector", u"full-text document"},
    {u"tsquery", u"full-text query"},
    {u"int4range", u""},
    {u"int8range", u""},
    {u"numrange", u""},
    {u"tstzrange", u""},
    {u"daterange", u""},
    {u"point", u""},
    {u"oid", u""},
    {u"regclass", u"a table by name"},
    {u"serial", u"integer + sequence"},
    {u"bigserial", u"bigint + sequence"},
    {u"bit", u"bit(n)"},
    {u"varbit", u""},
    {u"text[]", u"array"},
    {u"integer[]", u"array"},
};

// Names that get a small bonus in rank(). They have to be lower case, since they are compared with
// the lower-cased label. The set is built once, on the first call.
const QSet<QString>& commonFunctions() {
    static const QSet<QString> names = [] {
        const char* list[] = {"count",
                              "sum",
                              "avg",
                              "min",
                              "max",
                              "coalesce",
                              "nullif",
                              "now",
                              "date_trunc",
                              "extract",
                              "lower",
                              "upper",
                              "length",
                              "concat",
                              "concat_ws",
                              "string_agg",
                              "array_agg",
                              "jsonb_build_object",
                              "jsonb_agg",
                              "json_agg",
                              "to_char",
                              "to_date",
                              "to_timestamp",
                              "round",
                              "greatest",
                              "least",
                              "gen_random_uuid",
                              "row_number",
                              "rank",
                              "dense_rank",
                              "lag",
                              "lead",
                              "generate_series",
                              "pg_size_pretty",
                              "trim",
                              "replace",
                              "substring",
                              "split_part",
                              "regexp_replace",
                              "position",
                              "left",
                              "right",
                              "abs",
                              "ceil",
                              "floor",
                              "random",
                              "age",
                              "date_part",
                              "current_date",
                              "jsonb_set",
                              "jsonb_array_elements",
                              "jsonb_each",
                              "unnest",
                              "array_length",
                              "cardinality",
                              "bool_or",
                              "bool_and",
                              "first_value",
                              "last_value",
                              "ntile",
                              "percentile_cont",
                              "format",
                              "md5",
                              "uuid_generate_v4"};
        QSet<QString> set;
        for (const char* name : list) {
            set.insert(QString::fromLatin1(name));
        }
        return set;
    }();
    return names;
}

// Characters as Unicode scalars, not UTF-16 units.
qsizetype characterCount(const QString& text) {
    qsizetype count = text.size();
    for (QChar c : text) {
        // A character outside the basic plane takes two units, exactly one of them a low
        // surrogate. A letter followed by an emoji of one such pair has size 3 and counts as 2.
        if (c.isLowSurrogate()) {
            --count;
        }
    }
    return count;
}

// Everything one call needs, so the steps below read like the algorithm.
struct Context {
    // The references point at what items() was given, so a Context must not outlive that call.
    const CompletionRequest& request;
    const Catalog& catalog;
    // Quotes names that belong to no catalog relation, such as CTEs, their columns, functions and
    // types. A relation and its columns use the relation's own dialect.
    SQLDialect catalogDialect;
    /// Where the user's session looks for unqualified names, in order.
    const QStringList& searchPath;
};

QString quotedIn(const QString& name, SQLDialect dialect) {
    return SQLQuote::identifier(name, dialect);
}

QString quotedRelationName(const CatalogRelation& relation) {
    // SQLite's default schema is left out, so main.t is inserted as t, while a table of an
    // attached database keeps its schema.
    if (relation.dialect == SQLDialect::sqlite && relation.schemaName == u"main") {
        return quotedIn(relation.name, relation.dialect);
    }
    return quotedIn(relation.schemaName, relation.dialect) + QLatin1Char('.') +
           quotedIn(relation.name, relation.dialect);
}

// The catalog's relations in a fixed order (by object id), since the map has none.
std::vector<const CatalogRelation*> orderedRelations(const Catalog& catalog) {
    // The pointers lead into the catalog's own map, so they hold only while the catalog is
    // unchanged.
    std::vector<const CatalogRelation*> list;
    list.reserve(catalog.relations.size());
    for (const auto& relation : catalog.relations) {
        list.push_back(&relation);
    }
    std::sort(list.begin(), list.end(),
              [](const CatalogRelation* a, const CatalogRelation* b) { return a->oid < b->oid; });
    return list;
}

// Materialized views count as views and every other relation kind as a table. The label stays the
// bare name even when the schema is inserted, so prefix matching sees only the name; the schema is
// shown in the detail.
CompletionItem relationItem(const CatalogRelation& relation, bool bare) {
    const Kind kind =
        relation.kind == RelationKind::view || relation.kind == RelationKind::materializedView
            ? Kind::view
            : Kind::table;
    QString detail = relation.schemaName;
    if (relation.estimatedRows) {
        detail += separator + QLatin1Char('~') +
                  ValueFormatting::abbreviatedCount(*relation.estimatedRows) +
                  QStringLiteral(" rows");
    }
    const QString insert =
        bare ? quotedIn(relation.name, relation.dialect) : quotedRelationName(relation);
    return {kind, relation.name, detail, insert, 0};
}

// Works in two passes. Whether a name can stand bare is known only after all relations were seen,
// since the one that hides it may have a higher object id and come later.
void appendRelations(const Context& c, const std::optional<QString>& schema,
                     QList<CompletionItem>& out) {
    // A bare name goes to the first schema of the path that holds one of that name: any
    // other schema's relation of that name needs its schema written (s2.t hides public.t
    // once s2 comes first). Listed in the path's order, then the rest.
    QHash<QString, qsizetype> firstHolder;
    std::vector<std::pair<qsizetype, const CatalogRelation*>> kept;
    for (const CatalogRelation* relation : orderedRelations(c.catalog)) {
        // Skipped before the holder is recorded, so a partition neither appears nor hides another
        // relation's name.
        if (relation->isPartition) {
            continue;
        }
        const qsizetype place = c.searchPath.indexOf(relation->schemaName);
        // Recorded ahead of the filters below. If the path lists pg_catalog, its relations are not
        // offered without a schema, yet they still hide a same-named relation of a later schema,
        // which then gets its schema written.
        if (place >= 0) {
            auto holder = firstHolder.find(relation->name);
            if (holder == firstHolder.end()) {
                firstHolder.insert(relation->name, place);
            } else if (place < *holder) {
                *holder = place;
            }
        }
        if (schema) {
            if (relation->schemaName != *schema) {
                continue;
            }
        } else if (relation->schemaName == u"pg_catalog" ||
                   relation->schemaName == u"information_schema") {
            continue;
        }
        // A schema off the path gets the path's size as its place. That is greater than any real
        // index, so it sorts last and fails the test for a bare name below.
        kept.emplace_back(place < 0 ? c.searchPath.size() : place, relation);
    }
    // Stability keeps the object id order among relations with the same place.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [place, relation] : kept) {
        // With a given schema the qualifier is already typed, so the name alone is inserted.
        // Otherwise, for the path s2, public and a table t in both, the holder of t is 0: s2.t has
        // place 0 and is inserted as t, public.t has place 1 and is inserted with its schema.
        const bool bare = schema.has_value() || (place < c.searchPath.size() &&
                                                 firstHolder.value(relation->name) == place);
        out.append(relationItem(*relation, bare));
    }
}

// Finds the catalog relation a table reference means. Derived tables are not considered here;
// appendColumns() tries those first.
std::optional<CatalogRelation> resolve(const Context& c, const TableReference& table) {
    // A written schema is final: if it holds no such relation the result is empty, with no search
    // through the path.
    if (table.schema) {
        return c.catalog.relationNamed(*table.schema, table.name);
    }
    // The first schema of the path that has the name wins, the same rule that appendRelations()
    // uses for bare names.
    for (const QString& schema : c.searchPath) {
        if (auto relation = c.catalog.relationNamed(schema, table.name)) {
            return relation;
        }
    }
    // The first by object id, without sorting the whole catalog for one name.
    const CatalogRelation* first = nullptr;
    for (const CatalogRelation& relation : c.catalog.relations) {
        if (relation.name == table.name && (!first || relation.oid < first->oid)) {
            first = &relation;
        }
    }
    return first ? std::optional<CatalogRelation>(*first) : std::nullopt;
}

// Adds the columns of one table reference, or nothing when it cannot be found. Set qualified when
// several tables are in play, so that the detail also tells where a column comes from.
void appendColumns(const Context& c, const TableReference& table, bool qualified, int depth,
                   QList<CompletionItem>& out) {
    // A derived table is tried before the catalog, so a CTE hides a catalog table of the same
    // name. A reference with a schema cannot mean a derived table and skips this.
    if (!table.schema && depth <= derivedDepthLimit) {
        if (const auto derived = c.request.derivedTable(table)) {
            for (const QString& column : derived->columns) {
                const QString detail = qualified ? derived->name + separator +
                                                       (derived->isCTE ? QStringLiteral("CTE")
                                                                       : QStringLiteral("subquery"))
                                                 : QString();
                out.append({Kind::column, column, detail, quotedIn(column, c.catalogDialect), 0});
            }
            // Tables whose columns the derived table passes on as a whole are expanded in place.
            // Each may be a derived table itself, hence the greater depth.
            for (const TableReference& inner : derived->allColumnsOf) {
                appendColumns(c, inner, qualified, depth + 1, out);
            }
            // Stops here even when the derived table gave no columns; going on would offer those
            // of a catalog table it hides.
            return;
        }
    }
    const auto relation = resolve(c, table);
    if (!relation) {
        return;
    }
    // Columns are stored apart from relations, by object id. A relation without an entry adds
    // nothing.
    const auto columns = c.catalog.columns.constFind(relation->oid);
    if (columns == c.catalog.columns.cend()) {
        return;
    }
    // The detail carries the relation's name, not its alias. In a self-join both aliases therefore
    // yield equal items, and rank() keeps one of each.
    for (const CatalogColumn& column : *columns) {
        const QString detail =
            qualified ? relation->name + separator + column.typeName : column.typeName;
        out.append(
            {Kind::column, column.name, detail, quotedIn(column.name, relation->dialect), 0});
    }
}

// Offers whole join conditions between the table being joined and the tables before it.
void appendJoins(const Context& c, QList<CompletionItem>& out) {
    if (!c.request.joining) {
        return;
    }
    const TableReference& joining = *c.request.joining;
    const auto joined = resolve(c, joining);
    if (!joined) {
        return;
    }
    for (const TableReference& table : c.request.tables) {
        // An ON clause can refer only to tables already written to its left. The test also skips
        // the joined table itself, whose position is equal.
        if (table.position >= joining.position) {
            continue;
        }
        const auto other = resolve(c, table);
        if (!other) {
            continue;
        }
        // Each side passes its exposed name as well as its object id. In a self-join the ids are
        // equal and only the names tell the sides apart.
        const auto conditions = c.catalog.joinConditions(joining.exposedName(), joined->oid,
                                                         table.exposedName(), other->oid);
        for (const JoinCondition& condition : conditions) {
            out.append({Kind::join, condition.condition, condition.constraintName,
                        condition.condition, 0});
        }
    }
}

void appendFunctions(const Context& c, QList<CompletionItem>& out) {
    for (const CatalogFunction& function : c.catalog.functions) {
        // A procedure is run by CALL and cannot stand in an expression.
        if (function.kind == FunctionKind::procedure) {
            continue;
        }
        // The caret goes between the parentheses when there are arguments to type (-1), and after
        // them when there are none (0).
        out.append(
            {Kind::function, function.name,
             QLatin1Char('(') + function.arguments + QStringLiteral(") \u2192 ") + function.result,
             quotedIn(function.name, c.catalogDialect) + QStringLiteral("()"),
             function.arguments.isEmpty() ? 0 : -1});
    }
    // Built-in names are inserted as they are, while the catalog's functions above go through
    // quoting.
    for (const BuiltinFunction& function : c.catalog.builtinFunctions) {
        QString prefix;
        if (function.kind == BuiltinFunction::Kind::aggregate) {
            prefix = QStringLiteral("aggregate \u00B7 ");
        } else if (function.kind == BuiltinFunction::Kind::window) {
            prefix = QStringLiteral("window \u00B7 ");
        }
        // The signature shown stands for one overload and the suffix counts the others: three
        // overloads give " +2".
        const QString suffix = function.overloads >= 2
                                   ? QStringLiteral(" +") + QString::number(function.overloads - 1)
                                   : QString();
        // The caret skips the parentheses only for a plain function whose single overload takes
        // nothing. An aggregate or window function with an empty argument text keeps it inside, as
        // does a function whose other overloads may take arguments.
        const bool noArguments = function.kind == BuiltinFunction::Kind::function &&
                                 function.arguments.isEmpty() && function.overloads == 1;
        out.append({Kind::function, function.name,
                    prefix + QLatin1Char('(') + function.arguments + QStringLiteral(") \u2192 ") +
                        function.result + suffix,
                    function.name + QStringLiteral("()"), noArguments ? 0 : -1});
    }
}

QString typeDetail(const CatalogType& type) {
    switch (type.kind) {
    case CatalogTypeKind::enumeration:
        // Only the first four labels are shown, which keeps the row short for a long enum.
        return QStringLiteral("enum \u00B7 ") +
               type.enumLabels.mid(0, 4).join(QStringLiteral(", "));
    case CatalogTypeKind::domain:
        return QStringLiteral("domain over ") + type.baseType.value_or(QStringLiteral("?"));
    case CatalogTypeKind::composite:
    case CatalogTypeKind::range:
        // These kinds have no detail of their own and share the schema text below.
        break;
    }
    return QStringLiteral("type \u00B7 ") + type.schemaName;
}

void appendTypes(const Context& c, QList<CompletionItem>& out) {
    for (const BuiltinType& type : typeTable) {
        out.append({Kind::type, QString::fromUtf16(type.name), QString::fromUtf16(type.detail),
                    std::nullopt, 0});
    }
    for (const CatalogType& type : c.catalog.types) {
        // A type in a schema on the path is inserted by name alone; elsewhere the schema is needed
        // for the name to be found.
        const QString insert = c.searchPath.contains(type.schemaName)
                                   ? quotedIn(type.name, c.catalogDialect)
                                   : quotedIn(type.schemaName, c.catalogDialect) +
                                         QLatin1Char('.') + quotedIn(type.name, c.catalogDialect);
        out.append({Kind::type, type.name, typeDetail(type), insert, 0});
    }
}

void appendKeywords(const QString& prefix, QList<CompletionItem>& out) {
    // Keywords follow the case of the first typed character: "se" offers "select", while "Se" and
    // an empty prefix offer "SELECT".
    const bool lower = !prefix.isEmpty() && prefix.front().isLower();
    for (const QString& keyword : keywordTexts()) {
        const QString label = lower ? keyword.toLower() : keyword;
        // The trailing space is only in the insert text. In the label it would keep a fully typed
        // keyword from counting as an exact match in rank().
        out.append({Kind::keyword, label, QString(), label + QLatin1Char(' '), 0});
    }
}

void appendSnippets(bool caseOnly, QList<CompletionItem>& out) {
    for (const Snippet& snippet : snippetTable) {
        const QString label = QString::fromUtf16(snippet.label);
        // Picks by the label's text, so the CASE snippet's label has to go on starting with that
        // word.
        if (caseOnly && !label.startsWith(QStringLiteral("CASE"))) {
            continue;
        }
        const QString body = QString::fromUtf16(snippet.body);
        // Turns the offset from the start into one from the end. The WITH body has 23 units, so 5
        // becomes -18. A snippet without a caret gets 0, the end of the body.
        const int caret = snippet.caret < 0 ? 0 : snippet.caret - static_cast<int>(body.size());
        out.append({Kind::snippet, label, QStringLiteral("snippet"), body, caret});
    }
}

} // namespace

// Entries have to be upper case, because appendKeywords() can lower them but does not raise them.
// A phrase such as "GROUP BY" is one entry and is inserted whole.
const QStringList& keywordTexts() {
    static const QStringList list = {"SELECT",
                                     "FROM",
                                     "WHERE",
                                     "JOIN",
                                     "LEFT JOIN",
                                     "INNER JOIN",
                                     "ON",
                                     "GROUP BY",
                                     "ORDER BY",
                                     "HAVING",
                                     "LIMIT",
                                     "OFFSET",
                                     "INSERT INTO",
                                     "VALUES",
                                     "UPDATE",
                                     "SET",
                                     "DELETE FROM",
                                     "RETURNING",
                                     "WITH",
                                     "AS",
                                     "AND",
                                     "OR",
                                     "NOT",
                                     "IN",
                                     "IS NULL",
                                     "IS NOT NULL",
                                     "LIKE",
                                     "ILIKE",
                                     "BETWEEN",
                                     "DISTINCT",
                                     "UNION",
                                     "UNION ALL",
                                     "CASE",
                                     "WHEN",
                                     "THEN",
                                     "ELSE",
                                     "END",
                                     "EXPLAIN",
                                     "EXPLAIN ANALYZE",
                                     "CREATE TABLE",
                                     "CREATE INDEX",
                                     "ALTER TABLE",
                                     "DROP TABLE",
                                     "BEGIN",
                                     "COMMIT",
                                     "ROLLBACK",
                                     "ASC",
                                     "DESC",
                                     "NULLS LAST",
                                     "ON CONFLICT",
                                     "DO NOTHING",
                                     "DO UPDATE SET",
                                     "TRUNCATE",
                                     "VACUUM",
                                     "ANALYZE",
                                     "LATERAL",
                                     "FILTER",
                                     "OVER",
                                     "PARTITION BY",
                                     "WINDOW",
                                     "EXISTS",
                                     "COALESCE"};
    return list;
}

// The base score, which decides most of the order while nothing is typed. A column can then reach
// at most 40 + 25 + 80 = 145 with its bonuses, so a join condition at 150 still comes first.
int kindWeight(CompletionItem::Kind kind) {
    switch (kind) {
    case Kind::join:
        return 150;
    case Kind::column:
        return 40;
    case Kind::table:
        return 35;
    case Kind::view:
        return 34;
    case Kind::schema:
        return 20;
    case Kind::function:
        return 15;
    case Kind::type:
        return 12;
    case Kind::snippet:
        return 6;
    case Kind::keyword:
        return 5;
    }
    return 0;
}

// Matching ignores case: prefix and label are both lowered. The document words have to be lower
// case too, as they are looked up by the lowered label.
QList<CompletionItem> rank(const QList<CompletionItem>& candidates, const QString& prefix,
                           const QSet<QString>& documentWords, const UsageCount& usage) {
    const QString p = prefix.toLower();
    struct Scored {
        int score;
        qsizetype index;
    };
    std::vector<Scored> scored;
    scored.reserve(candidates.size());
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const CompletionItem& item = candidates[i];
        const QString l = item.label.toLower();
        int score = kindWeight(item.kind);
        if (p.isEmpty()) {
            // nothing filtered
        } else if (l == p) {
            score += 300;
        } else if (l.startsWith(p)) {
            // Shorter labels win: for the prefix "us", "user" gets 196 and "user_accounts" 187.
            // The length is capped at 60, so a prefix match adds at least 140.
            score += 200 - static_cast<int>(std::min<qsizetype>(characterCount(l), 60));
        } else if (const auto fuzzy = fuzzyScore(p, l)) {
            score += *fuzzy;
        } else {
            // Neither a prefix nor a fuzzy match, so the candidate is dropped.
            continue;
        }
        // Favours names already used in the text. Keywords are left out, since they occur in
        // nearly any statement, and so are one-letter labels.
        if (item.kind != Kind::keyword && characterCount(l) >= 2 && documentWords.contains(l)) {
            score += 25;
        }
        // The callback may be unset. Each use adds 8 up to 80, reached at ten uses, so habit alone
        // cannot outweigh an exact match's 300.
        if (usage) {
            score += std::min(8 * usage(item), 80);
        }
        if (item.kind == Kind::function && commonFunctions().contains(l)) {
            score += 12;
        }
        scored.push_back({score, i});
    }
    // Score, then label, then candidate order: the order of a stable sort by score and label.
    // Only the head is sorted first (60 are kept); the rest only when repeats thin it out.
    const auto before = [&](const Scored& a, const Scored& b) {
        if (a.score != b.score) {
            return a.score > b.score;
        }
        // Labels are compared with their case. The index as last key leaves no two entries equal,
        // so the unstable sorts below give one fixed order.
        const int c = QString::compare(candidates[a.index].label, candidates[b.index].label);
        return c != 0 ? c < 0 : a.index < b.index;
    };
    // With 5000 matches only the best 120 are put in order here. The others are all ranked after
    // them but stand in no particular order.
    const size_t head = std::min(scored.size(), static_cast<size_t>(2 * resultLimit));
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(head),
                      scored.end(), before);
    QList<CompletionItem> result;
    QSet<QString> seen;
    for (size_t i = 0; i < scored.size() && result.size() < resultLimit; ++i) {
        // Gets here only when the first 120 held more than 60 repeats. The tail has to be sorted
        // before its first entry is read, and this happens once. With 120 matches or fewer the
        // loop ends before.
        if (i == head) {
            std::sort(scored.begin() + static_cast<std::ptrdiff_t>(head), scored.end(), before);
        }
        const CompletionItem& item = candidates[scored[i].index];
        // The insert text is not part of the key, so items that look the same in the popup
        // collapse into the best ranked one. Tables of the same name in two schemas both stay, as
        // their details differ.
        const QString key = CompletionItem::kindName(item.kind) + QLatin1Char('|') + item.label +
                            QLatin1Char('|') + item.detail;
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        result.append(item);
    }
    return result;
}

QList<CompletionItem> items(const CompletionRequest& request, const Catalog* catalog,
                            const QSet<QString>& documentWords, const UsageCount& usage,
                            const QStringList* searchPath) {
    QList<CompletionItem> candidates;
    // Before a catalog is loaded the caret's context is not looked at: keywords are offered
    // everywhere.
    if (!catalog) {
        appendKeywords(request.prefix, candidates);
        return rank(candidates, request.prefix, documentWords, usage);
    }
    // A given search path replaces the catalog's own, even when it is empty.
    const Context c{request, *catalog, catalog->engine.dialect(),
                    searchPath ? *searchPath : catalog->searchPath};
    const auto& value = request.context.value;
    if (const auto* relation = std::get_if<CompletionContext::Relation>(&value)) {
        appendRelations(c, relation->schema, candidates);
        // After a typed schema only its relations fit; a CTE or another schema cannot follow the
        // dot.
        if (!relation->schema) {
            for (const DerivedTable& derived : request.derived) {
                // A subquery's alias cannot be read from again in a FROM clause, whereas a CTE's
                // name can.
                if (derived.isCTE) {
                    candidates.append({Kind::table, derived.name, QStringLiteral("CTE"),
                                       quotedIn(derived.name, c.catalogDialect), 0});
                }
            }
            for (const CatalogSchema& schema : catalog->schemas) {
                // System schemas are not suggested, but once one is typed as the qualifier its
                // relations are listed.
                if (schema.name == u"pg_catalog" || schema.name == u"information_schema") {
                    continue;
                }
                candidates.append(
                    {Kind::schema, schema.name, QStringLiteral("schema"), schema.name, 0});
            }
        }
    } else if (const auto* column = std::get_if<CompletionContext::Column>(&value)) {
        // The qualifier is tried as a table of the statement, then a derived table, then a schema,
        // and last as a relation the statement does not list. The first that fits wins, so an
        // alias hides a schema of the same name.
        if (column->qualifier) {
            const QString& q = *column->qualifier;
            if (const auto table = request.tableNamed(q)) {
                // The typed qualifier already names the table, so the detail shows only the type.
                appendColumns(c, *table, false, 0, candidates);
            } else if (const auto derived =
                           std::find_if(request.derived.cbegin(), request.derived.cend(),
                                        [&](const DerivedTable& d) {
                                            return d.name.compare(q, Qt::CaseInsensitive) == 0;
                                        });
                       derived != request.derived.cend()) {
                // The reference uses the derived table's own spelling, not the typed one, for the
                // lookup in appendColumns().
                appendColumns(c, TableReference{std::nullopt, derived->name, std::nullopt, 0},
                              false, 0, candidates);
            } else if (catalog->schemaNamed(q)) {
                appendRelations(c, q, candidates);
            } else {
                // Serves a select list written before its FROM: "orders." still offers the columns
                // of orders. An unknown name adds nothing, and the result is empty.
                appendColumns(c, TableReference{std::nullopt, q, std::nullopt, 0}, false, 0,
                              candidates);
            }
        } else {
            appendJoins(c, candidates);
            // With one table its name would be the same on every row, so it is left out.
            const bool qualified = request.tables.size() > 1;
            for (const TableReference& table : request.tables) {
                appendColumns(c, table, qualified, 0, candidates);
            }
            for (const TableReference& table : request.tables) {
                if (table.alias) {
                    candidates.append(
                        {Kind::table, *table.alias, QStringLiteral("alias"), *table.alias, 0});
                }
            }
            appendFunctions(c, candidates);
            appendKeywords(request.prefix, candidates);
            // Inside an expression only the CASE snippet fits; the others begin a statement or
            // clause of their own.
            appendSnippets(true, candidates);
        }
    } else if (std::holds_alternative<CompletionContext::Keyword>(value)) {
        appendKeywords(request.prefix, candidates);
        appendSnippets(false, candidates);
    } else if (std::holds_alternative<CompletionContext::Type>(value)) {
        appendTypes(c, candidates);
    } else {
        // Any other context offers nothing, not even keywords.
        return {};
    }
    return rank(candidates, request.prefix, documentWords, usage);
}

} // namespace velto::CompletionProvider
