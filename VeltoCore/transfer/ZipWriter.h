#pragma once

// The zip container of an Excel workbook: local header + raw DEFLATE data per entry, then
// the central directory and its end record. Writes forward, but for an entry whose data
// someone else writes as it is made: its header is written again, in place, once its sizes
// and CRC are known (so no data descriptors). No ZIP64: entries and offsets must stay below
// 4 GiB. DEFLATE is zlib's raw mode.

#include <QByteArray>
#include <QFileDevice>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace velto {

class ZipWriter {
public:
    struct Entry {
        QByteArray name;
        uint32_t crc = 0;
        uint32_t compressedSize = 0;
        uint32_t size = 0;
        uint32_t offset = 0;
        bool operator==(const Entry&) const = default;
    };

    /// Writes into `handle`, open for writing and empty; the caller owns it.
    explicit ZipWriter(QFileDevice& handle) : m_handle(handle) {}

    /// Compresses `data` in memory and writes it as an entry. "Couldn’t compress the Excel
    /// file." when zlib fails.
    void add(const QString& name, const QByteArray& data);
    /// Compresses the file through a temporary "velto-deflate-…" file (removed on every
    /// path), then copies it in; "The sheet is too large for an Excel file. Export as CSV
    /// instead." past 32-bit sizes.
    void addFile(const QString& name, const QString& path);
    /// Copies in an entry compressed beforehand (a DeflatingFile's), from the start of
    /// `deflated` to its end; the same error past 32-bit sizes.
    void addDeflated(const QString& name, QFileDevice& deflated, uint32_t crc, uint64_t size);
    /// Starts an entry whose raw DEFLATE data the caller then writes into the handle itself
    /// (a DeflatingFile's), at its end; nothing else may be added before endWritten.
    void beginWritten(const QString& name);
    /// Ends the entry begun last: its data is what the handle gained since, of `size` bytes
    /// uncompressed with `crc`. Its header is written again in place (the handle must be
    /// able to seek); the same error as addDeflated's past 32-bit sizes.
    void endWritten(uint32_t crc, uint64_t size);
    /// Writes the central directory and the end record, and flushes. Closing the handle is
    /// the caller's (it may be a save file to commit).
    void finish();

    const QList<Entry>& entries() const { return m_entries; }
    uint64_t offset() const { return m_offset; }

    /// The ZIP format's CRC-32 continued from `crc` (0 to start).
    static uint32_t crc32(uint32_t crc, const char* data, qsizetype length);
    /// Raw DEFLATE of `data` (RFC 1951, no zlib header).
    static QByteArray deflate(const QByteArray& data);

private:
    void writeLocalHeader(const QByteArray& name, uint32_t crc, uint32_t compressedSize,
                          uint32_t size);
    static QByteArray localHeader(const Entry& entry);
    void write(const char* data, qint64 length);
    void write(const QByteArray& bytes) { write(bytes.constData(), bytes.size()); }

    QFileDevice& m_handle;
    QList<Entry> m_entries;
    uint64_t m_offset = 0;
};

/// Raw DEFLATE (as ZipWriter's) of the bytes appended, written into an open file on a
/// thread of its own, so the thread that makes the bytes does not wait for zlib. At most
/// three appends wait; the next one waits for room. A failure there (zlib, the disk) is
/// thrown at the next append() or at finish(). The file is the caller's: it is written
/// only by this thread until finish() returns or this is destroyed.
class DeflatingFile {
public:
    explicit DeflatingFile(QFileDevice& file);
    ~DeflatingFile();
    DeflatingFile(const DeflatingFile&) = delete;
    DeflatingFile& operator=(const DeflatingFile&) = delete;

    void append(QByteArray bytes);
    /// Ends the stream and flushes the file once every append has been written.
    void finish();
    /// Of the bytes appended, after finish().
    uint32_t crc() const;
    uint64_t size() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace velto
