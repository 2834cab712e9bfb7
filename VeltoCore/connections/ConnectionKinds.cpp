// Raw values and texts of the profile's small enumerations.

#include "VeltoCore/connections/ConnectionColor.h"
#include "VeltoCore/connections/ConnectionEnvironment.h"
#include "VeltoCore/connections/PasswordStorage.h"

#include <QHash>

namespace velto {

namespace {

// Compares raw values exactly, letter case included, so "gray" finds its colour while "Gray" and
// "grey" give no value. A linear search is enough for lists this short.
template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<E, N>& all, const QString& raw) {
    for (E e : all) {
        if (e.rawValue() == raw) {
            return e;
        }
    }
    return std::nullopt;
}

struct EnvironmentTexts {
    const char* raw;
    const char* title;
    const char* badge;
};

// Indexed by the numeric value of the case, so the rows must keep the order of the enum: staging
// is 3 and reads the fourth row, whose badge is "STAGING".
const EnvironmentTexts kEnvironments[] = {
    {"none", "No tag", ""},
    {"local", "Local", "LOCAL"},
    {"development", "Development", "DEV"},
    {"staging", "Staging", "STAGING"},
    {"production", "Production", "PROD"},
};

// Same rule as above: gray is 11 and reads the last entry. A case added to the enum needs its name
// at the same position here and its place in allCases, or fromRawValue won't find it.
const char* const kColors[] = {"red",  "orange", "yellow", "green", "mint",  "teal",
                               "blue", "indigo", "purple", "pink",  "brown", "gray"};

// In the order of the cases of PasswordStorage, which index it directly.
const char* const kStorages[] = {"keychain", "askEveryTime", "none"};

} // namespace

// ConnectionEnvironment

const std::array<ConnectionEnvironment, 5>& ConnectionEnvironment::allCases() {
    static const std::array<ConnectionEnvironment, 5> all = {none, local, development, staging,
                                                             production};
    return all;
}

std::optional<ConnectionEnvironment> ConnectionEnvironment::fromRawValue(const QString& raw) {
    return lookup(allCases(), raw);
}

ConnectionEnvironment ConnectionEnvironment::guess(const std::optional<QString>& host) {
    if (!host) {
        return local;
    }
    const QString h = host->toLower();
    // The host is already in lower case, so "LOCALHOST" matches too. A leading slash means the
    // directory of a Unix socket.
    if (h.isEmpty() || h == u"localhost" || h == u"127.0.0.1" || h == u"::1" ||
        h.startsWith(u'/') || h.endsWith(u".local")) {
        return local;
    }
    // The first match wins and the riskiest environment is tested first, so "dev-prod-1" counts as
    // production. These are plain substring tests: "latest-db" contains "test" and becomes
    // development.
    if (h.contains(u"prod")) {
        return production;
    }
    if (h.contains(u"stag")) {
        return staging;
    }
    if (h.contains(u"dev") || h.contains(u"test")) {
        return development;
    }
    return none;
}

QString ConnectionEnvironment::rawValue() const {
    return QString::fromLatin1(kEnvironments[case_].raw);
}
QString ConnectionEnvironment::title() const {
    return QString::fromLatin1(kEnvironments[case_].title);
}
QString ConnectionEnvironment::badge() const {
    return QString::fromLatin1(kEnvironments[case_].badge);
}

std::size_t qHash(ConnectionEnvironment environment, std::size_t seed) noexcept {
    // The qualified name is needed because the overloads in this namespace hide Qt's overload for
    // int.
    return ::qHash(static_cast<int>(environment), seed);
}

// ConnectionColor

const std::array<ConnectionColor, 12>& ConnectionColor::allCases() {
    static const std::array<ConnectionColor, 12> all = {red,  orange, yellow, green, mint,  teal,
                                                        blue, indigo, purple, pink,  brown, gray};
    return all;
}

std::optional<ConnectionColor> ConnectionColor::fromRawValue(const QString& raw) {
    return lookup(allCases(), raw);
}

QString ConnectionColor::rawValue() const {
    return QString::fromLatin1(kColors[case_]);
}

QString ConnectionColor::title() const {
    QString t = rawValue();
    // Indexing the first letter relies on no colour having an empty name.
    t[0] = t[0].toUpper();
    return t;
}

std::size_t qHash(ConnectionColor color, std::size_t seed) noexcept {
    return ::qHash(static_cast<int>(color), seed);
}

// PasswordStorage

const std::array<PasswordStorage, 3>& PasswordStorage::allCases() {
    static const std::array<PasswordStorage, 3> all = {keychain, askEveryTime, none};
    return all;
}

std::optional<PasswordStorage> PasswordStorage::fromRawValue(const QString& raw) {
    return lookup(allCases(), raw);
}

QString PasswordStorage::rawValue() const {
    return QString::fromLatin1(kStorages[case_]);
}

std::size_t qHash(PasswordStorage storage, std::size_t seed) noexcept {
    return ::qHash(static_cast<int>(storage), seed);
}

} // namespace velto
