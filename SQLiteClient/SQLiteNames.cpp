/*
 * Turns statement text, change counts and SQLite's messages into the table numbers, command tags
 * and error texts that results carry. A small scanner splits one statement into words with their
 * parenthesis depth; statementWords picks the leading words and the verb from them, and
 * commandResult builds the tag from that verb. Nothing is kept between calls. The commandResult
 * that takes a statement handle reads the connection's change count, so it has to run before
 * another statement on that connection alters the count.
 */
#include "SQLiteClient/SQLiteNames.h"

#include "ClientCore/StableHash.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

#include <sqlite3.h>

namespace velto::SQLiteNames {

// SQLite matches table names without regard to ASCII case, so "main.Shop" and "main.shop" have to
// give one number.
uint32_t tableOID(const QString& schema, const QString& table) {
    return stableHash((schema + QLatin1Char('.') + table).toLower().toUtf8());
}

QString quoteIdentifier(const QString& name) {
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

namespace {

// The depth is the nesting at the word's first character. Once a part of the word is quoted, the
// whole word counts as quoted.
struct Word {
    QString text;
    int depth = 0;
    bool quoted = false;
};

// Reads the words of one statement: white space, "(", ")" and ";" separate words;
// comments separate and vanish; a quoted string or name is part of its word and makes
// that word no keyword. Stops at the first ";" outside quotes.
QList<Word> scanWords(const QString& sql, int limitTopLevel) {
    QList<Word> words;
    Word current;
    bool inWord = false;
    int depth = 0;
    int topLevel = 0;
    // Words inside parentheses are stored but don't count towards the limit, so the list can hold
    // more words than limitTopLevel.
    auto endWord = [&] {
        if (inWord) {
            if (current.depth == 0) {
                ++topLevel;
            }
            words.push_back(current);
        }
        current = Word{};
        inWord = false;
    };
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n && topLevel < limitTopLevel; ++i) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            endWord();
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            endWord();
            while (i < n && sql[i] != QLatin1Char('\n')) {
                ++i;
            }
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            endWord();
            i += 2;
            while (i < n &&
                   !(sql[i] == QLatin1Char('*') && i + 1 < n && sql[i + 1] == QLatin1Char('/'))) {
                ++i;
            }
            ++i; // onto the closing '/'
        } else if (c == QLatin1Char('(')) {
            endWord();
            ++depth;
        } else if (c == QLatin1Char(')')) {
            endWord();
            // Stopping at zero keeps a stray ")" from making the depth negative, which would hide
            // the words after it from the top-level checks.
            depth = std::max(0, depth - 1);
        } else if (c == QLatin1Char(';')) {
            break;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`') ||
                   c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            // A quote may also start in the middle of a word: x'00ab' is one word that keeps the
            // depth noted at the x.
            if (!inWord) {
                current.depth = depth;
                inWord = true;
            }
            current.quoted = true;
            current.text += c;
            ++i;
            while (i < n) {
                if (sql[i] == close) {
                    // A doubled quote stays inside; brackets have no escape.
                    if (close != QLatin1Char(']') && i + 1 < n && sql[i + 1] == close) {
                        current.text += sql[i];
                        current.text += sql[i + 1];
                        i += 2;
                        continue;
                    }
                    break;
                }
                current.text += sql[i];
                ++i;
            }
            // With an unclosed quote there is no closing character to add, and the word ends with
            // the text.
            if (i < n) {
                current.text += sql[i];
            }
        } else {
            if (!inWord) {
                current.depth = depth;
                inWord = true;
            }
            current.text += c;
        }
    }
    endWord();
    return words;
}

bool isMainVerb(const QString& word) {
    return word == QLatin1String("SELECT") || word == QLatin1String("INSERT") ||
           word == QLatin1String("UPDATE") || word == QLatin1String("DELETE") ||
           word == QLatin1String("REPLACE");
}

} // namespace

StatementWords statementWords(const QString& sql) {
    StatementWords out;
    // Four words are enough for commandResult, which looks no further than the fourth.
    const QList<Word> words = scanWords(sql, 4);
    for (const Word& w : words) {
        // Needed although the scan has a limit: "CREATE TABLE t(a, b)" also yields the nested "a,"
        // and "b", five words in all.
        if (out.words.size() == 4) {
            break;
        }
        out.words.push_back(w.text.toUpper());
    }
    out.verb = out.words.isEmpty() ? QString() : out.words.first();
    if (out.verb == QLatin1String("WITH")) {
        // The main statement is the first keyword verb outside the parentheses of the
        // common table expressions; a verb inside a CTE body or a string never counts.
        const QList<Word> all = scanWords(sql, std::numeric_limits<int>::max());
        // In "WITH s(i) AS (SELECT 1) INSERT INTO n" the SELECT has depth 1 and is passed over, so
        // INSERT becomes the verb. If no main verb turns up, the verb stays WITH.
        for (qsizetype i = 1; i < all.size(); ++i) {
            const Word& w = all[i];
            if (w.depth != 0 || w.quoted) {
                continue;
            }
            const QString upper = w.text.toUpper();
            if (isMainVerb(upper)) {
                out.verb = upper;
                break;
            }
        }
    }
    if (out.verb == QLatin1String("REPLACE")) {
        out.verb = QStringLiteral("INSERT");
    }
    return out;
}

PGCommandResult commandResult(const StatementWords& words, int64_t changes, int64_t rowsProduced,
                              bool hasResultColumns) {
    // The verb is tested before the result columns, so an INSERT with RETURNING is tagged by its
    // changes, not by the rows it returned.
    const QString& verb = words.verb;
    if (verb == QLatin1String("INSERT")) {
        return {QStringLiteral("INSERT 0 %1").arg(changes), changes};
    }
    if (verb == QLatin1String("UPDATE") || verb == QLatin1String("DELETE")) {
        return {verb + QLatin1Char(' ') + QString::number(changes), changes};
    }
    if (verb == QLatin1String("CREATE") || verb == QLatin1String("DROP") ||
        verb == QLatin1String("ALTER")) {
        QString object;
        // "CREATE UNIQUE INDEX IF" skips UNIQUE and gives "CREATE INDEX".
        for (qsizetype i = 1; i < words.words.size() && i < 4; ++i) {
            const QString& w = words.words[i];
            if (w != QLatin1String("TEMP") && w != QLatin1String("TEMPORARY") &&
                w != QLatin1String("UNIQUE") && w != QLatin1String("VIRTUAL") &&
                w != QLatin1String("IF")) {
                object = w;
                break;
            }
        }
        return {verb + QLatin1Char(' ') + object, std::nullopt};
    }
    if (hasResultColumns) {
        return {QStringLiteral("SELECT %1").arg(rowsProduced), rowsProduced};
    }
    return {verb, std::nullopt};
}

PGCommandResult commandResult(sqlite3_stmt* statement, sqlite3* database, int64_t rowsProduced,
                              bool hasResultColumns) {
    const char* text = sqlite3_sql(statement);
    const StatementWords words = statementWords(text ? QString::fromUtf8(text) : QString());
    // SQLite leaves the change count as it was after statements such as CREATE or SELECT; their
    // tags don't use it.
    return commandResult(words, sqlite3_changes64(database), rowsProduced, hasResultColumns);
}

QString openErrorMessage(const QString& sqliteMessage, const QString& path) {
    // Both tests compare SQLite's whole English message; any other wording is passed on unchanged.
    if (sqliteMessage == QLatin1String("file is not a database")) {
        return QStringLiteral("“%1” isn’t a SQLite database.").arg(QFileInfo(path).fileName());
    }
    if (sqliteMessage == QLatin1String("unable to open database file")) {
        return QStringLiteral("Couldn’t open “%1”: it may have moved, or Velto can’t read it.")
            .arg(path);
    }
    return sqliteMessage;
}

} // namespace velto::SQLiteNames
