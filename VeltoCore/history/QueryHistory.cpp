#include "VeltoCore/history/QueryHistory.h"

#include "platform/AppPaths.h"
#include "platform/Logging.h"
#include "sql/analysis/SecretRedaction.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPromise>
#include <QSemaphore>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace velto {

namespace {

const QLoggingCategory& historyLog() {
    return Logging::category("History");
}

QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Finalises on every path out of a function.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
    bool prepare(sqlite3* db, const QByteArray& sql) {
        return db && sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &handle, nullptr) ==
                         SQLITE_OK;
    }
    void bindText(int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(handle, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    QString text(int column) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle, column));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(handle, column));
    }
};

// The file must be private before SQLite writes a byte; SQLite gives its -wal and -shm
// files the main file's mode.
void makePrivateFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

// Files made before the index had its short-prefix tables hold history_fts without them;
// without them a one- to three-letter search word merges the lists of every token that
// starts with it (tens of milliseconds on a long history). The index is remade from the
// history table inside one transaction, so the rows themselves are never touched and a
// failure leaves the old index in place.
void addPrefixIndex(sqlite3* db) {
    QString current;
    {
        // Finalised before the rebuild: an open read of the schema would lock it.
        Statement definition;
        if (!definition.prepare(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND "
                                    "name = 'history_fts'") ||
            sqlite3_step(definition.handle) != SQLITE_ROW) {
            return;
        }
        current = definition.text(0);
    }
    if (current.contains(QLatin1String("prefix="))) {
        return;
    }
    const char* rebuild = "BEGIN IMMEDIATE;\n"
                          "DROP TABLE history_fts;\n"
                          "CREATE VIRTUAL TABLE history_fts USING fts5(sql, content='history', "
                          "content_rowid='id', tokenize='unicode61', prefix='1 2 3');\n"
                          "INSERT INTO history_fts(history_fts) VALUES ('rebuild');\n"
                          "COMMIT;";
    char* message = nullptr;
    if (sqlite3_exec(db, rebuild, nullptr, nullptr, &message) != SQLITE_OK) {
        qCCritical(historyLog()).noquote()
            << "History index upgrade error:" << (message ? message : "unknown");
        sqlite3_free(message);
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
}

bool isWordCharacter(char32_t c) {
    return QChar::isLetterOrNumber(c) || QChar::category(c) == QChar::Other_PrivateUse;
}

} // namespace

const char* QueryHistory::schemaScript() {
    return "PRAGMA journal_mode = WAL;\n"
           "CREATE TABLE IF NOT EXISTS history (\n"
           "  id INTEGER PRIMARY KEY,\n"
           "  profile TEXT NOT NULL,\n"
           "  sql TEXT NOT NULL,\n"
           "  executed_at REAL NOT NULL,\n"
           "  succeeded INTEGER NOT NULL,\n"
           "  rows INTEGER\n"
           ");\n"
           "CREATE INDEX IF NOT EXISTS history_profile_time ON history (profile, executed_at "
           "DESC);\n"
           "CREATE VIRTUAL TABLE IF NOT EXISTS history_fts USING fts5(sql, content='history', "
           "content_rowid='id', tokenize='unicode61', prefix='1 2 3');\n"
           "CREATE TRIGGER IF NOT EXISTS history_ai AFTER INSERT ON history BEGIN\n"
           "  INSERT INTO history_fts(rowid, sql) VALUES (new.id, new.sql);\n"
           "END;";
}

QueryHistory& QueryHistory::shared() {
    // Never destroyed: the connection stays open until the process ends, and no queue work
    // is posted during static destruction.
    static QueryHistory* store = new QueryHistory(
        QDir(AppPaths::supportDirectory()).filePath(QStringLiteral("history.sqlite")));
    return *store;
}

QueryHistory::QueryHistory(const QString& filePath) : m_queue(QStringLiteral("velto.history")) {
    auto opened = std::make_shared<std::promise<void>>();
    m_opened = opened->get_future().share();
    m_queue.post([this, filePath, opened] {
        open(filePath);
        opened->set_value();
    });
}

QueryHistory::~QueryHistory() {
    QSemaphore done;
    m_queue.post([this, &done] {
        sqlite3_close(m_db);
        m_db = nullptr;
        done.release();
    });
    done.acquire();
}

bool QueryHistory::isOpen() const {
    m_opened.wait();
    return m_open;
}

void QueryHistory::open(const QString& filePath) {
    try {
        AppPaths::createPrivateDirectory(QFileInfo(filePath).absolutePath());
    } catch (const AppFolderError&) {
        // Opening fails below when the folder is missing; that failure is the one logged.
    }
    makePrivateFile(filePath);
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(
        QFile::encodeName(filePath).constData(), &handle,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite hands back a handle even when opening fails; it must be closed, and nothing
        // may be prepared on it.
        qCCritical(historyLog()).noquote() << "Couldn't open history database:"
                                           << (handle ? QString::fromUtf8(sqlite3_errmsg(handle))
                                                      : QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close(handle);
        return;
    }
    m_db = handle;
    m_open = true;
    char* message = nullptr;
    if (sqlite3_exec(m_db, schemaScript(), nullptr, nullptr, &message) != SQLITE_OK && message) {
        qCCritical(historyLog()).noquote() << "History schema error:" << message;
        sqlite3_free(message);
    }
    addPrefixIndex(m_db);
    // In WAL mode NORMAL loses at most the last records on a power cut and never corrupts
    // the file; FULL would sync the disk on every statement the user runs.
    sqlite3_exec(m_db, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    Statement newest;
    if (newest.prepare(m_db, "SELECT max(executed_at) FROM history") &&
        sqlite3_step(newest.handle) == SQLITE_ROW &&
        sqlite3_column_type(newest.handle, 0) != SQLITE_NULL) {
        m_newestTime = sqlite3_column_double(newest.handle, 0);
    }
}

void QueryHistory::record(const QUuid& profileID, const QString& sql, bool succeeded,
                          std::optional<int64_t> rows, SQLDialect dialect) {
    if (!succeeded) {
        rows.reset();
    }
    // Redacted on the queue, not on the caller's (the window's) thread, and only the head
    // an entry keeps: a statement of megabytes stalled the window for each one it ran. A
    // script's thousands of rows go in one transaction a burst.
    std::lock_guard lock(m_pendingLock);
    m_pending.push_back({profileID, sql, succeeded, rows, dialect});
    if (m_pending.size() == 1) {
        m_queue.post([this] { recordPending(); });
    }
}

void QueryHistory::recordPending() {
    std::deque<Pending> pending;
    {
        std::lock_guard lock(m_pendingLock);
        pending.swap(m_pending);
    }
    const bool grouped = m_db && pending.size() > 1 &&
                         sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const Pending& p : pending) {
        const QString text = keptText(
            SecretRedaction::redact(keptText(p.sql, p.dialect), p.dialect).trimmed(), p.dialect);
        if (!text.isEmpty()) {
            recordNow(p.profileID, text, p.succeeded, p.rows);
        }
    }
    if (grouped) {
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
}

QString QueryHistory::keptText(const QString& sql, SQLDialect dialect) {
    if (sql.size() <= kMaxStatementLength) {
        return sql;
    }
    const QLocale english(QLocale::English);
    const auto note = [&](qsizetype head) {
        return QString::fromUtf8("%1 The history keeps the first %2 of this statement’s %3 "
                                 "characters.\n")
            .arg(dialect == SQLDialect::mongodb ? QStringLiteral("//") : QStringLiteral("--"),
                 english.toString(head), english.toString(sql.size()));
    };
    qsizetype head = kMaxStatementLength - note(kMaxStatementLength).size();
    if (QChar::isHighSurrogate(sql.at(head - 1).unicode())) {
        --head; // never half a character
    }
    return note(head) + sql.first(head);
}

void QueryHistory::recordNow(const QUuid& profileID, const QString& sql, bool succeeded,
                             std::optional<int64_t> rows) {
    if (const auto last = lastStatement(profileID); last && *last == sql) {
        return;
    }
    Statement insert;
    if (!insert.prepare(m_db, "INSERT INTO history (profile, sql, executed_at, succeeded, rows) "
                              "VALUES (?, ?, ?, ?, ?)")) {
        return;
    }
    insert.bindText(1, uuidText(profileID));
    insert.bindText(2, sql);
    // Times never go backwards in the file (a clock set back keeps the newest time), so
    // that row ids and times sort alike and searches can walk the index newest first.
    const double executedAt = std::max(nowSeconds(), m_newestTime);
    sqlite3_bind_double(insert.handle, 3, executedAt);
    sqlite3_bind_int(insert.handle, 4, succeeded ? 1 : 0);
    if (rows) {
        sqlite3_bind_int64(insert.handle, 5, *rows);
    } else {
        sqlite3_bind_null(insert.handle, 5);
    }
    if (sqlite3_step(insert.handle) == SQLITE_DONE) { // a failed insert is dropped
        m_newestTime = executedAt;
    }
}

std::optional<QString> QueryHistory::lastStatement(const QUuid& profileID) {
    Statement select;
    // id breaks ties between rows recorded within one clock tick.
    if (!select.prepare(m_db, "SELECT sql FROM history WHERE profile = ? "
                              "ORDER BY executed_at DESC, id DESC LIMIT 1")) {
        return std::nullopt;
    }
    select.bindText(1, uuidText(profileID));
    if (sqlite3_step(select.handle) != SQLITE_ROW) {
        return std::nullopt;
    }
    return select.text(0);
}

QString QueryHistory::matchExpression(const QString& search) {
    QStringList terms;
    QString word;
    auto flush = [&] {
        const auto ucs4 = word.toUcs4();
        if (std::any_of(ucs4.begin(), ucs4.end(), [](char32_t c) { return isWordCharacter(c); })) {
            QString quoted = word;
            quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
            terms << QLatin1Char('"') + quoted + QLatin1String("\"*");
        }
        word.clear();
    };
    for (const char32_t c : search.toUcs4()) {
        if (QChar::isSpace(c)) {
            flush();
        } else {
            word += QString::fromUcs4(&c, 1);
        }
    }
    flush();
    return terms.join(QLatin1Char(' '));
}

QList<QueryHistory::Entry> QueryHistory::fetchEntries(std::optional<QUuid> profileID,
                                                      const QString& search, int limit) {
    const QString match = matchExpression(search);
    // Rows are ordered by id as well as by time (times never go backwards, see recordNow), so
    // the newest matches come straight from the full-text index in descending rowid order and
    // the walk stops at the limit instead of sorting every match.
    QByteArray sql = "SELECT h.id, h.profile, h.sql, h.executed_at, h.succeeded, h.rows FROM ";
    QList<QByteArray> conditions;
    if (!match.isEmpty()) {
        sql += "history_fts f JOIN history h ON h.id = f.rowid";
        conditions << "history_fts MATCH ?";
    } else {
        sql += "history h";
    }
    if (profileID) {
        conditions << "h.profile = ?";
    }
    if (!conditions.isEmpty()) {
        sql += " WHERE " + conditions.join(" AND ");
    }
    if (!match.isEmpty()) {
        sql += " ORDER BY f.rowid DESC";
    } else if (profileID) {
        sql += " ORDER BY h.executed_at DESC, h.id DESC"; // history_profile_time
    } else {
        sql += " ORDER BY h.id DESC";
    }
    sql += " LIMIT " + QByteArray::number(std::max(limit, 0));

    QList<Entry> entries;
    Statement select;
    if (!select.prepare(m_db, sql)) {
        return entries;
    }
    int parameter = 1;
    if (!match.isEmpty()) {
        select.bindText(parameter++, match);
    }
    if (profileID) {
        select.bindText(parameter++, uuidText(*profileID));
    }
    while (sqlite3_step(select.handle) == SQLITE_ROW) {
        Entry entry;
        entry.id = sqlite3_column_int64(select.handle, 0);
        entry.profileID = QUuid::fromString(select.text(1));
        if (entry.profileID.isNull()) {
            entry.profileID = QUuid::createUuid();
        }
        entry.sql = select.text(2);
        entry.executedAt = QDateTime::fromMSecsSinceEpoch(
            qint64(std::llround(sqlite3_column_double(select.handle, 3) * 1000)), Qt::UTC);
        entry.succeeded = sqlite3_column_int64(select.handle, 4) == 1;
        if (sqlite3_column_type(select.handle, 5) != SQLITE_NULL) {
            entry.rows = sqlite3_column_int64(select.handle, 5);
        }
        entries.append(entry);
    }
    return entries;
}

QFuture<QList<QueryHistory::Entry>> QueryHistory::entries(std::optional<QUuid> profileID,
                                                          const QString& search, int limit) {
    auto promise = std::make_shared<QPromise<QList<Entry>>>();
    QFuture<QList<Entry>> future = promise->future();
    promise->start();
    m_queue.post([this, promise, profileID, search, limit] {
        promise->addResult(fetchEntries(profileID, search, limit));
        promise->finish();
    });
    return future;
}

} // namespace velto
