#pragma once

#include "VeltoCore/catalog/CatalogKinds.h"

#include <QString>

namespace velto {

/// The catalog id of a name for engines without object ids: the ground layer's
/// stableHash of the text's UTF-8 bytes. The same text gives the same id in every
/// run; the empty text gives 2166136261.
OID stableOID(const QString& text);

} // namespace velto
