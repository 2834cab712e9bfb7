#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

namespace velto {

/// One entry of the completion popup, from any completion source. A plain value; offsets are
/// UTF-16 code units.
struct CompletionItem {
    /// What the entry stands for; chooses the icon, the tint and the ranking's base score.
    enum class Kind { schema, table, view, column, function, keyword, type, join, snippet };

    Kind kind = Kind::keyword;
    /// The row's main text; what prefix matching and ranking look at.
    QString label;
    /// Secondary text shown right-aligned (a type, a schema, a signature); may be empty.
    QString detail;
    /// Replaces the request's replacement range when the item is accepted.
    QString insertText;
    /// Where the caret lands, counted from the end of the inserted text: 0 after it, -1 one
    /// unit before the end (between the parentheses of a trailing "()").
    int caretOffset = 0;

    CompletionItem() = default;
    /// Without an insert text the label is inserted.
    CompletionItem(Kind kind, QString label, QString detail,
                   std::optional<QString> insertText = std::nullopt, int caretOffset = 0);

    /// The nine kinds in declaration order.
    static const std::array<Kind, 9>& allKinds();
    /// The kind's case name ("schema", "table", ...): its text form in usage keys and in the
    /// ranking's de-duplication key.
    static QString kindName(Kind kind);

    bool operator==(const CompletionItem&) const = default;
};

/// Combines kind, label, detail, insert text and caret offset, in that order.
inline size_t qHash(const CompletionItem& item, size_t seed = 0) noexcept {
    return qHashMulti(seed, static_cast<int>(item.kind), item.label, item.detail, item.insertText,
                      item.caretOffset);
}

} // namespace velto
