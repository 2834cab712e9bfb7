/*
 * Turns command replies, statement text, host names and version strings into plain values, working
 * only from its arguments. Fields that are missing or of another type mostly become empty results
 * or defaults, and checkWriteErrors is the one function with a throw of its own. cursor reads its
 * batch through documents, and primaryWithinDomain rests on the file-local domainOf. No call
 * depends on an earlier one: the only state kept between calls is two constant lookup tables, each
 * built on first use.
 */
#include "MongoClient/connection/MongoReplies.h"

#include "ClientCore/PGError.h"

#include <QStringList>

#include <arpa/inet.h>

namespace velto::MongoReplies {

// The elements are copied, so the result stays valid after the reply is gone. An empty result
// doesn't tell a missing key from an empty array.
std::vector<BSONDocument> documents(const BSONDocument& document, const QString& key) {
    std::vector<BSONDocument> out;
    const BSONValue* array = document.value(key);
    if (!array || !array->is(BSONValue::Kind::array)) {
        return out;
    }
    out.reserve(array->asArray().size());
    for (const BSONValue& element : array->asArray()) {
        if (element.is(BSONValue::Kind::document)) {
            out.push_back(element.asDocument());
        }
    }
    return out;
}

BSONDocument replyDocument(const BSONDocument& reply) {
    // Works on a copy, since the caller's reply is const; a key that is absent is no error.
    BSONDocument out = reply;
    for (const char* key : {"ok", "$clusterTime", "operationTime", "$gleStats",
                            "lastCommittedOpTime", "$configServerState", "electionId"}) {
        out.removeValue(QString::fromLatin1(key));
    }
    return out;
}

std::optional<Cursor> cursor(const BSONDocument& reply, const QString& batchKey) {
    const BSONValue* value = reply.value(QStringLiteral("cursor"));
    const BSONDocument* document = value ? value->documentValue() : nullptr;
    if (!document) {
        return std::nullopt;
    }
    Cursor out;
    if (const BSONValue* id = document->value(QStringLiteral("id"))) {
        out.id = id->intValue().value_or(0);
    }
    if (const BSONValue* ns = document->value(QStringLiteral("ns"))) {
        out.ns = ns->stringValue();
    }
    if (out.ns) {
        // Split at the first dot only, because collection names may hold dots themselves:
        // "shop.orders.2024" gives "orders.2024".
        const qsizetype dot = out.ns->indexOf(QLatin1Char('.'));
        if (dot >= 0) {
            out.collection = out.ns->mid(dot + 1);
        }
    }
    out.batch = documents(*document, batchKey);
    return out;
}

// MongoDB answers ok: 1 even when single writes were refused, so an ok check alone misses these
// failures. Write errors are looked at first; a write concern error is thrown only when no write
// error was.
void checkWriteErrors(const BSONDocument& reply) {
    const BSONValue* writeErrors = reply.value(QStringLiteral("writeErrors"));
    if (writeErrors && writeErrors->is(BSONValue::Kind::array) && !writeErrors->asArray().empty()) {
        // Only the first entry is reported, however many writes failed.
        if (const BSONDocument* entry = writeErrors->asArray().front().documentValue()) {
            const BSONValue* errmsg = entry->value(QStringLiteral("errmsg"));
            const std::optional<QString> message = errmsg ? errmsg->stringValue() : std::nullopt;
            PGError error(PGError::Kind::server,
                          message.value_or(QStringLiteral("The write failed")));
            const BSONValue* code = entry->value(QStringLiteral("code"));
            const std::optional<int64_t> number = code ? code->intValue() : std::nullopt;
            error.severity = QString();
            if (number) {
                // The server's number goes in as decimal text, such as "11000" for a duplicate
                // key; without a code sqlState isn't set here.
                error.sqlState = QString::number(*number);
            }
            error.detail =
                QStringLiteral("MongoDB error ") + (number ? QString::number(*number) : QString());
            throw error;
        }
    }
    const BSONValue* concern = reply.value(QStringLiteral("writeConcernError"));
    if (const BSONDocument* document = concern ? concern->documentValue() : nullptr) {
        const BSONValue* errmsg = document->value(QStringLiteral("errmsg"));
        const std::optional<QString> message = errmsg ? errmsg->stringValue() : std::nullopt;
        throw PGError(PGError::Kind::server,
                      message.value_or(QStringLiteral("The write concern wasn’t met")));
    }
}

QString commandTag(const BSONDocument& command, const MongoRequest::Shape& shape) {
    // Tested before the command's key, so a count is tagged COUNT whichever command computes it.
    if (shape.kind == MongoRequest::Shape::Kind::value && shape.name == QLatin1String("count")) {
        return QStringLiteral("COUNT");
    }
    if (command.isEmpty()) {
        return QStringLiteral("RESULT");
    }
    // MongoDB takes a command's name from its first field, so the order of the fields matters
    // here.
    const QString& key = command.fields().front().key;
    static const QHash<QString, QString> tags = {
        {QStringLiteral("find"), QStringLiteral("FIND")},
        {QStringLiteral("aggregate"), QStringLiteral("AGGREGATE")},
        {QStringLiteral("distinct"), QStringLiteral("DISTINCT")},
        {QStringLiteral("listCollections"), QStringLiteral("COLLECTIONS")},
        {QStringLiteral("listIndexes"), QStringLiteral("INDEXES")},
        {QStringLiteral("listDatabases"), QStringLiteral("DATABASES")},
        {QStringLiteral("explain"), QStringLiteral("EXPLAIN")},
    };
    // The lookup is case-sensitive; a key outside the table, such as "insert", becomes "INSERT".
    return tags.value(key, key.toUpper());
}

std::optional<QString> transactionWord(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto trimmed = [](QChar c) { return c.isSpace() || c == QLatin1Char(';'); };
    while (start < end && trimmed(text[start])) {
        ++start;
    }
    while (end > start && trimmed(text[end - 1])) {
        --end;
    }
    qsizetype wordEnd = start;
    // Only whitespace ends the word, so "set.find()" yields "SET.FIND()" and is not taken for SET.
    // Blank text yields an empty word, which matches nothing.
    while (wordEnd < end && !text[wordEnd].isSpace()) {
        ++wordEnd;
    }
    const QString word = text.mid(start, wordEnd - start).toUpper();
    static const QStringList words = {QStringLiteral("BEGIN"),     QStringLiteral("START"),
                                      QStringLiteral("COMMIT"),    QStringLiteral("ROLLBACK"),
                                      QStringLiteral("SAVEPOINT"), QStringLiteral("RELEASE"),
                                      QStringLiteral("END"),       QStringLiteral("SET")};
    if (words.contains(word)) {
        return word;
    }
    return std::nullopt;
}

int64_t scalarPosition(const QString& text, qsizetype utf16Offset) {
    // Offsets outside the text are clamped, so a negative one gives position 1 and one past the
    // end counts the whole text.
    const qsizetype end = std::clamp<qsizetype>(utf16Offset, 0, text.size());
    int64_t scalars = 0;
    for (qsizetype i = 0; i < end; ++i) {
        // A surrogate pair counts once, at its high half.
        if (!text[i].isLowSurrogate() || i == 0 || !text[i - 1].isHighSurrogate()) {
            ++scalars;
        }
    }
    return scalars + 1;
}

namespace {

std::optional<QString> domainOf(const QString& host) {
    unsigned char scratch[16];
    const QByteArray name = host.toUtf8();
    if (host.startsWith(QLatin1Char('/')) || inet_pton(AF_INET, name.constData(), scratch) == 1 ||
        inet_pton(AF_INET6, name.constData(), scratch) == 1) {
        return std::nullopt;
    }
    const qsizetype dot = host.indexOf(QLatin1Char('.'));
    // The rest must hold a dot of its own: "db1.example.com" gives "example.com", but
    // "example.com" gives nothing, as "com" would take in far too many hosts.
    if (dot < 0 || dot + 1 >= host.size() || !host.mid(dot + 1).contains(QLatin1Char('.'))) {
        return std::nullopt;
    }
    return host.mid(dot + 1).toLower();
}

} // namespace

bool primaryWithinDomain(const MongoHost& named, const MongoHost& seed,
                         const QList<MongoHost>& seeds) {
    // The second test ignores the port and letter case.
    if (seeds.contains(named) || named.host.compare(seed.host, Qt::CaseInsensitive) == 0) {
        return true;
    }
    const std::optional<QString> domain = domainOf(seed.host);
    // The added dot makes the match start at a label: for seed "db1.example.com",
    // "db2.example.com" passes and "db2.notexample.com" doesn't. Requiring a domain of the named
    // host also turns down bare "example.com".
    return domain && domainOf(named.host) &&
           named.host.toLower().endsWith(QLatin1Char('.') + *domain);
}

int serverVersionNumber(const QString& version) {
    QList<int> parts;
    for (const QString& piece : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        qsizetype digits = 0;
        while (digits < piece.size() && digits < 6 && piece[digits] >= QLatin1Char('0') &&
               piece[digits] <= QLatin1Char('9')) {
            ++digits;
        }
        // Reading stops at the first non-digit, so the piece "0-rc1" counts as 0.
        parts.append(digits == 0 ? 0 : piece.left(digits).toInt());
    }
    // Padding guarantees three parts for the indexing below: "7" becomes 7, 0, 0 and gives 70000.
    // Parts after the third are ignored.
    parts.append({0, 0, 0});
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

} // namespace velto::MongoReplies
