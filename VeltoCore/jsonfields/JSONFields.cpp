/*
 * Checks and converts single JSON values for the settings coders, and writes ids and dates back as
 * text. A reader fetches a value with member or requiredMember and passes it to the read function
 * for its type; a mismatch ends in wrongType, which throws ConnectionReadError. The subject and
 * key travel along only to word that message.
 */
#include "VeltoCore/jsonfields/JSONFields.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <limits>

namespace velto::detail {

using json = nlohmann::json;

std::string possessive(JSONSubject what) {
    return std::string("The ") + what.name + (what.plural ? "’" : "’s");
}

void requireObject(const json& value, JSONSubject what) {
    if (!value.is_object()) {
        throw ConnectionReadError(std::string("The ") + what.name +
                                  (what.plural ? " aren’t" : " isn’t") + " a JSON object.");
    }
}

// The pointer leads into the object passed in, so it is valid only while that object lives
// unchanged.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const json& requiredMember(const json& object, JSONSubject what, const char* key) {
    if (const json* value = member(object, key)) {
        return *value;
    }
    throw ConnectionReadError(std::string("The ") + what.name + (what.plural ? " have" : " has") +
                              " no “" + key + "” value.");
}

void wrongType(JSONSubject what, const char* key, const char* expected) {
    throw ConnectionReadError(possessive(what) + " “" + key + "” value isn’t " + expected + ".");
}

QString readText(const json& value, JSONSubject what, const char* key) {
    if (!value.is_string()) {
        wrongType(what, key, "a string");
    }
    // get_ref reads the stored string in place, so only the QString is a new copy.
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::int64_t readInt64(const json& value, JSONSubject what, const char* key) {
    // Unsigned numbers come first because the library also counts them as integers:
    // 9223372036854775808 would otherwise wrap to a negative value.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            wrongType(what, key, "a signed 64-bit integer");
        }
        return static_cast<std::int64_t>(u);
    }
    // A number with a fraction part, even 1.0, is refused and not rounded.
    if (!value.is_number_integer()) {
        wrongType(what, key, "an integer");
    }
    return value.get<std::int64_t>();
}

bool readBool(const json& value, JSONSubject what, const char* key) {
    if (!value.is_boolean()) {
        wrongType(what, key, "a Boolean");
    }
    return value.get<bool>();
}

// The pattern runs first because QUuid::fromString also takes braces and answers bad text with a
// null id instead of an error.
QUuid readUuid(const json& value, JSONSubject what, const char* key) {
    static const QRegularExpression form(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    const QString text = readText(value, what, key);
    if (!form.match(text).hasMatch()) {
        wrongType(what, key, "a UUID");
    }
    return QUuid::fromString(text);
}

// The pattern settles the form and isValid the calendar: month 13 passes the first and fails the
// second. 2024-05-01T12:00:00+02:00 comes back as 10:00:00 UTC.
std::optional<QDateTime> internetDate(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch()) {
        return std::nullopt;
    }
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date.toUTC();
}

QDateTime readDate(const json& value, JSONSubject what, const char* key) {
    const std::optional<QDateTime> date = internetDate(readText(value, what, key));
    if (!date) {
        wrongType(what, key, "an ISO 8601 date");
    }
    return *date;
}

std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Cuts the milliseconds without rounding, so 12:00:00.900 is written as 12:00:00Z, a form that
// internetDate reads back.
std::string dateText(const QDateTime& date) {
    QDateTime utc = date.toUTC();
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

} // namespace velto::detail
