// The page load and the exact count of a table tab, go to row, and the reloads that
// follow a transaction's end or the reload command.
//
// Both tasks are free coroutines that hold the model through a QPointer and carry a token
// the model cancels; after every suspension they stop quietly when the token was
// cancelled or the model is gone, so a superseded load never writes over a newer one.

#include "Velto/table/TableBrowserModel.h"

#include "Velto/query/QueryViewTexts.h"

#include "RedisClient/RedisConnection.h"
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"
#include "sql/SQLQuote.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QLocale>
#include <QPointer>

#include <ctime>

namespace velto {

namespace {

// CPU time used by the calling thread alone, so time spent waiting for the server does not count.
// Two readings can be subtracted only when both come from the same thread: reload takes the first,
// loadAttempt the second when the first rows arrive.
int64_t threadCPUNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

StatementParameters parametersOf(const BoundStatement& statement) {
    // Always a list, even an empty one: the page is one statement on the extended
    // protocol, and nothing is spliced into a raw filter text.
    return StatementParameters(statement.parameters);
}

} // namespace

// The coroutines are static and take their arguments by value: each argument is copied into the
// coroutine's frame, so it outlives the caller's locals, and no frame depends on a `this` that may
// be destroyed during a wait.
struct TableLoadAccess {
    using Model = TableBrowserModel;
    using Task = TableBrowserModel::Task;

    // Repeats loadAttempt until it returns no hold, which means that the page was loaded, failed
    // or was given up. Each round sends the same statement and keeps the same start, so the times
    // reported at the end include the wait for the connection.
    static QCoro::Task<void> loadPage(QPointer<Model> model,
                                      std::shared_ptr<DatabaseSession> session,
                                      BoundStatement statement, QStringList addressColumns,
                                      BootInstant start, int64_t cpuStart,
                                      std::shared_ptr<Task> task) {
        for (;;) {
            auto attempt =
                loadAttempt(model, session, statement, addressColumns, start, cpuStart, task);
            const std::optional<RedisConnection::UserHold> hold = co_await std::move(attempt);
            if (!hold || !model || task->cancelled) {
                co_return;
            }
            // Refused before anything was sent: a query tab's transaction or subscription
            // holds the shared connection, and the page waits for it to end.
            model->setLoadWaiting(model->waitingText(*hold));
            // Sleeps until the session offers another chance. The model may be closed or the load
            // superseded meanwhile, so both are checked again before the next attempt.
            auto waiting = Model::nextChance(session, task);
            co_await std::move(waiting);
            if (!model || task->cancelled) {
                co_return;
            }
        }
    }

    /// One try at the page; the hold that refused it before anything was sent, when one did.
    static QCoro::Task<std::optional<RedisConnection::UserHold>>
    loadAttempt(QPointer<Model> model, std::shared_ptr<DatabaseSession> session,
                BoundStatement statement, QStringList addressColumns, BootInstant start,
                int64_t cpuStart, std::shared_ptr<Task> task) {
        // Errors from opening the stream and from reading it are collected here, so both end in
        // the one failure block below.
        std::exception_ptr failure;
        try {
            QueryStream opened =
                session->pageStream(statement.sql, parametersOf(statement), Model::kBatchSize);
            task->stream = std::make_shared<QueryStream>(std::move(opened));
        } catch (...) {
            failure = std::current_exception();
        }

        PGStatementResult page;
        // Set once the model has been given rows of this load. It decides which hand-over counts
        // as the first, and after it is set a hold is no longer a reason to try again.
        bool published = false;
        BootInstant lastHandOver = BootInstant::now();
        std::optional<int64_t> pendingAddressIndex;
        if (!failure) {
            try {
                // An own reference keeps the stream alive across each wait, whatever happens to
                // the one on the task.
                const std::shared_ptr<QueryStream> stream = task->stream;
                for (;;) {
                    QFuture<std::optional<QueryEvent>> next = stream->next();
                    std::optional<QueryEvent> event = co_await next;
                    if (!model || task->cancelled) {
                        co_return std::nullopt;
                    }
                    // An empty event marks the end of the stream.
                    if (!event) {
                        break;
                    }
                    if (const auto* columns = event->asColumns()) {
                        QList<PGColumn> list = columns->columns;
                        // The row address columns were selected after the table's own and must not
                        // appear in the grid. With addressColumns = [rowid] and a result of id,
                        // name, rowid, k is 1 and list[2] matches: the list shrinks to id, name
                        // and the address index becomes 2. If a name differs, or no other column
                        // would remain, the list stays whole and no index is set.
                        const qsizetype k = addressColumns.size();
                        bool trailing = k >= 1 && list.size() > k;
                        for (qsizetype i = 0; trailing && i < k; ++i) {
                            trailing = list[list.size() - k + i].name == addressColumns[i];
                        }
                        if (trailing) {
                            list.resize(list.size() - k);
                            pendingAddressIndex = list.size();
                        }
                        page.columns = list;
                    } else if (const auto* rows = event->asRows()) {
                        // The page collects every chunk so far, so each hand-over passes all rows
                        // from the first one on and not just the new ones.
                        page.appendChunk(rows->result);
                        const BootInstant now = BootInstant::now();
                        // The first chunk is shown at once. Later ones are handed over only when
                        // more than kHandOverInterval has passed since the last time, so that many
                        // small chunks do not each refresh the grid; rows held back go out with a
                        // later hand-over or on completion.
                        if (!published) {
                            model->store(
                                model->m_firstRowsLatency,
                                std::optional<std::chrono::nanoseconds>(
                                    std::chrono::nanoseconds(now.nanoseconds - start.nanoseconds)),
                                &Model::firstRowsLatencyChanged);
                            model->m_firstRowsCPU = QString::asprintf(
                                "%.0f ms", double(threadCPUNanoseconds() - cpuStart) / 1e6);
                            model->publishPage(page, pendingAddressIndex, true);
                            published = true;
                            lastHandOver = now;
                        } else if (std::chrono::nanoseconds(now.nanoseconds -
                                                            lastHandOver.nanoseconds) >
                                   Model::kHandOverInterval) {
                            model->publishPage(page, pendingAddressIndex, false);
                            lastHandOver = now;
                        }
                    } else if (event->asCompleted()) {
                        // Hands over whatever the interval held back. If no rows came at all, this
                        // is the first hand-over, so an empty result still replaces the previous
                        // page and its edits.
                        model->publishPage(page, pendingAddressIndex, !published);
                        published = true;
                    }
                }
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // Needed although the loop checks too: an exception thrown by the wait itself jumps past
        // that check.
        if (!model || task->cancelled) {
            co_return std::nullopt;
        }
        if (failure) {
            const PGError error = PGError::from(failure);
            // The hold goes back to loadPage for another try only while nothing is shown. After a
            // hand-over the same error is an ordinary failure, and the rows already published stay
            // in the grid.
            if (const auto hold = RedisConnection::userHold(error); hold && !published) {
                co_return hold;
            }
            model->setLoadWaiting(std::nullopt);
            model->setStatus(Model::Status::failed(session->explainError(error)));
            model->finishLoad(task);
            co_return std::nullopt;
        }
        model->setLoadWaiting(std::nullopt);
        const auto total =
            std::chrono::nanoseconds(BootInstant::now().nanoseconds - start.nanoseconds);
        // The order matters: the status says loaded before the draft is restored, and the focus is
        // applied only now because it is limited by the final row count. Applied after the first
        // chunk, it could stop at a row too early.
        model->setStatus(Model::Status::loaded(total));
        model->restoreDraft();
        model->applyFocusAfterLoad();
        model->logLoaded(total);
        model->finishLoad(task);
        co_return std::nullopt;
    }

    static QCoro::Task<void> runCount(QPointer<Model> model,
                                      std::shared_ptr<DatabaseSession> session,
                                      BoundStatement statement, std::function<void()> completion,
                                      std::shared_ptr<Task> task) {
        std::optional<int64_t> counted;
        bool succeeded = false;
        try {
            QCoro::Task<PGStatementResult> running =
                session->metaQuery(statement.sql, parametersOf(statement));
            PGStatementResult result = co_await std::move(running);
            // The count is read as text from the first cell, so "1234" becomes 1234. No row, a
            // NULL or text that is not a number leaves counted empty, yet the query still counts
            // as succeeded.
            if (result.rowCount > 0 && !result.columns.isEmpty()) {
                const std::pair<PGResultRef, int64_t> located = result.row(0);
                const std::optional<QString> text = located.first->value(located.second, 0);
                bool ok = false;
                const qlonglong n = text ? text->toLongLong(&ok) : 0;
                if (ok && !text->isEmpty()) {
                    counted = n;
                }
            }
            succeeded = true;
        } catch (...) {
            // A failed count is silent: the total stays as it was.
        }
        if (!model || task->cancelled) {
            co_return;
        }
        // A query that succeeded without a number clears the old total, whereas one that threw
        // keeps it. The completion runs only after success, with the new total already in place.
        if (succeeded) {
            model->setExactCount(counted);
            if (completion) {
                completion();
            }
        }
        // The completion can run other code of the model, which may start a new count or close the
        // tab. Without this second check the counting flag of the newer count would be switched
        // off.
        if (!model || task->cancelled) {
            co_return;
        }
        model->setIsCounting(false);
        model->finishCount(task);
    }
};

// ---- Reload ----

void TableBrowserModel::reload() {
    // The old load is cancelled before anything else changes, so it cannot publish into the new
    // one. The rows of the old page stay in m_result until the new load hands over its first rows.
    endEditing(false);
    if (m_loadTask) {
        m_loadTask->cancel();
    }
    setLoadWaiting(std::nullopt);
    if (m_rowConflict) {
        setRowConflict(std::nullopt);
    }
    // The first page of a tab is the page its claimed draft was made on.
    lookForDraft();
    setStatus(Status::loading());
    // Remembers how many transactions had ended when this page was requested inside one.
    // reloadAfterTransactionEnd compares the number later; a page read outside a transaction
    // stores nothing.
    store(m_loadedInTransaction,
          m_session->isInTransaction() ? std::optional<int64_t>(m_session->transactionEnds())
                                       : std::optional<int64_t>(),
          &TableBrowserModel::loadedInTransactionChanged);

    // Two lists are kept: addressSelect goes into the statement and may carry aliases, while
    // addressColumns keeps the plain names that loadAttempt looks for at the end of the result.
    const QStringList addressColumns = pageAddressColumns();
    QStringList addressSelect = addressColumns;
    if (m_query.dialect == SQLDialect::sqlite) {
        // SQLite calls a selected row address "rowid" whichever name selects it, and a user
        // column may hold that name: the alias keeps the address findable after the columns.
        for (QString& item : addressSelect) {
            if (item != u"rowid") {
                const QString quoted = SQLQuote::identifier(item, SQLDialect::sqlite);
                item = quoted + QStringLiteral(" AS ") + quoted;
            }
        }
    }
    auto task = std::make_shared<Task>();
    BoundStatement statement;
    try {
        statement = m_query.pageStatement(addressSelect);
    } catch (const PGError& error) {
        // A raw MongoDB filter that doesn't read as a document: nothing is sent.
        store(m_lastStatement, std::optional<BoundStatement>(),
              &TableBrowserModel::lastStatementChanged);
        // The task is set and finished at once, so listeners see a load begin and end as they do
        // for one that was sent.
        m_loadTask = task;
        emit loadTaskChanged();
        setStatus(Status::failed(error));
        finishLoad(task);
        return;
    }
    store(m_lastStatement, std::optional<BoundStatement>(statement),
          &TableBrowserModel::lastStatementChanged);

    // Must be stored before loadPage is called: the coroutine runs at once up to its first
    // suspension, and finishLoad clears m_loadTask only if it already holds this token.
    m_loadTask = task;
    emit loadTaskChanged();
    const BootInstant start = BootInstant::now();
    const int64_t cpuStart = threadCPUNanoseconds();
    // The returned task is dropped on purpose; the coroutine goes on by itself and reports through
    // the model.
    TableLoadAccess::loadPage(QPointer<TableBrowserModel>(this), m_session, statement,
                              addressColumns, start, cpuStart, task);
}

void TableBrowserModel::finishLoad(const std::shared_ptr<Task>& task) {
    // Only the current load may clear the slot. A load that was replaced holds another token and
    // leaves the newer one alone.
    if (m_loadTask == task) {
        m_loadTask.reset();
        emit loadTaskChanged();
    }
}

void TableBrowserModel::finishCount(const std::shared_ptr<Task>& task) {
    if (m_countTask == task) {
        m_countTask.reset();
        emit countTaskChanged();
    }
}

void TableBrowserModel::cancelTasks() {
    // The slots are emptied here because a cancelled coroutine returns early and calls neither
    // finishLoad nor finishCount.
    if (m_loadTask) {
        m_loadTask->cancel();
        m_loadTask.reset();
        emit loadTaskChanged();
    }
    setLoadWaiting(std::nullopt);
    if (m_countTask) {
        m_countTask->cancel();
        m_countTask.reset();
        emit countTaskChanged();
    }
}

// Names the extra columns the page must select to find its rows again: those of the catalog's row
// identity when it is an address, or the id type column on MongoDB. An empty list means that no
// trailing columns are selected or looked for.
QStringList TableBrowserModel::pageAddressColumns() const {
    if (const auto& catalog = m_session->catalog()) {
        if (const auto identity = catalog->rowIdentity(m_relation.oid);
            identity && identity->kind == RowIdentity::Kind::address) {
            QStringList names;
            for (const CatalogColumn& column : identity->columns) {
                names.append(column.name);
            }
            return names;
        }
    }
    if (m_session->profile().engine() == DatabaseEngine::mongodb) {
        return {QStringLiteral("__velto_id_type")};
    }
    return {};
}

void TableBrowserModel::publishPage(const PGStatementResult& page,
                                    std::optional<int64_t> addressIndex, bool first) {
    // The old column names must be read before m_result is replaced; they tell below whether the
    // grid's columns have to be rebuilt.
    QStringList before;
    for (const PGColumn& column : m_result.columns) {
        before.append(column.name);
    }
    QStringList after;
    for (const PGColumn& column : page.columns) {
        after.append(column.name);
    }
    // The chunks are shared, not copied: an appended chunk never changes.
    m_result = page;
    m_builtStatements.reset(); // built for the page this one replaces
    emit resultChanged();
    store(m_addressIndex, addressIndex, &TableBrowserModel::addressIndexChanged);
    // Later hand-overs of the same load only add rows at the end, so row indexes stay valid, and
    // edits, selection and focus made since the first rows are kept.
    if (!first) {
        return;
    }
    if (before != after) {
        refreshGridColumns();
    }
    // Pending changes, selection and focus all refer to rows by index, and the same index now
    // means another row, so none of them may survive a new page.
    startFreshEdits();
    ++m_rowsToken;
    ++m_contentToken;
    emit contentTokenChanged();
    setSelectedRows(GridIndexSet());
    setFocused(std::nullopt);
}

void TableBrowserModel::applyFocusAfterLoad() {
    if (!m_focusAfterLoad) {
        return;
    }
    // The target row counts within the page. The request is cleared before it is used, so it
    // applies to one load only.
    const GridPosition target = *m_focusAfterLoad;
    setFocusAfterLoad(std::nullopt);
    const int64_t rows = m_result.rowCount;
    const int64_t offset = m_query.offset;
    const int64_t columns = m_result.columns.size();
    const QLocale locale;
    if (rows < 1) {
        setEditNote(QString::fromUtf8("There\u2019s no row ") +
                    locale.toString(qlonglong(offset + target.row + 1)) +
                    QString::fromUtf8(": there aren\u2019t that many rows."));
        return;
    }
    // With offset 200, 30 rows and target row 49 the note says that there is no row 250 and that
    // row 230 is shown; the focus then goes to index 29.
    if (target.row >= rows) {
        setEditNote(QString::fromUtf8("There\u2019s no row ") +
                    locale.toString(qlonglong(offset + target.row + 1)) +
                    QStringLiteral(": showing the last one, row ") +
                    locale.toString(qlonglong(offset + rows)) + QLatin1Char('.'));
    }
    // The column is limited as well, since the new result may have fewer columns than the one the
    // focus came from.
    const GridPosition position{
        int(std::min<int64_t>(target.row, rows - 1)),
        int(std::min<int64_t>(target.column, std::max<int64_t>(columns - 1, 0)))};
    setRequestedFocus(GridFocusRequest::make(position));
}

void TableBrowserModel::logLoaded(std::chrono::nanoseconds total) const {
    const QLoggingCategory& log = Logging::category("Browser");
    if (!log.isInfoEnabled()) {
        return;
    }
    // The last four values go into one arg call, which replaces its markers in a single pass: a
    // "%5" inside a relation's name is not taken for a marker.
    qCInfo(log).noquote() << QStringLiteral(
                                 "Loaded %1 rows of %2: first rows %3 (main thread busy %4), "
                                 "total %5")
                                 .arg(m_result.rowCount)
                                 .arg(Logging::privateValue(m_relation.name),
                                      m_firstRowsLatency
                                          ? QueryViewTexts::formatElapsed(*m_firstRowsLatency)
                                          : QStringLiteral("-"),
                                      m_firstRowsCPU, QueryViewTexts::formatElapsed(total));
}

// ---- Go to row ----

void TableBrowserModel::goToRow(qint64 n) {
    if (n < 1) {
        return;
    }
    const int column = m_focused ? m_focused->column : 0;
    const int64_t target = n - 1;
    const int64_t offset = m_query.offset;
    const int64_t rows = m_result.rowCount;
    // Row numbers start at 1 and run through the whole table. With offset 200 and 100 rows loaded,
    // 201 to 300 are on this page and 300 is index 99; nothing is reloaded, so pending edits are
    // not asked about.
    if (offset < n && n <= offset + rows) {
        setRequestedFocus(GridFocusRequest::make(GridPosition{int(target - offset), column}));
        return;
    }
    QPointer<TableBrowserModel> self(this);
    // On false this call ends, and the callback runs the whole command again. Page and offset are
    // then read afresh, as they may have changed in between.
    if (!confirmDiscard([self, n] {
            if (self) {
                self->goToRow(n);
            }
        })) {
        return;
    }
    // The stored page size is not range-checked: below 1 it cannot divide the table.
    const int64_t limit = std::max<int64_t>(m_query.limit, 1);
    // Pages start at multiples of the page size: for row 250 and a limit of 100 the target is 249,
    // the offset 200 and the row within the page 49.
    m_query.offset = (target / limit) * limit;
    emit queryChanged();
    setFocusAfterLoad(
        GridPosition{int(std::min<int64_t>(target - m_query.offset, INT_MAX)), column});
    reload();
}

// ---- Counting ----

void TableBrowserModel::countRows(std::function<void()> completion) {
    if (m_countTask) {
        m_countTask->cancel();
    }
    // Stays true when an earlier count was just cancelled, because that one returns without
    // touching the flag.
    setIsCounting(true);
    BoundStatement statement;
    try {
        statement = m_query.countStatement();
    } catch (const PGError&) {
        // As a failed count: the page load reports the filter's error.
    }
    auto task = std::make_shared<Task>();
    m_countTask = task;
    emit countTaskChanged();
    // The statement could not be built, so the completion is not called and a pending move to the
    // last page does not happen.
    if (statement.sql.isEmpty()) {
        setIsCounting(false);
        finishCount(task);
        return;
    }
    TableLoadAccess::runCount(QPointer<TableBrowserModel>(this), m_session, statement,
                              std::move(completion), task);
}

void TableBrowserModel::stopCounting() {
    // The token is cancelled before the query, so runCount returns silently when the query ends,
    // and the flag has to be cleared here.
    if (m_countTask) {
        m_countTask->cancel();
        m_countTask.reset();
        emit countTaskChanged();
    }
    m_session->cancelMeta();
    setIsCounting(false);
}

std::optional<TableTabModel::RowCount> TableBrowserModel::knownRowCount() const {
    if (m_exactCount) {
        return RowCount{*m_exactCount, true};
    }
    // Only a page of the applied query tells where the table ends: after a failed load the
    // kept page (or none) belongs to an earlier query, and "0 rows" would be a guess.
    if (m_status.kind == Status::Kind::loaded && m_result.rowCount < m_query.limit) {
        return RowCount{m_query.offset + m_result.rowCount, true};
    }
    // The estimate is for the whole relation, so it is of no use under a filter. It is marked as
    // not exact, unlike the two results above.
    if (!m_query.isFiltered() && m_relation.estimatedRows) {
        return RowCount{*m_relation.estimatedRows, false};
    }
    return std::nullopt;
}

// ---- Paging ----

void TableBrowserModel::guarded(void (TableBrowserModel::*command)(),
                                void (TableBrowserModel::*move)()) {
    // The callback repeats the whole command, not just the move, so the check for pending edits is
    // made again at that moment.
    QPointer<TableBrowserModel> self(this);
    if (confirmDiscard([self, command] {
            if (self) {
                (self.data()->*command)();
            }
        })) {
        (this->*move)();
    }
}

// Asks nothing about pending edits; callers must have passed confirmDiscard first.
void TableBrowserModel::setOffset(int64_t offset) {
    m_query.offset = offset;
    emit queryChanged();
    reload();
}

void TableBrowserModel::setPageSize(int64_t n) {
    QPointer<TableBrowserModel> self(this);
    if (!confirmDiscard([self, n] {
            if (self) {
                self->setPageSize(n);
            }
        })) {
        return;
    }
    m_defaults->set(QStringLiteral("pageSize"), UserDefaults::Value(n));
    m_query.limit = n;
    // Back to the start, because the old offset need not be a multiple of the new page size.
    setOffset(0);
}

void TableBrowserModel::firstPage() {
    guarded(&TableBrowserModel::firstPage, &TableBrowserModel::moveToFirstPage);
}

void TableBrowserModel::previousPage() {
    guarded(&TableBrowserModel::previousPage, &TableBrowserModel::moveToPreviousPage);
}

void TableBrowserModel::nextPage() {
    guarded(&TableBrowserModel::nextPage, &TableBrowserModel::moveToNextPage);
}

void TableBrowserModel::lastPage() {
    guarded(&TableBrowserModel::lastPage, &TableBrowserModel::moveToLastPage);
}

void TableBrowserModel::moveToFirstPage() {
    if (m_query.offset != 0) {
        setOffset(0);
    }
}

void TableBrowserModel::moveToPreviousPage() {
    if (m_query.offset > 0) {
        // An offset of 30 with a limit of 100 gives 0, not -70.
        setOffset(std::max<int64_t>(0, m_query.offset - m_query.limit));
    }
}

void TableBrowserModel::moveToNextPage() {
    if (m_result.rowCount < m_query.limit) {
        return; // the last page
    }
    setOffset(m_query.offset + m_query.limit);
    emit turnedPage();
}

void TableBrowserModel::moveToLastPage() {
    if (!m_exactCount) {
        // Moves once the count has arrived; a count that yields no number moves nowhere
        // and does not count again.
        QPointer<TableBrowserModel> self(this);
        // The completion goes through lastPage again and not straight to the move, so edits made
        // while the count ran are still asked about.
        countRows([self] {
            if (self && self->m_exactCount) {
                self->lastPage();
            }
        });
        return;
    }
    const int64_t limit = std::max<int64_t>(m_query.limit, 1);
    // The -1 keeps a full last page from counting as one more: with a limit of 100, 230 rows give
    // 200 and 200 rows give 100. For an empty table the result is held at 0.
    const int64_t last = std::max<int64_t>(0, ((*m_exactCount - 1) / limit) * limit);
    if (last != m_query.offset) {
        setOffset(last);
    }
}

// ---- Reloads ----

void TableBrowserModel::reloadAfterTransactionEnd() {
    // Does nothing if the page was read outside a transaction, if no transaction has ended since,
    // if edits would be lost or if a load is already running.
    if (!m_loadedInTransaction || *m_loadedInTransaction == m_session->transactionEnds() ||
        changedRowCount() > 0 || m_status.kind == Status::Kind::loading) {
        return;
    }
    reload();
}

void TableBrowserModel::confirmAndReload() {
    QPointer<TableBrowserModel> self(this);
    if (confirmDiscard([self] {
            if (self) {
                self->confirmAndReload();
            }
        })) {
        reload();
    }
}

} // namespace velto
