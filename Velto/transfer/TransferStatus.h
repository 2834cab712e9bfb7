#pragma once

// The status line of a transfer: nothing before the first run, a progress bar with the
// bytes moved and the seconds elapsed while it runs (polled five times a second, never
// pushed per chunk), and the outcome afterwards.

#include "VeltoCore/transfer/TransferJob.h"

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

class TransferStatus : public QWidget {
    Q_OBJECT
public:
    /// `destination` gives the file the transfer wrote (exports), none for imports.
    TransferStatus(QString verb, std::function<std::optional<QString>()> destination,
                   QWidget* parent = nullptr);
    /// Follows `job` from now on (the import sheet gives a new one per file).
    void setJob(TransferJob* job);

    /// The finished line's text: verb, rows ("row" for one) and the byte text, then what
    /// an import changed on the way in, when it changed anything.
    static QString finishedText(const QString& verb, int64_t rows, int64_t bytes,
                                const ImportChanges& changes = {});
    /// Bytes the way file sizes are shown ("1.2 MB").
    static QString byteText(int64_t bytes);

    /// A transfer sheet's Cancel and action for the job's state. Cancel reads "Done" once a
    /// run ended and is disabled while one runs. Return presses the action until a run
    /// finished, then Done. Keys the action had when it was hidden or disabled come back to
    /// it when it returns, and go to Done once the run finished.
    static void arrangeButtons(QPushButton& cancel, QPushButton& action, bool actionShown,
                               bool actionEnabled, TransferJob::State::Kind state);

private:
    void refresh();

    QString m_verb;
    std::function<std::optional<QString>()> m_destination;
    QPointer<TransferJob> m_job;
    QMetaObject::Connection m_link;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_counter = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace velto
