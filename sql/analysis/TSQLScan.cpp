/*
 * Cuts SQL Server text into words, groups the words into commands, and judges from those what kind
 * of work the text does, whether it wipes data, and whether a read-only connection refuses it. The
 * constructor does all the cutting, with the helpers above it deciding where a command begins. The
 * static tests then see one command at a time, so a change to the cutting changes their answers
 * too. The StatementClassifier functions build a fresh scan per call and combine those tests.
 * Matching goes by keyword rather than by grammar, and a target that can't be found counts as a
 * lasting one.
 */
#include "sql/analysis/TSQLScan.h"

#include "sql/analysis/StatementClassifier.h"
#include "sql/analysis/detail/Tokens.h"

#include <QSet>

namespace velto {

namespace {

using analysis::Tok;
using analysis::TokenKind;
using Kind = StatementClassification::Kind;

// Keywords and variables count as names, so the word after DROP in “DROP TABLE t” is found as
// “TABLE”, and “UPDATE @t” yields “@t”.
bool isNamePart(TokenKind kind) {
    return kind == TokenKind::identifier || kind == TokenKind::keyword ||
           kind == TokenKind::quotedIdentifier || kind == TokenKind::variable;
}

// Drops the first and last character of a quoted name, so [my table] and "my table" both give: my
// table. Quotes must go here because isTemporary looks at the first character and [#t] has to
// match there.
QString namePart(const QString& text, const Tok& tok) {
    QString s = analysis::textOf(text, tok);
    if (tok.kind == TokenKind::quotedIdentifier) {
        s = s.mid(1, s.size() - 2);
    }
    return s;
}

// Words that may open a command. Being listed is not enough, as continues can still keep the word
// in the command already open. Entries must be upper case, because they are compared with
// upper-cased words.
const QSet<QString>& startingWords() {
    static const QSet<QString> set = {
        "SELECT",    "INSERT",     "UPDATE",  "DELETE",     "MERGE",    "CREATE",   "ALTER",
        "DROP",      "TRUNCATE",   "GRANT",   "REVOKE",     "DENY",     "EXEC",     "EXECUTE",
        "BULK",      "BACKUP",     "RESTORE", "DBCC",       "KILL",     "SHUTDOWN", "RECONFIGURE",
        "WRITETEXT", "UPDATETEXT", "DECLARE", "SET",        "PRINT",    "IF",       "ELSE",
        "WHILE",     "BEGIN",      "END",     "COMMIT",     "ROLLBACK", "SAVE",     "USE",
        "RETURN",    "WITH",       "THROW",   "RAISERROR",  "WAITFOR",  "ENABLE",   "DISABLE",
        "OPEN",      "FETCH",      "CLOSE",   "DEALLOCATE", "GOTO",     "BREAK",    "CONTINUE"};
    return set;
}

bool isModuleHead(const TSQLScan::Command& c) {
    if (c.verb != QLatin1String("CREATE") && c.verb != QLatin1String("ALTER")) {
        return false;
    }
    static const QSet<QString> modules = {"PROC", "PROCEDURE", "FUNCTION", "TRIGGER", "VIEW"};
    // Four words are enough to reach the object type in the longest head, “CREATE OR ALTER
    // PROCEDURE”, where it stands at index 3.
    for (qsizetype i = 0; i < c.words.size() && i < 4; ++i) {
        if (modules.contains(c.words.at(i).word)) {
            return true;
        }
    }
    return false;
}

// Decides whether statement word w belongs to the open command c instead of starting a new one; p
// is the word just before w, or null at the start of the text. The tests run in order and the
// first match wins, so moving one can change how a batch is cut.
bool continues(const TSQLScan::Command& c, const TSQLScan::Word& w, const TSQLScan::Word* p) {
    const QString& v = c.verb;
    // A module's body belongs to its CREATE or ALTER, and a word inside parentheses, such as the
    // SELECT in “WHERE id IN (SELECT …)”, is part of the command around it.
    if (isModuleHead(c) || w.depth > 0) {
        return true;
    }
    // In SET NOCOUNT ON, SET XACT_ABORT OFF and the like, the value ends the command: the next
    // statement word begins a command of its own (ON would otherwise join it, and SELECT would
    // continue the SET).
    if (v == QLatin1String("SET") && p &&
        (p->word == QLatin1String("ON") || p->word == QLatin1String("OFF"))) {
        return false;
    }
    // Permission names are statement words themselves: in “GRANT SELECT, INSERT ON t TO u” neither
    // SELECT nor INSERT runs anything.
    if (v == QLatin1String("GRANT") || v == QLatin1String("REVOKE") || v == QLatin1String("DENY")) {
        return true;
    }
    // After these words a statement word is a clause: “ON DELETE CASCADE”, “THEN UPDATE” in a
    // MERGE, “CURSOR FOR SELECT”. ON is in the list, which is why the SET test has to come first.
    static const QSet<QString> joiners = {"ON",  "FOR",   "THEN",    "OUTPUT", "WITH",
                                          "NOT", "AFTER", "INSTEAD", "OF"};
    if (p && joiners.contains(p->word)) {
        return true;
    }
    // Without this, “UPDATE t SET a = 1 WHERE id = 2” would be cut at SET, the WHERE would land in
    // the second command, and reasonOf would report an UPDATE of every row.
    if (w.word == QLatin1String("SET") && v == QLatin1String("UPDATE")) {
        return true;
    }
    // Covers “INSERT INTO t SELECT …” and the SELECT after a WITH list. Other verbs after WITH are
    // not joined: “WITH x AS (…) DELETE FROM x” becomes a WITH and a DELETE, and the DELETE is
    // judged on its own.
    if (w.word == QLatin1String("SELECT") &&
        (v == QLatin1String("INSERT") || v == QLatin1String("DECLARE") ||
         v == QLatin1String("SET") || v == QLatin1String("WITH"))) {
        return true;
    }
    // Commas leave no word behind, so the list “DELETE, UPDATE” arrives here as two neighbours.
    if (w.word == QLatin1String("UPDATE") && p && p->word == QLatin1String("DELETE")) {
        return true;
    }
    // Keeps “ALTER TABLE t DROP COLUMN c” whole. reasonOf looks for that DROP among the ALTER's
    // words, and as a command of its own it would be taken for the dropping of an object.
    if ((w.word == QLatin1String("ADD") || w.word == QLatin1String("DROP") ||
         w.word == QLatin1String("ALTER")) &&
        v == QLatin1String("ALTER")) {
        return true;
    }
    return false;
}

bool isDMLVerb(const QString& v) {
    static const QSet<QString> set = {"INSERT", "UPDATE",    "DELETE",    "MERGE",
                                      "BULK",   "WRITETEXT", "UPDATETEXT"};
    return set.contains(v);
}

// Wider than the list in changesSchema by ENABLE and DISABLE, so a text starting with either is
// classed as a schema change, while writes refuses them through its own admin list.
bool isSchemaVerb(const QString& v) {
    static const QSet<QString> set = {"CREATE", "ALTER", "DROP",   "TRUNCATE", "GRANT",
                                      "REVOKE", "DENY",  "ENABLE", "DISABLE"};
    return set.contains(v);
}

// Gives the warning for a command that destroys data wholesale, or nothing. An empty target is not
// temporary, so a command whose target can't be read still gets its warning.
std::optional<QString> reasonOf(const TSQLScan::Command& c) {
    const QString target = TSQLScan::target(c);
    const bool temporary = TSQLScan::isTemporary(target);
    const QString firstNext = c.words.isEmpty() ? QString() : c.words.first().next;
    if (c.verb == QLatin1String("DROP") && !temporary) {
        return StatementClassifier::dropReason(firstNext);
    }
    if (c.verb == QLatin1String("TRUNCATE") && !temporary) {
        return QStringLiteral("TRUNCATE deletes every row.");
    }
    if (c.verb == QLatin1String("ALTER") && firstNext.toUpper() == QLatin1String("TABLE")) {
        for (const TSQLScan::Word& w : c.words) {
            if (w.depth == 0 && w.word == QLatin1String("DROP")) {
                const QString next = w.next.toUpper();
                // Dropping a constraint or a period leaves the columns in place, so the loop goes
                // on: “DROP CONSTRAINT ck” gives no reason, “DROP COLUMN c” does.
                if (next != QLatin1String("CONSTRAINT") && next != QLatin1String("PERIOD")) {
                    return QStringLiteral(
                        "ALTER TABLE … DROP COLUMN permanently removes the column and its data.");
                }
            }
        }
        return std::nullopt;
    }
    if ((c.verb == QLatin1String("DELETE") || c.verb == QLatin1String("UPDATE")) && !temporary) {
        for (const TSQLScan::Word& w : c.words) {
            // WHERE and TOP count at depth 0 alone. In “UPDATE t SET a = (SELECT b FROM s WHERE
            // s.id = 1)” the WHERE has depth 1 and limits the subquery, not the rows updated, so
            // the warning stands.
            if ((w.depth == 0 &&
                 (w.word == QLatin1String("WHERE") || w.word == QLatin1String("TOP"))) ||
                w.word == QLatin1String("CURRENT")) {
                return std::nullopt;
            }
        }
        return c.verb == QLatin1String("DELETE")
                   ? QStringLiteral("DELETE without WHERE removes every row.")
                   : QStringLiteral("UPDATE without WHERE changes every row.");
    }
    return std::nullopt;
}

} // namespace

TSQLScan::TSQLScan(const QString& text) {
    const std::vector<Tok> all = analysis::lex(text, SQLDialect::mssql);
    // Trivia goes first so that neighbours in sig are neighbours in meaning: a comment or line
    // break between “dbo”, the dot and “t” doesn't split the name.
    std::vector<Tok> sig;
    sig.reserve(all.size());
    for (const Tok& t : all) {
        if (!analysis::isTrivia(t.kind)) {
            sig.push_back(t);
        }
    }
    int depth = 0;
    for (size_t i = 0; i < sig.size(); ++i) {
        const Tok& t = sig[i];
        if (analysis::isWord(t.kind)) {
            QString next;
            size_t j = i + 1;
            if (j < sig.size() && isNamePart(sig[j].kind)) {
                next = namePart(text, sig[j]);
                // Takes a dot and the name part after it as a pair: for “FROM dbo.t”, FROM gets
                // the next “dbo.t”. A dot with no name part behind it ends the name.
                while (j + 2 < sig.size() && sig[j + 1].kind == TokenKind::dot &&
                       isNamePart(sig[j + 2].kind)) {
                    next += QLatin1Char('.') + namePart(text, sig[j + 2]);
                    j += 2;
                }
            }
            words.append(Word{analysis::textOf(text, t).toUpper(), depth, next});
        } else if (t.kind == TokenKind::semicolon) {
            words.append(Word{QStringLiteral(";"), depth, QString()});
        } else if (t.kind == TokenKind::openParen) {
            ++depth;
        } else if (t.kind == TokenKind::closeParen) {
            // A stray “)” must not push the depth below 0, or later top-level words would fail the
            // depth 0 tests.
            depth = std::max(0, depth - 1);
        }
    }

    // A batch whose first word begins no statement calls a procedure: T-SQL runs
    // "p_purge @all = 1" as EXEC p_purge @all = 1. Its (dotted) name goes after an EXEC of its
    // own, as if written; a label ("retry:") is no call.
    std::optional<Command> current;
    // Index in words where cutting starts. It skips the words of a called procedure's name, which
    // the EXEC made below already carries: “dbo.p_purge @all = 1” has two of them, so cutting
    // starts at index 2.
    qsizetype first = 0;
    if (!sig.empty() && sig[0].kind != TokenKind::variable && isNamePart(sig[0].kind) &&
        !(analysis::isWord(sig[0].kind) &&
          startingWords().contains(analysis::textOf(text, sig[0]).toUpper())) &&
        !(sig.size() > 1 && analysis::textOf(text, sig[1]).startsWith(QLatin1Char(':')))) {
        QString name = namePart(text, sig[0]);
        size_t j = 0;
        while (j + 2 < sig.size() && sig[j + 1].kind == TokenKind::dot &&
               isNamePart(sig[j + 2].kind)) {
            name += QLatin1Char('.') + namePart(text, sig[j + 2]);
            j += 2;
        }
        for (size_t k = 0; k <= j; ++k) {
            first += analysis::isWord(sig[k].kind) ? 1 : 0;
        }
        // This EXEC exists in commands but not in words, so mainVerb still returns the procedure's
        // name while writes and changesSchema see an ordinary EXEC with the name in next.
        current = Command{QStringLiteral("EXEC"), {Word{QStringLiteral("EXEC"), 0, name}}};
    }
    for (qsizetype i = first; i < words.size(); ++i) {
        const Word& w = words.at(i);
        const Word* p = i > 0 ? &words.at(i - 1) : nullptr;
        // Tested before continues is asked, so a semicolon ends even a module body or a GRANT.
        if (w.word == QLatin1String(";")) {
            if (current) {
                commands.append(std::move(*current));
                current.reset();
            }
            continue;
        }
        const bool cont = current && continues(*current, w, p);
        // Words that come while no command is open and that start none stay in words but reach no
        // command.
        if (!cont && startingWords().contains(w.word)) {
            if (current) {
                commands.append(std::move(*current));
            }
            // Later tests compare with EXEC alone. The command's first word keeps the spelling
            // EXECUTE.
            const QString verb =
                w.word == QLatin1String("EXECUTE") ? QStringLiteral("EXEC") : w.word;
            current = Command{verb, {w}};
        } else if (current) {
            current->words.append(w);
        }
    }
    if (current) {
        commands.append(std::move(*current));
    }
}

QString TSQLScan::mainVerb() const {
    if (words.isEmpty()) {
        return QString();
    }
    if (words.first().word != QLatin1String("WITH")) {
        return words.first().word;
    }
    // The tables of a WITH list sit in parentheses, so “WITH x AS (SELECT 1 a) DELETE FROM x”
    // passes over the SELECT at depth 1 and returns DELETE.
    static const QSet<QString> dml = {"SELECT", "INSERT", "UPDATE", "DELETE", "MERGE"};
    for (const Word& w : words) {
        if (w.depth == 0 && dml.contains(w.word)) {
            return w.word;
        }
    }
    return QStringLiteral("WITH");
}

QString TSQLScan::target(const Command& c) {
    for (qsizetype i = 0; i < c.words.size(); ++i) {
        const QString& w = c.words.at(i).word;
        // The first marker in the command decides. FROM counts for DELETE alone, since elsewhere
        // it names a table that is read.
        const bool marks = w == QLatin1String("INTO") || w == QLatin1String("UPDATE") ||
                           w == QLatin1String("TABLE") || w == QLatin1String("DELETE") ||
                           w == QLatin1String("MERGE") ||
                           (w == QLatin1String("FROM") && c.verb == QLatin1String("DELETE"));
        if (!marks) {
            continue;
        }
        const QString next = c.words.at(i).next;
        const QString upper = next.toUpper();
        // The word after the marker can be another keyword. In “DELETE FROM #t”, DELETE has the
        // next “FROM”, so the name is taken from the following word and the result is “#t”.
        if (upper == QLatin1String("FROM") || upper == QLatin1String("TOP") ||
            upper == QLatin1String("INTO")) {
            return i + 1 < c.words.size() ? c.words.at(i + 1).next : QString();
        }
        return next;
    }
    // “INSERT t VALUES (1)” has no marker and ends here; its empty target counts as lasting, so
    // writes refuses it.
    return QString();
}

bool TSQLScan::isTemporary(const QString& target) {
    return target.startsWith(QLatin1Char('#')) || target.startsWith(QLatin1Char('@'));
}

bool TSQLScan::changesSchema(const Command& c) {
    const bool temporary = isTemporary(target(c));
    static const QSet<QString> verbs = {"CREATE", "ALTER",  "DROP", "TRUNCATE",
                                        "GRANT",  "REVOKE", "DENY"};
    if (verbs.contains(c.verb) && !temporary) {
        return true;
    }
    // SELECT … INTO makes a table wherever its SELECT stands: first in the command, after a
    // WITH whose tables sit in parentheses, or continuing a DECLARE, SET or INSERT that the
    // batch runs on without a semicolon ("declare @a int select * into t2 from t").
    std::optional<int> selectDepth;
    // selectDepth holds the depth of the latest SELECT still waiting for its INTO. In “WITH x AS
    // (SELECT 1 a) SELECT * INTO t2 FROM x” it goes from 1 to 0, and the INTO at depth 0 matches.
    // In “INSERT INTO t SELECT …” the INTO comes before any SELECT and is ignored.
    for (const Word& w : c.words) {
        if (w.word == QLatin1String("SELECT")) {
            selectDepth = w.depth;
        } else if (selectDepth && w.depth == *selectDepth && w.word == QLatin1String("INTO") &&
                   !isTemporary(w.next)) {
            return true;
        } else if (selectDepth && w.depth == *selectDepth &&
                   (w.word == QLatin1String("FROM") || w.word == QLatin1String("VALUES"))) {
            selectDepth.reset(); // INTO comes before FROM: a later one belongs to another part
        }
    }
    // A rename changes the schema although its verb is EXEC. writes would refuse it anyway, as it
    // is not on the read-only list; this test makes classifyTSQL report a schema change.
    if (c.verb == QLatin1String("EXEC") && !c.words.isEmpty()) {
        const QString next = c.words.first().next.toUpper();
        if (next == QLatin1String("SP_RENAME") || next == QLatin1String("SYS.SP_RENAME")) {
            return true;
        }
    }
    return false;
}

bool TSQLScan::writes(const Command& c) {
    if (changesSchema(c)) {
        return true;
    }
    if (isDMLVerb(c.verb) && !isTemporary(target(c))) {
        return true;
    }
    // Refused whatever they name, with no exception for temporary targets.
    static const QSet<QString> admin = {"BACKUP",      "RESTORE", "DBCC",    "KILL", "SHUTDOWN",
                                        "RECONFIGURE", "ENABLE",  "DISABLE", "BULK"};
    if (admin.contains(c.verb)) {
        return true;
    }
    // Procedures are refused unless listed. “EXEC ('…')” leaves next empty and “EXEC @rc = p”
    // leaves “@rc”, so both are refused as well.
    if (c.verb == QLatin1String("EXEC")) {
        static const QStringList readOnly = {"sp_help",
                                             "sp_helptext",
                                             "sp_helpindex",
                                             "sp_helpconstraint",
                                             "sp_helpdb",
                                             "sp_helpfile",
                                             "sp_who",
                                             "sp_who2",
                                             "sp_lock",
                                             "sp_spaceused",
                                             "sp_columns",
                                             "sp_tables",
                                             "sp_databases",
                                             "sp_server_info",
                                             "sp_stored_procedures",
                                             "sp_describe_first_result_set",
                                             "sp_describe_undeclared_parameters",
                                             "sp_pkeys",
                                             "sp_fkeys",
                                             "sp_statistics",
                                             "sp_monitor",
                                             "sp_helpuser",
                                             "sp_helprole",
                                             "sp_helprolemember",
                                             "sp_helplogins"};
        QString procedure = c.words.isEmpty() ? QString() : c.words.first().next.toLower();
        if (procedure.startsWith(QLatin1String("sys."))) {
            procedure = procedure.mid(4);
        }
        for (const QString& name : readOnly) {
            // A listed name also admits longer names that go on with an underscore: “sp_columns”
            // lets “sp_columns_ex” through, but “sp_help” doesn't match “sp_helptrigger”. Keep
            // this in mind when adding a name.
            if (procedure == name || procedure.startsWith(name + QLatin1Char('_'))) {
                return false;
            }
        }
        return true;
    }
    // IF, WHILE and BEGIN end here too. What they run is cut into commands of its own, so in “IF
    // @a = 1 DELETE FROM t” the DELETE is the one refused.
    return false;
}

namespace StatementClassifier {

StatementClassification classifyTSQL(const QString& text) {
    const TSQLScan scan(text);
    const QString verb = scan.mainVerb();
    Kind kind = Kind::other;
    if (verb == QLatin1String("SELECT") || verb == QLatin1String("WITH")) {
        kind = Kind::query;
    } else if (isDMLVerb(verb)) {
        kind = Kind::dataModification;
    } else if (isSchemaVerb(verb)) {
        kind = Kind::schemaChange;
    } else if (verb == QLatin1String("BEGIN") && scan.words.size() > 1 &&
               (scan.words.at(1).word == QLatin1String("TRAN") ||
                scan.words.at(1).word == QLatin1String("TRANSACTION") ||
                scan.words.at(1).word == QLatin1String("DISTRIBUTED"))) {
        kind = Kind::transactionControl;
    } else if (verb == QLatin1String("COMMIT") || verb == QLatin1String("ROLLBACK") ||
               verb == QLatin1String("SAVE")) {
        kind = Kind::transactionControl;
    } else if (verb == QLatin1String("SET") || verb == QLatin1String("USE") ||
               verb == QLatin1String("DECLARE") || verb == QLatin1String("PRINT")) {
        kind = Kind::session;
    } else {
        // For texts led by control flow, such as “IF @a = 1 SELECT 1”, a SELECT command anywhere
        // makes the text a query.
        const bool selects =
            std::any_of(scan.commands.begin(), scan.commands.end(), [](const TSQLScan::Command& c) {
                return c.verb == QLatin1String("SELECT");
            });
        kind = selects ? Kind::query : Kind::other;
    }

    // The commands can override the kind taken from the main verb: “SET NOCOUNT ON UPDATE t SET a
    // = 1” starts as session and ends as dataModification. Schema changes are tested first and win
    // over data changes. The isSchemaVerb guard keeps a text that opens with “CREATE TABLE #t …” a
    // schema change even when an INSERT into a lasting table follows.
    if (std::any_of(scan.commands.begin(), scan.commands.end(), &TSQLScan::changesSchema)) {
        kind = Kind::schemaChange;
    } else if (!isSchemaVerb(verb) &&
               std::any_of(
                   scan.commands.begin(), scan.commands.end(), [](const TSQLScan::Command& c) {
                       return isDMLVerb(c.verb) && !TSQLScan::isTemporary(TSQLScan::target(c));
                   })) {
        kind = Kind::dataModification;
    }

    std::optional<QString> reason;
    // The first command in text order that has a reason supplies it; later ones are not looked at.
    for (const TSQLScan::Command& c : scan.commands) {
        reason = reasonOf(c);
        if (reason) {
            break;
        }
    }
    return StatementClassification::make(kind, verb, reason);
}

// Stops at the first command that writes and names it in the message. No value means that none
// did, which includes an empty text.
std::optional<QString> readOnlyRefusal(const QString& text) {
    const TSQLScan scan(text);
    for (const TSQLScan::Command& c : scan.commands) {
        if (TSQLScan::writes(c)) {
            // A WITH, DECLARE or SET writes only through a SELECT … INTO it runs on into.
            const bool selectInto = c.verb == QLatin1String("WITH") ||
                                    c.verb == QLatin1String("DECLARE") ||
                                    c.verb == QLatin1String("SET");
            const QString what = selectInto ? QStringLiteral("SELECT … INTO") : c.verb;
            return readOnlyRefusalMessage(what);
        }
    }
    return std::nullopt;
}

// Judges by the first two words of the text alone; later commands in the batch don't count. A text
// with no words needs no transaction and gives true.
bool skipsImplicitTransactionTSQL(const QString& text) {
    const TSQLScan scan(text);
    if (scan.words.isEmpty()) {
        return true;
    }
    const QString first = scan.words.at(0).word;
    const QString second = scan.words.size() > 1 ? scan.words.at(1).word : QString();
    if (first == QLatin1String("BEGIN")) {
        return second == QLatin1String("TRAN") || second == QLatin1String("TRANSACTION") ||
               second == QLatin1String("DISTRIBUTED");
    }
    static const QSet<QString> always = {"COMMIT",      "ROLLBACK", "SAVE", "BACKUP",   "RESTORE",
                                         "RECONFIGURE", "KILL",     "USE",  "SHUTDOWN", "DBCC"};
    if (always.contains(first)) {
        return true;
    }
    // SQL Server rejects statements such as CREATE DATABASE inside a user transaction, so the
    // object type in the second word decides; “CREATE TABLE” gives false.
    if (first == QLatin1String("CREATE") || first == QLatin1String("ALTER") ||
        first == QLatin1String("DROP")) {
        return second == QLatin1String("DATABASE") || second == QLatin1String("FULLTEXT") ||
               second == QLatin1String("LOGIN") || second == QLatin1String("ENDPOINT");
    }
    return false;
}

} // namespace StatementClassifier

} // namespace velto
