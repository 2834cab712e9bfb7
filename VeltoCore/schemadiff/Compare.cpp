// The comparison's driver and its passes over schemas, extensions, user types, sequences
// and functions.

#include "VeltoCore/schemadiff/SchemaDiffBuilder.h"

#include "sql/SQLQuote.h"

#include <QHash>
#include <QSet>

namespace velto::SchemaDiff {

namespace detail {

// Puts text through the snapshot's canonical form, then trims its ends and turns each run of
// whitespace into one space: "BEGIN\n  x" and "BEGIN x" come out alike when the canonical form
// leaves them as they are. It serves comparison; the statements use the untouched text.
QString normalized(const QString& text) {
    return snapshot_detail::canonical(text).simplified();
}

// Defers to the snapshot code, so the diff and the snapshots share one notion of equal text. This
// overload takes values that may be absent, such as comments and owners.
bool same(const std::optional<QString>& a, const std::optional<QString>& b) {
    return snapshot_detail::same(a, b);
}

bool same(const QString& a, const QString& b) {
    return snapshot_detail::same(a, b);
}

} // namespace detail

namespace {

using Phase = MigrationStatement::Phase;
using Kind = SchemaDifference::ObjectKind;
using Change = SchemaDifference::Change;
using Risk = SchemaDifference::Risk;
// Stands between the target's value and the source's in detail lines, old first: "Version 1.1 →
// 1.2".
const QString kArrow = QStringLiteral(" → ");

QString q(const QString& name) {
    return SQLQuote::postgresIdentifier(name);
}
QString lit(const QString& text) {
    return SQLQuote::postgresLiteral(text);
}

// Pairs a statement with the phase it belongs to. The passes append in the order they find things,
// so a statement's place is carried by its phase and not by its position in a difference.
MigrationStatement in(Phase phase, QString sql) {
    return MigrationStatement{std::move(sql), phase, false};
}

// Starts a difference with its identity and leaves definitions, statements, details and risk to
// the caller. The prefix keeps objects of different kinds apart when they share a name: "type:"
// with "public.item" gives "type:public.item", while a sequence of that name gets
// "sequence:public.item".
SchemaDifference make(Kind kind, const QString& prefix, const QString& name, Change change) {
    SchemaDifference d;
    d.id = prefix + name;
    d.kind = kind;
    d.name = name;
    d.change = change;
    return d;
}

// Objects keyed by a name; the first of a repeated name counts.
template <typename T, typename Key>
QHash<QString, const T*> keyed(const QList<T>& list, Key key) {
    // The values point into the list passed in, so the map is good only while that list lives
    // unchanged. The passes build it from a snapshot's own lists and drop it when they return.
    QHash<QString, const T*> map;
    for (const T& item : list) {
        const QString name = key(item);
        if (!map.contains(name)) {
            map.insert(name, &item);
        }
    }
    return map;
}

// Display text for a type: each statement gets its semicolon here because createTypeStatements'
// results also go into the migration, where statements are added without one.
QString typeDefinition(const SchemaSnapshot::UserType& type) {
    QStringList statements = createTypeStatements(type);
    for (QString& statement : statements) {
        statement += u';';
    }
    return statements.join(u'\n');
}

// Display text only; the migration's own CREATE EXTENSION is put together in compareExtensions.
// The schema clause can be left out, as it is for an extension that is to be removed.
QString extensionDefinition(const SchemaSnapshot::Extension& extension, bool withSchema) {
    return QStringLiteral("CREATE EXTENSION ") + q(extension.name) +
           (withSchema ? QStringLiteral(" WITH SCHEMA ") + q(extension.schema) : QString()) +
           QStringLiteral(" VERSION '") + extension.version + QStringLiteral("';");
}

} // namespace

// Lists what has to change in `target` to make it match `source`: an object only in the source is
// added, one only in the target is removed. Each pass appends to the same builder, so the order of
// the calls is the order of the kinds in the result.
QList<SchemaDifference> compare(const SchemaSnapshot& source, const SchemaSnapshot& target) {
    Builder builder{source, target, {}};
    builder.compareSchemas();
    builder.compareExtensions();
    builder.compareTypes();
    builder.compareSequences();
    builder.compareFunctions();
    builder.compareTables();
    builder.compareViews();
    return builder.differences;
}

// Works in three walks, so the result holds the added schemas, then the removed ones, then those
// whose comment differs. The map's value is the schema's optional comment, the one thing compared
// for a schema on both sides.
void Builder::compareSchemas() {
    // QMap walks its names in ascending order.
    for (auto it = source.schemas.cbegin(); it != source.schemas.cend(); ++it) {
        if (target.schemas.contains(it.key())) {
            continue;
        }
        auto d = make(Kind::schema, QStringLiteral("schema:"), it.key(), Change::added);
        d.source = QStringLiteral("CREATE SCHEMA ") + q(it.key()) + u';';
        // The migration statement has no closing semicolon, unlike the display text above it. The
        // same split holds for the other kinds here.
        d.statements.append(in(Phase::schemas, QStringLiteral("CREATE SCHEMA ") + q(it.key())));
        if (it.value()) {
            d.statements.append(
                in(Phase::comments,
                   commentStatement(QStringLiteral("SCHEMA ") + q(it.key()), it.value())));
        }
        differences.append(d);
    }
    for (auto it = target.schemas.cbegin(); it != target.schemas.cend(); ++it) {
        if (source.schemas.contains(it.key())) {
            continue;
        }
        auto d = make(Kind::schema, QStringLiteral("schema:"), it.key(), Change::removed);
        d.details.append(QStringLiteral("Drops the schema and everything in it"));
        d.target = QStringLiteral("CREATE SCHEMA ") + q(it.key()) + u';';
        // CASCADE takes the tables in the schema along with it, hence the data loss risk. Without
        // it PostgreSQL refuses to drop a schema that still holds anything.
        d.statements.append(in(Phase::dropSchemas, QStringLiteral("DROP SCHEMA ") + q(it.key()) +
                                                       QStringLiteral(" CASCADE")));
        d.risk = Risk::dataLoss;
        differences.append(d);
    }
    for (auto it = source.schemas.cbegin(); it != source.schemas.cend(); ++it) {
        const auto other = target.schemas.constFind(it.key());
        // A schema the target lacks was already reported as added. That test must stay first,
        // since an end iterator has no value to compare.
        if (other == target.schemas.cend() || detail::same(it.value(), other.value())) {
            continue;
        }
        auto d = make(Kind::schema, QStringLiteral("schema:"), it.key(), Change::changed);
        d.details.append(QStringLiteral("Comment"));
        // The source's comment is handed over even when there is none, because a comment that only
        // the target has is a difference too.
        d.statements.append(
            in(Phase::comments,
               commentStatement(QStringLiteral("SCHEMA ") + q(it.key()), it.value())));
        differences.append(d);
    }
}

// Matches extensions by name alone, as a PostgreSQL database holds an extension at most once,
// whatever its schema. A different schema is therefore a change to the same extension and not a
// removal plus an addition.
void Builder::compareExtensions() {
    const auto name = [](const SchemaSnapshot::Extension& e) { return e.name; };
    const auto targets = keyed(target.extensions, name);
    const auto sources = keyed(source.extensions, name);
    for (const SchemaSnapshot::Extension& extension : source.extensions) {
        const auto other = targets.constFind(extension.name);
        if (other == targets.cend()) {
            auto d =
                make(Kind::extension, QStringLiteral("extension:"), extension.name, Change::added);
            d.source = extensionDefinition(extension, true);
            d.statements.append(
                in(Phase::extensions, QStringLiteral("CREATE EXTENSION IF NOT EXISTS ") +
                                          q(extension.name) + QStringLiteral(" WITH SCHEMA ") +
                                          q(extension.schema) + QStringLiteral(" VERSION ") +
                                          lit(extension.version)));
            differences.append(d);
            continue;
        }
        const SchemaSnapshot::Extension& old = **other;
        // The difference is prepared before anything is known to differ. The checks below add a
        // detail line for each mismatch, and an empty detail list at the end means it is thrown
        // away. A new check must add a detail, or its statement would be lost when nothing else
        // differs.
        auto d =
            make(Kind::extension, QStringLiteral("extension:"), extension.name, Change::changed);
        d.source = extensionDefinition(extension, true);
        d.target = extensionDefinition(old, true);
        if (!detail::same(extension.version, old.version)) {
            d.details.append(QStringLiteral("Version ") + old.version + kArrow + extension.version);
            d.statements.append(
                in(Phase::extensions, QStringLiteral("ALTER EXTENSION ") + q(extension.name) +
                                          QStringLiteral(" UPDATE TO ") + lit(extension.version)));
            // PostgreSQL can only update along the update scripts installed on the server, so this
            // fails when none leads from the old version to the new one.
            d.risk = Risk::mayFail;
        }
        if (!detail::same(extension.schema, old.schema)) {
            d.details.append(QStringLiteral("Schema ") + old.schema + kArrow + extension.schema);
            d.statements.append(
                in(Phase::extensions, QStringLiteral("ALTER EXTENSION ") + q(extension.name) +
                                          QStringLiteral(" SET SCHEMA ") + q(extension.schema)));
        }
        if (!d.details.isEmpty()) {
            differences.append(d);
        }
    }
    for (const SchemaSnapshot::Extension& extension : target.extensions) {
        if (sources.contains(extension.name)) {
            continue;
        }
        auto d =
            make(Kind::extension, QStringLiteral("extension:"), extension.name, Change::removed);
        d.target = extensionDefinition(extension, false);
        // There is no CASCADE, so PostgreSQL refuses the drop while objects outside the extension
        // still depend on it.
        d.statements.append(
            in(Phase::drops, QStringLiteral("DROP EXTENSION ") + q(extension.name)));
        d.risk = Risk::dataLoss;
        differences.append(d);
    }
}

// Matches types by qualified name, so equal names in two schemas stay separate. For a type on both
// sides the kind is compared first, because the checks for labels, domains and composites make
// sense only between two types of one kind.
void Builder::compareTypes() {
    using TypeKind = SchemaSnapshot::UserType::Kind;
    const auto name = [](const SchemaSnapshot::UserType& t) { return t.qualifiedName(); };
    const auto targets = keyed(target.types, name);
    const auto sources = keyed(source.types, name);
    for (const SchemaSnapshot::UserType& type : source.types) {
        const QString qualified = type.qualifiedName();
        const auto other = targets.constFind(qualified);
        if (other == targets.cend()) {
            auto d = make(Kind::type, QStringLiteral("type:"), qualified, Change::added);
            d.source = typeDefinition(type);
            const QStringList statements = createTypeStatements(type);
            for (qsizetype i = 0; i < statements.size(); ++i) {
                // Only the first statement creates the type; the rest are filed as comments. This
                // relies on createTypeStatements putting the CREATE first.
                d.statements.append(in(i == 0 ? Phase::types : Phase::comments, statements[i]));
            }
            differences.append(d);
            continue;
        }
        const SchemaSnapshot::UserType& old = **other;
        auto d = make(Kind::type, QStringLiteral("type:"), qualified, Change::changed);
        d.source = typeDefinition(type);
        d.target = typeDefinition(old);
        // PostgreSQL has no ALTER that turns one kind of type into another, so this case adds a
        // note and no statement for the kind. The comment is still compared afterwards.
        if (type.kind != old.kind) {
            d.details.append(QStringLiteral("A ") + UserTypeKinds::rawText(old.kind) +
                             QStringLiteral(" in the target, a ") +
                             UserTypeKinds::rawText(type.kind) + QStringLiteral(" in the source"));
            d.notes.append(QStringLiteral("Recreate it by hand: its kind changed."));
            d.risk = Risk::mayFail;
        } else if (type.kind == TypeKind::enumeration) {
            compareEnumLabels(type, old, d);
        } else if (type.kind == TypeKind::domain) {
            compareDomain(type, old, d);
        } else if (type.kind == TypeKind::composite) {
            compareCompositeType(type, old, d);
        } else if (!detail::same(type.baseType, old.baseType)) {
            d.details.append(QStringLiteral("Subtype ") +
                             old.baseType.value_or(QStringLiteral("?")) + kArrow +
                             type.baseType.value_or(QStringLiteral("?")));
            d.notes.append(QStringLiteral("Recreate the range type by hand."));
            d.risk = Risk::mayFail;
        }
        if (!detail::same(type.comment, old.comment)) {
            d.details.append(QStringLiteral("Comment"));
            d.statements.append(
                in(Phase::comments,
                   commentStatement(QStringLiteral("TYPE ") + qualified, type.comment)));
        }
        if (!d.details.isEmpty()) {
            differences.append(d);
        }
    }
    for (const SchemaSnapshot::UserType& type : target.types) {
        const QString qualified = type.qualifiedName();
        if (sources.contains(qualified)) {
            continue;
        }
        auto d = make(Kind::type, QStringLiteral("type:"), qualified, Change::removed);
        d.target = typeDefinition(type);
        // The keyword follows the kind because DROP DOMAIN refuses a type that isn't a domain.
        d.statements.append(
            in(Phase::drops, QStringLiteral("DROP ") +
                                 (type.kind == TypeKind::domain ? QStringLiteral("DOMAIN")
                                                                : QStringLiteral("TYPE")) +
                                 u' ' + qualified));
        d.risk = Risk::dataLoss;
        differences.append(d);
    }
}

void Builder::compareSequences() {
    const auto name = [](const SchemaSnapshot::Sequence& s) { return s.qualifiedName(); };
    const auto targets = keyed(target.sequences, name);
    const auto sources = keyed(source.sequences, name);
    for (const SchemaSnapshot::Sequence& sequence : source.sequences) {
        const QString qualified = sequence.qualifiedName();
        const QString alter = QStringLiteral("ALTER SEQUENCE ") + qualified;
        const auto other = targets.constFind(qualified);
        if (other == targets.cend()) {
            auto d = make(Kind::sequence, QStringLiteral("sequence:"), qualified, Change::added);
            d.source = createSequenceStatement(sequence) + u';';
            d.statements.append(in(Phase::sequences, createSequenceStatement(sequence)));
            // Ownership names a table column, which must exist when the statement runs. It is
            // therefore set apart from the CREATE, in the phase for constraints and indexes.
            if (sequence.ownedBy) {
                d.statements.append(in(Phase::constraintsAndIndexes,
                                       alter + QStringLiteral(" OWNED BY ") + *sequence.ownedBy));
            }
            if (sequence.comment) {
                d.statements.append(
                    in(Phase::comments, commentStatement(QStringLiteral("SEQUENCE ") + qualified,
                                                         sequence.comment)));
            }
            differences.append(d);
            continue;
        }
        const SchemaSnapshot::Sequence& old = **other;
        auto d = make(Kind::sequence, QStringLiteral("sequence:"), qualified, Change::changed);
        d.source = createSequenceStatement(sequence) + u';';
        d.target = createSequenceStatement(old) + u';';
        // Gathers one clause per differing property, so that a single ALTER SEQUENCE covers them
        // all. With increment 1 in the target and 5 in the source, and cycling only in the source,
        // the detail reads "INCREMENT BY 5, CYCLE" and the statement ends in "INCREMENT BY 5
        // CYCLE".
        QStringList clauses;
        if (!detail::same(sequence.type, old.type)) {
            clauses.append(QStringLiteral("AS ") + sequence.type);
        }
        if (!detail::same(sequence.increment, old.increment)) {
            clauses.append(QStringLiteral("INCREMENT BY ") + sequence.increment);
        }
        if (!detail::same(sequence.minimum, old.minimum)) {
            clauses.append(QStringLiteral("MINVALUE ") + sequence.minimum);
        }
        // An empty maximum adds no clause, as MAXVALUE needs a number after it.
        if (!detail::same(sequence.maximum, old.maximum) && !sequence.maximum.isEmpty()) {
            clauses.append(QStringLiteral("MAXVALUE ") + sequence.maximum);
        }
        if (!detail::same(sequence.start, old.start)) {
            clauses.append(QStringLiteral("START WITH ") + sequence.start);
        }
        if (!detail::same(sequence.cache, old.cache)) {
            clauses.append(QStringLiteral("CACHE ") + sequence.cache);
        }
        if (sequence.cycles != old.cycles) {
            clauses.append(sequence.cycles ? QStringLiteral("CYCLE") : QStringLiteral("NO CYCLE"));
        }
        if (!clauses.isEmpty()) {
            d.details.append(clauses.join(QStringLiteral(", ")));
            d.statements.append(in(Phase::sequences, alter + u' ' + clauses.join(u' ')));
        }
        // Ownership has its own statement and phase for the same reason as for a new sequence.
        // Without an owner in the source, the detail says "nothing" while the SQL says NONE, the
        // keyword that detaches a sequence from its column.
        if (!detail::same(sequence.ownedBy, old.ownedBy)) {
            d.details.append(QStringLiteral("Owned by ") +
                             sequence.ownedBy.value_or(QStringLiteral("nothing")));
            d.statements.append(in(Phase::constraintsAndIndexes,
                                   alter + QStringLiteral(" OWNED BY ") +
                                       sequence.ownedBy.value_or(QStringLiteral("NONE"))));
        }
        if (!detail::same(sequence.comment, old.comment)) {
            d.details.append(QStringLiteral("Comment"));
            d.statements.append(
                in(Phase::comments,
                   commentStatement(QStringLiteral("SEQUENCE ") + qualified, sequence.comment)));
        }
        if (!d.details.isEmpty()) {
            differences.append(d);
        }
    }
    for (const SchemaSnapshot::Sequence& sequence : target.sequences) {
        const QString qualified = sequence.qualifiedName();
        if (sources.contains(qualified)) {
            continue;
        }
        auto d = make(Kind::sequence, QStringLiteral("sequence:"), qualified, Change::removed);
        d.target = createSequenceStatement(sequence) + u';';
        // A sequence owned by a column goes with its table, whose drop comes first; the
        // drop then has nothing left to do.
        d.statements.append(
            in(Phase::drops, (sequence.ownedBy ? QStringLiteral("DROP SEQUENCE IF EXISTS ")
                                               : QStringLiteral("DROP SEQUENCE ")) +
                                 qualified));
        // The position the sequence has reached goes with it; creating it again would begin at its
        // start value.
        d.risk = Risk::dataLoss;
        differences.append(d);
    }
}

void Builder::compareFunctions() {
    // The signature is both the key and the text that DROP and COMMENT ON name. A function whose
    // signature changes thus appears as one removed and one added, not as changed.
    const auto signature = [](const SchemaSnapshot::Function& f) { return f.signature(); };
    const auto targets = keyed(target.functions, signature);
    const auto sources = keyed(source.functions, signature);
    const auto word = [](const SchemaSnapshot::Function& f) {
        return f.isProcedure ? QStringLiteral("PROCEDURE") : QStringLiteral("FUNCTION");
    };
    for (const SchemaSnapshot::Function& function : source.functions) {
        const QString name = function.signature();
        const auto other = targets.constFind(name);
        if (other == targets.cend()) {
            auto d = make(Kind::function, QStringLiteral("function:"), name, Change::added);
            d.source = function.definition;
            d.statements.append(in(Phase::functions, trimmedDefinition(function.definition)));
            if (function.comment) {
                d.statements.append(in(Phase::comments,
                                       QStringLiteral("COMMENT ON ") + word(function) + u' ' +
                                           name + QStringLiteral(" IS ") + lit(*function.comment)));
            }
            differences.append(d);
            continue;
        }
        const SchemaSnapshot::Function& old = **other;
        auto d = make(Kind::function, QStringLiteral("function:"), name, Change::changed);
        d.source = function.definition;
        d.target = old.definition;
        // Definitions that differ only in spacing count as equal, so reformatting alone causes no
        // migration.
        if (detail::normalized(function.definition) != detail::normalized(old.definition)) {
            if (!detail::same(function.result, old.result) ||
                function.isProcedure != old.isProcedure) {
                d.details.append(QStringLiteral("Returns ") +
                                 old.result.value_or(QStringLiteral("nothing")) + kArrow +
                                 function.result.value_or(QStringLiteral("nothing")));
                // PostgreSQL can't replace a function with one of another return type, or a
                // function with a procedure, so the old one has to go before the create below. The
                // keyword comes from the old object: when a function becomes a procedure, this is
                // DROP FUNCTION.
                d.statements.append(
                    in(Phase::dropViews, QStringLiteral("DROP ") + word(old) + u' ' + name));
                d.risk = Risk::mayFail;
                d.riskReason = QStringLiteral("What it returns changes, so it’s dropped and "
                                              "created again: that fails while anything uses it.");
            } else {
                d.details.append(QStringLiteral("Definition"));
            }
            // Shared by both cases: it recreates what was just dropped, or puts the new definition
            // over the old one.
            d.statements.append(in(Phase::functions, trimmedDefinition(function.definition)));
        }
        if (!detail::same(function.comment, old.comment)) {
            d.details.append(QStringLiteral("Comment"));
            d.statements.append(in(
                Phase::comments, commentStatement(word(function) + u' ' + name, function.comment)));
        }
        if (!d.details.isEmpty()) {
            differences.append(d);
        }
    }
    for (const SchemaSnapshot::Function& function : target.functions) {
        const QString name = function.signature();
        if (sources.contains(name)) {
            continue;
        }
        auto d = make(Kind::function, QStringLiteral("function:"), name, Change::removed);
        d.target = function.definition;
        d.statements.append(
            in(Phase::drops, QStringLiteral("DROP ") + word(function) + u' ' + name));
        // A function holds no rows, so this is a risk of failing and not of losing data. Without
        // CASCADE, PostgreSQL refuses the drop while something depends on the function.
        d.risk = Risk::mayFail;
        d.riskReason =
            QStringLiteral("Fails while a view, default, constraint or trigger still uses it.");
        differences.append(d);
    }
}

} // namespace velto::SchemaDiff
