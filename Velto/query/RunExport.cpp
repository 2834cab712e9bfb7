#include "Velto/query/RunExport.h"

#include "MongoClient/shell/MongoShell.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/StatementRun.h"
#include "VeltoCore/changes/BoundStatement.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "sql/analysis/StatementClassifier.h"

#include <algorithm>

namespace velto {

bool RunExport::onlyReads(const QString& sql, SQLDialect dialect) {
    if (StatementClassifier::classify(sql, dialect).kind != StatementClassification::Kind::query) {
        return false;
    }
    if (dialect != SQLDialect::mongodb) {
        return true;
    }
    // The classifier reads the text, where "\u0024merge" or '\x24out' is no stage name; the
    // parser decodes them as the request that would be sent.
    try {
        const std::vector<MongoShell::Statement> statements = MongoShell::parse(sql);
        return !statements.empty() &&
               std::none_of(statements.begin(), statements.end(),
                            [](const MongoShell::Statement& s) { return s.request.isWrite; });
    } catch (const MongoShell::ParseError&) {
        return false;
    }
}

std::optional<ExportSheetModel::Source> RunExport::source(const QueryEditorModel& tab,
                                                          const StatementRun& run) {
    using Source = ExportSheetModel::Source;
    if (run.result().columns.isEmpty()) {
        return std::nullopt;
    }
    const SQLDialect dialect = tab.session()->profile().engine().dialect();
    QString sql = run.textToSend();
    if (const auto& bound = run.bound()) {
        sql = BoundStatement{bound->sql, bound->parameters}.inlinedSQL(dialect);
    }
    if (!onlyReads(sql, dialect)) {
        return std::nullopt;
    }
    Source s;
    s.kind = Source::Kind::query;
    for (const PGColumn& c : run.result().columns) {
        s.columns << c.name;
    }
    s.session = tab.session();
    s.baseName = tab.title() + QStringLiteral(" results");
    s.sql = sql;
    // The statement runs again whole; only the result this run shows goes out.
    s.resultSet = run.part() - 1;
    return s;
}

} // namespace velto
