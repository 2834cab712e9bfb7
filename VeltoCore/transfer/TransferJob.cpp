/*
 * Runs one CSV export or import for a job object and reports its end as a state. startExport and
 * startImport make a fresh TransferProgress and launch a coroutine that borrows a side connection
 * from the session, moves the data there and turns the result or exception into a State. The
 * progress is shared under its lock by the job, the coroutine and, for imports, the reading
 * thread. PostgreSQL takes the filtered bytes by COPY; other engines take parsed records through
 * RowImporter. A run number ties a coroutine to the job, so endRun can drop the result of a run
 * that is no longer current.
 */
#include "VeltoCore/transfer/TransferJob.h"

#include "ClientCore/HeldConnection.h"
#include "ClientCore/PGError.h"
#include "PGClient/PGConnection.h"
#include "VeltoCore/catalog/OffMainThread.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/tablequery/RelationNames.h"
#include "VeltoCore/transfer/CSVRecordReader.h"
#include "VeltoCore/transfer/CopyErrorLine.h"
#include "VeltoCore/transfer/Exporter.h"
#include "VeltoCore/transfer/ImportTransaction.h"
#include "VeltoCore/transfer/ReadAhead.h"
#include "VeltoCore/transfer/RowImporter.h"
#include "VeltoCore/transfer/TransferFiles.h"
#include "platform/LocalFile.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace velto {

namespace {
// Bytes asked for per file read (256 KiB), and so the largest step in which an import's count
// grows.
constexpr qint64 kReadSize = 262144;
}

int64_t TransferProgress::count() const {
    std::lock_guard lock(m_lock);
    return m_count;
}

bool TransferProgress::isCancelled() const {
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

// Turns the stop flag into an exception, so a stop unwinds a run along the same path as a failure;
// stateForError maps it back to the cancelled state.
void TransferProgress::checkCancelled() const {
    if (isCancelled()) {
        throw TransferCancelled();
    }
}

// The check comes before the guard because isCancelled takes m_lock itself, and a plain mutex
// can't be locked twice by one thread. Once a stop is set the count no longer grows: the caller
// gets TransferCancelled instead.
void TransferProgress::add(int64_t bytes) {
    checkCancelled();
    std::lock_guard lock(m_lock);
    m_count += bytes;
}

// Names the connection whose statement a stop has to cancel. The run bodies set it just before
// they start work on the server and clear it with null afterwards, whether the work succeeded or
// not.
void TransferProgress::setRunning(std::shared_ptr<DatabaseConnection> connection) {
    std::lock_guard lock(m_lock);
    m_running = std::move(connection);
}

std::shared_ptr<DatabaseConnection> TransferProgress::running() const {
    std::lock_guard lock(m_lock);
    return m_running;
}

// Leaves m_running alone: the run that set the connection clears it.
void TransferProgress::reset() {
    std::lock_guard lock(m_lock);
    m_count = 0;
    m_cancelled = false;
    m_awaitingConnection = false;
}

void TransferProgress::setAwaitingConnection(bool awaiting) {
    std::lock_guard lock(m_lock);
    m_awaitingConnection = awaiting;
}

bool TransferProgress::isAwaitingConnection() const {
    std::lock_guard lock(m_lock);
    return m_awaitingConnection;
}

// Sets the flag first and reads the connection second. A run that registers its connection after
// that read still finds the flag at its next check, so the stop isn't lost when this returns null.
// The inner block ends the guard before running() locks again.
std::shared_ptr<DatabaseConnection> TransferProgress::requestStop() {
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
    }
    return running();
}

// The progress exists from the start, so cancel() can use m_progress before a run has begun.
TransferJob::TransferJob(QObject* parent)
    : QObject(parent), m_started(QDateTime::currentDateTime()),
      m_progress(std::make_shared<TransferProgress>()) {}

void TransferJob::setState(State state) {
    if (state == m_state) {
        return;
    }
    m_state = std::move(state);
    emit stateChanged();
}

// Taking a new number makes earlier runs stale: their endRun no longer matches m_run.
uint64_t TransferJob::beginRun() {
    return ++m_run;
}

// Sets the end state only for the current run and returns whether it did. If run 1 is stopped
// while waiting for its connection, cancel() moves m_run to 2; when run 1 ends later, 1 != 2 and
// the cancelled state stays.
bool TransferJob::endRun(uint64_t run, State state) {
    if (run != m_run) {
        return false;
    }
    setState(std::move(state));
    return true;
}

void TransferJob::setStarted(QDateTime when) {
    if (when == m_started) {
        return;
    }
    m_started = when;
    emit startedChanged();
}

void TransferJob::setTotalBytes(std::optional<int64_t> bytes) {
    if (bytes == m_totalBytes) {
        return;
    }
    m_totalBytes = bytes;
    emit totalBytesChanged();
}

// A stop arrives in two forms: TransferCancelled from the checks here, or a PGError of kind
// cancelled. Both give the cancelled state; other exceptions become a failed state with a text.
TransferJob::State TransferJob::stateForError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransferCancelled&) {
        return State{State::Kind::cancelled, 0, {}};
    } catch (...) {
        // Every other failure is read as an error below.
    }
    const PGError e = PGError::from(error);
    if (e.kind == PGError::Kind::cancelled) {
        return State{State::Kind::cancelled, 0, {}};
    }
    // Detail and context are optional; those present follow the message on lines of their own.
    QString text = e.message;
    if (e.detail) {
        text += u'\n' + *e.detail;
    }
    if (e.context) {
        text += u'\n' + *e.context;
    }
    return State::failed(text);
}

// Checks the field count of the marked records against the import's columns. With columns = 3 and
// lastKept = 2 (zero-based), a record of 4 fields counts as having extra ones, and a record of 2
// fields as short, since index 2 is missing.
void TransferJob::Reader::count(const QList<CSVFieldFilter::RecordMark>& marks) {
    if (!counting) {
        return;
    }
    for (const CSVFieldFilter::RecordMark& mark : marks) {
        // Done before the header is skipped: the parsed rows include the header, and the lines
        // must stay parallel to them.
        if (counting->keepsLines) {
            lines.append(mark.line);
        }
        if (marked++ == 0 && counting->header) {
            continue;
        }
        if (mark.fields > counting->columns) {
            changes.extraFields.add(mark.line);
        }
        if (counting->shortRows && mark.fields <= counting->lastKept) {
            changes.missingFields.add(mark.line);
        }
    }
}

// Returns the next non-empty chunk, or none at the end of the file. It loops because the filter
// may take a whole read and give nothing out yet; an empty result passed on would be a chunk
// without content. Runs on the reading thread.
std::optional<QByteArray> TransferJob::readChunk(TransferProgress& progress, QFile& file,
                                                 Reader& reader) {
    progress.checkCancelled();
    for (;;) {
        QByteArray fresh;
        // With a filter, the output is an array of its own, so one buffer can serve all reads.
        // Without one the read bytes themselves are handed out and need a fresh array.
        QByteArray& bytes = reader.filter ? reader.buffer : fresh;
        bytes.resize(kReadSize);
        const qint64 n = file.read(bytes.data(), kReadSize);
        if (n < 0) {
            throw TransferFiles::fileError(file);
        }
        if (n == 0) {
            // finish() must run once, but the end of the file can be met twice: the first time may
            // return the filter's tail, and the call after it reads 0 bytes again and then returns
            // none.
            if (reader.filter && !reader.finished) {
                reader.finished = true;
                QByteArray tail = reader.filter->finish();
                reader.count(reader.filter->takeMarks());
                reader.changes.unclosedQuoteLine = reader.filter->unclosedQuoteLine();
                if (!tail.isEmpty()) {
                    return tail;
                }
            }
            return std::nullopt;
        }
        bytes.truncate(n);
        // Counts the bytes read from the file, not what the filter lets through, so the count can
        // be set against the file size that startImport stores as the total. It also throws here
        // after a stop.
        progress.add(n);
        if (!reader.filter) {
            return bytes;
        }
        QByteArray out = reader.filter->feed(bytes);
        reader.count(reader.filter->takeMarks());
        if (!out.isEmpty()) {
            return out;
        }
        progress.checkCancelled();
    }
}

// The runs, as free coroutines: they take what they need as parameters and hold the job
// only through a guard, so a sheet closed mid-run leaves nothing dangling.
struct TransferJobRuns {
    // Runs once the session has handed over the side connection. From here a stop reaches the run
    // through the registered connection, no longer through the shortcut in cancel() for waiting
    // runs.
    static QCoro::Task<RowExporter::Written>
    exportBody(std::shared_ptr<DatabaseConnection> connection,
               std::shared_ptr<TransferProgress> progress, QString statement,
               std::optional<QList<int>> columns, ExportOptions options, QString destination) {
        progress->setAwaitingConnection(false);
        // A stop asked for while the run waited for its connection is found here, before the
        // statement is sent.
        progress->checkCancelled();
        progress->setRunning(connection);
        std::exception_ptr failure;
        RowExporter::Written written;
        try {
            // The callback does more than count: add throws once a stop is set, so the exporter
            // meets the stop at its next report of progress.
            auto running =
                Exporter::exportRows(statement, columns, options, destination, connection,
                                     [progress](int64_t n) { progress->add(n); });
            written = co_await std::move(running);
        } catch (...) {
            failure = std::current_exception();
        }
        // The failure is held back until here so that the connection is cleared on both paths; a
        // later stop must not cancel a statement of someone else on it.
        progress->setRunning(nullptr);
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return written;
    }

    static QCoro::Task<void> runExport(QPointer<TransferJob> job, uint64_t run,
                                       std::shared_ptr<TransferProgress> progress,
                                       std::shared_ptr<DatabaseSession> session, QString statement,
                                       std::optional<QList<int>> columns, ExportOptions options,
                                       QString destination) {
        auto body = [progress, statement, columns, options,
                     destination](std::shared_ptr<DatabaseConnection> c) {
            return exportBody(std::move(c), progress, statement, columns, options, destination);
        };
        std::optional<TransferJob::State> end;
        progress->setAwaitingConnection(true);
        try {
            auto running = session->withSideConnection(body);
            const RowExporter::Written written = co_await std::move(running);
            ImportChanges changes;
            // The fields left out are a bare total without a file line, hence the nullopt.
            changes.fieldsLeftOut.add(std::nullopt, written.fieldsLeftOut);
            end = TransferJob::State::finished(written.rows, std::move(changes));
        } catch (...) {
            // The run wrote beside the destination and removed its own file; the user's
            // file at the destination, if any, is untouched.
            end = TransferJob::stateForError(std::current_exception());
        }
        // exportBody clears the flag itself, but it never runs when the session fails to provide a
        // connection.
        progress->setAwaitingConnection(false);
        // The guard is null when the job was destroyed during the run; the result is then dropped.
        if (job) {
            job->endRun(run, *end);
        }
    }

    // What one import needs, copied out of the job and the sheet's objects. startImport fills it;
    // afterwards it is shared as const, so the coroutines and the reading thread can use it
    // without a lock.
    struct Import {
        QString file;
        CSVImportPlan plan;
        QString table;
        QString schemaName;
        QString relationName;
        QStringList columns;
        QString copy;
        bool postgres = true;
        SQLDialect dialect = SQLDialect::postgres;
        QString server; ///< the server's name in messages: "MariaDB", "SQLite", …
        QHash<QString, QString> fieldTypes;
        CSVFieldFilter filter{u',', {}, 0};
    };

    // Finds the PostgreSQL connection, either given directly (second is null) or wrapped in a
    // HeldConnection (second is the wrapper, which copyIn gets as well). Two nulls mean the
    // connection is of another kind.
    static std::pair<std::shared_ptr<PGConnection>, std::shared_ptr<DatabaseConnection>>
    postgresOf(const std::shared_ptr<DatabaseConnection>& connection) {
        if (auto pg = std::dynamic_pointer_cast<PGConnection>(connection)) {
            return {pg, nullptr};
        }
        if (auto held = std::dynamic_pointer_cast<HeldConnection>(connection)) {
            if (auto pg = std::dynamic_pointer_cast<PGConnection>(held->connection())) {
                return {pg, connection};
            }
        }
        return {nullptr, nullptr};
    }

    // The reading state of one import run, used only on its read-ahead thread.
    struct Source {
        std::shared_ptr<TransferProgress> progress;
        QFile file;
        TransferJob::Reader reader;
        std::optional<CSVRecordReader> records;
        bool ended = false;
        int64_t parsed = 0; ///< records parsed so far

        // Pairs the parsed records with the lines the filter saw them start on, and counts
        // the values the parser repaired.
        RowImporter::Records take(QList<CSVRecordReader::Record> rows) {
            RowImporter::Records out;
            const qsizetype n = rows.size();
            out.rows = std::move(rows);
            // The filter may have seen more records begin than the parser has completed. With 5
            // lines and 3 rows, the first 3 lines go out and 2 wait for the next batch. With fewer
            // lines than rows the pairing is unknown, so the lines are dropped and the batch goes
            // out without them.
            if (reader.lines.size() >= n) {
                out.lines = reader.lines.mid(0, n);
                reader.lines.remove(0, n);
            } else {
                reader.lines.clear();
            }
            const bool header = reader.counting && reader.counting->header;
            for (const auto& [index, fields] : records->repairs()) {
                // index counts within this batch and parsed holds the records before it, so their
                // sum is 0 for the file's first record alone. Repairs in a header aren't counted,
                // as it is no data.
                if (header && parsed + index == 0) {
                    continue;
                }
                reader.changes.replaced.add(index < out.lines.size()
                                                ? std::optional<int64_t>(out.lines[index])
                                                : std::nullopt,
                                            fields);
            }
            // Raised after the loop, which needs the number of records before this batch.
            parsed += n;
            return out;
        }
    };

    using Imported = std::pair<int64_t, ImportChanges>;

    // The COPY, and the server's count of the rows it took against the records the filter
    // sent: a server that read less than it was sent (it took a line for the end of the
    // data, or a trigger dropped rows) must not look like a finished import. The frame's
    // own transaction, or the guard of the user's, undoes it.
    static QCoro::Task<int64_t> copyChecked(std::shared_ptr<DatabaseConnection> held,
                                            std::shared_ptr<const Import> import,
                                            PGConnection::CopyProducer producer,
                                            std::shared_ptr<Source> source) {
        const auto target = postgresOf(held);
        auto running = target.first->copyIn(import->copy, producer, target.second);
        const int64_t count = co_await running;
        const int64_t records = source->reader.filter->recordsWritten();
        // The header passes the filter as a record but is no row: 101 records written make 100
        // rows sent. The lower bound keeps an empty file with hasHeader at 0 instead of -1.
        const int64_t sent = import->plan.hasHeader ? std::max<int64_t>(0, records - 1) : records;
        if (count != sent) {
            throw ImportTransaction::shortfall(
                QStringLiteral("PostgreSQL"), count, sent,
                QString::fromUtf8("A trigger that skips rows, or a line the server reads as the "
                                  "end of the data, makes the counts differ."));
        }
        co_return count;
    }

    // A COPY failure names COPY's line of the row; the file's is found by reading the file
    // again, off the main thread. The error naming it, or none to keep the failure as it is.
    static QCoro::Task<std::optional<PGError>>
    namingFileLine(std::exception_ptr failure, std::shared_ptr<const Import> import,
                   std::shared_ptr<TransferProgress> progress) {
        std::optional<PGError> error;
        // Rethrowing is how the type behind an exception_ptr is learned. For anything but a
        // PGError, error stays empty, no line is looked for and the caller keeps its failure.
        try {
            std::rethrow_exception(failure);
        } catch (const PGError& e) {
            error = e;
        } catch (...) {
        }
        const std::optional<int64_t> line =
            error ? CopyErrorLine::copyLine(*error, import->relationName) : std::nullopt;
        if (!line) {
            co_return std::nullopt;
        }
        // The second read can take as long as the first, so it polls the stop flag.
        auto finding = offMainThread([import, progress, at = *line] {
            return CopyErrorLine::fileLine(import->file, import->filter, at,
                                           [progress] { return progress->isCancelled(); });
        });
        const std::optional<int64_t> found = co_await finding;
        if (!found) {
            co_return std::nullopt;
        }
        co_return CopyErrorLine::withLine(*error, import->relationName, *found);
    }

    // Wires the reading thread to the server: sets up the filter and, for rows, the parser, starts
    // the read-ahead, and lets COPY or RowImporter pull from it. Returns the row count and what
    // was changed on the way. Failures leave as exceptions for runImport to turn into a state.
    static QCoro::Task<Imported> importBody(std::shared_ptr<DatabaseConnection> connection,
                                            std::shared_ptr<TransferProgress> progress,
                                            std::shared_ptr<const Import> import) {
        progress->setAwaitingConnection(false);
        // The file is opened, read, filtered and (for the row importer) parsed on a thread
        // of its own, a few chunks ahead of the server.
        auto source = std::make_shared<Source>();
        source->progress = progress;
        // A copy, because the filter carries state as it reads; namingFileLine needs the unused
        // one in import to read the file again from its start.
        source->reader.filter = import->filter;
        const auto target = postgresOf(connection);
        // Both conditions count: an engine other than PostgreSQL takes the row path even when it
        // is reached through a PGConnection.
        const bool copying = target.first && import->postgres;
        if (!copying) {
            source->records.emplace(import->plan.delimiter);
        }
        if (source->reader.filter) {
            TransferJob::Reader::Counting counting;
            // The columns the sheet showed, left out ones included: only fields beyond
            // them are extra.
            counting.columns =
                std::max(source->reader.filter->columnCount(), int(import->plan.targets.size()));
            // The highest kept index, zero-based: with columns 0 and 2 kept it is 2, and a record
            // needs at least 3 fields to fill them.
            for (int kept : import->plan.importedColumnIndices()) {
                counting.lastKept = std::max(counting.lastKept, kept);
            }
            counting.shortRows = !copying; // COPY refuses a short row with its line
            counting.header = import->plan.hasHeader;
            counting.keepsLines = !copying;
            source->reader.counting = counting;
            // COPY counts only records with extra fields: the others need no mark.
            if (copying) {
                source->reader.filter->setKeepsMarksBeyond(counting.columns);
            } else {
                source->reader.filter->setKeepsMarks(true);
            }
        }
        // Kept apart from reader.changes, which the reading thread writes during the import. The
        // two are merged at the end, so neither needs a lock.
        auto warnings = std::make_shared<ImportChanges>();
        const auto open = [source, path = import->file]() {
            // Without blocking, and only a regular file (a FIFO held the thread in open()).
            LocalFile::Opened opened = LocalFile::open(path);
            if (opened.outcome != LocalFile::Outcome::ok) {
                throw PGError(PGError::Kind::internal,
                              LocalFile::failureMessage(path, opened.outcome, opened.error));
            }
            // release() comes only after this succeeded. Before that, opened.file still holds the
            // descriptor; afterwards the QFile does, and it must have a single owner.
            if (!source->file.open(opened.file.fd(), QIODevice::ReadOnly,
                                   QFileDevice::AutoCloseHandle)) {
                throw TransferFiles::fileError(source->file);
            }
            opened.file.release(); // the QFile closes it now
        };
        const auto readBytes = [source]() {
            return TransferJob::readChunk(*source->progress, source->file, source->reader);
        };
        // At the end of the file the parser may still hold a last record, so finish() gives one
        // more batch, and the call after that returns none. ended keeps finish() from being called
        // twice.
        const auto readRecords = [source]() -> std::optional<RowImporter::Records> {
            if (source->ended) {
                return std::nullopt;
            }
            if (std::optional<QByteArray> chunk =
                    TransferJob::readChunk(*source->progress, source->file, source->reader)) {
                return source->take(source->records->feed(*chunk));
            }
            source->ended = true;
            return source->take(source->records->finish());
        };
        std::shared_ptr<ReadAhead<QByteArray>> bytes;
        std::shared_ptr<ReadAhead<RowImporter::Records>> records;
        QFuture<void> opened;
        if (copying) {
            bytes = ReadAhead<QByteArray>::start(open, readBytes);
            opened = bytes->prepared();
        } else {
            records = ReadAhead<RowImporter::Records>::start(open, readRecords);
            opened = records->prepared();
        }
        // A failure to open the file surfaces here, before a row is sent or the import's own
        // transaction begins.
        co_await opened;
        progress->checkCancelled();
        progress->setRunning(connection);
        // A stop is noticed at the next pull, whatever the reader has queued.
        const auto pullRecords = [records, progress]() {
            if (progress->isCancelled()) {
                return QtFuture::makeExceptionalFuture<std::optional<RowImporter::Records>>(
                    std::make_exception_ptr(TransferCancelled()));
            }
            return records->next();
        };
        std::exception_ptr failure;
        int64_t count = 0;
        try {
            if (copying) {
                // Checks for a stop as pullRecords does. The stop is returned as a failed future,
                // so COPY meets it as a failure of its producer.
                PGConnection::CopyProducer producer = [bytes, progress]() {
                    if (progress->isCancelled()) {
                        return QtFuture::makeExceptionalFuture<std::optional<QByteArray>>(
                            std::make_exception_ptr(TransferCancelled()));
                    }
                    return bytes->next();
                };
                // The check of the counts runs inside the transaction frame, so a shortfall thrown
                // there undoes the rows. The frame passes in the connection to use, which may be a
                // wrapper; postgresOf unwraps it.
                auto body = [import, producer, source](std::shared_ptr<DatabaseConnection> held) {
                    return copyChecked(std::move(held), import, producer, source);
                };
                auto running = ImportTransaction::run(connection, SQLDialect::postgres, body);
                count = co_await std::move(running);
            } else if (import->dialect != SQLDialect::mongodb) {
                auto inserting = RowImporter::insertRows(
                    import->table, import->columns, import->plan.hasHeader, connection,
                    import->dialect, pullRecords, warnings, import->server);
                count = co_await std::move(inserting);
            } else {
                // MongoDB takes the schema name as the database and the relation name as the
                // collection; the column types serve as hints for the document values.
                auto inserting = RowImporter::insertDocuments(
                    import->schemaName, import->relationName, import->columns, import->fieldTypes,
                    import->plan.hasHeader, connection, pullRecords);
                count = co_await std::move(inserting);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        progress->setRunning(nullptr);
        if (failure) {
            std::rethrow_exception(failure);
        }
        // The reader's thread has handed over its last result: its counts are final.
        ImportChanges changes = source->reader.changes;
        changes.warnings = warnings->warnings;
        changes.firstWarning = warnings->firstWarning;
        changes.loadDataRefused = warnings->loadDataRefused;
        // Only the summary reads it: an import that changed nothing equals any other.
        changes.documents = !changes.isEmpty() && import->dialect == SQLDialect::mongodb;
        co_return Imported{count, changes};
    }

    // Drives an import from the transaction check to the job's end state. The session's
    // transaction state is read again on both ways out, since the import may have changed it.
    static QCoro::Task<void> runImport(QPointer<TransferJob> job, uint64_t run,
                                       std::shared_ptr<TransferProgress> progress,
                                       std::shared_ptr<DatabaseSession> session,
                                       std::shared_ptr<const Import> import,
                                       std::function<void()> afterImport) {
        // A coroutine can't co_await inside a catch block, so exceptions are stored and dealt with
        // after it. The same holds for failure below.
        std::exception_ptr refused;
        try {
            auto ensuring = session->ensureTransaction(import->copy);
            co_await std::move(ensuring);
        } catch (...) {
            refused = std::current_exception();
        }
        if (refused) {
            if (job) {
                job->endRun(run, TransferJob::stateForError(refused));
            }
            auto refreshing = session->refreshTransactionState();
            co_await std::move(refreshing);
            co_return;
        }
        auto body = [progress, import](std::shared_ptr<DatabaseConnection> c) {
            return importBody(std::move(c), progress, import);
        };
        std::optional<TransferJob::State> end;
        std::exception_ptr failure;
        progress->setAwaitingConnection(true);
        try {
            auto running = session->withSideConnection(body);
            const Imported imported = co_await std::move(running);
            end = TransferJob::State::finished(imported.first, imported.second);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Outside the connection's section: the read may take a while.
            if (import->postgres) {
                auto naming = namingFileLine(failure, import, progress);
                // When no file line is found, the server's own failure is reported unchanged.
                if (std::optional<PGError> named = co_await std::move(naming)) {
                    failure = std::make_exception_ptr(*named);
                }
            }
            end = TransferJob::stateForError(failure);
        }
        // importBody never ran if no connection came, so the flag is cleared here too.
        progress->setAwaitingConnection(false);
        // endRun returns false for a run that a stop has already ended, and then afterImport must
        // not be called.
        const bool ended = job && job->endRun(run, *end);
        auto refreshing = session->refreshTransactionState();
        co_await std::move(refreshing);
        // job is tested again because it may have been destroyed during the refresh just awaited.
        if (end->kind == TransferJob::State::Kind::finished && ended && job && afterImport) {
            afterImport();
        }
    }
};

void TransferJob::startExport(const QString& statement, const std::optional<QList<int>>& columns,
                              const ExportOptions& options, const QString& destination,
                              std::shared_ptr<DatabaseSession> session) {
    setState(State{State::Kind::running, 0, {}});
    setStarted(QDateTime::currentDateTime());
    // A progress of its own: a run a stop ended may still be waiting for its connection,
    // and must find its stop when that comes.
    m_progress = std::make_shared<TransferProgress>();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The job is passed as a guard, and endRun tells whether it still waits for this run.
    TransferJobRuns::runExport(QPointer<TransferJob>(this), beginRun(), m_progress,
                               std::move(session), statement, columns, options, destination);
}

std::optional<QString> TransferJob::importRefusal(DatabaseEngine engine) {
    // Imported rows are written as SQL statements, which a Redis server doesn't take.
    if (engine == DatabaseEngine::redis) {
        return QStringLiteral("A CSV file can’t be imported into Redis keys: Velto writes "
                              "imported rows as SQL statements.");
    }
    return std::nullopt;
}

void TransferJob::startImport(const QString& file, const CSVImportPlan& plan,
                              const CatalogRelation& relation, const CSVFieldFilter& filter,
                              std::shared_ptr<DatabaseSession> session,
                              std::function<void()> afterImport) {
    // The import says so before it reads the file.
    if (const auto refusal = importRefusal(session->profile().engine())) {
        // No run begins here: the run number, the progress and the start time stay as they were.
        setState(State::failed(*refusal));
        return;
    }
    auto import = std::make_shared<TransferJobRuns::Import>();
    import->file = file;
    import->plan = plan;
    import->table = schemaQualifiedName(relation);
    import->schemaName = relation.schemaName;
    import->relationName = relation.name;
    // The indices must name columns that have a target, as the optional is read unchecked. With
    // the targets id, none, name, the indices are 0 and 2 and the columns become id, name.
    for (int i : plan.importedColumnIndices()) {
        import->columns << *plan.targets[i];
    }
    import->copy = plan.copyStatement(import->table);
    const DatabaseEngine engine = session->profile().engine();
    import->postgres = engine == DatabaseEngine::postgres;
    import->dialect = engine.dialect();
    import->server = session->isMariaDB() ? QStringLiteral("MariaDB") : engine.displayName();
    // Without a catalog the types stay empty, and document values are inferred from their text.
    if (const auto& catalog = session->catalog()) {
        import->fieldTypes = catalog->columnTypes(relation.oid);
    }
    import->filter = filter;

    setState(State{State::Kind::running, 0, {}});
    setStarted(QDateTime::currentDateTime());
    // A progress of its own: a run a stop ended may still be waiting for its connection,
    // and must find its stop when that comes.
    m_progress = std::make_shared<TransferProgress>();
    const QFileInfo info(file);
    // A missing file leaves the total unknown; the failure itself comes from the reading thread
    // when it opens the file.
    setTotalBytes(info.exists() ? std::optional<int64_t>(info.size()) : std::nullopt);
    TransferJobRuns::runImport(QPointer<TransferJob>(this), beginRun(), m_progress,
                               std::move(session), std::move(import), std::move(afterImport));
}

namespace {
// Taking the pointer by value keeps the connection alive until the server has answered. Exceptions
// end here because cancel() doesn't wait for the result.
QCoro::Task<bool> cancelStatement(std::shared_ptr<DatabaseConnection> connection) {
    try {
        auto asking = connection->cancel();
        co_await asking;
        co_return true;
    } catch (...) {
        co_return false;
    }
}
} // namespace

// With a statement running, the server is asked to cancel it and the state changes only when the
// run ends. Otherwise a run waiting for its connection is ended at once, and in the steps between,
// such as opening the file, the flag alone does it: the run finds it at its next check.
void TransferJob::cancel() {
    if (std::shared_ptr<DatabaseConnection> running = m_progress->requestStop()) {
        cancelStatement(std::move(running));
        return;
    }
    // Opening the side connection (or waiting for the primary's turn) has no stop in reach:
    // a server that accepts and never answers held the job until the connect limit. Nothing
    // of the run has reached the server, so it ends now; its body finds the stop if the
    // connection ever comes.
    if (isRunning() && m_progress->isAwaitingConnection()) {
        // Makes the waiting run stale, so that its late end can't replace the state set below, not
        // even if a new run has started by then.
        ++m_run;
        setState(State{State::Kind::cancelled, 0, {}});
    }
}

} // namespace velto
