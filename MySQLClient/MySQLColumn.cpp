/*
 * Decodes a column definition by moving one reader through the payload, so the order of the reads
 * is the format and must not change.
 */
#include "MySQLClient/MySQLColumn.h"

#include "MySQLClient/MySQLPacket.h"

namespace velto {

MySQLColumn MySQLColumn::parse(const QByteArray& payload) {
    MySQLPacketReader reader(payload);
    auto text = [&reader] { return QString::fromUtf8(reader.readLenencBytes()); };
    MySQLColumn column;
    (void)reader.readLenencBytes(); // catalog, always "def"
    column.schema = text();
    column.table = text();
    column.originalTable = text();
    column.name = text();
    column.originalName = text();
    (void)reader.readLenencInt(); // length of the fixed fields
    column.characterSet = uint16_t(reader.readInt(2));
    column.length = uint32_t(reader.readInt(4));
    column.type = uint8_t(reader.readInt(1));
    column.flags = uint16_t(reader.readInt(2));
    column.decimals = uint8_t(reader.readInt(1));
    return column;
}

} // namespace velto
