#pragma once

// Reading a local file the app keeps or the user names, bounded and without blocking: a FIFO
// at the path would hang an open() until a writer came, and a device such as /dev/zero
// reports size 0 yet never ends. Every path the user picks (a dialog, a drop, a file handed
// to the app) is opened here, on any thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace velto::LocalFile {

enum class Outcome {
    ok,
    missing,    ///< nothing at the path, or a link that leads nowhere
    notRegular, ///< a FIFO, device, socket or folder (also through a link); never ours to move
    tooLarge,   ///< larger than maxBytes, by its size or by what came
    unreadable, ///< open or read failed
};

/// A descriptor of what open() opened; closed when it goes. Move-only.
class File {
public:
    File() = default;
    explicit File(int fd) : m_fd(fd) {}
    File(File&& other) noexcept : m_fd(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    int fd() const { return m_fd; }
    /// Hands the descriptor over: the caller closes it.
    int release();

private:
    int m_fd = -1;
};

struct Opened {
    Outcome outcome = Outcome::ok;
    File file;       ///< when ok: a regular file open for reading, whose reads block as usual
    qint64 size = 0; ///< what fstat said when ok; only a hint (files under /proc say 0)
    QString error;   ///< as Read::error
};

struct Read {
    Outcome outcome = Outcome::ok;
    QByteArray bytes; ///< the whole file (head: its first bytes) when ok, else empty
    /// The system's reason when missing or unreadable, else a short phrase that follows a
    /// colon: "it’s a named pipe, not a regular file", "Larger than the limit".
    QString error;
};

/// Opens for reading without blocking and keeps the descriptor only when what was opened is
/// a regular file. With maxBytes, a file whose size is already over it is tooLarge at once.
Opened open(const QString& path, std::optional<qint64> maxBytes = std::nullopt);

/// Opens as open() does and reads the file only when it is regular and its size is within
/// maxBytes; at most maxBytes + 1 bytes are read, whatever the file's size says.
Read read(const QString& path, qint64 maxBytes);

/// The first maxBytes bytes at most (all of a shorter file); never tooLarge.
Read head(const QString& path, qint64 maxBytes);

/// What the user reads when `path` could not be opened or read: "Couldn’t read “x”: it’s a
/// named pipe, not a regular file." when notRegular, else the error as it stands (the
/// system's reason). Callers word their own caps for tooLarge.
QString failureMessage(const QString& path, Outcome outcome, const QString& error);

} // namespace velto::LocalFile
