#pragma once

#include "ClientCore/PGColumn.h"
#include "ClientCore/PGCommandResult.h"
#include "ClientCore/PGNotice.h"
#include "ClientCore/PGResult.h"

#include <QList>

#include <variant>

namespace velto {

/// One event of a statement stream. Per statement: at most one `columns` before its
/// rows, zero or more `rows`, then exactly one `completed`; notices come between any of
/// them and belong to no statement.
struct QueryEvent {
    struct Columns {
        QList<PGColumn> columns;
        bool operator==(const Columns&) const = default;
    };
    struct Rows {
        PGResultRef result; ///< One chunk; shared, not copied.
        bool operator==(const Rows&) const = default;
    };
    struct Completed {
        PGCommandResult command;
        bool operator==(const Completed&) const = default;
    };
    struct Notice {
        PGNotice notice;
        bool operator==(const Notice&) const = default;
    };
    using Value = std::variant<Columns, Rows, Completed, Notice>;

    Value value;

    static QueryEvent columns(QList<PGColumn> c) { return {Columns{std::move(c)}}; }
    static QueryEvent rows(PGResultRef r) { return {Rows{std::move(r)}}; }
    static QueryEvent completed(PGCommandResult c) { return {Completed{std::move(c)}}; }
    static QueryEvent notice(PGNotice n) { return {Notice{std::move(n)}}; }

    const Columns* asColumns() const { return std::get_if<Columns>(&value); }
    const Rows* asRows() const { return std::get_if<Rows>(&value); }
    const Completed* asCompleted() const { return std::get_if<Completed>(&value); }
    const Notice* asNotice() const { return std::get_if<Notice>(&value); }

    bool operator==(const QueryEvent&) const = default;
};

} // namespace velto
