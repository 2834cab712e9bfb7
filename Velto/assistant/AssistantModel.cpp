#include "Velto/assistant/AssistantModel.h"

#include "Velto/app/LaunchOptions.h"
#include "VeltoCore/assistant/AssistantPrompt.h"
#include "VeltoCore/assistant/CharacterCount.h"
#include "VeltoCore/assistant/ClaudeAPI.h"
#include "VeltoCore/assistant/ClaudeClient.h"
#include "VeltoCore/assistant/InMemoryAPIKeyStore.h"
#include "VeltoCore/assistant/KeychainAPIKeyStore.h"
#include "VeltoCore/valuetext/ValueFormatting.h"
#include "platform/Logging.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>

namespace velto {

namespace {

template <typename T>
bool store(T& field, const T& value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

QString plural(std::int64_t n, const QString& noun) {
    return QString::number(n) + u' ' + noun + (n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

// One request: the exchange it made, its stream, and whether it was stopped. The task
// drops everything once `cancelled` is set, so a late end never reaches a newer exchange.
struct AssistantModel::Request {
    QUuid exchangeID;
    std::optional<ClaudeStream> stream;
    bool cancelled = false;

    void cancel() {
        cancelled = true;
        if (stream) {
            stream->cancel();
        }
    }
};

struct AssistantRequestTask {
    // What one turn may spend handing events on: a redraw and the paint after it can land in
    // the same turn, and the three of them have to fit in one frame.
    static constexpr qint64 kSliceNanoseconds = 2'000'000;

    static QCoro::Task<void> run(QPointer<AssistantModel> self,
                                 std::shared_ptr<AssistantModel::Request> request,
                                 ClaudeClient client, QByteArray body, QElapsedTimer started) {
        request->stream.emplace(client.stream(body));
        std::optional<QString> failure;
        QElapsedTimer slice;
        slice.start();
        try {
            while (true) {
                // Events already buffered come without a wait: after a few milliseconds of
                // them the rest waits for a later turn, so a burst never holds the window.
                if (slice.nsecsElapsed() >= kSliceNanoseconds) {
                    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                    slice.restart();
                    if (!self || request->cancelled) {
                        co_return;
                    }
                }
                std::optional<ClaudeStreamEvent> event = co_await request->stream->next();
                if (!self || request->cancelled) {
                    co_return;
                }
                if (!event) {
                    break;
                }
                if (AssistantModel::Exchange* exchange = self->exchange(request->exchangeID)) {
                    exchange->apply(*event);
                    self->exchangeEdited();
                }
            }
        } catch (const ClaudeAPIError& error) {
            failure = error.errorDescription();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self || request->cancelled) {
            co_return;
        }
        AssistantModel::Exchange* exchange = self->exchange(request->exchangeID);
        if (failure) {
            if (exchange) {
                exchange->phase = {AssistantModel::Phase::Kind::failed, *failure};
                self->exchangeEdited();
            }
            co_return;
        }
        if (exchange && exchange->phase.isInFlight()) {
            exchange->phase = {AssistantModel::Phase::Kind::done, {}};
            self->exchangeEdited();
        }
        qCInfo(Logging::category("Assistant"), "Answered in %s",
               qPrintable(ValueFormatting::formatElapsed(
                   std::chrono::nanoseconds(started.nsecsElapsed()))));
    }
};

// ---- Exchange ----

std::optional<AssistantExchange> AssistantModel::Exchange::historyEntry() const {
    if (phase.kind != Phase::Kind::done) {
        return std::nullopt;
    }
    const bool hasText = std::any_of(sent.reply.begin(), sent.reply.end(),
                                     [](const ClaudeContentBlock& b) { return !b.isThinking(); });
    if (!hasText) {
        return std::nullopt;
    }
    AssistantExchange entry{sent.userMessage, sent.reply};
    if (fellBack) {
        // Thinking blocks are signed by the model that wrote them; another one would refuse
        // them.
        entry.reply.removeIf([](const ClaudeContentBlock& b) { return b.isThinking(); });
    }
    return entry;
}

void AssistantModel::Exchange::apply(const ClaudeStreamEvent& event) {
    if (const auto* started = event.as<ClaudeStreamEvent::Started>()) {
        servedBy = started->model;
        usage = Usage{started->inputTokens, started->cachedInputTokens, 0};
        if (phase.kind == Phase::Kind::connecting) {
            phase = {Phase::Kind::thinking, {}};
        }
    } else if (event.as<ClaudeStreamEvent::Thinking>()) {
        if (phase.kind == Phase::Kind::connecting) {
            phase = {Phase::Kind::thinking, {}};
        }
    } else if (const auto* text = event.as<ClaudeStreamEvent::Text>()) {
        phase = {Phase::Kind::answering, {}};
        parser.append(text->text);
    } else if (const auto* fell = event.as<ClaudeStreamEvent::FellBack>()) {
        servedBy = fell->to;
        fellBack = true;
    } else if (const auto* block = event.as<ClaudeStreamEvent::Block>()) {
        sent.reply.append(block->block);
    } else if (const auto* finished = event.as<ClaudeStreamEvent::Finished>()) {
        const Usage before = usage.value_or(Usage{});
        usage = Usage{before.input, before.cached, finished->stop.outputTokens};
        if (finished->stop.isRefusal()) {
            parser = AssistantSegmentParser();
            sent.reply.clear();
            phase = {Phase::Kind::refused, refusalMessage(finished->stop)};
        } else {
            truncated = finished->stop.isTruncated();
            phase = {Phase::Kind::done, {}};
        }
    }
}

// ---- Model ----

AssistantModel::AssistantModel(AssistantSettings* settings, QObject* parent)
    : QObject(parent), m_settings(settings ? settings : &sharedSettings()),
      m_mentions([this] { emit schemaChanged(); }) {}

AssistantModel::~AssistantModel() {
    // Nothing more is written once the model is gone; closing the load now spares the
    // service an answer nobody reads.
    if (m_task) {
        m_task->cancel();
    }
}

AssistantSettings& AssistantModel::sharedSettings() {
    return AssistantSettings::shared();
}

void AssistantModel::useSharedSettings(AssistantSettings* settings) {
    AssistantSettings::replaceShared(settings);
}

void AssistantModel::useLaunchAddress(const std::optional<QUrl>& address) {
    if (!address) {
        return;
    }
    std::shared_ptr<APIKeyStore> store;
    if (LaunchOptions::mayCarryAPIKey(*address)) {
        store = std::make_shared<KeychainAPIKeyStore>();
    } else {
        qCWarning(Logging::category("Assistant"),
                  "The assistant address is not a loopback one: the stored key is not sent");
        store = std::make_shared<InMemoryAPIKeyStore>();
    }
    // Lives for the process, like the shared instance it stands in for; its key is read off
    // the window's thread, as the shared instance's.
    useSharedSettings(new AssistantSettings(store, *address, UserDefaults::standard(), {},
                                            AssistantSettings::KeyRead::inBackground));
}

void AssistantModel::setQuery(AssistantQueryTab* tab) {
    m_query = tab;
    followSession();
}

void AssistantModel::setTable(AssistantTableTab* tab) {
    m_table = tab;
    followSession();
}

void AssistantModel::followSession() {
    disconnect(m_catalogWatch);
    if (const std::shared_ptr<DatabaseSession> s = session()) {
        m_catalogWatch = connect(s.get(), &DatabaseSession::catalogChanged, this,
                                 &AssistantModel::schemaChanged);
    }
}

void AssistantModel::setPresented(bool presented) {
    if (store(m_isPresented, presented)) {
        emit isPresentedChanged();
    }
}

void AssistantModel::setContext(Context context) {
    if (store(m_context, context)) {
        emit contextChanged();
    }
}

void AssistantModel::setPrompt(const QString& prompt) {
    if (store(m_prompt, prompt)) {
        emit promptChanged();
    }
}

void AssistantModel::setIncludeEditor(bool include) {
    if (store(m_includeEditor, include)) {
        emit includeEditorChanged();
    }
}

void AssistantModel::setShowPayload(bool show) {
    if (store(m_showPayload, show)) {
        emit showPayloadChanged();
    }
}

void AssistantModel::requestFocus() {
    ++m_focusRequest;
    emit focusRequestChanged();
}

void AssistantModel::setTask(std::shared_ptr<Request> task) {
    if (m_task != task) {
        m_task = std::move(task);
        emit taskChanged();
    }
}

AssistantModel::Exchange* AssistantModel::exchange(const QUuid& id) {
    for (Exchange& e : m_exchanges) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

void AssistantModel::exchangeEdited() {
    emit exchangesChanged();
}

void AssistantModel::present(const Context& context) {
    if (tipActedOn) {
        tipActedOn();
    }
    if (context != m_context && !context.isAsk()) {
        newConversation();
        setContext(context);
    }
    setPresented(true);
    requestFocus();
}

void AssistantModel::toggle() {
    if (m_isPresented) {
        setPresented(false);
    } else {
        present(Context::ask());
    }
}

void AssistantModel::newConversation() {
    stop();
    setContext(Context::ask());
    setPrompt(QString());
    m_exchanges.clear();
    emit exchangesChanged();
    m_conversationSchema.reset();
    requestFocus();
}

void AssistantModel::stop() {
    if (m_task) {
        m_task->cancel();
        setTask(nullptr);
    }
    if (!m_exchanges.isEmpty() && m_exchanges.last().phase.isInFlight()) {
        Exchange& last = m_exchanges.last();
        last.phase = {last.answer().isEmpty() ? Phase::Kind::idle : Phase::Kind::done, {}};
        emit exchangesChanged();
    }
}

bool AssistantModel::isInFlight() const {
    return !m_exchanges.isEmpty() && m_exchanges.last().phase.isInFlight();
}

bool AssistantModel::canSend() const {
    if (!m_settings->hasKey() || isInFlight()) {
        return false;
    }
    const auto s = session();
    if (!s || !s->catalog()) {
        return false;
    }
    if (!m_context.isAsk() && !hasHistory()) {
        return true;
    }
    return !m_prompt.trimmed().isEmpty();
}

void AssistantModel::send() {
    if (!canSend()) {
        return;
    }
    const std::optional<ClaudeMessagesRequest> request = nextRequest();
    if (!request) {
        return;
    }
    const std::optional<SchemaContext> schema = schemaContext();
    if (!schema) {
        return;
    }
    std::optional<ClaudeClient> client = m_settings->makeClient();
    if (!client) {
        return;
    }
    QByteArray body;
    try {
        body = request->encoded();
    } catch (const std::exception&) {
        return;
    }
    QString question = m_prompt.trimmed();
    const AssistantTask task = nextTask();
    m_conversationSchema = schema;
    if (question.isEmpty()) {
        question = defaultQuestion(m_context);
    }

    Exchange exchange;
    exchange.id = QUuid::createUuid();
    exchange.question = question;
    exchange.sent.userMessage =
        request->messages.isEmpty() ? QString() : request->messages.last().text();
    if (const auto* ask = std::get_if<AssistantTask::Ask>(&task.value)) {
        exchange.carriedSQL = ask->editorSQL;
    } else if (const auto* about = std::get_if<AssistantTask::AskAboutTable>(&task.value)) {
        exchange.carriedSQL = about->query;
        exchange.carriedTable = about->table.has_value();
    }
    m_exchanges.append(exchange);
    emit exchangesChanged();
    setPrompt(QString());

    QElapsedTimer started;
    started.start();
    auto handle = std::make_shared<Request>();
    handle->exchangeID = exchange.id;
    setTask(handle);
    QCoro::connect(AssistantRequestTask::run(QPointer<AssistantModel>(this), handle,
                                             std::move(*client), std::move(body), started),
                   this, [] {});
}

void AssistantModel::retry() {
    if (m_exchanges.isEmpty() || m_exchanges.last().phase.kind != Phase::Kind::failed) {
        return;
    }
    const Exchange failed = m_exchanges.takeLast();
    emit exchangesChanged();
    if (failed.question != defaultQuestion(m_context)) {
        setPrompt(failed.question);
    }
    send();
}

std::shared_ptr<DatabaseSession> AssistantModel::session() const {
    if (m_query) {
        return m_query->session();
    }
    if (m_table) {
        return m_table->session();
    }
    return nullptr;
}

std::optional<QString> AssistantModel::currentSQL() const {
    if (m_table) {
        const TableQuery& query = m_table->query();
        if (query.isFiltered() || !query.sort.isEmpty()) {
            return query.pageStatement({}).inlinedSQL(query.dialect);
        }
        return std::nullopt;
    }
    if (m_query) {
        QString text = m_query->editor().text();
        if (!text.trimmed().isEmpty()) {
            return text;
        }
    }
    return std::nullopt;
}

bool AssistantModel::hasCurrentSQL() const {
    if (m_table || !m_query) {
        return currentSQL().has_value();
    }
    // Asked on every key: read in windows only until a character that isn't blank.
    const SQLEditorController& editor = m_query->editor();
    constexpr qsizetype window = 4096;
    for (qsizetype from = 0, length = editor.textLength(); from < length; from += window) {
        const QString part = editor.textBetween({from, from + window});
        if (!part.trimmed().isEmpty()) {
            return true;
        }
    }
    return false;
}

QList<AssistantExchange> AssistantModel::history() const {
    QList<AssistantExchange> entries;
    for (const Exchange& e : m_exchanges) {
        if (auto entry = e.historyEntry()) {
            entries.append(std::move(*entry));
        }
    }
    return entries;
}

std::optional<QString> AssistantModel::lastCarriedSQL() const {
    for (auto it = m_exchanges.crbegin(); it != m_exchanges.crend(); ++it) {
        if (it->carriedSQL && it->historyEntry()) {
            return it->carriedSQL;
        }
    }
    return std::nullopt;
}

bool AssistantModel::tableCarried() const {
    return std::any_of(m_exchanges.begin(), m_exchanges.end(), [](const Exchange& e) {
        return e.carriedTable && e.historyEntry().has_value();
    });
}

std::optional<QString> AssistantModel::sqlToCarry() const {
    if (!m_includeEditor) {
        return std::nullopt;
    }
    std::optional<QString> sql = currentSQL();
    if (!sql || sql == lastCarriedSQL()) {
        return std::nullopt;
    }
    return sql;
}

AssistantTask AssistantModel::nextTask() const {
    return taskCarrying(m_table ? std::nullopt : sqlToCarry());
}

AssistantTask AssistantModel::taskCarrying(std::optional<QString> editorSQL) const {
    if (!hasHistory()) {
        if (const auto* fix = m_context.asFix()) {
            return {AssistantTask::FixError{fix->sql, fix->error, m_prompt}};
        }
        if (const auto* explain = m_context.asExplain()) {
            return {AssistantTask::ExplainPlan{explain->sql, explain->plan, m_prompt}};
        }
    }
    if (m_table) {
        std::optional<QString> name;
        if (!tableCarried()) {
            name = quotedName(m_table->relation());
        }
        return {AssistantTask::AskAboutTable{m_prompt, name, sqlToCarry()}};
    }
    return {AssistantTask::Ask{m_prompt, std::move(editorSQL)}};
}

std::optional<QString> AssistantModel::editorSQLAsCarried() const {
    if (!m_includeEditor || !m_query) {
        return std::nullopt;
    }
    const SQLEditorController& editor = m_query->editor();
    const qsizetype length = editor.textLength();
    constexpr qsizetype window = 4096;
    qsizetype from = -1;
    for (qsizetype at = 0; at < length && from < 0; at += window) {
        const QString part = editor.textBetween({at, at + window});
        for (qsizetype i = 0; i < part.size(); ++i) {
            if (!part[i].isSpace()) {
                from = at + i;
                break;
            }
        }
    }
    if (from < 0) {
        return std::nullopt; // blank: no SQL to carry
    }
    if (const std::optional<QString> carried = lastCarriedSQL();
        carried && editor.textEquals(*carried)) {
        return std::nullopt;
    }
    // The request carries the trimmed text cut at the limit: a prefix whose trimmed form holds
    // two clusters more than that is cut the same way (its last one may be split here).
    for (qsizetype n = 2 * AssistantPrompt::statementLimit + 64;; n *= 2) {
        QString part = editor.textBetween({from, from + n});
        if (from + n >= length ||
            CharacterCount::of(QStringView(part).trimmed()) > AssistantPrompt::statementLimit + 1) {
            return part;
        }
    }
}

QSet<QString> AssistantModel::editorMentions(bool exact) const {
    const auto s = session();
    if (!m_query || !s || !s->catalog()) {
        return {};
    }
    const std::int64_t generation = s->catalogGeneration();
    if (!m_scan || m_scan->first != generation) {
        m_scan.emplace(generation, MentionScan(*s->catalog()));
    }
    const std::optional<QSet<QString>>& found = m_mentions.value(
        m_query->editor().snapshot(), generation,
        [scan = m_scan->second](const PieceText& text) mutable {
            text.forEachPiece([&scan](QStringView part) { scan.add(part); });
            return scan.finish();
        },
        exact);
    return found.value_or(QSet<QString>());
}

QSet<QString> AssistantModel::focusWords(bool exact, bool carriesEditor) const {
    if (m_table) {
        return SchemaContext::mentionedWords(nextTask().mentionText());
    }
    // An ask's words are its question's and its SQL's: the editor's text is scanned apart.
    const AssistantTask task = taskCarrying(std::nullopt);
    QSet<QString> words = SchemaContext::mentionedWords(task.mentionText());
    if (std::holds_alternative<AssistantTask::Ask>(task.value) && carriesEditor) {
        words.unite(editorMentions(exact));
    }
    return words;
}

std::optional<SchemaContext> AssistantModel::schemaContext() const {
    if (m_conversationSchema) {
        return m_conversationSchema;
    }
    return schemaContext(focusWords(true, editorSQLAsCarried().has_value()));
}

std::optional<SchemaContext> AssistantModel::schemaContext(const QSet<QString>& focus) const {
    if (m_conversationSchema) {
        return m_conversationSchema;
    }
    const auto s = session();
    if (!s || !s->catalog()) {
        return std::nullopt;
    }
    const std::int64_t generation = s->catalogGeneration();
    if (m_schemaCache && m_schemaCache->generation == generation && m_schemaCache->focus == focus) {
        return m_schemaCache->context;
    }
    m_blockCache.useGeneration(std::uint64_t(generation));
    SchemaContext built = SchemaContext::build(*s->catalog(), focus, schemaBudget, &m_blockCache);
    m_schemaCache = SchemaCache{generation, focus, built};
    return built;
}

std::optional<ClaudeMessagesRequest> AssistantModel::nextRequest() const {
    const AssistantTask task = nextTask();
    const auto* ask = std::get_if<AssistantTask::Ask>(&task.value);
    const QSet<QString> focus = focusWords(true, ask && ask->editorSQL);
    const std::optional<SchemaContext> schema = schemaContext(focus);
    if (!schema) {
        return std::nullopt;
    }
    return request(task, *schema, focus);
}

std::optional<ClaudeMessagesRequest> AssistantModel::request(const AssistantTask& task,
                                                             const SchemaContext& schema,
                                                             const QSet<QString>& focus) const {
    const QList<AssistantExchange> earlier = history();
    std::optional<QString> extra;
    const auto s = session();
    if (m_conversationSchema && s && s->catalog()) {
        extra = SchemaContext::supplement(*m_conversationSchema, *s->catalog(), focus);
    }
    return AssistantPrompt::request(task, schema, earlier, extra, ClaudeAPI::model,
                                    m_settings->effort());
}

bool AssistantModel::canPreview() const {
    const auto s = session();
    return m_conversationSchema || (s && s->catalog());
}

QString AssistantModel::payloadText() const {
    const auto request = nextRequest();
    if (!request) {
        return QString();
    }
    try {
        return QString::fromUtf8(request->encoded());
    } catch (const std::exception&) {
        return QString();
    }
}

QString AssistantModel::defaultQuestion(const Context& context) {
    if (context.asFix()) {
        return QStringLiteral("Fix this error");
    }
    if (context.asExplain()) {
        return QStringLiteral("Explain this plan");
    }
    return QStringLiteral("Ask about this database");
}

QString AssistantModel::refusalMessage(const ClaudeStop& stop) {
    QString message = QStringLiteral("Claude declined to answer this request");
    if (stop.refusalCategory) {
        message += QStringLiteral(" (") + *stop.refusalCategory + u')';
    }
    return message + QStringLiteral(". Try rephrasing it.");
}

QString AssistantModel::title() const {
    if (m_context.isAsk() && m_table) {
        return QStringLiteral("Ask about ") + m_table->relation().name;
    }
    return defaultQuestion(m_context);
}

QString AssistantModel::summary() const {
    // Only an ask from a query tab carries the editor's SQL.
    const bool asks = !m_table && (hasHistory() || m_context.isAsk());
    const std::optional<QString> carried = asks ? editorSQLAsCarried() : std::nullopt;
    const QSet<QString> focus = focusWords(false, carried.has_value());
    const std::optional<SchemaContext> schema = schemaContext(focus);
    if (!schema) {
        return QStringLiteral("Waiting for the schema to load…");
    }
    QStringList parts{QStringLiteral("Schema of ") +
                      plural(schema->relationCount, QStringLiteral("table"))};
    const qsizetype earlier = history().size();
    if (earlier >= 1) {
        parts << plural(earlier, QStringLiteral("earlier answer"));
    }
    const AssistantTask task = m_table ? nextTask() : taskCarrying(carried);
    if (const auto* ask = std::get_if<AssistantTask::Ask>(&task.value)) {
        if (ask->editorSQL) {
            parts << QStringLiteral("your editor’s SQL");
        }
    } else if (const auto* about = std::get_if<AssistantTask::AskAboutTable>(&task.value)) {
        if (about->query) {
            parts << QStringLiteral("the table’s query");
        }
    } else if (std::holds_alternative<AssistantTask::FixError>(task.value)) {
        parts << QStringLiteral("the statement and its error");
    } else {
        parts << QStringLiteral("the statement and its plan");
    }
    qsizetype characters = 0;
    if (const auto made = request(task, *schema, focus)) {
        for (const auto& block : made->system) {
            characters += CharacterCount::of(block.text);
        }
        for (const auto& message : made->messages) {
            characters += CharacterCount::of(message.text());
        }
    }
    const double estimate = double(characters) / 3.5;
    const QString size = estimate >= 1000 ? QString::asprintf("%.1fk", estimate / 1000)
                                          : QString::number(std::int64_t(estimate));
    return parts.join(QStringLiteral(" + ")) + QStringLiteral(" · ≈") + size +
           QStringLiteral(" tokens · no row data");
}

bool AssistantModel::canReplace() const {
    const auto* fix = m_context.asFix();
    if (!fix || !m_query) {
        return false;
    }
    // Asked on every key while the panel is open: only the statement's range is read.
    const SQLEditorController& editor = m_query->editor();
    return fix->range.lower >= 0 && editor.textLength() >= fix->range.upper &&
           editor.textBetween(fix->range) == fix->original;
}

bool AssistantModel::insert(const QString& sql) {
    if (m_table) {
        if (!openQuery) {
            return false;
        }
        openQuery(sql, false);
        return true;
    }
    if (!m_query) {
        return false;
    }
    SQLEditorController& editor = m_query->editor();
    if (canReplace()) {
        editor.replaceRange(m_context.asFix()->range, sql);
        return true;
    }
    // Only the text's end is read: whether it is blank, and how it ends.
    const qsizetype end = editor.textLength();
    if (hasCurrentSQL()) {
        const QString last = editor.textBetween({end - 2, end});
        const QString separator = last == QStringLiteral("\n\n") ? QString()
                                  : last.endsWith(u'\n')         ? QStringLiteral("\n")
                                                                 : QStringLiteral("\n\n");
        editor.replaceRange({end, end}, separator + sql);
        const qsizetype from = end + separator.size();
        editor.select({from, from + sql.size()});
        return true;
    }
    editor.replaceRange({0, end}, sql);
    return true;
}

void AssistantModel::run(const QString& sql) {
    if (m_table) {
        if (openQuery) {
            openQuery(sql, true);
        }
        return;
    }
    if (m_query && insert(sql)) {
        m_query->run(false);
    }
}

} // namespace velto
