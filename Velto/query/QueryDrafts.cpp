#include "Velto/query/QueryDrafts.h"

#include "ClientCore/WireText.h"
#include "VeltoCore/jsonfields/JSONFields.h"
#include "platform/AppPaths.h"
#include "platform/FileWriteQueue.h"
#include "platform/LocalFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <nlohmann/json.hpp>

namespace velto::QueryDrafts {

namespace {

// A script's bytes that aren't text are lone surrogates, which JSON keeps only escaped.
std::optional<QString> unescaped(std::optional<QString> text) {
    if (text) {
        *text = unescapeLoneSurrogates(*text);
    }
    return text;
}

// More than this is no drafts file of ours; reading it whole would only waste memory.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

using detail::dateText;

// Only the internet date-time form without fractions: 2026-03-01T10:00:00Z.
QDateTime parseDate(const std::string& raw) {
    const std::optional<QDateTime> date = detail::internetDate(QString::fromStdString(raw));
    if (!date) {
        throw nlohmann::json::other_error::create(501, "invalid date", nullptr);
    }
    return *date;
}

std::optional<QString> optionalText(const nlohmann::json& item, const char* key) {
    if (!item.contains(key) || item.at(key).is_null()) {
        return std::nullopt;
    }
    return QString::fromStdString(item.at(key).get<std::string>());
}

// Per file path, the list last loaded or saved.
QMutex g_keptMutex;
QHash<QString, QList<Draft>> g_kept;
QHash<QString, quint64> g_saves; // per path, how many saves were kept

quint64 savesOf(const QString& path) {
    const QMutexLocker lock(&g_keptMutex);
    return g_saves.value(path);
}

QList<Draft> decodeFile(const QString& path) {
    const LocalFile::Read read = LocalFile::read(path, kMaxFileBytes);
    const bool tooLarge = read.outcome == LocalFile::Outcome::tooLarge;
    // Missing, unreadable or no regular file (a FIFO, a device): nothing to restore or move.
    if (read.outcome != LocalFile::Outcome::ok && !tooLarge) {
        return {};
    }
    const QByteArray& bytes = read.bytes;
    try {
        if (tooLarge) {
            throw nlohmann::json::other_error::create(501, "file too large", nullptr);
        }
        const nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end());
        if (!document.is_array()) {
            throw nlohmann::json::other_error::create(501, "not an array", nullptr);
        }
        QList<Draft> drafts;
        for (const nlohmann::json& item : document) {
            Draft draft;
            draft.id = QUuid::fromString(QString::fromStdString(item.at("id").get<std::string>()));
            if (draft.id.isNull()) {
                throw nlohmann::json::other_error::create(501, "invalid id", nullptr);
            }
            draft.title = QString::fromStdString(item.at("title").get<std::string>());
            // A script's bytes that aren't text are lone surrogates, kept escaped.
            draft.text = PieceText(
                unescapeLoneSurrogates(QString::fromStdString(item.at("text").get<std::string>())));
            draft.updatedAt = parseDate(item.at("updatedAt").get<std::string>());
            if (item.contains("source") && !item.at("source").is_null()) {
                draft.source = item.at("source").get<QuerySource>();
            }
            draft.savedText = unescaped(optionalText(item, "savedText"));
            drafts.append(draft);
        }
        return drafts;
    } catch (const nlohmann::json::exception&) {
        const QFileInfo info(path);
        const QString aside = info.dir().filePath(
            info.completeBaseName() + QStringLiteral(".unreadable-") +
            QString::number(QDateTime::currentSecsSinceEpoch()) + QStringLiteral(".json"));
        QFile::rename(path, aside);
        return {};
    }
}

void encodeAndWrite(const QString& path, const QList<Draft>& drafts) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Draft& draft : drafts) {
        nlohmann::ordered_json item;
        item["id"] = draft.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
        item["title"] = draft.title.toStdString();
        item["text"] = escapeLoneSurrogates(draft.text.toString()).toStdString();
        item["updatedAt"] = dateText(draft.updatedAt);
        if (draft.source) {
            item["source"] = *draft.source;
        }
        if (draft.savedText) {
            item["savedText"] = escapeLoneSurrogates(*draft.savedText).toStdString();
        }
        list.push_back(std::move(item));
    }
    try {
        AppPaths::writePrivateFile(path, QByteArray::fromStdString(list.dump(2)));
    } catch (const std::exception&) {
        // Drafts are a convenience: a failed write keeps the old file and reports nothing.
    }
}

} // namespace

QString fileURL(const QUuid& profileID) {
    return QDir(AppPaths::supportDirectory())
        .filePath(QStringLiteral("drafts/") + profileID.toString(QUuid::WithoutBraces).toUpper() +
                  QStringLiteral(".json"));
}

QList<Draft> load(const QUuid& profileID) {
    const QString path = fileURL(profileID);
    const quint64 saves = savesOf(path);
    FileWriteQueue::shared().flush(path);
    QList<Draft> drafts = decodeFile(path);
    const QMutexLocker lock(&g_keptMutex);
    // A save made while this read ran (on another thread) is newer than the file.
    if (g_saves.value(path) == saves) {
        g_kept.insert(path, drafts);
    }
    return drafts;
}

QList<Draft> kept(const QUuid& profileID) {
    {
        const QMutexLocker lock(&g_keptMutex);
        const auto it = g_kept.constFind(fileURL(profileID));
        if (it != g_kept.cend()) {
            return *it;
        }
    }
    return load(profileID);
}

void save(const QList<Draft>& drafts, const QUuid& profileID) {
    saveLater(drafts, profileID);
    flush(profileID);
}

void saveLater(const QList<Draft>& drafts, const QUuid& profileID) {
    const QString path = fileURL(profileID);
    {
        const QMutexLocker lock(&g_keptMutex);
        g_kept.insert(path, drafts);
        ++g_saves[path];
    }
    FileWriteQueue::shared().enqueue(path, [path, drafts] { encodeAndWrite(path, drafts); });
}

void flush(const QUuid& profileID) {
    FileWriteQueue::shared().flush(fileURL(profileID));
}

} // namespace velto::QueryDrafts
