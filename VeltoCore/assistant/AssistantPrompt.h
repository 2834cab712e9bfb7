#pragma once

// Every word the assistant sends apart from the schema digest: the system prompt for the
// engine, the user message for the task, the section with tables the digest left out, and
// the whole request with the earlier turns replayed in front of the new question.

#include "VeltoCore/assistant/AssistantExchange.h"
#include "VeltoCore/assistant/AssistantTask.h"
#include "VeltoCore/assistant/ClaudeEffort.h"
#include "VeltoCore/assistant/ClaudeMessagesRequest.h"
#include "VeltoCore/assistant/SchemaContext.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QList>
#include <QString>

#include <optional>

namespace velto::AssistantPrompt {

/// Statement texts are cut at this many characters, the plan JSON at planLimit.
inline constexpr qsizetype statementLimit = 24000;
inline constexpr qsizetype planLimit = 80000;

/// One of six fixed texts, by engine: nine lines, no final line feed.
QString system(DatabaseEngine engine);
/// The user-message text of the task.
QString userMessage(const AssistantTask& task, DatabaseEngine engine);
/// The same with the section for tables the digest leaves out, when extraSchema is not empty.
QString userMessage(const AssistantTask& task, const std::optional<QString>& extraSchema,
                    DatabaseEngine engine);
/// The request: the engine's system prompt, the digest (cached), the exchanges with a reply
/// replayed, then the new question (cached).
ClaudeMessagesRequest request(const AssistantTask& task, const SchemaContext& schema,
                              const QList<AssistantExchange>& history,
                              const std::optional<QString>& extraSchema, const QString& model,
                              ClaudeEffort effort);

} // namespace velto::AssistantPrompt
