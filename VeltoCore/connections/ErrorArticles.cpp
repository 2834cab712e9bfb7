/*
 * Turns a database error into the address of a help article. The article list is decoded from JSON
 * once and kept, while the base address is worked out anew from the user defaults or the built-in
 * value on each call. articleURL joins the two: match scores the articles against the error, using
 * the engine and number that detailCode finds in the error's detail, and address appends the
 * winner's slug to the base. Failures along the way end in an empty list or nullopt, so callers
 * need no error handling.
 */
#include "VeltoCore/connections/ErrorArticles.h"

#include "ClientCore/TextTrimming.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace velto::ErrorArticles {

namespace {

// Far above any list we ship; a file past it is not ours and is not read at all.
constexpr qint64 kMaxFileBytes = 1 << 20;

// Carries no reason, because decode answers it with an empty list whatever went wrong. It is
// thrown by the helpers below and must not leave decode.
struct DecodeFailure {};

QString text(const nlohmann::json& value) {
    if (!value.is_string()) {
        throw DecodeFailure{};
    }
    return QString::fromStdString(value.get<std::string>());
}

// A field that may be missing or null; present with another type voids the file.
const nlohmann::json* optionalField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    // Points into the parsed document, so it is valid only while that document lives; decode keeps
    // it alive until the list is built.
    return &*it;
}

std::int64_t integer(const nlohmann::json& value) {
    // is_number_integer() is also true for unsigned values, so those are excluded here and get
    // their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            throw DecodeFailure{};
        }
        return std::int64_t(u);
    }
    if (value.is_number_float()) {
        // 1045.0 is the number 1045; 1045.5 or 1e30 is no error number.
        const double d = value.get<double>();
        // The bounds lie just inside the 64-bit range, which ends near 9.22e18; converting a
        // double beyond that range to std::int64_t is undefined.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) {
            return std::int64_t(d);
        }
    }
    throw DecodeFailure{};
}

Article article(const nlohmann::json& object) {
    if (!object.is_object()) {
        throw DecodeFailure{};
    }
    const auto required = [&](const char* key) {
        const auto it = object.find(key);
        if (it == object.end()) {
            throw DecodeFailure{};
        }
        return text(*it);
    };
    Article a;
    a.slug = required("slug");
    a.engine = required("engine");
    if (const auto* v = optionalField(object, "sqlState")) {
        a.sqlState = text(*v);
    }
    if (const auto* v = optionalField(object, "code")) {
        a.code = integer(*v);
    }
    // An empty array is stored as an empty list, not as absent. The difference matters in match:
    // an absent list sets no condition, an empty one rules the article out.
    if (const auto* v = optionalField(object, "contains")) {
        if (!v->is_array()) {
            throw DecodeFailure{};
        }
        QStringList texts;
        for (const auto& t : *v) {
            texts.append(text(t));
        }
        a.contains = texts;
    }
    return a;
}

// The defaults' value as Foundation's string reading sees it: a text, or a number's text;
// other kinds count as no value.
std::optional<QString> defaultsText(const UserDefaults& defaults) {
    const auto value = defaults.value(QString::fromLatin1(websiteKey));
    if (!value) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return QString::fromStdString(value->get<std::string>());
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    }
    if (value->is_number()) {
        return QString::fromStdString(value->dump());
    }
    return std::nullopt;
}

} // namespace

std::vector<Article> decode(const QByteArray& json) {
    // The last argument turns parse exceptions off; broken JSON comes back as a discarded value
    // and is tested for below.
    const auto document =
        nlohmann::json::parse(json.constData(), json.constData() + json.size(), nullptr, false);
    if (document.is_discarded() || !document.is_array()) {
        return {};
    }
    std::vector<Article> list;
    list.reserve(document.size());
    try {
        for (const auto& element : document) {
            list.push_back(article(element));
        }
    } catch (const DecodeFailure&) {
        return {};
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    return list;
}

std::vector<Article> load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Asking for one byte more than the limit tells a file of exactly 1 MiB, which is accepted,
    // from a longer one, without relying on a reported file size.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) {
        return {};
    }
    return decode(bytes);
}

const std::vector<Article>& articles() {
    // An empty list from a failed load is kept too; there is no second attempt.
    static const std::vector<Article> list = load(QString::fromLatin1(resourcePath));
    return list;
}

std::optional<QString> builtInWebsiteURL() {
#ifdef VELTO_WEBSITE_URL
    const QString value = QString::fromUtf8(VELTO_WEBSITE_URL);
    if (!value.isEmpty()) {
        return value;
    }
#endif
    return std::nullopt;
}

// The built-in address is used only when the defaults hold no usable kind of value. A boolean true
// there reads as "1", which has no scheme, so the result is nullopt and not the built-in address.
std::optional<QUrl> baseURL(const UserDefaults& defaults, const std::optional<QString>& builtIn) {
    std::optional<QString> raw = defaultsText(defaults);
    if (!raw) {
        raw = builtIn;
    }
    if (!raw) {
        return std::nullopt;
    }
    const QString trimmed = trimmingBlanks(*raw);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return std::nullopt;
    }
    return url;
}

std::optional<QUrl> baseURL() {
    return baseURL(UserDefaults::standard(), builtInWebsiteURL());
}

std::optional<DetailCode> detailCode(const PGError& error) {
    if (!error.detail) {
        return std::nullopt;
    }
    static const QRegularExpression pattern(
        QStringLiteral("(MySQL|MariaDB|MongoDB|SQL Server) error (\\d+)"));
    const QRegularExpressionMatch found = pattern.match(*error.detail);
    if (!found.hasMatch()) {
        return std::nullopt;
    }
    // \d also takes other scripts' digits; only ASCII ones make a number.
    const QString digits = found.captured(2);
    // One foreign digit rejects the whole number instead of cutting it short, which could name a
    // different error.
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qlonglong number = digits.toLongLong(&ok);
    // Fails when the number exceeds 9223372036854775807.
    if (!ok) {
        return std::nullopt;
    }
    const QString name = found.captured(1);
    QString engine;
    if (name == QLatin1String("MongoDB")) {
        engine = QStringLiteral("mongodb");
    } else if (name == QLatin1String("SQL Server")) {
        engine = QStringLiteral("sqlserver");
    } else {
        engine = QStringLiteral("mysql");
    }
    return DetailCode{engine, number};
}

// Each condition an article sets must hold, and each one tested adds a point. For the detail
// "MySQL error 1045" and SQLSTATE 28000, an article with both values scores 2 and beats one with
// the code alone, which scores 1. Without a detail or an engine, articles of all engines compete.
std::optional<Match> match(const PGError& error, std::optional<DatabaseEngine> engine,
                           const std::vector<Article>& list) {
    const std::optional<DetailCode> detail = detailCode(error);
    std::optional<QString> engineName;
    if (detail) {
        engineName = detail->engine;
    } else if (engine) {
        engineName = engine->articleSlug();
    }
    const QString message = error.message.toLower();
    // With neither a number nor an SQLSTATE to compare, code and sqlState are skipped without
    // scoring, so an article can win by its message texts alone. Once either is known, an article
    // asking for the other is dropped.
    const bool known = detail.has_value() || error.sqlState.has_value();

    std::optional<Match> best;
    for (const Article& a : list) {
        if (engineName && a.engine != *engineName) {
            continue;
        }
        int score = 0;
        if (a.code && known) {
            if (!detail || detail->code != *a.code) {
                continue;
            }
            ++score;
        }
        if (a.sqlState && known) {
            if (!error.sqlState || *error.sqlState != *a.sqlState) {
                continue;
            }
            ++score;
        }
        if (a.contains) {
            bool found = false;
            for (const QString& t : *a.contains) {
                // QString::contains finds an empty text in any message, hence the first test. Only
                // the message is lower-cased, so a listed text with a capital letter finds
                // nothing.
                if (!t.isEmpty() && message.contains(t)) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                continue;
            }
            ++score;
        }
        // The strict comparison keeps the earlier article on a tie, which makes the order of the
        // list significant.
        if (score > 0 && (!best || score > best->score)) {
            best = Match{a, score};
        }
    }
    return best;
}

// Changes only the path of a copy, so a query in the base stays. Base path "/docs" and slug "a b"
// give "/docs/errors/a%20b/".
QUrl address(const QUrl& base, const QString& slug) {
    QUrl url = base;
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/')) {
        path += u'/';
    }
    path += QStringLiteral("errors/") + QString::fromLatin1(QUrl::toPercentEncoding(slug)) +
            QStringLiteral("/");
    // The path is already percent-encoded. setPath's default, DecodedMode, would take each %
    // literally and encode it a second time.
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

std::optional<QUrl> articleURL(const PGError& error, std::optional<DatabaseEngine> engine,
                               const std::vector<Article>& list, const std::optional<QUrl>& base) {
    if (!base) {
        return std::nullopt;
    }
    const std::optional<Match> found = match(error, engine, list);
    if (!found) {
        return std::nullopt;
    }
    return address(*base, found->article.slug);
}

std::optional<QUrl> articleURL(const PGError& error, std::optional<DatabaseEngine> engine) {
    return articleURL(error, engine, articles(), baseURL());
}

} // namespace velto::ErrorArticles
