#pragma once

#include <QList>
#include <QString>

namespace velto {

/// SQL Server text cut into commands by the keywords that begin T-SQL statements, so that a
/// batch such as “SET NOCOUNT ON UPDATE t …” is seen as two commands.
struct TSQLScan {
    /// One word of the text (or “;” for a semicolon).
    struct Word {
        QString word;  ///< upper-cased text of a word token, or “;”
        int depth = 0; ///< parenthesis depth at the token
        QString next;  ///< the (dotted) name written right after it, case kept; empty if none

        bool operator==(const Word&) const = default;
    };
    /// One command: its verb (“EXEC” for EXECUTE) and its words, the verb's word first.
    struct Command {
        QString verb;
        QList<Word> words;

        bool operator==(const Command&) const = default;
    };

    QList<Word> words;
    QList<Command> commands;

    /// Scans a text (lexed with the SQL Server rules).
    explicit TSQLScan(const QString& text);

    /// The main verb: the first word, or after WITH the first depth-0 DML word.
    QString mainVerb() const;

    /// The target named after INTO, UPDATE, TABLE, DELETE, MERGE (or FROM in DELETE); empty
    /// when none.
    static QString target(const Command& command);
    /// A #temp table or @table variable.
    static bool isTemporary(const QString& target);
    /// Creates, changes or drops a lasting schema object.
    static bool changesSchema(const Command& command);
    /// Would be refused on a read-only connection.
    static bool writes(const Command& command);

    bool operator==(const TSQLScan&) const = default;
};

} // namespace velto
