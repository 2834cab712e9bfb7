#pragma once

// One command as every later decision reads it (the read-only guard, the kind of run
// and how to stop it, the shape of its result), and the fixed lists of names those
// decisions rest on. Names compare in lower case; container commands are named with
// their subcommand ("client|kill").

#include "RedisClient/protocol/RedisValue.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velto {

struct RedisCommand {
    QList<RedisArgument> arguments; ///< The command word first.
    QString name;                   ///< "get", "client|kill"
    QString base;                   ///< "get", "client"
    QString verb;                   ///< "GET", "CLIENT KILL"

    RedisCommand() = default;
    /// Never fails; no arguments give empty names.
    explicit RedisCommand(QList<RedisArgument> arguments);

    enum class Stores { yes, no, undecided };

    /// "SCRIPT" or "FUNCTION" for the commands whose running script those kill.
    std::optional<QString> scriptFamily() const;
    /// Holds its connection until it's stopped: SUBSCRIBE, PSUBSCRIBE, SSUBSCRIBE, MONITOR.
    bool listens() const { return isListening(name); }
    static bool isListening(const QString& name);
    /// Blocks on the server (BLPOP …, XREAD/XREADGROUP with BLOCK).
    bool isBlocking() const;
    /// Whether the reply depends on the node that runs it (CLIENT, CONFIG, CLUSTER, INFO,
    /// …; not their HELP, nor CLUSTER KEYSLOT, MYID or MYSHARDID).
    bool dependsOnNode() const;
    /// An argument at `from` or later, upper-cased, equals `word`.
    bool hasWord(const QString& word, qsizetype from) const;
    /// SORT … STORE, GEORADIUS[BYMEMBER] … STORE/STOREDIST.
    Stores storesByOption() const;
    /// The argument's text (UTF-8, invalid sequences replaced).
    QString argumentText(qsizetype index) const;

    static const QSet<QString>& containerCommands();
    static const QSet<QString>& blockingCommands();
    static const QSet<QString>& writingScripts();
    static const QSet<QString>& readOnlySubcommands();
    static const QSet<QString>& writeCommands();
    /// Commands known to read only; what is on no list counts as a write while read-only.
    static const QSet<QString>& readCommands();

    bool operator==(const RedisCommand& other) const = default;
};

namespace RedisCommandLine {

struct ParseError : std::exception {
    QString message;
    int64_t position = 0; ///< From 1, in Unicode scalars of the whole text.
    std::string m_what;
    ParseError(QString m, int64_t p)
        : message(std::move(m)), position(p), m_what(message.toStdString()) {}
    const char* what() const noexcept override { return m_what.c_str(); }
};

struct Line {
    QList<RedisArgument> arguments;
    int64_t position = 0; ///< Of its first scalar, from 1.
};

/// One command per line; blank lines and lines starting with "#" or "//" are skipped.
/// Throws ParseError for the first error.
QList<Line> parse(const QString& text);
/// The whole text as one argument list (line breaks are white space).
QList<RedisArgument> split(const QString& text);
/// Scalars [start, end) of `scalars`; error positions count from the start of `scalars`.
QList<RedisArgument> tokenize(const std::u32string& scalars, size_t start, size_t end);

} // namespace RedisCommandLine

} // namespace velto
