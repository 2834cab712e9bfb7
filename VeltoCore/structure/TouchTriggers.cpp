/*
 * Builds the trigger scripts as lists of lines, with touchTrigger choosing the builder by dialect.
 * The builders share the trigger's name and the line joining, but differ in method: MySQL and
 * PostgreSQL change the new row before it is stored, while SQLite, whose triggers can't assign to
 * NEW, updates the row a second time.
 */
#include "VeltoCore/structure/TouchTriggers.h"

#include "sql/SQLQuote.h"

#include <QStringList>

namespace velto {

namespace {

// Returns the raw name, users_touch for users. Callers quote it afterwards, so that the suffix
// falls inside the quotes.
QString triggerName(const CatalogRelation& relation) {
    return relation.name + QStringLiteral("_touch");
}

QString lines(const QStringList& list) {
    return list.join(u'\n') + u'\n';
}

} // namespace

QString sqliteTouchTrigger(const CatalogRelation& relation) {
    // SQLite takes the trigger's schema for the table's, and a trigger's body refuses
    // qualified names: the schema goes on the trigger, the table is named bare. A bare
    // trigger name would put it on a TEMP table of the same name.
    const QString table = SQLQuote::identifier(relation.name, SQLDialect::sqlite);
    // A copy of the relation under the trigger's name lets schemaQualifiedName put the table's
    // schema in front of it.
    CatalogRelation trigger = relation;
    trigger.name = triggerName(relation);
    return lines({
        QStringLiteral("CREATE TRIGGER ") + schemaQualifiedName(trigger),
        QStringLiteral("  AFTER UPDATE ON ") + table,
        QStringLiteral("  FOR EACH ROW"),
        QStringLiteral("BEGIN"),
        QStringLiteral("  UPDATE ") + table +
            QStringLiteral(" SET updated_at = CURRENT_TIMESTAMP WHERE rowid = NEW.rowid;"),
        QStringLiteral("END;"),
    });
}

// The body is a single statement, so it needs no BEGIN and END, and a client needs no DELIMITER
// change to run it.
QString mysqlTouchTrigger(const CatalogRelation& relation) {
    return lines({
        QStringLiteral("CREATE TRIGGER ") +
            SQLQuote::identifier(triggerName(relation), SQLDialect::mysql),
        QStringLiteral("  BEFORE UPDATE ON ") + quotedName(relation),
        QStringLiteral("  FOR EACH ROW"),
        QStringLiteral("  SET NEW.updated_at = CURRENT_TIMESTAMP;"),
    });
}

QString postgresTouchTrigger(const CatalogRelation& relation) {
    const QString trigger = SQLQuote::postgresIdentifier(triggerName(relation));
    const QString function = SQLQuote::postgresIdentifier(relation.schemaName) + u'.' + trigger;
    // The function has to exist before the trigger that names it. RETURN NEW matters: a BEFORE row
    // trigger that returns null makes PostgreSQL skip the update of that row. The trigger's own
    // name stays bare because PostgreSQL puts a trigger in its table's schema and accepts none in
    // CREATE TRIGGER.
    return lines({
        QStringLiteral("CREATE OR REPLACE FUNCTION ") + function +
            QStringLiteral("() RETURNS trigger"),
        QStringLiteral("LANGUAGE plpgsql AS $$"),
        QStringLiteral("BEGIN"),
        QStringLiteral("  NEW.updated_at := now();"),
        QStringLiteral("  RETURN NEW;"),
        QStringLiteral("END"),
        QStringLiteral("$$;"),
        QString(),
        QStringLiteral("CREATE TRIGGER ") + trigger,
        QStringLiteral("  BEFORE UPDATE ON ") + quotedName(relation),
        QStringLiteral("  FOR EACH ROW"),
        QStringLiteral("  EXECUTE FUNCTION ") + function + QStringLiteral("();"),
    });
}

QString touchTrigger(const CatalogRelation& relation) {
    switch (relation.dialect) {
    case SQLDialect::sqlite:
        return sqliteTouchTrigger(relation);
    case SQLDialect::mysql:
        return mysqlTouchTrigger(relation);
    // A dialect added to the enum lands here without a compiler warning, so one with its own
    // trigger syntax needs its own case.
    default:
        return postgresTouchTrigger(relation);
    }
}

} // namespace velto
