// The floor of bench_mysql_stream: the C client library streaming the table with
// mysql_use_result and keeping every cell, as a viewer must, in the least form: the bytes
// back to back with one end offset per cell and a NULL mark. The storage is reserved for the
// expected rows up front (pages never touched stay unmapped), so no vector doubles and copies
// itself on the way. Arguments: host port user database query expected-rows; the password
// comes in MYSQL_PWD.

#include <mysql.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: host port user database query rows\n");
        return 2;
    }
    MYSQL* c = mysql_init(nullptr);
    unsigned int ssl = 0; // the same transport settings as the other variants: plain TCP
    mysql_optionsv(c, MYSQL_OPT_SSL_ENFORCE, &ssl);
    if (!mysql_real_connect(c, argv[1], argv[3], std::getenv("MYSQL_PWD"), argv[4],
                            unsigned(std::atoi(argv[2])), nullptr, 0)) {
        std::fprintf(stderr, "floor: %s\n", mysql_error(c));
        return 1;
    }
    if (mysql_query(c, argv[5]) != 0) {
        std::fprintf(stderr, "floor: %s\n", mysql_error(c));
        return 1;
    }
    MYSQL_RES* result = mysql_use_result(c);
    const unsigned columns = mysql_num_fields(result);
    std::vector<char> bytes;
    std::vector<uint32_t> ends;
    std::vector<uint8_t> nulls;
    const size_t expected = size_t(std::atol(argv[6]));
    bytes.reserve(expected * 64);
    ends.reserve(expected * columns);
    nulls.reserve(expected * columns);
    long rows = 0;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        for (unsigned i = 0; i < columns; ++i) {
            nulls.push_back(row[i] == nullptr);
            if (row[i]) {
                bytes.insert(bytes.end(), row[i], row[i] + lengths[i]);
            }
            ends.push_back(uint32_t(bytes.size()));
        }
        ++rows;
    }
    mysql_free_result(result);
    mysql_close(c);
    return rows == std::atol(argv[6]) ? 0 : 3;
}
