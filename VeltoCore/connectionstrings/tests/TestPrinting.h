#pragma once

#include "VeltoCore/connectionstrings/ParsedConnection.h"

#include <QString>

#include <optional>
#include <ostream>

// Readable failure output for the connection-string tests. QString lives in the global
// namespace, so its printer does too.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace velto {

inline const char* sslModeText(PGConnectionConfig::SSLMode mode) {
    switch (mode) {
    case PGConnectionConfig::SSLMode::disable:
        return "disable";
    case PGConnectionConfig::SSLMode::allow:
        return "allow";
    case PGConnectionConfig::SSLMode::prefer:
        return "prefer";
    case PGConnectionConfig::SSLMode::require:
        return "require";
    case PGConnectionConfig::SSLMode::verifyCA:
        return "verify-ca";
    case PGConnectionConfig::SSLMode::verifyFull:
        return "verify-full";
    }
    return "?";
}

inline void PrintTo(const ParsedConnection& p, std::ostream* os) {
    const auto text = [os](const char* name, const std::optional<QString>& value) {
        if (value) {
            *os << ' ' << name << "=\"" << value->toStdString() << '"';
        }
    };
    *os << "{engine=" << p.engine.rawValue().toStdString();
    text("host", p.host);
    if (p.port) {
        *os << " port=" << *p.port;
    }
    text("user", p.user);
    text("password", p.password);
    text("database", p.database);
    if (p.sslMode) {
        *os << " sslMode=" << sslModeText(*p.sslMode);
    }
    text("sslRootCert", p.sslRootCert);
    text("sslCert", p.sslCert);
    text("sslKey", p.sslKey);
    text("service", p.service);
    for (auto it = p.parameters.cbegin(); it != p.parameters.cend(); ++it) {
        *os << " [" << it.key().toStdString() << "]=\"" << it.value().toStdString() << '"';
    }
    *os << '}';
}

} // namespace velto
