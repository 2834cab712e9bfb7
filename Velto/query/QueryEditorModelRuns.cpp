// The run task of a query tab: executes a prepared list of statement runs one after the
// other, folds each statement's event stream into its runs, chooses the SQL of plan framing
// when it runs, and turns failures into statuses.
//
// Every coroutine here is a free function that holds the model through a QPointer and
// checks it after each suspension: a tab closed mid-query ends its task quietly.

#include "Velto/query/QueryEditorModel.h"

#include "Velto/query/ResultEditor.h"
#include "Velto/query/TabRunQueue.h"

#include "RedisClient/protocol/RedisCommand.h"

#include "VeltoCore/history/QueryHistory.h"

#include "sql/SQLLexer.h"
#include "sql/StatementSplitter.h"
#include "sql/analysis/SecretRedaction.h"
#include "sql/analysis/StatementClassifier.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent>

#include <mutex>
#include <utility>

namespace velto {

/// What one list's task shares with the Stop command.
struct QueryEditorModel::RunControl {
    std::atomic<bool> stopped{false}; ///< read by a batch's check on the connection's thread
};

struct RunTaskAccess {
    using Model = QueryEditorModel;

    /// Whether the text holds a Redis command that keeps the connection until it's stopped.
    static bool listens(const QString& text, SQLDialect dialect) {
        if (dialect != SQLDialect::redis) {
            return false;
        }
        try {
            for (const RedisCommandLine::Line& line : RedisCommandLine::parse(text)) {
                if (RedisCommand(line.arguments).listens()) {
                    return true;
                }
            }
        } catch (const RedisCommandLine::ParseError&) {
        }
        return false;
    }

    /// A statement's place in its session's queue of tab statements, kept while it streams:
    /// the run says which tab it waits for, and its time starts once it no longer waits.
    struct QueuePlace {
        QPointer<TabRunQueue> queue;
        uint64_t ticket = 0;
        QMetaObject::Connection following;

        QueuePlace(TabRunQueue& q, const StatementRunRef& run, QString tab, bool listens)
            : queue(&q), ticket(q.join(std::move(tab), listens)) {
            StatementRun* raw = run.get();
            const auto follow = [raw, queue = queue, ticket = ticket] {
                if (!queue) {
                    return;
                }
                const std::optional<TabRunQueue::Entry> ahead = queue->waitsFor(ticket);
                raw->setWaitingFor(ahead ? std::optional<StatementRun::Waiting>(
                                               StatementRun::Waiting{ahead->tab, ahead->listens})
                                         : std::nullopt);
            };
            following = QObject::connect(&q, &TabRunQueue::changed, raw, follow);
            follow();
        }
        ~QueuePlace() {
            QObject::disconnect(following);
            if (queue) {
                queue->leave(ticket);
            }
        }
        QueuePlace(const QueuePlace&) = delete;
        QueuePlace& operator=(const QueuePlace&) = delete;
    };

    /// State of one list: the failed, schema-changed and savepoint flags.
    struct ListState {
        bool failed = false;
        bool schemaChanged = false;
        bool savepoint = false;
        bool opened = false; ///< the last opening framing run succeeded
        /// The failure of a hidden run, shown on the next visible run instead of a skip.
        std::optional<PGError> hiddenFailure;
        /// The most statements the next batch takes.
        qsizetype batchLimit = 8;
    };
    /// A batch's bounds: statements, and UTF-16 units of text.
    static constexpr qsizetype kMaxBatch = 4096;
    static constexpr qsizetype kBatchUnits = 8 * 1024 * 1024;
    /// How long a batch's folding holds the window's thread before it lets it draw.
    static constexpr int kApplyTurnMs = 4;

    // PGClient ends a refused COPY … FROM STDIN with SQLSTATE 57014, the code of a
    // cancellation; nobody cancelled anything, so it is a failure with its own message.
    static PGError refusedCopyIsAFailure(PGError error) {
        if (error.kind == PGError::Kind::cancelled &&
            error.message.contains(QStringLiteral("COPY FROM STDIN is not supported here"))) {
            error.kind = PGError::Kind::server;
        }
        return error;
    }

    /// Sends one run and folds its events into it and its further parts.
    static QCoro::Task<void> streamRun(QPointer<Model> model, StatementRunRef run,
                                       std::shared_ptr<DatabaseConnection> held) {
        const QString text = run->textToSend();
        const StatementParameters parameters = run->boundParameters();
        std::shared_ptr<DatabaseSession> session = model->m_session;
        const QueuePlace place(TabRunQueue::of(*session), run, model->title(),
                               listens(text, model->dialect()));
        QueryStream stream;
        if (held) {
            // The list holds the primary's section: the statement goes through it. The
            // read-only refusal the session applies to its own streams applies here too.
            session->refuseReadOnlyLift(text);
            stream = held->queryStream(text, parameters, StatementRun::kBatchSize);
        } else {
            stream = session->queryStream(text, parameters, StatementRun::kBatchSize);
        }
        StatementRunRef current = run;
        while (auto event = co_await stream.next()) {
            if (!model) {
                co_return; // the tab is gone: letting the stream go stops it
            }
            if (const auto* columns = event->asColumns()) {
                if (current->command()) {
                    model->startNextPart(current, run->id());
                }
                current->setColumns(columns->columns);
            } else if (const auto* rows = event->asRows()) {
                current->appendRows(rows->result);
            } else if (const auto* completed = event->asCompleted()) {
                if (current->command()) {
                    model->startNextPart(current, run->id());
                }
                current->complete(completed->command.tag, completed->command.rows);
                if (model->dialect() == SQLDialect::redis && completed->command.tag == u"MULTI") {
                    // The server took this tab's MULTI: table tabs that wait for the
                    // transaction to end name this tab.
                    TabRunQueue::of(*session).noteTransaction(*model, session->transactionEnds());
                }
            } else if (const auto* notice = event->asNotice()) {
                current->addNotice(notice->notice);
            }
        }
        if (model && current->status().kind == StatementRun::Status::Kind::running) {
            current->complete(QString(), std::nullopt);
        }
    }

    static QString framingSQL(StatementRun::Framing framing, bool savepoint, bool mssql) {
        if (framing == StatementRun::Framing::open) {
            if (savepoint) {
                return mssql ? QStringLiteral("SAVE TRANSACTION velto_explain")
                             : QStringLiteral("SAVEPOINT velto_explain");
            }
            return mssql ? QStringLiteral("BEGIN TRANSACTION") : QStringLiteral("BEGIN");
        }
        if (savepoint) {
            return mssql ? QStringLiteral("ROLLBACK TRANSACTION velto_explain")
                         : QStringLiteral("ROLLBACK TO SAVEPOINT velto_explain; RELEASE SAVEPOINT "
                                          "velto_explain");
        }
        return mssql ? QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION")
                     : QStringLiteral("ROLLBACK");
    }

    static QCoro::Task<std::optional<PGTransactionStatus>>
    liveStatus(std::shared_ptr<DatabaseSession> session, std::shared_ptr<DatabaseConnection> held) {
        if (held) {
            auto status = held->transactionStatus();
            const PGTransactionStatus value = co_await status;
            co_return value;
        }
        auto status = session->primaryTransactionStatus();
        co_return co_await status;
    }

    /// Whether the runs from `from` on read alike by `modes` as by the modes they were read by:
    /// the text the run took, split again, gives the same statements, asked about alike.
    static bool readsAlike(const Model& model, const QList<StatementRunRef>& runs, qsizetype from,
                           SQLModes modes) {
        QList<StatementRunRef> rest;
        for (qsizetype i = from; i < runs.size(); ++i) {
            if (!runs[i]->isHidden()) {
                rest.append(runs[i]);
            }
        }
        if (rest.isEmpty()) {
            return true;
        }
        const qsizetype offset = model.m_splitOffset;
        qsizetype k = 0;
        for (const SQLStatement& s :
             StatementSplitter::split(model.m_splitScanned, SQLDialect::mysql, modes)) {
            const TextRange range{s.bodyRange.lower + offset, s.bodyRange.upper + offset};
            if (range.lower < rest.front()->editorRange().lower) {
                continue;
            }
            if (k >= rest.size() || rest[k]->editorRange() != range || rest[k]->sql() != s.text ||
                StatementClassifier::classify(s.text, SQLDialect::mysql, modes) !=
                    rest[k]->classification()) {
                return false;
            }
            ++k;
        }
        return k == rest.size();
    }

    /// Runs the list in order; the schema-changed flag.
    static QCoro::Task<bool> executeRuns(QPointer<Model> model, QList<StatementRunRef> runs,
                                         std::shared_ptr<Model::RunControl> control,
                                         std::shared_ptr<DatabaseConnection> held) {
        ListState state;
        if (!model) {
            co_return false;
        }
        std::shared_ptr<DatabaseSession> session = model->m_session;
        const bool mssql = model->dialect() == SQLDialect::mssql;
        for (qsizetype index = 0; index < runs.size(); ++index) {
            // Read through a const list: a shared list of every statement is never copied.
            const StatementRunRef& run = std::as_const(runs)[index];
            if (!model) {
                co_return state.schemaChanged;
            }
            const bool skip = (state.failed || control->stopped) && !run->runsAfterFailure();
            // A closing run after an opening one that never opened would end the user's
            // own transaction (ROLLBACK without BEGIN rolls back what the user holds open).
            const bool orphanClose =
                run->framing() == StatementRun::Framing::close && !state.opened;
            if (skip || orphanClose) {
                if (skip && state.hiddenFailure && !run->isHidden()) {
                    run->setStatus(StatementRun::Status::failed(*state.hiddenFailure));
                    state.hiddenFailure.reset();
                } else {
                    run->setStatus(StatementRun::Status::skipped());
                }
                continue;
            }
            if (!held && batches(*model, *run, *session)) {
                auto sending = executeBatches(model, runs, index, control, state);
                const qsizetype next = co_await sending;
                if (!model) {
                    co_return state.schemaChanged;
                }
                if (next > index) {
                    index = next - 1;
                    continue;
                }
            }
            if (!run->isHidden() && model->dialect() == SQLDialect::mysql &&
                session->sqlModes() != model->m_splitModes &&
                !readsAlike(*model, runs, index, session->sqlModes())) {
                // The text was read by the sql_mode it had when the run began: a statement
                // before this one changed how quotes read, and what follows holds other
                // statements now than the ones that were read and asked about.
                run->setStatus(StatementRun::Status::failed(PGError(
                    PGError::Kind::unsupported,
                    QString::fromUtf8("A statement before this one changed how the session "
                                      "reads quotes (its sql_mode), so this statement and those "
                                      "after it weren’t run. Run them again to read them the "
                                      "new way."))));
                state.failed = true;
                continue;
            }
            run->setStatus(StatementRun::Status::running());
            run->setStarted(BootInstant::now());
            if (!run->isHidden()) {
                model->setSelectedRunID(run->id());
            }
            std::exception_ptr failure;
            try {
                if (run->framing() == StatementRun::Framing::open) {
                    auto asking = liveStatus(session, held);
                    const std::optional<PGTransactionStatus> status = co_await asking;
                    if (status == PGTransactionStatus::failed) {
                        throw PGError(PGError::Kind::unsupported,
                                      QString::fromUtf8("The open transaction has failed. Roll it "
                                                        "back before you explain with Analyze."));
                    }
                    // Anything but idle holds a transaction open: work in a savepoint so the
                    // user's transaction is never ended by a plan.
                    state.savepoint = status && *status != PGTransactionStatus::idle;
                }
                if (run->framing()) {
                    run->setExecutedSQL(framingSQL(*run->framing(), state.savepoint, mssql));
                }
                if (!run->runsAfterFailure() && !held) {
                    auto ensuring = session->ensureTransaction(run->sql());
                    co_await ensuring;
                }
                if (!model) {
                    co_return state.schemaChanged;
                }
                auto streaming = streamRun(model, run, held);
                co_await streaming;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!model) {
                co_return state.schemaChanged;
            }
            if (!failure) {
                succeeded(*model, run, state);
            } else {
                failed(*model, run, failure, state);
            }
        }
        co_return state.schemaChanged;
    }

    /// What follows a statement that ran to its end.
    static void succeeded(Model& model, const StatementRunRef& run, ListState& state) {
        if (run->framing() == StatementRun::Framing::open) {
            state.opened = true;
        } else if (run->framing() == StatementRun::Framing::close) {
            state.opened = false;
        }
        if (run->classification().kind == StatementClassification::Kind::schemaChange) {
            state.schemaChanged = true;
        }
        model.attachResultEditor(run);
        if (model.m_latestPart.remove(run->id()) > 0) {
            emit model.latestPartChanged();
        }
        model.record(*run);
    }

    /// What follows a statement that failed or was stopped: the rest is skipped.
    static void failed(Model& model, const StatementRunRef& run, std::exception_ptr failure,
                       ListState& state) {
        const PGError error =
            model.m_session->explainError(refusedCopyIsAFailure(PGError::from(failure)));
        StatementRunRef target = model.m_latestPart.value(run->id(), run);
        if (model.m_latestPart.remove(run->id()) > 0) {
            emit model.latestPartChanged();
        }
        if (error.kind == PGError::Kind::cancelled) {
            target->setStatus(StatementRun::Status::cancelled());
        } else {
            target->setStatus(StatementRun::Status::failed(error));
        }
        if (!run->isHidden()) {
            model.markErrorInEditor(error, *run);
        } else if (error.kind != PGError::Kind::cancelled) {
            state.hiddenFailure = error;
        }
        model.record(*target);
        state.failed = true;
    }

    /// Whether `run` may go in a batch with its neighbours: a row change of the user's,
    /// sent as it stands, with no rows to stream back and nothing that changes how the
    /// statements after it are read or sent.
    static bool batches(const Model& model, const StatementRun& run,
                        const DatabaseSession& session) {
        const SQLDialect dialect = model.dialect();
        if ((dialect != SQLDialect::postgres && dialect != SQLDialect::mysql) || run.isHidden() ||
            run.framing() || run.runsAfterFailure() || session.manualCommit() ||
            session.isReadOnly() ||
            run.classification().kind != StatementClassification::Kind::dataModification) {
            return false;
        }
        const QString& verb = run.classification().verb;
        if (verb != u"INSERT" && verb != u"UPDATE" && verb != u"DELETE" && verb != u"REPLACE") {
            return false;
        }
        if (dialect == SQLDialect::mysql && session.sqlModes() != model.m_splitModes) {
            return false;
        }
        // RETURNING gives rows, which stream into their run under its cap.
        return !run.sql().contains(u"returning", Qt::CaseInsensitive);
    }

    /// One batch on its way: its runs, its outcome to come and when each statement ended.
    struct SentBatch {
        QList<StatementRunRef> runs;
        QFuture<BatchOutcome> outcome;
        std::shared_ptr<std::vector<int64_t>> ends;
    };

    /// The batch from `from` on: at most `limit` statements of kBatchUnits, all batchable.
    static QList<StatementRunRef> nextBatch(const Model& model, const QList<StatementRunRef>& runs,
                                            qsizetype from, qsizetype limit) {
        qsizetype end = from;
        qsizetype units = 0;
        while (end < runs.size() && end - from < limit && units < kBatchUnits &&
               batches(model, *runs[end], *model.m_session)) {
            units += runs[end]->sql().size();
            ++end;
        }
        return runs.mid(from, end - from);
    }

    static SentBatch sendBatch(Model& model, QList<StatementRunRef> batch,
                               const std::shared_ptr<Model::RunControl>& control) {
        SentBatch sent{std::move(batch), {}, nullptr};
        const StatementRunRef& first = sent.runs.front();
        first->setStatus(StatementRun::Status::running());
        first->setStarted(BootInstant::now());
        QList<BatchStatement> statements;
        statements.reserve(sent.runs.size());
        for (const StatementRunRef& run : sent.runs) {
            statements.append({run->textToSend(), run->boundParameters()});
        }
        // When each statement ended, taken on the connection's thread, which sends the next
        // without waiting for this one.
        sent.ends = std::make_shared<std::vector<int64_t>>(size_t(sent.runs.size()), 0);
        BatchCheck check = [ends = sent.ends, control](qsizetype i, const PGStatementResult&) {
            (*ends)[size_t(i)] = BootInstant::now().nanoseconds;
            return !control->stopped.load();
        };
        try {
            sent.outcome = model.m_session->queryBatch(std::move(statements), std::move(check));
        } catch (...) {
            sent.outcome =
                QtFuture::makeReadyFuture(BatchOutcome{{}, std::current_exception(), {}});
        }
        return sent;
    }

    /// Folds a batch's outcome into its runs as the stream step would; the statements
    /// handled (done, failed or stopped).
    static QCoro::Task<qsizetype> applyBatch(QPointer<Model> model, const SentBatch& sent,
                                             const BatchOutcome& outcome, ListState& state) {
        int64_t started = sent.runs.front()->started().nanoseconds;
        const auto begin = [&](const StatementRunRef& run, qsizetype i) {
            if (i > 0) {
                run->setStatus(StatementRun::Status::running());
                run->setStarted(BootInstant{started});
            }
            if (i < outcome.notices.size()) {
                for (const PGNotice& notice : outcome.notices[i]) {
                    run->addNotice(notice);
                }
            }
        };
        QElapsedTimer turn;
        turn.start();
        for (qsizetype i = 0; i < outcome.results.size() && i < sent.runs.size(); ++i) {
            if (i > 0 && turn.elapsed() >= kApplyTurnMs) {
                // Thousands of statements are folded in a few at a time: the window draws
                // between them, showing the last one folded in.
                model->setSelectedRunID(sent.runs[i - 1]->id());
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (!model) {
                    co_return sent.runs.size();
                }
                turn.restart();
            }
            const StatementRunRef& run = sent.runs[i];
            const PGStatementResult& result = outcome.results[i];
            begin(run, i);
            if (!result.columns.isEmpty()) {
                run->setColumns(result.columns);
            }
            for (const PGResultRef& chunk : result.chunks) {
                run->appendRows(chunk);
            }
            run->complete(result.command ? result.command->tag : QString(),
                          result.command ? result.command->rows : std::nullopt);
            const int64_t ended = std::max(started, (*sent.ends)[size_t(i)]);
            run->setStatus(StatementRun::Status::done(std::chrono::nanoseconds(ended - started)));
            started = ended;
            succeeded(*model, run, state);
        }
        const qsizetype handled = std::min(outcome.results.size(), sent.runs.size());
        if (handled > 0) {
            model->setSelectedRunID(sent.runs[handled - 1]->id());
        }
        if (outcome.failure && handled < sent.runs.size()) {
            begin(sent.runs[handled], handled);
            model->setSelectedRunID(sent.runs[handled]->id());
            failed(*model, sent.runs[handled], outcome.failure, state);
            co_return handled + 1;
        }
        co_return handled;
    }

    /// Runs the batchable statements from `from` on as batches of the session's, growing to
    /// a bound; the next batch leaves as soon as the last one has ended well, before this
    /// thread folds that one in. The index of the first statement not handled.
    static QCoro::Task<qsizetype> executeBatches(QPointer<Model> model, QList<StatementRunRef> runs,
                                                 qsizetype from,
                                                 std::shared_ptr<Model::RunControl> control,
                                                 ListState& state) {
        QList<StatementRunRef> first = nextBatch(*model, runs, from, state.batchLimit);
        if (first.size() < 2) {
            co_return from;
        }
        std::shared_ptr<DatabaseSession> session = model->m_session;
        const QueuePlace place(TabRunQueue::of(*session), first.front(), model->title(), false);
        model->setSelectedRunID(first.front()->id());
        qsizetype next = from;
        std::optional<SentBatch> sent = sendBatch(*model, std::move(first), control);
        while (sent) {
            QFuture<BatchOutcome> waiting = sent->outcome;
            const BatchOutcome outcome = co_await waiting;
            if (!model) {
                co_return runs.size();
            }
            const qsizetype after = next + sent->runs.size();
            std::optional<SentBatch> following;
            if (!outcome.failure && outcome.results.size() == sent->runs.size() &&
                !control->stopped) {
                state.batchLimit = std::min<qsizetype>(state.batchLimit * 2, kMaxBatch);
                QList<StatementRunRef> batch = nextBatch(*model, runs, after, state.batchLimit);
                if (batch.size() >= 2) {
                    following = sendBatch(*model, std::move(batch), control);
                }
            }
            auto applying = applyBatch(model, *sent, outcome, state);
            next += co_await applying;
            if (!model) {
                co_return runs.size();
            }
            sent = std::move(following);
        }
        co_return next;
    }

    static QCoro::Task<void> runList(QPointer<Model> model, QList<StatementRunRef> runs,
                                     bool exclusive, std::shared_ptr<Model::RunControl> control,
                                     std::shared_ptr<QPromise<void>> finished) {
        if (!model) {
            finished->finish();
            co_return;
        }
        std::shared_ptr<DatabaseSession> session = model->m_session;
        bool schemaChanged = false;
        if (exclusive) {
            std::exception_ptr failure;
            try {
                auto body = [model, runs, control](std::shared_ptr<DatabaseConnection> held) {
                    return executeRuns(model, runs, control, std::move(held));
                };
                auto section = session->withExclusivePrimary(body);
                schemaChanged = co_await section;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                const PGError error = PGError::from(failure);
                for (const StatementRunRef& run : std::as_const(runs)) {
                    if (run->status().kind == StatementRun::Status::Kind::queued) {
                        run->setStatus(error.kind == PGError::Kind::cancelled
                                           ? StatementRun::Status::cancelled()
                                           : StatementRun::Status::failed(error));
                    }
                }
                schemaChanged = false;
            }
        } else {
            auto executing = executeRuns(model, runs, control, nullptr);
            schemaChanged = co_await executing;
        }
        if (!model) {
            finished->finish();
            co_return;
        }
        model->finishList();
        auto refreshing = session->refreshTransactionState();
        co_await refreshing;
        if (schemaChanged) {
            auto reloading = session->reloadCatalog();
            co_await reloading;
        }
        if (model && model->m_showsFind) {
            model->refreshFind(true);
        }
        if (model) {
            // The list's history entries are in before the task is done.
            QFuture<void> recorded = model->m_historyDone;
            co_await recorded;
            while (model && model->deliversHistory()) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            }
        }
        finished->finish();
    }

    static QCoro::Task<void> rerunOne(QPointer<Model> model, StatementRunRef run,
                                      std::shared_ptr<Model::RunControl> control,
                                      std::shared_ptr<QPromise<void>> finished) {
        std::shared_ptr<DatabaseSession> session = model->m_session;
        QList<StatementRunRef> list;
        list.append(run);
        auto executing = executeRuns(model, list, control, nullptr);
        co_await executing;
        if (model) {
            model->setRunning(false);
            auto refreshing = session->refreshTransactionState();
            co_await refreshing;
        }
        if (model) {
            // The list's history entries are in before the task is done.
            QFuture<void> recorded = model->m_historyDone;
            co_await recorded;
            while (model && model->deliversHistory()) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            }
        }
        finished->finish();
    }
};

void QueryEditorModel::startRuns(QList<StatementRunRef> runs, bool exclusive) {
    // A list left open over the editor would take the next Tab while the statement runs.
    m_editor->dismissCompletions();
    m_editor->markError(std::nullopt);
    // A Run's text was made whole when its statements were read: unless an edit came
    // since, that is the executed text, and nothing is made whole again here.
    std::optional<std::pair<PieceText, QString>> prepared = std::exchange(m_preparedText, {});
    if (prepared && m_editor->snapshot().isSameSnapshot(prepared->first)) {
        setExecutedText(std::move(prepared->second));
    } else {
        setExecutedText(m_editor->text());
    }
    setRuns(runs);
    std::optional<QUuid> first;
    for (const StatementRunRef& run : std::as_const(runs)) {
        if (!run->isHidden()) {
            first = run->id();
            break;
        }
    }
    setSelectedRunID(first);
    setRunning(true);
    m_control = std::make_shared<RunControl>();
    auto finished = std::make_shared<QPromise<void>>();
    finished->start();
    m_runTask = finished->future();
    RunTaskAccess::runList(QPointer<QueryEditorModel>(this), std::move(runs), exclusive, m_control,
                           finished);
}

void QueryEditorModel::stop() {
    if (!m_isRunning) {
        return;
    }
    if (m_preparing) {
        // Nothing was sent yet: the reading ends and its statements are dropped.
        m_preparingStopped->store(true);
        std::exchange(m_preparing, nullptr)->deleteLater();
        setRunning(false);
        return;
    }
    if (m_control) {
        m_control->stopped = true;
    }
    m_session->cancel();
}

void QueryEditorModel::rerun(const StatementRunRef& old) {
    if (m_isRunning) {
        return;
    }
    const qsizetype place = m_runs.indexOf(old);
    if (place < 0) {
        return;
    }
    auto fresh = std::make_shared<StatementRun>(old->index(), old->statementBody(),
                                                old->editorRange(), dialect());
    if (old->boundValues()) {
        fresh->bind(*old->boundValues());
    }
    if (!old->sort().isEmpty()) {
        fresh->applySort(old->sort());
    }
    QList<StatementRunRef> runs = m_runs;
    runs[place] = fresh;
    setRuns(runs);
    setSelectedRunID(fresh->id());
    setRunning(true);
    m_control = std::make_shared<RunControl>();
    auto finished = std::make_shared<QPromise<void>>();
    finished->start();
    m_runTask = finished->future();
    RunTaskAccess::rerunOne(QPointer<QueryEditorModel>(this), fresh, m_control, finished);
}

void QueryEditorModel::startNextPart(StatementRunRef& current, const QUuid& streamedID) {
    StatementRunRef next = current->makeNextPart();
    QList<StatementRunRef> runs = m_runs;
    const qsizetype at = runs.indexOf(current);
    if (at < 0) {
        runs.append(next);
    } else {
        runs.insert(at + 1, next);
    }
    setRuns(runs);
    m_latestPart.insert(streamedID, next);
    emit latestPartChanged();
    current = next;
}

void QueryEditorModel::finishList() {
    setRunning(false);
    StatementRunRef chosen;
    StatementRunRef withColumns;
    StatementRunRef failed;
    for (const StatementRunRef& run : m_runs) {
        if (run->isHidden()) {
            continue;
        }
        chosen = run;
        if (!run->result().columns.isEmpty()) {
            withColumns = run;
        }
        if (run->status().kind == StatementRun::Status::Kind::failed) {
            failed = run;
        }
    }
    if (failed) {
        chosen = failed;
    } else if (withColumns) {
        chosen = withColumns;
    }
    setSelectedRunID(chosen ? std::optional<QUuid>(chosen->id()) : std::nullopt);
}

void QueryEditorModel::markErrorInEditor(const PGError& error, const StatementRun& run) {
    const std::optional<qsizetype> offset = errorOffset(error, run);
    if (!offset) {
        return;
    }
    const QString text = m_editor->text();
    TextRange range{*offset, *offset + 1};
    const SQLLexer lexer(text, dialect());
    for (const Token& token : lexer.tokens()) {
        if (token.lower() <= *offset && *offset < token.upper()) {
            range = token.range();
            break;
        }
    }
    m_editor->markError(range);
}

namespace {

// One thread for every tab's history entries, so that they reach the history in the order
// their statements finished.
QThreadPool& historyWorker() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

} // namespace

void QueryEditorModel::record(const StatementRun& run) {
    if (run.isHidden() || !recordHistory) {
        return;
    }
    const StatementRun::Status::Kind kind = run.status().kind;
    if (kind != StatementRun::Status::Kind::done && kind != StatementRun::Status::Kind::failed) {
        return;
    }
    HistoryEntry entry;
    entry.profileID = m_session->profile().id;
    entry.succeeded = kind == StatementRun::Status::Kind::done;
    entry.dialect = run.dialect();
    if (entry.succeeded && run.command()) {
        entry.rows = run.command()->rows;
    }
    // Redaction reads the whole text it keeps: on the history's thread, over the bounded
    // head an entry keeps, never the whole of a long statement here.
    m_historyDone =
        QtConcurrent::run(&historyWorker(), [entry = std::move(entry), sql = run.sql(),
                                             outbox = m_historyOutbox, self = QPointer(this)] {
            HistoryEntry made = entry;
            made.sql = QueryHistory::keptText(
                SecretRedaction::redact(QueryHistory::keptText(sql, made.dialect), made.dialect)
                    .trimmed(),
                made.dialect);
            if (made.sql.isEmpty()) {
                return;
            }
            std::lock_guard lock(outbox->mutex);
            outbox->entries.push_back(std::move(made));
            if (!std::exchange(outbox->posted, true)) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self] {
                        if (self) {
                            self->deliverHistory();
                        }
                    },
                    Qt::QueuedConnection);
            }
        });
}

void QueryEditorModel::deliverHistory() {
    // A script's thousands of entries reach the hook a few milliseconds at a time.
    QElapsedTimer turn;
    turn.start();
    for (;;) {
        HistoryEntry entry;
        {
            std::lock_guard lock(m_historyOutbox->mutex);
            if (m_historyOutbox->entries.empty()) {
                m_historyOutbox->posted = false;
                return;
            }
            entry = std::move(m_historyOutbox->entries.front());
            m_historyOutbox->entries.pop_front();
        }
        if (recordHistory) {
            recordHistory(entry);
        }
        if (turn.elapsed() >= 4) {
            QTimer::singleShot(1, this, &QueryEditorModel::deliverHistory);
            return;
        }
    }
}

bool QueryEditorModel::deliversHistory() const {
    std::lock_guard lock(m_historyOutbox->mutex);
    return m_historyOutbox->posted;
}

} // namespace velto
