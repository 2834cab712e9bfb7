/*
 * Wraps libpq results for shared reading and builds synthetic ones through libpq's own calls, so
 * both kinds are read by the same accessors. A synthetic result starts empty, gets its column
 * attributes, then its cells, and is finally wrapped; libpq refuses cells before the attributes
 * are set. PGResult takes its counts once at construction, so a handle must be complete before it
 * is wrapped. From then on the wrapper owns it and clears it.
 */
#include "PGClient/PGResult.h"

#include <QByteArray>

#include <charconv>
#include <cstring>
#include <vector>

namespace velto {

PGResult::PGResult(PGresult* raw)
    : m_raw(raw), m_rowCount(PQntuples(raw)), m_columnCount(PQnfields(raw)) {}

PGResult::~PGResult() {
    PQclear(m_raw);
}

PGResultRef PGResult::wrap(PGresult* raw) {
    return std::make_shared<const PGResult>(raw);
}

namespace {

// Fills the attribute descriptors; the names must outlive the call (libpq copies them).
void setAttributes(PGresult* result, const QList<PGColumn>& columns,
                   std::vector<QByteArray>& names) {
    // Without columns the result keeps zero attributes, and no cell can be stored in it.
    if (columns.isEmpty()) {
        return;
    }
    names.reserve(size_t(columns.size()));
    std::vector<PGresAttDesc> descs(size_t(columns.size()));
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const PGColumn& c = columns[i];
        names.push_back(c.name.toUtf8());
        PGresAttDesc& d = descs[size_t(i)];
        // The descriptor only points into `names`, which keeps the UTF-8 bytes alive until
        // PQsetResultAttrs has copied them.
        d.name = names.back().data();
        d.tableid = c.tableOID;
        // 0 is libpq's mark for a column that comes from no table column; columnsOf turns it back
        // into an absent value.
        d.columnid = c.tableColumn ? *c.tableColumn : 0;
        // Format 0 is text and length -1 is variable size, whatever the column's type, because the
        // cells are stored as text.
        d.format = 0;
        d.typid = c.typeOID;
        d.typlen = -1;
        d.atttypmod = c.typeModifier;
    }
    PQsetResultAttrs(result, int(descs.size()), descs.data());
}

// PQcmdTuples gives "5" for `INSERT 0 5` but an empty text for `CREATE TABLE`, which must become
// an absent count and not 0.
std::optional<int64_t> parseInteger(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const char* begin = text;
    const char* end = text + std::strlen(text);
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

PGResultRef PGResult::fromRows(const QList<PGColumn>& columns,
                               const QList<QList<PGCellText>>& rows) {
    PGresult* result = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
    if (result == nullptr) {
        throw std::bad_alloc();
    }
    std::vector<QByteArray> names;
    setAttributes(result, columns, names);
    if (!columns.isEmpty()) {
        int rowIndex = 0;
        for (const auto& row : rows) {
            // With three columns, a row of five cells stores three. A row of two stores two, and
            // the third stays NULL because libpq creates new rows filled with NULLs.
            const int cells = int(std::min<qsizetype>(row.size(), columns.size()));
            for (int j = 0; j < cells; ++j) {
                if (row[j]) {
                    // PQsetvalue copies the bytes, so this buffer need only last for the call. An
                    // empty text has length 0 and stays distinct from NULL, which is length -1.
                    const QByteArray bytes = row[j]->toUtf8();
                    PQsetvalue(result, rowIndex, j, const_cast<char*>(bytes.constData()),
                               int(bytes.size()));
                } else {
                    PQsetvalue(result, rowIndex, j, nullptr, -1);
                }
            }
            // libpq creates a row at its first cell and refuses an index beyond the next free row.
            // An empty row stores nothing, so it must not advance the index; it adds no row.
            if (cells > 0) {
                ++rowIndex;
            }
        }
    }
    return wrap(result);
}

QList<PGColumn> PGResult::columns() const {
    return columnsOf(m_raw);
}

PGCommandResult PGResult::command() const {
    return commandOf(m_raw);
}

QList<PGColumn> PGResult::columnsOf(const PGresult* m_raw) {
    QList<PGColumn> out;
    const int count = PQnfields(m_raw);
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        PGColumn c;
        c.name = QString::fromUtf8(PQfname(m_raw, i));
        c.typeOID = PQftype(m_raw, i);
        c.typeModifier = PQfmod(m_raw, i);
        c.tableOID = PQftable(m_raw, i);
        const int col = PQftablecol(m_raw, i);
        // libpq reports 0 when the column isn't a plain table column, and `tableColumn` is then
        // left absent.
        if (col > 0) {
            c.tableColumn = int16_t(col);
        }
        out.push_back(std::move(c));
    }
    return out;
}

PGCommandResult PGResult::commandOf(const PGresult* raw) {
    // libpq's accessors take a non-const result but change nothing.
    PGresult* m_raw = const_cast<PGresult*>(raw);
    PGCommandResult c;
    c.tag = QString::fromUtf8(PQcmdStatus(m_raw));
    c.rows = parseInteger(PQcmdTuples(m_raw));
    return c;
}

std::optional<QString> PGResult::value(int64_t row, int64_t column) const {
    // PQgetisnull also answers 1 for a position out of range, so PQgetvalue is not reached with
    // one.
    if (PQgetisnull(m_raw, int(row), int(column)) == 1) {
        return std::nullopt;
    }
    const char* bytes = PQgetvalue(m_raw, int(row), int(column));
    return QString::fromUtf8(bytes, qsizetype(std::strlen(bytes)));
}

std::optional<std::pair<QString, bool>> PGResult::truncatedValue(int64_t row, int64_t column,
                                                                 int64_t maxBytes) const {
    if (PQgetisnull(m_raw, int(row), int(column)) == 1) {
        return std::nullopt;
    }
    const int64_t len = PQgetlength(m_raw, int(row), int(column));
    const char* bytes = PQgetvalue(m_raw, int(row), int(column));
    if (maxBytes >= len) {
        return std::pair{QString::fromUtf8(bytes, qsizetype(len)), false};
    }
    // Here `cut` is below `len`, so `bytes[cut]` is a valid byte. A negative limit becomes 0 and
    // yields an empty text marked as cut.
    int64_t cut = std::max<int64_t>(maxBytes, 0);
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to where that
    // character starts. For "aé" (61 C3 A9) and a limit of 2, byte 2 is A9, so the cut moves to 1
    // and "a" remains.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::pair{QString::fromUtf8(bytes, qsizetype(cut)), true};
}

const char* PGResult::bytes(int64_t row, int64_t column) const {
    if (PQgetisnull(m_raw, int(row), int(column)) == 1) {
        return nullptr;
    }
    return PQgetvalue(m_raw, int(row), int(column));
}

int64_t PGResult::length(int64_t row, int64_t column) const {
    return PQgetlength(m_raw, int(row), int(column));
}

PGResultBuilder::PGResultBuilder(const QList<PGColumn>& columns) : m_columns(columns) {
    start();
}

PGResultBuilder::~PGResultBuilder() {
    if (m_result) {
        PQclear(m_result);
    }
}

// Overwrites `m_result` without clearing it, so a caller must have taken the old handle out first,
// as finish() does.
void PGResultBuilder::start() {
    m_result = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
    if (m_result == nullptr) {
        throw std::bad_alloc();
    }
    std::vector<QByteArray> names;
    setAttributes(m_result, m_columns, names);
}

// Rows must be begun in order: libpq takes an existing row or the one right after the last, and
// refuses a gap. The bytes are copied, so `data` may be reused after the call.
void PGResultBuilder::setCell(int row, int column, const char* data, int length) {
    if (column < 0 || column >= m_columns.size()) {
        return;
    }
    PQsetvalue(m_result, row, column, const_cast<char*>(data), data ? length : -1);
}

int PGResultBuilder::rowCount() const {
    return PQntuples(m_result);
}

// The finished handle passes to the PGResult, and the builder goes on with a new one that has the
// same columns.
PGResultRef PGResultBuilder::finish() {
    PGresult* done = m_result;
    m_result = nullptr;
    start();
    return PGResult::wrap(done);
}

} // namespace velto
