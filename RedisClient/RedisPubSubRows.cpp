/*
 * Turns what Redis sends to a listening session into table rows: pub/sub events that are already
 * parsed values, and the text lines of MONITOR. Column and row functions must agree in number and
 * order: PSUBSCRIBE has four columns and needs pubSubRow with withPatterns set, the others have
 * three. The cells of parseMonitorLine follow monitorColumns, and clusterMonitorColumns has one
 * more, the node, which the parser doesn't fill. Input of an unknown form gives nullopt instead of
 * a row.
 */
#include "RedisClient/RedisShape.h"

namespace velto {

namespace {
QList<PGColumn> textColumns(std::initializer_list<const char*> names) {
    QList<PGColumn> columns;
    for (const char* n : names) {
        columns.append(PGColumn(QString::fromLatin1(n), RedisType::text));
    }
    return columns;
}

// At most two pieces at the first separator that follows a non-empty piece.
QStringList splitOnce(const QString& text, QChar separator) {
    QStringList pieces;
    qsizetype start = 0;
    // Separators at the front are skipped: with a dot, ".12" gives "12" alone, "12.34.5" gives
    // "12" and "34.5", and a text of dots only gives an empty list.
    while (start < text.size() && text[start] == separator) {
        ++start;
    }
    if (start >= text.size()) {
        return pieces;
    }
    qsizetype at = text.indexOf(separator, start);
    if (at < 0) {
        pieces.append(text.mid(start));
        return pieces;
    }
    pieces.append(text.mid(start, at - start));
    QString rest = text.mid(at + 1);
    if (!rest.isEmpty()) {
        pieces.append(rest);
    }
    return pieces;
}
} // namespace

QList<PGColumn> RedisShape::pubSubColumns(const RedisCommand& command) {
    if (command.name == u"psubscribe") {
        return textColumns({"kind", "pattern", "channel", "message"});
    }
    return textColumns({"kind", "channel", "message"});
}

const QList<PGColumn>& RedisShape::monitorColumns() {
    static const QList<PGColumn> columns{PGColumn(QStringLiteral("time"), RedisType::timestamptz),
                                         PGColumn(QStringLiteral("db"), RedisType::int8),
                                         PGColumn(QStringLiteral("client"), RedisType::text),
                                         PGColumn(QStringLiteral("command"), RedisType::text)};
    return columns;
}

const QList<PGColumn>& RedisShape::clusterMonitorColumns() {
    static const QList<PGColumn> columns = [] {
        // The node goes second, which makes the order time, node, db, client, command.
        QList<PGColumn> c{monitorColumns()[0], PGColumn(QStringLiteral("node"), RedisType::text)};
        c += monitorColumns().mid(1);
        return c;
    }();
    return columns;
}

std::optional<RedisRow> RedisShape::pubSubRow(const RedisValue& message, bool withPatterns) {
    auto elements = message.elements();
    if (!elements || elements->isEmpty()) {
        return std::nullopt;
    }
    auto kindText = redis::replyText((*elements)[0]);
    if (!kindText) {
        return std::nullopt;
    }
    const QString kind = kindText->toLower();
    RedisRow cells;
    for (const RedisValue& e : *elements) {
        cells.append(RedisCell::from(e, RedisCells::plain).text);
    }
    const qsizetype n = cells.size();
    const std::optional<QByteArray> null;
    // Kind and length must both fit before cells are picked by index. Where the four-column form
    // has a pattern that the event lacks, the cell is null, so messages from both sorts of
    // subscription share one table.
    if (kind == u"pmessage" && n == 4) {
        return withPatterns ? RedisRow{cells[0], cells[1], cells[2], cells[3]}
                            : RedisRow{cells[0], cells[2], cells[3]};
    }
    if ((kind == u"message" || kind == u"smessage") && n == 3) {
        return withPatterns ? RedisRow{cells[0], null, cells[1], cells[2]}
                            : RedisRow{cells[0], cells[1], cells[2]};
    }
    // The third element of a confirmation is the number of subscriptions, not a message, so it is
    // dropped and the message cell stays null.
    if ((kind == u"subscribe" || kind == u"ssubscribe" || kind == u"unsubscribe" ||
         kind == u"sunsubscribe") &&
        n == 3) {
        return withPatterns ? RedisRow{cells[0], null, cells[1], null}
                            : RedisRow{cells[0], cells[1], null};
    }
    if ((kind == u"psubscribe" || kind == u"punsubscribe") && n == 3) {
        return withPatterns ? RedisRow{cells[0], cells[1], null, null}
                            : RedisRow{cells[0], cells[1], null};
    }
    return std::nullopt;
}

namespace redis {

std::optional<RedisRow> parseMonitorLine(const QString& line) {
    qsizetype open = line.indexOf(QLatin1Char('['));
    if (open < 0) {
        return std::nullopt;
    }
    qsizetype close = line.indexOf(QLatin1Char(']'), open + 1);
    if (close < 0) {
        return std::nullopt;
    }
    std::optional<QByteArray> time;
    QStringList timeParts = splitOnce(line.left(open).trimmed(), QLatin1Char('.'));
    if (!timeParts.isEmpty()) {
        if (auto seconds = parseInteger(timeParts[0].toUtf8())) {
            time = timestampText(*seconds, timeParts.value(1)).toUtf8();
        }
    }
    QStringList bracket = splitOnce(line.mid(open + 1, close - open - 1), QLatin1Char(' '));
    std::optional<QByteArray> db =
        bracket.size() > 0 ? std::optional(bracket[0].toUtf8()) : std::nullopt;
    std::optional<QByteArray> client =
        bracket.size() > 1 ? std::optional(bracket[1].toUtf8()) : std::nullopt;
    QString commandText = line.mid(close + 1).trimmed();
    QByteArray command;
    // Splitting and joining again gives the command one uniform quoting. Text that doesn't split
    // is shown as it came, so the row isn't lost.
    try {
        command = RedisArgument::commandLineText(RedisCommandLine::split(commandText)).toUtf8();
    } catch (const RedisCommandLine::ParseError&) {
        command = commandText.toUtf8();
    }
    return RedisRow{time, db, client, command};
}

} // namespace redis

} // namespace velto
