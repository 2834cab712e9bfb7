#pragma once

// The query history: every statement run in a query tab, per connection profile, in
// "history.sqlite" (WAL, FTS5 index over the text) in the application folder. One store for
// the process. All database work runs on the store's own serial queue ("velto.history") with
// its own SQLite connection; rows are only ever inserted.
//
// Hazards: failures never reach callers (a store that could not open records nothing and
// lists nothing; the reason is logged in the category "History"). The file holds statement
// text, so it is 0600 in the 0700 folder, and statements are redacted before they are kept.

#include "ClientCore/SerialQueue.h"
#include "sql/SQLDialect.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

struct sqlite3;

namespace velto {

class QueryHistory {
public:
    /// One row of the history.
    struct Entry {
        int64_t id = 0;
        QUuid profileID;
        QString sql;
        QDateTime executedAt; ///< UTC, millisecond precision of the stored seconds.
        bool succeeded = false;
        std::optional<int64_t> rows;
        bool operator==(const Entry&) const = default;
    };

    /// The process's store on AppPaths::supportDirectory()/history.sqlite, its open queued on
    /// first use. Lives until the process ends.
    static QueryHistory& shared();

    /// Queues the open of `filePath` and returns at once (a new file's schema and its syncs
    /// took tens of milliseconds on the window's first show): creates the folder (0700) and
    /// the file (0600), runs the schema script. Whatever is queued after it runs after it.
    /// Tests make their own stores on temporary files.
    explicit QueryHistory(const QString& filePath);
    /// Waits for queued work, then closes the connection.
    ~QueryHistory();
    QueryHistory(const QueryHistory&) = delete;
    QueryHistory& operator=(const QueryHistory&) = delete;

    /// Whether the file opened (the schema script may still have failed; see the log); waits
    /// for the open.
    bool isOpen() const;

    /// The most UTF-16 units an entry keeps of a statement.
    static constexpr qsizetype kMaxStatementLength = 100000;
    /// What an entry keeps of `sql`: the text itself up to kMaxStatementLength units; of a
    /// longer one its head, after a comment line (of the dialect) that says how much of the
    /// statement that is, within the same bound. A kept text is kept as it is.
    static QString keptText(const QString& sql, SQLDialect dialect);

    /// Queues one row and returns at once. `sql` is cut to keptText, redacted for `dialect`
    /// and trimmed on the store's queue; an empty text or one equal to the profile's newest
    /// statement stores nothing.
    /// Successes carry the completion's row count, failures none.
    void record(const QUuid& profileID, const QString& sql, bool succeeded,
                std::optional<int64_t> rows, SQLDialect dialect);

    /// The newest `limit` entries (newest first), of one profile or all, whose text holds
    /// every word of `search` as the start of a token (any order, case folded). A blank
    /// search filters nothing. Resolves on the queue after everything queued before it;
    /// never fails (an unusable store gives the empty list).
    QFuture<QList<Entry>> entries(std::optional<QUuid> profileID, const QString& search, int limit);

    /// The FTS5 match expression for `search`: each word a quoted prefix phrase, quotes
    /// doubled; words that hold no letter or digit are dropped (they can match no token).
    /// Empty when no word is left.
    static QString matchExpression(const QString& search);

    /// The five statements run on every open. history_fts keeps prefix tables for search
    /// words of one to three characters; a file whose index lacks them gets the index remade
    /// from the history table on open (the rows are kept as they are).
    static const char* schemaScript();

private:
    // Queue-side operations.
    void open(const QString& filePath);
    void recordNow(const QUuid& profileID, const QString& sql, bool succeeded,
                   std::optional<int64_t> rows);
    std::optional<QString> lastStatement(const QUuid& profileID);
    QList<Entry> fetchEntries(std::optional<QUuid> profileID, const QString& search, int limit);

    /// Rows recorded and not yet stored, stored by one queued recordPending.
    struct Pending {
        QUuid profileID;
        QString sql;
        bool succeeded = false;
        std::optional<int64_t> rows;
        SQLDialect dialect = SQLDialect::postgres;
    };
    void recordPending();
    std::mutex m_pendingLock;
    std::deque<Pending> m_pending; ///< a deque: a burst never moves what it holds

    SerialQueue m_queue;
    sqlite3* m_db = nullptr; // touched only on m_queue
    bool m_open = false;     // written once by the open, read after m_opened
    std::shared_future<void> m_opened;
    double m_newestTime = 0; // newest executed_at in the file; touched only on m_queue
};

} // namespace velto
