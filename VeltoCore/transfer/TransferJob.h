#pragma once

// One export or import in flight, as the sheets show it: the observable state (idle,
// running, finished with a row count and what an import changed on the way in, failed
// with a message, cancelled), when the run
// started, the size of an import's file, and a lock-protected progress counter that the
// worker writes and the status line polls. The job never holds rows: an export streams
// through the export run, an import streams the file to one PostgreSQL COPY or to the row
// importer. Lives on the main thread; a run outliving its job is harmless.

#include "ClientCore/DatabaseConnection.h"
#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/connections/DatabaseEngine.h"
#include "VeltoCore/transfer/CSVFieldFilter.h"
#include "VeltoCore/transfer/CSVImportPlan.h"
#include "VeltoCore/transfer/ExportOptions.h"
#include "VeltoCore/transfer/ImportChanges.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velto {

class DatabaseSession;

/// Shared between the main thread and the code running on a connection; every access
/// takes the lock for that access only.
class TransferProgress {
public:
    int64_t count() const;
    bool isCancelled() const;
    /// Throws TransferCancelled after a stop request, else adds `bytes`.
    void add(int64_t bytes);
    void setRunning(std::shared_ptr<DatabaseConnection> connection);
    std::shared_ptr<DatabaseConnection> running() const;
    /// A new run: count 0, no stop request.
    void reset();
    /// Marks the stop; gives the connection to cancel, if one is registered.
    std::shared_ptr<DatabaseConnection> requestStop();
    /// Whether the run waits for its connection (opened, or its turn on the primary): a
    /// wait that no stop reaches, so a stop ends the run without it.
    void setAwaitingConnection(bool awaiting);
    bool isAwaitingConnection() const;
    /// Throws TransferCancelled after a stop request.
    void checkCancelled() const;

private:
    mutable std::mutex m_lock;
    int64_t m_count = 0;
    bool m_cancelled = false;
    bool m_awaitingConnection = false;
    std::shared_ptr<DatabaseConnection> m_running;
};

/// Thrown by the job's own checks once a stop is requested; becomes the cancelled state.
struct TransferCancelled : std::exception {
    const char* what() const noexcept override { return "Cancelled"; }
};

class TransferJob : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { idle, running, finished, failed, cancelled };
        Kind kind = Kind::idle;
        int64_t rows = 0;      ///< finished
        QString message;       ///< failed
        ImportChanges changes; ///< a finished import: what changed on the way in
        static State finished(int64_t n, ImportChanges changes = {}) {
            return {Kind::finished, n, {}, std::move(changes)};
        }
        static State failed(QString text) { return {Kind::failed, 0, std::move(text)}; }
        bool operator==(const State&) const = default;
    };

    explicit TransferJob(QObject* parent = nullptr);

    const State& state() const { return m_state; }
    QDateTime started() const { return m_started; }
    std::optional<int64_t> totalBytes() const { return m_totalBytes; }
    const std::shared_ptr<TransferProgress>& progress() const { return m_progress; }
    bool isRunning() const { return m_state.kind == State::Kind::running; }

    /// Starts the export and returns at once; `columns` ascending positions or none.
    void startExport(const QString& statement, const std::optional<QList<int>>& columns,
                     const ExportOptions& options, const QString& destination,
                     std::shared_ptr<DatabaseSession> session);
    /// Why no CSV file can be imported over a connection of `engine`; none when one can.
    static std::optional<QString> importRefusal(DatabaseEngine engine);
    /// Starts the import and returns at once; `afterImport` runs on the main thread after
    /// a successful one.
    void startImport(const QString& file, const CSVImportPlan& plan,
                     const CatalogRelation& relation, const CSVFieldFilter& filter,
                     std::shared_ptr<DatabaseSession> session, std::function<void()> afterImport);
    /// Requests a stop and cancels the registered connection's statement; the state
    /// changes when the run notices. A run still waiting for its connection ends cancelled
    /// at once, and what that wait brings later changes nothing.
    void cancel();

    /// The end state of a failure.
    static State stateForError(std::exception_ptr error);

    /// The import's chunk source over an open file: up to 262144 bytes a read, through the
    /// filter when there is one; none at the end. Counts bytes read, checks for a stop.
    struct Reader {
        std::optional<CSVFieldFilter> filter;
        bool finished = false;
        /// Set by an import to count what the filter changes (the filter keeps its marks):
        /// the file's columns, the largest kept position, whether short rows count (the
        /// row importer fills them; COPY refuses them) and whether the first record is the
        /// header (it is never imported, so it changes nothing).
        struct Counting {
            int columns = 0;
            int lastKept = -1;
            bool shortRows = false;
            bool header = false;
            bool keepsLines = false; ///< the record parser takes `lines`
        };
        std::optional<Counting> counting;
        int64_t marked = 0; ///< marks counted so far (the first is the first record's)
        ImportChanges changes;
        /// The start lines of records that went out and the record parser has not taken.
        QList<int64_t> lines;
        /// The filter's input, read into again and again: a fresh buffer costs a page fault
        /// per page.
        QByteArray buffer;

        void count(const QList<CSVFieldFilter::RecordMark>& marks);
    };
    static std::optional<QByteArray> readChunk(TransferProgress& progress, QFile& file,
                                               Reader& reader);

signals:
    void stateChanged();
    void startedChanged();
    void totalBytesChanged();

private:
    void setState(State state);
    /// A new run's number; the state of an older one is no longer set.
    uint64_t beginRun();
    /// Sets the end of run `run` unless a stop has ended it already; whether it did.
    bool endRun(uint64_t run, State state);
    void setStarted(QDateTime when);
    void setTotalBytes(std::optional<int64_t> bytes);

    State m_state;
    QDateTime m_started;
    std::optional<int64_t> m_totalBytes;
    std::shared_ptr<TransferProgress> m_progress;
    uint64_t m_run = 0;

    friend struct TransferJobRuns;
};

} // namespace velto
