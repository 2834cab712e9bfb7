#include "SQLiteClient/SQLiteConnection.h"

#include "SQLiteClient/SQLiteNames.h"
#include "SQLiteClient/SQLiteTypes.h"

#include "ClientCore/HexDigit.h"
#include "ClientCore/UTF8Text.h"
#include "ClientCore/WireText.h"
#include "platform/SQLiteOnDemand.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace velto {

namespace {

const char* const kGuardSavepoint = "SAVEPOINT velto_guard";
const char* const kGuardRelease = "RELEASE SAVEPOINT velto_guard";
const char* const kGuardRollback = "ROLLBACK TO SAVEPOINT velto_guard";

// unhex(X) as SQLite 3.41 defines it, for older libraries: the blob that X's pairs of hex
// digits spell, NULL for anything else. Edited binary values are written through it.
void unhexFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        return; // NULL
    }
    const auto* text = sqlite3_value_text(arguments[0]);
    const int size = sqlite3_value_bytes(arguments[0]);
    if (text == nullptr || size % 2 != 0) {
        return;
    }
    QByteArray bytes(size / 2, Qt::Uninitialized);
    for (int i = 0; i < size; i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return;
        }
        bytes[i / 2] = static_cast<char>(high << 4 | low);
    }
    sqlite3_result_blob64(context, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()),
                          SQLITE_TRANSIENT);
}

// How many virtual-machine steps pass between two looks at a requested interrupt.
constexpr int kProgressInterval = 1000;
// How long a statement waits for another connection's lock, and the slices of the wait.
constexpr std::chrono::milliseconds kBusyTimeout{5000};
constexpr std::chrono::milliseconds kBusySlice{10};

PGError notConnected() {
    return PGError(PGError::Kind::connectionLost, QStringLiteral("Not connected"));
}

PGError cancelled() {
    return PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled"));
}

struct Finalizer {
    sqlite3_stmt* statement = nullptr;
    ~Finalizer() {
        if (statement) {
            sqlite3_finalize(statement);
        }
    }
};

// Unicode scalars in UTF-8 bytes decoded with U+FFFD for invalid sequences.
int64_t scalarCount(const char* bytes, qsizetype length) {
    const QString text = QString::fromUtf8(bytes, length);
    int64_t count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return count;
}

PGError statementError(int rc, sqlite3* db, const QByteArray& text, int64_t statementOffset,
                       bool cancelRequested = false) {
    // A lock wait given up for a cancel is a cancel, not "database is locked".
    if ((rc & 0xff) == SQLITE_INTERRUPT || (cancelRequested && (rc & 0xff) == SQLITE_BUSY)) {
        return cancelled();
    }
    PGError error(PGError::Kind::server, QString::fromUtf8(sqlite3_errmsg(db)));
    error.severity = QStringLiteral("ERROR");
    const int offset = sqlite3_error_offset(db);
    if (offset >= 0) {
        const qsizetype cut = qsizetype(std::min<int64_t>(statementOffset + offset, text.size()));
        error.position = scalarCount(text.constData(), cut) + 1;
    }
    if ((rc & 0xff) == SQLITE_CONSTRAINT) {
        error.detail = QString::fromUtf8(sqlite3_errstr(rc));
    }
    return error;
}

// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(const unsigned char* s, int length) {
    int i = 0;
    while (i < length) {
        // Eight ASCII bytes at a time: most cells are plain ASCII.
        if (length - i >= 8) {
            uint64_t word;
            std::memcpy(&word, s + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t min;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= length) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

struct HexDigits {
    std::array<std::array<char, 2>, 256> pairs{};
    HexDigits() {
        const char* digits = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            pairs[b] = {digits[b >> 4], digits[b & 15]};
        }
    }
};

const HexDigits& hexDigits() {
    static const HexDigits table;
    return table;
}

} // namespace

// ---- Handle ----

SQLiteConnection::Handle::~Handle() {
    if (raw) {
        sqlite3_close_v2(raw);
    }
}

// ---- opening ----

SQLiteConnection::SQLiteConnection(const QString& label)
    : ConnectionActor(QStringLiteral("velto.sqlite.") + label) {}

SQLiteConnection::~SQLiteConnection() = default;

QString SQLiteConnection::libraryVersion() {
    return QString::fromUtf8(sqlite3_libversion());
}

std::optional<QString> SQLiteConnection::loadedLibraryVersion() {
    if (!SQLiteOnDemand::isOpen()) {
        return std::nullopt;
    }
    return libraryVersion();
}

namespace {

// A URI file name as SQLite reads it (sqlite3ParseUri): the decoded path, a NUL, then each
// option's name and value, each ended by a NUL, and two NULs at the end. None for a plain
// file name.
std::optional<std::string> decodedURI(const QString& path) {
    // Mirrors SQLite's own reading, so that no spelling (percent escapes, empty options, %00)
    // hides an option or the file from us.
    const QByteArray uri = path.toUtf8();
    if (!uri.startsWith("file:")) {
        return std::nullopt;
    }
    qsizetype in = 5;
    if (uri.size() > 6 && uri[5] == '/' && uri[6] == '/') {
        in = 7;
        while (in < uri.size() && uri[in] != '/') {
            ++in;
        }
    }
    auto isHex = [](char c) { return isHexDigit(c); };
    std::string out;
    int state = 0; // 0 path, 1 option name, 2 option value
    while (in < uri.size() && uri[in] != '\0' && uri[in] != '#') {
        char c = uri[in++];
        if (c == '%' && in + 1 < uri.size() && isHex(uri[in]) && isHex(uri[in + 1])) {
            const int octet = (hexDigitValue(uri[in]) << 4) + hexDigitValue(uri[in + 1]);
            in += 2;
            if (octet == 0) {
                while (in < uri.size() && uri[in] != '\0' && uri[in] != '#' &&
                       (state != 0 || uri[in] != '?') &&
                       (state != 1 || (uri[in] != '=' && uri[in] != '&')) &&
                       (state != 2 || uri[in] != '&')) {
                    ++in;
                }
                continue;
            }
            c = char(octet);
        } else if (state == 1 && (c == '&' || c == '=')) {
            if (!out.empty() && out.back() == '\0') {
                // An empty option name: SQLite skips the whole option.
                while (in < uri.size() && uri[in] != '\0' && uri[in] != '#' && uri[in - 1] != '&') {
                    ++in;
                }
                continue;
            }
            if (c == '&') {
                out.push_back('\0');
            } else {
                state = 2;
            }
            c = '\0';
        } else if ((state == 0 && c == '?') || (state == 2 && c == '&')) {
            c = '\0';
            state = 1;
        }
        out.push_back(c);
    }
    if (state == 1) {
        out.push_back('\0');
    }
    out.push_back('\0');
    out.push_back('\0');
    return out;
}

// Why the file SQLite would open for `path` is no regular file: a FIFO held this
// connection's thread in SQLite's open() for good (a read-only open waits for a writer, and
// no Stop reaches it). None for a regular file, for nothing there yet (SQLite makes it or
// says so) and for a database in memory.
std::optional<QString> notRegularFile(const QString& path) {
    QByteArray file;
    if (const std::optional<std::string> decoded = decodedURI(path)) {
        file = QByteArray::fromStdString(decoded->substr(0, decoded->find('\0')));
    } else if (path != QLatin1String(":memory:")) {
        file = QFile::encodeName(path);
    }
    struct stat st {};
    if (file.isEmpty() || ::stat(file.constData(), &st) != 0 || S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    if (S_ISFIFO(st.st_mode)) {
        return QStringLiteral("it’s a named pipe, not a regular file");
    }
    if (S_ISDIR(st.st_mode)) {
        return QStringLiteral("it’s a folder, not a regular file");
    }
    return QStringLiteral("it isn’t a regular file");
}

} // namespace

std::optional<QString> SQLiteConnection::refusedURIOption(const QString& path) {
    const std::optional<std::string> decoded = decodedURI(path);
    if (!decoded) {
        return std::nullopt;
    }
    const std::string& out = *decoded;
    // Walk path, then name/value pairs until an empty name.
    size_t pos = out.find('\0');
    if (pos == std::string::npos) {
        return std::nullopt;
    }
    ++pos;
    while (pos < out.size() && out[pos] != '\0') {
        const size_t nameEnd = out.find('\0', pos);
        const std::string name = out.substr(pos, nameEnd - pos);
        // A VFS can switch locking off or reach other storage; nolock and immutable
        // make SQLite trust that nobody else writes the file, which corrupts or misreads
        // a file that changes.
        if (name == "vfs" || name == "nolock" || name == "immutable") {
            return QString::fromStdString(name);
        }
        const size_t valueEnd = out.find('\0', nameEnd + 1);
        if (valueEnd == std::string::npos) {
            break;
        }
        pos = valueEnd + 1;
    }
    return std::nullopt;
}

QFuture<std::shared_ptr<SQLiteConnection>>
SQLiteConnection::open(const QString& path, bool readOnly, bool create, const QString& label) {
    std::shared_ptr<SQLiteConnection> connection = ConnectionActor::create<SQLiteConnection>(label);
    return connection->onQueue<std::shared_ptr<SQLiteConnection>>(
        [connection, path, readOnly, create] {
            connection->openOnQueue(path, readOnly, create);
            return connection;
        });
}

void SQLiteConnection::openOnQueue(const QString& path, bool readOnly, bool create) {
    auto fail = [&path](const QString& sqliteMessage) {
        return PGError(PGError::Kind::connectionFailed,
                       SQLiteNames::openErrorMessage(sqliteMessage, path));
    };
    if (const auto option = refusedURIOption(path)) {
        const QString why =
            *option == QLatin1String("vfs") ? QStringLiteral("choose their own SQLite VFS (“vfs=”)")
            : *option == QLatin1String("nolock")
                ? QStringLiteral("turn off SQLite’s file locking (“nolock=”)")
                : QStringLiteral("tell SQLite the file never changes (“immutable=”)");
        throw PGError(PGError::Kind::connectionFailed,
                      QStringLiteral("Couldn’t open “%1”: Velto doesn’t open file names that %2.")
                          .arg(path, why));
    }
    if (const auto why = notRegularFile(path)) {
        throw PGError(PGError::Kind::connectionFailed,
                      QStringLiteral("Couldn’t open “%1”: %2.").arg(path, *why));
    }
    // One thread uses the handle (the queue; an interrupt needs no mutex), so SQLite's
    // per-call connection mutex would only cost time.
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (readOnly) {
        flags |= SQLITE_OPEN_READONLY;
    } else if (create) {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else {
        flags |= SQLITE_OPEN_READWRITE;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK || db == nullptr) {
        const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        if (db) {
            sqlite3_close_v2(db);
        }
        throw fail(message);
    }
    {
        std::lock_guard lock(m_handle->lock);
        m_handle->raw = db;
    }
    auto abandon = [this, db, &fail](const QString& message) {
        {
            std::lock_guard lock(m_handle->lock);
            m_handle->raw = nullptr;
        }
        sqlite3_close_v2(db);
        return fail(message);
    };
    // sqlite3_busy_timeout(5000), but in slices that notice Stop: SQLite's own wait
    // sleeps through sqlite3_interrupt, so a cancelled statement would sit out the
    // whole 5 seconds and then report "database is locked".
    sqlite3_busy_handler(db, &SQLiteConnection::busy, this);
    sqlite3_extended_result_codes(db, 1);

    // The file may come from anyone: no schema writes, no extension code, no VFS swap.
    // trusted_schema keeps SQLite's default: Velto's own functions are direct-only, so a
    // schema can only call SQLite's built-ins, and with it off every file whose view or
    // generated column uses a JSON function could not be opened at all.
    int defensive = 0;
    int extensions = 1;
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &extensions);
    if (defensive != 1 || extensions != 0) {
        throw abandon(QStringLiteral("SQLite refused Velto’s safety settings for this file."));
    }
    sqlite3_vfs* vfs = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) == SQLITE_OK &&
        vfs != nullptr && vfs != sqlite3_vfs_find(nullptr)) {
        throw abandon(QStringLiteral("Velto doesn’t open file names that choose their own "
                                     "SQLite VFS (“vfs=”)."));
    }

    // Proves the file is a database: a text file fails here, not at the first query.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        throw abandon(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    if (sqlite3_libversion_number() < 3041000) {
        sqlite3_create_function_v2(db, "unhex", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                   &unhexFunction, nullptr, nullptr, nullptr);
    }
    sqlite3_progress_handler(db, kProgressInterval, &SQLiteConnection::progress, this);

    PGSessionInfo info;
    info.serverVersion = sqlite3_libversion_number();
    info.serverVersionString = QString::fromUtf8(sqlite3_libversion());
    info.backendPID = 0;
    info.database = QFileInfo(path).fileName();
    info.host = path;
    m_info = info;
}

// ---- small operations ----

sqlite3* SQLiteConnection::database() const {
    std::lock_guard lock(m_handle->lock);
    return m_handle->raw;
}

bool SQLiteConnection::isOpen() const {
    return database() != nullptr;
}

void SQLiteConnection::closeHandle() {
    sqlite3* db = nullptr;
    {
        std::lock_guard lock(m_handle->lock);
        db = m_handle->raw;
        m_handle->raw = nullptr;
    }
    if (db) {
        sqlite3_close_v2(db);
    }
}

QFuture<void> SQLiteConnection::close() {
    // Runs after the statement that executes now (it holds the queue), without waiting
    // for the turn: runs still queued then fail with "Not connected".
    std::shared_ptr<SQLiteConnection> self =
        std::static_pointer_cast<SQLiteConnection>(shared_from_this());
    return onQueue<void>([self] { self->closeHandle(); });
}

void SQLiteConnection::closeServerConnection() {
    closeHandle();
}

bool SQLiteConnection::connectionUsable() {
    return isOpen();
}

PGTransactionStatus SQLiteConnection::liveTransactionStatus() {
    sqlite3* db = database();
    if (!db) {
        return PGTransactionStatus::unknown;
    }
    return sqlite3_get_autocommit(db) != 0 ? PGTransactionStatus::idle
                                           : PGTransactionStatus::inTransaction;
}

std::optional<PGTransactionStatus> SQLiteConnection::settledTransactionStatus() {
    if (!database()) {
        return std::nullopt;
    }
    return liveTransactionStatus();
}

bool SQLiteConnection::statementStartsInTransaction() {
    sqlite3* db = database();
    return db != nullptr && sqlite3_get_autocommit(db) == 0;
}

bool SQLiteConnection::guardNeeded() {
    return statementStartsInTransaction();
}

ConnectionActor::GuardStatements SQLiteConnection::guardStatements() const {
    return {QString::fromLatin1(kGuardSavepoint), QString::fromLatin1(kGuardRelease),
            QString::fromLatin1(kGuardRollback)};
}

std::function<void()> SQLiteConnection::silentCanceller() {
    std::shared_ptr<Handle> handle = m_handle;
    return [handle] {
        std::lock_guard lock(handle->lock);
        if (handle->raw && handle->running.load() != 0) {
            handle->interruptRequested.store(true);
            sqlite3_interrupt(handle->raw);
        }
    };
}

void SQLiteConnection::sendCancelRequest(int64_t runID) {
    // Interrupts that run while it executes, inside a transaction too.
    std::lock_guard lock(m_handle->lock);
    if (m_handle->raw && runID != 0 && m_handle->running.load() == runID) {
        m_handle->interruptRequested.store(true);
        sqlite3_interrupt(m_handle->raw);
    }
}

void SQLiteConnection::exec(const char* sql) {
    sqlite3* db = database();
    if (!db) {
        throw notConnected();
    }
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw PGError(PGError::Kind::server, QString::fromUtf8(sqlite3_errmsg(db)));
    }
}

QCoro::Task<void> SQLiteConnection::applyReadOnly(bool on) {
    sqlite3* db = database();
    if (!on && db && sqlite3_get_autocommit(db) == 0) {
        throw PGError(PGError::Kind::unsupported,
                      QStringLiteral("Commit or roll back the open transaction first."));
    }
    exec(on ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0");
    m_readOnlyGuard = on;
    co_return;
}

void SQLiteConnection::holdQueryOnly(sqlite3* db, const QString& statement) {
    // The pragma as SQLite holds it, whatever the statement's text looked like.
    bool on = true;
    {
        Finalizer probe;
        if (sqlite3_prepare_v2(db, "PRAGMA query_only", -1, &probe.statement, nullptr) ==
                SQLITE_OK &&
            probe.statement && sqlite3_step(probe.statement) == SQLITE_ROW) {
            on = sqlite3_value_int64(sqlite3_column_value(probe.statement, 0)) != 0;
        }
    }
    if (on) {
        return;
    }
    const bool inTransaction = sqlite3_get_autocommit(db) == 0;
    if (inTransaction) {
        exec("ROLLBACK");
    }
    exec("PRAGMA query_only = 1");
    throw readOnlyLiftedError(statement, inTransaction);
}

void SQLiteConnection::interruptStoppedRun(int64_t runID) {
    // The consumer walked away; a statement inside a transaction runs to its end.
    std::lock_guard lock(m_handle->lock);
    if (m_handle->raw && m_handle->running.load() == runID &&
        !m_handle->runningInTransaction.load()) {
        m_handle->interruptRequested.store(true);
        sqlite3_interrupt(m_handle->raw);
    }
}

int SQLiteConnection::progress(void* context) {
    auto* self = static_cast<SQLiteConnection*>(context);
    if (self->m_holdingSink != nullptr) {
        self->m_holdingSink->beforeWait();
    }
    // sqlite3_interrupt is forgotten when it lands before the first step of a
    // statement (SQLite clears it then); the flag is not.
    return self->m_handle->interruptRequested.load() ? 1 : 0;
}

int SQLiteConnection::busy(void* context, int count) {
    auto* self = static_cast<SQLiteConnection*>(context);
    if (self->m_holdingSink != nullptr) {
        self->m_holdingSink->holdRows(false); // nothing waits behind a lock
        self->m_holdingSink->holdRows(true);
    }
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        self->m_busySince = now;
    }
    if (self->m_handle->interruptRequested.load()) {
        return 0;
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - self->m_busySince);
    if (waited >= kBusyTimeout) {
        return 0;
    }
    QThread::msleep(
        static_cast<unsigned long>(std::min(kBusySlice, kBusyTimeout - waited).count()));
    return 1;
}

// ---- running statements ----

QCoro::Task<void> SQLiteConnection::executeText(const QString& sql,
                                                const StatementParameters& parameters,
                                                int batchSize, QueryEventSink& sink) {
    sqlite3* db = database();
    if (!db) {
        throw notConnected();
    }
    m_handle->interruptRequested.store(false);
    m_handle->runningInTransaction.store(sqlite3_get_autocommit(db) == 0);
    {
        std::lock_guard lock(m_handle->lock);
        m_handle->running.store(runningQueryID().value_or(-1));
    }
    struct Reset {
        SQLiteConnection* self;
        ~Reset() { self->m_handle->running.store(0); }
    } reset{this};
    // A stop that came before the run was published found nothing to interrupt.
    if (runningStopped() && !m_handle->runningInTransaction.load()) {
        m_handle->interruptRequested.store(true);
    }
    // A script's bytes that aren't text go in as the bytes they were, as the sqlite3 shell
    // reads them.
    const QByteArray text = *encodeKeepingBytes(sql);
    co_await runStatements(db, text, parameters, batchSize, sink);
}

struct SQLiteConnection::RunContext {
    sqlite3* db;
    const QByteArray& text;
    int batchSize;
    QueryEventSink& sink;
};

QCoro::Task<void> SQLiteConnection::runStatements(sqlite3* db, const QByteArray& text,
                                                  const StatementParameters& parameters,
                                                  int batchSize, QueryEventSink& sink) {
    if (text.isEmpty()) {
        co_return;
    }
    // SQLite's reader stops at a NUL even when given the length, so whatever followed one
    // would be dropped without a word. Refuse before anything runs.
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0) {
        PGError error(
            PGError::Kind::server,
            QStringLiteral("SQLite can’t read a statement that holds a NUL character "
                           "(U+0000). Remove the character and run the statement again."));
        error.severity = QStringLiteral("ERROR");
        error.position = scalarCount(text.constData(), nul) + 1;
        throw error;
    }
    RunContext run{db, text, batchSize, sink};
    const char* start = text.constData();
    const char* const end = start + text.size();
    const char* rest = start;
    int count = 0;
    while (true) {
        Finalizer statement;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db, rest, int(end - rest), &statement.statement, &tail);
        if (rc != SQLITE_OK) {
            throw statementError(rc, db, text, rest - start, m_handle->interruptRequested.load());
        }
        if (statement.statement == nullptr) {
            if (tail == nullptr || tail >= end) {
                co_return;
            }
            rest = tail;
            continue;
        }
        if (parameters) {
            // Parameters bind one statement only. Refuse before anything runs: running
            // the first statement and failing at the second would leave half the work
            // done.
            bool another = count > 0;
            const char* next = tail;
            while (!another && next != nullptr && next < end) {
                Finalizer probe;
                const char* probeTail = nullptr;
                if (sqlite3_prepare_v2(db, next, int(end - next), &probe.statement, &probeTail) !=
                        SQLITE_OK ||
                    probe.statement != nullptr) {
                    another = true;
                }
                next = probeTail;
            }
            if (another) {
                throw PGError(
                    PGError::Kind::server,
                    QStringLiteral("cannot insert multiple commands into a prepared statement"));
            }
            for (qsizetype k = 0; k < parameters->size(); ++k) {
                const QByteArray name = "$" + QByteArray::number(k + 1);
                const int index =
                    sqlite3_bind_parameter_index(statement.statement, name.constData());
                if (index < 1) {
                    continue;
                }
                const std::optional<QString>& value = (*parameters)[k];
                // With its byte length: a text may hold U+0000, which a C string would end at.
                const QByteArray utf8 = value ? *encodeKeepingBytes(*value) : QByteArray();
                const int bound =
                    value ? sqlite3_bind_text64(statement.statement, index, utf8.constData(),
                                                sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                                SQLITE_UTF8)
                          : sqlite3_bind_null(statement.statement, index);
                if (bound != SQLITE_OK) {
                    throw PGError(PGError::Kind::server, QString::fromUtf8(sqlite3_errmsg(db)));
                }
            }
        }
        co_await runStatement(run, statement.statement, rest - start);
        if (m_readOnlyGuard) {
            // One text can hold several statements; the next must not run once the lock is off.
            holdQueryOnly(db, QString::fromUtf8(rest, int(tail ? tail - rest : end - rest)));
        }
        ++count;
        if (tail == nullptr || tail >= end) {
            co_return;
        }
        rest = tail;
    }
}

QCoro::Task<void> SQLiteConnection::runStatement(RunContext& run, sqlite3_stmt* statement,
                                                 int64_t statementOffset) {
    // Rows may be held back from a waiting consumer while the statement steps; the
    // progress handler hands them on when their time is up.
    struct Holding {
        SQLiteConnection& connection;
        QueryEventSink& sink;
        Holding(SQLiteConnection& connection, QueryEventSink& sink)
            : connection(connection), sink(sink) {
            connection.m_holdingSink = &sink;
            sink.holdRows(true);
        }
        ~Holding() {
            connection.m_holdingSink = nullptr;
            sink.holdRows(false);
        }
    } holding{*this, run.sink};
    const int n = sqlite3_column_count(statement);
    int rc = sqlite3_step(statement);
    QList<PGColumn> columns;
    bool described = false;
    std::optional<PGResultBuilder> builder;
    int pending = 0;
    int64_t produced = 0;
    std::string scratch;
    const HexDigits& hex = hexDigits();
    if (rc == SQLITE_ROW) {
        columns = describeColumns(run.db, statement);
        described = true;
        run.sink.yield(QueryEvent::columns(columns));
        builder.emplace(columns);
    }
    while (rc == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            // The column's own value: sqlite3_column_* would take the database mutex on
            // every call. Reading an unprotected value is safe here because only this
            // queue ever touches the connection (an interrupt touches no value).
            sqlite3_value* value = sqlite3_column_value(statement, i);
            switch (sqlite3_value_type(value)) {
            case SQLITE_INTEGER: {
                char digits[24];
                const auto end =
                    std::to_chars(digits, digits + sizeof digits, sqlite3_value_int64(value));
                builder->setCell(pending, i, digits, int(end.ptr - digits));
                break;
            }
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(value));
                const int length = bytes ? sqlite3_value_bytes(value) : 0;
                scratch.clear();
                scratch.reserve(size_t(length) * 2 + 2);
                scratch.append("\\x");
                for (int b = 0; b < length; ++b) {
                    scratch.append(hex.pairs[bytes[b]].data(), 2);
                }
                builder->setCell(pending, i, scratch.data(), int(scratch.size()));
                break;
            }
            case SQLITE_NULL:
                builder->setCell(pending, i, nullptr, 0);
                break;
            default: {
                const unsigned char* text = sqlite3_value_text(value);
                const int length = text ? sqlite3_value_bytes(value) : 0;
                if (text == nullptr) {
                    builder->setCell(pending, i, "", 0);
                } else if (isValidUtf8(text, length)) {
                    builder->setCell(pending, i, reinterpret_cast<const char*>(text), length);
                } else {
                    const QByteArray mended =
                        utf8Text(QByteArrayView(reinterpret_cast<const char*>(text), length))
                            .toUtf8();
                    builder->setCell(pending, i, mended.constData(), int(mended.size()));
                }
                break;
            }
            }
        }
        ++pending;
        ++produced;
        if (run.batchSize > 0 && pending >= run.batchSize) {
            run.sink.yield(QueryEvent::rows(builder->finish()));
            pending = 0;
            // The statement stays open while the consumer catches up; the turn is ours.
            co_await run.sink.waitForRoom();
        }
        rc = sqlite3_step(statement);
    }
    if (rc != SQLITE_DONE) {
        throw statementError(rc, run.db, run.text, statementOffset,
                             m_handle->interruptRequested.load());
    }
    if (n >= 1) {
        if (!described) {
            columns = describeColumns(run.db, statement);
            run.sink.yield(QueryEvent::columns(columns));
        }
        if (pending > 0) {
            run.sink.yield(QueryEvent::rows(builder->finish()));
        }
    }
    if (!sqlite3_stmt_readonly(statement)) {
        m_columnNumbers.clear();
    }
    run.sink.yield(
        QueryEvent::completed(SQLiteNames::commandResult(statement, run.db, produced, n > 0)));
}

QList<PGColumn> SQLiteConnection::describeColumns(sqlite3* db, sqlite3_stmt* statement) {
    const int n = sqlite3_column_count(statement);
    QList<PGColumn> columns;
    columns.reserve(n);
    bool versionChecked = false;
    for (int i = 0; i < n; ++i) {
        PGColumn column;
        const char* name = sqlite3_column_name(statement, i);
        column.name = name ? QString::fromUtf8(name) : QStringLiteral("?column?");
        const char* declared = sqlite3_column_decltype(statement, i);
        column.typeOID = SQLiteTypes::typeOID(
            declared ? std::optional<QString>(QString::fromUtf8(declared)) : std::nullopt,
            sqlite3_column_type(statement, i));
        column.typeModifier = -1;
        const char* table = sqlite3_column_table_name(statement, i);
        const char* origin = sqlite3_column_origin_name(statement, i);
        if (table && origin) {
            const char* schemaName = sqlite3_column_database_name(statement, i);
            const QString schema =
                schemaName ? QString::fromUtf8(schemaName) : QStringLiteral("main");
            const QString tableName = QString::fromUtf8(table);
            if (!versionChecked) {
                checkSchemaVersion(db);
                versionChecked = true;
            }
            column.tableOID = SQLiteNames::tableOID(schema, tableName);
            column.tableColumn = columnNumber(db, QString::fromUtf8(origin), tableName, schema);
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

void SQLiteConnection::checkSchemaVersion(sqlite3* db) {
    // Another connection or process may change tables: the cache goes whenever the
    // schema cookie of any attached database moved, not only after our own writes.
    QList<int64_t> versions;
    Finalizer list;
    if (sqlite3_prepare_v2(db, "PRAGMA database_list", -1, &list.statement, nullptr) != SQLITE_OK) {
        m_columnNumbers.clear();
        return;
    }
    QStringList schemas;
    while (sqlite3_step(list.statement) == SQLITE_ROW) {
        const auto* name = sqlite3_column_text(list.statement, 1);
        if (name) {
            schemas.push_back(QString::fromUtf8(reinterpret_cast<const char*>(name)));
        }
    }
    for (const QString& schema : schemas) {
        Finalizer pragma;
        const QByteArray sql =
            ("PRAGMA " + SQLiteNames::quoteIdentifier(schema) + ".schema_version").toUtf8();
        int64_t version = -1;
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &pragma.statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(pragma.statement) == SQLITE_ROW) {
            version = sqlite3_column_int64(pragma.statement, 0);
        }
        versions.push_back(version);
    }
    if (versions != m_schemaVersions || schemas != m_schemaNames) {
        m_columnNumbers.clear();
        m_schemaVersions = versions;
        m_schemaNames = schemas;
    }
}

std::optional<int16_t> SQLiteConnection::columnNumber(sqlite3* db, const QString& origin,
                                                      const QString& table, const QString& schema) {
    const QString key = (schema + QLatin1Char('.') + table).toLower();
    auto found = m_columnNumbers.find(key);
    if (found == m_columnNumbers.end()) {
        QHash<QString, int16_t> numbers;
        const QByteArray sql = ("PRAGMA " + SQLiteNames::quoteIdentifier(schema) + ".table_xinfo(" +
                                SQLiteNames::quoteIdentifier(table) + ")")
                                   .toUtf8();
        Finalizer pragma;
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &pragma.statement, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(pragma.statement) == SQLITE_ROW) {
                const auto* name = sqlite3_column_text(pragma.statement, 1);
                if (name == nullptr) {
                    continue;
                }
                const int64_t id = sqlite3_column_int64(pragma.statement, 0);
                numbers.insert(QString::fromUtf8(reinterpret_cast<const char*>(name)).toLower(),
                               int16_t(id + 1));
            }
        }
        found = m_columnNumbers.insert(key, numbers);
    }
    auto number = found->find(origin.toLower());
    if (number == found->end()) {
        return std::nullopt;
    }
    return *number;
}

} // namespace velto
