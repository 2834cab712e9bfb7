#pragma once

// What a workspace window needs of the model of a schema compare tab: the schema it
// compares and the hook through which it opens a migration as a query. The compare model
// implements it; a window made without a factory for it keeps compare tabs in their stored
// form (TabTransfer).

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velto {

class AppModel;
class DatabaseSession;

class CompareTabModel {
public:
    /// Opens SQL as a query tab: (connection profile id, tab title, SQL text).
    using OpenQuery = std::function<void(const QUuid&, const QString&, const QString&)>;

    virtual ~CompareTabModel() = default;
    /// The one schema compared; none means all user schemas.
    virtual const std::optional<QString>& schema() const = 0;
    /// Notifies only on change; starts nothing.
    virtual void setSchema(std::optional<QString> schema) = 0;
    virtual void setOpenQuery(OpenQuery action) = 0;
    /// Ends what the tab runs, at once (its tab closes); never waits.
    virtual void stop() = 0;
};

/// Makes the model of a compare tab for the window's session and an optional schema.
using CompareTabModelFactory = std::function<std::shared_ptr<CompareTabModel>(
    AppModel*, const std::shared_ptr<DatabaseSession>&, const std::optional<QString>&)>;

} // namespace velto
