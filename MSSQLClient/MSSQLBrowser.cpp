/*
 * Asks a host's SQL Server Browser over UDP which TCP port a named instance listens on.
 * instancePort resolves the host, sends the datagram built by request to one address after another
 * through ask, and stops at the first that answers. tcpPort then picks the port out of that reply.
 * A failed lookup, silence from the addresses and a reply without a usable port each throw
 * connectionFailed with their own text.
 */
#include "MSSQLClient/MSSQLBrowser.h"

#include "ClientCore/PGError.h"

#include <QStringList>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

namespace velto::MSSQLBrowser {

QByteArray request(const QString& instance) {
    QByteArray out;
    out.append('\x04');
    out.append(instance.toUtf8());
    out.append('\0');
    return out;
}

std::optional<int> tcpPort(const QByteArray& reply) {
    // The text starts after three bytes, the 0x05 mark and two more that aren't checked, so a
    // reply of 3 bytes or fewer has nothing to parse.
    if (reply.size() <= 3 || uint8_t(reply[0]) != 0x05) {
        return std::nullopt;
    }
    const QStringList fields = QString::fromUtf8(reply.mid(3)).split(QLatin1Char(';'));
    // Keys and values alternate, hence the step of two: "ServerName;DB1;tcp;50123;;" finds the key
    // at i = 2 and returns 50123. The bound on i + 1 keeps a last key without a value from being
    // read.
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        if (fields[i].compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const int value = fields[i + 1].toInt(&ok, 10);
            return ok ? std::optional<int>(value) : std::nullopt;
        }
    }
    return std::nullopt;
}

namespace {

std::optional<QByteArray> ask(const addrinfo* address, const QByteArray& datagram, int timeoutMs) {
    const int fd = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<QByteArray> reply;
    // Connecting the UDP socket limits recv to datagrams from this address, and lets a refused
    // port end the wait early.
    if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0 &&
        ::send(fd, datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL) ==
            ssize_t(datagram.size())) {
        pollfd entry{fd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&entry, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready > 0) {
            QByteArray buffer(65535, '\0');
            const ssize_t n = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
            if (n > 0) {
                buffer.truncate(n);
                reply = buffer;
            }
        }
    }
    ::close(fd);
    return reply;
}

} // namespace

int instancePort(const QString& host, const QString& instance, std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* addresses = nullptr;
    const int status = ::getaddrinfo(host.toUtf8().constData(), "1434", &hints, &addresses);
    if (status != 0) {
        throw PGError(PGError::Kind::connectionFailed,
                      QStringLiteral("Couldn’t find the host “%1”: %2")
                          .arg(host, QString::fromLocal8Bit(::gai_strerror(status))));
    }
    // poll takes an int and waits for ever on a negative one, hence the range 0 to INT_MAX.
    const int timeoutMs = int(std::clamp<qint64>(timeout.count(), 0, INT_MAX));
    const QByteArray datagram = request(instance);
    std::optional<QByteArray> reply;
    for (const addrinfo* a = addresses; a && !reply; a = a->ai_next) {
        reply = ask(a, datagram, timeoutMs);
    }
    ::freeaddrinfo(addresses);
    if (!reply) {
        throw PGError(PGError::Kind::connectionFailed,
                      QStringLiteral("SQL Server Browser on %1 didn’t say where the instance “%2” "
                                     "is (UDP port 1434). Give the instance’s port instead.")
                          .arg(host, instance));
    }
    const std::optional<int> found = tcpPort(*reply);
    if (!found) {
        throw PGError(PGError::Kind::connectionFailed,
                      QStringLiteral("The instance “%1” on %2 doesn’t accept TCP connections.")
                          .arg(instance, host));
    }
    return *found;
}

} // namespace velto::MSSQLBrowser
