#include "ClientCore/PGResult.h"

#include "ClientCore/UTF8Text.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velto {

PGResult::PGResult(std::unique_ptr<const PGResultSource> source, int64_t rows, int64_t columns)
    : m_source(std::move(source)), m_rowCount(rows), m_columnCount(columns) {}

PGResult::~PGResult() = default;

// The block: `size` cell bytes, then rows * columns end offsets of `width` bytes each
// (unaligned, read with memcpy), then one NULL bit per cell. A cell starts where the one
// before it ends.
struct PGResult::Compact {
    QList<PGColumn> columns;
    char* block = nullptr;
    std::shared_ptr<const void> slab; // what holds the block
    size_t size = 0;
    int width = 2;
    Compact() = default;
    Compact(const Compact&) = delete;
    Compact& operator=(const Compact&) = delete;

    uint64_t end(int64_t index) const {
        const char* at = block + size + size_t(index) * size_t(width);
        if (width == 2) {
            uint16_t v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
        if (width == 4) {
            uint32_t v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
        uint64_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    bool null(int64_t index, int64_t cells) const {
        const auto* bits =
            reinterpret_cast<const uint8_t*>(block + size + size_t(cells) * size_t(width));
        return (bits[index >> 3] >> (index & 7)) & 1;
    }
};

PGResult::PGResult(std::unique_ptr<Compact> compact, int64_t rows)
    : m_compact(std::move(compact)), m_rowCount(rows), m_columnCount(m_compact->columns.size()) {}

PGResultRef PGResult::fromRows(const QList<PGColumn>& columns,
                               const QList<QList<PGCellText>>& rows) {
    PGResultBuilder builder(columns);
    if (!columns.isEmpty()) {
        int rowIndex = 0;
        for (const auto& row : rows) {
            const int cells = int(std::min<qsizetype>(row.size(), columns.size()));
            for (int j = 0; j < cells; ++j) {
                if (row[j]) {
                    const QByteArray bytes = row[j]->toUtf8();
                    builder.setCell(rowIndex, j, bytes.constData(), int(bytes.size()));
                } else {
                    builder.setCell(rowIndex, j, nullptr, -1);
                }
            }
            if (cells > 0) {
                ++rowIndex;
            }
        }
    }
    return builder.finish();
}

QList<PGColumn> PGResult::columns() const {
    return m_compact ? m_compact->columns : m_source->columns();
}

PGCommandResult PGResult::command() const {
    // A result built here carries no tag, as libpq's empty results don't.
    return m_compact ? PGCommandResult{} : m_source->command();
}

std::optional<std::pair<const char*, int64_t>> PGResult::compactCell(int64_t row,
                                                                     int64_t column) const {
    if (row < 0 || row >= m_rowCount || column < 0 || column >= m_columnCount) {
        return std::nullopt;
    }
    const int64_t cells = m_rowCount * m_columnCount;
    const int64_t index = row * m_columnCount + column;
    if (m_compact->null(index, cells)) {
        return std::nullopt;
    }
    const uint64_t start = index == 0 ? 0 : m_compact->end(index - 1);
    const uint64_t end = m_compact->end(index);
    return std::pair{m_compact->block + start, int64_t(end - start)};
}

bool PGResult::isNull(int64_t row, int64_t column) const {
    if (m_compact) {
        return !compactCell(row, column);
    }
    if (row < 0 || row >= m_rowCount || column < 0 || column >= m_columnCount) {
        return true;
    }
    return m_source->isNull(row, column);
}

std::optional<QString> PGResult::value(int64_t row, int64_t column) const {
    const char* data = bytes(row, column);
    if (data == nullptr) {
        return std::nullopt;
    }
    // By length, not up to a NUL: MariaDB and SQLite texts may hold U+0000, and an edit
    // compares the loaded value with the stored one byte for byte.
    return utf8Text(QByteArrayView(data, qsizetype(length(row, column))));
}

std::optional<std::pair<QString, bool>> PGResult::truncatedValue(int64_t row, int64_t column,
                                                                 int64_t maxBytes) const {
    const char* bytes = this->bytes(row, column);
    if (bytes == nullptr) {
        return std::nullopt;
    }
    const int64_t len = length(row, column);
    if (maxBytes >= len) {
        return std::pair{utf8Text(QByteArrayView(bytes, qsizetype(len))), false};
    }
    int64_t cut = std::max<int64_t>(maxBytes, 0);
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::pair{utf8Text(QByteArrayView(bytes, qsizetype(cut))), true};
}

const char* PGResult::bytes(int64_t row, int64_t column) const {
    if (m_compact) {
        const auto cell = compactCell(row, column);
        return cell ? cell->first : nullptr;
    }
    if (row < 0 || row >= m_rowCount || column < 0 || column >= m_columnCount) {
        return nullptr;
    }
    return m_source->bytes(row, column);
}

int64_t PGResult::length(int64_t row, int64_t column) const {
    if (m_compact) {
        const auto cell = compactCell(row, column);
        return cell ? cell->second : 0;
    }
    if (row < 0 || row >= m_rowCount || column < 0 || column >= m_columnCount) {
        return 0;
    }
    return m_source->length(row, column);
}

// ---- PGResultBuilder ----

namespace {

// The columns as a libpq result reports them back: names end at a NUL and are valid
// UTF-8, and a table column number of 0 or less is none.
QList<PGColumn> asLibpqReports(const QList<PGColumn>& columns) {
    QList<PGColumn> out = columns;
    for (PGColumn& c : out) {
        const QByteArray name = c.name.toUtf8();
        c.name = QString::fromUtf8(name.constData(), qsizetype(qstrlen(name.constData())));
        if (c.tableColumn && *c.tableColumn <= 0) {
            c.tableColumn.reset();
        }
    }
    return out;
}

} // namespace

PGResultBuilder::PGResultBuilder(const QList<PGColumn>& columns)
    : m_columns(asLibpqReports(columns)), m_columnCount(m_columns.size()) {}

namespace {
// The size that a stream's slabs grow to.
constexpr size_t kSteadySlab = size_t(1) << 20;
} // namespace

struct PGResultBuilder::Slab {
    char* data = nullptr;
    size_t size = 0;
    Slab() = default;
    Slab(const Slab&) = delete;
    Slab& operator=(const Slab&) = delete;
    ~Slab() { std::free(data); }
};

PGResultBuilder::~PGResultBuilder() = default;

void PGResultBuilder::makeRoom(size_t needed) {
    if (m_slab && m_slabUsed == 0) {
        // No result holds the slab yet: it grows in place (a big one without a copy).
        size_t size = std::max<size_t>(m_slab->size * 2, 512);
        while (size < needed) {
            size *= 2;
        }
        char* grown = static_cast<char*>(std::realloc(m_slab->data, size));
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        m_slab->data = grown;
        m_slab->size = size;
    } else {
        // Earlier results keep the old slab; the batch so far moves to a new one, twice the
        // size of the last up to 1 MiB.
        size_t size = std::clamp<size_t>(m_slab ? m_slab->size * 2 : 0, 512, kSteadySlab);
        while (size < needed) {
            size *= 2;
        }
        auto slab = std::make_shared<Slab>();
        slab->data = static_cast<char*>(std::malloc(size));
        if (slab->data == nullptr) {
            throw std::bad_alloc();
        }
        slab->size = size;
        if (m_size > 0) {
            std::memcpy(slab->data, m_bytes, m_size);
        }
        m_slab = std::move(slab);
        m_slabUsed = 0;
    }
    m_bytes = m_slab->data + m_slabUsed;
    m_capacity = m_slab->size - m_slabUsed;
}

uint64_t PGResultBuilder::endOf(int64_t index) const {
    return m_wideEnds.empty() ? m_ends[size_t(index)] : m_wideEnds[size_t(index)];
}

void PGResultBuilder::appendCell(const char* data, int64_t length, bool null) {
    const auto cells = size_t(m_cells++);
    if (!null && length > 0) {
        if (m_size + size_t(length) > m_capacity) [[unlikely]] {
            makeRoom(m_size + size_t(length));
        }
        std::memcpy(m_bytes + m_size, data, size_t(length));
        m_size += size_t(length);
    }
    if (m_wideEnds.empty()) [[likely]] {
        if (m_size <= UINT32_MAX) [[likely]] {
            m_ends.push_back(uint32_t(m_size));
        } else {
            m_wideEnds.assign(m_ends.begin(), m_ends.end());
            m_ends.clear();
            m_ends.shrink_to_fit();
            m_wideEnds.push_back(m_size);
        }
    } else {
        m_wideEnds.push_back(m_size);
    }
    if ((cells & 7) == 0) {
        m_nulls.push_back(0);
    }
    if (null) {
        m_nulls[cells >> 3] |= uint8_t(1u << (cells & 7));
    }
}

void PGResultBuilder::replaceCell(int64_t index, const char* data, int64_t length, bool null) {
    // Rare: lay the cells down again with the one replaced.
    const int64_t cells = int64_t(m_wideEnds.empty() ? m_ends.size() : m_wideEnds.size());
    std::vector<std::optional<QByteArray>> saved(static_cast<size_t>(cells));
    for (int64_t i = 0; i < cells; ++i) {
        const uint64_t start = i == 0 ? 0 : endOf(i - 1);
        if (!((m_nulls[size_t(i >> 3)] >> (i & 7)) & 1)) {
            saved[size_t(i)] = QByteArray(m_bytes + start, qsizetype(endOf(i) - start));
        }
    }
    saved[size_t(index)] =
        null ? std::nullopt : std::optional<QByteArray>(QByteArray(data, qsizetype(length)));
    m_size = 0;
    m_cells = 0;
    m_ends.clear();
    m_wideEnds.clear();
    m_nulls.clear();
    for (const auto& cell : saved) {
        appendCell(cell ? cell->constData() : nullptr, cell ? cell->size() : 0, !cell);
    }
}

void PGResultBuilder::setCellSlowly(int row, int column, const char* data, int length) {
    const int64_t columns = m_columns.size();
    if (column < 0 || column >= columns || row < 0 || row > m_rows) {
        return;
    }
    if (row == m_rows) {
        ++m_rows;
    }
    const bool null = data == nullptr || length < 0;
    const int64_t index = int64_t(row) * columns + column;
    if (index == m_cells) [[likely]] { // cells in order: what every reader does
        appendCell(data, length, null);
        return;
    }
    if (index < m_cells) {
        replaceCell(index, data, length, null);
        return;
    }
    while (m_cells < index) {
        appendCell(nullptr, 0, true);
    }
    appendCell(data, length, null);
}

void PGResultBuilder::setColumns(const QList<PGColumn>& columns) {
    // The cells laid down so far were placed by the column count: it can't change.
    if (columns.size() == m_columnCount) {
        m_columns = asLibpqReports(columns);
    }
}

void PGResultBuilder::addRow() {
    ++m_rows;
}

int PGResultBuilder::rowCount() const {
    return int(m_rows);
}

PGResultRef PGResultBuilder::finish() {
    const int64_t cells = m_rows * m_columns.size();
    while (m_cells < cells) {
        appendCell(nullptr, 0, true);
    }
    auto compact = std::make_unique<PGResult::Compact>();
    compact->columns = m_columns;
    compact->size = m_size;
    compact->width = m_size <= UINT16_MAX ? 2 : m_size <= UINT32_MAX ? 4 : 8;
    const size_t endsBytes = size_t(cells) * size_t(compact->width);
    const size_t total = m_size + endsBytes + m_nulls.size();
    // The cell bytes stay where they are: the ends and NULL bits follow them in the slab.
    if (total > m_capacity) {
        makeRoom(total);
    }
    if (total != 0 && m_slabUsed == 0 && m_slab && m_slab->size > kSteadySlab &&
        m_slab->size > total) {
        // A big batch grew the slab on its own: it is cut to the block, as a single big
        // result shouldn't hold twice its size. The next batch takes a new slab.
        char* cut = static_cast<char*>(std::realloc(m_slab->data, total));
        if (cut != nullptr) {
            m_slab->data = cut;
            m_slab->size = total;
            m_bytes = cut;
            m_capacity = total;
        }
    }
    char* block = total == 0 ? nullptr : m_bytes;
    if (total != 0) {
        compact->slab = m_slab;
        // The next block starts 8-aligned, as a fresh allocation would.
        m_slabUsed = std::min(m_slab->size, (m_slabUsed + total + 7) & ~size_t(7));
        m_bytes = m_slab->data + m_slabUsed;
        m_capacity = m_slab->size - m_slabUsed;
        if (m_capacity < total) {
            // A next batch like this one wouldn't fit what is left: it starts a new slab at
            // once rather than filling the tail and moving.
            m_capacity = 0;
        }
    }
    char* at = block + m_size;
    if (compact->width == 2) {
        for (int64_t i = 0; i < cells; ++i, at += 2) {
            const auto v = uint16_t(m_ends[size_t(i)]);
            std::memcpy(at, &v, sizeof v);
        }
    } else if (compact->width == 4) {
        std::memcpy(at, m_ends.data(), size_t(cells) * sizeof(uint32_t));
        at += size_t(cells) * sizeof(uint32_t);
    } else {
        std::memcpy(at, m_wideEnds.data(), size_t(cells) * sizeof(uint64_t));
        at += size_t(cells) * sizeof(uint64_t);
    }
    if (!m_nulls.empty()) {
        std::memcpy(at, m_nulls.data(), m_nulls.size());
    }
    compact->block = block;
    const int64_t rows = m_rows;
    m_rows = 0;
    m_cells = 0;
    m_size = 0;
    m_ends.clear();
    m_wideEnds.clear();
    m_nulls.clear();
    return PGResultRef(new PGResult(std::move(compact), rows));
}

} // namespace velto
