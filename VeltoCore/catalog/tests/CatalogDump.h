#pragma once

// A stable text of the part of a catalog that lies in some schemas: objects in
// name order, references by name instead of OID, the connecting user's name as
// <user>, so the same schema gives the same text on any server of the version.

#include "VeltoCore/catalog/Catalog.h"

#include <QSet>
#include <QString>

namespace velto::test {

QString dumpCatalog(const Catalog& catalog, const QSet<QString>& schemaNames);

} // namespace velto::test
