/*
 * Fills the shared hooks of StatementRun with lambdas that hand its texts and rows to the plan
 * parsers.
 */
#include "Velto/query/PlanReaders.h"

#include "Velto/query/StatementRun.h"
#include "VeltoCore/plans/ExplainParser.h"
#include "VeltoCore/plans/MSSQLPlan.h"
#include "VeltoCore/plans/TextPlans.h"

namespace velto {

namespace {

// A text that is not a plan is simply no plan: the run shows its rows.
template <typename Parse>
std::shared_ptr<const ExplainResult> parsed(Parse&& parse) {
    // The parser arrives as a callable so that it runs inside the try; a std::exception from it
    // becomes a null result.
    try {
        return std::make_shared<const ExplainResult>(parse());
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

void installPlanReaders() {
    StatementRun::PlanReaders& readers = StatementRun::planReaders();
    readers.postgresJSON = [](const QString& text) {
        return parsed([&] { return ExplainParser::parse(text); });
    };
    readers.showPlanXML = [](const QString& text) {
        return parsed([&] { return MSSQLPlan::parse(text); });
    };
    readers.reshape = [](const PGStatementResult& result) {
        // MySQL's parser is asked only when SQLite's returns nothing.
        if (auto sqlite = SQLitePlan::parse(result)) {
            return sqlite;
        }
        return MySQLPlan::parse(result);
    };
}

} // namespace velto
