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

/// The loaded row whose key cell is `key` and whose value cell is `value`; -1 when none is.
inline int rowWith(const TableBrowserModel& model, const QString& key,
                   std::optional<QString> value = std::nullopt) {
    for (int r = 0; r < int(model.result().rowCount); ++r) {
        if (loadedValue(model, r, 0) == key && (!value || loadedValue(model, r, 4) == value)) {
            return r;
        }
    }
    return -1;
}

/// A key list of `schema` (on `other`'s database) holding a key whose name isn't UTF-8,
/// k\xff\xfe = v1, its twin literally named as it is shown = t, a set {\xfe, x} and a
/// hash with a field f\xff: neither key takes an edit or a delete, and the twin is left
/// alone; the set and the hash take no value edit, with that reason, and the set is
/// deleted by a plain DEL.
inline void refusesWhatIsShownEscaped(const std::shared_ptr<DatabaseSession>& session,
                                      const std::shared_ptr<DatabaseConnection>& other,
                                      const QString& schema, const QString& prefix) {
    const QString binaryKey = prefix + QStringLiteral(":k\\xff\\xfe");
    const QString shown = u'"' + binaryKey + u'"';
    const QString set = prefix + QStringLiteral(":s");
    const QString hash = prefix + QStringLiteral(":h");
    run(other, QStringLiteral("SET ") + shown + QStringLiteral(" v1"));
    run(other, "SET $1 t", {shown});
    run(other, QStringLiteral("SADD ") + set + QStringLiteral(" \"\\xfe\" x"));
    run(other, QStringLiteral("HSET ") + hash + QStringLiteral(" ok 1 \"f\\xff\" 2"));
    ASSERT_EQ(run(other, QStringLiteral("STRLEN ") + shown), QStringList{"2"});

    const CatalogRelation relation = reloadAndFind(*session, schema, prefix + QStringLiteral(":*"));
    UndoManager undo;
    auto model = openTab(session, relation, 100, &undo);
    // The twin's name begins with the quote: a raw pattern takes both.
    apply(*model, {}, QStringLiteral("*") + prefix + QStringLiteral(":*"));
    ASSERT_EQ(model->result().rowCount, 4);
    ASSERT_EQ(model->editBlockReason(), std::nullopt);
    const QString keyReason = QString::fromUtf8(
        "“key” is shown escaped, as a name that isn’t UTF-8 text is, and such keys are browsed "
        "but not edited: change it in a query tab.");
    for (const char* value : {"v1", "t"}) {
        SCOPED_TRACE(value);
        const int row = rowWith(*model, shown, QString::fromUtf8(value));
        ASSERT_GE(row, 0);
        for (int c : {0, 2, 4}) {
            SCOPED_TRACE(c);
            EXPECT_EQ(model->beginCellEdit(GridPosition{row, c}), std::nullopt);
            EXPECT_EQ(model->editRefusal(), keyReason);
        }
        model->setCellText(row, 4, QStringLiteral("v2"));
        model->setCellsToNull({{row, 2}});
        model->deleteRows(GridIndexSet::of({row}));
        EXPECT_EQ(model->editRefusal(), keyReason);
        EXPECT_TRUE(model->changes().isEmpty()) << "nothing is queued";
    }
    const QString memberReason = QString::fromUtf8(
        "“value” holds bytes that aren’t UTF-8 text (shown escaped), which can’t be written "
        "back from here: change it in a query tab.");
    const int setRow = rowWith(*model, set);
    const int hashRow = rowWith(*model, hash);
    ASSERT_GE(setRow, 0);
    ASSERT_GE(hashRow, 0);
    EXPECT_EQ(loadedValue(*model, setRow, 4), QStringLiteral(R"(["\"\\xfe\"","x"])"));
    for (const int row : {setRow, hashRow}) {
        EXPECT_EQ(model->beginCellEdit(GridPosition{row, 4}), std::nullopt);
        EXPECT_EQ(model->editRefusal(), memberReason);
        model->setCellText(row, 4, QStringLiteral(R"(["\"\\xfe\"","x","y"])"));
        EXPECT_TRUE(model->changes().isEmpty()) << "nothing is queued";
    }
    // A TTL is no comparison of members: it commits.
    model->setCellText(hashRow, 2, QStringLiteral("600"));
    // The set can't be compared member by member: its deletion is a plain DEL.
    model->deleteRows(GridIndexSet::of({setRow}));
    awaitChecks(*model);
    awaitCommit(model->commit());
    ASSERT_FALSE(model->commitFailure()) << model->commitFailure()->message().toStdString();
    EXPECT_EQ(run(other, "EXISTS $1", {set}), QStringList{"0"});
    EXPECT_GT(run(other, "TTL $1", {hash}).value(0).toInt(), 500);
    EXPECT_EQ(run(other, QStringLiteral("GET ") + shown), QStringList{"v1"});
    EXPECT_EQ(run(other, "GET $1", {shown}), QStringList{"t"});
    model.reset();
    run(other, QStringLiteral("DEL ") + shown);
    run(other, "DEL $1", {shown});
    run(other, "DEL $1", {hash});
}

} // namespace velto::test
