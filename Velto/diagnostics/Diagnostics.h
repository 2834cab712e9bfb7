#pragma once

// The diagnostic reports kept on this computer: the payloads of a DiagnosticSource saved as
// JSON files in "Diagnostics" of the application folder, counted, shown in the file manager
// and deleted. Nothing is ever sent anywhere. Keeping them is off until the user turns it
// on ("diagnosticsEnabled").
//
// Hazards:
// - Main thread only, but for saveBatch(), which deliveries run on their own thread.
// - Two batches in one second share a stamp: a name that exists gets a suffix, so no report
//   replaces another.

#include "platform/DiagnosticSource.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace velto {

class UserDefaults;

class Diagnostics : public QObject {
    Q_OBJECT
public:
    static constexpr const char* enabledKey = "diagnosticsEnabled";

    struct Environment {
        /// The wall clock of the batches' stamps; the current time when unset.
        std::function<QDateTime()> now;
        /// Shows a folder in the file manager; FileManager::showItem when unset.
        std::function<void(const QString&)> reveal;
    };

    Diagnostics(UserDefaults& defaults, DiagnosticSource& source, QString folder,
                Environment environment = {}, QObject* parent = nullptr);
    ~Diagnostics() override;

    /// The process's one instance: the standard defaults, our crash reports, the folder
    /// "Diagnostics" of the application folder.
    static Diagnostics& shared();
    static QString defaultFolder();

    const QString& folder() const { return m_folder; }
    bool isEnabled() const { return m_enabled; }
    /// Stores the value (also an equal one), then apply().
    void setEnabled(bool enabled);
    int reportCount() const { return m_reportCount; }
    bool subscribed() const { return m_subscribed; }

    /// Brings the subscription in line with isEnabled(); saves the source's past payloads
    /// when it subscribes; recounts last.
    void apply();
    /// The folder's direct entries whose extension is exactly "json"; 0 without a folder.
    void refreshCount();
    /// Creates the folder and shows it in the file manager; failures are ignored.
    void revealInFinder();
    /// Removes the folder with everything in it (failures ignored), then recounts.
    void deleteAll();

    /// Writes the batch as "<kind>-<stamp>-<index>.json" (0600, in a 0700 folder), the stamp
    /// from `now` in UTC without ":" (2026-12-15T051233); a name that exists gets "-1", "-2"…
    /// before ".json". An empty batch does nothing. Failures are logged; the files before the
    /// first failure stay. Any thread.
    static void saveBatch(const QString& folder,
                          const std::vector<DiagnosticSource::Payload>& batch,
                          const QDateTime& now);
    /// The stamp of a batch saved at `now`.
    static QString stamp(const QDateTime& now);

signals:
    void isEnabledChanged(bool enabled);
    void reportCountChanged(int count);
    void subscribedChanged(bool subscribed);

private:
    QDateTime now() const;

    UserDefaults& m_defaults;
    DiagnosticSource& m_source;
    QString m_folder;
    Environment m_env;
    bool m_enabled = false;
    int m_reportCount = 0;
    bool m_subscribed = false;
};

} // namespace velto
