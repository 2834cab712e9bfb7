// SQLite's table rebuild: a new table written from the stored CREATE TABLE text (every
// untouched column, clause, constraint, comment and option as the user wrote it), the rows
// copied with their rowids, the old table dropped and the new one given its name, then the
// indexes, triggers, renames and foreign-key checks.

#include "VeltoCore/structure/SQLiteRebuild.h"

#include "sql/SQLLexer.h"
#include "sql/SQLQuote.h"

#include <QSet>

#include <algorithm>

namespace velto::StructureSQL::detail {

namespace {

using Target = Statement::Target;
using Phase = Statement::Phase;
using Clause = SQLiteCreateTable::Clause;
using ParsedConstraint = SQLiteCreateTable::Constraint;

QString q(const QString& name) {
    return SQLQuote::identifier(name, SQLDialect::sqlite);
}

Problem cantRebuild() {
    return {Target::table(),
            QString::fromUtf8("SQLite can’t make these changes in place, and Velto can’t read "
                              "this table’s CREATE statement to rebuild it. Make them with SQL "
                              "instead."),
            false};
}

QString quoted(const QString& name) {
    return QString::fromUtf8("“") + name + QString::fromUtf8("”");
}

void append(QList<Statement>& list, QString sql, Phase phase = Phase::transaction,
            Target target = Target::table(), std::optional<QString> checkFailure = std::nullopt) {
    list.append(Statement{std::move(sql), target, phase, std::move(checkFailure)});
}

// A new constraint typed with the draft's column names, written in the names the new
// table still has when it is created. Another table's referenced columns stay as typed.
QString withLoadedNames(const QString& definition, const QHash<QString, QString>& renames,
                        const QString& originalName, const QString& draftName) {
    if (renames.isEmpty()) {
        return definition;
    }
    const std::vector<Token> tokens = SQLLexer(definition, SQLDialect::sqlite).tokens();
    std::vector<size_t> significant;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].isTrivia()) {
            significant.push_back(i);
        }
    }
    auto text = [&](const Token& token) { return definition.mid(token.lower(), token.length()); };
    qsizetype limit = definition.size() + 1;
    for (size_t k = 0; k < significant.size(); ++k) {
        if (text(tokens[significant[k]]).toUpper() != u"REFERENCES") {
            continue;
        }
        if (k + 1 < significant.size()) {
            const QString target =
                SQLiteCreateTable::unquotedName(text(tokens[significant[k + 1]])).toLower();
            if (target != originalName.toLower() && target != draftName.toLower()) {
                limit = tokens[significant[k]].lower();
            }
        }
        break;
    }
    QString written;
    size_t next = 0; // position in `significant` of the first one after the current token
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        while (next < significant.size() && significant[next] <= i) {
            ++next;
        }
        const bool isName = token.isWord() || token.kind == TokenKind::quotedIdentifier;
        const bool followedByCallOrDot =
            next < significant.size() && (tokens[significant[next]].kind == TokenKind::openParen ||
                                          tokens[significant[next]].kind == TokenKind::dot);
        if (token.lower() < limit && isName && !followedByCallOrDot) {
            const auto found =
                renames.constFind(SQLiteCreateTable::unquotedName(text(token)).toLower());
            if (found != renames.cend()) {
                written += q(*found);
                continue;
            }
        }
        written += text(token);
    }
    return written;
}

void removeKinds(QList<Clause>& clauses, std::initializer_list<Clause::Kind> kinds) {
    clauses.removeIf([&](const Clause& c) {
        return std::find(kinds.begin(), kinds.end(), c.kind) != kinds.end();
    });
}

} // namespace

SQLiteChange sqliteRebuild(const TableDesign& original, const TableDesign& draft,
                           const SQLiteColumnClasses& classes,
                           const std::optional<SQLiteCreateTable>& parsed) {
    // 1. Only the stored text says what to keep.
    if (!original.sqlite || !parsed || parsed->columns.size() != original.columns.size()) {
        return cantRebuild();
    }
    const SQLiteCreateTable& p = *parsed;
    const TableDesign::SQLiteContext& context = *original.sqlite;
    const QString qs = q(original.schema);
    const QString qt = qs + u'.' + q(original.name);
    const QString nb = QStringLiteral("velto_new_") + original.name;
    const QString nt = qs + u'.' + q(nb);

    QList<ColumnDesign> sorted = original.columns;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ColumnDesign& a, const ColumnDesign& b) {
                         return a.number.value_or(0) < b.number.value_or(0);
                     });

    // 2. A name a renamed column gives up can't be taken by a new column in the same step.
    QHash<QString, QString> renames;
    QSet<QString> givenUp;
    for (const ColumnDesign& column : classes.modified) {
        const ColumnDesign before = classes.originals.value(column.id);
        if (column.name != before.name) {
            renames.insert(column.name.toLower(), before.name);
            givenUp.insert(before.name.toLower());
        }
    }
    for (const ColumnDesign& column : classes.added) {
        if (givenUp.contains(column.name.toLower())) {
            return Problem{Target::column(column.id),
                           quoted(column.name) +
                               QString::fromUtf8(" is the name a renamed column is giving up. "
                                                 "Commit the rename first, then add the new "
                                                 "column."),
                           false};
        }
    }

    // 3. Set-up.
    QSet<int> removedConstraints;
    QHash<int, QSet<int>> removedClauses;
    const QList<SQLiteCreateTable::Check> checks = p.checks(original.name);

    // 4. Dropped constraints, found in the stored text.
    for (const ConstraintDesign& constraint : draft.constraints) {
        if (!constraint.isDropped || !constraint.oid) {
            continue;
        }
        if (constraint.kind == ConstraintKind::exclusion) {
            return cantRebuild();
        }
        if (constraint.kind == ConstraintKind::check) {
            const auto found = std::find_if(
                checks.cbegin(), checks.cend(),
                [&](const SQLiteCreateTable::Check& c) { return c.name == constraint.name; });
            if (found == checks.cend()) {
                return cantRebuild();
            }
            if (found->place.kind == SQLiteCreateTable::Check::Place::Kind::table) {
                removedConstraints.insert(found->place.constraintIndex);
            } else {
                removedClauses[found->place.columnIndex].insert(found->place.clauseIndex);
            }
            continue;
        }
        QStringList names;
        for (qint16 number : constraint.columnNumbers) {
            for (const ColumnDesign& column : original.columns) {
                if (column.number == number) {
                    names << column.name.toLower();
                    break;
                }
            }
        }
        ParsedConstraint::Kind tableKind = ParsedConstraint::Kind::primaryKey;
        Clause::Kind clauseKind = Clause::Kind::primaryKey;
        if (constraint.kind == ConstraintKind::unique) {
            tableKind = ParsedConstraint::Kind::unique;
            clauseKind = Clause::Kind::unique;
        } else if (constraint.kind == ConstraintKind::foreignKey) {
            tableKind = ParsedConstraint::Kind::foreignKey;
            clauseKind = Clause::Kind::references;
        }
        bool removed = false;
        for (int i = 0; i < p.constraints.size() && !removed; ++i) {
            const ParsedConstraint& c = p.constraints[i];
            if (removedConstraints.contains(i) || c.kind != tableKind) {
                continue;
            }
            QStringList columns;
            for (const QString& name : c.columns) {
                columns << name.toLower();
            }
            if (tableKind == ParsedConstraint::Kind::primaryKey || columns == names) {
                removedConstraints.insert(i);
                removed = true;
            }
        }
        if (removed) {
            continue;
        }
        if (names.size() != 1) {
            return cantRebuild();
        }
        const auto column = std::find_if(
            p.columns.cbegin(), p.columns.cend(),
            [&](const SQLiteCreateTable::Column& c) { return c.name.toLower() == names.first(); });
        if (column == p.columns.cend()) {
            return cantRebuild();
        }
        const int c = int(column - p.columns.cbegin());
        QSet<int>& gone = removedClauses[c];
        bool found = false;
        for (int k = 0; k < column->clauses.size() && !found; ++k) {
            if (column->clauses[k].kind == clauseKind && !gone.contains(k)) {
                gone.insert(k);
                found = true;
            }
        }
        if (!found) {
            return cantRebuild();
        }
    }

    // 5. A dropped column takes the table constraints and CHECKs that use it along.
    QSet<QString> droppedNames;
    for (const ColumnDesign& column : classes.dropped) {
        droppedNames.insert(column.name.toLower());
    }
    if (!droppedNames.isEmpty()) {
        for (int i = 0; i < p.constraints.size(); ++i) {
            const ParsedConstraint& c = p.constraints[i];
            const bool listsOne =
                std::any_of(c.columns.cbegin(), c.columns.cend(), [&](const QString& name) {
                    return droppedNames.contains(name.toLower());
                });
            if (listsOne || SQLiteCreateTable::mentionsAnyName(c.expression.value_or(QString()),
                                                               droppedNames)) {
                removedConstraints.insert(i);
            }
        }
        for (int c = 0; c < p.columns.size(); ++c) {
            const QList<Clause>& clauses = p.columns[c].clauses;
            for (int k = 0; k < clauses.size(); ++k) {
                if (clauses[k].kind == Clause::Kind::check &&
                    SQLiteCreateTable::mentionsAnyName(clauses[k].expression.value_or(QString()),
                                                       droppedNames)) {
                    removedClauses[c].insert(k);
                }
            }
        }
    }

    // 6. The new definition: kept columns, added columns, kept and new table constraints.
    QList<SQLiteCreateTable::Item> items;
    for (int i = 0; i < sorted.size(); ++i) {
        const ColumnDesign& before = sorted[i];
        const ColumnDesign* column = draft.column(before.id);
        if (!column || column->isDropped) {
            continue;
        }
        const SQLiteCreateTable::Column& pc = p.columns[i];
        const QSet<int> gone = removedClauses.value(i);
        QList<Clause> clauses;
        for (int k = 0; k < pc.clauses.size(); ++k) {
            if (!gone.contains(k)) {
                clauses.append(pc.clauses[k]);
            }
        }
        bool changed = !gone.isEmpty();
        QString type = pc.type;
        if (column->type.trimmed() != before.type.trimmed()) {
            type = column->type.trimmed();
            changed = true;
        }
        if (column->isNotNull != before.isNotNull) {
            removeKinds(clauses, {Clause::Kind::notNull, Clause::Kind::null});
            if (column->isNotNull) {
                clauses.append(Clause{Clause::Kind::notNull, std::nullopt,
                                      QStringLiteral("NOT NULL"), std::nullopt});
            }
            changed = true;
        }
        const std::optional<QString> value = trimmedText(column->defaultExpression);
        if (column->isPlain() && value != trimmedText(before.defaultExpression)) {
            removeKinds(clauses, {Clause::Kind::defaultValue});
            if (value) {
                clauses.append(Clause{Clause::Kind::defaultValue, std::nullopt,
                                      QStringLiteral("DEFAULT ") +
                                          defaultValueText(*value, SQLDialect::sqlite),
                                      std::nullopt});
            }
            changed = true;
        }
        QString body = pc.item.body;
        if (changed) {
            QStringList parts{pc.nameText, type};
            for (const Clause& clause : clauses) {
                parts << clause.text;
            }
            parts.removeAll(QString());
            body = parts.join(u' ');
        }
        items.append({pc.item.leading, body, pc.item.trailing});
    }
    for (const ColumnDesign& column : classes.added) {
        items.append({QString(), sqliteColumnDefinition(column), QString()});
    }
    for (int i = 0; i < p.constraints.size(); ++i) {
        if (!removedConstraints.contains(i)) {
            items.append(p.constraints[i].item);
        }
    }
    for (const ConstraintDesign& constraint : draft.constraints) {
        if (constraint.isNew() && !constraint.isDropped) {
            ConstraintDesign written = constraint;
            written.definition =
                withLoadedNames(constraint.definition, renames, original.name, draft.name);
            items.append({QString(), constraintClause(written, SQLDialect::sqlite), QString()});
        }
    }

    // 7. The rows to copy, with the rowid when no column already holds it.
    struct Pair {
        ColumnDesign before;
        ColumnDesign column;
    };
    QList<Pair> pairs;
    QSet<QString> columnNames;
    for (const ColumnDesign& before : sorted) {
        columnNames.insert(before.name.toLower());
        const ColumnDesign* column = draft.column(before.id);
        if (column && !column->isDropped && !before.generated && !column->generated) {
            pairs.append({before, *column});
        }
    }
    for (const ColumnDesign& column : classes.added) {
        columnNames.insert(column.name.toLower());
    }
    std::optional<QString> rowID;
    const bool hasIdentity = std::any_of(original.columns.cbegin(), original.columns.cend(),
                                         [](const ColumnDesign& c) { return c.identity; });
    if (!hasIdentity && context.rowIDName) {
        for (const char* name : {"rowid", "_rowid_", "oid"}) {
            if (!columnNames.contains(QString::fromLatin1(name))) {
                rowID = QString::fromLatin1(name);
                break;
            }
        }
    }
    QStringList targets;
    QStringList values;
    QString source = qt;
    if (rowID) {
        targets << *rowID;
    }
    for (const Pair& pair : pairs) {
        targets << q(pair.before.name);
    }
    const bool converts = std::any_of(pairs.cbegin(), pairs.cend(), [](const Pair& pair) {
        return trimmedText(pair.column.conversion).has_value();
    });
    if (converts) {
        QStringList inner;
        if (rowID) {
            inner << *context.rowIDName + QStringLiteral(" AS velto_rowid");
            values << QStringLiteral("velto_rowid");
        }
        for (const Pair& pair : pairs) {
            inner << q(pair.before.name) + QStringLiteral(" AS ") + q(pair.column.name);
            values << trimmedText(pair.column.conversion).value_or(q(pair.column.name));
        }
        source = QStringLiteral("(SELECT ") + inner.join(QStringLiteral(", ")) +
                 QStringLiteral(" FROM ") + qt + u')';
    } else {
        if (rowID) {
            values << *context.rowIDName;
        }
        for (const Pair& pair : pairs) {
            values << q(pair.before.name);
        }
    }

    // 8. An AUTOINCREMENT key keeps its counter.
    bool carriesCounter = false;
    for (int i = 0; i < sorted.size() && !carriesCounter; ++i) {
        const ColumnDesign* column = draft.column(sorted[i].id);
        if (!column || column->isDropped) {
            continue;
        }
        const QList<Clause>& clauses = p.columns[i].clauses;
        const QSet<int> gone = removedClauses.value(i);
        for (int k = 0; k < clauses.size(); ++k) {
            if (!gone.contains(k) && clauses[k].kind == Clause::Kind::primaryKey &&
                clauses[k].text.toUpper().endsWith(u"AUTOINCREMENT")) {
                carriesCounter = true;
            }
        }
    }

    // 9. The statements.
    QList<Statement> list;
    append(list, QStringLiteral("PRAGMA foreign_keys = OFF"), Phase::beforeTransaction);
    append(list, SQLiteCreateTable::createTableSQL(nt, items, p.options));
    if (!targets.isEmpty()) {
        append(list, QStringLiteral("INSERT INTO ") + nt + QStringLiteral(" (") +
                         targets.join(QStringLiteral(", ")) + QStringLiteral(")\nSELECT ") +
                         values.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") + source);
    }
    if (carriesCounter) {
        const QString literal = SQLQuote::literal(nb, SQLDialect::sqlite);
        append(list, QStringLiteral("DELETE FROM ") + qs +
                         QStringLiteral(".sqlite_sequence WHERE name = ") + literal);
        append(list, QStringLiteral("INSERT INTO ") + qs +
                         QStringLiteral(".sqlite_sequence (name, seq) SELECT ") + literal +
                         QStringLiteral(", seq FROM ") + qs +
                         QStringLiteral(".sqlite_sequence WHERE name = ") +
                         SQLQuote::literal(original.name, SQLDialect::sqlite));
    }
    append(list, QStringLiteral("DROP TABLE ") + qt);
    // Legacy mode keeps SQLite from rewriting other tables' references to the new name.
    append(list, QStringLiteral("PRAGMA legacy_alter_table = ON"));
    append(list,
           QStringLiteral("ALTER TABLE ") + nt + QStringLiteral(" RENAME TO ") + q(original.name));
    append(list, QStringLiteral("PRAGMA legacy_alter_table = OFF"));

    const QSet<qint16> droppedNumbers = draft.droppedColumnNumbers();
    for (const IndexDesign& index : draft.indexes) {
        if (!index.oid || index.isDropped || index.backsConstraint) {
            continue;
        }
        const bool usesDropped =
            std::any_of(index.columnNumbers.cbegin(), index.columnNumbers.cend(),
                        [&](qint16 number) { return droppedNumbers.contains(number); });
        std::optional<QString> definition = trimmedText(index.definition);
        if (usesDropped || !definition) {
            continue;
        }
        if (definition->endsWith(u';')) {
            definition->chop(1);
        }
        append(list, SQLiteCreateTable::qualifyObjectName(*definition, original.schema),
               Phase::transaction, Target::index(index.id));
    }
    for (const QString& trigger : context.triggers) {
        append(list, SQLiteCreateTable::qualifyObjectName(trigger, original.schema));
    }
    list += renameStatements(classes.modified, classes.originals, qt, SQLDialect::sqlite);
    for (const IndexDesign& index : draft.indexes) {
        if (index.isNew() && !index.isDropped) {
            append(list, sqliteCreateIndex(index, draft, original.name), Phase::transaction,
                   Target::index(index.id));
        }
    }
    if (draft.name != original.name) {
        append(list,
               QStringLiteral("ALTER TABLE ") + qt + QStringLiteral(" RENAME TO ") + q(draft.name));
    }
    append(list,
           QStringLiteral("PRAGMA ") + qs + QStringLiteral(".foreign_key_check(") + q(draft.name) +
               u')',
           Phase::transaction, Target::table(),
           QString::fromUtf8("Rows of “") + draft.name +
               QString::fromUtf8("” would break its foreign keys: they refer to rows that aren’t "
                                 "there."));
    for (const QString& referencing : context.referencedBy) {
        if (referencing == original.name) {
            continue;
        }
        append(list,
               QStringLiteral("PRAGMA ") + qs + QStringLiteral(".foreign_key_check(") +
                   q(referencing) + u')',
               Phase::transaction, Target::table(),
               QString::fromUtf8("Rows of “") + referencing +
                   QString::fromUtf8("” would no longer match the “") + draft.name +
                   QString::fromUtf8("” rows their foreign keys refer to."));
    }
    append(list, QStringLiteral("PRAGMA legacy_alter_table = OFF"), Phase::cleanup);
    // The session puts back the foreign-key setting it found (SessionStructure.cpp).
    append(list, QStringLiteral("PRAGMA foreign_keys = ON"), Phase::cleanup);
    return list;
}

} // namespace velto::StructureSQL::detail
