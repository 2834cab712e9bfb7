// The floors: hiredis reads the whole reply into memory, in its own layout (a reply object per
// element) or, with `compact`, through hiredis's parser into a compact keep-rows store (the
// bytes back to back and one end offset per element, reserved for COUNT elements up front).
// Neither frees the reply before exit: giving a million small blocks back would be a cost of
// the floor's exit, not of reading. Also fills the data set.
//   bench_redis_stream_hiredis HOST PORT PASSWORD lrange|hgetall KEY [compact COUNT]
//   bench_redis_stream_hiredis HOST PORT PASSWORD prepare LISTKEY HASHKEY COUNT EMPTYKEY

#include <hiredis/hiredis.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

redisContext* connectTo(const char* host, int port, const char* password) {
    redisContext* c = redisConnect(host, port);
    if (c == nullptr || c->err) {
        std::fprintf(stderr, "hiredis: cannot connect\n");
        std::exit(1);
    }
    redisReply* r = static_cast<redisReply*>(redisCommand(c, "AUTH %s", password));
    if (r == nullptr || r->type == REDIS_REPLY_ERROR) {
        std::fprintf(stderr, "hiredis: AUTH failed\n");
        std::exit(1);
    }
    freeReplyObject(r);
    return c;
}

long long count(redisContext* c, const char* command, const char* key) {
    redisReply* r = static_cast<redisReply*>(redisCommand(c, command, key));
    long long n = r ? r->integer : -1;
    freeReplyObject(r);
    return n;
}

int prepare(redisContext* c, const char* list, const char* hash, long long n, const char* empty) {
    freeReplyObject(redisCommand(c, "DEL %s", empty));
    if (count(c, "LLEN %s", list) != n) {
        freeReplyObject(redisCommand(c, "DEL %s", list));
        for (long long i = 0; i < n; i += 1000) {
            std::string cmd = "RPUSH " + std::string(list);
            for (long long j = i; j < i + 1000 && j < n; ++j) {
                cmd += " item:" + std::to_string(j);
            }
            freeReplyObject(redisCommand(c, cmd.c_str()));
        }
    }
    if (count(c, "HLEN %s", hash) != n) {
        freeReplyObject(redisCommand(c, "DEL %s", hash));
        for (long long i = 0; i < n; i += 1000) {
            std::string cmd = "HSET " + std::string(hash);
            for (long long j = i; j < i + 1000 && j < n; ++j) {
                cmd += " field:" + std::to_string(j) + " value:" + std::to_string(j);
            }
            freeReplyObject(redisCommand(c, cmd.c_str()));
        }
    }
    return count(c, "LLEN %s", list) == n && count(c, "HLEN %s", hash) == n ? 0 : 2;
}

// The compact store: hiredis's parser hands each bulk string over as it reads it.
struct Compact {
    std::vector<char> bytes;
    std::vector<uint32_t> ends;
    long long arrays = 0;
};
Compact compact;
char marker; // what the reader is given for every object: only non-null matters to it

void* compactString(const redisReadTask*, char* text, size_t length) {
    compact.bytes.insert(compact.bytes.end(), text, text + length);
    compact.ends.push_back(uint32_t(compact.bytes.size()));
    return &marker;
}
void* compactArray(const redisReadTask*, int) {
    ++compact.arrays;
    return &marker;
}
void* compactInteger(const redisReadTask*, long long) {
    return &marker;
}
void* compactNil(const redisReadTask*) {
    compact.ends.push_back(uint32_t(compact.bytes.size()));
    return &marker;
}
void compactFree(void*) {}

redisReplyObjectFunctions compactFunctions = {compactString, compactArray, compactInteger,
                                              compactNil, compactFree};

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        return 64;
    }
    redisContext* c = connectTo(argv[1], std::atoi(argv[2]), argv[3]);
    const std::string what = argv[4];
    if (what == "prepare" && argc >= 9) {
        return prepare(c, argv[5], argv[6], std::atoll(argv[7]), argv[8]);
    }
    const char* command = what == "lrange" ? "LRANGE %s 0 -1" : "HGETALL %s";
    if (argc >= 8 && std::string(argv[6]) == "compact") {
        const size_t cells = size_t(std::atoll(argv[7])) * (what == "lrange" ? 1 : 2);
        compact.bytes.reserve(cells * 24);
        compact.ends.reserve(cells);
        c->reader->fn = &compactFunctions;
        void* r = redisCommand(c, command, argv[5]);
        return r && compact.arrays == 1 && compact.ends.size() == cells ? 0 : 2;
    }
    redisReply* r = static_cast<redisReply*>(redisCommand(c, command, argv[5]));
    return r && r->type == REDIS_REPLY_ARRAY && r->elements > 0 ? 0 : 2;
}
