#pragma once

// The environment for starting the program in a child process that must not touch the
// user's own files: home, config, data, cache and runtime folders inside `home`, offscreen,
// no session bus, and the given log categories on.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace velto::test {

inline QProcessEnvironment privateHomeEnvironment(const QTemporaryDir& home,
                                                  const QString& loggingRules) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    QDir(home.path()).mkpath("runtime");
    QFile::setPermissions(home.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", loggingRules);
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

} // namespace velto::test
