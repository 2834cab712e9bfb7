/*
 * Sends one DNS query through c-ares and waits for it on the calling thread, then cuts the wanted
 * records out of the raw reply. Each query opens its own channel, starts the request and drives
 * c-ares from a poll loop until the callback reports or the deadline passes. The callback and the
 * loop share a collector on the query's stack, so the channel has to be destroyed before that
 * frame ends. The reply parser is separate from the network part and needs nothing but the message
 * bytes.
 */
#include "MongoClient/dns/CAresResolver.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <poll.h>

#include <mutex>

namespace velto {

namespace {

// Written by collect() and read by the loop in query(). It is a local there, and a pending request
// holds its address, so it must outlive the channel.
struct Collector {
    int status = ARES_SUCCESS;
    QByteArray message;
    bool done = false;
};

// Runs once per request, on failure and on channel destruction as well. The reply buffer belongs
// to c-ares and is valid during the call alone, hence the deep copy.
void collect(void* arg, int status, int /*timeouts*/, unsigned char* buffer, int length) {
    auto* collector = static_cast<Collector*>(arg);
    collector->status = status;
    if (status == ARES_SUCCESS && buffer && length > 0) {
        collector->message = QByteArray(reinterpret_cast<const char*>(buffer), length);
    }
    collector->done = true;
}

void initialiseOnce() {
    static std::once_flag once;
    // Threads that arrive during the first call wait for it to finish, so none opens a channel on
    // a half-initialised library.
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

uint16_t be16(const unsigned char* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

// The name at `at` in the message, expanded and written back as uncompressed labels.
std::optional<QByteArray> uncompressedName(const unsigned char* message, int length,
                                           const unsigned char* at) {
    // "db.example" becomes the byte 2, "db", the byte 7, "example" and a zero byte. The root name
    // expands to empty text and gives the zero byte by itself.
    char* expanded = nullptr;
    long used = 0;
    if (ares_expand_name(at, message, length, &expanded, &used) != ARES_SUCCESS) {
        return std::nullopt;
    }
    QByteArray wire;
    const QByteArray text(expanded);
    ares_free_string(expanded);
    if (!text.isEmpty()) {
        for (const QByteArray& label : text.split('.')) {
            // A length byte has six usable bits; values from 64 up mark compression or extended
            // labels, so 63 is the longest label that can be written.
            if (label.isEmpty() || label.size() > 63) {
                return std::nullopt;
            }
            wire.append(char(label.size()));
            wire.append(label);
        }
    }
    wire.append('\0');
    return wire;
}

} // namespace

CAresResolver::CAresResolver(std::optional<QString> server) : m_server(std::move(server)) {}

std::optional<std::vector<QByteArray>> CAresResolver::answerRecords(const QByteArray& bytes,
                                                                    uint16_t type) {
    const auto* message = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int length = int(bytes.size());
    // The header is 12 bytes; the question count sits at offset 4 and the answer count at offset
    // 6.
    if (length < HFIXEDSZ) {
        return std::nullopt;
    }
    const int questions = be16(message + 4);
    const int answers = be16(message + 6);
    const unsigned char* p = message + HFIXEDSZ;
    const unsigned char* end = message + length;
    const auto skipName = [&]() -> bool {
        char* name = nullptr;
        long used = 0;
        if (ares_expand_name(p, message, length, &name, &used) != ARES_SUCCESS) {
            return false;
        }
        ares_free_string(name);
        // used is the space the name takes at this spot, not its expanded length: a compression
        // pointer advances p by 2 however long the name it stands for.
        p += used;
        return p <= end;
    };
    for (int i = 0; i < questions; ++i) {
        // skipName() has to run first, as it moves p to the fixed fields whose size is then
        // checked. The same order holds for the answers below.
        if (!skipName() || end - p < QFIXEDSZ) {
            return std::nullopt;
        }
        p += QFIXEDSZ;
    }
    std::vector<QByteArray> records;
    for (int i = 0; i < answers; ++i) {
        if (!skipName() || end - p < RRFIXEDSZ) {
            return std::nullopt;
        }
        const uint16_t rrType = be16(p);
        // Type (2 bytes), class (2) and time to live (4) come before the length, which is
        // therefore at offset 8 of the 10 fixed bytes.
        const uint16_t rdLength = be16(p + 8);
        p += RRFIXEDSZ;
        if (end - p < rdLength) {
            return std::nullopt;
        }
        if (rrType == type) {
            // SRV data is 6 bytes of priority, weight and port, then a name of at least 1 byte,
            // hence 7. The name is expanded against the whole message because its pointers can
            // lead outside the record.
            if (type == MongoDNS::typeSRV && rdLength >= 7) {
                QByteArray record(reinterpret_cast<const char*>(p), 6);
                if (auto target = uncompressedName(message, length, p + 6)) {
                    record.append(*target);
                } else {
                    record = QByteArray(reinterpret_cast<const char*>(p), rdLength);
                }
                records.push_back(record);
            } else {
                records.emplace_back(reinterpret_cast<const char*>(p), rdLength);
            }
        }
        // Records of other types, such as an alias ahead of the wanted answer, are stepped over by
        // their length.
        p += rdLength;
    }
    return records;
}

MongoDNS::Answer CAresResolver::query(const QString& name, uint16_t type,
                                      std::chrono::milliseconds timeout) {
    using Status = MongoDNS::Answer::Status;
    initialiseOnce();
    MongoDNS::Answer answer;
    ares_options options{};
    // At least 1 ms, so a zero or negative limit never reaches c-ares.
    options.timeout = int(std::max<int64_t>(1, timeout.count()));
    options.tries = 1;
    ares_channel channel = nullptr;
    int status = ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
    if (status == ARES_SUCCESS && m_server) {
        status = ares_set_servers_ports_csv(channel, m_server->toUtf8().constData());
    }
    if (status != ARES_SUCCESS) {
        // A failed init can leave the channel null, while a failed server list leaves a live one
        // that must be released.
        if (channel) {
            ares_destroy(channel);
        }
        answer.status = Status::startFailed;
        answer.code = status;
        return answer;
    }

    Collector collector;
    // c-ares may call collect() before this returns, for instance on a malformed name; done is
    // then already set and the loop is skipped.
    ares_query(channel, name.toUtf8().constData(), C_IN, type, collect, &collector);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!collector.done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        // The mask has a read bit and a write bit per socket slot. Slots with neither are left
        // out, so fds is packed and count can be below the array size.
        const int mask = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(mask, i)) {
                events |= POLLIN;
            }
            if (ARES_GETSOCK_WRITABLE(mask, i)) {
                events |= POLLOUT;
            }
            if (events) {
                fds[count++] = pollfd{sockets[i], events, 0};
            }
        }
        timeval tv{};
        timeval maxTv{left.count() / 1000, (left.count() % 1000) * 1000};
        // Picks the shorter of the time left and c-ares' own next time-out, so its time-outs are
        // handled on time. With 1500 ms left, maxTv is 1 s and 500000 µs.
        timeval* next = ares_timeout(channel, &maxTv, &tv);
        // Rounding down could give 0, which would make poll return at once and the loop spin.
        const int waitMs = std::max<int>(1, int(next->tv_sec * 1000 + next->tv_usec / 1000));
        if (poll(fds, count, waitMs) < 0) {
            break;
        }
        bool any = false;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents) {
                any = true;
                // Errors and hang-ups are passed on as readable, so that c-ares touches the socket
                // and sees the failure itself.
                ares_process_fd(channel,
                                (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd
                                                                                : ARES_SOCKET_BAD,
                                (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD);
            }
        }
        if (!any) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs
        }
    }
    if (!collector.done) {
        ares_destroy(channel); // runs the callback with ARES_EDESTRUCTION
        answer.status = Status::timedOut;
        return answer;
    }
    ares_destroy(channel);

    switch (collector.status) {
    case ARES_SUCCESS:
        break;
    // A name without records of this type and a name that doesn't exist are the same to callers:
    // nothing to use, but no error.
    case ARES_ENODATA:
    case ARES_ENOTFOUND:
        answer.status = Status::noAnswer;
        return answer;
    case ARES_ETIMEOUT:
        answer.status = Status::timedOut;
        return answer;
    default:
        answer.status = Status::failed;
        answer.code = collector.status;
        return answer;
    }
    auto records = answerRecords(collector.message, type);
    if (!records) {
        answer.status = Status::failed;
        answer.code = ARES_EBADRESP;
        return answer;
    }
    answer.records = std::move(*records);
    // A well-formed reply may hold other record types alone; that counts as no answer too.
    answer.status = answer.records.empty() ? Status::noAnswer : Status::answered;
    return answer;
}

} // namespace velto
