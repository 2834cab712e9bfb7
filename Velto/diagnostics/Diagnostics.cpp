/*
 * Writes the payloads of a diagnostic source as JSON files into one folder while the user's
 * setting is on, and counts, shows and deletes them. setEnabled stores the setting and calls
 * apply, which brings the subscription in line with it. New batches and those already waiting both
 * go through saveBatch. The report count is read from the folder again after such changes, so the
 * files on disk decide it and not a running total.
 */
#include "Velto/diagnostics/Diagnostics.h"

#include "platform/AppPaths.h"
#include "platform/CrashReports.h"
#include "platform/FileManager.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace velto {

namespace {

const QLoggingCategory& lcDiagnostics() {
    return Logging::category("Diagnostics");
}

} // namespace

// A setting that was never stored counts as off. Nothing is subscribed here, even if the setting
// is on: that takes a call of apply. The source must outlive this object, because the destructor
// may still call it.
Diagnostics::Diagnostics(UserDefaults& defaults, DiagnosticSource& source, QString folder,
                         Environment environment, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_source(source), m_folder(std::move(folder)),
      m_env(std::move(environment)),
      m_enabled(defaults.boolValue(QString::fromLatin1(enabledKey)).value_or(false)) {}

Diagnostics::~Diagnostics() {
    if (m_subscribed) {
        m_source.unsubscribe();
    }
}

// The application object must exist before the first call: its version goes to the source and it
// becomes the parent. It deletes this object at its own end, so no call may come later; the source
// is never deleted here and is still there for the destructor.
Diagnostics& Diagnostics::shared() {
    static CrashReports* source =
        new CrashReports(CrashReports::defaultFolder(), QCoreApplication::applicationVersion());
    static Diagnostics* diagnostics =
        new Diagnostics(UserDefaults::standard(), *source, defaultFolder(), {}, qApp);
    return *diagnostics;
}

QString Diagnostics::defaultFolder() {
    return AppPaths::supportDirectory() + QStringLiteral("/Diagnostics");
}

QDateTime Diagnostics::now() const {
    return m_env.now ? m_env.now() : QDateTime::currentDateTimeUtc();
}

// The setting is stored and applied even if it is unchanged; only the signal depends on a change.
void Diagnostics::setEnabled(bool enabled) {
    m_defaults.set(QString::fromLatin1(enabledKey), enabled);
    if (m_enabled != enabled) {
        m_enabled = enabled;
        emit isEnabledChanged(enabled);
    }
    apply();
}

// Compares the setting with m_subscribed, so repeated calls neither subscribe twice nor save the
// past payloads again.
void Diagnostics::apply() {
    if (m_enabled && !m_subscribed) {
        const QString folder = m_folder;
        QPointer<Diagnostics> self(this);
        // The callback holds a copy of the folder and a guarded pointer, so writing a batch
        // doesn't need this object to be alive.
        m_source.subscribe([folder, self](std::vector<DiagnosticSource::Payload> batch) {
            saveBatch(folder, batch, QDateTime::currentDateTimeUtc());
            // Queued to the application object, so the count is refreshed on its thread, and the
            // pointer is tested there, just before use.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    if (self) {
                        self->refreshCount();
                    }
                },
                Qt::QueuedConnection);
        });
        m_subscribed = true;
        emit subscribedChanged(true);
        std::vector<DiagnosticSource::Payload> past;
        for (QByteArray& json : m_source.pastDiagnosticPayloads()) {
            past.push_back({QStringLiteral("diagnostic"), std::move(json)});
        }
        saveBatch(m_folder, past, now());
    } else if (!m_enabled && m_subscribed) {
        m_source.unsubscribe();
        m_subscribed = false;
        emit subscribedChanged(false);
    }
    // Also runs when the subscription stays as it was, so apply alone is enough to pick up files
    // added or removed meanwhile.
    refreshCount();
}

void Diagnostics::refreshCount() {
    int count = 0;
    const QDir folder(m_folder);
    // A folder that doesn't exist yet counts as no reports.
    if (folder.exists()) {
        for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                           QDir::System | QDir::NoDotAndDotDot)) {
            // Exactly "json": "report.JSON" and files without an extension don't count.
            if (entry.suffix() == u"json") {
                ++count;
            }
        }
    }
    if (m_reportCount != count) {
        m_reportCount = count;
        emit reportCountChanged(count);
    }
}

void Diagnostics::revealInFinder() {
    try {
        // The folder may not exist before the first report or after deleteAll, and there has to be
        // something to show.
        AppPaths::createPrivateDirectory(m_folder);
    } catch (const AppFolderError&) {
        // Shown or not, there is nothing to tell the user.
    }
    if (m_env.reveal) {
        m_env.reveal(m_folder);
        return;
    }
    const QString parent = QFileInfo(m_folder).absolutePath();
    FileManager::showItem(m_folder,
                          [parent] { QDesktopServices::openUrl(QUrl::fromLocalFile(parent)); });
}

void Diagnostics::deleteAll() {
    // Takes the folder itself away too; saveBatch and revealInFinder create it again when needed.
    QDir(m_folder).removeRecursively();
    refreshCount();
}

// UTC keeps the names independent of the local zone, and the time has no colons, which Windows
// forbids in file names: 12:05:09 UTC on 7 March 2025 gives 2025-03-07T120509.
QString Diagnostics::stamp(const QDateTime& now) {
    return now.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HHmmss"));
}

void Diagnostics::saveBatch(const QString& folder,
                            const std::vector<DiagnosticSource::Payload>& batch,
                            const QDateTime& now) {
    // Returns before the folder is created, so having nothing to save leaves no trace on disk.
    if (batch.empty()) {
        return;
    }
    try {
        AppPaths::createPrivateDirectory(folder);
    } catch (const AppFolderError& e) {
        qCWarning(lcDiagnostics(), "Couldn’t save diagnostic reports: %s", e.what());
        return;
    }
    const QString batchStamp = stamp(now);
    for (size_t i = 0; i < batch.size(); ++i) {
        // The index keeps payloads of one kind in the same batch apart, as they share the stamp.
        const QString base =
            folder + u'/' + batch[i].kind + u'-' + batchStamp + u'-' + QString::number(i);
        try {
            // A batch saved earlier in the same second has these names already.
            for (int suffix = 0;; ++suffix) {
                const QString path = base + (suffix ? u'-' + QString::number(suffix) : QString()) +
                                     QStringLiteral(".json");
                // A false result means the name is taken, so the next suffix is tried: after
                // "…-0.json" comes "…-0-1.json". An existing report is not overwritten.
                if (AppPaths::createPrivateFile(path, batch[i].json)) {
                    break;
                }
            }
        } catch (const AppFolderError& e) {
            qCWarning(lcDiagnostics(), "Couldn’t save diagnostic reports: %s", e.what());
            // One failed write ends the batch; the files written before it stay.
            return;
        }
    }
    qCInfo(lcDiagnostics(), "Saved %ld diagnostic report(s)", long(batch.size()));
}

} // namespace velto
