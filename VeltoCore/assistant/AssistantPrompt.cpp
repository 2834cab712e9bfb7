/*
 * Turns a task, a schema digest and the earlier turns into one model request. request() puts the
 * engine's system prompt first, the digest second, then the replayed turns, and last the new
 * question as worded by userMessage(). The texts lean on that order: the system prompt says the
 * schema "follows", and extra tables are introduced as left out of the schema "above". Nothing is
 * kept between calls, so equal arguments give equal text.
 */
#include "VeltoCore/assistant/AssistantPrompt.h"

#include "VeltoCore/assistant/CharacterCount.h"

namespace velto::AssistantPrompt {

namespace {

// Shared by the PostgreSQL, MySQL and SQLite prompts. The tag has an effect in the panel:
// AssistantSegment::isRunnable() goes by a block's tag, so a tag that a prompt here asks for has
// to be in that function's set.
const QString kFenceRule = QStringLiteral(
    "- Put each runnable statement in its own ```sql fenced block. The user can insert or run "
    "a block with one click, so keep explanations outside the blocks.");
// For PostgreSQL, MySQL and SQL Server, which have TRUNCATE; SQLite gets its own wording without
// it.
const QString kPreferRule = QStringLiteral(
    "- Prefer one statement that answers the request. For changes to data, say what will "
    "change; don't write DROP, TRUNCATE, or UPDATE/DELETE without a WHERE clause unless the "
    "user asked for exactly that.");
const QString kMissingRule = QStringLiteral(
    "- If the schema lacks something the request needs, say what is missing in a sentence and "
    "give your best attempt with the assumption stated.");
const QString kClosing = QStringLiteral(
    "Keep explanations short and concrete. The answer appears in a narrow side panel.");

QString nineLines(const QString& l1, const QString& l3, const QString& l4, const QString& l5,
                  const QString& l6, const QString& l7) {
    return QStringList{l1, QString(), l3, l4, l5, l6, l7, QString(), kClosing}.join(u'\n');
}

// The marker begins with a line feed, so it stands on its own line below the cut statement, inside
// the fence that the caller opens and closes.
QString statementText(const QString& text) {
    return CharacterCount::cut(text, statementLimit, u"\n… (clipped)");
}

// Without a default case, a compiler with switch warnings on can point out a new engine that has
// no name here. The last return serves values outside the enumeration.
QString engineName(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::postgres:
        return QStringLiteral("PostgreSQL");
    case DatabaseEngine::mysql:
        return QStringLiteral("MySQL");
    case DatabaseEngine::sqlite:
        return QStringLiteral("SQLite");
    case DatabaseEngine::mongodb:
        return QStringLiteral("MongoDB");
    case DatabaseEngine::mssql:
        return QStringLiteral("SQL Server");
    case DatabaseEngine::redis:
        return QStringLiteral("Redis");
    }
    return QStringLiteral("PostgreSQL");
}

// Absent fields leave no line behind. Each added part starts with its line feed instead of ending
// with one, so the block has no final line feed of its own and the caller supplies the one before
// the closing fence. The message "no such column" with just a position of 8 gives "ERROR: no such
// column" and "POSITION: character 8 of the statement".
QString errorBlock(const ErrorReport& report) {
    QString block = QStringLiteral("ERROR: ") + report.message;
    if (report.detail) {
        block += QStringLiteral("\nDETAIL: ") + *report.detail;
    }
    if (report.hint) {
        block += QStringLiteral("\nHINT: ") + *report.hint;
    }
    if (report.context) {
        block += QStringLiteral("\nCONTEXT: ") + *report.context;
    }
    if (report.sqlState) {
        block += QStringLiteral("\nSQLSTATE: ") + *report.sqlState;
    }
    // Passed on as it came. userMessage() quotes the failed SQL untrimmed, so a position counted
    // from its first character still points at the same place; trimming leading space there would
    // shift it.
    if (report.position) {
        block += QStringLiteral("\nPOSITION: character ") + QString::number(*report.position) +
                 QStringLiteral(" of the statement");
    }
    return block;
}

} // namespace

// Depends on the engine alone; product and version are left to the digest, which several texts
// call the header. This first block therefore stays identical between requests for one engine, as
// caching by prefix needs.
QString system(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::postgres:
        return nineLines(
            QStringLiteral("You are the SQL assistant inside Velto, a PostgreSQL client for Linux. "
                           "The user is a developer working against the PostgreSQL database whose "
                           "schema follows. You see the schema only, never the data, so don't "
                           "claim to know what the rows contain."),
            QStringLiteral("When you write SQL:"),
            QStringLiteral("- Write PostgreSQL for the server version shown, using the tables, "
                           "columns and types in the schema. Qualify names only where the "
                           "search_path wouldn't resolve them."),
            kFenceRule, kPreferRule, kMissingRule);
    case DatabaseEngine::mysql:
        return nineLines(
            QStringLiteral("You are the SQL assistant inside Velto, a database client for Linux. "
                           "The user is a developer working against the MySQL or MariaDB server "
                           "(the header says which, and its version) whose schema follows; each "
                           "database there is a schema. You see the schema only, never the data, "
                           "so don't claim to know what the rows contain."),
            QStringLiteral("When you write SQL:"),
            QStringLiteral("- Write MySQL SQL for the server and version shown, using the tables, "
                           "columns and types in the schema. Quote names with backticks only "
                           "where needed; qualify tables with their database only when it isn't "
                           "the current one. MySQL has no ILIKE, no :: casts (use CAST), no "
                           "RETURNING (but MariaDB has it), and LIMIT comes last."),
            kFenceRule, kPreferRule, kMissingRule);
    // SQLite has no TRUNCATE statement, so the rule on data changes is written out here; the other
    // two shared rules apply unchanged.
    case DatabaseEngine::sqlite:
        return nineLines(
            QStringLiteral("You are the SQL assistant inside Velto, a database client for Linux. "
                           "The user is a developer working in the SQLite database file whose "
                           "schema follows. You see the schema only, never the data, so don't "
                           "claim to know what the rows contain."),
            QStringLiteral("When you write SQL:"),
            QStringLiteral("- Write SQLite SQL for the version shown, using the tables, columns "
                           "and types in the schema. SQLite has no schemas to qualify names with "
                           "(beyond attached databases), no ILIKE (its LIKE ignores ASCII case), "
                           "no :: casts (use CAST), and dates are text or numbers handled with "
                           "date(), datetime(), strftime() and unixepoch()."),
            kFenceRule,
            QStringLiteral("- Prefer one statement that answers the request. For changes to "
                           "data, say what will change; don't write DROP, or UPDATE/DELETE "
                           "without a WHERE clause unless the user asked for exactly that."),
            kMissingRule);
    // The shared rules speak of SQL statements and a schema, so none is used here. The js tag is
    // among those isRunnable() accepts.
    case DatabaseEngine::mongodb:
        return nineLines(
            QStringLiteral("You are the query assistant inside Velto, a database client for "
                           "Linux. The user is a developer working against the MongoDB server "
                           "(its version is in the header) whose databases and collections "
                           "follow, each with the fields Velto saw in a sample of its documents "
                           "and their BSON types. You see that sample's shape only, never the "
                           "data, so don't claim to know what the documents contain."),
            QStringLiteral("When you write queries:"),
            QStringLiteral("- Write mongosh commands: db.<collection>.find(filter, "
                           "projection).sort(…).limit(…), aggregate([…]), countDocuments, "
                           "distinct, insertOne/insertMany, updateOne/updateMany with $ "
                           "operators, replaceOne, deleteOne/deleteMany, createIndex. Use "
                           "db.getSiblingDB('name') only for a database other than the current "
                           "one, and db.getCollection('name') for names that aren't plain "
                           "identifiers. Write values as mongosh does: ObjectId('…'), "
                           "ISODate('…'), Decimal128('…'), Long('…'). Velto runs these commands, "
                           "not JavaScript: no variables, functions, loops or printjson."),
            QStringLiteral("- Put each runnable command in its own ```js fenced block. The user "
                           "can insert or run a block with one click, so keep explanations "
                           "outside the blocks."),
            QStringLiteral("- Prefer one command that answers the request. For changes to data, "
                           "say what will change; don't write drop(), dropDatabase(), or "
                           "updateMany/deleteMany with an empty filter unless the user asked for "
                           "exactly that."),
            QStringLiteral("- If the sample lacks something the request needs, say what is "
                           "missing in a sentence and give your best attempt with the assumption "
                           "stated."));
    // T-SQL wants statements such as CREATE VIEW alone in their batch, so this fence rule asks for
    // GO lines between them and takes the place of kFenceRule.
    case DatabaseEngine::mssql:
        return nineLines(
            QStringLiteral("You are the SQL assistant inside Velto, a database client for Linux. "
                           "The user is a developer working against the SQL Server or Azure SQL "
                           "database (the header says which, and its version) whose schema "
                           "follows. You see the schema only, never the data, so don't claim to "
                           "know what the rows contain."),
            QStringLiteral("When you write SQL:"),
            QStringLiteral("- Write T-SQL for the server and version shown, using the tables, "
                           "columns and types in the schema. Qualify tables with their schema "
                           "(dbo.users). Bracket names only where needed. T-SQL has TOP or "
                           "OFFSET … FETCH (which needs ORDER BY) rather than LIMIT, no ILIKE "
                           "(LIKE follows the column's collation, usually case-insensitive), N'' "
                           "for Unicode strings, OUTPUT instead of RETURNING, and STRING_AGG, IIF "
                           "and TRY_CAST."),
            QStringLiteral("- Put each runnable batch in its own ```sql fenced block. The user can "
                           "insert or run a block with one click, so keep explanations outside "
                           "the blocks. Velto sends a block as one batch: separate statements "
                           "that must be batches of their own (CREATE PROCEDURE, CREATE VIEW…) "
                           "with a GO line."),
            kPreferRule, kMissingRule);
    case DatabaseEngine::redis:
        return nineLines(
            QStringLiteral("You are the assistant inside Velto, a database client for Linux. The "
                           "user is a developer working against the Redis or Valkey server (the "
                           "header says which, and its version) whose databases follow, each with "
                           "the key namespaces Velto saw in a sample of its keys and, for "
                           "namespaces of hashes, their fields. You see that shape only, never "
                           "the values, so don't claim to know what they contain."),
            QStringLiteral("When you write commands:"),
            QStringLiteral("- Write Redis commands as redis-cli takes them, one a line: GET, "
                           "HGETALL, SCAN 0 MATCH user:* COUNT 100, ZRANGE … WITHSCORES, XRANGE, "
                           "and the writes. Quote arguments with spaces in double quotes. Prefer "
                           "SCAN to KEYS, which blocks the server on a large database. Velto runs "
                           "commands, not scripts in a shell: no pipes or variables (EVAL is fine "
                           "for Lua)."),
            QStringLiteral("- Put the commands in a ```redis fenced block. The user can insert or "
                           "run a block with one click, so keep explanations outside the "
                           "blocks."),
            QStringLiteral("- For changes, say what will change; don't write FLUSHDB, FLUSHALL or "
                           "DEL of many keys unless the user asked for exactly that."),
            QStringLiteral("- If the shape lacks something the request needs, say what is missing "
                           "in a sentence and give your best attempt with the assumption "
                           "stated."));
    }
    // Reached only by a value outside the enumeration, as each case returns. The prompt is then
    // empty, whereas engineName() falls back to a name.
    return QString();
}

// Tests the alternatives in turn and returns from the one the task holds. The engine matters only
// for a failed statement, where it names who reported the error.
QString userMessage(const AssistantTask& task, DatabaseEngine engine) {
    if (const auto* ask = std::get_if<AssistantTask::Ask>(&task.value)) {
        QString text = ask->question.trimmed();
        // Trimming before the test keeps an editor with nothing but spaces or line feeds from
        // adding an empty fenced block.
        if (ask->editorSQL && !ask->editorSQL->trimmed().isEmpty()) {
            text += QStringLiteral("\n\nMy editor currently contains:\n```sql\n") +
                    statementText(ask->editorSQL->trimmed()) + QStringLiteral("\n```");
        }
        return text;
    }
    if (const auto* table = std::get_if<AssistantTask::AskAboutTable>(&task.value)) {
        QStringList paragraphs;
        if (table->query && !table->query->trimmed().isEmpty()) {
            paragraphs << QStringLiteral("I'm looking at ") +
                              (table->table ? QStringLiteral("the table ") + *table->table
                                            : QStringLiteral("the table")) +
                              QStringLiteral(", showing:\n```sql\n") +
                              statementText(table->query->trimmed()) + QStringLiteral("\n```");
        } else if (table->table) {
            paragraphs << QStringLiteral("I'm looking at the table ") + *table->table + u'.';
        }
        paragraphs << table->question.trimmed();
        return paragraphs.join(QStringLiteral("\n\n"));
    }
    if (const auto* fix = std::get_if<AssistantTask::FixError>(&task.value)) {
        QString text = QStringLiteral("This statement failed:\n```sql\n") +
                       statementText(fix->sql) + QStringLiteral("\n```\n") + engineName(engine) +
                       QStringLiteral(" reported:\n```\n") + errorBlock(fix->error) +
                       QStringLiteral("\n```\nExplain the cause in a sentence or two, then give "
                                      "the corrected statement.");
        if (!fix->note.isEmpty()) {
            text += QStringLiteral("\n\n") + fix->note;
        }
        return text;
    }
    // The last alternative is taken untested: std::get throws std::bad_variant_access if the task
    // holds another one, so a new kind of task needs its own branch above.
    const auto& plan = std::get<AssistantTask::ExplainPlan>(task.value);
    // Statement and plan are cut separately, so a plan of 200000 characters is clipped at 80000
    // and takes nothing from the statement's 24000.
    QString text =
        QStringLiteral("Here is a statement and its plan from EXPLAIN (FORMAT JSON):\n```sql\n") +
        statementText(plan.sql) + QStringLiteral("\n```\n```json\n") +
        CharacterCount::cut(plan.planJSON, planLimit, u"\n… (clipped)") +
        QStringLiteral("\n```\nExplain where the time goes and what would concretely make it "
                       "faster (indexes, rewrites, statistics, settings). Refer to plan nodes by "
                       "type and relation. If it's already efficient, say so.");
    if (!plan.note.isEmpty()) {
        text += QStringLiteral("\n\n") + plan.note;
    }
    return text;
}

QString userMessage(const AssistantTask& task, const std::optional<QString>& extraSchema,
                    DatabaseEngine engine) {
    QString text = userMessage(task, engine);
    if (extraSchema && !extraSchema->isEmpty()) {
        // No line feed is added before the closing fence, so extraSchema has to end with one for
        // the fence to start a line. An empty text counts as absent, or the heading would
        // introduce nothing.
        text += QStringLiteral("\n\nSchema of tables mentioned here that the schema above leaves "
                               "out:\n```sql\n") +
                *extraSchema + QStringLiteral("```");
    }
    return text;
}

// The true flags set the two cache marks. The Claude API caches the prefix up to a marked block,
// so the mark on the digest covers the system prompt too, and the one on the new question covers
// the whole conversation. A hit needs identical text from the start: changing something early
// loses what was cached behind it.
ClaudeMessagesRequest request(const AssistantTask& task, const SchemaContext& schema,
                              const QList<AssistantExchange>& history,
                              const std::optional<QString>& extraSchema, const QString& model,
                              ClaudeEffort effort) {
    using Request = ClaudeMessagesRequest;
    // As with the extra tables, schema.text must bring its own final line feed for the closing tag
    // to stand on a separate line.
    QList<Request::SystemBlock> systemBlocks{
        Request::SystemBlock(system(schema.engine), false),
        Request::SystemBlock(
            QStringLiteral("<schema>\n") + schema.text + QStringLiteral("</schema>"), true)};
    QList<Request::Message> messages;
    for (const AssistantExchange& exchange : history) {
        // An exchange without a reply is dropped together with its question, so user and assistant
        // messages keep alternating. Three exchanges, the second without a reply, give four
        // replayed messages, and five with the new question.
        if (exchange.reply.isEmpty()) {
            continue;
        }
        // Replayed as stored, not rebuilt from a task, so it matches the cached prefix only if the
        // exchange holds the very text that was sent.
        messages << Request::Message(QStringLiteral("user"), exchange.userMessage, false);
        QList<Request::ContentBlock> reply;
        for (const ClaudeContentBlock& block : exchange.reply) {
            reply << Request::ContentBlock(block, false);
        }
        messages << Request::Message(QStringLiteral("assistant"), std::move(reply));
    }
    // The engine comes from the schema, as for the system prompt, so both texts speak of the same
    // kind of server.
    messages << Request::Message(QStringLiteral("user"),
                                 userMessage(task, extraSchema, schema.engine), true);
    return Request(model, 64000, std::move(systemBlocks), std::move(messages), effort);
}

} // namespace velto::AssistantPrompt
