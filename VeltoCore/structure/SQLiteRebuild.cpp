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

// Plans the replacement of an SQLite table by a changed copy and yields either the full list of
// statements or a Problem, without running anything. sqliteRebuild gathers the shared inputs in a
// Rebuild, marks in Removed what the stored text must lose, and has newDefinition and rowCopyOf
// describe the new table and its rows; replaceTable, restoredObjects and foreignKeyChecks then
// write the statements. The new table is first made with the loaded column names, and the draft's
// names arrive later through ALTER TABLE. That lets old constraint, index and trigger text be
// reused as it stands, so the renames must not move ahead of it.
QString q(const QString& name) {
    return SQLQuote::identifier(name, SQLDialect::sqlite);
}

// Used both when the stored text is absent or doesn't fit the loaded columns and when a dropped
// constraint can't be found in it, so no partial list of statements gets out.
Problem cantRebuild() {
    return {Target::table(),
            QString::fromUtf8("SQLite can’t make these changes in place, and Velto can’t read "
                              "this table’s CREATE statement to rebuild it. Make them with SQL "
                              "instead."),
            false};
}

// Typographic quotes for message text; names inside SQL go through q instead.
QString quoted(const QString& name) {
    return QString::fromUtf8("“") + name + QString::fromUtf8("”");
}

// The defaults fit the common step, a statement on the table inside the transaction. The
// foreign-key checks are the ones that pass a checkFailure message.
void append(QList<Statement>& list, QString sql, Phase phase = Phase::transaction,
            Target target = Target::table(), std::optional<QString> checkFailure = std::nullopt) {
    list.append(Statement{std::move(sql), target, phase, std::move(checkFailure)});
}

// A new constraint typed with the draft's column names, written in the names the new
// table still has when it is created. Another table's referenced columns stay as typed.
QString withLoadedNames(const QString& definition, const QHash<QString, QString>& renames,
                        const QString& originalName, const QString& draftName) {
    // With no renames the draft's names and the loaded names agree, so the text goes back
    // untouched.
    if (renames.isEmpty()) {
        return definition;
    }
    const std::vector<Token> tokens = SQLLexer(definition, SQLDialect::sqlite).tokens();
    // Positions of the tokens that aren't trivia, so that looking ahead to the next token skips
    // what lies between.
    std::vector<size_t> significant;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].isTrivia()) {
            significant.push_back(i);
        }
    }
    auto text = [&](const Token& token) { return definition.mid(token.lower(), token.length()); };
    // A character offset: names that start before it are translated. Starting beyond the end makes
    // the whole text eligible until a foreign key to another table lowers it.
    qsizetype limit = definition.size() + 1;
    for (size_t k = 0; k < significant.size(); ++k) {
        if (text(tokens[significant[k]]).toUpper() != u"REFERENCES") {
            continue;
        }
        if (k + 1 < significant.size()) {
            const QString target =
                SQLiteCreateTable::unquotedName(text(tokens[significant[k + 1]])).toLower();
            // When the key refers to this same table, under its old or new name, the referenced
            // columns are renamed too and stay eligible. Otherwise translation stops at
            // REFERENCES: with id renamed to owner, FOREIGN KEY (owner) REFERENCES users (owner)
            // gets "id" in the first list and keeps owner in the second.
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
        // Moves next past the current token, so significant[next] is the first meaningful token
        // after it, or next is at the end.
        while (next < significant.size() && significant[next] <= i) {
            ++next;
        }
        const bool isName = token.isWord() || token.kind == TokenKind::quotedIdentifier;
        // A name before a parenthesis is a function or a referenced table, and one before a dot is
        // a qualifier, so neither is a column. In length(length), with a renamed column now called
        // length, just the inner word is translated.
        const bool followedByCallOrDot =
            next < significant.size() && (tokens[significant[next]].kind == TokenKind::openParen ||
                                          tokens[significant[next]].kind == TokenKind::dot);
        if (token.lower() < limit && isName && !followedByCallOrDot) {
            const auto found =
                renames.constFind(SQLiteCreateTable::unquotedName(text(token)).toLower());
            // Names are compared unquoted and lower-cased, as SQLite ignores case in them; the
            // loaded name is written back quoted.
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

// What every step of one rebuild reads.
struct Rebuild {
    // These members are references, and context points into original.sqlite, so a Rebuild is valid
    // just as long as the arguments of sqliteRebuild live.
    const TableDesign& original;
    const TableDesign& draft;
    const SQLiteColumnClasses& classes;
    const SQLiteCreateTable& parsed;
    const TableDesign::SQLiteContext& context;
    QList<ColumnDesign> sorted; ///< the loaded columns in table order, as parsed's columns
    QString qs;                 ///< the schema, quoted
    QString qt;                 ///< the table, qualified
    QString nb;                 ///< the new table's bare name
    QString nt;                 ///< the new table, qualified
};

Rebuild rebuildOf(const TableDesign& original, const TableDesign& draft,
                  const SQLiteColumnClasses& classes, const SQLiteCreateTable& parsed) {
    QList<ColumnDesign> sorted = original.columns;
    // The stored text lists its columns in table order, so after this sort sorted[i] and
    // parsed.columns[i] are the same column. newDefinition and keepsAutoincrementKey index both
    // lists with one i and depend on it.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ColumnDesign& a, const ColumnDesign& b) {
                         return a.number.value_or(0) < b.number.value_or(0);
                     });
    const QString qs = q(original.schema);
    const QString nb = QStringLiteral("velto_new_") + original.name;
    // original.sqlite is dereferenced without a test here; sqliteRebuild checks it before calling.
    return {original,
            draft,
            classes,
            parsed,
            *original.sqlite,
            std::move(sorted),
            qs,
            qs + u'.' + q(original.name),
            nb,
            qs + u'.' + q(nb)};
}

// The draft's column renames.
struct Renames {
    QHash<QString, QString> loadedNames; ///< new name, lower-cased, to the loaded name
    QSet<QString> givenUp;               ///< the loaded names given up, lower-cased
};

Renames renamesOf(const SQLiteColumnClasses& classes) {
    Renames renames;
    for (const ColumnDesign& column : classes.modified) {
        const ColumnDesign before = classes.originals.value(column.id);
        if (column.name != before.name) {
            // Renaming id to owner stores owner with the loaded name id, and adds id to the names
            // given up.
            renames.loadedNames.insert(column.name.toLower(), before.name);
            renames.givenUp.insert(before.name.toLower());
        }
    }
    return renames;
}

// A name a renamed column gives up can't be taken by a new column in the same step.
std::optional<Problem> newColumnTakingAGivenUpName(const SQLiteColumnClasses& classes,
                                                   const Renames& renames) {
    for (const ColumnDesign& column : classes.added) {
        // The CREATE TABLE would hold both columns under one name, because the old column keeps
        // its loaded name until the renames run. SQLite rejects such a duplicate.
        if (renames.givenUp.contains(column.name.toLower())) {
            return Problem{Target::column(column.id),
                           quoted(column.name) +
                               QString::fromUtf8(" is the name a renamed column is giving up. "
                                                 "Commit the rename first, then add the new "
                                                 "column."),
                           false};
        }
    }
    return std::nullopt;
}

// The parts of the stored text the new table leaves out.
struct Removed {
    // The parsed text itself is never edited, just marked by index, so marks from several drops
    // can pile up without shifting one another.
    QSet<int> constraints;         ///< table constraints by index
    QHash<int, QSet<int>> clauses; ///< column clauses by column index, then clause index
};

// A dropped CHECK, by its name in the stored text; false when the text has none of that name.
bool removeDroppedCheck(const QList<SQLiteCreateTable::Check>& checks,
                        const ConstraintDesign& constraint, Removed& removed) {
    const auto found =
        std::find_if(checks.cbegin(), checks.cend(),
                     [&](const SQLiteCreateTable::Check& c) { return c.name == constraint.name; });
    if (found == checks.cend()) {
        return false;
    }
    if (found->place.kind == SQLiteCreateTable::Check::Place::Kind::table) {
        removed.constraints.insert(found->place.constraintIndex);
    } else {
        // The subscript makes an empty set for the column when it has none yet.
        removed.clauses[found->place.columnIndex].insert(found->place.clauseIndex);
    }
    return true;
}

// A dropped key or foreign key: the table constraint over the same columns (any primary
// key), else the clause of its one column; false when the stored text has neither.
bool removeDroppedKey(const Rebuild& r, const ConstraintDesign& constraint, Removed& removed) {
    const SQLiteCreateTable& p = r.parsed;
    QStringList names;
    // The numbers are looked up among the original columns, since the stored text knows the loaded
    // names. Their order is kept, so a key over (a, b) doesn't match one written over (b, a).
    for (qint16 number : constraint.columnNumbers) {
        for (const ColumnDesign& column : r.original.columns) {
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
    for (int i = 0; i < p.constraints.size(); ++i) {
        const ParsedConstraint& c = p.constraints[i];
        // An entry already marked is passed over, so dropping two identical UNIQUE constraints
        // removes two entries rather than finding the first one twice.
        if (removed.constraints.contains(i) || c.kind != tableKind) {
            continue;
        }
        QStringList columns;
        for (const QString& name : c.columns) {
            columns << name.toLower();
        }
        // A table can have just one primary key, so its columns needn't be compared.
        if (tableKind == ParsedConstraint::Kind::primaryKey || columns == names) {
            removed.constraints.insert(i);
            return true;
        }
    }
    // A column clause covers its own column alone, so a key over several columns that matched no
    // table constraint isn't in the text.
    if (names.size() != 1) {
        return false;
    }
    const auto column =
        std::find_if(p.columns.cbegin(), p.columns.cend(), [&](const SQLiteCreateTable::Column& c) {
            return c.name.toLower() == names.first();
        });
    if (column == p.columns.cend()) {
        return false;
    }
    QSet<int>& gone = removed.clauses[int(column - p.columns.cbegin())];
    for (int k = 0; k < column->clauses.size(); ++k) {
        // Takes one clause per dropped constraint, again skipping those already marked.
        if (column->clauses[k].kind == clauseKind && !gone.contains(k)) {
            gone.insert(k);
            return true;
        }
    }
    return false;
}

// The dropped constraints, found in the stored text; false when one can't be found there.
bool removeDroppedConstraints(const Rebuild& r, Removed& removed) {
    const QList<SQLiteCreateTable::Check> checks = r.parsed.checks(r.original.name);
    for (const ConstraintDesign& constraint : r.draft.constraints) {
        // Constraints without an oid were never in the stored text; newDefinition leaves out the
        // new ones that are dropped again.
        if (!constraint.isDropped || !constraint.oid) {
            continue;
        }
        // SQLite has no exclusion constraints, so there is no text to look for.
        if (constraint.kind == ConstraintKind::exclusion) {
            return false;
        }
        const bool found = constraint.kind == ConstraintKind::check
                               ? removeDroppedCheck(checks, constraint, removed)
                               : removeDroppedKey(r, constraint, removed);
        // Going on would copy the constraint into the new table although the draft dropped it, so
        // the whole rebuild is refused.
        if (!found) {
            return false;
        }
    }
    return true;
}

// A dropped column takes the table constraints and CHECKs that use it along.
void removeWhatUsesDroppedColumns(const Rebuild& r, Removed& removed) {
    const SQLiteCreateTable& p = r.parsed;
    QSet<QString> droppedNames;
    for (const ColumnDesign& column : r.classes.dropped) {
        droppedNames.insert(column.name.toLower());
    }
    if (droppedNames.isEmpty()) {
        return;
    }
    for (int i = 0; i < p.constraints.size(); ++i) {
        const ParsedConstraint& c = p.constraints[i];
        const bool listsOne =
            std::any_of(c.columns.cbegin(), c.columns.cend(),
                        [&](const QString& name) { return droppedNames.contains(name.toLower()); });
        // One dropped column is enough to remove the whole constraint: UNIQUE (a, b) goes when b
        // is dropped, because its list would name a column that no longer exists.
        if (listsOne ||
            SQLiteCreateTable::mentionsAnyName(c.expression.value_or(QString()), droppedNames)) {
            removed.constraints.insert(i);
        }
    }
    for (int c = 0; c < p.columns.size(); ++c) {
        const QList<Clause>& clauses = p.columns[c].clauses;
        for (int k = 0; k < clauses.size(); ++k) {
            // A CHECK written on a kept column may read another one: end_day INTEGER CHECK
            // (end_day > start_day) loses its CHECK when start_day is dropped. The dropped
            // column's own clauses need no mark, since newDefinition leaves out the column
            // altogether.
            if (clauses[k].kind == Clause::Kind::check &&
                SQLiteCreateTable::mentionsAnyName(clauses[k].expression.value_or(QString()),
                                                   droppedNames)) {
                removed.clauses[c].insert(k);
            }
        }
    }
}

// A kept column as the stored text wrote it, rewritten only where the draft changed it
// (type, NOT NULL, default) or a clause of it went.
SQLiteCreateTable::Item keptColumnItem(const ColumnDesign& before, const ColumnDesign& column,
                                       const SQLiteCreateTable::Column& pc, const QSet<int>& gone) {
    QList<Clause> clauses;
    for (int k = 0; k < pc.clauses.size(); ++k) {
        if (!gone.contains(k)) {
            clauses.append(pc.clauses[k]);
        }
    }
    // While this stays false the column's body is reused character for character; once it is true
    // the body is put together again from its parts.
    bool changed = !gone.isEmpty();
    QString type = pc.type;
    if (column.type.trimmed() != before.type.trimmed()) {
        type = column.type.trimmed();
        changed = true;
    }
    if (column.isNotNull != before.isNotNull) {
        // An explicit NULL goes as well, so it can't stand beside the new NOT NULL. Clearing NOT
        // NULL adds no clause, since SQLite columns accept NULL by default.
        removeKinds(clauses, {Clause::Kind::notNull, Clause::Kind::null});
        if (column.isNotNull) {
            clauses.append(Clause{Clause::Kind::notNull, std::nullopt, QStringLiteral("NOT NULL"),
                                  std::nullopt});
        }
        changed = true;
    }
    const std::optional<QString> value = trimmedText(column.defaultExpression);
    // A default the draft cleared leaves no clause behind; a new or changed one goes to the end of
    // the clauses.
    if (column.isPlain() && value != trimmedText(before.defaultExpression)) {
        removeKinds(clauses, {Clause::Kind::defaultValue});
        if (value) {
            clauses.append(
                Clause{Clause::Kind::defaultValue, std::nullopt,
                       QStringLiteral("DEFAULT ") + defaultValueText(*value, SQLDialect::sqlite),
                       std::nullopt});
        }
        changed = true;
    }
    QString body = pc.item.body;
    if (changed) {
        // The stored qty INTEGER DEFAULT 0, made NOT NULL in the draft, becomes qty INTEGER
        // DEFAULT 0 NOT NULL. The name is the loaded one as written, because renames happen later.
        QStringList parts{pc.nameText, type};
        for (const Clause& clause : clauses) {
            parts << clause.text;
        }
        // A column without a type has an empty part, which would otherwise leave a double space.
        parts.removeAll(QString());
        body = parts.join(u' ');
    }
    return {pc.item.leading, body, pc.item.trailing};
}

// The new definition: kept columns, added columns, kept and new table constraints.
QList<SQLiteCreateTable::Item> newDefinition(const Rebuild& r, const Removed& removed,
                                             const Renames& renames) {
    const SQLiteCreateTable& p = r.parsed;
    QList<SQLiteCreateTable::Item> items;
    // Columns are collected before constraints because SQLite's grammar wants column definitions
    // first. A column the draft lacks altogether is treated like a dropped one.
    for (int i = 0; i < r.sorted.size(); ++i) {
        const ColumnDesign& before = r.sorted[i];
        const ColumnDesign* column = r.draft.column(before.id);
        if (column && !column->isDropped) {
            items.append(keptColumnItem(before, *column, p.columns[i], removed.clauses.value(i)));
        }
    }
    for (const ColumnDesign& column : r.classes.added) {
        items.append({QString(), sqliteColumnDefinition(column), QString()});
    }
    for (int i = 0; i < p.constraints.size(); ++i) {
        // Kept constraints need no translation: their text already uses the loaded names.
        if (!removed.constraints.contains(i)) {
            items.append(p.constraints[i].item);
        }
    }
    for (const ConstraintDesign& constraint : r.draft.constraints) {
        if (constraint.isNew() && !constraint.isDropped) {
            // Works on a copy, as the draft is read-only here and its definition has to be put
            // into the names the table has at creation.
            ConstraintDesign written = constraint;
            written.definition = withLoadedNames(constraint.definition, renames.loadedNames,
                                                 r.original.name, r.draft.name);
            items.append({QString(), constraintClause(written, SQLDialect::sqlite), QString()});
        }
    }
    return items;
}

// The copy of the rows: INSERT INTO new (targets) SELECT values FROM source.
struct RowCopy {
    // targets and values match by position, so they must be filled in the same order: the rowid
    // first when it is copied, then the pairs.
    QStringList targets;
    QStringList values;
    QString source;
};

// The rows to copy, with the rowid when no column already holds it; conversions read the
// old columns under their new names.
RowCopy rowCopyOf(const Rebuild& r) {
    struct Pair {
        ColumnDesign before;
        ColumnDesign column;
    };
    QList<Pair> pairs;
    QSet<QString> columnNames;
    for (const ColumnDesign& before : r.sorted) {
        columnNames.insert(before.name.toLower());
        const ColumnDesign* column = r.draft.column(before.id);
        // SQLite refuses to insert into a generated column, and it works out the values itself. A
        // column that was generated before the change isn't copied either, so it starts from its
        // default.
        if (column && !column->isDropped && !before.generated && !column->generated) {
            pairs.append({before, *column});
        }
    }
    // Added columns have no old values and don't become pairs; their names matter just for the
    // choice of rowid alias below.
    for (const ColumnDesign& column : r.classes.added) {
        columnNames.insert(column.name.toLower());
    }
    std::optional<QString> rowID;
    const bool hasIdentity = std::any_of(r.original.columns.cbegin(), r.original.columns.cend(),
                                         [](const ColumnDesign& c) { return c.identity; });
    if (!hasIdentity && r.context.rowIDName) {
        // A real column called rowid hides that alias, so the first of the three names no loaded
        // or added column uses is taken: with a column named rowid, _rowid_ is used. If all three
        // are taken, the rowids aren't copied.
        for (const char* name : {"rowid", "_rowid_", "oid"}) {
            if (!columnNames.contains(QString::fromLatin1(name))) {
                rowID = QString::fromLatin1(name);
                break;
            }
        }
    }
    RowCopy copy;
    copy.source = r.qt;
    if (rowID) {
        copy.targets << *rowID;
    }
    for (const Pair& pair : pairs) {
        // The new table still has the loaded names when the rows go in.
        copy.targets << q(pair.before.name);
    }
    const bool converts = std::any_of(pairs.cbegin(), pairs.cend(), [](const Pair& pair) {
        return trimmedText(pair.column.conversion).has_value();
    });
    // The subquery gives the old columns their draft names, so a conversion can be typed in those.
    // For price renamed to cost and converted with round(cost), the inner part reads "price" AS
    // "cost", the value is round(cost) and the target stays "price".
    if (converts) {
        QStringList inner;
        if (rowID) {
            // The rowid needs an alias of its own so that the outer SELECT can read it from the
            // subquery.
            inner << *r.context.rowIDName + QStringLiteral(" AS velto_rowid");
            copy.values << QStringLiteral("velto_rowid");
        }
        for (const Pair& pair : pairs) {
            inner << q(pair.before.name) + QStringLiteral(" AS ") + q(pair.column.name);
            // Once one column has a conversion, the others go through the subquery as well and are
            // read by their draft names.
            copy.values << trimmedText(pair.column.conversion).value_or(q(pair.column.name));
        }
        copy.source = QStringLiteral("(SELECT ") + inner.join(QStringLiteral(", ")) +
                      QStringLiteral(" FROM ") + r.qt + u')';
    } else {
        if (rowID) {
            copy.values << *r.context.rowIDName;
        }
        for (const Pair& pair : pairs) {
            copy.values << q(pair.before.name);
        }
    }
    return copy;
}

// Whether a kept column keeps an AUTOINCREMENT key, whose counter must go along.
bool keepsAutoincrementKey(const Rebuild& r, const Removed& removed) {
    for (int i = 0; i < r.sorted.size(); ++i) {
        const ColumnDesign* column = r.draft.column(r.sorted[i].id);
        if (!column || column->isDropped) {
            continue;
        }
        const QList<Clause>& clauses = r.parsed.columns[i].clauses;
        const QSet<int> gone = removed.clauses.value(i);
        for (int k = 0; k < clauses.size(); ++k) {
            // AUTOINCREMENT is the last word of a PRIMARY KEY clause in SQLite's grammar, so the
            // end of the text tells. A key marked as removed doesn't count.
            if (!gone.contains(k) && clauses[k].kind == Clause::Kind::primaryKey &&
                clauses[k].text.toUpper().endsWith(u"AUTOINCREMENT")) {
                return true;
            }
        }
    }
    return false;
}

// The new table made, filled and renamed into the old one's place.
QList<Statement> replaceTable(const Rebuild& r, const QList<SQLiteCreateTable::Item>& items,
                              const RowCopy& copy, bool carriesCounter) {
    QList<Statement> list;
    append(list, QStringLiteral("PRAGMA foreign_keys = OFF"), Phase::beforeTransaction);
    append(list, SQLiteCreateTable::createTableSQL(r.nt, items, r.parsed.options));
    // There may be nothing to copy, for instance when the kept columns are all generated and no
    // rowid is taken; an INSERT with an empty column list isn't valid SQL.
    if (!copy.targets.isEmpty()) {
        append(list, QStringLiteral("INSERT INTO ") + r.nt + QStringLiteral(" (") +
                         copy.targets.join(QStringLiteral(", ")) + QStringLiteral(")\nSELECT ") +
                         copy.values.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
                         copy.source);
    }
    if (carriesCounter) {
        const QString literal = SQLQuote::literal(r.nb, SQLDialect::sqlite);
        // Copying rows into an AUTOINCREMENT table already writes a counter for it, taken from the
        // highest rowid copied. That row is deleted so the next statement doesn't add a second
        // one.
        append(list, QStringLiteral("DELETE FROM ") + r.qs +
                         QStringLiteral(".sqlite_sequence WHERE name = ") + literal);
        // The old counter can be ahead of the rows: with 7 as the highest key and a counter of 12,
        // the next key must be 13, not 8. This has to precede DROP TABLE, which deletes the old
        // table's row from sqlite_sequence.
        append(list, QStringLiteral("INSERT INTO ") + r.qs +
                         QStringLiteral(".sqlite_sequence (name, seq) SELECT ") + literal +
                         QStringLiteral(", seq FROM ") + r.qs +
                         QStringLiteral(".sqlite_sequence WHERE name = ") +
                         SQLQuote::literal(r.original.name, SQLDialect::sqlite));
    }
    append(list, QStringLiteral("DROP TABLE ") + r.qt);
    // Legacy mode keeps SQLite from rewriting other tables' references to the new name.
    append(list, QStringLiteral("PRAGMA legacy_alter_table = ON"));
    // The name after RENAME TO goes without the schema, as SQLite's syntax takes a bare name
    // there.
    append(list, QStringLiteral("ALTER TABLE ") + r.nt + QStringLiteral(" RENAME TO ") +
                     q(r.original.name));
    // Turned off again before the draft's own renames run, so that those do carry over to whatever
    // refers to the table.
    append(list, QStringLiteral("PRAGMA legacy_alter_table = OFF"));
    return list;
}

// The kept indexes and triggers made again, then the renames, the new indexes and the
// table's own rename.
QList<Statement> restoredObjects(const Rebuild& r) {
    QList<Statement> list;
    const QSet<qint16> droppedNumbers = r.draft.droppedColumnNumbers();
    for (const IndexDesign& index : r.draft.indexes) {
        // DROP TABLE took the indexes with it. Those backing a constraint come back with the new
        // CREATE TABLE, and new ones are made further down.
        if (!index.oid || index.isDropped || index.backsConstraint) {
            continue;
        }
        const bool usesDropped =
            std::any_of(index.columnNumbers.cbegin(), index.columnNumbers.cend(),
                        [&](qint16 number) { return droppedNumbers.contains(number); });
        std::optional<QString> definition = trimmedText(index.definition);
        // An index over a dropped column can't be made again, so it goes with the column.
        if (usesDropped || !definition) {
            continue;
        }
        if (definition->endsWith(u';')) {
            definition->chop(1);
        }
        // The stored text has no schema, so the loaded one is written in to make the object in the
        // table's own database rather than the default one.
        append(list, SQLiteCreateTable::qualifyObjectName(*definition, r.original.schema),
               Phase::transaction, Target::index(index.id));
    }
    // Triggers come back before the renames because their text uses the loaded names; SQLite then
    // rewrites those names as each column is renamed.
    for (const QString& trigger : r.context.triggers) {
        append(list, SQLiteCreateTable::qualifyObjectName(trigger, r.original.schema));
    }
    list += renameStatements(r.classes.modified, r.classes.originals, r.qt, SQLDialect::sqlite);
    for (const IndexDesign& index : r.draft.indexes) {
        if (index.isNew() && !index.isDropped) {
            // Runs after the column renames so it can use the draft's names, but gets the table's
            // original name because the table is renamed last.
            append(list, sqliteCreateIndex(index, r.draft, r.original.name), Phase::transaction,
                   Target::index(index.id));
        }
    }
    if (r.draft.name != r.original.name) {
        append(list, QStringLiteral("ALTER TABLE ") + r.qt + QStringLiteral(" RENAME TO ") +
                         q(r.draft.name));
    }
    return list;
}

// The foreign-key checks of the table and of every other table that refers to it.
QList<Statement> foreignKeyChecks(const Rebuild& r) {
    QList<Statement> list;
    // Enforcement is off during the rebuild, so broken references would go unnoticed without this
    // query, which returns a row for each one. The table goes by its draft name since its rename
    // has run by then.
    append(list,
           QStringLiteral("PRAGMA ") + r.qs + QStringLiteral(".foreign_key_check(") +
               q(r.draft.name) + u')',
           Phase::transaction, Target::table(),
           QString::fromUtf8("Rows of “") + r.draft.name +
               QString::fromUtf8("” would break its foreign keys: they refer to rows that aren’t "
                                 "there."));
    for (const QString& referencing : r.context.referencedBy) {
        // A table that refers to itself was already covered by the first check.
        if (referencing == r.original.name) {
            continue;
        }
        append(list,
               QStringLiteral("PRAGMA ") + r.qs + QStringLiteral(".foreign_key_check(") +
                   q(referencing) + u')',
               Phase::transaction, Target::table(),
               QString::fromUtf8("Rows of “") + referencing +
                   QString::fromUtf8("” would no longer match the “") + r.draft.name +
                   QString::fromUtf8("” rows their foreign keys refer to."));
    }
    return list;
}

} // namespace

// The order of calls matters: the guards come before rebuildOf, which relies on them, and both
// refusals come before any statement is built. Equal column counts keep the index shared by the
// loaded and parsed columns in range.
SQLiteChange sqliteRebuild(const TableDesign& original, const TableDesign& draft,
                           const SQLiteColumnClasses& classes,
                           const std::optional<SQLiteCreateTable>& parsed) {
    // Only the stored text says what to keep.
    if (!original.sqlite || !parsed || parsed->columns.size() != original.columns.size()) {
        return cantRebuild();
    }
    const Rebuild r = rebuildOf(original, draft, classes, *parsed);
    const Renames renames = renamesOf(classes);
    if (std::optional<Problem> problem = newColumnTakingAGivenUpName(classes, renames)) {
        return *problem;
    }
    Removed removed;
    if (!removeDroppedConstraints(r, removed)) {
        return cantRebuild();
    }
    // Must follow removeDroppedConstraints, which skips entries already marked. If column b and
    // UNIQUE (a, b) are dropped together, the reverse order would mark the constraint first, and
    // the search for it would then fail and refuse the rebuild.
    removeWhatUsesDroppedColumns(r, removed);

    const QList<SQLiteCreateTable::Item> items = newDefinition(r, removed, renames);
    // The new table takes over the old name in this step, so the restored objects can be built on
    // that name right after.
    QList<Statement> list = replaceTable(r, items, rowCopyOf(r), keepsAutoincrementKey(r, removed));
    list += restoredObjects(r);
    // Checked after the renames and while still in the transaction phase, when the tables are in
    // their final form.
    list += foreignKeyChecks(r);
    // If a statement fails between the ON and the OFF in replaceTable, that OFF isn't reached, so
    // the setting is put back here as well.
    append(list, QStringLiteral("PRAGMA legacy_alter_table = OFF"), Phase::cleanup);
    // The session puts back the foreign-key setting it found (SessionStructure.cpp).
    append(list, QStringLiteral("PRAGMA foreign_keys = ON"), Phase::cleanup);
    return list;
}

} // namespace velto::StructureSQL::detail
