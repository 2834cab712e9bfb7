// The query tab model: its fields, the Run and Explain commands with their preparation
// (parameters, confirmations, plan framing), formatting, saving and the result hand-over.

#include "Velto/query/QueryEditorModel.h"

#include "ClientCore/WireText.h"
#include "Velto/query/ResultEditor.h"
#include "Velto/query/RunExport.h"
#include "Velto/query/SQLFileText.h"

#include "VeltoCore/completion/CompletionProvider.h"
#include "VeltoCore/completion/CompletionUsage.h"
#include "VeltoCore/completion/MongoCompletion.h"
#include "VeltoCore/completion/RedisCompletion.h"
#include "VeltoCore/savedqueries/SavedQueries.h"
#include "VeltoCore/session/RedisSessionRow.h"
#include "VeltoCore/transfer/TransferJob.h"
#include "VeltoUI/grid/GridEditing.h"
#include "platform/AppPaths.h"
#include "platform/FileNames.h"
#include "platform/Logging.h"
#include "sql/SQLLexer.h"
#include "sql/StatementSplitter.h"
#include "sql/analysis/SQLFormatter.h"
#include "sql/analysis/StatementClassifier.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <numeric>
#include <utility>

namespace velto {

namespace {

template <typename T, typename Signal>
void assign(QueryEditorModel* model, T& field, T value, Signal signal) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    emit(model->*signal)();
}

struct PickedStatement {
    QString text;
    TextRange range;
    SQLModes modes; ///< the settings it reads by: the session's, as SETs above it left them
};

TextRange shifted(TextRange range, qsizetype by) {
    return {range.lower + by, range.upper + by};
}

// The number after "$" of a positional key; 0 when it is no such number or overflows.
qint64 positionalNumber(const QString& key) {
    bool ok = false;
    const qint64 n = key.mid(1).toLongLong(&ok);
    return ok ? n : 0;
}

const QString kSavepointReason = QString::fromUtf8(
    "Explain Analyze runs the statement before rolling it back, and this connection is "
    "marked staging or production.");

} // namespace

QueryEditorModel::QueryEditorModel(QUuid id, std::shared_ptr<DatabaseSession> session,
                                   QString title, QString text, QObject* parent)
    : QObject(parent), m_id(id), m_session(std::move(session)), m_title(std::move(title)),
      m_editor(std::make_unique<SQLEditorController>(std::move(text))),
      m_gridSelection(GridSelection::empty()), m_runTask(QtFuture::makeReadyFuture()),
      m_findTask(QtFuture::makeReadyFuture()) {
    m_editor->setDialect(dialect());
    m_assistant = std::make_unique<AssistantModel>();
    m_assistant->setQuery(this);
    QPointer<QueryEditorModel> self(this);
    m_editor->onTextChange = [self] {
        if (!self) {
            return;
        }
        ++self->m_textRevision;
        emit self->textRevisionChanged();
        if (self->onDraftChange) {
            self->onDraftChange();
        }
    };
    std::weak_ptr<DatabaseSession> weakSession = m_session;
    m_editor->completionProvider = [self, weakSession](const CompletionRequest& request) {
        const std::shared_ptr<DatabaseSession> session = weakSession.lock();
        if (!self || !session) {
            return QList<CompletionItem>();
        }
        // Both read only the caret's line before the word: asked on every completing key,
        // the whole text is never made for them.
        const auto caretLine = [&] {
            const QString line = self->m_editor->lineBefore(request.replacementRange.lower);
            CompletionRequest onLine = request;
            const qsizetype shift = request.replacementRange.lower - line.size();
            onLine.replacementRange = {request.replacementRange.lower - shift,
                                       request.replacementRange.upper - shift};
            return std::pair{line, onLine};
        };
        switch (session->profile().engine()) {
        case DatabaseEngine::mongodb: {
            const auto [text, onLine] = caretLine();
            return MongoCompletion::items(text, onLine, session->catalog().get(),
                                          self->completionDatabase());
        }
        case DatabaseEngine::redis: {
            const auto [text, onLine] = caretLine();
            const QString database = self->completionDatabase();
            return RedisCompletion::items(text, onLine, session->catalog().get(), database,
                                          self->askedRedisKeys(text, onLine, database));
        }
        default:
            break;
        }
        const QUuid profileID = session->profile().id;
        const std::optional<QStringList> path =
            self->sessionNamePath ? self->sessionNamePath() : std::nullopt;
        return CompletionProvider::items(
            request, session->catalog().get(), self->documentWords(),
            [profileID](const CompletionItem& item) {
                return CompletionUsage::shared().count(item, profileID);
            },
            path ? &*path : nullptr);
    };
    m_editor->onCompletionAccepted = [weakSession](const CompletionItem& item) {
        if (const std::shared_ptr<DatabaseSession> session = weakSession.lock()) {
            CompletionUsage::shared().record(item, session->profile().id);
        }
    };
    connect(m_session.get(), &DatabaseSession::stopRefusalChanged, this,
            &QueryEditorModel::showStopRefusal);
    // Asked keys hold until the key space may have changed: a new catalog, or a run.
    connect(m_session.get(), &DatabaseSession::catalogChanged, this,
            [this] { m_askedKeys.clear(); });
    connect(this, &QueryEditorModel::isRunningChanged, this, [this] { m_askedKeys.clear(); });
}

void QueryEditorModel::showStopRefusal() {
    // The statement goes on after a refused stop: the running run says why.
    const std::optional<PGError>& refusal = m_session->stopRefusal();
    if (!refusal || !m_isRunning) {
        return;
    }
    for (const StatementRunRef& run : m_runs) {
        if (run->status().kind == StatementRun::Status::Kind::running) {
            m_latestPart.value(run->id(), run)
                ->addNotice(PGNotice{refusal->severity.value_or(QStringLiteral("WARNING")),
                                     refusal->message, refusal->detail, refusal->hint,
                                     refusal->sqlState});
            return;
        }
    }
}

QueryEditorModel::~QueryEditorModel() {
    // The editor may outlive its tab in a view's hands only through a QPointer; its
    // callbacks hold this model weakly, so a late edit does nothing.
    m_findLatest->store(++m_findTicket);
}

SQLDialect QueryEditorModel::dialect() const {
    return m_session->profile().engine().dialect();
}

// ---- Setters ----

void QueryEditorModel::setTitle(QString title) {
    assign(this, m_title, std::move(title), &QueryEditorModel::titleChanged);
}

void QueryEditorModel::setSelectedRunID(std::optional<QUuid> id) {
    if (m_selectedRunID == id) {
        return;
    }
    const std::optional<QUuid> previous = m_selectedRunID;
    m_selectedRunID = id;
    emit selectedRunIDChanged();
    if (!m_showsFind) {
        return;
    }
    for (const StatementRunRef& run : m_runs) {
        if (previous && run->id() == *previous) {
            run->setFoundCells({});
        }
    }
    refreshFind(true);
}

StatementRunRef QueryEditorModel::selectedRun() const {
    if (m_runs.isEmpty()) {
        return nullptr;
    }
    if (m_selectedRunID) {
        // A list selects its statements one after the other: look where the last one was
        // found and just after it before walking a script of thousands.
        for (const qsizetype at : {m_selectedAt, m_selectedAt + 1}) {
            if (at >= 0 && at < m_runs.size() && m_runs[at]->id() == *m_selectedRunID) {
                m_selectedAt = at;
                return m_runs[at];
            }
        }
        for (qsizetype at = 0; at < m_runs.size(); ++at) {
            if (m_runs[at]->id() == *m_selectedRunID) {
                m_selectedAt = at;
                return m_runs[at];
            }
        }
    }
    return m_runs.last();
}

void QueryEditorModel::setShowHistory(bool shown) {
    assign(this, m_showHistory, shown, &QueryEditorModel::showHistoryChanged);
    if (shown && tipActedOn) {
        tipActedOn("HistoryTip");
    }
}

void QueryEditorModel::setPendingConfirmation(std::optional<PendingConfirmation> confirmation) {
    m_pendingConfirmation = std::move(confirmation);
    emit pendingConfirmationChanged();
}

void QueryEditorModel::setFocused(std::optional<GridPosition> position) {
    assign(this, m_focused, position, &QueryEditorModel::focusedChanged);
}

void QueryEditorModel::setSelectedRows(GridIndexSet rows) {
    assign(this, m_selectedRows, std::move(rows), &QueryEditorModel::selectedRowsChanged);
}

void QueryEditorModel::setGridSelection(GridSelection selection) {
    assign(this, m_gridSelection, std::move(selection), &QueryEditorModel::gridSelectionChanged);
}

void QueryEditorModel::setRequestedFocus(std::optional<GridFocusRequest> request) {
    assign(this, m_requestedFocus, std::move(request), &QueryEditorModel::requestedFocusChanged);
}

void QueryEditorModel::setParameterRequest(std::optional<ParameterRequest> request) {
    m_parameterRequest = std::move(request);
    emit parameterRequestChanged();
}

void QueryEditorModel::setSource(std::optional<QuerySource> source) {
    assign(this, m_source, std::move(source), &QueryEditorModel::sourceChanged);
}

void QueryEditorModel::setSavedText(std::optional<QString> text) {
    // The same string is the same text: a big saved text is not compared with itself.
    if (text && m_savedText && text->size() == m_savedText->size() &&
        text->constData() == m_savedText->constData()) {
        return;
    }
    assign(this, m_savedText, std::move(text), &QueryEditorModel::savedTextChanged);
}

void QueryEditorModel::setShowSaveAs(bool shown) {
    assign(this, m_showSaveAs, shown, &QueryEditorModel::showSaveAsChanged);
}

void QueryEditorModel::setPendingCloseSave(std::function<void()> action) {
    m_pendingCloseSave = std::move(action);
    emit pendingCloseSaveChanged();
}

void QueryEditorModel::setSaveError(std::optional<QString> message) {
    assign(this, m_saveError, std::move(message), &QueryEditorModel::saveErrorChanged);
}

void QueryEditorModel::setPendingResultDiscard(std::function<void()> action) {
    m_pendingResultDiscard = std::move(action);
    emit pendingResultDiscardChanged();
}

void QueryEditorModel::setExportingRun(StatementRunRef run) {
    assign(this, m_exportingRun, std::move(run), &QueryEditorModel::exportingRunChanged);
}

void QueryEditorModel::setPendingResultsSave(std::optional<PendingResultsSave> save) {
    m_pendingResultsSave = std::move(save);
    emit pendingResultsSaveChanged();
}

void QueryEditorModel::setExecutedText(std::optional<QString> text) {
    assign(this, m_executedText, std::move(text), &QueryEditorModel::executedTextChanged);
}

void QueryEditorModel::setRuns(QList<StatementRunRef> runs) {
    m_runs = std::move(runs);
    emit runsChanged();
}

void QueryEditorModel::setRunning(bool running) {
    assign(this, m_isRunning, running, &QueryEditorModel::isRunningChanged);
}

// ---- Run and Explain ----

namespace {

using StatementSplitter::ClientCommand;

// The refusal of the client command at `found` in the editor text, naming its line.
// `runsHere`: the app would have run the command itself, but it stands above what the run takes.
[[noreturn]] void refuseClientCommand(const QString& text, TextRange found, SQLDialect dialect,
                                      bool runsHere) {
    const qsizetype line = QStringView(text).first(found.lower).count(u'\n') + 1;
    QString command = text.mid(found.lower, found.length()).trimmed();
    if (command.size() > 60) {
        command = command.first(59) + u'…';
    }
    QString message;
    if (dialect == SQLDialect::postgres && command.startsWith(u"copy", Qt::CaseInsensitive)) {
        message = QString::fromUtf8("Line %1 holds “%2”, whose rows psql sends from the lines "
                                    "after it. COPY from stdin isn’t run here, so nothing was "
                                    "run.");
    } else if (runsHere) {
        message = QString::fromUtf8("Line %1 holds “%2”, which moves the statements after it to "
                                    "another database, so nothing was run. Select it with the "
                                    "statement, or use Run All, to run them together.");
    } else if (dialect == SQLDialect::mysql) {
        message = QString::fromUtf8("Line %1 holds the mysql client command “%2”. mysql client "
                                    "commands aren’t run here, so nothing was run.");
    } else if (dialect == SQLDialect::sqlite) {
        message = QString::fromUtf8("Line %1 holds the sqlite3 shell command “%2”. sqlite3 shell "
                                    "commands aren’t run here, so nothing was run.");
    } else if (dialect == SQLDialect::mongodb) {
        message = QString::fromUtf8("Line %1 holds the mongo shell command “%2”. Only db.…, show "
                                    "and use run here, so nothing was run.");
    } else {
        message = QString::fromUtf8("Line %1 holds the psql command “%2”. psql commands aren’t "
                                    "run here, so nothing was run.");
    }
    throw PGError(PGError::Kind::unsupported, message.arg(line).arg(command));
}

// A text a run takes is read as the engine's own client reads it, and stopped before anything is
// sent where the app can't do what that client would. Every command of the client's own inside
// `within` (a range of the whole text, ends included) that the app doesn't run itself: the
// splitter leaves such lines out, and running the SQL around them would do something other
// than what the text says. Then the last command above `before` that moves the statements after
// it elsewhere (psql's \connect, the mysql client's \u, the sqlite3 shell's .open, the mongo
// shell's use, Redis's SELECT): the client runs everything below it there, however far down.
void refuseClientCommands(const QString& text, const std::vector<ClientCommand>& commands,
                          TextRange within, qsizetype before, SQLDialect dialect) {
    for (const ClientCommand& c : commands) {
        if (!c.runsHere && c.range.upper >= within.lower && c.range.lower <= within.upper) {
            refuseClientCommand(text, c.range, dialect, false);
        }
    }
    const ClientCommand* last = nullptr;
    for (const ClientCommand& c : commands) {
        if (c.movesSession && c.range.lower < before) {
            last = &c;
        }
    }
    if (last) {
        refuseClientCommand(text, last->range, dialect, last->runsHere);
    }
}

// The client commands of the text above `before`, read as that text alone.
std::vector<ClientCommand> commandsAbove(const QString& text, qsizetype before, SQLDialect dialect,
                                         SQLModes modes) {
    if (before <= 0) {
        return {};
    }
    const QString above = text.first(before);
    return StatementSplitter::clientCommands(
        above, dialect, StatementSplitter::split(above, dialect, modes), modes);
}

// The refusals of a selection (or of Run All, the whole text): the commands in it, read as the
// text that was split, and those above it in the editor.
void refuseInSelection(const QString& text, const QString& scanned, qsizetype offset,
                       const std::vector<SQLStatement>& statements, SQLDialect dialect,
                       SQLModes modes) {
    std::vector<ClientCommand> commands =
        StatementSplitter::clientCommands(scanned, dialect, statements, modes);
    for (ClientCommand& c : commands) {
        c.range = shifted(c.range, offset);
    }
    refuseClientCommands(text, commands, TextRange{offset, offset + scanned.size()}, 0, dialect);
    refuseClientCommands(text, commandsAbove(text, offset, dialect, modes), TextRange{-1, -1},
                         offset, dialect);
}

// A psql command that only writes text out: its name is echo, qecho or warn.
bool printsOnly(QStringView command) {
    qsizetype end = 1;
    while (end < command.size() && !command[end].isSpace() && command[end] != u'\\') {
        ++end;
    }
    const QStringView name = command.sliced(1, end - 1);
    return name == u"echo" || name == u"qecho" || name == u"warn";
}

// The refusals of Run Statement or Explain at the caret, over `span` (caretSpan's). A statement
// that is itself a command the app runs and that moves what follows it (the mongo shell's use,
// Redis's SELECT) runs alone alike whatever stands above it.
void refuseAtCaret(const QString& text, const std::vector<SQLStatement>& statements,
                   const SQLStatement* at, TextRange span, SQLDialect dialect, SQLModes modes) {
    std::vector<ClientCommand> commands =
        StatementSplitter::clientCommands(text, dialect, statements, modes);
    // A psql line above the statement that only prints (\echo, \qecho, \warn) changes nothing
    // of what runs.
    std::erase_if(commands, [&](const ClientCommand& c) {
        return dialect == SQLDialect::postgres && at && c.range.upper <= at->range.lower &&
               c.range.lower >= span.lower &&
               printsOnly(QStringView(text).sliced(c.range.lower, c.range.length()));
    });
    qsizetype before = span.lower;
    for (const ClientCommand& c : commands) {
        if (at && c.runsHere && c.movesSession && c.range == at->bodyRange) {
            before = 0;
        }
    }
    refuseClientCommands(text, commands, span, before, dialect);
}

// The defensive mode of the app's SQLite connection refuses a write to the schema table, which
// a sqlite3 .dump of a virtual table makes (PRAGMA writable_schema=ON, then an INSERT into
// sqlite_schema): it would fail half-way with a transaction left open. The first such statement
// of those a run takes is refused before anything is sent, naming its line.
void refuseSchemaWrites(const QString& text, const std::vector<SQLStatement>& statements,
                        qsizetype offset) {
    static const QStringList tables = {"sqlite_master", "sqlite_schema", "sqlite_temp_master",
                                       "sqlite_temp_schema"};
    for (const SQLStatement& statement : statements) {
        // Only a statement that names either is read further: a dump's INSERTs are long.
        if (!statement.text.contains(u"sqlite_", Qt::CaseInsensitive) &&
            !statement.text.contains(u"writable_schema", Qt::CaseInsensitive)) {
            continue;
        }
        QStringList words;
        const SQLLexer lexer(statement.text, SQLDialect::sqlite);
        for (qsizetype at = 0; at < statement.text.size() && words.size() < 8;) {
            const Token t = lexer.nextToken(at, at == 0, true);
            at = t.upper();
            if (t.isWord() || t.kind == TokenKind::quotedIdentifier || t.kind == TokenKind::op ||
                t.kind == TokenKind::number || t.kind == TokenKind::string) {
                QString w = statement.text.mid(t.lower(), t.length()).toLower();
                if (t.kind == TokenKind::quotedIdentifier || t.kind == TokenKind::string) {
                    w = w.mid(1, w.size() - 2);
                }
                words << w;
            }
        }
        if (words.isEmpty()) {
            continue;
        }
        const QString first = words.first();
        bool writes = false;
        if (first == u"pragma") {
            const qsizetype at = words.indexOf(QStringLiteral("writable_schema"));
            const QString value = at >= 0 && at + 2 < words.size() && words[at + 1] == u"="
                                      ? words[at + 2]
                                      : QString();
            writes = at >= 0 && !value.isEmpty() && value != u"0" && value != u"off" &&
                     value != u"false" && value != u"no";
        } else if (first == u"insert" || first == u"replace" || first == u"update" ||
                   first == u"delete") {
            for (const QString& w : words) {
                writes = writes || tables.contains(w);
            }
        }
        if (!writes) {
            continue;
        }
        const qsizetype lower = statement.bodyRange.lower + offset;
        const qsizetype line = QStringView(text).first(lower).count(u'\n') + 1;
        QString shown = statement.text.section(u'\n', 0, 0).trimmed();
        if (shown.size() > 60) {
            shown = shown.first(59) + u'…';
        }
        throw PGError(PGError::Kind::unsupported,
                      QString::fromUtf8("Line %1 holds “%2”, which writes SQLite’s schema table "
                                        "itself, as a dump of a virtual table does. This "
                                        "connection doesn’t allow that, so nothing was run: "
                                        "restore such a dump with the sqlite3 shell.")
                          .arg(line)
                          .arg(shown));
    }
}

// What a caret's Run Statement takes: the statement, the caret, and the lines between the
// statement before it and this one (a \connect or \set there was meant for it).
TextRange caretSpan(const std::vector<SQLStatement>& statements, const SQLStatement* at,
                    qsizetype caret) {
    if (!at) {
        return TextRange{caret, caret};
    }
    qsizetype from = 0;
    for (const SQLStatement& s : statements) {
        if (s.range.upper <= at->range.lower) {
            from = s.range.upper;
        }
    }
    return TextRange{std::min(from, caret), std::max(at->range.upper, caret)};
}

// A file's bytes that aren't text are kept as lone surrogates (WireText); the engines whose
// wire carries only text can't get them as they were: refused before anything is sent,
// naming the first line that holds one.
void refuseBytesThatAreNotText(const QString& text, QStringView scanned, qsizetype offset,
                               SQLDialect dialect) {
    const char* engine = dialect == SQLDialect::mssql     ? "SQL Server"
                         : dialect == SQLDialect::mongodb ? "MongoDB"
                         : dialect == SQLDialect::redis   ? "Redis"
                                                          : nullptr;
    if (!engine || !holdsLoneSurrogate(scanned)) {
        return;
    }
    qsizetype at = 0;
    while (!(scanned[at].isSurrogate() &&
             (scanned[at].isHighSurrogate()
                  ? at + 1 >= scanned.size() || !scanned[at + 1].isLowSurrogate()
                  : at == 0 || !scanned[at - 1].isHighSurrogate()))) {
        at += scanned[at].isHighSurrogate() ? 2 : 1;
    }
    const qsizetype line = QStringView(text).first(offset + at).count(u'\n') + 1;
    throw PGError(PGError::Kind::unsupported,
                  QString::fromUtf8("Line %1 holds bytes that aren’t text in the file’s encoding, "
                                    "and %2 takes only text, so nothing was run.")
                      .arg(line)
                      .arg(QString::fromLatin1(engine)));
}

// The statements a Run command takes, with their ranges in the whole editor text.
QList<PickedStatement> pickStatements(const QString& text, TextRange selection, bool all,
                                      SQLDialect dialect, SQLModes modes, int maxRepeats) {
    QList<PickedStatement> picked;
    const bool selected = !all && !selection.isEmpty();
    const QString scanned = selected ? text.mid(selection.lower, selection.length()) : text;
    const qsizetype offset = selected ? selection.lower : 0;
    if (all || selected) {
        refuseBytesThatAreNotText(text, scanned, offset, dialect);
    }
    if (dialect == SQLDialect::mssql && (all || selected)) {
        for (const auto& [statement, repeat] : StatementSplitter::statementsIn(scanned)) {
            const int copies = std::clamp(repeat, 1, maxRepeats);
            for (int i = 0; i < copies; ++i) {
                picked.append({statement.text, shifted(statement.bodyRange, offset)});
            }
        }
        return picked;
    }
    const std::vector<SQLStatement> statements = StatementSplitter::split(scanned, dialect, modes);
    const std::vector<SQLModes> read = StatementSplitter::modesOf(statements, dialect, modes);
    if (all || selected) {
        refuseInSelection(text, scanned, offset, statements, dialect, modes);
        if (dialect == SQLDialect::sqlite) {
            refuseSchemaWrites(text, statements, offset);
        }
        for (size_t k = 0; k < statements.size(); ++k) {
            picked.append({statements[k].text, shifted(statements[k].bodyRange, offset), read[k]});
        }
        return picked;
    }
    const auto at = StatementSplitter::statementAt(selection.lower, statements);
    const TextRange span = caretSpan(statements, at ? &*at : nullptr, selection.lower);
    refuseAtCaret(text, statements, at ? &*at : nullptr, span, dialect, modes);
    if (at) {
        if (dialect == SQLDialect::sqlite) {
            refuseSchemaWrites(text, {*at}, 0);
        }
        refuseBytesThatAreNotText(
            text, QStringView(text).sliced(at->bodyRange.lower, at->bodyRange.length()),
            at->bodyRange.lower, dialect);
        SQLModes atModes = modes;
        for (size_t k = 0; k < statements.size(); ++k) {
            if (statements[k].range == at->range) {
                atModes = read[k];
            }
        }
        picked.append({at->text, at->bodyRange, atModes});
    }
    return picked;
}

} // namespace

struct QueryEditorModel::PreparedRun {
    PieceText snapshot;
    QString text; ///< the snapshot made whole
    QString scanned;
    qsizetype offset = 0;
    QList<StatementRunRef> runs;
    QList<QueryParameters::Placeholder> placeholders;
    std::optional<PGError> refusal;
};

namespace {

// The placeholders of the runs without framing, each key once, in order of appearance.
QList<QueryParameters::Placeholder> scriptPlaceholders(const QList<StatementRunRef>& runs,
                                                       SQLDialect dialect,
                                                       const std::atomic_bool* stopped = nullptr) {
    QList<QueryParameters::Placeholder> found;
    QSet<QString> keys;
    for (const StatementRunRef& run : runs) {
        if (stopped && stopped->load(std::memory_order_relaxed)) {
            return {};
        }
        if (run->framing()) {
            continue;
        }
        for (const QueryParameters::Placeholder& placeholder :
             QueryParameters::placeholders(run->statementBody(), dialect)) {
            if (!keys.contains(placeholder.key)) {
                keys.insert(placeholder.key);
                found.append(placeholder);
            }
        }
    }
    return found;
}

} // namespace

QueryEditorModel::PreparedRun
QueryEditorModel::prepareRun(const PieceText& snapshot, const QString& whole, TextRange selection,
                             bool all, SQLDialect dialect, SQLModes modes, bool scansParameters,
                             QThread* home, const std::atomic_bool& stopped) {
    PreparedRun prepared;
    prepared.snapshot = snapshot;
    prepared.text = whole.isNull() ? snapshot.toString() : whole;
    const QString& text = prepared.text;
    const bool selected = !all && !selection.isEmpty();
    prepared.scanned = selected ? text.mid(selection.lower, selection.length()) : text;
    prepared.offset = selected ? selection.lower : 0;
    QList<PickedStatement> picked;
    try {
        picked = pickStatements(text, selection, all, dialect, modes, kMaxBatchRepeats);
    } catch (const PGError& error) {
        prepared.refusal = error;
        return prepared;
    }
    // Each stretch of statements is classified and scanned on a pool thread of its own; a
    // stretch ends at a count of statements or of their text, so a few long statements (an
    // extended-insert dump) spread over the threads as many short ones do.
    constexpr qsizetype kStretch = 4096;
    constexpr qsizetype kStretchText = 2 * 1024 * 1024;
    QList<qsizetype> starts;
    qsizetype stretchText = 0;
    for (qsizetype i = 0; i < picked.size(); ++i) {
        if (starts.isEmpty() || i - starts.last() >= kStretch || stretchText >= kStretchText) {
            starts.append(i);
            stretchText = 0;
        }
        stretchText += picked[i].text.size();
    }
    const qsizetype stretches = starts.size();
    std::vector<QList<StatementRunRef>> made(static_cast<size_t>(stretches));
    std::vector<QList<QueryParameters::Placeholder>> found(static_cast<size_t>(stretches));
    const auto make = [&](qsizetype stretch) {
        const qsizetype end = stretch + 1 < stretches ? starts[stretch + 1] : picked.size();
        QList<StatementRunRef>& runs = made[size_t(stretch)];
        for (qsizetype i = starts[stretch]; i < end; ++i) {
            if (stopped.load(std::memory_order_relaxed)) {
                return;
            }
            auto run = std::make_shared<StatementRun>(
                i + 1, picked[i].text, picked[i].range, dialect, 0,
                StatementClassifier::classify(picked[i].text, dialect, picked[i].modes));
            // Made here, observed on the window's thread.
            run->moveToThread(home);
            runs.append(std::move(run));
        }
        if (scansParameters) {
            found[size_t(stretch)] = scriptPlaceholders(runs, dialect, &stopped);
        }
    };
    if (stretches > 1) {
        QList<qsizetype> order(stretches);
        std::iota(order.begin(), order.end(), 0);
        QtConcurrent::blockingMap(order, make);
    } else if (stretches == 1) {
        make(0);
    }
    if (stopped.load()) {
        return {};
    }
    prepared.runs.reserve(picked.size());
    QSet<QString> keys;
    for (qsizetype stretch = 0; stretch < stretches; ++stretch) {
        prepared.runs.append(made[size_t(stretch)]);
        for (const QueryParameters::Placeholder& placeholder : found[size_t(stretch)]) {
            if (!keys.contains(placeholder.key)) {
                keys.insert(placeholder.key);
                prepared.placeholders.append(placeholder);
            }
        }
    }
    return prepared;
}

void QueryEditorModel::run(bool all) {
    if (m_isRunning) {
        return;
    }
    QPointer<QueryEditorModel> self(this);
    if (!confirmDiscardingEditedResults([self, all] {
            if (self) {
                self->run(all);
            }
        })) {
        return;
    }
    // A MySQL text reads its quotes by the session's sql_mode as the server last reported it.
    const SQLModes modes = m_session->sqlModes();
    const PieceText snapshot = m_editor->snapshot();
    const TextRange selection = m_editor->selectedRange();
    const DatabaseEngine engine = m_session->profile().engine();
    const bool scansParameters =
        engine != DatabaseEngine::mongodb && engine != DatabaseEngine::redis;
    m_splitModes = modes;
    // A text too long to split is refused at once, before any of it is read.
    if (snapshot.size() <= SnapshotWork<int>::atOnceLimit ||
        snapshot.size() > kMaxTokenizedLength) {
        const std::atomic_bool never(false);
        applyPreparedRun(prepareRun(snapshot, m_editor->text(), selection, all, dialect(), modes,
                                    scansParameters, thread(), never));
        return;
    }
    // A long script is split, classified and scanned on a pool thread; the tab counts as
    // running meanwhile, so Stop ends the reading too.
    m_preparingStopped = std::make_shared<std::atomic_bool>(false);
    auto* watcher = new QFutureWatcher<PreparedRun>(this);
    m_preparing = watcher;
    connect(watcher, &QFutureWatcher<PreparedRun>::finished, this, [this, watcher] {
        if (m_preparing != watcher) {
            return; // stopped
        }
        m_preparing = nullptr;
        watcher->deleteLater();
        setRunning(false);
        applyPreparedRun(watcher->result());
    });
    watcher->setFuture(
        QtConcurrent::run([snapshot, selection, all, dialect = dialect(), modes, scansParameters,
                           home = thread(), stopped = m_preparingStopped] {
            return prepareRun(snapshot, QString(), selection, all, dialect, modes, scansParameters,
                              home, *stopped);
        }));
    setRunning(true);
}

void QueryEditorModel::applyPreparedRun(PreparedRun prepared) {
    if (prepared.refusal) {
        showRefusal(*prepared.refusal);
        return;
    }
    m_splitScanned = std::move(prepared.scanned);
    m_splitOffset = prepared.offset;
    if (prepared.runs.isEmpty()) {
        return;
    }
    m_preparedText = std::make_pair(std::move(prepared.snapshot), std::move(prepared.text));
    QPointer<QueryEditorModel> self(this);
    requestParametersThenRun(
        std::move(prepared.runs),
        [self](QList<StatementRunRef> runs) {
            if (self) {
                self->confirmDestructiveThenStart(std::move(runs));
            }
        },
        std::move(prepared.placeholders));
}

void QueryEditorModel::explain(bool analyse) {
    if (m_isRunning) {
        return;
    }
    if (tipActedOn) {
        tipActedOn("ExplainTip");
    }
    QPointer<QueryEditorModel> self(this);
    if (!confirmDiscardingEditedResults([self, analyse] {
            if (self) {
                self->explain(analyse);
            }
        })) {
        return;
    }
    const QString text = m_editor->text();
    const TextRange selection = m_editor->selectedRange();
    const SQLModes modes = m_session->sqlModes();
    m_splitModes = modes;
    m_splitScanned = text;
    m_splitOffset = 0;
    std::optional<PickedStatement> statement;
    try {
        if (selection.isEmpty()) {
            const std::vector<SQLStatement> all = StatementSplitter::split(text, dialect(), modes);
            const auto at = StatementSplitter::statementAt(selection.lower, all);
            const TextRange span = caretSpan(all, at ? &*at : nullptr, selection.lower);
            refuseAtCaret(text, all, at ? &*at : nullptr, span, dialect(), modes);
            if (at) {
                statement = PickedStatement{at->text, at->bodyRange};
            }
        } else {
            const QString selected = text.mid(selection.lower, selection.length());
            const auto inSelection = StatementSplitter::split(selected, dialect(), modes);
            refuseInSelection(text, selected, selection.lower, inSelection, dialect(), modes);
            if (!inSelection.empty()) {
                statement =
                    PickedStatement{inSelection.front().text,
                                    shifted(inSelection.front().bodyRange, selection.lower)};
            }
        }
    } catch (const PGError& error) {
        showRefusal(error);
        return;
    }
    if (!statement) {
        return;
    }
    const DatabaseEngine engine = m_session->profile().engine();
    if (engine == DatabaseEngine::mongodb) {
        QString trimmed = statement->text.trimmed();
        while (trimmed.endsWith(QLatin1Char(';'))) {
            trimmed.chop(1);
        }
        if (trimmed.contains(QStringLiteral(".explain("))) {
            run(false);
            return;
        }
        auto plan = std::make_shared<StatementRun>(
            1, trimmed + QStringLiteral(".explain('executionStats')"), statement->range, dialect());
        startRuns({plan}, false);
        return;
    }
    if (engine == DatabaseEngine::mssql) {
        runSQLServerPlan(statement->text, statement->range, analyse);
        return;
    }
    const StatementClassification classification =
        StatementClassifier::classify(statement->text, dialect(), modes);
    if (classification.verb == QStringLiteral("EXPLAIN")) {
        run(false);
        return;
    }
    QString prefix;
    if (engine == DatabaseEngine::postgres) {
        prefix = analyse ? QStringLiteral("EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) ")
                         : QStringLiteral("EXPLAIN (FORMAT JSON) ");
    } else if (engine == DatabaseEngine::mysql) {
        const auto& info = m_session->info();
        const bool tree = info && !info->serverVersionString.contains(QStringLiteral("MariaDB")) &&
                          info->serverVersion >= 80016;
        prefix = tree ? QStringLiteral("EXPLAIN FORMAT=TREE ") : QStringLiteral("EXPLAIN ");
    } else {
        prefix = QStringLiteral("EXPLAIN QUERY PLAN ");
    }
    // The prefixes are ASCII: their UTF-16 length is their count of Unicode scalars.
    auto plan = std::make_shared<StatementRun>(1, prefix + statement->text, statement->range,
                                               dialect(), prefix.size(), classification);
    const bool framed = engine == DatabaseEngine::postgres;
    requestParametersThenRun({plan}, [self, framed, analyse](QList<StatementRunRef> prepared) {
        if (!self) {
            return;
        }
        if (framed) {
            self->runFramedPlan(prepared.first(), analyse);
        } else {
            self->startRuns(std::move(prepared), false);
        }
    });
}

void QueryEditorModel::runFramedPlan(StatementRunRef plan, bool analyse) {
    if (!analyse) {
        startRuns({plan}, false);
        return;
    }
    auto begin = std::make_shared<StatementRun>(0, QStringLiteral("BEGIN"), plan->editorRange(),
                                                SQLDialect::postgres);
    begin->setHidden(true);
    begin->setFraming(StatementRun::Framing::open);
    auto rollback = std::make_shared<StatementRun>(2, QStringLiteral("ROLLBACK"),
                                                   plan->editorRange(), SQLDialect::postgres);
    rollback->setHidden(true);
    rollback->setFraming(StatementRun::Framing::close);
    rollback->setRunsAfterFailure(true);
    const StatementRun& statement = *plan;
    confirmAnalyseThenStart(statement, {begin, plan, rollback});
}

StatementRunRef QueryEditorModel::makeSQLServerSettingRun(const QString& sql, TextRange range,
                                                          bool runsAfterFailure) const {
    auto run = std::make_shared<StatementRun>(0, sql, range, SQLDialect::mssql);
    run->setHidden(true);
    run->setRunsAfterFailure(runsAfterFailure);
    return run;
}

void QueryEditorModel::runSQLServerPlan(const QString& statement, TextRange range, bool analyse) {
    auto plan = std::make_shared<StatementRun>(1, statement, range, SQLDialect::mssql);
    if (!analyse) {
        startRuns({makeSQLServerSettingRun(QStringLiteral("SET SHOWPLAN_XML ON"), range, false),
                   plan,
                   makeSQLServerSettingRun(QStringLiteral("SET SHOWPLAN_XML OFF"), range, true)},
                  true);
        return;
    }
    auto begin = makeSQLServerSettingRun(QStringLiteral("BEGIN TRANSACTION"), range, false);
    begin->setFraming(StatementRun::Framing::open);
    auto rollback = makeSQLServerSettingRun(QStringLiteral("ROLLBACK TRANSACTION"), range, true);
    rollback->setFraming(StatementRun::Framing::close);
    confirmAnalyseThenStart(
        *plan,
        {begin, makeSQLServerSettingRun(QStringLiteral("SET STATISTICS XML ON"), range, false),
         plan, makeSQLServerSettingRun(QStringLiteral("SET STATISTICS XML OFF"), range, true),
         rollback});
}

void QueryEditorModel::confirmAnalyseThenStart(const StatementRun& statement,
                                               QList<StatementRunRef> runs) {
    // Explain Analyze executes the statement; the framing rolls it back, but a production
    // or staging server still does the work (and fires triggers, sequences, locks).
    const StatementClassification& c = statement.classification();
    const bool changesData = c.isDestructive ||
                             c.kind == StatementClassification::Kind::dataModification ||
                             c.kind == StatementClassification::Kind::schemaChange;
    const ConnectionEnvironment environment = m_session->profile().environment;
    if (changesData && (environment == ConnectionEnvironment::production ||
                        environment == ConnectionEnvironment::staging)) {
        QStringList reasons;
        if (c.destructiveReason) {
            reasons.append(*c.destructiveReason);
        }
        reasons.append(kSavepointReason);
        QPointer<QueryEditorModel> self(this);
        setPendingConfirmation(PendingConfirmation{reasons, [self, runs] {
                                                       if (self && !self->m_isRunning) {
                                                           self->startRuns(runs, true);
                                                       }
                                                   }});
        return;
    }
    startRuns(std::move(runs), true);
}

// ---- Preparation ----

bool QueryEditorModel::confirmDiscardingEditedResults(std::function<void()> repeat) {
    for (const StatementRunRef& run : m_runs) {
        GridEditing::postGridEndEditing(run.get(), true);
    }
    if (editedResultRows() > 0) {
        setPendingResultDiscard(std::move(repeat));
        return false;
    }
    return true;
}

void QueryEditorModel::discardResultEditsAndContinue() {
    for (const StatementRunRef& run : m_runs) {
        const std::shared_ptr<ResultEditor>& editor = run->editor();
        if (!editor || editor->changes().isEmpty()) {
            continue;
        }
        if (UndoManager* undo = editor->undoManager()) {
            undo->removeAllActions(editor.get());
        }
        editor->setChanges(ChangeSet());
        run->bumpContent();
    }
    std::function<void()> action = std::move(m_pendingResultDiscard);
    setPendingResultDiscard({});
    if (action) {
        action();
    }
}

void QueryEditorModel::requestParametersThenRun(
    QList<StatementRunRef> runs, std::function<void(QList<StatementRunRef>)> lastStep,
    std::optional<QList<QueryParameters::Placeholder>> scanned) {
    const DatabaseEngine engine = m_session->profile().engine();
    if (engine == DatabaseEngine::mongodb || engine == DatabaseEngine::redis) {
        lastStep(std::move(runs));
        return;
    }
    const QList<QueryParameters::Placeholder> found =
        scanned ? std::move(*scanned) : scriptPlaceholders(runs, dialect());
    if (found.isEmpty()) {
        lastStep(std::move(runs));
        return;
    }
    QList<QueryParameters::Placeholder> ordered;
    for (const auto& placeholder : found) {
        if (placeholder.key.startsWith(QLatin1Char('$'))) {
            ordered.append(placeholder);
        }
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return positionalNumber(a.key) < positionalNumber(b.key);
    });
    for (const auto& placeholder : found) {
        if (!placeholder.key.startsWith(QLatin1Char('$'))) {
            ordered.append(placeholder);
        }
    }
    QPointer<QueryEditorModel> self(this);
    setParameterRequest(
        ParameterRequest{QUuid::createUuid(), ordered,
                         [self, runs, lastStep](const QueryParameters::Values& values) {
                             if (!self) {
                                 return;
                             }
                             self->applyParameterValues(runs, values);
                             lastStep(runs);
                         }});
}

void QueryEditorModel::applyParameterValues(const QList<StatementRunRef>& runs,
                                            const QueryParameters::Values& values) {
    QueryParameters::Values merged = m_parameterValues;
    for (auto it = values.begin(); it != values.end(); ++it) {
        merged.insert(it.key(), it.value());
    }
    assign(this, m_parameterValues, merged, &QueryEditorModel::parameterValuesChanged);
    // Values always travel as parameters, apart from the text; only quoted-name
    // placeholders are written in, quoted by the dialect's own rule.
    for (const StatementRunRef& run : runs) {
        if (!run->framing()) {
            run->bind(values);
        }
    }
}

void QueryEditorModel::confirmDestructiveThenStart(QList<StatementRunRef> runs) {
    const ConnectionEnvironment environment = m_session->profile().environment;
    // Only these environments ask: elsewhere a script of every statement isn't read again.
    QStringList reasons;
    if (environment == ConnectionEnvironment::production ||
        environment == ConnectionEnvironment::staging) {
        for (const StatementRunRef& run : std::as_const(runs)) {
            if (run->classification().destructiveReason) {
                reasons.append(*run->classification().destructiveReason);
            }
        }
    }
    if (!reasons.isEmpty()) {
        QPointer<QueryEditorModel> self(this);
        setPendingConfirmation(PendingConfirmation{reasons, [self, runs] {
                                                       if (self && !self->m_isRunning) {
                                                           self->startRuns(runs, false);
                                                       }
                                                   }});
        return;
    }
    startRuns(std::move(runs), false);
}

// ---- Formatting and focus ----

void QueryEditorModel::formatSQL() {
    if (!m_session->profile().engine().isSQL()) {
        return;
    }
    SQLFormatter::Options options;
    options.indent = QStringLiteral("  ");
    options.uppercaseKeywords = true;
    try {
        m_editor->replaceText(SQLFormatter::format(m_editor->text(), dialect(), options));
    } catch (const PGError& error) {
        showRefusal(error);
    }
}

void QueryEditorModel::showRefusal(const PGError& error) {
    // The text cannot be run as it is (too long to cut into statements, or a psql line): one
    // failed run carries the message where results appear; the editor text stays as it is.
    auto refused = std::make_shared<StatementRun>(1, QString(), TextRange{}, dialect());
    refused->setStatus(StatementRun::Status::failed(error));
    setRuns({refused});
    setSelectedRunID(refused->id());
}

void QueryEditorModel::goToRow(int64_t n) {
    const StatementRunRef run = selectedRun();
    if (!run) {
        return;
    }
    const int64_t count = run->result().rowCount;
    if (count == 0 || n <= 0) {
        return;
    }
    const int row = int(std::min(n, count) - 1);
    const int column = m_focused ? m_focused->column : 0;
    setRequestedFocus(GridFocusRequest::make(GridPosition{row, column}));
}

QSet<QString> QueryEditorModel::documentWords() {
    // Asked on every key that completes: a big text is never made whole for it.
    if (m_editor->textLength() > 100000) {
        return {};
    }
    const std::optional<QSet<QString>>& words = m_documentWords.value(
        m_editor->snapshot(), qint64(dialect()), [dialect = dialect()](const PieceText& pieces) {
            const QString text = pieces.toString();
            QSet<QString> found;
            const SQLLexer lexer(text, dialect);
            for (const Token& token : lexer.tokens()) {
                if (token.kind != TokenKind::identifier &&
                    token.kind != TokenKind::quotedIdentifier) {
                    continue;
                }
                QString word = text.mid(token.lower(), token.length());
                while (!word.isEmpty() &&
                       (word.front() == QLatin1Char('"') || word.front() == QLatin1Char('`'))) {
                    word.remove(0, 1);
                }
                while (!word.isEmpty() &&
                       (word.back() == QLatin1Char('"') || word.back() == QLatin1Char('`'))) {
                    word.chop(1);
                }
                found.insert(word.toLower());
            }
            return found;
        });
    return words.value_or(QSet<QString>());
}

namespace {

constexpr int64_t kAskedKeyLimit = 200;

} // namespace

struct RedisKeysAccess {
    static QCoro::Task<void> ask(QPointer<QueryEditorModel> self,
                                 std::shared_ptr<DatabaseSession> session, QString question) {
        const qsizetype split = question.indexOf(u'\n');
        QueryEditorModel::AskedKeys answer;
        try {
            auto asking = RedisSessionRow::keysWithPrefix(session->meta(), question.left(split),
                                                          question.mid(split + 1), kAskedKeyLimit);
            const std::optional<RedisCatalogLoader::PrefixKeys> keys = co_await asking;
            if (keys) {
                answer.names = keys->names;
                answer.more = keys->more;
            }
        } catch (...) {
            // Completion offers what the catalog holds; the failure is the next run's to tell.
        }
        if (!self || self->m_askingKeys != question) {
            co_return;
        }
        self->m_askedKeys.insert(question, answer);
        self->m_askingKeys.clear();
        if (std::optional<QString> next = std::exchange(self->m_nextAsk, std::nullopt);
            next && !self->m_askedKeys.contains(*next)) {
            self->m_askingKeys = *next;
            ask(self, session, *next);
        }
        // The word may still be typed: the list is asked for again with the answer in it.
        self->m_editor->refreshCompletions();
    }
};

QStringList QueryEditorModel::askedRedisKeys(const QString& text, const CompletionRequest& request,
                                             const QString& database) {
    const std::optional<QString> word =
        RedisCompletion::keysToAsk(text, request, m_session->catalog().get(), database);
    if (!word || m_session->profile().engine() != DatabaseEngine::redis) {
        return {};
    }
    // A shorter word's whole answer holds every key the longer one can match.
    for (qsizetype n = word->size(); n > 0; --n) {
        const auto asked = m_askedKeys.constFind(database + u'\n' + word->left(n));
        if (asked != m_askedKeys.constEnd() && (n == word->size() || !asked->more)) {
            return asked->names;
        }
    }
    const QString question = database + u'\n' + *word;
    if (m_askingKeys.isEmpty()) {
        m_askingKeys = question;
        RedisKeysAccess::ask(QPointer<QueryEditorModel>(this), m_session, question);
    } else if (m_askingKeys != question) {
        m_nextAsk = question;
    }
    return {};
}

QString QueryEditorModel::completionDatabase() const {
    switch (m_session->profile().engine()) {
    case DatabaseEngine::mongodb:
        // Where a `use` moved the session, as the window names it; a session that has not
        // connected yet has no info: the profile names the database.
        if (sessionDatabase) {
            if (std::optional<QString> moved = sessionDatabase()) {
                return *moved;
            }
        }
        return m_session->info() ? m_session->info()->database : m_session->profile().database;
    case DatabaseEngine::redis: {
        const std::shared_ptr<const Catalog>& catalog = m_session->catalog();
        if (catalog && !catalog->searchPath.isEmpty()) {
            return catalog->searchPath.front();
        }
        return QStringLiteral("db0");
    }
    default:
        return {};
    }
}

// ---- Saving ----

void QueryEditorModel::markSaved(std::optional<QString> text) {
    setSavedText(text ? std::move(*text) : m_editor->text());
    ++m_textRevision;
    emit textRevisionChanged();
    if (onDraftChange) {
        onDraftChange();
    }
}

QFuture<bool> QueryEditorModel::save() {
    if (!m_source) {
        setShowSaveAs(true);
        return QtFuture::makeReadyFuture(false);
    }
    if (m_source->isSaved()) {
        std::optional<QFuture<void>> written =
            SavedQueries::update(m_source->savedID(), m_session->profile().id, m_editor->text());
        if (!written) {
            // The saved query was deleted meanwhile: saving nowhere is no success.
            setShowSaveAs(true);
            return QtFuture::makeReadyFuture(false);
        }
        markSaved();
        return followSavedQueryWrite(std::move(*written), m_title);
    }
    return writeToFile(m_source->url().toLocalFile());
}

void QueryEditorModel::saveAsSavedQuery(const QString& name) {
    QString wanted = name.trimmed();
    if (wanted.isEmpty()) {
        wanted = m_title;
    }
    const QUuid profileID = m_session->profile().id;
    QList<SavedQueries::Query> list = SavedQueries::queries(profileID);
    SavedQueries::Query query;
    query.id = QUuid::createUuid();
    query.name = SavedQueries::uniqueName(wanted, list);
    query.sql = m_editor->text();
    query.createdAt = QDateTime::currentDateTimeUtc();
    query.updatedAt = query.createdAt;
    list.append(query);
    QFuture<void> written = SavedQueries::save(list, profileID);
    setSource(QuerySource::saved(query.id));
    setTitle(query.name);
    markSaved();
    followSavedQueryWrite(std::move(written), query.name);
}

QFuture<bool> QueryEditorModel::followSavedQueryWrite(QFuture<void> written, const QString& name) {
    const QuerySource source = *m_source;
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> outcome = promise->future();
    // A watcher rather than a continuation: it goes with the model, and the outcome is
    // cancelled then (the file is still written).
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, promise, name, source] {
        watcher->deleteLater();
        bool written = true;
        try {
            watcher->future().waitForFinished(); // rethrows the write's failure
        } catch (const std::exception& error) {
            written = false;
            setSaveError(QString::fromUtf8("Couldn’t save “") + name + QString::fromUtf8("”: ") +
                         QString::fromUtf8(error.what()));
            // Only memory holds the text now: the tab says so, and a save writes it
            // again.
            if (m_source == source) {
                setSavedText(std::nullopt);
                if (onDraftChange) {
                    onDraftChange();
                }
            }
        }
        promise->addResult(written);
        promise->finish();
    });
    watcher->setFuture(written);
    return outcome;
}

QString QueryEditorModel::proposedFileName() const {
    const QString ending = QStringLiteral(".sql");
    const QString title = m_title.endsWith(ending) ? m_title.chopped(ending.size()) : m_title;
    return FileNames::safeFileName(title, ending);
}

namespace {

// The query files' writer: one thread, so two saves of a file land in the order asked.
QThreadPool& fileWriter() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        made->setExpiryTimeout(-1);
        // Saves still queued are written before the process ends.
        qAddPostRoutine([] { fileWriter().waitForDone(); });
        return made;
    }();
    return *pool;
}

// Writes the bytes `make` gives to a temporary file beside `path` renamed over it, both on the
// writer thread; the future holds the failure's reason, empty once written. A failure on the
// way removes the temporary file and leaves an existing file untouched.
QFuture<QString> writeAtomically(const QString& path, std::function<QByteArray()> make) {
    // A file's create, its rename over the old one and the sync waited on a busy disk; making
    // a big text or result's bytes held the window as long.
    return QtConcurrent::run(&fileWriter(), [path, make = std::move(make)] {
        const QByteArray bytes = make();
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return file.errorString();
        }
        if (file.write(bytes) != bytes.size()) {
            const QString failure = file.errorString();
            file.cancelWriting();
            return failure;
        }
        return file.commit() ? QString() : file.errorString();
    });
}

} // namespace

QFuture<bool> QueryEditorModel::writeToFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // The text as it stands, made whole on the writer thread; it comes back as the saved text.
    const PieceText taken = m_editor->snapshot();
    auto made = std::make_shared<QString>();
    QFuture<QString> written = writeAtomically(path, [taken, made, dialect = dialect()] {
        *made = taken.toString();
        return SQLFileText::write(*made, dialect);
    });
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> outcome = promise->future();
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this,
            [this, watcher, promise, path, name, taken, made] {
                watcher->deleteLater();
                const QString failure = watcher->result();
                if (!failure.isEmpty()) {
                    setSaveError(QString::fromUtf8("Couldn’t save “") + name +
                                 QString::fromUtf8("”: ") + failure);
                    promise->addResult(false);
                    promise->finish();
                    return;
                }
                setSource(QuerySource::file(QUrl::fromLocalFile(path)));
                setTitle(name);
                // Unchanged since: the editor holds what was written, in that memory.
                m_editor->textMade(taken, *made);
                markSaved(*made); // what was typed meanwhile is still unsaved
                promise->addResult(true);
                promise->finish();
            });
    watcher->setFuture(written);
    return outcome;
}

QString QueryEditorModel::resultsFileExtension(CopyFormat format) {
    switch (format) {
    case CopyFormat::tsv:
        return QStringLiteral("tsv");
    case CopyFormat::csv:
        return QStringLiteral("csv");
    case CopyFormat::json:
        return QStringLiteral("json");
    case CopyFormat::markdown:
        return QStringLiteral("md");
    case CopyFormat::insert:
        return QStringLiteral("sql");
    }
    return QStringLiteral("txt");
}

QString QueryEditorModel::resultsFileName(CopyFormat format) const {
    return FileNames::safeFileName(m_title,
                                   QStringLiteral(" results.") + resultsFileExtension(format));
}

void QueryEditorModel::saveResults(StatementRunRef run, CopyFormat format) {
    if (!run) {
        return;
    }
    setPendingResultsSave(PendingResultsSave{std::move(run), format, resultsFileName(format)});
}

QFuture<bool> QueryEditorModel::writeResults(const StatementRun& run, CopyFormat format,
                                             const QString& path) {
    const QString name = QFileInfo(path).fileName();
    if (format == CopyFormat::json && m_session->profile().engine() == DatabaseEngine::mongodb) {
        // The run holds each value's grid text, its type gone (an ObjectId, a date, a number
        // under a mixed field all read as strings): the export's own run writes the
        // documents whole, as Relaxed Extended JSON. Only a query runs again.
        if (const std::optional<ExportSheetModel::Source> source = RunExport::source(*this, run)) {
            if (m_savingResults) {
                // One save at a time: the one the user asked for last writes its file.
                m_savingResults->cancel();
                m_savingResults->deleteLater();
            }
            auto* job = new TransferJob(this);
            m_savingResults = job;
            connect(job, &TransferJob::stateChanged, this, [this, job, name] {
                if (job->state().kind == TransferJob::State::Kind::failed) {
                    setSaveError(QString::fromUtf8("Couldn’t save “") + name +
                                 QString::fromUtf8("”: ") + job->state().message);
                }
            });
            ExportOptions options(ExportFormat::json);
            options.dialect = SQLDialect::mongodb;
            options.resultSet = source->resultSet;
            job->startExport(source->sql, std::nullopt, options, path, m_session);
            return QtFuture::makeReadyFuture(true);
        }
    }
    // The rows as they are now, formatted on the writer thread: 100,000 rows held the window
    // for a fifth of a second.
    const StatementRun::RowsSnapshot rows =
        run.rowsSnapshot(GridIndexSet::range(0, int(run.result().rowCount)));
    QFuture<QString> written = writeAtomically(
        path, [rows, format] { return StatementRun::formattedRows(rows, format).toUtf8(); });
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> outcome = promise->future();
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, promise, name] {
        watcher->deleteLater();
        const QString failure = watcher->result();
        if (!failure.isEmpty()) {
            setSaveError(QString::fromUtf8("Couldn’t save “") + name + QString::fromUtf8("”: ") +
                         failure);
        }
        promise->addResult(failure.isEmpty());
        promise->finish();
    });
    watcher->setFuture(written);
    return outcome;
}

bool QueryEditorModel::hasUnsavedChanges() const {
    if (!m_source) {
        return false;
    }
    if (!m_savedText) {
        return true;
    }
    // Asked on every key and tab switch: compared as pieces, never made whole.
    return !m_editor->textEquals(*m_savedText);
}

// ---- Results ----

std::optional<QueryEditorModel::Results> QueryEditorModel::resultsSnapshot() {
    if (m_isRunning || m_runs.isEmpty()) {
        return std::nullopt;
    }
    Results results{m_runs, m_selectedRunID, m_executedText};
    // The editors are bound to this tab's session; pending edits go with them (the
    // workspace refuses to move a tab whose results hold any).
    for (const StatementRunRef& run : m_runs) {
        run->setEditor(nullptr);
    }
    setRuns({});
    setSelectedRunID(std::nullopt);
    return results;
}

void QueryEditorModel::adoptResults(Results results) {
    setRuns(std::move(results.runs));
    setExecutedText(std::move(results.executedText));
    setSelectedRunID(results.selectedRunID);
    attachResultEditors();
    qCInfo(Logging::category("Query")).noquote()
        << QString::fromUtf8("“%1” moved in with %2 results").arg(m_title).arg(m_runs.size());
}

void QueryEditorModel::attachResultEditors() {
    for (const StatementRunRef& run : m_runs) {
        if (!run->editor()) {
            attachResultEditor(run);
        }
    }
    qsizetype editable = 0;
    for (const StatementRunRef& run : m_runs) {
        editable += run->editor() ? 1 : 0;
    }
    if (editable > 0) {
        qCInfo(Logging::category("Query")).noquote()
            << QString::fromUtf8("“%1”: %2 results editable").arg(m_title).arg(editable);
    }
}

void QueryEditorModel::attachResultEditor(const StatementRunRef& run) {
    if (run->isHidden() || run->status().kind != StatementRun::Status::Kind::done) {
        return;
    }
    std::shared_ptr<ResultEditor> editor = ResultEditor::makeIfEditable(*run, m_session);
    if (!editor) {
        return;
    }
    QPointer<QueryEditorModel> self(this);
    std::weak_ptr<StatementRun> weakRun = run;
    editor->setOnCommitted([self, weakRun] {
        StatementRunRef edited = weakRun.lock();
        if (self && edited) {
            self->rerun(edited);
        }
    });
    PendingEditsModel* edits = editor.get();
    connect(edits, &PendingEditsModel::showReviewChanged, this, [this, edits] {
        if (edits->showReview() && tipActedOn) {
            tipActedOn("ReviewTip");
        }
    });
    run->setEditor(std::move(editor));
}

int64_t QueryEditorModel::editedResultRows() const {
    int64_t count = 0;
    for (const StatementRunRef& run : m_runs) {
        if (run->editor()) {
            count += run->editor()->changes().changedRowCount();
        }
    }
    return count;
}

// ---- Error location ----

std::optional<qsizetype> QueryEditorModel::errorOffset(const PGError& error,
                                                       const StatementRun& run) const {
    if (!error.position) {
        return std::nullopt;
    }
    const std::optional<qsizetype> inStatement = run.errorPositionOffset(*error.position);
    if (!inStatement) {
        return std::nullopt;
    }
    const QString text = m_editor->text();
    if (!m_executedText || text != *m_executedText) {
        return std::nullopt;
    }
    const qsizetype offset = *inStatement + run.editorRange().lower;
    if (offset > text.size()) {
        return std::nullopt;
    }
    return offset;
}

std::optional<QueryEditorModel::ErrorLocation>
QueryEditorModel::errorLocation(const StatementRun& run) const {
    if (run.status().kind != StatementRun::Status::Kind::failed || !run.status().error) {
        return std::nullopt;
    }
    const auto offset = errorOffset(*run.status().error, run);
    if (!offset) {
        return std::nullopt;
    }
    const QString before = m_editor->text().left(*offset);
    const QStringList lines = before.split(QLatin1Char('\n'));
    const QString& last = lines.last();
    int64_t characters = 0;
    for (qsizetype i = 0; i < last.size(); ++i) {
        if (!(last.at(i).isLowSurrogate() && i > 0 && last.at(i - 1).isHighSurrogate())) {
            ++characters;
        }
    }
    return ErrorLocation{lines.size(), characters + 1, TextRange{*offset, *offset}};
}

} // namespace velto
