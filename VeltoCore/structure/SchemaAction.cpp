/*
 * Builds the text of a drop, truncate, rename or refresh statement for a schema object, in the
 * dialect of the connected engine. schemaActionStatement is the entry point: it cleans up the new
 * name, then passes the object to one builder per dialect, with PostgreSQL as the default. The
 * builders get names and keywords from SchemaObject, whose methods visit the variant it holds. The
 * code here only returns text and runs nothing; an empty string means that the chosen builder has
 * no statement for that action.
 */
#include "VeltoCore/structure/SchemaAction.h"

#include "VeltoCore/structure/StructureSQL.h"
#include "sql/SQLQuote.h"

namespace velto {

namespace {

// Merges several lambdas into one visitor, so std::visit picks the lambda by the type held. A
// variant type that no lambda accepts is a compile error, which shows where a new kind of object
// must be handled.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets `Overloaded{a, b}` take its template arguments from the lambdas, whose types can't be
// written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

QString routineKeyword(FunctionKind kind) {
    switch (kind) {
    case FunctionKind::procedure:
        return QStringLiteral("PROCEDURE");
    case FunctionKind::aggregate:
        return QStringLiteral("AGGREGATE");
    // Kinds other than procedure and aggregate are written as plain functions.
    default:
        return QStringLiteral("FUNCTION");
    }
}

// Passes both names as string literals instead of writing `db.name`, so a collection called
// `order-items` or one that matches a shell method still works. getSiblingDB makes the result
// independent of the shell's current database.
QString mongoCollection(const CatalogRelation& r) {
    return QStringLiteral("db.getSiblingDB(") +
           SQLQuote::literal(r.schemaName, SQLDialect::mongodb) +
           QStringLiteral(").getCollection(") + SQLQuote::literal(r.name, SQLDialect::mongodb) +
           u')';
}

using Kind = SchemaAction::Kind;

QString mongoStatement(Kind kind, const CatalogRelation& r, const QString& target) {
    switch (kind) {
    case Kind::drop:
        return mongoCollection(r) + QStringLiteral(".drop()");
    case Kind::truncate:
        // Removes the documents but keeps the collection and its indexes, unlike drop().
        return mongoCollection(r) + QStringLiteral(".deleteMany({})");
    case Kind::rename:
        // The new name is given without a database, so the collection stays where it is.
        return mongoCollection(r) + QStringLiteral(".renameCollection(") +
               SQLQuote::literal(target, SQLDialect::mongodb) + u')';
    case Kind::refresh:
        break;
    }
    return {};
}

QString sqlServerStatement(Kind kind, const SchemaObject& object, const QString& target) {
    constexpr SQLDialect d = SQLDialect::mssql;
    // An extension is written by its bare name, with no schema in front.
    const QString quoted = object.asExtension()
                               ? object.name()
                               : SQLQuote::qualifiedName(object.schemaName(), object.name(), d);
    switch (kind) {
    case Kind::drop:
        // keyword() would give DOMAIN for a domain, which SQL Server's DROP doesn't know, so each
        // catalog type is written as TYPE here.
        return QStringLiteral("DROP ") +
               (object.asType() ? QStringLiteral("TYPE") : object.keyword()) + u' ' + quoted;
    case Kind::truncate:
        return QStringLiteral("TRUNCATE TABLE ") + quoted;
    case Kind::rename: {
        // sp_rename takes strings: the first names the object, the second is the new name as plain
        // text. Brackets around the second would become part of the name, so target is made a
        // literal and not a quoted identifier.
        QString sql = QStringLiteral("EXEC sp_rename ") +
                      StructureSQL::sqlServerRenameObject({object.schemaName(), object.name()}) +
                      QStringLiteral(", ") + SQLQuote::literal(target, d);
        // Without the class sp_rename looks for a table, view or column of that name.
        if (object.asType()) {
            sql += QStringLiteral(", 'USERDATATYPE'");
        }
        return sql;
    }
    case Kind::refresh:
        break;
    }
    return {};
}

QString mysqlStatement(Kind kind, const SchemaObject& object, const QString& target) {
    constexpr SQLDialect d = SQLDialect::mysql;
    // MySQL names a routine without its arguments, and has no statement that renames one.
    if (const CatalogFunction* f = object.asFunction()) {
        if (kind != Kind::drop) {
            return {};
        }
        return QStringLiteral("DROP ") +
               (f->kind == FunctionKind::procedure ? QStringLiteral("PROCEDURE")
                                                   : QStringLiteral("FUNCTION")) +
               u' ' + SQLQuote::qualifiedName(f->schemaName, f->name, d);
    }
    switch (kind) {
    case Kind::drop:
        return QStringLiteral("DROP ") + object.keyword() + u' ' + object.quotedName();
    case Kind::truncate:
        return QStringLiteral("TRUNCATE TABLE ") + object.quotedName();
    // RENAME TABLE resolves an unqualified target against the current database, so a relation's
    // new name repeats its schema to keep it from moving or failing.
    case Kind::rename:
        return QStringLiteral("RENAME TABLE ") + object.quotedName() + QStringLiteral(" TO ") +
               (object.asRelation() ? SQLQuote::qualifiedName(object.schemaName(), target, d)
                                    : SQLQuote::identifier(target, d));
    case Kind::refresh:
        break;
    }
    return {};
}

QString sqliteStatement(Kind kind, const SchemaObject& object, const QString& target) {
    switch (kind) {
    case Kind::drop:
        return QStringLiteral("DROP ") + object.keyword() + u' ' + object.quotedName();
    case Kind::truncate:
        // SQLite has no TRUNCATE statement; a DELETE without a WHERE clause empties the table
        // instead.
        return QStringLiteral("DELETE FROM ") + object.quotedName();
    case Kind::rename:
        // The target takes no schema, since RENAME TO can't move a table to another database.
        return QStringLiteral("ALTER TABLE ") + object.quotedName() +
               QStringLiteral(" RENAME TO ") + SQLQuote::identifier(target, SQLDialect::sqlite);
    case Kind::refresh:
        break;
    }
    return {};
}

// The one builder that reads the cascade, restartIdentity and concurrently options; for the other
// dialects they have no effect.
QString postgresStatement(Kind kind, const SchemaObject& object, const SchemaActionOptions& o,
                          const QString& target) {
    QString sql;
    switch (kind) {
    case Kind::drop:
        sql = QStringLiteral("DROP ") + object.keyword() + u' ' + object.quotedName();
        if (o.cascade) {
            sql += QStringLiteral(" CASCADE");
        }
        break;
    case Kind::truncate:
        sql = QStringLiteral("TRUNCATE ") + object.quotedName();
        // The grammar fixes the order: RESTART IDENTITY must precede CASCADE. With both options
        // set, `users` in `public` gives `TRUNCATE public.users RESTART IDENTITY CASCADE`.
        if (o.restartIdentity) {
            sql += QStringLiteral(" RESTART IDENTITY");
        }
        if (o.cascade) {
            sql += QStringLiteral(" CASCADE");
        }
        break;
    case Kind::rename:
        sql = QStringLiteral("ALTER ") + object.keyword() + u' ' + object.quotedName() +
              QStringLiteral(" RENAME TO ") + SQLQuote::postgresIdentifier(target);
        break;
    case Kind::refresh:
        sql = QStringLiteral("REFRESH MATERIALIZED VIEW");
        // CONCURRENTLY has to stand between VIEW and the name, so the name is appended last.
        if (o.concurrently) {
            sql += QStringLiteral(" CONCURRENTLY");
        }
        sql += u' ' + object.quotedName();
        break;
    }
    return sql;
}

} // namespace

// The generic lambda compiles only if each type in the variant has a `name` field; schemaName()
// makes the same demand for its own field.
QString SchemaObject::name() const {
    return std::visit([](const auto& r) { return r.name; }, value);
}

QString SchemaObject::schemaName() const {
    return std::visit([](const auto& r) { return r.schemaName; }, value);
}

// The lower-case counterpart of keyword(), in words for people rather than for SQL. A relation's
// word comes from its label, so it may differ from its SQL keyword.
QString SchemaObject::kindName() const {
    return std::visit(
        Overloaded{
            [](const CatalogRelation& r) { return RelationKinds::label(r.kind).toLower(); },
            [](const CatalogFunction& f) {
                switch (f.kind) {
                case FunctionKind::procedure:
                    return QStringLiteral("procedure");
                case FunctionKind::aggregate:
                    return QStringLiteral("aggregate");
                default:
                    return QStringLiteral("function");
                }
            },
            [](const CatalogType& t) {
                return t.kind == CatalogTypeKind::domain ? QStringLiteral("domain")
                                                         : QStringLiteral("type");
            },
            [](const CatalogExtension&) { return QStringLiteral("extension"); },
        },
        value);
}

QString SchemaObject::keyword() const {
    return std::visit(
        Overloaded{
            [](const CatalogRelation& r) { return RelationKinds::sqlKeyword(r.kind); },
            [](const CatalogFunction& f) { return routineKeyword(f.kind); },
            [](const CatalogType& t) {
                return t.kind == CatalogTypeKind::domain ? QStringLiteral("DOMAIN")
                                                         : QStringLiteral("TYPE");
            },
            [](const CatalogExtension&) { return QStringLiteral("EXTENSION"); },
        },
        value);
}

// Returns the name in the form that can follow keyword() in a statement. A routine includes its
// arguments, because PostgreSQL tells overloads apart by them.
QString SchemaObject::quotedName() const {
    return std::visit(
        Overloaded{
            [](const CatalogRelation& r) { return schemaQualifiedName(r); },
            [](const CatalogFunction& f) {
                // PostgreSQL writes an aggregate without arguments as `name(*)`, while an ordinary
                // function without any is `name()`.
                const QString arguments = f.kind == FunctionKind::aggregate && f.arguments.isEmpty()
                                              ? QStringLiteral("*")
                                              : f.arguments;
                return SQLQuote::postgresQualifiedName(f.schemaName, f.name) + u'(' + arguments +
                       u')';
            },
            [](const CatalogType& t) {
                return SQLQuote::postgresQualifiedName(t.schemaName, t.name);
            },
            [](const CatalogExtension& e) { return SQLQuote::postgresIdentifier(e.name); },
        },
        value);
}

size_t qHash(const SchemaObject& object, size_t seed) {
    // Mixing in the variant index separates objects of different types whose own hashes agree. The
    // leading `::` is needed because this function hides the global qHash inside the namespace,
    // and an int brings no namespace of its own to search.
    seed = ::qHash(int(object.value.index()), seed);
    return std::visit([seed](const auto& r) { return qHash(r, seed); }, object.value);
}

// Strips spaces and tabs only, and never returns an empty string: a blank name becomes an
// ellipsis, so a rename statement still reads as complete. For two spaces, `orders` and a tab,
// start is 2 and end is 8, which leaves the six letters.
QString schemaRenameTarget(const QString& newName) {
    qsizetype start = 0;
    qsizetype end = newName.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(newName[start])) {
        ++start;
    }
    // Testing against start stops this loop on an all-blank name, where the first loop has already
    // moved start to the end.
    while (end > start && blank(newName[end - 1])) {
        --end;
    }
    return start == end ? QStringLiteral("…") : newName.mid(start, end - start);
}

QString schemaActionStatement(const SchemaAction& action, DatabaseEngine engine,
                              const SchemaActionOptions& options) {
    // Computed for each action, though only the rename branches use it.
    const QString target = schemaRenameTarget(options.newName);
    const SchemaObject& object = action.object;
    // Only relations have a MongoDB form. Any other object falls through to the switch, where this
    // engine has no case and gets the PostgreSQL text.
    if (engine == DatabaseEngine::mongodb) {
        if (const CatalogRelation* r = object.asRelation()) {
            return mongoStatement(action.kind, *r, target);
        }
    }
    switch (engine) {
    case DatabaseEngine::mssql:
        return sqlServerStatement(action.kind, object, target);
    case DatabaseEngine::mysql:
        return mysqlStatement(action.kind, object, target);
    case DatabaseEngine::sqlite:
        return sqliteStatement(action.kind, object, target);
    default:
        return postgresStatement(action.kind, object, options, target);
    }
}

} // namespace velto
