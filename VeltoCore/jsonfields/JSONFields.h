#pragma once

// Reading helpers shared by the profile, folder and SSH settings coders. Every failure is
// a ConnectionReadError with a message that names the object and the key.

#include "VeltoCore/jsonfields/ConnectionReadError.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace velto::detail {

/// What a message calls the object being read: "connection", "folder", or the plural
/// "SSH settings" ("The SSH settings have no …", "The SSH settings’ …").
struct JSONSubject {
    const char* name;
    bool plural = false;
    constexpr JSONSubject(const char* singular) : name(singular) {}
    constexpr JSONSubject(const char* name, bool plural) : name(name), plural(plural) {}
};

/// Throws unless value is a JSON object.
void requireObject(const nlohmann::json& value, JSONSubject what);
/// Finds key; absent when missing or null.
const nlohmann::json* member(const nlohmann::json& object, const char* key);
/// Finds key; throws when missing or null.
const nlohmann::json& requiredMember(const nlohmann::json& object, JSONSubject what,
                                     const char* key);
[[noreturn]] void wrongType(JSONSubject what, const char* key, const char* expected);
/// "The connection’s" / "The SSH settings’": the start of a message about one of its keys.
std::string possessive(JSONSubject what);

QString readText(const nlohmann::json& value, JSONSubject what, const char* key);
std::int64_t readInt64(const nlohmann::json& value, JSONSubject what, const char* key);
bool readBool(const nlohmann::json& value, JSONSubject what, const char* key);
/// 8-4-4-4-12 hexadecimal digits in either case; nothing else (no braces).
QUuid readUuid(const nlohmann::json& value, JSONSubject what, const char* key);
/// RFC 3339 internet date-time: whole seconds, "Z" or a numeric offset.
QDateTime readDate(const nlohmann::json& value, JSONSubject what, const char* key);
/// The same form read from a text, in UTC; none for any other text.
std::optional<QDateTime> internetDate(const QString& text);

/// Upper-case 36-character form.
std::string uuidText(const QUuid& id);
/// UTC, whole seconds, "Z".
std::string dateText(const QDateTime& date);

inline std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace velto::detail
