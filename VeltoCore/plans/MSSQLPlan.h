#pragma once

// Reads a SQL Server showplan (ShowPlanXML, estimated or with run-time counters) into the
// plan model. Stateless; any thread.

#include "VeltoCore/plans/PlanNode.h"

#include <QString>

#include <exception>

namespace velto::MSSQLPlan {

/// The text is no showplan with a query plan (or no well-formed XML).
struct ParseError : std::exception {
    const char* what() const noexcept override;
    /// "This isn’t a SQL Server showplan."
    static QString message();
};

/// True when `text` begins with "<ShowPlanXML" (plain, case-sensitive prefix test).
bool isShowplan(const QString& text);

/// The plan of the first statement that has one, with exclusive times computed. Documents
/// larger or deeper than any showplan are refused with ParseError.
ExplainResult parse(const QString& text);

} // namespace velto::MSSQLPlan
