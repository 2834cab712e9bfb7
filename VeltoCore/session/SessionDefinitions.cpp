// Object definitions: the DDL text of a relation, a PostgreSQL user type or a routine.
// Where the server prints the object's own text (SHOW CREATE, OBJECT_DEFINITION,
// pg_get_functiondef, the SQLite schema) that text is used; PostgreSQL relations and SQL
// Server tables and sequences are written by TableDDL from the loaded catalog and one
// query for what it lacks.
//
// An object dropped after the catalog was loaded makes its query come back empty; that
// is reported as such, never turned into DDL built from empty cells.

#include "VeltoCore/session/DatabaseSession.h"

#include "SQLiteClient/SQLiteNames.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/structure/TableDDL.h"
#include "VeltoCore/tablequery/RelationNames.h"
#include "sql/SQLQuote.h"

namespace velto {

namespace {

// Returns the error and leaves the throw to the caller. With "Domain" and public.d the text begins
// "Domain public.d no longer exists."
PGError vanished(const QString& what, const QString& name) {
    return PGError(PGError::Kind::server,
                   what + QString::fromUtf8(" ") + name +
                       QString::fromUtf8(" no longer exists. It was dropped after the "
                                         "catalog was loaded; reload the catalog."));
}

// Uses the relation's own dialect, so an error shows the name quoted the way its engine writes it.
QString quoted(const CatalogRelation& relation) {
    return SQLQuote::qualifiedName(relation.schemaName, relation.name, relation.dialect);
}

QString relationWord(RelationKind kind) {
    // There is no default label, so a compiler that checks switches can point out a new kind. Both
    // table kinds leave the switch and share the return below it.
    switch (kind) {
    case RelationKind::view:
        return QString::fromUtf8("view");
    case RelationKind::materializedView:
        return QString::fromUtf8("materialized view");
    case RelationKind::sequence:
        return QString::fromUtf8("sequence");
    case RelationKind::foreignTable:
        return QString::fromUtf8("foreign table");
    case RelationKind::table:
    case RelationKind::partitionedTable:
        break;
    }
    return QString::fromUtf8("table");
}

// Only the first letter changes: "materialized view" becomes "Materialized view". An empty word
// stays empty.
QString capitalised(const QString& word) {
    return word.left(1).toUpper() + word.mid(1);
}

// Reads row 0 only, so callers check rowCount first. The fallback stands in for a cell without a
// value, not for a missing row.
QString cell(const PGStatementResult& result, int column, const char* fallback) {
    return CellReaders::value(result, 0, column).value_or(QString::fromUtf8(fallback));
}

// Trims the two ends of the whole text; indentation and blank lines inside it stay as they are.
QString trimmedLines(const QString& text) {
    return text.trimmed();
}

// relationDefinition reads these columns by position, 0 to 7, so a new one belongs at the end. The
// left joins keep the row of a plain table, which makes an empty result mean that the relation is
// gone. pg_inherits is joined only for partitions, which have one parent; a table that inherits
// from several others would otherwise give several rows.
QString postgresTableExtrasQuery() {
    return QString::fromUtf8(
        "SELECT c.relpersistence = 'u', pg_get_partkeydef(c.oid), parent.oid,\n"
        "       pg_get_expr(c.relpartbound, c.oid), array_to_json(c.reloptions)::text,\n"
        "       c.relforcerowsecurity, s.srvname, array_to_json(ft.ftoptions)::text\n"
        "FROM pg_class c\n"
        "LEFT JOIN pg_foreign_table ft ON ft.ftrelid = c.oid\n"
        "LEFT JOIN pg_foreign_server s ON s.oid = ft.ftserver\n"
        "LEFT JOIN pg_inherits i ON i.inhrelid = c.oid AND c.relispartition\n"
        "LEFT JOIN pg_class parent ON parent.oid = i.inhparent\n"
        "WHERE c.oid = $1::oid");
}

// The sequence is found by schema and name; the oid serves only the owner lookup. Column 8 holds
// the owning column and a dependency letter, as in "public.t.id a": a for a column that owns the
// sequence, i for an identity column. It is NULL without an owner.
QString postgresSequenceQuery() {
    return QString::fromUtf8(
        "SELECT s.data_type::text, s.start_value, s.min_value, s.max_value, s.increment_by,\n"
        "       s.cycle, s.cache_size, s.last_value,\n"
        "       (SELECT d.refobjid::regclass::text || '.' || quote_ident(a.attname) || ' ' || "
        "d.deptype::text\n"
        "        FROM pg_depend d\n"
        "        JOIN pg_attribute a ON a.attrelid = d.refobjid AND a.attnum = d.refobjsubid\n"
        "        WHERE d.classid = 'pg_class'::regclass AND d.objid = $1::oid AND d.deptype IN "
        "('a', 'i')\n"
        "        LIMIT 1)\n"
        "FROM pg_sequences s\n"
        "WHERE s.schemaname = $2 AND s.sequencename = $3");
}

// The check constraints are packed into one JSON array, so a domain gives one row however many
// checks it has.
QString postgresDomainQuery() {
    return QString::fromUtf8(
        "SELECT format_type(t.typbasetype, t.typtypmod), t.typnotnull, t.typdefault,\n"
        "       (SELECT array_to_json(array_agg(quote_ident(c.conname) || ' ' || "
        "pg_get_constraintdef(c.oid, true) ORDER BY c.conname))\n"
        "        FROM pg_constraint c WHERE c.contypid = t.oid AND c.contype = 'c')::text\n"
        "FROM pg_type t WHERE t.oid = $1::oid");
}

StatementParameters oidParameter(quint32 oid) {
    QList<std::optional<QString>> list;
    // The oid travels as decimal text and the queries cast it back with $1::oid.
    list.append(QString::number(oid));
    return list;
}

} // namespace

// Each engine has its own branch that returns or throws; what is left after them is PostgreSQL.
// Views, sequences and tables then differ by where their text comes from: the server, TableDDL or
// both. A session without a catalog throws before any query is sent.
QCoro::Task<QString> DatabaseSession::relationDefinition(CatalogRelation relation) {
    auto self = shared_from_this();
    // Held for the whole call, so a reload during a wait can't swap the catalog between the query
    // and the DDL built from it.
    std::shared_ptr<const Catalog> catalog = m_catalog;
    if (!catalog) {
        throw notConnected();
    }
    const DatabaseEngine engine = m_profile.engine();
    const QString word = relationWord(relation.kind);

    if (engine == DatabaseEngine::redis) {
        co_return QString();
    }
    if (engine == DatabaseEngine::mongodb) {
        // Comes from the loaded catalog without a query; an oid it does not know gives an empty
        // text.
        co_return catalog->createStatements.value(relation.oid);
    }
    if (engine == DatabaseEngine::mysql) {
        const QString sql =
            QString::fromUtf8("SHOW CREATE ") +
            (relation.kind == RelationKind::view ? QString::fromUtf8("VIEW")
                                                 : QString::fromUtf8("TABLE")) +
            u' ' + SQLQuote::qualifiedName(relation.schemaName, relation.name, SQLDialect::mysql);
        auto reading = runRead(sql, std::nullopt);
        const PGStatementResult result = co_await std::move(reading);
        if (result.rowCount == 0) {
            throw vanished(capitalised(word), quoted(relation));
        }
        // Column 0 of SHOW CREATE is the name and column 1 the statement, which comes without a
        // semicolon.
        QString text =
            CellReaders::value(result, 0, 1).value_or(QString()) + QString::fromUtf8(";\n");
        // SHOW CREATE TABLE leaves triggers out, so they are added from the catalog, each after a
        // blank line.
        for (const CatalogTrigger& trigger : catalog->triggers.value(relation.oid)) {
            text += u'\n' + trigger.definition + u'\n';
        }
        co_return text;
    }
    if (engine == DatabaseEngine::sqlite) {
        // Indexes and triggers carry their table's name in tbl_name, so one query finds them along
        // with the table. The order lets the script run from top to bottom: the table, its
        // indexes, then its triggers. Indexes that SQLite makes by itself have a NULL sql and are
        // left out. The schema name can't be a parameter, so it is quoted into the text.
        const QString sql =
            QString::fromUtf8("SELECT sql FROM ") +
            SQLiteNames::quoteIdentifier(relation.schemaName) +
            QString::fromUtf8(".sqlite_schema\nWHERE tbl_name = $1 AND sql IS NOT NULL\n"
                              "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'view' THEN 0 "
                              "WHEN 'index' THEN 1 ELSE 2 END, name");
        QList<std::optional<QString>> list;
        list.append(relation.name);
        auto reading = runRead(sql, list);
        const PGStatementResult result = co_await std::move(reading);
        QStringList statements;
        for (int64_t row = 0; row < result.rowCount; ++row) {
            if (const std::optional<QString> text = CellReaders::value(result, row, 0)) {
                statements << *text + QString::fromUtf8(";\n");
            }
        }
        if (statements.isEmpty()) {
            throw vanished(capitalised(word), quoted(relation));
        }
        co_return statements.join(u'\n');
    }
    if (engine == DatabaseEngine::mssql) {
        // Quoted twice because OBJECT_ID takes a name inside a string: dbo and v first become
        // [dbo].[v], and that text then becomes a string literal.
        const QString literal = SQLQuote::literal(
            SQLQuote::qualifiedName(relation.schemaName, relation.name, SQLDialect::mssql),
            SQLDialect::mssql);
        if (relation.kind == RelationKind::view ||
            relation.kind == RelationKind::materializedView) {
            auto reading = runRead(QString::fromUtf8("SELECT OBJECT_DEFINITION(OBJECT_ID(") +
                                       literal + QString::fromUtf8("))"),
                                   std::nullopt);
            const PGStatementResult result = co_await std::move(reading);
            const std::optional<QString> text =
                result.rowCount > 0 ? CellReaders::value(result, 0, 0) : std::nullopt;
            // The text is tested, not only the row count: for a missing object this SELECT still
            // returns one row, with NULL in it.
            if (!text) {
                throw vanished(capitalised(word), quoted(relation));
            }
            co_return trimmedLines(*text) + u'\n';
        }
        if (relation.kind == RelationKind::sequence) {
            // sys.sequences keeps these numbers as sql_variant, so they are cast to text. Forty
            // characters are enough: the widest decimal has 38 digits and a sign, which makes 39.
            auto reading =
                runRead(QString::fromUtf8("SELECT TYPE_NAME(user_type_id), CAST(start_value AS "
                                          "nvarchar(40)), CAST(minimum_value AS nvarchar(40)), "
                                          "CAST(maximum_value AS nvarchar(40)), CAST(increment AS "
                                          "nvarchar(40)), is_cycling, CAST(current_value AS "
                                          "nvarchar(40)) FROM sys.sequences WHERE object_id = "
                                          "OBJECT_ID(") +
                            literal + QString::fromUtf8(")"),
                        std::nullopt);
            const PGStatementResult result = co_await std::move(reading);
            if (result.rowCount == 0) {
                throw vanished(capitalised(word), quoted(relation));
            }
            TableDDL::Sequence facts;
            facts.type = cell(result, 0, "bigint");
            facts.start = cell(result, 1, "1");
            facts.minimum = cell(result, 2, "1");
            facts.maximum = cell(result, 3, "");
            facts.increment = cell(result, 4, "1");
            // Booleans arrive as the text "t"; a missing value or any other text counts as false.
            facts.cycles = CellReaders::value(result, 0, 5) == QString::fromUtf8("t");
            // Stays optional: unlike the cells above, a missing value gets no fallback here.
            facts.lastValue = CellReaders::value(result, 0, 6);
            co_return TableDDL::sqlServerSequence(relation, facts);
        }
        // Written from the held catalog alone; no query runs for a table.
        co_return TableDDL::sqlServerTable(relation, *catalog);
    }

    // PostgreSQL.
    if (relation.kind == RelationKind::view || relation.kind == RelationKind::materializedView) {
        auto reading = runRead(QString::fromUtf8("SELECT pg_get_viewdef($1::oid, true)"),
                               oidParameter(relation.oid));
        const PGStatementResult result = co_await std::move(reading);
        const std::optional<QString> definition =
            result.rowCount > 0 ? CellReaders::value(result, 0, 0) : std::nullopt;
        if (!definition) {
            // A dropped view, not one with an empty query.
            throw vanished(capitalised(word), quoted(relation));
        }
        // pg_get_viewdef gives only the view's query, so TableDDL::view writes the statement
        // around it.
        co_return TableDDL::view(relation, *catalog, definition);
    }
    if (relation.kind == RelationKind::sequence) {
        // The order must match $1, $2 and $3 in postgresSequenceQuery. Because the name is part of
        // the search, a sequence renamed since the catalog was loaded is also reported as gone.
        QList<std::optional<QString>> list;
        list.append(QString::number(relation.oid));
        list.append(relation.schemaName);
        list.append(relation.name);
        auto reading = runRead(postgresSequenceQuery(), list);
        const PGStatementResult result = co_await std::move(reading);
        if (result.rowCount == 0) {
            throw vanished(capitalised(word), quoted(relation));
        }
        TableDDL::Sequence facts;
        facts.type = cell(result, 0, "bigint");
        facts.start = cell(result, 1, "1");
        facts.minimum = cell(result, 2, "1");
        facts.maximum = cell(result, 3, "");
        facts.increment = cell(result, 4, "1");
        facts.cycles = CellReaders::value(result, 0, 5) == QString::fromUtf8("t");
        facts.cache = cell(result, 6, "1");
        // PostgreSQL gives NULL for a sequence that has not been used yet, so no fallback is put
        // in its place.
        facts.lastValue = CellReaders::value(result, 0, 7);
        if (const std::optional<QString> owner = CellReaders::value(result, 0, 8)) {
            // Cuts off the space and the letter: "public.t.id a" has 13 characters, and the first
            // 11 are the column. qMax keeps the length from going negative on a text shorter than
            // two.
            facts.ownedBy = owner->left(qMax<qsizetype>(0, owner->size() - 2));
            facts.isIdentity = owner->endsWith(QString::fromUtf8(" i"));
        }
        co_return TableDDL::sequence(relation, facts);
    }
    // Ordinary, partitioned and foreign tables all end up here; the columns that do not apply to a
    // kind come back NULL.
    auto reading = runRead(postgresTableExtrasQuery(), oidParameter(relation.oid));
    const PGStatementResult result = co_await std::move(reading);
    if (result.rowCount == 0) {
        throw vanished(capitalised(word), quoted(relation));
    }
    TableDDL::TableExtras extras;
    extras.unlogged = CellReaders::value(result, 0, 0) == QString::fromUtf8("t");
    extras.partitionKey = CellReaders::value(result, 0, 1);
    if (const std::optional<quint32> parent = CellReaders::optionalInt32Value(result, 0, 2)) {
        // The query gives only the parent's oid, and the name is looked up in the held catalog. A
        // parent that is not loaded there leaves partitionParent unset and is not an error.
        if (catalog->relations.contains(*parent)) {
            extras.partitionParent = quotedName(catalog->relations.value(*parent));
        }
    }
    extras.partitionBound = CellReaders::value(result, 0, 3);
    // The query turns the option arrays into JSON text, which stringArrayValue reads back into a
    // list.
    extras.options = CellReaders::stringArrayValue(result, 0, 4);
    extras.forcesRowSecurity = CellReaders::value(result, 0, 5) == QString::fromUtf8("t");
    extras.foreignServer = CellReaders::value(result, 0, 6);
    extras.foreignOptions = CellReaders::stringArrayValue(result, 0, 7);
    co_return TableDDL::postgresTable(relation, *catalog, extras);
}

// Builds the CREATE statement by kind, then adds the type's comment in one step shared by all
// kinds. An enum needs no query for its body, since its labels are in the catalog entry; the other
// kinds ask the server. Names are quoted the PostgreSQL way throughout.
QCoro::Task<QString> DatabaseSession::typeDefinition(CatalogType type) {
    auto self = shared_from_this();
    const QString name = SQLQuote::postgresIdentifier(type.schemaName) + u'.' +
                         SQLQuote::postgresIdentifier(type.name);
    QString text;
    switch (type.kind) {
    case CatalogTypeKind::enumeration: {
        QStringList labels;
        // The list order is kept because PostgreSQL sorts enum values in the order in which they
        // are declared.
        for (const QString& label : type.enumLabels) {
            labels << SQLQuote::postgresLiteral(label);
        }
        text = QString::fromUtf8("CREATE TYPE ") + name + QString::fromUtf8(" AS ENUM (") +
               labels.join(QString::fromUtf8(", ")) + QString::fromUtf8(");");
        break;
    }
    case CatalogTypeKind::domain: {
        auto reading = runRead(postgresDomainQuery(), oidParameter(type.oid));
        const PGStatementResult result = co_await std::move(reading);
        if (result.rowCount == 0) {
            throw vanished(QString::fromUtf8("Domain"), name);
        }
        // format_type includes the modifier, so a domain over numeric(10,2) keeps its precision.
        // The catalog's base type is used only if the cell has no value.
        text = QString::fromUtf8("CREATE DOMAIN ") + name + QString::fromUtf8(" AS ") +
               CellReaders::value(result, 0, 0)
                   .value_or(type.baseType.value_or(QString::fromUtf8("text")));
        // Added without quotes because the server already gives the default as expression text.
        if (const std::optional<QString> fallback = CellReaders::value(result, 0, 2)) {
            text += QString::fromUtf8("\n  DEFAULT ") + *fallback;
        }
        if (CellReaders::value(result, 0, 1) == QString::fromUtf8("t")) {
            text += QString::fromUtf8("\n  NOT NULL");
        }
        // Each entry holds a quoted name and its definition, so positive with a test on VALUE
        // becomes "CONSTRAINT positive CHECK (VALUE > 0)". Without checks the list is empty and
        // nothing is added.
        for (const QString& check : CellReaders::stringArrayValue(result, 0, 3)) {
            text += QString::fromUtf8("\n  CONSTRAINT ") + check;
        }
        text += u';';
        break;
    }
    case CatalogTypeKind::composite: {
        // A composite type's fields are stored as columns of a hidden relation, reached through
        // typrelid. attnum > 0 leaves out system columns, and dropped fields keep an entry that
        // has to be skipped.
        auto reading = runRead(
            QString::fromUtf8("SELECT quote_ident(a.attname), format_type(a.atttypid, "
                              "a.atttypmod)\nFROM pg_type t JOIN pg_attribute a ON a.attrelid = "
                              "t.typrelid\nWHERE t.oid = $1::oid AND a.attnum > 0 AND NOT "
                              "a.attisdropped\nORDER BY a.attnum"),
            oidParameter(type.oid));
        const PGStatementResult result = co_await std::move(reading);
        QStringList lines;
        for (int64_t row = 0; row < result.rowCount; ++row) {
            lines << QString::fromUtf8("  ") +
                         CellReaders::value(result, row, 0).value_or(QString()) + u' ' +
                         CellReaders::value(result, row, 1).value_or(QString());
        }
        text = QString::fromUtf8("CREATE TYPE ") + name + QString::fromUtf8(" AS (\n") +
               lines.join(QString::fromUtf8(",\n")) + QString::fromUtf8("\n);");
        break;
    }
    case CatalogTypeKind::range: {
        // The NULL modifier asks for the plain type name, since pg_range stores no modifier for
        // the subtype.
        auto reading = runRead(QString::fromUtf8("SELECT format_type(r.rngsubtype, NULL) FROM "
                                                 "pg_range r WHERE r.rngtypid = $1::oid"),
                               oidParameter(type.oid));
        const PGStatementResult result = co_await std::move(reading);
        if (result.rowCount == 0) {
            throw vanished(QString::fromUtf8("Type"), name);
        }
        text = QString::fromUtf8("CREATE TYPE ") + name +
               QString::fromUtf8(" AS RANGE (SUBTYPE = ") + cell(result, 0, "integer") +
               QString::fromUtf8(");");
        break;
    }
    }
    // The catalog name is needed because an oid is unique only within its own catalog. The result
    // is NULL for a type without a comment, and then only the closing newline is added.
    auto commenting = runRead(QString::fromUtf8("SELECT obj_description($1::oid, 'pg_type')"),
                              oidParameter(type.oid));
    const PGStatementResult comment = co_await std::move(commenting);
    if (const std::optional<QString> description =
            comment.rowCount > 0 ? CellReaders::value(comment, 0, 0) : std::nullopt) {
        text += QString::fromUtf8("\n\nCOMMENT ON ") +
                (type.kind == CatalogTypeKind::domain ? QString::fromUtf8("DOMAIN")
                                                      : QString::fromUtf8("TYPE")) +
                u' ' + name + QString::fromUtf8(" IS ") + SQLQuote::postgresLiteral(*description) +
                u';';
    }
    co_return text + u'\n';
}

// Asks the server for the routine's own text. Both branches trim it and end it with one newline,
// but they treat a missing text differently: SQL Server gets a line of explanation in its place,
// PostgreSQL an exception.
QCoro::Task<QString> DatabaseSession::functionDefinition(quint32 oid) {
    auto self = shared_from_this();
    if (m_profile.engine() == DatabaseEngine::mssql) {
        // SQL Server object ids are signed, while oid is unsigned here. The cast brings a negative
        // id back: 4294967291 becomes -5. The text is then only digits and perhaps a minus sign,
        // so it needs no quoting.
        auto reading = runRead(QString::fromUtf8("SELECT OBJECT_DEFINITION(") +
                                   QString::number(qint32(oid)) + QString::fromUtf8(")"),
                               std::nullopt);
        const PGStatementResult result = co_await std::move(reading);
        const QString text =
            (result.rowCount > 0 ? CellReaders::value(result, 0, 0) : std::nullopt)
                .value_or(QString::fromUtf8("-- A CLR routine: its code lives in its assembly."));
        co_return trimmedLines(text) + u'\n';
    }
    auto reading =
        runRead(QString::fromUtf8("SELECT pg_get_functiondef($1::oid)"), oidParameter(oid));
    const PGStatementResult result = co_await std::move(reading);
    const std::optional<QString> text =
        result.rowCount > 0 ? CellReaders::value(result, 0, 0) : std::nullopt;
    // Only the oid was passed in, so the error names the routine by its number.
    if (!text) {
        throw vanished(QString::fromUtf8("Routine"), QString::number(oid));
    }
    // pg_get_functiondef ends its text with a newline and no semicolon. Trimming first puts the
    // semicolon directly after the closing quote of the body and not on a line of its own.
    co_return trimmedLines(*text) + QString::fromUtf8(";\n");
}

} // namespace velto
