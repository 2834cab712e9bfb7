/*
 * Derives an object id from nothing but the name's characters.
 */
#include "VeltoCore/catalog/StableOID.h"

#include "ClientCore/StableHash.h"

namespace velto {

OID stableOID(const QString& text) {
    return stableHash(text.toUtf8());
}

} // namespace velto
