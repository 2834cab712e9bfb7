#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <string>

namespace velto::test {

/// Switches LC_NUMERIC to a German (decimal comma) locale for its lifetime, building the
/// locale with localedef into a temporary folder when the machine has none installed.
/// Restores the previous locale and LOCPATH on destruction.
class DecimalCommaLocale {
public:
    DecimalCommaLocale();
    ~DecimalCommaLocale();
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    /// Whether the locale is in force (printf then writes 1.5 as "1,5").
    bool active() const { return m_active; }
    /// Why it is not, for the test's failure message.
    const std::string& failure() const { return m_failure; }

private:
    QTemporaryDir m_folder;
    QByteArray m_previousPath;
    bool m_hadPath = false;
    std::string m_previousLocale;
    bool m_active = false;
    std::string m_failure;
};

} // namespace velto::test
