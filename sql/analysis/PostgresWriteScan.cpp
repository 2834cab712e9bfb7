// The writes PostgreSQL's read-only mode lets through, found in a text so that a read-only
// connection can refuse them itself. The mode is "a high-level notion of read-only that does
// not prevent all writes to disk" (SET TRANSACTION): it refuses the commands that change
// tables and the catalog, and lets through the large-object functions that change or create
// objects (and lo_export, which writes a server file), COPY to or from a program and COPY to
// a server file, ALTER SYSTEM, COMMIT PREPARED and ROLLBACK PREPARED (another session's
// work), CHECKPOINT, VACUUM, ANALYZE, CLUSTER and REINDEX (files rewritten, tables locked),
// NOTIFY, the administration functions (signalling other sessions, reloading the
// configuration, backups, replication slots, statistics resets) and dblink, whose
// connection is not read-only. Function bodies and dynamic SQL are read too: a DO block's or
// a string's text is scanned as SQL, a few levels deep.

#include "sql/analysis/StatementClassifier.h"
#include "sql/analysis/detail/Tokens.h"

#include <QSet>

namespace velto {

namespace {

using analysis::Tok;
using analysis::TokenKind;

// Bodies inside bodies: deep enough for DO … EXECUTE '…', shallow enough for any paste.
constexpr int kMaxDepth = 4;

const QSet<QString>& largeObjectWrites() {
    static const QSet<QString> names = {"lo_unlink",   "lo_import",     "lo_export", "lo_create",
                                        "lo_creat",    "lo_from_bytea", "lo_put",    "lowrite",
                                        "lo_truncate", "lo_truncate64"};
    return names;
}

// A U&"…" name's text with its \XXXX and \+XXXXXX escapes read (with `escape` in place of
// the backslash when UESCAPE names another).
QString unicodeEscaped(const QString& body, QChar escape) {
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c != escape) {
            out += c;
            continue;
        }
        if (i + 1 < body.size() && body.at(i + 1) == escape) {
            out += escape;
            ++i;
            continue;
        }
        const bool wide = i + 1 < body.size() && body.at(i + 1) == u'+';
        const qsizetype digits = wide ? 6 : 4;
        const qsizetype from = i + (wide ? 2 : 1);
        bool ok = false;
        const uint code = body.mid(from, digits).toUInt(&ok, 16);
        if (!ok || from + digits > body.size()) {
            out += c; // not an escape PostgreSQL would take: the name stays as written
            continue;
        }
        const char32_t scalar = char32_t(code);
        out += QString::fromUcs4(&scalar, 1);
        i = from + digits - 1;
    }
    return out;
}

// System administration functions that change the server or other sessions.
const QSet<QString>& administrationFunctions() {
    static const QSet<QString> names = {
        "pg_cancel_backend",
        "pg_terminate_backend",
        "pg_reload_conf",
        "pg_rotate_logfile",
        "pg_create_restore_point",
        "pg_switch_wal",
        "pg_backup_start",
        "pg_backup_stop",
        "pg_start_backup",
        "pg_stop_backup",
        "pg_promote",
        "pg_wal_replay_pause",
        "pg_wal_replay_resume",
        "pg_create_physical_replication_slot",
        "pg_create_logical_replication_slot",
        "pg_drop_replication_slot",
        "pg_copy_physical_replication_slot",
        "pg_copy_logical_replication_slot",
        "pg_replication_slot_advance",
        "pg_logical_slot_get_changes",
        "pg_logical_slot_get_binary_changes",
        "pg_logical_emit_message",
        "pg_replication_origin_create",
        "pg_replication_origin_drop",
        "pg_replication_origin_advance",
        "pg_replication_origin_session_setup",
        "pg_replication_origin_xact_setup",
        "pg_stat_reset",
        "pg_stat_reset_shared",
        "pg_stat_reset_single_table_counters",
        "pg_stat_reset_single_function_counters",
        "pg_stat_reset_slru",
        "pg_stat_reset_replication_slot",
        "pg_stat_reset_subscription_stats",
        "pg_stat_statements_reset",
        "pg_import_system_collations",
        "pg_notify",
        "pg_file_write",
        "pg_file_rename",
        "pg_file_unlink",
        "pg_file_sync",
    };
    return names;
}

// dblink's functions that run SQL on a connection of their own, which isn't read-only.
const QSet<QString>& linkFunctions() {
    static const QSet<QString> names = {"dblink", "dblink_exec", "dblink_open",
                                        "dblink_send_query"};
    return names;
}

// Commands the mode lets through that rewrite files, lock tables or reach other sessions;
// at a statement's start.
const QSet<QString>& serverCommands() {
    static const QSet<QString> words = {"CHECKPOINT", "VACUUM",  "ANALYZE", "ANALYSE",
                                        "CLUSTER",    "REINDEX", "NOTIFY"};
    return words;
}

bool isName(TokenKind kind) {
    return analysis::isWord(kind) || kind == TokenKind::quotedIdentifier;
}

bool isWordToken(const QString& text, const Tok& t, const char* word) {
    return analysis::isWord(t.kind) &&
           analysis::textOf(text, t).compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A name as PostgreSQL folds it: words lower-cased, quoted names as written, U& names read.
// `sig` holds the significant tokens, `at` the name's.
QString foldedName(const QString& text, const std::vector<Tok>& sig, size_t at) {
    const Tok& t = sig[at];
    const QString raw = analysis::textOf(text, t);
    if (t.kind != TokenKind::quotedIdentifier) {
        return raw.toLower();
    }
    const bool unicode = raw.startsWith(QLatin1String("U&"), Qt::CaseInsensitive);
    QString body = raw.mid(unicode ? 3 : 1);
    if (!t.isUnterminated && !body.isEmpty()) {
        body.chop(1);
    }
    body.replace(QLatin1String("\"\""), QLatin1String("\""));
    if (!unicode) {
        return body;
    }
    QChar escape = u'\\';
    if (at + 2 < sig.size() && isWordToken(text, sig[at + 1], "UESCAPE") &&
        sig[at + 2].kind == TokenKind::string) {
        const QString quoted = analysis::textOf(text, sig[at + 2]);
        if (quoted.size() == 3) {
            escape = quoted.at(1);
        }
    }
    return unicodeEscaped(body, escape);
}

// The SQL a string or dollar-quoted token carries: what a DO block or EXECUTE would run.
QString bodyOf(const QString& text, const Tok& t) {
    const QString raw = analysis::textOf(text, t);
    if (t.kind == TokenKind::dollarString) {
        const qsizetype tagEnd = raw.indexOf(u'$', 1);
        if (tagEnd < 0) {
            return QString();
        }
        const qsizetype tag = tagEnd + 1;
        const qsizetype end = t.isUnterminated ? raw.size() : raw.size() - tag;
        return end > tag ? raw.mid(tag, end - tag) : QString();
    }
    const qsizetype open = raw.indexOf(u'\'');
    if (open < 0) {
        return QString();
    }
    QString body = raw.mid(open + 1);
    if (!t.isUnterminated && !body.isEmpty()) {
        body.chop(1);
    }
    return body.replace(QLatin1String("''"), QLatin1String("'"));
}

// Where a command begins: the text's start, after a semicolon, or where PL/pgSQL opens a
// statement list.
bool beginsStatement(const QString& text, const std::vector<Tok>& sig, size_t i) {
    if (i == 0 || sig[i - 1].kind == TokenKind::semicolon) {
        return true;
    }
    const Tok& before = sig[i - 1];
    return isWordToken(text, before, "BEGIN") || isWordToken(text, before, "THEN") ||
           isWordToken(text, before, "ELSE") || isWordToken(text, before, "LOOP");
}

std::optional<QString> scan(const QString& text, int depth);

// Whether a dblink call at `open` (its parenthesis) runs a query that only reads: its SQL,
// the last argument (or the one before a closing true/false), is a string that reads and
// holds nothing else this scan refuses. SQL built at run time can't be judged: no.
bool linkOnlyReads(const QString& text, const std::vector<Tok>& sig, size_t open) {
    std::vector<std::vector<size_t>> arguments(1);
    int parens = 0;
    for (size_t j = open + 1; j < sig.size(); ++j) {
        const TokenKind k = sig[j].kind;
        if (k == TokenKind::openParen) {
            ++parens;
        } else if (k == TokenKind::closeParen) {
            if (parens-- == 0) {
                break;
            }
        } else if (k == TokenKind::comma && parens == 0) {
            arguments.emplace_back();
            continue;
        }
        arguments.back().push_back(j);
    }
    const auto isFlag = [&](const std::vector<size_t>& argument) {
        return argument.size() == 1 && (isWordToken(text, sig[argument[0]], "TRUE") ||
                                        isWordToken(text, sig[argument[0]], "FALSE"));
    };
    if (arguments.size() > 1 && isFlag(arguments.back())) {
        arguments.pop_back();
    }
    const std::vector<size_t>& query = arguments.back();
    if (query.size() != 1 || (sig[query[0]].kind != TokenKind::string &&
                              sig[query[0]].kind != TokenKind::dollarString)) {
        return false;
    }
    const QString body = bodyOf(text, sig[query[0]]);
    const StatementClassification kind = StatementClassifier::classifySQL(body);
    return kind.kind == StatementClassification::Kind::query && !scan(body, kMaxDepth);
}

std::optional<QString> scan(const QString& text, int depth) {
    const std::vector<Tok> sig = analysis::significant(analysis::lex(text, SQLDialect::postgres));
    for (size_t i = 0; i < sig.size(); ++i) {
        const Tok& t = sig[i];
        if (t.kind == TokenKind::string || t.kind == TokenKind::dollarString) {
            if (depth < kMaxDepth) {
                if (std::optional<QString> inner = scan(bodyOf(text, t), depth + 1)) {
                    return inner;
                }
            }
            continue;
        }
        if (!isName(t.kind)) {
            continue;
        }
        // A call: the name, schema-qualified or not, right before "(" (after its UESCAPE).
        size_t paren = i + 1;
        if (paren + 1 < sig.size() && isWordToken(text, sig[paren], "UESCAPE") &&
            sig[paren + 1].kind == TokenKind::string) {
            paren += 2;
        }
        if (paren < sig.size() && sig[paren].kind == TokenKind::openParen) {
            const QString name = foldedName(text, sig, i);
            if (largeObjectWrites().contains(name) || administrationFunctions().contains(name)) {
                return name;
            }
            if (linkFunctions().contains(name) && !linkOnlyReads(text, sig, paren)) {
                return name;
            }
        }
        if ((isWordToken(text, t, "COMMIT") || isWordToken(text, t, "ROLLBACK")) &&
            i + 1 < sig.size() && isWordToken(text, sig[i + 1], "PREPARED")) {
            return analysis::textOf(text, t).toUpper() + QStringLiteral(" PREPARED");
        }
        if (analysis::isWord(t.kind) && beginsStatement(text, sig, i)) {
            const QString word = analysis::textOf(text, t).toUpper();
            if (serverCommands().contains(word)) {
                return word == QLatin1String("ANALYSE") ? QStringLiteral("ANALYZE") : word;
            }
        }
        if (isWordToken(text, t, "ALTER") && i + 1 < sig.size() &&
            isWordToken(text, sig[i + 1], "SYSTEM")) {
            return QStringLiteral("ALTER SYSTEM");
        }
        if (!isWordToken(text, t, "COPY")) {
            continue;
        }
        // COPY's own TO or FROM, outside the parenthesised query, up to the statement's end.
        int parens = 0;
        for (size_t j = i + 1; j < sig.size(); ++j) {
            const Tok& u = sig[j];
            if (u.kind == TokenKind::openParen) {
                ++parens;
            } else if (u.kind == TokenKind::closeParen) {
                --parens;
            } else if (u.kind == TokenKind::semicolon && parens <= 0) {
                break;
            } else if (parens == 0 && j + 1 < sig.size() &&
                       (isWordToken(text, u, "TO") || isWordToken(text, u, "FROM"))) {
                const Tok& next = sig[j + 1];
                if (isWordToken(text, next, "PROGRAM")) {
                    return isWordToken(text, u, "TO") ? QStringLiteral("COPY … TO PROGRAM")
                                                      : QStringLiteral("COPY … FROM PROGRAM");
                }
                if (isWordToken(text, u, "TO") && next.kind == TokenKind::string) {
                    return QStringLiteral("COPY … TO a server file");
                }
                break;
            }
        }
    }
    return std::nullopt;
}

} // namespace

namespace StatementClassifier {

std::optional<QString> readOnlyRefusalPostgres(const QString& text) {
    const std::optional<QString> what = scan(text, 0);
    if (!what) {
        return std::nullopt;
    }
    return readOnlyRefusalMessage(*what);
}

} // namespace StatementClassifier

} // namespace velto
