/*
 * Presents a PGresult through the PGResult interface without copying its cells. wrap reads the
 * dimensions and gives the handle to a Source, which answers later reads by calling libpq on it.
 * columnsOf and commandOf take the bare handle, so they serve a Source as well as callers still
 * holding the raw result.
 */
#include "PGClient/LibpqResult.h"

#include "PGClient/LibpqLibrary.h"

#include <charconv>
#include <cstring>

namespace velto::libpq {

namespace {

class Source final : public PGResultSource {
public:
    explicit Source(PGresult* raw) : m_raw(raw) {}
    ~Source() override { pq().PQclear(m_raw); }
    // A copy would clear the same PGresult twice.
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    QList<PGColumn> columns() const override { return columnsOf(m_raw); }
    PGCommandResult command() const override { return commandOf(m_raw); }
    bool isNull(int64_t row, int64_t column) const override {
        return pq().PQgetisnull(m_raw, int(row), int(column)) == 1;
    }
    // PQgetvalue gives an empty string for a NULL cell, so the check keeps NULL apart from ''. The
    // pointer is valid only while this Source lives.
    const char* bytes(int64_t row, int64_t column) const override {
        if (pq().PQgetisnull(m_raw, int(row), int(column)) == 1) {
            return nullptr;
        }
        return pq().PQgetvalue(m_raw, int(row), int(column));
    }
    int64_t length(int64_t row, int64_t column) const override {
        return pq().PQgetlength(m_raw, int(row), int(column));
    }
    const PGresult* raw() const { return m_raw; }

private:
    PGresult* m_raw;
};

// The whole text must be a number: "42" and "+42" give 42; "", "+", "12x" and values beyond
// int64_t give nullopt.
std::optional<int64_t> parseInteger(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const char* begin = text;
    const char* end = text + std::strlen(text);
    // std::from_chars rejects a leading plus.
    if (*begin == '+') {
        ++begin;
    }
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

PGResultRef wrap(PGresult* raw) {
    const int64_t rows = pq().PQntuples(raw);
    const int64_t columns = pq().PQnfields(raw);
    return std::make_shared<const PGResult>(std::make_unique<const Source>(raw), rows, columns);
}

const PGresult* handle(const PGResult& result) {
    // A result with another backing, or none, fails the cast.
    const auto* source = dynamic_cast<const Source*>(result.source());
    return source ? source->raw() : nullptr;
}

QList<PGColumn> columnsOf(const PGresult* raw) {
    QList<PGColumn> out;
    const int count = pq().PQnfields(raw);
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        PGColumn c;
        c.name = QString::fromUtf8(pq().PQfname(raw, i));
        c.typeOID = pq().PQftype(raw, i);
        c.typeModifier = pq().PQfmod(raw, i);
        c.tableOID = pq().PQftable(raw, i);
        const int col = pq().PQftablecol(raw, i);
        // PQftablecol counts from 1; 0 means no plain table column, and tableColumn keeps its
        // default.
        if (col > 0) {
            c.tableColumn = int16_t(col);
        }
        out.push_back(std::move(c));
    }
    return out;
}

PGCommandResult commandOf(const PGresult* raw) {
    // libpq's accessors take a non-const result but change nothing.
    auto* result = const_cast<PGresult*>(raw);
    PGCommandResult c;
    c.tag = QString::fromUtf8(pq().PQcmdStatus(result));
    // PQcmdTuples is empty for commands without a count: "INSERT 0 5" gives 5, "CREATE TABLE"
    // nullopt rather than 0.
    c.rows = parseInteger(pq().PQcmdTuples(result));
    return c;
}

} // namespace velto::libpq
