#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace velto {

/// The complete libpq settings of one PostgreSQL connection.
struct PGConnectionConfig {
    enum class SSLMode { disable, allow, prefer, require, verifyCA, verifyFull };

    std::optional<QString> connectionString; ///< A libpq string or URI, expanded by libpq.
    std::optional<QString> host;             ///< Name, address or socket folder.
    std::optional<int> port;
    std::optional<QString> user;
    std::optional<QString> password;
    std::optional<QString> database;
    std::optional<SSLMode> sslMode;
    std::optional<QString> sslRootCert;
    std::optional<QString> sslCert;
    std::optional<QString> sslKey;
    QString applicationName;
    QMap<QString, QString> extraParameters; ///< Further libpq keywords.

    bool operator==(const PGConnectionConfig&) const = default;

    /// The raw text of a mode, which is also libpq's sslmode value.
    static QString rawValue(SSLMode mode);
    /// The mode of a raw text; nothing unless the text matches exactly (case included).
    static std::optional<SSLMode> sslModeFromRaw(const QString& text);
    /// Every mode, in order, for pickers.
    static QList<SSLMode> allSSLModes();

    /// libpq's keyword/value pairs, in the order that gives explicit fields precedence
    /// over the connection string and the built-in values the last word.
    QList<QPair<QString, QString>> conninfo() const;
    /// keyword='value' text for the client programs; never holds the password.
    QString conninfoText(const QString& applicationName) const;

    /// The JSON object; the password is never written.
    nlohmann::json toJSON() const;
    /// Reads the JSON object; throws std::invalid_argument with a finished message.
    static PGConnectionConfig fromJSON(const nlohmann::json& json);
};

size_t qHash(const PGConnectionConfig& config, size_t seed = 0);

} // namespace velto
