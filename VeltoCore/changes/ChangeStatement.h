#pragma once

// One statement of a commit: what change it carries out, the bound statement, the row
// count it must report, for check queries the text of the failure they stand for, and for
// Redis the logical database it writes in.

#include "VeltoCore/changes/BoundStatement.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

struct ChangeStatement {
    /// Which change the statement carries out; points at the failing row after a failed
    /// commit.
    struct Origin {
        enum class Kind { update, remove, insert, structure };
        Kind kind = Kind::update;
        int64_t value = 0; ///< row key (update, remove), inserted-row id, or list position

        static Origin update(int64_t rowKey) { return {Kind::update, rowKey}; }
        /// The origin `delete` (a keyword in C++).
        static Origin remove(int64_t rowKey) { return {Kind::remove, rowKey}; }
        static Origin insert(int64_t id) { return {Kind::insert, id}; }
        static Origin structure(int64_t position) { return {Kind::structure, position}; }
        bool operator==(const Origin&) const = default;
    };

    Origin origin;
    BoundStatement statement;
    std::optional<int64_t> expectedRows; ///< absent: any count is accepted
    std::optional<QString> checkFailure; ///< present: a check query that fails with this text
    /// An insert whose key the server makes, on a server without INSERT … RETURNING: the
    /// AUTO_INCREMENT key column that the reply's insert id fills. An insert that returns
    /// its key columns itself leaves this empty.
    std::optional<QString> insertIDColumn;
    /// Redis: the logical database whose rows it changes, which the commit switches the
    /// connection to and back from; absent: it runs wherever the connection is.
    std::optional<int64_t> database;

    bool operator==(const ChangeStatement&) const = default;
};

inline size_t qHash(const ChangeStatement::Origin& origin, size_t seed = 0) {
    return qHashMulti(seed, static_cast<int>(origin.kind), origin.value);
}

inline size_t qHash(const ChangeStatement& statement, size_t seed = 0) {
    return qHashMulti(
        seed, statement.origin, statement.statement, statement.expectedRows.has_value(),
        statement.expectedRows.value_or(0), statement.checkFailure.has_value(),
        statement.checkFailure.value_or(QString()), statement.insertIDColumn.value_or(QString()),
        statement.database.value_or(-1));
}

} // namespace velto
