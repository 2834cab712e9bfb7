#pragma once

// Points the application folder (AppPaths::supportDirectory, through XDG_DATA_HOME) at a
// temporary folder for as long as it lives, and puts the old value back after.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace velto::test {

class TemporaryDataHome {
public:
    TemporaryDataHome()
        : m_old(qgetenv("XDG_DATA_HOME")), m_hadOld(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("data")));
    }
    ~TemporaryDataHome() {
        if (m_hadOld) {
            qputenv("XDG_DATA_HOME", m_old);
        } else {
            qunsetenv("XDG_DATA_HOME");
        }
    }
    TemporaryDataHome(const TemporaryDataHome&) = delete;
    TemporaryDataHome& operator=(const TemporaryDataHome&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    /// A path inside the temporary folder (beside the data folder, not in it).
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
    bool m_hadOld;
};

} // namespace velto::test
