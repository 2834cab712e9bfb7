#pragma once

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/completion/CompletionItem.h"
#include "sql/analysis/CompletionRequest.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

/// Completion for Redis command lines: command names at the start of a line, key prefixes
/// for a key command's first argument (and, once the word is past a group's prefix, the key
/// names the catalog sampled in that group), hash fields for a hash command's second, else
/// the command's options. Reads the request's prefix and replacement start only; keeps no state;
/// an unserved case is an empty list. Main thread (the tables are built once, thread-safely).
namespace RedisCompletion {

/// One row of the command table: name and syntax (shown as the item's detail).
struct Command {
    QString name;
    QString syntax;
};

/// The 94 commands in their fixed order.
const QList<Command>& commands();

/// The items for the caret of `text`; `catalog` may be null, `database` names the current
/// logical database ("db0", ...). `askedKeys` are key names the server gave for the word
/// being typed (or a shorter one), offered with the catalog's sampled ones.
QList<CompletionItem> items(const QString& text, const CompletionRequest& request,
                            const Catalog* catalog, const QString& database,
                            const QStringList& askedKeys = {});

/// The word to ask the server for keys beginning with: the typed first argument of a key
/// command once it reaches past a group's prefix, unless the catalog holds every key of
/// that group (it keeps a few keys a group, and a longer word may match none of them).
/// None otherwise.
std::optional<QString> keysToAsk(const QString& text, const CompletionRequest& request,
                                 const Catalog* catalog, const QString& database);

} // namespace RedisCompletion

} // namespace velto
