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
