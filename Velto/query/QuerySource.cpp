/*
 * Converts a query source to and from its stored JSON, with one template writing both the sorted
 * and the ordered JSON type.
 */
#include "Velto/query/QuerySource.h"

#include <nlohmann/json.hpp>

namespace velto {

namespace {

template <typename Json>
void write(Json& j, const QuerySource& source) {
    if (source.isFile()) {
        j = Json::object();
        j["file"]["_0"] = source.url().toString(QUrl::FullyEncoded).toStdString();
    } else {
        j = Json::object();
        // QUuid prints lower case, so toUpper() is what gives the stored form its capitals.
        j["saved"]["_0"] = source.savedID().toString(QUuid::WithoutBraces).toUpper().toStdString();
    }
}

} // namespace

void to_json(nlohmann::json& j, const QuerySource& source) {
    write(j, source);
}

void to_json(nlohmann::ordered_json& j, const QuerySource& source) {
    write(j, source);
}

void from_json(const nlohmann::json& j, QuerySource& source) {
    const bool hasFile = j.is_object() && j.contains("file");
    const bool hasSaved = j.is_object() && j.contains("saved");
    // Equal flags mean neither key or both. A value that isn't an object leaves both false and is
    // refused here too.
    if (hasFile == hasSaved) {
        throw nlohmann::json::other_error::create(
            501, "Invalid number of keys found, expected one.", &j);
    }
    if (hasFile) {
        const QUrl url(QString::fromStdString(j.at("file").at("_0").get<std::string>()),
                       QUrl::StrictMode);
        // A well-formed URL with another scheme, such as https, is also refused. The source is
        // assigned only after the checks, so a throw leaves it unchanged.
        if (!url.isValid() || !url.isLocalFile()) {
            throw nlohmann::json::other_error::create(501, "invalid file URL", &j);
        }
        source = QuerySource::file(url);
        return;
    }
    const QUuid id =
        QUuid::fromString(QString::fromStdString(j.at("saved").at("_0").get<std::string>()));
    // Malformed text parses to the null id.
    if (id.isNull()) {
        throw nlohmann::json::other_error::create(501, "invalid saved query id", &j);
    }
    source = QuerySource::saved(id);
}

} // namespace velto
