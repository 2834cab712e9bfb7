#pragma once

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/completion/CompletionItem.h"
#include "sql/analysis/CompletionRequest.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace velto {

/// The completion source of SQL query tabs: turns the caret's request into at most 60 ranked
/// items from the catalog, fixed keyword, snippet and type lists, the editor's words and the
/// user's past acceptances. Keeps no state; main thread (reads only its arguments).
///
/// Names are inserted in the quoting of the dialect they belong to: a relation's own dialect
/// for its name and columns, the catalog engine's dialect for names the statement defines
/// (CTEs, subquery columns) and for routines and types. MySQL text gets backticks, SQL Server
/// brackets.
namespace CompletionProvider {

/// How often the user accepted an item on the tab's profile (0 when never).
using UsageCount = std::function<int(const CompletionItem&)>;

/// The ranked items for a request. `catalog` is null while none is loaded (then only
/// keywords are offered); `documentWords` are the editor's lower-cased words. `searchPath`
/// is where the user's session resolves unqualified names, when it is known and may differ
/// from the catalog's (read on another connection); null: the catalog's. A relation is
/// inserted bare only where a bare name reaches it on that path.
QList<CompletionItem> items(const CompletionRequest& request, const Catalog* catalog,
                            const QSet<QString>& documentWords, const UsageCount& usage,
                            const QStringList* searchPath = nullptr);

/// The 62 keyword texts in their fixed order.
const QStringList& keywordTexts();
/// Base score of a kind (join 150 … keyword 5).
int kindWeight(CompletionItem::Kind kind);
/// Ranks candidates for a prefix: scores, sorts (score, then label), drops repeats of one
/// kind, label and detail, keeps the first 60.
QList<CompletionItem> rank(const QList<CompletionItem>& candidates, const QString& prefix,
                           const QSet<QString>& documentWords, const UsageCount& usage);

} // namespace CompletionProvider

} // namespace velto
