/*
 * Relays TCP connections from a loopback port to a target server and breaks one of them when the
 * client's bytes contain the trigger. The constructor opens the listener and a wake pipe, then
 * starts a thread whose poll loop accepts clients, connects each to the server and copies bytes
 * both ways. The pairs of sockets are local to that loop, so they need no lock. Once m_cut is set,
 * later matches are forwarded like other data. The destructor wakes the loop through the pipe and
 * joins the thread before it closes the descriptors the loop uses.
 */
#include "testsupport/CuttingProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace velto::test {

namespace {

// A descriptor of -1 is closed or was never opened. The struct has no destructor and is copied
// into the vector, so closePair must be called to release the sockets.
struct Pair {
    int client = -1;
    int server = -1;
    QByteArray tail;      ///< the client's last bytes, so a trigger split across reads is found
    bool stalled = false; ///< read no more from either end
};

// send may take only part of the data, so this repeats until all is sent or a call fails.
// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the test process.
bool sendAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= sent;
    }
    return true;
}

// Goes through the addresses of the fields so that each is reset to -1. A second call, or a pair
// with only one end open, is therefore harmless.
void closePair(Pair& pair) {
    for (int* fd : {&pair.client, &pair.server}) {
        if (*fd >= 0) {
            ::shutdown(*fd, SHUT_RDWR);
            ::close(*fd);
            *fd = -1;
        }
    }
}

int connectTo(const QByteArray& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    if (fd < 0 || ::inet_pton(AF_INET, host.constData(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Waits up to `milliseconds` for the server's answer and reads (drops) what has come.
void swallowAnswer(int server, int milliseconds) {
    pollfd ready{server, POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) > 0) {
        char buffer[16384];
        (void)::recv(server, buffer, sizeof buffer, MSG_DONTWAIT);
    }
}

} // namespace

CuttingProxy::CuttingProxy(const QString& host, int port, QByteArray trigger, Cut cut)
    : m_host(host.toUtf8()), m_targetPort(port), m_trigger(std::move(trigger)), m_mode(cut) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system pick a free one; getsockname reads it back for
    // m_port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0) {
        throw std::runtime_error("the cutting proxy could not listen");
    }
    m_port = ntohs(address.sin_port);
    // Started last, because the thread uses the listener and the pipe at once.
    m_thread = std::thread([this] { run(); });
}

CuttingProxy::~CuttingProxy() {
    const char stop = 0;
    (void)::write(m_wake[1], &stop, 1);
    m_thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void CuttingProxy::run() {
    std::vector<Pair> pairs;
    for (;;) {
        // Slot 0 is the wake pipe, slot 1 the listener, and pair i has slots 2 + 2i and 3 + 2i, so
        // pair 1 is at 4 and 5. The list is rebuilt every round because pairs come, go and stall.
        std::vector<pollfd> watched{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const Pair& pair : pairs) {
            // poll() skips a negative descriptor: a stalled pair is kept open and unread.
            watched.push_back({pair.stalled ? -1 : pair.client, POLLIN, 0});
            watched.push_back({pair.stalled ? -1 : pair.server, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            continue;
        }
        if (watched[0].revents != 0) {
            break;
        }
        // A pair accepted below is watched from the next round on.
        const size_t watchedPairs = pairs.size();
        if (watched[1].revents & POLLIN) {
            Pair pair;
            pair.client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            pair.server = pair.client >= 0 ? connectTo(m_host, m_targetPort) : -1;
            // If the server can't be reached, the client is closed at once and sees its connection
            // end.
            if (pair.server < 0) {
                closePair(pair);
            } else {
                pairs.push_back(pair);
            }
        }
        for (size_t i = 0; i < watchedPairs; ++i) {
            Pair& pair = pairs[i];
            const pollfd& fromClient = watched[2 + 2 * i];
            const pollfd& fromServer = watched[3 + 2 * i];
            char buffer[16384];
            // Any event counts, not only POLLIN: after a hang-up or an error recv returns 0 or
            // less, and the pair is closed.
            if (fromServer.revents != 0) {
                const ssize_t got = ::recv(pair.server, buffer, sizeof buffer, 0);
                if (got <= 0 || !sendAll(pair.client, buffer, got)) {
                    closePair(pair);
                    continue;
                }
            }
            if (fromClient.revents != 0) {
                const ssize_t got = ::recv(pair.client, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    closePair(pair);
                    continue;
                }
                const QByteArray chunk(buffer, got);
                // With the trigger "COMMIT" read as "COM" and then "MIT", the kept tail completes
                // the match on the second read.
                const bool triggered = !m_cut.load() && (pair.tail + chunk).contains(m_trigger);
                pair.tail = chunk.right(m_trigger.size());
                // The whole chunk is dropped, with any bytes before the trigger, but the part of a
                // split trigger that came in an earlier read has already gone to the server.
                if (triggered && m_mode == Cut::beforeForwarding) {
                    // Set before the sockets close, so whoever notices the lost connection already
                    // finds the cut recorded.
                    m_cut = true;
                    closePair(pair);
                    continue;
                }
                if (!sendAll(pair.server, chunk.constData(), chunk.size())) {
                    closePair(pair);
                    continue;
                }
                if (triggered && m_mode == Cut::stallAfterForwarding) {
                    m_cut = true;
                    pair.stalled = true;
                    continue;
                }
                // Here the server has received the trigger, but the client loses the connection
                // without its answer. The wait of up to 10 seconds holds up the other pairs too.
                if (triggered) {
                    swallowAnswer(pair.server, 10000);
                    m_cut = true;
                    closePair(pair);
                }
            }
        }
        // Closed pairs are removed only now, since erasing inside the loop would shift the indexes
        // that match pairs to their poll slots.
        std::erase_if(pairs, [](const Pair& pair) { return pair.client < 0; });
    }
    for (Pair& pair : pairs) {
        closePair(pair);
    }
}

} // namespace velto::test
