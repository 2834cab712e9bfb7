/*
 * Flattens a task into one string for matching words, and hashes it so that equal tasks hash
 * alike. Both functions test the variant's alternatives in turn and leave ExplainPlan to a plain
 * std::get, so a new alternative needs its own branch in each.
 */
#include "VeltoCore/assistant/AssistantTask.h"

namespace velto {

QString AssistantTask::mentionText() const {
    const QChar space(u' ');
    if (const auto* ask = std::get_if<Ask>(&value)) {
        // An absent part still gets its space: the question "why" without SQL gives "why ".
        return ask->question + space + ask->editorSQL.value_or(QString());
    }
    if (const auto* table = std::get_if<AskAboutTable>(&value)) {
        return table->question + space + table->table.value_or(QString()) + space +
               table->query.value_or(QString());
    }
    if (const auto* fix = std::get_if<FixError>(&value)) {
        return fix->sql + space + fix->error.message + space + fix->note;
    }
    const auto& plan = std::get<ExplainPlan>(value);
    return plan.sql + space + plan.planJSON;
}

namespace {

// The 1 or 0 keeps an absent text apart from an empty one, as operator== does.
size_t hashOptional(size_t seed, const std::optional<QString>& text) {
    return text ? qHashMulti(seed, 1, *text) : qHashMulti(seed, 0);
}

} // namespace

size_t qHash(const AssistantTask& task, size_t seed) {
    // With the index mixed in, the same question asked as Ask and as AskAboutTable hashes
    // differently.
    seed = qHashMulti(seed, int(task.value.index()));
    if (const auto* ask = std::get_if<AssistantTask::Ask>(&task.value)) {
        return hashOptional(qHashMulti(seed, ask->question), ask->editorSQL);
    }
    if (const auto* table = std::get_if<AssistantTask::AskAboutTable>(&task.value)) {
        seed = hashOptional(qHashMulti(seed, table->question), table->table);
        return hashOptional(seed, table->query);
    }
    if (const auto* fix = std::get_if<AssistantTask::FixError>(&task.value)) {
        return qHashMulti(seed, fix->sql, qHash(fix->error), fix->note);
    }
    const auto& plan = std::get<AssistantTask::ExplainPlan>(task.value);
    return qHashMulti(seed, plan.sql, plan.planJSON, plan.note);
}

} // namespace velto
