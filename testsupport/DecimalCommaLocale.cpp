/*
 * Tries an installed German locale first and builds one only if that fails; a printf probe
 * confirms either. The old locale and LOCPATH are saved before any change, and the destructor
 * restores both even after a failed attempt.
 */
#include "testsupport/DecimalCommaLocale.h"

#include <QProcess>
#include <QStandardPaths>

#include <clocale>
#include <cstdio>
#include <cstring>

namespace velto::test {

namespace {

bool writesDecimalComma() {
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    return std::strcmp(probe, "1,5") == 0;
}

} // namespace

DecimalCommaLocale::DecimalCommaLocale() {
    // A null locale only queries; a later setlocale may overwrite the returned string, so it is
    // copied.
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    m_previousLocale = current ? current : "C";
    // qgetenv returns an empty array for both unset and empty, so this flag tells them apart on
    // restoring.
    m_hadPath = qEnvironmentVariableIsSet("LOCPATH");
    m_previousPath = qgetenv("LOCPATH");

    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && writesDecimalComma()) {
        m_active = true;
        return;
    }
    const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
    if (localedef.isEmpty() || !m_folder.isValid()) {
        m_failure = "no de_DE locale and no localedef to build one";
        return;
    }
    QProcess build;
    build.start(localedef,
                {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                 QStringLiteral("UTF-8"), m_folder.filePath(QStringLiteral("de_DE.UTF-8"))});
    build.waitForFinished(60000);
    // Must precede the retry: setlocale looks in LOCPATH for a folder named like the locale.
    qputenv("LOCPATH", m_folder.path().toLocal8Bit());
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && writesDecimalComma()) {
        m_active = true;
    } else {
        m_failure = "localedef could not build a de_DE locale";
    }
}

DecimalCommaLocale::~DecimalCommaLocale() {
    std::setlocale(LC_NUMERIC, m_previousLocale.c_str());
    if (m_hadPath) {
        qputenv("LOCPATH", m_previousPath);
    } else {
        qunsetenv("LOCPATH");
    }
}

} // namespace velto::test
