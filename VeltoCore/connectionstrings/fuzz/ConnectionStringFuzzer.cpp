// libFuzzer entry for the connection-string parser and the importers' readers. The first
// byte picks the reader; the rest is its input. Anything but the readers' own error is a
// finding, and so are the sanitizers' reports.
#include "VeltoCore/connectionstrings/ConnectionImporters.h"
#include "VeltoCore/connectionstrings/ConnectionString.h"
#include "VeltoCore/connectionstrings/ProfileFromConnection.h"
#include "VeltoCore/connectionstrings/PropertyList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velto;
    if (size == 0) {
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1),
                           static_cast<qsizetype>(size - 1));
    const QString text = QString::fromUtf8(bytes);
    switch (data[0] % 6) {
    case 0:
        try {
            (void)apply(ConnectionString::parse(text), std::nullopt, ConnectionEnvironment::none);
        } catch (const ConnectionStringError&) {
        }
        break;
    case 1:
        (void)ConnectionString::parseSQLServerText(text);
        (void)ConnectionString::settingPairs(text, true);
        break;
    case 2:
        (void)PropertyList::read(bytes);
        (void)ConnectionImporters::candidatesFromPropertyList(bytes);
        break;
    case 3:
        (void)ConnectionImporters::markDuplicates(ConnectionImporters::fromText(text, "f"), {});
        break;
    case 4:
        (void)ConnectionImporters::fromPgpass(text, "f");
        break;
    default:
        (void)ConnectionImporters::fromPgService(text, "f");
        break;
    }
    return 0;
}
