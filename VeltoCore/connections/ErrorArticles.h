#pragma once

// Which help article on the product's website explains an error, and its address. The list
// ships as the application's resource ":/ErrorArticles.json" (a JSON array of articles, in
// the order that breaks ties); each article is scored against the error's engine, SQLSTATE,
// engine error number and message. Every failure (no list, a broken list, no usable base
// address, no article) gives no link and no message.

#include "ClientCore/PGError.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace velto {

class UserDefaults;

namespace ErrorArticles {

/// One article of the list.
struct Article {
    QString slug;   ///< its name in the address
    QString engine; ///< "postgres", "mysql", "sqlite", "mongodb", "sqlserver" or "redis"
    std::optional<QString> sqlState;
    std::optional<std::int64_t> code; ///< MySQL/MariaDB, SQL Server and MongoDB numbers
    /// At least one must occur, unchanged, in the lower-cased message; an empty list and an
    /// empty text never match.
    std::optional<QStringList> contains;

    bool operator==(const Article&) const = default;
};

/// An engine name and error number found in an error's detail.
struct DetailCode {
    QString engine; ///< "mysql" (MySQL and MariaDB), "sqlserver" or "mongodb"
    std::int64_t code = 0;

    bool operator==(const DetailCode&) const = default;
};

/// The winning article and its score (1 to 3).
struct Match {
    Article article;
    int score = 0;

    bool operator==(const Match&) const = default;
};

/// The resource's path in the application.
inline constexpr char resourcePath[] = ":/ErrorArticles.json";
/// The key of the website address, in the user defaults and among the build's settings.
inline constexpr char websiteKey[] = "VeltoWebsiteURL";

/// The articles of a JSON array. Keys other than the five are ignored; a null optional
/// field counts as absent. Anything else that is off (not an array, an element that is not
/// an object, a missing slug or engine, a value of the wrong type anywhere) gives an empty
/// list: one bad article voids the file.
std::vector<Article> decode(const QByteArray& json);
/// decode() of the file; a missing or unreadable file gives an empty list.
std::vector<Article> load(const QString& path);
/// The application's list, loaded from resourcePath once (thread-safe) and kept for the
/// life of the process.
const std::vector<Article>& articles();

/// The website address built into the program (the CMake cache variable
/// VELTO_WEBSITE_URL), none when it was left empty.
std::optional<QString> builtInWebsiteURL();
/// The base address: the defaults' "VeltoWebsiteURL" (any value there, even an empty or
/// unusable one, hides the built-in one; a number reads as its text), else the built-in
/// value; trimmed of spaces and tabs; none when empty, when it does not parse, or when its
/// scheme is not http or https.
std::optional<QUrl> baseURL(const UserDefaults& defaults, const std::optional<QString>& builtIn);
/// baseURL() over UserDefaults::standard() and builtInWebsiteURL(), read anew on every call.
std::optional<QUrl> baseURL();

/// The first "(MySQL|MariaDB|MongoDB|SQL Server) error <digits>" in the error's detail;
/// none without a detail, without a match, or when the number does not fit 64 bits.
std::optional<DetailCode> detailCode(const PGError& error);

/// The best-scoring article for the error from a connection of the engine (none when
/// unknown; an engine named in the detail wins over it). A score of 0 never wins; equal
/// scores go to the earlier article.
std::optional<Match> match(const PGError& error, std::optional<DatabaseEngine> engine,
                           const std::vector<Article>& list);

/// base + "errors/" + slug + "/", with the separator before "errors" added when the base's
/// path lacks it; the slug is one path segment (percent-encoded).
QUrl address(const QUrl& base, const QString& slug);

/// The address of the article for the error, or none (no base, no article).
std::optional<QUrl> articleURL(const PGError& error, std::optional<DatabaseEngine> engine,
                               const std::vector<Article>& list, const std::optional<QUrl>& base);
/// articleURL() over articles() and baseURL().
std::optional<QUrl> articleURL(const PGError& error, std::optional<DatabaseEngine> engine);

} // namespace ErrorArticles

} // namespace velto
