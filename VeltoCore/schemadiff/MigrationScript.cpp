/*
 * Turns a list of schema differences into an ordered migration, either as statements or as the
 * text of a PostgreSQL script. Statements are gathered from all the differences, sorted by phase
 * and, among the final drops, by what depends on what, and then freed of repeats. That list is
 * split by whether a statement has to run ahead of the transaction, and the script writer puts
 * both parts after the header and the notes. Nothing is kept between calls.
 */
#include "VeltoCore/schemadiff/SchemaDiff.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace velto::SchemaDiff {

namespace {

using Kind = SchemaDifference::ObjectKind;

// Whole objects are dropped in one phase; what uses another goes before it. A relation's
// drop takes its owned sequences with it; a function whose arguments or result use a removed
// type goes before the types, the other functions after them (a domain's check may call one),
// and an extension's objects after all of them.
int dropRank(Kind kind) {
    switch (kind) {
    case Kind::table:
    case Kind::view:
        return 0;
    case Kind::sequence:
        return 1;
    case Kind::type:
        return 3;
    case Kind::function:
        return 4;
    case Kind::extension:
        return 5;
    default:
        // The remaining kinds have no order of their own here: they share rank 0 with the
        // relations and stay in list order.
        return 0;
    }
}

// Fills the gap dropRank leaves between sequences (1) and types (3), so such a function goes
// before the types while other functions keep rank 4.
constexpr int functionUsingRemovedTypeRank = 2;

// The unquoted last part of a qualified name as the server writes it.
QString lastNamePart(const QString& qualified) {
    // A doubled quote inside a quoted name flips this twice, so the state is right again after it.
    // In "a.b"."c""d" the first dot is skipped as quoted, `start` ends up after the second one,
    // and the result is c"d.
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < qualified.size(); ++i) {
        if (qualified[i] == u'"') {
            quoted = !quoted;
        } else if (qualified[i] == u'.' && !quoted) {
            start = i + 1;
        }
    }
    QString part = qualified.mid(start);
    // A lone quote character both starts and ends the text, so the size check keeps it from being
    // taken for a quoted pair.
    if (part.size() >= 2 && part.startsWith(u'"') && part.endsWith(u'"')) {
        part = part.mid(1, part.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    }
    return part;
}

bool usesAny(const SchemaDifference& function, const QList<QRegularExpression>& typeNames) {
    // A function to be dropped exists on the target side, so its definition there is searched,
    // with the name as fallback. The match is by text alone: any mention of a type name counts as
    // use.
    const QString text = function.target.value_or(function.name);
    return std::any_of(typeNames.begin(), typeNames.end(),
                       [&](const QRegularExpression& name) { return name.match(text).hasMatch(); });
}

} // namespace

QList<MigrationStatement> migrationStatements(const QList<SchemaDifference>& differences) {
    // Points into the statements held by `differences`, which must stay unchanged until the result
    // has been copied out.
    struct Entry {
        const MigrationStatement* statement;
        int rank;
    };
    QList<QRegularExpression> removedTypes;
    for (const SchemaDifference& difference : differences) {
        if (difference.kind == Kind::type &&
            difference.change == SchemaDifference::Change::removed) {
            // The look-arounds keep a name from matching inside a longer identifier: mood is found
            // in public.mood[] but not in mood_log or my$mood. The name is escaped because it may
            // hold characters that mean something in a pattern.
            removedTypes.append(
                QRegularExpression(QStringLiteral("(?<![\\w$])") +
                                   QRegularExpression::escape(lastNamePart(difference.name)) +
                                   QStringLiteral("(?![\\w$])")));
        }
    }
    std::vector<Entry> gathered;
    for (const SchemaDifference& difference : differences) {
        int dropsRank = dropRank(difference.kind);
        if (difference.kind == Kind::function && !removedTypes.isEmpty() &&
            usesAny(difference, removedTypes)) {
            dropsRank = functionUsingRemovedTypeRank;
        }
        for (const MigrationStatement& statement : difference.statements) {
            // Rank counts only within the drops phase; 0 elsewhere leaves the order to the phase
            // and the position in the list.
            const int rank = statement.phase == MigrationStatement::Phase::drops ? dropsRank : 0;
            gathered.push_back({&statement, rank});
        }
    }
    // Has to be stable: statements of equal phase and rank keep the order of their differences
    // and, within one difference, the order of its own list.
    std::stable_sort(gathered.begin(), gathered.end(), [](const Entry& a, const Entry& b) {
        if (a.statement->phase != b.statement->phase) {
            return a.statement->phase < b.statement->phase;
        }
        return a.rank < b.rank;
    });
    QList<MigrationStatement> result;
    QSet<QString> seen;
    for (const Entry& entry : gathered) {
        // The phase is part of the key, so the same SQL in phases 0 and 15 is kept twice. Digits
        // up to the first bar keep two different pairs from sharing a key.
        const QString key =
            QString::number(rawValue(entry.statement->phase)) + u'|' + entry.statement->sql;
        if (!seen.contains(key)) {
            seen.insert(key);
            result.append(*entry.statement);
        }
    }
    return result;
}

PhasedStatements phasedStatements(const QList<SchemaDifference>& differences) {
    PhasedStatements split;
    for (const MigrationStatement& statement : migrationStatements(differences)) {
        (statement.beforeTransaction ? split.beforeTransaction : split.inTransaction)
            .append(statement);
    }
    return split;
}

QString migrationScript(const QList<SchemaDifference>& differences, const QStringList& header) {
    QStringList lines;
    for (const QString& line : header) {
        lines.append(QStringLiteral("-- ") + line);
    }
    const auto startSection = [&lines] {
        if (!lines.isEmpty()) {
            lines.append(QString());
        }
    };

    // Notes follow the order of the differences, not the phases, and appear even for a difference
    // without statements.
    QStringList notes;
    for (const SchemaDifference& difference : differences) {
        for (const QString& note : difference.notes) {
            notes.append(QStringLiteral("-- ") + difference.name + QStringLiteral(": ") + note);
        }
    }
    if (!notes.isEmpty()) {
        startSection();
        lines.append(QStringLiteral("-- Not done by this script:"));
        lines.append(notes);
    }

    const PhasedStatements split = phasedStatements(differences);
    if (!split.beforeTransaction.isEmpty()) {
        startSection();
        lines.append(QStringLiteral("-- First, each on its own (new enum values can’t be used in "
                                    "the transaction that adds them):"));
        for (const MigrationStatement& statement : split.beforeTransaction) {
            lines.append(statement.sql + u';');
        }
    }
    if (!split.inTransaction.isEmpty()) {
        startSection();
        lines.append(QStringLiteral("BEGIN;"));
        // Functions (phase 8) are created before tables (phase 9), so a body may name a table that
        // doesn't exist yet; with the check on, creating it could fail. LOCAL ends the setting
        // with the transaction.
        lines.append(QStringLiteral("SET LOCAL check_function_bodies = false;"));
        lines.append(QString());
        for (const MigrationStatement& statement : split.inTransaction) {
            lines.append(statement.sql + u';');
        }
        lines.append(QString());
        lines.append(QStringLiteral("COMMIT;"));
    }
    // With no header, notes or statements the join is empty and the script is a single line break.
    return lines.join(u'\n') + u'\n';
}

} // namespace velto::SchemaDiff
