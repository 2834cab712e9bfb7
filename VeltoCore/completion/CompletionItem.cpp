/*
 * Fills in the insert text when the caller gives none, and gives the kinds a fixed order and a
 * text form that can serve as part of a key.
 */
#include "VeltoCore/completion/CompletionItem.h"

#include <utility>

namespace velto {

CompletionItem::CompletionItem(Kind kind, QString label, QString detail,
                               std::optional<QString> insertText, int caretOffset)
    : kind(kind), label(std::move(label)), detail(std::move(detail)), caretOffset(caretOffset) {
    // Falls back to the member label, since the parameter was already moved from in the
    // initializer list. An insert text that is present but empty is kept as empty.
    this->insertText = insertText ? std::move(*insertText) : this->label;
}

const std::array<CompletionItem::Kind, 9>& CompletionItem::allKinds() {
    static constexpr std::array<Kind, 9> kinds{Kind::schema, Kind::table,    Kind::view,
                                               Kind::column, Kind::function, Kind::keyword,
                                               Kind::type,   Kind::join,     Kind::snippet};
    return kinds;
}

QString CompletionItem::kindName(Kind kind) {
    switch (kind) {
    case Kind::schema:
        return QStringLiteral("schema");
    case Kind::table:
        return QStringLiteral("table");
    case Kind::view:
        return QStringLiteral("view");
    case Kind::column:
        return QStringLiteral("column");
    case Kind::function:
        return QStringLiteral("function");
    case Kind::keyword:
        return QStringLiteral("keyword");
    case Kind::type:
        return QStringLiteral("type");
    case Kind::join:
        return QStringLiteral("join");
    case Kind::snippet:
        return QStringLiteral("snippet");
    }
    // Reached only by a value outside the enum. With no default case, a compiler can warn about an
    // unhandled new kind.
    return QStringLiteral("keyword");
}

} // namespace velto
