#pragma once

// A scripted RESP server on loopback for what a real server won't send on demand:
// streamed frames, attributes, other products' handshakes, malformed frames, hang-ups.
// Each accepted connection is served on its own thread; the handler answers every
// command with raw reply bytes (written exactly as given), and may block or hang up.

#include "RedisClient/protocol/RESPReader.h"

#include "ClientCore/PGError.h"

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velto::test {

class ScriptedRedisPeer {
public:
    struct Reply {
        QByteArray bytes;    ///< written as they are (may hold several replies or none)
        bool hangUp = false; ///< close the connection after writing
        /// Called once `bytes` are written (it may block); what it returns is written next.
        std::function<QByteArray()> rest;
    };
    /// (connection number from 0, the command's arguments) → the reply.
    using Handler = std::function<Reply(int, const QList<QByteArray>&)>;

    explicit ScriptedRedisPeer(Handler handler) : m_handler(std::move(handler)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 16);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~ScriptedRedisPeer() {
        m_closing = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_acceptor.join();
        {
            std::lock_guard guard(m_lock);
            for (int fd : m_fds) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        for (auto& t : m_workers) {
            t.join();
        }
        for (int fd : m_fds) {
            ::close(fd);
        }
    }

    int port() const { return m_port; }

    /// Every command received so far, as (connection, words joined by spaces).
    QList<std::pair<int, QByteArray>> received() const {
        std::lock_guard guard(m_lock);
        return m_received;
    }
    QList<QByteArray> commandsOf(int connection) const {
        QList<QByteArray> out;
        for (const auto& [c, text] : received()) {
            if (c == connection) {
                out.append(text);
            }
        }
        return out;
    }
    int connections() const { return m_count.load(); }

    /// A RESP3 HELLO reply for a Redis server of this version.
    static QByteArray hello(const char* server = "redis", const char* version = "7.2.4",
                            int id = 7) {
        QByteArray out = "%7\r\n$6\r\nserver\r\n$" + QByteArray::number(qsizetype(strlen(server))) +
                         "\r\n" + server + "\r\n$7\r\nversion\r\n$" +
                         QByteArray::number(qsizetype(strlen(version))) + "\r\n" + version +
                         "\r\n$5\r\nproto\r\n:3\r\n$2\r\nid\r\n:" + QByteArray::number(id) +
                         "\r\n$4\r\nmode\r\n$10\r\nstandalone\r\n$4\r\nrole\r\n$6\r\nmaster\r\n$"
                         "7\r\nmodules\r\n*0\r\n";
        return out;
    }
    /// The replies of set-up's learning round trip (CONFIG GET, INFO): 16 databases.
    static QByteArray learning(
        const QByteArray& info = "# Server\r\nredis_version:7.2.4\r\nredis_mode:standalone\r\n") {
        return "%1\r\n$9\r\ndatabases\r\n$2\r\n16\r\n$" + QByteArray::number(info.size()) + "\r\n" +
               info + "\r\n";
    }
    /// A handler part that answers the standard set-up; nothing for other commands.
    static std::optional<Reply> setUp(const QList<QByteArray>& command) {
        const QByteArray name = command.value(0).toUpper();
        if (name == "HELLO") {
            return Reply{hello()};
        }
        if (name == "CONFIG" && command.value(1).toUpper() == "GET") {
            return Reply{"%1\r\n$9\r\ndatabases\r\n$2\r\n16\r\n"};
        }
        if (name == "INFO" && command.size() == 2 && command[1] == "server") {
            QByteArray info = "# Server\r\nredis_version:7.2.4\r\nredis_mode:standalone\r\n";
            return Reply{"$" + QByteArray::number(info.size()) + "\r\n" + info + "\r\n"};
        }
        return std::nullopt;
    }

private:
    class SocketSource : public RESPSource {
    public:
        explicit SocketSource(int fd) : m_fd(fd) {}
        qsizetype readSome(char* into, qsizetype capacity) override {
            ssize_t n = ::recv(m_fd, into, size_t(capacity), 0);
            if (n <= 0) {
                throw PGError(PGError::Kind::connectionLost, QStringLiteral("peer closed"));
            }
            return n;
        }

    private:
        int m_fd;
    };

    void acceptLoop() {
        while (!m_closing) {
            int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            int index = m_count.fetch_add(1);
            std::lock_guard guard(m_lock);
            m_fds.push_back(fd);
            m_workers.emplace_back([this, fd, index] { serve(fd, index); });
        }
    }

    void serve(int fd, int index) {
        SocketSource source(fd);
        RESPReader reader(source);
        try {
            for (;;) {
                RESPReader::Header h = reader.readHeader();
                if (h.kind != RESPReader::Header::Kind::aggregate) {
                    break;
                }
                RedisValue command = reader.readValue(h.aggregate, h.count);
                QList<QByteArray> words;
                for (const RedisValue& w : command.listPayload()) {
                    words.append(w.bulkPayload());
                }
                {
                    std::lock_guard guard(m_lock);
                    m_received.append({index, words.join(' ')});
                }
                Reply reply = m_handler(index, words);
                if (!reply.bytes.isEmpty()) {
                    ::send(fd, reply.bytes.constData(), size_t(reply.bytes.size()), MSG_NOSIGNAL);
                }
                if (reply.rest) {
                    const QByteArray more = reply.rest();
                    ::send(fd, more.constData(), size_t(more.size()), MSG_NOSIGNAL);
                }
                if (reply.hangUp) {
                    break;
                }
            }
        } catch (...) {
        }
        ::shutdown(fd, SHUT_RDWR);
    }

    Handler m_handler;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_closing{false};
    std::atomic<int> m_count{0};
    std::thread m_acceptor;
    mutable std::mutex m_lock;
    std::vector<std::thread> m_workers;
    std::vector<int> m_fds;
    QList<std::pair<int, QByteArray>> m_received;
};

} // namespace velto::test
