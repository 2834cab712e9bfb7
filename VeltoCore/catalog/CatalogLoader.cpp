#include "VeltoCore/catalog/CatalogLoader.h"

#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/catalog/OffMainThread.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace velto::CatalogLoader {

namespace {

using namespace CellReaders;

const QString schemaFilter = QStringLiteral(
    "n.nspname <> 'pg_toast' AND n.nspname NOT LIKE 'pg\\_temp\\_%' AND n.nspname NOT LIKE "
    "'pg\\_toast\\_temp\\_%'");

// Locks of the reading connection itself are left out: inside the user's transaction the
// read runs on the primary, whose own locks never make it wait. A prepared transaction's
// lock has no pid and still counts.
const QString lockedRelationsExpression =
    QStringLiteral("coalesce((SELECT array_agg(l.relation) FROM pg_locks l\n"
                   "          WHERE l.locktype = 'relation' AND l.mode = 'AccessExclusiveLock'\n"
                   "            AND l.pid IS DISTINCT FROM pg_backend_pid()\n"
                   "            AND l.database = (SELECT oid FROM pg_database WHERE datname = "
                   "current_database())), '{}')");

QString batch(const QStringList& statements) {
    return statements.join(QStringLiteral(";\n\n")) + QLatin1Char(';');
}

std::optional<QString> optionalText(const PGStatementResult& r, int64_t row, int64_t column) {
    return value(r, row, column);
}

// A JSON array of 16-bit integers; anything else (NULL included) is an empty list.
QList<qint16> columnNumbers(const PGStatementResult& r, int64_t row, int64_t column) {
    const auto cell = value(r, row, column);
    if (!cell) {
        return {};
    }
    const auto parsed = nlohmann::json::parse(cell->toStdString(), nullptr, false);
    if (!parsed.is_array()) {
        return {};
    }
    QList<qint16> numbers;
    numbers.reserve(static_cast<qsizetype>(parsed.size()));
    for (const auto& element : parsed) {
        if (!element.is_number_integer()) {
            return {};
        }
        const auto number = element.get<int64_t>();
        if (number < std::numeric_limits<qint16>::min() ||
            number > std::numeric_limits<qint16>::max()) {
            return {};
        }
        numbers.append(static_cast<qint16>(number));
    }
    return numbers;
}

QChar firstCharacter(const PGStatementResult& r, int64_t row, int64_t column) {
    const QString cell = text(r, row, column);
    return cell.isEmpty() ? QChar(u'X') : cell.front();
}

// One row of the columns statement (the details' first, and relationColumnsSQL).
CatalogColumn columnAt(const PGStatementResult& r, int64_t row) {
    CatalogColumn column;
    column.relationOID = int32Value(r, row, 0);
    column.number = static_cast<qint16>(intValue(r, row, 1).value_or(0));
    column.name = text(r, row, 2);
    column.typeOID = int32Value(r, row, 3);
    column.typeModifier = static_cast<qint32>(intValue(r, row, 4).value_or(-1));
    column.typeName = text(r, row, 5);
    column.typeCategory = firstCharacter(r, row, 6);
    column.isNotNull = boolValue(r, row, 7);
    column.defaultExpression = optionalText(r, row, 8);
    column.identity = ColumnIdentities::fromLetter(text(r, row, 9));
    column.generated = ColumnGenerations::fromLetter(text(r, row, 10));
    column.comment = optionalText(r, row, 11);
    return column;
}

const QString columnFields = QStringLiteral(
    "a.attrelid, a.attnum, a.attname, a.atttypid, a.atttypmod, format_type(a.atttypid, "
    "a.atttypmod),\n       t.typcategory, a.attnotnull, ");

} // namespace

PGError unexpectedReplyError() {
    return PGError(PGError::Kind::internal,
                   QStringLiteral("Couldn’t read the database’s structure: the server’s reply "
                                  "wasn’t what Velto expected."));
}

QString lockedRelationsSQL() {
    return lockedRelationsExpression;
}

QString unlessLockedSQL(const QString& relationOIDExpression, const QString& valueExpression) {
    return QStringLiteral("CASE WHEN ") + relationOIDExpression + QStringLiteral(" <> ALL (") +
           lockedRelationsExpression + QStringLiteral(") THEN ") + valueExpression +
           QStringLiteral(" END");
}

QString overviewSQL() {
    const QStringList statements{
        QStringLiteral("SELECT current_setting('server_version_num')::int, current_user, "
                       "array_to_json(current_schemas(false))::text"),
        QStringLiteral("SELECT n.oid, n.nspname, obj_description(n.oid, 'pg_namespace'), "
                       "pg_get_userbyid(n.nspowner)\nFROM pg_namespace n\nWHERE ") +
            schemaFilter + QStringLiteral("\nORDER BY n.nspname"),
        QStringLiteral(
            "SELECT c.oid, c.relnamespace, n.nspname, c.relname, c.relkind, c.reltuples::bigint,\n"
            "       obj_description(c.oid, 'pg_class'), pg_get_userbyid(c.relowner), "
            "c.relispartition,\n"
            "       (SELECT i.inhparent FROM pg_inherits i WHERE i.inhrelid = c.oid LIMIT 1), "
            "c.relrowsecurity,\n"
            "       c.relpages\n"
            "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
            "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S') AND ") +
            schemaFilter,
        QStringLiteral(
            "SELECT t.oid, n.nspname, t.typname, t.typtype,\n"
            "       CASE WHEN t.typtype = 'e' THEN\n"
            "         (SELECT array_to_json(array_agg(e.enumlabel ORDER BY e.enumsortorder)) "
            "FROM pg_enum e WHERE e.enumtypid = t.oid)::text\n"
            "       END,\n"
            "       CASE WHEN t.typtype = 'd' THEN format_type(t.typbasetype, t.typtypmod) END\n"
            "FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace\n"
            "WHERE t.typtype IN ('e', 'd', 'r', 'c')\n"
            "  AND (t.typtype <> 'c' OR (SELECT c.relkind FROM pg_class c WHERE c.oid = "
            "t.typrelid) = 'c')\n"
            "  AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND ") +
            schemaFilter + QStringLiteral("\nORDER BY n.nspname, t.typname"),
        QStringLiteral(
            "SELECT p.oid, n.nspname, p.proname, pg_get_function_identity_arguments(p.oid),\n"
            "       coalesce(pg_get_function_result(p.oid), ''), p.prokind, l.lanname\n"
            "FROM pg_proc p\n"
            "JOIN pg_namespace n ON n.oid = p.pronamespace\n"
            "JOIN pg_language l ON l.oid = p.prolang\n"
            "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') AND ") +
            schemaFilter +
            QStringLiteral("\n  AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = p.oid "
                           "AND d.deptype = 'e')\nORDER BY n.nspname, p.proname"),
        QStringLiteral("SELECT e.extname, e.extversion, n.nspname\n"
                       "FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace\n"
                       "ORDER BY e.extname"),
    };
    return batch(statements);
}

QString detailsSQL(qint64 serverVersion) {
    const auto U = unlessLockedSQL;
    const QString triggerParent =
        serverVersion >= 130000 ? QStringLiteral("AND t.tgparentid = 0") : QString();
    const QStringList statements{
        QStringLiteral("SELECT ") + columnFields +
            U(QStringLiteral("a.attrelid"), QStringLiteral("pg_get_expr(d.adbin, d.adrelid)")) +
            QStringLiteral(",\n       a.attidentity, a.attgenerated,\n"
                           "       col_description(a.attrelid, a.attnum)\n"
                           "FROM pg_attribute a\n"
                           "JOIN pg_class c ON c.oid = a.attrelid\n"
                           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                           "JOIN pg_type t ON t.oid = a.atttypid\n"
                           "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = "
                           "a.attnum\n"
                           "WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', "
                           "'p', 'v', 'm', 'f') AND ") +
            schemaFilter + QStringLiteral("\nORDER BY a.attrelid, a.attnum"),
        QStringLiteral("SELECT con.oid, con.conrelid, con.conname, con.contype, "
                       "array_to_json(con.conkey)::text, nullif(con.confrelid, 0),\n"
                       "       array_to_json(con.confkey)::text,\n       ") +
            U(QStringLiteral("con.conrelid"),
              QStringLiteral("pg_get_constraintdef(con.oid, true)")) +
            QStringLiteral(", nullif(con.conparentid, 0)\n"
                           "FROM pg_constraint con\n"
                           "JOIN pg_class c ON c.oid = con.conrelid\n"
                           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                           "WHERE con.contype IN ('p', 'u', 'f', 'c', 'x') AND ") +
            schemaFilter + QStringLiteral("\nORDER BY con.conrelid, con.contype, con.conname"),
        QStringLiteral("SELECT i.indexrelid, i.indrelid, ic.relname, i.indisunique, "
                       "i.indisprimary, i.indisvalid, am.amname,\n       ") +
            U(QStringLiteral("i.indrelid"),
              U(QStringLiteral("i.indexrelid"), QStringLiteral("pg_get_indexdef(i.indexrelid)"))) +
            QStringLiteral(",\n       array_to_json(i.indkey::int2[])::text,\n       ") +
            U(QStringLiteral("i.indrelid"), QStringLiteral("pg_get_expr(i.indpred, i.indrelid)")) +
            QStringLiteral("\nFROM pg_index i\n"
                           "JOIN pg_class ic ON ic.oid = i.indexrelid\n"
                           "JOIN pg_am am ON am.oid = ic.relam\n"
                           "JOIN pg_class c ON c.oid = i.indrelid\n"
                           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                           "WHERE ") +
            schemaFilter + QStringLiteral("\nORDER BY i.indrelid, ic.relname"),
        QStringLiteral("SELECT p.oid, p.polrelid, p.polname, p.polcmd, p.polpermissive,\n"
                       "       (SELECT array_to_json(array_agg(CASE WHEN r = 0 THEN 'PUBLIC' "
                       "ELSE pg_get_userbyid(r) END)) FROM unnest(p.polroles) r)::text,\n       ") +
            U(QStringLiteral("p.polrelid"), QStringLiteral("pg_get_expr(p.polqual, p.polrelid)")) +
            QStringLiteral(",\n       ") +
            U(QStringLiteral("p.polrelid"),
              QStringLiteral("pg_get_expr(p.polwithcheck, p.polrelid)")) +
            QStringLiteral("\nFROM pg_policy p\nORDER BY p.polrelid, p.polname"),
        QStringLiteral("SELECT t.oid, t.tgrelid, t.tgname, t.tgenabled, ") +
            U(QStringLiteral("t.tgrelid"), QStringLiteral("pg_get_triggerdef(t.oid, true)")) +
            QStringLiteral(",\n       quote_ident(pn.nspname) || '.' || quote_ident(p.proname), "
                           "t.tgfoid\n"
                           "FROM pg_trigger t\n"
                           "JOIN pg_class c ON c.oid = t.tgrelid\n"
                           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                           "JOIN pg_proc p ON p.oid = t.tgfoid\n"
                           "JOIN pg_namespace pn ON pn.oid = p.pronamespace\n"
                           "WHERE NOT t.tgisinternal ") +
            triggerParent + QStringLiteral(" AND ") + schemaFilter +
            QStringLiteral("\nORDER BY t.tgrelid, t.tgname"),
        QStringLiteral("SELECT DISTINCT unnest(") + lockedRelationsExpression + QLatin1Char(')'),
    };
    return batch(statements) + QLatin1Char('\n');
}

QString builtinsSQL() {
    return QStringLiteral(
        "SELECT DISTINCT ON (p.proname) p.proname, pg_get_function_identity_arguments(p.oid),\n"
        "       coalesce(pg_get_function_result(p.oid), ''), p.prokind, count(*) OVER (PARTITION "
        "BY p.proname)\n"
        "FROM pg_proc p\n"
        "JOIN pg_namespace n ON n.oid = p.pronamespace\n"
        "WHERE (n.nspname = 'pg_catalog' OR EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = "
        "p.oid AND d.deptype = 'e'))\n"
        "  AND p.prokind IN ('f', 'a', 'w') AND p.proname !~ '^_'\n"
        "  AND p.prorettype NOT IN ('trigger'::regtype, 'internal'::regtype, "
        "'event_trigger'::regtype, 'cstring'::regtype,\n"
        "    'language_handler'::regtype, 'fdw_handler'::regtype, 'index_am_handler'::regtype, "
        "'tsm_handler'::regtype,\n"
        "    'table_am_handler'::regtype)\n"
        "  AND NOT p.proargtypes::oid[] && ARRAY['internal'::regtype, 'cstring'::regtype]::oid[]\n"
        "  -- What PostgreSQL uses itself: operators, operator-class support, casts, aggregate "
        "steps, type I/O.\n"
        "  AND NOT EXISTS (SELECT 1 FROM pg_operator o WHERE o.oprcode = p.oid)\n"
        "  AND NOT EXISTS (SELECT 1 FROM pg_amproc a WHERE a.amproc = p.oid)\n"
        "  AND NOT EXISTS (SELECT 1 FROM pg_cast c WHERE c.castfunc = p.oid)\n"
        "  -- One row per step, so that each anti-join hashes instead of testing every pair.\n"
        "  AND NOT EXISTS (SELECT 1 FROM pg_aggregate a, unnest(ARRAY[a.aggtransfn, "
        "a.aggfinalfn, a.aggcombinefn,\n"
        "    a.aggserialfn, a.aggdeserialfn, a.aggmtransfn, a.aggminvtransfn, "
        "a.aggmfinalfn]::oid[]) f\n"
        "    WHERE f = p.oid)\n"
        "  AND NOT EXISTS (SELECT 1 FROM pg_type t, unnest(ARRAY[t.typinput, t.typoutput, "
        "t.typreceive, t.typsend,\n"
        "    t.typmodin, t.typmodout, t.typanalyze]::oid[]) f WHERE f = p.oid)\n"
        "ORDER BY p.proname, p.pronargs");
}

QString relationColumnsSQL() {
    // The relation's own row comes back even without columns: no row at all means that
    // there is no such relation.
    return QStringLiteral("SELECT ") + columnFields +
           unlessLockedSQL(QStringLiteral("a.attrelid"),
                           QStringLiteral("pg_get_expr(d.adbin, d.adrelid)")) +
           QStringLiteral(",\n       a.attidentity, a.attgenerated,\n"
                          "       col_description(a.attrelid, a.attnum)\n"
                          "FROM pg_class c\n"
                          "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                          "LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND "
                          "NOT a.attisdropped\n"
                          "LEFT JOIN pg_type t ON t.oid = a.atttypid\n"
                          "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = "
                          "a.attnum\n"
                          "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN ('r', 'p', "
                          "'v', 'm', 'f')\n"
                          "ORDER BY a.attnum");
}

QCoro::Task<void> retryWait(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer; // the library's timer awaiter
}

bool isTransientError(const std::exception& error) {
    const auto* pg = dynamic_cast<const PGError*>(&error);
    if (!pg || !pg->sqlState) {
        return false;
    }
    if (*pg->sqlState == u"55P03") {
        return true;
    }
    return *pg->sqlState == u"XX000" &&
           (pg->message.contains(QLatin1String("could not open relation")) ||
            pg->message.contains(QLatin1String("cache lookup failed")));
}

bool isTransientError(std::exception_ptr error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isTransientError(e);
    } catch (...) {
        return false;
    }
}

namespace {

Catalog overviewFrom(const QList<PGStatementResult>& results) {
    if (results.size() != 6) {
        throw unexpectedReplyError();
    }
    const PGStatementResult& facts = results[0];
    Catalog catalog(facts.rowCount > 0 ? intValue(facts, 0, 0).value_or(0) : 0,
                    facts.rowCount > 0 ? text(facts, 0, 1) : QString(),
                    facts.rowCount > 0 ? stringArrayValue(facts, 0, 2) : QStringList());

    const PGStatementResult& schemas = results[1];
    catalog.schemas.reserve(schemas.rowCount);
    for (int64_t row = 0; row < schemas.rowCount; ++row) {
        catalog.schemas.append({int32Value(schemas, row, 0), text(schemas, row, 1),
                                optionalText(schemas, row, 2), text(schemas, row, 3)});
    }

    const PGStatementResult& relations = results[2];
    catalog.relations.reserve(relations.rowCount);
    for (int64_t row = 0; row < relations.rowCount; ++row) {
        const auto kind = RelationKinds::fromLetter(text(relations, row, 4));
        if (!kind) {
            continue;
        }
        CatalogRelation relation;
        relation.oid = int32Value(relations, row, 0);
        relation.schemaOID = int32Value(relations, row, 1);
        relation.schemaName = text(relations, row, 2);
        relation.name = text(relations, row, 3);
        relation.kind = *kind;
        relation.comment = optionalText(relations, row, 6);
        relation.owner = text(relations, row, 7);
        relation.isPartition = text(relations, row, 8) == u"t";
        relation.parentOID = optionalInt32Value(relations, row, 9);
        relation.rowLevelSecurity = text(relations, row, 10) == u"t";
        relation.dialect = SQLDialect::postgres;
        const int64_t tuples = intValue(relations, row, 5).value_or(-1);
        const auto pages = intValue(relations, row, 11);
        const bool noEstimate = *kind == RelationKind::view || *kind == RelationKind::sequence ||
                                tuples < 0 || (tuples == 0 && (!pages || *pages == 0));
        if (!noEstimate) {
            relation.estimatedRows = tuples;
        }
        catalog.relations.insert(relation.oid, relation);
    }

    // A partitioned table's estimate is the sum over its partitions.
    QHash<OID, QList<OID>> children;
    for (const auto& relation : std::as_const(catalog.relations)) {
        if (relation.parentOID) {
            children[*relation.parentOID].append(relation.oid);
        }
    }
    // Deepest tables first, so a partition that is itself partitioned brings its
    // own sum to its parent rather than the server's estimate of zero rows.
    const auto depth = [&catalog](OID oid) {
        int levels = 0;
        for (auto parent = catalog.relations.value(oid).parentOID; parent && levels < 64;
             parent = catalog.relations.value(*parent).parentOID) {
            ++levels;
        }
        return levels;
    };
    QList<std::pair<int, OID>> partitioned;
    for (const auto& relation : std::as_const(catalog.relations)) {
        if (relation.kind == RelationKind::partitionedTable) {
            partitioned.append({depth(relation.oid), relation.oid});
        }
    }
    std::sort(partitioned.begin(), partitioned.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [levels, oid] : std::as_const(partitioned)) {
        qint64 sum = 0;
        for (const OID child : children.value(oid)) {
            if (const auto estimate = catalog.relations.value(child).estimatedRows) {
                sum += *estimate;
            }
        }
        catalog.relations[oid].estimatedRows = sum;
    }

    const PGStatementResult& types = results[3];
    for (int64_t row = 0; row < types.rowCount; ++row) {
        const auto kind = CatalogTypeKinds::fromLetter(text(types, row, 3));
        if (!kind) {
            continue;
        }
        catalog.types.append({int32Value(types, row, 0), text(types, row, 1), text(types, row, 2),
                              *kind, stringArrayValue(types, row, 4), optionalText(types, row, 5)});
    }

    const PGStatementResult& functions = results[4];
    for (int64_t row = 0; row < functions.rowCount; ++row) {
        const auto kind = FunctionKinds::fromLetter(text(functions, row, 5));
        if (!kind) {
            continue;
        }
        catalog.functions.append({int32Value(functions, row, 0), text(functions, row, 1),
                                  text(functions, row, 2), text(functions, row, 3),
                                  text(functions, row, 4), *kind, text(functions, row, 6)});
    }

    const PGStatementResult& extensions = results[5];
    for (int64_t row = 0; row < extensions.rowCount; ++row) {
        catalog.extensions.append(
            {text(extensions, row, 0), text(extensions, row, 1), text(extensions, row, 2)});
    }
    return catalog;
}

} // namespace

QCoro::Task<Catalog> load(std::shared_ptr<DatabaseConnection> connection) {
    QList<PGStatementResult> results = co_await connection->queryAll(overviewSQL());
    // Tens of thousands of rows take longer than a frame to read: not on the main thread.
    auto parsing = offMainThread([results = std::move(results)] { return overviewFrom(results); });
    co_return co_await parsing;
}

QCoro::Task<QList<PGStatementResult>> fetchDetails(std::shared_ptr<DatabaseConnection> connection,
                                                   qint64 serverVersion) {
    const QString sql = detailsSQL(serverVersion);
    // The retry loop of withTransientRetry, written out: GCC 12 double-frees a
    // by-value text parameter of a coroutine started from a capturing lambda.
    for (int retry = 1;; ++retry) {
        std::exception_ptr failure;
        std::optional<QList<PGStatementResult>> results;
        try {
            auto future = connection->queryAll(sql);
            results.emplace(co_await future);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            co_return std::move(*results);
        }
        if (retry > 3 || !isTransientError(failure)) {
            std::rethrow_exception(failure);
        }
        co_await retryWait(std::chrono::milliseconds(50 * retry));
    }
}

void applyDetails(const QList<PGStatementResult>& results, Catalog& catalog) {
    if (results.size() != 6) {
        throw unexpectedReplyError();
    }
    QHash<OID, QList<CatalogColumn>> columns;
    const PGStatementResult& columnRows = results[0];
    for (int64_t row = 0; row < columnRows.rowCount; ++row) {
        CatalogColumn column = columnAt(columnRows, row);
        columns[column.relationOID].append(std::move(column));
    }

    QHash<OID, QList<CatalogConstraint>> constraints;
    const PGStatementResult& constraintRows = results[1];
    for (int64_t row = 0; row < constraintRows.rowCount; ++row) {
        const auto kind = ConstraintKinds::fromLetter(text(constraintRows, row, 3));
        if (!kind) {
            continue;
        }
        CatalogConstraint constraint;
        constraint.oid = int32Value(constraintRows, row, 0);
        constraint.relationOID = int32Value(constraintRows, row, 1);
        constraint.name = text(constraintRows, row, 2);
        constraint.kind = *kind;
        constraint.columns = columnNumbers(constraintRows, row, 4);
        constraint.referencedRelationOID = optionalInt32Value(constraintRows, row, 5);
        constraint.referencedColumns = columnNumbers(constraintRows, row, 6);
        constraint.definition = text(constraintRows, row, 7);
        constraint.parentOID = optionalInt32Value(constraintRows, row, 8);
        constraints[constraint.relationOID].append(std::move(constraint));
    }

    QHash<OID, QList<CatalogIndex>> indexes;
    const PGStatementResult& indexRows = results[2];
    for (int64_t row = 0; row < indexRows.rowCount; ++row) {
        CatalogIndex index;
        index.oid = int32Value(indexRows, row, 0);
        index.relationOID = int32Value(indexRows, row, 1);
        index.name = text(indexRows, row, 2);
        index.isUnique = boolValue(indexRows, row, 3);
        index.isPrimary = boolValue(indexRows, row, 4);
        index.isValid = boolValue(indexRows, row, 5);
        index.method = text(indexRows, row, 6);
        index.definition = text(indexRows, row, 7);
        index.columns = columnNumbers(indexRows, row, 8);
        index.predicate = optionalText(indexRows, row, 9);
        indexes[index.relationOID].append(std::move(index));
    }

    QHash<OID, QList<CatalogPolicy>> policies;
    const PGStatementResult& policyRows = results[3];
    for (int64_t row = 0; row < policyRows.rowCount; ++row) {
        CatalogPolicy policy;
        policy.oid = int32Value(policyRows, row, 0);
        policy.relationOID = int32Value(policyRows, row, 1);
        policy.name = text(policyRows, row, 2);
        const QString letter = optionalText(policyRows, row, 3).value_or(QStringLiteral("*"));
        if (letter == u"r") {
            policy.command = QStringLiteral("SELECT");
        } else if (letter == u"a") {
            policy.command = QStringLiteral("INSERT");
        } else if (letter == u"w") {
            policy.command = QStringLiteral("UPDATE");
        } else if (letter == u"d") {
            policy.command = QStringLiteral("DELETE");
        } else {
            policy.command = QStringLiteral("ALL");
        }
        policy.permissive = boolValue(policyRows, row, 4);
        policy.roles = stringArrayValue(policyRows, row, 5);
        policy.using_ = optionalText(policyRows, row, 6);
        policy.withCheck = optionalText(policyRows, row, 7);
        policies[policy.relationOID].append(std::move(policy));
    }

    QHash<OID, QList<CatalogTrigger>> triggers;
    const PGStatementResult& triggerRows = results[4];
    for (int64_t row = 0; row < triggerRows.rowCount; ++row) {
        CatalogTrigger trigger;
        trigger.oid = int32Value(triggerRows, row, 0);
        trigger.relationOID = int32Value(triggerRows, row, 1);
        trigger.name = text(triggerRows, row, 2);
        trigger.isEnabled = optionalText(triggerRows, row, 3) != QStringLiteral("D");
        trigger.definition = text(triggerRows, row, 4);
        trigger.function = text(triggerRows, row, 5);
        trigger.functionOID = int32Value(triggerRows, row, 6);
        triggers[trigger.relationOID].append(std::move(trigger));
    }

    QSet<OID> locked;
    const PGStatementResult& lockedRows = results[5];
    for (int64_t row = 0; row < lockedRows.rowCount; ++row) {
        locked.insert(int32Value(lockedRows, row, 0));
    }

    catalog.columns = std::move(columns);
    catalog.constraints = std::move(constraints);
    catalog.indexes = std::move(indexes);
    catalog.policies = std::move(policies);
    catalog.triggers = std::move(triggers);
    catalog.lockedRelations = std::move(locked);
    catalog.detailsLoaded = true;
}

QCoro::Task<QList<BuiltinFunction>> builtins(std::shared_ptr<DatabaseConnection> connection) {
    const PGStatementResult result = co_await connection->query(builtinsSQL());
    QList<BuiltinFunction> functions;
    functions.reserve(result.rowCount);
    for (int64_t row = 0; row < result.rowCount; ++row) {
        BuiltinFunction function;
        function.name = text(result, row, 0);
        function.arguments = text(result, row, 1);
        function.result = text(result, row, 2);
        function.kind = BuiltinFunction::kindFromLetter(
                            optionalText(result, row, 3).value_or(QStringLiteral("f")))
                            .value_or(BuiltinFunction::Kind::function);
        const auto overloads = optionalText(result, row, 4);
        function.overloads = overloads ? intValue(result, row, 4).value_or(1) : 1;
        functions.append(std::move(function));
    }
    co_return functions;
}

QCoro::Task<std::optional<QList<CatalogColumn>>>
relationColumns(std::shared_ptr<DatabaseConnection> connection, QString schemaName, QString name) {
    QList<std::optional<QString>> parameters;
    parameters.append(std::move(schemaName));
    parameters.append(std::move(name));
    const PGStatementResult result =
        co_await connection->query(relationColumnsSQL(), StatementParameters(parameters));
    if (result.rowCount == 0) {
        co_return std::nullopt;
    }
    QList<CatalogColumn> columns;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        if (value(result, row, 1)) { // a relation without columns has one row of NULLs
            columns.append(columnAt(result, row));
        }
    }
    co_return columns;
}

} // namespace velto::CatalogLoader
