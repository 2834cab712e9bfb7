#pragma once

#include "VeltoCore/catalog/CatalogKinds.h"

#include <QString>

namespace velto {

/// The catalog id of a name for engines without object ids: 32-bit FNV-1a over
/// the text's UTF-8 bytes with the top bit set. The same text gives the same id
/// in every run; the empty text gives 2166136261.
OID stableOID(const QString& text);

} // namespace velto
