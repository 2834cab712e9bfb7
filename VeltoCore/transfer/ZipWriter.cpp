/*
 * Builds a zip archive in an open file and compresses what goes into it. An entry arrives in one
 * of three ways: deflated in memory, deflated through a temporary file, or written into the handle
 * by DeflatingFile's thread between beginWritten and endWritten. ZipWriter keeps a list of entries
 * and a running offset as it writes, and finish() turns both into the central directory, so it
 * comes last. DeflatingFile passes blocks through a short queue to a worker that runs the same
 * Deflater. Its finish() must return before endWritten measures the handle.
 */
#include "VeltoCore/transfer/ZipWriter.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/transfer/TransferFiles.h"

#include <QFile>

#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace velto {

namespace {

constexpr qsizetype kWindow = 65536;
constexpr qint64 kChunk = 1048576;

PGError sheetTooLarge() {
    return PGError(
        PGError::Kind::unsupported,
        QStringLiteral("The sheet is too large for an Excel file. Export as CSV instead."));
}

PGError compressionFailed() {
    return PGError(PGError::Kind::internal, QStringLiteral("Couldn’t compress the Excel file."));
}

// Zip fields are little-endian whatever the machine: 0x0800 goes out as 00 08.
void appendUInt16(QByteArray& out, uint16_t v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

void appendUInt32(QByteArray& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.append(char((v >> (8 * i)) & 0xFF));
    }
}

// One raw DEFLATE stream; ends itself on every path.
class Deflater {
public:
    Deflater() {
        // Negative window bits make zlib emit raw DEFLATE without its own header and trailer,
        // which is what zip method 8 holds.
        if (deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            throw compressionFailed();
        }
        m_open = true;
    }
    ~Deflater() {
        if (m_open) {
            deflateEnd(&m_stream);
        }
    }
    // A copy would share zlib's internal state, and both destructors would end it.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Feeds `data` (finalizing when `last`) and appends what comes out, window by window.
    void process(const char* data, qsizetype length, bool last, QByteArray& out) {
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_stream.avail_in = uInt(length);
        for (;;) {
            const qsizetype before = out.size();
            // Grows the output by a full window, then trims it to what zlib filled: 150,000 bytes
            // come out as 65,536, 65,536 and 18,928.
            out.resize(before + kWindow);
            m_stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
            m_stream.avail_out = uInt(kWindow);
            const int rc = ::deflate(&m_stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.resize(before + kWindow - qsizetype(m_stream.avail_out));
            if (rc == Z_STREAM_END) {
                return;
            }
            // Z_BUF_ERROR only means no progress was possible. It occurs when the previous turn
            // used up the input and exactly filled the window; this turn then adds nothing and the
            // test below returns.
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                throw compressionFailed();
            }
            // A full window may hide more pending output, so used-up input alone does not end the
            // loop. With `last`, only Z_STREAM_END does.
            if (!last && m_stream.avail_in == 0 && m_stream.avail_out != 0) {
                return;
            }
        }
    }

private:
    z_stream m_stream{};
    bool m_open = false;
};

} // namespace

uint32_t ZipWriter::crc32(uint32_t crc, const char* data, qsizetype length) {
    // zlib takes a 32-bit length, so 3 GiB goes through in three slices. Zero length returns `crc`
    // unchanged, as the worker's empty last turn needs.
    while (length > 0) {
        const uInt n = uInt(std::min<qsizetype>(length, 1 << 30));
        crc = uint32_t(::crc32(crc, reinterpret_cast<const Bytef*>(data), n));
        data += n;
        length -= n;
    }
    return crc;
}

QByteArray ZipWriter::deflate(const QByteArray& data) {
    Deflater d;
    QByteArray out;
    d.process(data.constData(), data.size(), true, out);
    return out;
}

void ZipWriter::write(const char* data, qint64 length) {
    TransferFiles::writeAll(m_handle, data, length);
    m_offset += uint64_t(length);
}

// Makes 30 fixed bytes plus the name, whatever the values are, which lets endWritten overwrite a
// header in place. Flag 0x0800 marks the name as UTF-8. Time and date are constants, so the output
// does not depend on the clock.
QByteArray ZipWriter::localHeader(const Entry& e) {
    QByteArray h;
    h.reserve(30 + e.name.size());
    appendUInt32(h, 0x04034B50);
    appendUInt16(h, 20);
    appendUInt16(h, 0x0800);
    appendUInt16(h, 8);
    appendUInt16(h, 0);
    appendUInt16(h, 0x0021);
    appendUInt32(h, e.crc);
    appendUInt32(h, e.compressedSize);
    appendUInt32(h, e.size);
    appendUInt16(h, uint16_t(e.name.size()));
    appendUInt16(h, 0);
    h += e.name;
    return h;
}

void ZipWriter::writeLocalHeader(const QByteArray& name, uint32_t crc, uint32_t compressedSize,
                                 uint32_t size) {
    // The entry is recorded before the write, while m_offset still points at where its header will
    // start.
    m_entries.append(Entry{name, crc, compressedSize, size, uint32_t(m_offset)});
    write(localHeader(m_entries.last()));
}

void ZipWriter::beginWritten(const QString& name) {
    writeLocalHeader(name.toUtf8(), 0, 0, 0);
}

void ZipWriter::endWritten(uint32_t crc, uint64_t size) {
    Entry& e = m_entries.last();
    // m_offset stopped after the header, since the data bypassed write(), so the size comes from
    // the handle. Offset 1000 and a 24-byte name put the data at 1054; a handle of 5054 bytes then
    // means 4000 compressed bytes.
    const uint64_t dataStart = uint64_t(e.offset) + 30 + uint64_t(e.name.size());
    const qint64 end = m_handle.size();
    const uint64_t compressedSize = end > qint64(dataStart) ? uint64_t(end) - dataStart : 0;
    // Checked before narrowing to 32 bits. The value 0xFFFFFFFF itself is refused too, because zip
    // reserves it as the ZIP64 marker.
    if (size >= 0xFFFFFFFFull || compressedSize >= 0xFFFFFFFFull ||
        dataStart + compressedSize >= 0xFFFFFFFFull) {
        throw sheetTooLarge();
    }
    e.crc = crc;
    e.compressedSize = uint32_t(compressedSize);
    e.size = uint32_t(size);
    if (!m_handle.seek(qint64(e.offset))) {
        throw TransferFiles::fileError(m_handle);
    }
    // Goes around write(), which would count the header a second time in m_offset.
    TransferFiles::writeAll(m_handle, localHeader(e));
    // Back to the end, or the next entry or the directory would overwrite this entry's data.
    if (!m_handle.seek(end)) {
        throw TransferFiles::fileError(m_handle);
    }
    m_offset = dataStart + compressedSize;
}

void ZipWriter::add(const QString& name, const QByteArray& data) {
    const QByteArray compressed = deflate(data);
    const uint32_t crc = crc32(0, data.constData(), data.size());
    writeLocalHeader(name.toUtf8(), crc, uint32_t(compressed.size()), uint32_t(data.size()));
    write(compressed);
}

void ZipWriter::addFile(const QString& name, const QString& path) {
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        throw TransferFiles::fileError(source);
    }
    // The local header precedes the data and needs the compressed size, so the result is collected
    // here first rather than in memory.
    QFile temp;
    TransferFiles::openExclusiveTemporary(temp, QStringLiteral("velto-deflate-"), QString());
    // The deflate file goes on every path once it exists.
    const auto removeTemp = [](QFile* f) {
        f->close();
        f->remove();
    };
    // The deleter closes and removes but frees nothing, as `temp` is on the stack. Declared after
    // it, the guard runs while `temp` still exists.
    std::unique_ptr<QFile, decltype(removeTemp)> guard(&temp, removeTemp);

    Deflater d;
    uint32_t crc = 0;
    uint64_t size = 0;
    QByteArray chunk;
    QByteArray out;
    for (;;) {
        chunk.resize(kChunk);
        const qint64 n = source.read(chunk.data(), kChunk);
        if (n < 0) {
            throw TransferFiles::fileError(source);
        }
        if (n == 0) {
            break;
        }
        crc = crc32(crc, chunk.constData(), n);
        size += uint64_t(n);
        out.clear();
        d.process(chunk.constData(), n, false, out);
        TransferFiles::writeAll(temp, out);
    }
    out.clear();
    // Reading ends without a known last chunk, so an empty finalizing call closes the stream. An
    // empty source thus still yields a valid one.
    d.process(nullptr, 0, true, out);
    TransferFiles::writeAll(temp, out);
    if (!temp.flush()) {
        throw TransferFiles::fileError(temp);
    }
    addDeflated(name, temp, crc, size);
}

void ZipWriter::addDeflated(const QString& name, QFileDevice& deflated, uint32_t crc,
                            uint64_t size) {
    const uint64_t compressedSize = uint64_t(deflated.size());
    if (size >= 0xFFFFFFFFull || compressedSize >= 0xFFFFFFFFull) {
        throw sheetTooLarge();
    }
    writeLocalHeader(name.toUtf8(), crc, uint32_t(compressedSize), uint32_t(size));
    // The file stands at its end after being written, so it is rewound before copying.
    if (!deflated.seek(0)) {
        throw TransferFiles::fileError(deflated);
    }
    QByteArray chunk;
    for (;;) {
        chunk.resize(kChunk);
        const qint64 n = deflated.read(chunk.data(), kChunk);
        if (n < 0) {
            throw TransferFiles::fileError(deflated);
        }
        if (n == 0) {
            break;
        }
        write(chunk.constData(), n);
    }
}

// Shared by the caller and the worker. `lock` guards the queue, flags and error; crc and size
// belong to the worker alone until `done` is set. Both sides wait on the one condition, hence
// notify_all.
struct DeflatingFile::State {
    QFileDevice* file = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<QByteArray> queue;
    bool finishing = false;
    bool done = false;
    bool stopping = false;
    std::exception_ptr error;
    uint32_t crc = 0;
    uint64_t size = 0;

    void run() {
        try {
            Deflater d;
            QByteArray out;
            for (;;) {
                QByteArray bytes;
                bool last = false;
                {
                    std::unique_lock held(lock);
                    changed.wait(held, [this] { return stopping || finishing || !queue.empty(); });
                    // Stopping wins over queued blocks, which are dropped. Finishing does not:
                    // with two blocks queued, the worker takes both, then makes a third, empty
                    // turn as `last`.
                    if (stopping) {
                        break;
                    }
                    if (!queue.empty()) {
                        bytes = std::move(queue.front());
                        queue.pop_front();
                        changed.notify_all();
                    } else {
                        last = true;
                    }
                }
                // Runs without the lock, so appends can go on while zlib and the disk work.
                crc = ZipWriter::crc32(crc, bytes.constData(), bytes.size());
                size += uint64_t(bytes.size());
                out.resize(0);
                d.process(bytes.constData(), bytes.size(), last, out);
                TransferFiles::writeAll(*file, out);
                if (last) {
                    if (!file->flush()) {
                        throw TransferFiles::fileError(*file);
                    }
                    break;
                }
            }
        } catch (...) {
            // An exception leaving a thread ends the program, so it is kept for the caller. This
            // lock is released with the handler, before the one below is taken.
            std::lock_guard held(lock);
            error = std::current_exception();
        }
        std::lock_guard held(lock);
        // Reached on success, failure and stop alike, after the last use of the file; the
        // destructor and finish() wait for it.
        done = true;
        changed.notify_all();
    }
};

DeflatingFile::DeflatingFile(QFileDevice& file) : m_state(std::make_shared<State>()) {
    m_state->file = &file;
    // The detached thread holds its own reference to the state, because it still has to release
    // the mutex after `done` has let the destructor return.
    std::thread([state = m_state] { state->run(); }).detach();
}

DeflatingFile::~DeflatingFile() {
    std::unique_lock held(m_state->lock);
    m_state->stopping = true;
    m_state->changed.notify_all();
    // The file is the caller's: it is not touched once this returns.
    m_state->changed.wait(held, [this] { return m_state->done; });
}

void DeflatingFile::append(QByteArray bytes) {
    std::unique_lock held(m_state->lock);
    // Waits while three blocks are queued. The error is part of the condition, since a failed
    // worker takes no more blocks and a full queue would never drain. Call before finish(), after
    // which nothing reads the queue.
    m_state->changed.wait(
        held, [this] { return m_state->done || m_state->error || m_state->queue.size() < 3; });
    if (m_state->error) {
        std::rethrow_exception(m_state->error);
    }
    m_state->queue.push_back(std::move(bytes));
    m_state->changed.notify_all();
}

void DeflatingFile::finish() {
    std::unique_lock held(m_state->lock);
    m_state->finishing = true;
    m_state->changed.notify_all();
    m_state->changed.wait(held, [this] { return m_state->done; });
    // The error is not cleared, so a later call throws it again.
    if (m_state->error) {
        std::rethrow_exception(m_state->error);
    }
}

uint32_t DeflatingFile::crc() const {
    return m_state->crc;
}

uint64_t DeflatingFile::size() const {
    return m_state->size;
}

void ZipWriter::finish() {
    // Taken before the directory is written, as write() moves m_offset and the end record needs
    // the directory's start.
    const uint64_t directoryOffset = m_offset;
    QByteArray dir;
    for (const Entry& e : m_entries) {
        // Each record is 46 bytes plus the name, so names of 10 and 20 bytes give a 122-byte
        // directory. Flags, method, time and date repeat those of localHeader and must change
        // together with them.
        appendUInt32(dir, 0x02014B50);
        appendUInt16(dir, 20);
        appendUInt16(dir, 20);
        appendUInt16(dir, 0x0800);
        appendUInt16(dir, 8);
        appendUInt16(dir, 0);
        appendUInt16(dir, 0x0021);
        appendUInt32(dir, e.crc);
        appendUInt32(dir, e.compressedSize);
        appendUInt32(dir, e.size);
        appendUInt16(dir, uint16_t(e.name.size()));
        appendUInt16(dir, 0);
        appendUInt16(dir, 0);
        appendUInt16(dir, 0);
        appendUInt16(dir, 0);
        appendUInt32(dir, 0);
        appendUInt32(dir, e.offset);
        dir += e.name;
    }
    write(dir);
    QByteArray end;
    appendUInt32(end, 0x06054B50);
    appendUInt16(end, 0);
    appendUInt16(end, 0);
    appendUInt16(end, uint16_t(m_entries.size()));
    appendUInt16(end, uint16_t(m_entries.size()));
    appendUInt32(end, uint32_t(dir.size()));
    appendUInt32(end, uint32_t(directoryOffset));
    appendUInt16(end, 0);
    write(end);
    if (!m_handle.flush()) {
        throw TransferFiles::fileError(m_handle);
    }
}

} // namespace velto
