#include "VeltoCore/savedqueries/SavedQueries.h"

#include "VeltoCore/savedqueries/SavedQueryChanges.h"

#include "platform/AppPaths.h"
#include "platform/LocalFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace velto::SavedQueries {

namespace {

// A hand-edited or foreign file may hold anything; more than this is not ours.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

QString dateText(const QDateTime& date) {
    return date.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime parseDate(const std::string& text) {
    QDateTime date = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!date.isValid()) {
        throw nlohmann::json::other_error::create(501, "invalid date", nullptr);
    }
    return date.toUTC();
}

void setAside(const QString& path) {
    const QFileInfo info(path);
    const QString aside = info.dir().filePath(
        info.completeBaseName() + QStringLiteral(".corrupt-") +
        QString::number(QDateTime::currentSecsSinceEpoch()) + QStringLiteral(".json"));
    QFile::rename(path, aside);
}

} // namespace

QString fileURL(const QUuid& profileID) {
    return QDir(AppPaths::supportDirectory())
        .filePath(QStringLiteral("saved-queries/") + profileID.toString(QUuid::WithoutBraces) +
                  QStringLiteral(".json"));
}

QList<Query> queries(const QUuid& profileID) {
    const QString path = fileURL(profileID);
    const LocalFile::Read read = LocalFile::read(path, kMaxFileBytes);
    if (read.outcome == LocalFile::Outcome::tooLarge) {
        setAside(path);
        return {};
    }
    if (read.outcome != LocalFile::Outcome::ok) {
        return {};
    }
    const QByteArray& bytes = read.bytes;
    try {
        const nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end());
        QList<Query> list;
        for (const nlohmann::json& item : document.at("queries")) {
            Query query;
            query.id = QUuid::fromString(QString::fromStdString(item.at("id").get<std::string>()));
            if (query.id.isNull()) {
                throw nlohmann::json::other_error::create(501, "invalid id", nullptr);
            }
            query.name = QString::fromStdString(item.at("name").get<std::string>());
            query.sql = QString::fromStdString(item.at("sql").get<std::string>());
            query.createdAt = parseDate(item.at("createdAt").get<std::string>());
            query.updatedAt = parseDate(item.at("updatedAt").get<std::string>());
            list.append(query);
        }
        return list;
    } catch (const nlohmann::json::exception&) {
        setAside(path);
        return {};
    }
}

void save(const QList<Query>& list, const QUuid& profileID) {
    nlohmann::json items = nlohmann::json::array();
    for (const Query& query : list) {
        items.push_back({{"id", query.id.toString(QUuid::WithoutBraces).toStdString()},
                         {"name", query.name.toStdString()},
                         {"sql", query.sql.toStdString()},
                         {"createdAt", dateText(query.createdAt).toStdString()},
                         {"updatedAt", dateText(query.updatedAt).toStdString()}});
    }
    const nlohmann::json document = {{"version", 1}, {"queries", items}};
    AppPaths::writePrivateFile(fileURL(profileID), QByteArray::fromStdString(document.dump(2)));
    emit SavedQueryChanges::shared().changed(profileID);
}

QString uniqueName(const QString& name, const QList<Query>& list,
                   const std::optional<QUuid>& excluding) {
    auto taken = [&](const QString& candidate) {
        for (const Query& query : list) {
            if (excluding && query.id == *excluding) {
                continue;
            }
            if (query.name.compare(candidate, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    };
    if (!taken(name)) {
        return name;
    }
    for (qint64 number = 2;; ++number) {
        const QString candidate = name + QLatin1Char(' ') + QString::number(number);
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

QString uniqueName(const QString& name, const QUuid& profileID,
                   const std::optional<QUuid>& excluding) {
    return uniqueName(name, queries(profileID), excluding);
}

bool update(const QUuid& id, const QUuid& profileID, const QString& sql,
            const std::optional<QString>& name) {
    QList<Query> list = queries(profileID);
    for (Query& query : list) {
        if (query.id != id) {
            continue;
        }
        query.sql = sql;
        if (name) {
            query.name = uniqueName(*name, list, id);
        }
        query.updatedAt = QDateTime::currentDateTimeUtc();
        save(list, profileID);
        return true;
    }
    return false;
}

} // namespace velto::SavedQueries
