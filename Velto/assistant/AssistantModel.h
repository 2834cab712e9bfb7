#pragma once

// The assistant of one query or table tab: what it was opened for (a failed statement, a
// plan, a free question), the prompt, the conversation, and the request in flight. It builds
// each request from the tab (schema digest, the tab's SQL, earlier answers), streams the
// answer into the last exchange, and places SQL from an answer into the editor or a new
// query tab. A QObject on the main thread; every observable field has a getter and a change
// signal, and an equal write is stored silently (exchanges notify on every write).
//
// Hazards:
// - A request never carries row data: the digest, the question, and at most the tab's SQL.
// - Each request task carries the id of the exchange it made: once stopped, or once that
//   exchange is gone, its late events and its end are dropped, so Stop followed at once by
//   a new question never touches the new exchange.
// - SQL from an answer runs only through the tab's ordinary run path (its destructive-
//   statement confirmation and the read-only guard), never on its own.
// - The owning tab outlives this model; the request task holds the model weakly.

#include "Velto/assistant/AssistantTabs.h"

#include "VeltoCore/assistant/AssistantExchange.h"
#include "VeltoCore/assistant/AssistantSegment.h"
#include "VeltoCore/assistant/AssistantSettings.h"
#include "VeltoCore/assistant/AssistantTask.h"
#include "VeltoCore/assistant/ClaudeMessagesRequest.h"
#include "VeltoCore/assistant/ClaudeStreamEvent.h"
#include "VeltoCore/assistant/ErrorReport.h"
#include "VeltoCore/assistant/MentionScan.h"
#include "VeltoCore/assistant/SchemaContext.h"
#include "VeltoUI/editor/SnapshotWork.h"
#include "sql/TextRange.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace velto {

class AssistantModel : public QObject {
    Q_OBJECT
public:
    /// What the assistant is opened for; compared by every payload field.
    struct Context {
        struct Ask {
            bool operator==(const Ask&) const = default;
        };
        /// A failed statement, its report, where it stood in the editor and the editor's
        /// text there when the assistant was asked.
        struct Fix {
            QString sql;
            ErrorReport error;
            TextRange range;
            QString original;
            bool operator==(const Fix&) const = default;
        };
        /// A statement and its plan as JSON.
        struct Explain {
            QString sql;
            QString plan;
            bool operator==(const Explain&) const = default;
        };
        std::variant<Ask, Fix, Explain> value;

        static Context ask() { return {Ask{}}; }
        static Context fix(QString sql, ErrorReport error, TextRange range, QString original) {
            return {Fix{std::move(sql), std::move(error), range, std::move(original)}};
        }
        static Context explain(QString sql, QString plan) {
            return {Explain{std::move(sql), std::move(plan)}};
        }
        bool isAsk() const { return std::holds_alternative<Ask>(value); }
        const Fix* asFix() const { return std::get_if<Fix>(&value); }
        const Explain* asExplain() const { return std::get_if<Explain>(&value); }
        bool operator==(const Context&) const = default;
    };

    struct Phase {
        enum class Kind { refused, failed, idle, connecting, thinking, answering, done };
        Kind kind = Kind::idle;
        QString message; ///< refused and failed only

        bool isInFlight() const {
            return kind == Kind::connecting || kind == Kind::thinking || kind == Kind::answering;
        }
        bool operator==(const Phase&) const = default;
    };

    struct Usage {
        std::int64_t input = 0;
        std::int64_t cached = 0;
        std::int64_t output = 0;
        bool operator==(const Usage&) const = default;
    };

    /// One question and its answer.
    struct Exchange {
        QUuid id;
        QString question; ///< the trimmed prompt, or the context's default question
        AssistantExchange sent;
        std::optional<QString> carriedSQL;
        bool carriedTable = false;
        /// The answer and its segments, cut as the text arrives: only the open segment is
        /// looked at again (answer() and segments() read it).
        AssistantSegmentParser parser;
        Phase phase{Phase::Kind::connecting, {}};
        std::optional<QString> servedBy;
        bool fellBack = false;
        std::optional<Usage> usage;
        bool truncated = false;

        const QString& answer() const { return parser.text(); }
        QList<AssistantSegment> segments() const { return parser.segments(); }
        /// Done, with at least one text block in the reply; after a fallback only the text
        /// blocks stay.
        std::optional<AssistantExchange> historyEntry() const;
        /// One event of the stream.
        void apply(const ClaudeStreamEvent& event);
    };

    /// Cut at this many characters of digest.
    static constexpr std::int64_t schemaBudget = 120000;

    /// settings: AssistantModel::sharedSettings() when null.
    explicit AssistantModel(AssistantSettings* settings = nullptr, QObject* parent = nullptr);
    ~AssistantModel() override;

    /// The settings every assistant (and the settings window) shares:
    /// AssistantSettings::shared(), which useSharedSettings replaces.
    static AssistantSettings& sharedSettings();
    /// Main thread, before the first tab opens (launch options, tests); null restores.
    static void useSharedSettings(AssistantSettings* settings);
    /// At launch: an overridden service address gets settings of its own, with the stored
    /// key only when the address is a loopback one (else no key, so nothing is sent).
    static void useLaunchAddress(const std::optional<QUrl>& address);

    // ---- The owning tab (one of the two), held for the model's life ----
    AssistantQueryTab* query() const { return m_query; }
    AssistantTableTab* table() const { return m_table; }
    /// Also follows the tab's session: each catalog it publishes raises schemaChanged.
    void setQuery(AssistantQueryTab* tab);
    void setTable(AssistantTableTab* tab);
    /// Table tabs: opens the SQL in a new query tab, running it (with the user's word) when
    /// the flag is set. Holds the workspace weakly.
    std::function<void(const QString&, bool)> openQuery;
    /// Retires the assistant's tip; the workspace installs it.
    std::function<void()> tipActedOn;

    // ---- Observable ----
    bool isPresented() const { return m_isPresented; }
    void setPresented(bool presented);
    const Context& context() const { return m_context; }
    const QString& prompt() const { return m_prompt; }
    void setPrompt(const QString& prompt);
    bool includeEditor() const { return m_includeEditor; }
    void setIncludeEditor(bool include);
    bool showPayload() const { return m_showPayload; }
    void setShowPayload(bool show);
    std::int64_t focusRequest() const { return m_focusRequest; }
    const QList<Exchange>& exchanges() const { return m_exchanges; }
    const std::optional<SchemaContext>& conversationSchema() const { return m_conversationSchema; }
    AssistantSettings& settings() const { return *m_settings; }
    /// A request task is stored (the latest one, until stop or the next send).
    bool hasTask() const { return bool(m_task); }

    // ---- Operations ----
    /// Opens the panel: a new fix or explain context starts a new conversation; ask keeps
    /// whatever is there.
    void present(const Context& context);
    /// The toolbar's and the menu's toggle: hides a shown panel (a running answer goes on),
    /// else presents an ask context.
    void toggle();
    /// Asks the prompt as a new exchange; nothing unless canSend.
    void send();
    /// Cancels the request; the in-flight exchange becomes done (with text) or idle.
    void stop();
    /// Stops, and starts over in an ask context with nothing in it.
    void newConversation();
    /// Asks a failed last question again.
    void retry();
    /// Puts SQL from an answer into the editor (replacing the fix statement while it still
    /// stands there), or opens it in a new query tab from a table tab. False when nothing
    /// could take it.
    bool insert(const QString& sql);
    /// insert(), then runs the statement just placed through the tab's run path; a table
    /// tab opens it in a new query tab that runs it once the user agrees.
    void run(const QString& sql);

    // ---- Computed at every read ----
    QString title() const;
    /// What Send would send, in one line. Reads the editor's text in windows only: the names
    /// it mentions come from a worker for a long text (the last ones found until then; then
    /// schemaChanged), and the editor's SQL is read as far as a request carries it.
    QString summary() const;
    /// Whether there is a request to preview: the schema is there.
    bool canPreview() const;
    bool canSend() const;
    bool hasHistory() const { return !history().isEmpty(); }
    bool isInFlight() const;
    std::optional<QString> currentSQL() const;
    /// Whether currentSQL has a value, without making the editor's whole text.
    bool hasCurrentSQL() const;
    bool canReplace() const;
    QString payloadText() const;
    std::shared_ptr<DatabaseSession> session() const;
    std::optional<QString> lastCarriedSQL() const;
    bool tableCarried() const;
    std::optional<QString> sqlToCarry() const;
    /// The task Send would send, with the editor's whole text.
    AssistantTask nextTask() const;
    /// The digest Send would send, its words from the text as it is now.
    std::optional<SchemaContext> schemaContext() const;
    QList<AssistantExchange> history() const;
    /// The request Send would send, with the editor's whole text.
    std::optional<ClaudeMessagesRequest> nextRequest() const;

    /// "Fix this error", "Explain this plan", "Ask about this database".
    static QString defaultQuestion(const Context& context);
    /// "Claude declined to answer this request", " (category)" when given, ". Try
    /// rephrasing it."
    static QString refusalMessage(const ClaudeStop& stop);

signals:
    void isPresentedChanged();
    void contextChanged();
    void promptChanged();
    void includeEditorChanged();
    void showPayloadChanged();
    void focusRequestChanged();
    void exchangesChanged();
    void taskChanged();
    /// The session published a catalog, or the names the editor's text mentions were found:
    /// the digest, nextRequest, canSend and summary may read differently ("Waiting for the
    /// schema to load…" no longer holds).
    void schemaChanged();

private:
    struct Request;
    struct SchemaCache {
        std::int64_t generation = 0;
        QSet<QString> focus;
        SchemaContext context;
    };
    friend struct AssistantRequestTask;

    /// The task with `editorSQL` as the editor's part of an ask from a query tab.
    AssistantTask taskCarrying(std::optional<QString> editorSQL) const;
    /// The editor's SQL as far as a request carries it (its first characters up to
    /// AssistantPrompt::statementLimit and a few more), when an ask would carry it; read in
    /// windows, never whole.
    std::optional<QString> editorSQLAsCarried() const;
    /// The names of relations the editor's text mentions (MentionScan): at once for a short
    /// text or when `exact`, else what a worker last found (and a worker asked for the text
    /// as it is now).
    QSet<QString> editorMentions(bool exact) const;
    /// The digest's words: those of the task's own texts, and the editor's mentions when an
    /// ask carries its SQL.
    QSet<QString> focusWords(bool exact, bool carriesEditor) const;
    std::optional<SchemaContext> schemaContext(const QSet<QString>& focus) const;
    std::optional<ClaudeMessagesRequest> request(const AssistantTask& task,
                                                 const SchemaContext& schema,
                                                 const QSet<QString>& focus) const;

    void setContext(Context context);
    void requestFocus();
    void setTask(std::shared_ptr<Request> task);
    Exchange* exchange(const QUuid& id);
    void exchangeEdited();

    AssistantSettings* m_settings;
    /// Follows the catalog of the owning tab's session.
    void followSession();

    AssistantQueryTab* m_query = nullptr;
    AssistantTableTab* m_table = nullptr;
    QMetaObject::Connection m_catalogWatch;
    bool m_isPresented = false;
    Context m_context = Context::ask();
    QString m_prompt;
    bool m_includeEditor = true;
    bool m_showPayload = false;
    std::int64_t m_focusRequest = 0;
    QList<Exchange> m_exchanges;
    std::optional<SchemaContext> m_conversationSchema;
    std::shared_ptr<Request> m_task;
    mutable std::optional<SchemaCache> m_schemaCache;
    mutable SchemaBlockCache m_blockCache;
    /// The scan of one catalog generation, copied for each text.
    mutable std::optional<std::pair<std::int64_t, MentionScan>> m_scan;
    mutable SnapshotWork<QSet<QString>> m_mentions;
};

} // namespace velto
