#pragma once

// What the Redis table tab tests share: commands on a client of their own, and waits on
// the tab's loads, counts, checks and commits.

#include "Velto/table/tests/TableTestSupport.h"

#include "Velto/editing/UndoManager.h"

#include "RedisClient/RedisConnection.h"
#include "RedisClient/RedisSessionConnection.h"
#include "testsupport/Streams.h"

#include <QCoroFuture>

namespace velto::test {

using namespace std::chrono_literals;

/// Column 0 of every row of one command, its arguments bound one each.
inline QStringList run(const std::shared_ptr<DatabaseConnection>& on, const QString& sql,
                       QList<std::optional<QString>> arguments = {}) {
    const PGStatementResult result = wait(on->query(sql, arguments), 30s, "command");
    QStringList out;
    for (int64_t r = 0; r < result.rowCount; ++r) {
        const auto [chunk, at] = result.row(r);
        out.append(chunk->value(at, 0).value_or(QStringLiteral("<null>")));
    }
    return out;
}

inline QStringList column(const TableBrowserModel& model, int c) {
    QStringList out;
    for (int r = 0; r < int(model.result().rowCount); ++r) {
        out.append(loadedValue(model, r, c).value_or(QStringLiteral("<null>")));
    }
    return out;
}

inline std::unique_ptr<TableBrowserModel> openTab(const std::shared_ptr<DatabaseSession>& session,
                                                  const CatalogRelation& relation, int64_t pageSize,
                                                  UndoManager* undo = nullptr) {
    auto model =
        std::make_unique<TableBrowserModel>(session, relation, QList<ColumnFilter>{}, pageSize);
    if (undo) {
        model->setUndoManager(undo);
    }
    model->reload();
    EXPECT_TRUE(awaitLoad(*model));
    EXPECT_EQ(model->status().kind, TableBrowserModel::Status::Kind::loaded)
        << model->status().error.value_or(PGError()).message.toStdString();
    return model;
}

inline void apply(TableBrowserModel& model, QList<ColumnFilter> filters,
                  std::optional<QString> raw = std::nullopt) {
    model.setDraftFilters(std::move(filters));
    model.setUseRawWhere(bool(raw));
    model.setDraftRawWhere(raw.value_or(QString()));
    model.applyFilters();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded)
        << model.status().error.value_or(PGError()).message.toStdString();
}

inline std::optional<int64_t> counted(TableBrowserModel& model) {
    model.countRows();
    EXPECT_TRUE(awaitCount(model));
    return model.exactCount();
}

inline void awaitCommit(QFuture<void> future) {
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(std::move(future)), 30s, "commit");
}

inline void awaitChecks(const TableBrowserModel& model) {
    ASSERT_TRUE(waitUntil([&] { return model.runningChecks() == 0; })) << "value checks";
}

} // namespace velto::test
