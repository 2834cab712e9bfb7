// The floors of a first page, hiredis alone: SCAN COUNT 1000 until the page is full (what
// `redis-cli --scan --count 1000 | head -1000` sends), then
//   typettl: one pipeline of TYPE and PTTL per key (nothing more);
//   same:    the reads of our page, in its three pipelines: TYPE, PTTL and MEMORY USAGE
//            per key; the length by type; the value by type and length. Replies are
//            parsed into hiredis's reply objects and dropped; no cell text is made.
// Prints `result: page_ms` from before the connect to the last reply. Also fills and
// empties the data set.
//   bench_redis_browse_floor HOST PORT PASSWORD DATABASE typettl|same PAGESIZE
//   bench_redis_browse_floor HOST PORT PASSWORD DATABASE prepare KEYS
//   bench_redis_browse_floor HOST PORT PASSWORD DATABASE cleanup

#include <hiredis/hiredis.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns a context that is authenticated and has its database selected. Any failure ends the
// process, so callers never test for one.
redisContext* connectTo(const char* host, int port, const char* password, const char* db) {
    redisContext* c = redisConnect(host, port);
    if (c == nullptr || c->err) {
        std::fprintf(stderr, "floor: cannot connect\n");
        std::exit(1);
    }
    // Each string is both the format sent and the key that picks its argument. AUTH goes first
    // because a password-protected server refuses SELECT before it.
    for (const char* cmd : {"AUTH %s", "SELECT %s"}) {
        auto* r = static_cast<redisReply*>(
            redisCommand(c, cmd, std::strcmp(cmd, "AUTH %s") == 0 ? password : db));
        if (r == nullptr || r->type == REDIS_REPLY_ERROR) {
            std::fprintf(stderr, "floor: %s failed\n", cmd);
            std::exit(1);
        }
        freeReplyObject(r);
    }
    return c;
}

// Takes the next reply in the order the commands were appended; the first call after a batch also
// sends what is still buffered. The caller frees the result, and a server error comes back as an
// ordinary reply object.
redisReply* reply(redisContext* c) {
    void* r = nullptr;
    if (redisGetReply(c, &r) != REDIS_OK || r == nullptr) {
        std::fprintf(stderr, "floor: no reply\n");
        std::exit(1);
    }
    return static_cast<redisReply*>(r);
}

// A failed call or a reply that isn't an integer gives -1, which no real count equals. `command`
// is used as a format string, so it must hold no stray percent sign.
long long integer(redisContext* c, const char* command) {
    auto* r = static_cast<redisReply*>(redisCommand(c, command));
    const long long n = r && r->type == REDIS_REPLY_INTEGER ? r->integer : -1;
    freeReplyObject(r);
    return n;
}

// Five types in turn, a few small elements each, sent in pipelines of 10,000.
int prepare(redisContext* c, long long n) {
    // The key count alone decides whether the data is reused. Once the keys given a 24-hour expiry
    // below are gone, the count differs and everything is refilled.
    if (integer(c, "DBSIZE") == n) {
        return 0;
    }
    // Empties the whole selected database, not just the bench keys.
    freeReplyObject(redisCommand(c, "FLUSHDB"));
    long long pending = 0;
    for (long long i = 0; i < n; ++i) {
        const std::string k = "velto:bench:browse:" + std::to_string(i);
        const std::string v = "value:" + std::to_string(i);
        switch (i % 5) {
        case 0:
            redisAppendCommand(c, "SET %s %s", k.c_str(), v.c_str());
            break;
        case 1:
            redisAppendCommand(c, "HSET %s name %s city Lyon", k.c_str(), v.c_str());
            break;
        case 2:
            redisAppendCommand(c, "RPUSH %s a b %s", k.c_str(), v.c_str());
            break;
        case 3:
            redisAppendCommand(c, "SADD %s a b %s", k.c_str(), v.c_str());
            break;
        default:
            redisAppendCommand(c, "ZADD %s 1 a 2.5 %s", k.c_str(), v.c_str());
            break;
        }
        // 5 and 7 share no factor, so expiries fall on every type: keys 0, 7, 14, 21 and 28 are a
        // string, list, zset, hash and set. The extra increment accounts for PEXPIRE's own reply.
        if (i % 7 == 0) {
            ++pending;
            redisAppendCommand(c, "PEXPIRE %s 86400000", k.c_str());
        }
        // A key with an expiry adds two, so the count can step from 9,999 to 10,001; hence `>=`.
        // The last key drains the remainder, otherwise DBSIZE below would read a leftover reply.
        if (++pending >= 10000 || i + 1 == n) {
            for (; pending > 0; --pending) {
                freeReplyObject(reply(c));
            }
        }
    }
    return integer(c, "DBSIZE") == n ? 0 : 2;
}

std::vector<std::string> scanPage(redisContext* c, size_t page) {
    std::vector<std::string> keys;
    std::string cursor = "0";
    // COUNT is only a hint: a step may return no keys while the scan goes on, so only cursor "0"
    // marks the end. Keys beyond the page are dropped.
    do {
        auto* r =
            static_cast<redisReply*>(redisCommand(c, "SCAN %s MATCH * COUNT 1000", cursor.c_str()));
        if (r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements != 2) {
            std::fprintf(stderr, "floor: SCAN failed\n");
            std::exit(1);
        }
        // Copied out because the reply owns these bytes and is freed before the next step.
        cursor.assign(r->element[0]->str, r->element[0]->len);
        const redisReply* found = r->element[1];
        for (size_t i = 0; i < found->elements && keys.size() < page; ++i) {
            keys.emplace_back(found->element[i]->str, found->element[i]->len);
        }
        freeReplyObject(r);
    } while (keys.size() < page && cursor != "0");
    return keys;
}

// The EXISTS fallback, also reached for "none", keeps one command per key, so replies stay aligned
// with the key indexes.
const char* lengthCommand(const std::string& t) {
    return t == "string"   ? "STRLEN"
           : t == "hash"   ? "HLEN"
           : t == "list"   ? "LLEN"
           : t == "set"    ? "SCARD"
           : t == "zset"   ? "ZCARD"
           : t == "stream" ? "XLEN"
                           : "EXISTS";
}

// Appends exactly one command whatever the type, since the caller reads one reply per key. `%b`
// takes a length, so keys with spaces or zero bytes arrive whole.
void appendValue(redisContext* c, const std::string& t, long long n, const std::string& k) {
    const char* key = k.c_str();
    const size_t len = k.size();
    if (t == "string") {
        // GETRANGE's end is inclusive: a string over 1,048,576 bytes yields its first 65,536,
        // while one of exactly that size is read whole.
        n > 1048576 ? redisAppendCommand(c, "GETRANGE %b 0 65535", key, len)
                    : redisAppendCommand(c, "GET %b", key, len);
    } else if (t == "hash") {
        n > 1000 ? redisAppendCommand(c, "HSCAN %b 0 COUNT 1000", key, len)
                 : redisAppendCommand(c, "HGETALL %b", key, len);
    } else if (t == "list") {
        redisAppendCommand(c, "LRANGE %b 0 999", key, len);
    } else if (t == "set") {
        n > 1000 ? redisAppendCommand(c, "SSCAN %b 0 COUNT 1000", key, len)
                 : redisAppendCommand(c, "SMEMBERS %b", key, len);
    } else if (t == "zset") {
        redisAppendCommand(c, "ZRANGE %b 0 999 WITHSCORES", key, len);
    } else if (t == "stream") {
        redisAppendCommand(c, "XREVRANGE %b + - COUNT 100", key, len);
    } else {
        redisAppendCommand(c, "EXISTS %b", key, len);
    }
}

// Each pipeline must be drained before the next is built: types choose the length commands, and
// lengths choose the value reads. For 1,000 keys, `same` sends 3,000, 1,000 and 1,000 commands
// after the scan; otherwise there is one pipeline of 2,000.
int page(redisContext* c, bool same, size_t size) {
    const std::vector<std::string> keys = scanPage(c, size);
    std::vector<std::string> types;
    for (const std::string& k : keys) {
        redisAppendCommand(c, "TYPE %b", k.data(), k.size());
        redisAppendCommand(c, "PTTL %b", k.data(), k.size());
        if (same) {
            redisAppendCommand(c, "MEMORY USAGE %b", k.data(), k.size());
        }
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        redisReply* t = reply(c);
        types.emplace_back(t->str ? std::string(t->str, t->len) : "none");
        freeReplyObject(t);
        // Discards the replies that follow TYPE for this key: PTTL, and MEMORY USAGE when it was
        // sent.
        for (int j = same ? 2 : 1; j > 0; --j) {
            freeReplyObject(reply(c));
        }
    }
    if (same) {
        std::vector<long long> lengths;
        for (size_t i = 0; i < keys.size(); ++i) {
            redisAppendCommand(c, "%s %b", lengthCommand(types[i]), keys[i].data(), keys[i].size());
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            redisReply* r = reply(c);
            lengths.push_back(r->type == REDIS_REPLY_INTEGER ? r->integer : 0);
            freeReplyObject(r);
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            appendValue(c, types[i], lengths[i], keys[i]);
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            freeReplyObject(reply(c));
        }
    }
    // A database with fewer keys than the page size gives 2, so a short page doesn't pass as a
    // full measurement.
    return keys.size() == size ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        return 64;
    }
    // Started before connecting, so page_ms includes the connection, AUTH and SELECT.
    const auto start = std::chrono::steady_clock::now();
    redisContext* c = connectTo(argv[1], std::atoi(argv[2]), argv[3], argv[4]);
    const std::string what = argv[5];
    // Stays 64 when the mode is unknown or its argument is absent.
    int status = 64;
    if (what == "prepare" && argc >= 7) {
        status = prepare(c, std::atoll(argv[6]));
    } else if (what == "cleanup") {
        freeReplyObject(redisCommand(c, "FLUSHDB"));
        status = integer(c, "DBSIZE") == 0 ? 0 : 2;
    } else if ((what == "typettl" || what == "same") && argc >= 7) {
        status = page(c, what == "same", size_t(std::atoll(argv[6])));
        const std::chrono::duration<double, std::milli> ms =
            std::chrono::steady_clock::now() - start;
        std::printf("result: page_ms %.3f\n", ms.count());
    }
    redisFree(c);
    return status;
}
