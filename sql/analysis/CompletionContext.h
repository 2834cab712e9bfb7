#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace velto {

/// What may be typed at the caret.
struct CompletionContext {
    /// A keyword is expected.
    struct Keyword {
        bool operator==(const Keyword&) const = default;
    };
    /// A relation name; schema is the schema typed before a dot.
    struct Relation {
        std::optional<QString> schema;
        bool operator==(const Relation&) const = default;
    };
    /// A column name; qualifier is the table name or alias typed before a dot.
    struct Column {
        std::optional<QString> qualifier;
        bool operator==(const Column&) const = default;
    };
    /// A data type name.
    struct Type {
        bool operator==(const Type&) const = default;
    };
    /// Nothing can be completed here (comment, string, quoted name).
    struct None {
        bool operator==(const None&) const = default;
    };

    std::variant<Keyword, Relation, Column, Type, None> value;

    bool isNone() const { return std::holds_alternative<None>(value); }

    bool operator==(const CompletionContext&) const = default;
};

} // namespace velto
