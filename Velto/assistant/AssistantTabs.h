#pragma once

// What the assistant reads of the tab that owns it. The query and table tab models sit
// above the assistant, so they hand themselves over through these two small interfaces.

#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/tablequery/TableQuery.h"
#include "VeltoUI/editor/SQLEditorController.h"

#include <memory>

namespace velto {

/// A query tab: its session, its editor, and its ordinary run path.
class AssistantQueryTab {
public:
    virtual ~AssistantQueryTab() = default;
    virtual std::shared_ptr<DatabaseSession> session() const = 0;
    virtual SQLEditorController& editor() = 0;
    /// Run All (true) or Run Statement (false) with the tab's own confirmations and the
    /// read-only guard; SQL from an answer runs only through here.
    virtual void run(bool all) = 0;
};

/// A table tab: its session, the relation it shows and its current page query.
class AssistantTableTab {
public:
    virtual ~AssistantTableTab() = default;
    virtual std::shared_ptr<DatabaseSession> session() const = 0;
    virtual const CatalogRelation& relation() const = 0;
    virtual const TableQuery& query() const = 0;
};

} // namespace velto
