/*
 * Turns a cluster name into a list of hosts and a map of options, using whatever resolver it is
 * given. Host lookup is strict: a failed query, a target outside the domain or an empty result
 * throws. Option lookup is lenient and swallows the same query errors. Both go through one query
 * function that maps resolver statuses to errors, then through small parsers for the raw record
 * bytes, which can be used without a resolver.
 */
#include "MongoClient/dns/MongoDNS.h"

#include "ClientCore/HexDigit.h"

#include <QUrl>

namespace velto::MongoDNS {

namespace {

PGError failed(const QString& message) {
    return PGError(PGError::Kind::connectionFailed, message);
}

QString lookUpFailure(const QString& name, int code) {
    return QStringLiteral("Couldn’t look up ") + name + QStringLiteral(" (DNS error ") +
           QString::number(code) + QLatin1Char(')');
}

} // namespace

std::vector<QByteArray> query(Resolver& resolver, const QString& name, uint16_t type,
                              std::chrono::milliseconds timeout) {
    Answer answer = resolver.query(name, type, timeout);
    if (answer.status == Answer::Status::startFailed) {
        throw failed(lookUpFailure(name, answer.code));
    }
    // Empty records are dropped before the test below, so a reply made up of them counts as no
    // reply.
    std::erase_if(answer.records, [](const QByteArray& record) { return record.isEmpty(); });
    if (!answer.records.empty()) {
        return answer.records;
    }
    // Checked after the records, so usable records win over a failed status. A time-out isn't
    // singled out: for SRV it ends as "Couldn’t find", for other types as an empty list.
    if (answer.status == Answer::Status::failed) {
        throw failed(lookUpFailure(name, answer.code));
    }
    if (type == typeSRV) {
        throw failed(QStringLiteral("Couldn’t find ") + name + QStringLiteral(" in DNS"));
    }
    return {};
}

std::optional<Seed> parseSRV(const QByteArray& record) {
    if (record.size() < 7) {
        return std::nullopt;
    }
    // The cast matters because char may be signed: the port bytes 0x69 0x89 give 27017, while a
    // signed 0x89 would be negative and spoil the result.
    const auto byte = [&](qsizetype i) { return uint8_t(record.at(i)); };
    Seed seed;
    // Bytes 0 to 3, priority and weight, are not read, so they have no influence on the order of
    // the seeds.
    seed.port = (byte(4) << 8) | byte(5);
    QStringList labels;
    qsizetype offset = 6;
    while (true) {
        if (offset >= record.size()) {
            return std::nullopt; // ended before the zero length byte
        }
        const uint8_t length = byte(offset);
        if (length == 0) {
            break;
        }
        // 64 and up would be a compression pointer or an extended label, which can't be followed
        // without the full message.
        if (length >= 64 || offset + 1 + length > record.size()) {
            return std::nullopt;
        }
        labels.append(QString::fromUtf8(record.constData() + offset + 1, length));
        offset += 1 + length;
    }
    seed.host = labels.join(QLatin1Char('.'));
    if (seed.host.endsWith(QLatin1Char('.'))) {
        seed.host.chop(1);
    }
    return seed;
}

std::vector<Seed> seeds(Resolver& resolver, const QString& srvName,
                        std::chrono::milliseconds timeout) {
    const std::vector<QByteArray> records =
        query(resolver, QStringLiteral("_mongodb._tcp.") + srvName, typeSRV, timeout);
    QStringList pieces = srvName.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty()) {
        pieces.removeFirst();
    }
    // "cluster0.example.net" has the parent "example.net". The test below puts a dot in front, so
    // "db.example.net" passes and "myexample.net" doesn't. Both sides are lower-cased, as DNS
    // names ignore case.
    const QString parent = pieces.join(QLatin1Char('.')).toLower();

    std::vector<Seed> result;
    for (const QByteArray& record : records) {
        std::optional<Seed> seed = parseSRV(record);
        // A record that can't be parsed is skipped, whereas a single target outside the domain
        // rejects the whole list.
        if (!seed) {
            continue;
        }
        // A name with no parent ("localhost") would otherwise accept any target.
        if (!seed->host.toLower().endsWith(QLatin1Char('.') + parent)) {
            throw failed(QStringLiteral("The SRV record for ") + srvName +
                         QStringLiteral(" points outside its domain (") + seed->host +
                         QLatin1Char(')'));
        }
        result.push_back(std::move(*seed));
    }
    if (result.empty()) {
        throw failed(QStringLiteral("No MongoDB hosts are listed for ") + srvName);
    }
    return result;
}

QString txtText(const QByteArray& record) {
    QByteArray text;
    qsizetype offset = 0;
    while (offset < record.size()) {
        const uint8_t length = uint8_t(record.at(offset));
        if (offset + 1 + length > record.size()) {
            break;
        }
        // Each string is decoded on its own, as the strings may split a character.
        text.append(QString::fromUtf8(record.constData() + offset + 1, length).toUtf8());
        offset += 1 + length;
    }
    return QString::fromUtf8(text);
}

void addTXTOptions(const QString& text, QMap<QString, QString>& options) {
    for (const QString& piece : text.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // The search starts at 1, so a name is never empty: "=a=b" gives the name "=a". Later
        // equals signs belong to the value, and "name=" is skipped.
        const qsizetype equals = piece.indexOf(QLatin1Char('='), 1);
        if (equals <= 0 || equals == piece.size() - 1) {
            continue;
        }
        const QString name = piece.left(equals);
        const QString raw = piece.mid(equals + 1);
        QString value = raw;
        // Percent-decoding fails on a "%" without two hex digits; the raw value stands.
        bool valid = true;
        // One bad escape keeps the whole value raw: "a%2Fb%" stays as it is instead of being half
        // decoded.
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw.at(i) != u'%') {
                continue;
            }
            if (i + 2 >= raw.size() || !isHexDigit(raw.at(i + 1).unicode()) ||
                !isHexDigit(raw.at(i + 2).unicode())) {
                valid = false;
                break;
            }
        }
        if (valid) {
            const QByteArray decoded = QByteArray::fromPercentEncoding(raw.toUtf8());
            const QString decodedText = QString::fromUtf8(decoded);
            // Bytes that aren't UTF-8 don't survive the round trip. "%FF" would decode to a
            // replacement character, so the raw "%FF" is kept.
            if (decodedText.toUtf8() == decoded) {
                value = decodedText;
            }
        }
        // insert() replaces, so the last mention of a name wins, across records as well.
        options.insert(name, value);
    }
}

QMap<QString, QString> txtOptions(Resolver& resolver, const QString& srvName,
                                  std::chrono::milliseconds timeout) {
    QMap<QString, QString> options;
    std::vector<QByteArray> records;
    try {
        records = query(resolver, srvName, typeTXT, timeout);
    } catch (const PGError&) {
        // A cluster without options is normal, so a failed lookup must not stop the connection.
        return options;
    }
    for (const QByteArray& record : records) {
        addTXTOptions(txtText(record), options);
    }
    return options;
}

} // namespace velto::MongoDNS
