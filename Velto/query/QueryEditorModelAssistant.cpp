// The query tab's ways into its assistant: a failed run to fix, a plan to explain.

#include "Velto/query/QueryEditorModel.h"

namespace velto {

void QueryEditorModel::askAssistantToFix(const StatementRun& run) {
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

void QueryEditorModel::askAssistantToExplain(const StatementRun& run, const QString& planJSON) {
    m_assistant->present(AssistantModel::Context::explain(run.sql(), planJSON));
}

} // namespace velto
