#pragma once

// Reading a local file the app keeps or the user names, bounded and without blocking: a FIFO
// at the path would hang an open() until a writer came, and a device such as /dev/zero
// reports size 0 yet never ends.

#include <QByteArray>
#include <QString>

namespace velto::LocalFile {

enum class Outcome {
    ok,
    missing,    ///< nothing at the path, or a link that leads nowhere
    notRegular, ///< a FIFO, device, socket or folder (also through a link); never ours to move
    tooLarge,   ///< more than maxBytes came
    unreadable, ///< open or read failed
};

struct Read {
    Outcome outcome = Outcome::ok;
    QByteArray bytes; ///< the whole file when ok, else empty
    QString error;    ///< the system's reason when missing or unreadable, else a short phrase
};

/// Opens without blocking and reads the file only when what was opened is a regular file; at
/// most maxBytes + 1 bytes are read, whatever the file's size says.
Read read(const QString& path, qint64 maxBytes);

} // namespace velto::LocalFile
