#pragma once

// A statement runner fed by recorded results: each statement is answered by the first
// reply whose key it contains, or fails with that reply's error. It keeps what it ran.

#include "ClientCore/PGError.h"
#include "VeltoCore/monitor/MonitorRunner.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

namespace velto::test {

struct RecordedReply {
    QString key; ///< a piece of the statement text
    std::optional<PGStatementResult> result;
    std::optional<PGError> error;
};

struct RecordedRunner {
    std::shared_ptr<QList<RecordedReply>> replies = std::make_shared<QList<RecordedReply>>();
    std::shared_ptr<QStringList> ran = std::make_shared<QStringList>();

    void answer(QString key, PGStatementResult result) {
        replies->append({std::move(key), std::move(result), std::nullopt});
    }
    void fail(QString key, PGError error) {
        replies->append({std::move(key), std::nullopt, std::move(error)});
    }

    MonitorRunner runner() const {
        return [replies = replies, ran = ran](QString sql) { return reply(replies, ran, sql); };
    }

private:
    static QCoro::Task<PGStatementResult> reply(std::shared_ptr<QList<RecordedReply>> replies,
                                                std::shared_ptr<QStringList> ran, QString sql) {
        ran->append(sql);
        for (const RecordedReply& r : *replies) {
            if (sql.contains(r.key)) {
                if (r.error) {
                    throw *r.error;
                }
                co_return *r.result;
            }
        }
        throw PGError(PGError::Kind::internal, QStringLiteral("no recorded reply for: ") + sql);
    }
};

} // namespace velto::test
