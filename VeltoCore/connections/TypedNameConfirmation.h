#pragma once

// The typed name a destructive sheet asks for before it runs: when it is asked (a
// production connection, nothing else) and how the typed text compares with the name.
// Canonically equal forms count as the same name (both sides NFC-normalised); otherwise
// the text must be the name exactly: case and spaces count, and nothing is trimmed.

#include "VeltoCore/connections/ConnectionEnvironment.h"

#include <QString>

namespace velto {

class TypedNameConfirmation {
public:
    explicit TypedNameConfirmation(ConnectionEnvironment environment)
        : m_environment(environment) {}

    /// Whether the sheet asks for the name: on a production connection only.
    bool isAsked() const { return m_environment.isProduction(); }
    /// Whether the action may run: nothing is asked, or `typed` matches `name`.
    bool accepts(const QString& typed, const QString& name) const;
    /// "This is a production server. Type “name” to confirm.", with `place` ("server",
    /// "database") and `purpose` ("confirm", "restore").
    QString prompt(const QString& name, const QString& place,
                   const QString& purpose = QStringLiteral("confirm")) const;

    /// `typed` and `name` are the same text once both are NFC-normalised.
    static bool matches(const QString& typed, const QString& name);

private:
    ConnectionEnvironment m_environment;
};

} // namespace velto
