// The query tab's ways into its assistant: a failed run to fix, a plan to explain.

#include "Velto/query/QueryEditorModel.h"

namespace velto {

void QueryEditorModel::askAssistantAboutError(const StatementRun& run) {
    const std::optional<PGError> error = run.status().error;
    if (!error) {
        return;
    }
    const TextRange range = run.editorRange();
    const QString text = m_editor->text();
    const QString original = range.lower >= 0 && range.upper <= text.size()
                                 ? text.mid(range.lower, range.length())
                                 : QString();
    m_assistant->present(AssistantModel::Context::fix(
        run.sql(), ErrorReport(*error, m_session->profile().engine()), range, original));
}

void QueryEditorModel::askAssistantAboutPlan(const StatementRun& run) {
    if (!run.plan()) {
        return;
    }
    m_assistant->present(
        AssistantModel::Context::explain(run.sql(), run.valueText(0, 0).value_or(QString())));
}

} // namespace velto
