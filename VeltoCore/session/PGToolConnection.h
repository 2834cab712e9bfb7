#pragma once

// What pg_dump, pg_restore and psql need to reach a session's server: the keyword='value'
// connection string (through the session's tunnel when it has one) and, beside it, the
// password. The password never goes into the string or a command line, where any user
// of the machine can read it (ps, /proc/<pid>/cmdline); it travels in the child's own
// environment, which only the same user can read.

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace velto {

struct PGToolConnection {
    QString connectionString;
    std::optional<QString> password;

    /// `base` with PGPASSWORD set to the password, or removed when there is none (a
    /// password of the parent's environment must not reach another server).
    QProcessEnvironment environment(QProcessEnvironment base) const {
        if (password) {
            base.insert(QStringLiteral("PGPASSWORD"), *password);
        } else {
            base.remove(QStringLiteral("PGPASSWORD"));
        }
        return base;
    }

    bool operator==(const PGToolConnection&) const = default;
};

} // namespace velto
