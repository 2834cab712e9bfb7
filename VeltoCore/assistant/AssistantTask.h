#pragma once

// What the user asked for in one turn, with the material that goes with it.

#include "VeltoCore/assistant/ErrorReport.h"

#include <QHashFunctions>
#include <QString>

#include <optional>
#include <variant>

namespace velto {

struct AssistantTask {
    /// A question about the database; editorSQL when the user included the editor's text.
    struct Ask {
        QString question;
        std::optional<QString> editorSQL;
        bool operator==(const Ask&) const = default;
    };
    /// A question from a table tab: the table's quoted name and the query behind its rows.
    struct AskAboutTable {
        QString question;
        std::optional<QString> table;
        std::optional<QString> query;
        bool operator==(const AskAboutTable&) const = default;
    };
    /// A failed statement to explain and correct; note is the user's words, maybe empty.
    struct FixError {
        QString sql;
        ErrorReport error;
        QString note;
        bool operator==(const FixError&) const = default;
    };
    /// A statement and its EXPLAIN output as JSON.
    struct ExplainPlan {
        QString sql;
        QString planJSON;
        QString note;
        bool operator==(const ExplainPlan&) const = default;
    };

    std::variant<Ask, AskAboutTable, FixError, ExplainPlan> value;

    /// The task's texts joined by single spaces, for the digest's words.
    QString mentionText() const;

    bool operator==(const AssistantTask&) const = default;
};

size_t qHash(const AssistantTask& task, size_t seed = 0);

} // namespace velto
