/*
 * Writes a scenario as JSON into a temporary directory, starts the Python peer on it and waits for
 * a first line of output that names the ports. The constructor returns only after that line, so
 * the hosts and settings given out can be used at once. Received commands travel another way: the
 * peer is told a log path in the same directory, and that file is opened anew each time commands
 * are asked for. The destructor ends the process while the directory still exists.
 */
#include "MongoPeer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace velto::test {

MongoPeer::MongoPeer(QJsonObject scenario) {
    scenario.insert(QStringLiteral("log"), m_dir.filePath(QStringLiteral("peer.log")));
    const QString path = m_dir.filePath(QStringLiteral("scenario.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("can't write the peer's scenario");
    }
    file.write(QJsonDocument(scenario).toJson());
    // Closing flushes the text to the file before the peer is started on it.
    file.close();
    // Keeps error output from mixing with the JSON line and lets it be quoted when the start
    // fails.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QString::fromLatin1(debianPython),
                    {QStringLiteral(VELTO_SOURCE_DIR "/MongoClient/tests/mongo_peer.py"), path});
    if (!m_process.waitForStarted(10000)) {
        throw std::runtime_error("python3 did not start the MongoDB peer");
    }
    // One wait may bring just part of a line, so this repeats until a line break has come. The
    // wait fails after 15 s without output or when the process ends.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(15000)) {
            throw std::runtime_error("the MongoDB peer did not start: " +
                                     m_process.readAllStandardError().toStdString());
        }
    }
    const QJsonObject hello = QJsonDocument::fromJson(m_process.readLine()).object();
    for (const QJsonValue& port : hello.value(QStringLiteral("ports")).toArray()) {
        m_ports.append(port.toInt());
    }
}

MongoPeer::~MongoPeer() {
    m_process.kill();
    m_process.waitForFinished(5000);
}

MongoHost MongoPeer::host(int member) const {
    return MongoHost{QStringLiteral("127.0.0.1"), port(member)};
}

QList<QJsonObject> MongoPeer::commands(const QString& command) const {
    QList<QJsonObject> out;
    QFile file(m_dir.filePath(QStringLiteral("peer.log")));
    // A log that doesn't exist yet reads as no commands.
    if (!file.open(QIODevice::ReadOnly)) {
        return out;
    }
    while (!file.atEnd()) {
        const QJsonObject object = QJsonDocument::fromJson(file.readLine()).object();
        if (command.isEmpty() || object.value(QStringLiteral("command")).toString() == command) {
            out.append(object);
        }
    }
    return out;
}

QStringList MongoPeer::commandNames() const {
    QStringList out;
    for (const QJsonObject& object : commands()) {
        out.append(object.value(QStringLiteral("command")).toString());
    }
    return out;
}

MongoConfig MongoPeer::config() const {
    MongoConfig config =
        MongoConfig::make({host()}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          QStringLiteral("app"), WireTLSMode::disabled);
    config.connectTimeout = std::chrono::milliseconds(5000);
    return config;
}

std::string MongoPeer::pymongoSets(const QString& collection, const QString& id,
                                   const QString& field, const QString& value, const QString& user,
                                   const QString& password) const {
    // Takes seven arguments in the order of the list below. partition cuts at the first dot, so
    // "db.a.b" names the collection a.b. matched_count is 1 even when the field already had the
    // value.
    const char* script = R"(
import sys, pymongo
from bson import ObjectId
port, ns, oid, field, value, user, password = sys.argv[1:8]
db, _, name = ns.partition(".")
signIn = dict(username=user, password=password, authSource="admin") if user else {}
client = pymongo.MongoClient("127.0.0.1", int(port), serverSelectionTimeoutMS=5000,
                             directConnection=True, **signIn)
print(client[db][name].update_one({"_id": ObjectId(oid)}, {"$set": {field: value}}).matched_count)
)";
    QProcess p;
    p.start(QString::fromLatin1(debianPython),
            {QStringLiteral("-c"), QString::fromUtf8(script), QString::number(port()), collection,
             id, field, value, user, password});
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return "pymongo did not finish";
    }
    // On success this is just the count, such as "1"; a Python traceback lands in the same text
    // and shows why a comparison failed.
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())
        .trimmed()
        .toStdString();
}

} // namespace velto::test
