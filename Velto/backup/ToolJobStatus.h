#pragma once

// The status area of the backup and restore sheets: nothing before the first run, a busy
// indicator with the last activity (or what the program waits for) and "12.4 MB · 37s"
// while the program runs (redrawn twice a second, so time and size move even when the
// program is quiet), then the outcome.

#include "Velto/backup/ToolJob.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace velto {

class ToolJobStatus : public QWidget {
    Q_OBJECT
public:
    /// `destination`: the file the job writes (backups), none for restores. `stoppedText`
    /// is asked each time, as the restore sheet's depends on its options.
    ToolJobStatus(QString verb, std::optional<QString> destination,
                  std::function<QString()> stoppedText, QWidget* parent = nullptr);
    /// Follows `job` from now on (the restore sheet gives a new one per file).
    void setJob(ToolJob* job);
    void setDestination(std::optional<QString> destination);
    /// Why the sheet's action can't run (a program missing), shown while the job is idle.
    void setUnavailable(std::optional<QString> reason);

    /// A backup or restore sheet's Cancel and action for the job's state, as the transfer
    /// sheets have them (TransferStatus::arrangeButtons: Return presses Done once the job
    /// finished). As the job ends (`ended`: it ran at the sheet's last look) the keys go on to
    /// Done after a finish, or back to the action after a failure or a stop when it can run
    /// again, wherever the run left them (on a Stop that went, or a form that was off).
    static void arrangeButtons(QPushButton& cancel, QPushButton& action, bool actionShown,
                               bool actionEnabled, ToolJob::State::Kind state, bool ended);

    /// "12.4 MB · 37s", or "37s" without a file.
    QString runningDetail() const;
    /// "Backed up in 5s (1.2 MB)": at least one second.
    QString finishedText() const;
    /// The destination's size as display text; none when it cannot be read.
    std::optional<QString> fileSize() const;

private:
    void refresh();

    QString m_verb;
    std::optional<QString> m_destination;
    std::function<QString()> m_stoppedText;
    std::optional<QString> m_unavailable;
    QPointer<ToolJob> m_job;
    QList<QMetaObject::Connection> m_links;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QProgressBar* m_busy = nullptr;
    QLabel* m_activity = nullptr;
    QLabel* m_detail = nullptr;
    QWidget* m_progress = nullptr;
    QWidget* m_outcome = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace velto
