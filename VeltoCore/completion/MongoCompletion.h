#pragma once

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/completion/CompletionItem.h"
#include "sql/analysis/CompletionRequest.h"

#include <QList>
#include <QString>

namespace velto {

/// Completion for mongosh-style text: operators after "$", collections and database methods
/// after "db.", collection methods, cursor methods after ")." and sampled fields inside an
/// open "{" of the current line. Reads the request's prefix and replacement start only; keeps
/// no state; an unserved case is an empty list. Main thread.
namespace MongoCompletion {

/// The items for the caret of `text`; `catalog` may be null, `database` is the current one.
QList<CompletionItem> items(const QString& text, const CompletionRequest& request,
                            const Catalog* catalog, const QString& database);

} // namespace MongoCompletion

} // namespace velto
