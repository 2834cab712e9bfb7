#include "VeltoCore/catalog/StableOID.h"

namespace velto {

OID stableOID(const QString& text) {
    quint32 hash = 2166136261u;
    for (const char byte : text.toUtf8()) {
        hash ^= static_cast<quint8>(byte);
        hash *= 16777619u;
    }
    return hash | 0x80000000u;
}

} // namespace velto
