#pragma once

// Helpers for tests against real temporary SQLite files.

#include "SQLiteClient/SQLiteConnection.h"

#include "testsupport/RunTask.h"
#include "testsupport/Streams.h"

#include <QCoroFuture>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace velto::test {

using namespace std::chrono_literals;

/// A fresh folder with a database file path in it.
class SQLiteTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::vector<std::shared_ptr<SQLiteConnection>> opened;

    // A connection's queue may still hold the last reference for a moment after the
    // test let go; wait for it here, or the process ends before the handle is closed.
    void TearDown() override {
        for (auto& c : opened) {
            for (int i = 0; i < 1000 && c.use_count() > 1; ++i) {
                spinFor(5ms);
            }
        }
        opened.clear();
    }
    QString path(const QString& name = QStringLiteral("test.sqlite")) const {
        return dir.filePath(name);
    }
    std::shared_ptr<SQLiteConnection> open(const QString& file, bool readOnly = false,
                                           bool create = true,
                                           const QString& label = QStringLiteral("test")) {
        auto c = wait(SQLiteConnection::open(file, readOnly, create, label), 15s, "open");
        opened.push_back(c);
        return c;
    }
    std::shared_ptr<SQLiteConnection> openFresh() { return open(path()); }
    /// The error that opening gives.
    PGError openError(const QString& file, bool readOnly = false, bool create = false) {
        try {
            open(file, readOnly, create);
        } catch (const PGError& error) {
            return error;
        }
        ADD_FAILURE() << "opening " << file.toStdString() << " did not fail";
        return {};
    }
    QList<PGStatementResult> all(const std::shared_ptr<DatabaseConnection>& c, const QString& sql,
                                 const StatementParameters& parameters = std::nullopt) {
        return wait(c->queryAll(sql, parameters), 20s, "queryAll");
    }
    PGStatementResult one(const std::shared_ptr<DatabaseConnection>& c, const QString& sql,
                          const StatementParameters& parameters = std::nullopt) {
        return wait(c->query(sql, parameters), 20s, "query");
    }
    /// The first cell of the last statement's result.
    std::optional<QString> scalar(const std::shared_ptr<DatabaseConnection>& c,
                                  const QString& sql) {
        const PGStatementResult r = one(c, sql);
        if (r.rowCount == 0) {
            return std::nullopt;
        }
        return r.chunks.first()->value(0, 0);
    }
    PGError failure(const std::shared_ptr<DatabaseConnection>& c, const QString& sql,
                    const StatementParameters& parameters = std::nullopt) {
        try {
            all(c, sql, parameters);
        } catch (const PGError& error) {
            return error;
        }
        ADD_FAILURE() << "statement did not fail: " << sql.toStdString();
        return {};
    }
};

} // namespace velto::test
