#pragma once

// File chores shared by the export writers: temporary files made exclusively with mode
// 0600 (never a file another user prepared), and file failures as PGError.

#include "ClientCore/PGError.h"

#include <QFile>
#include <QFileDevice>
#include <QString>

namespace velto::TransferFiles {

/// Creates and opens (read-write) a new file prefix + upper-case UUID + suffix in the
/// temporary directory, O_EXCL and 0600; throws when none can be made.
QString openExclusiveTemporary(QFile& file, const QString& prefix, const QString& suffix);
/// The device's failure as an error (kind internal, the platform's text).
PGError fileError(const QFileDevice& device);
/// For tests: called on the writing thread before every write of writeAll (none: no call).
/// Set it while no export runs.
using WriteObserver = void (*)();
void setWriteObserver(WriteObserver observer);
/// Writes all of `bytes` or throws fileError.
void writeAll(QFileDevice& device, const char* data, qint64 length);
inline void writeAll(QFileDevice& device, const QByteArray& bytes) {
    writeAll(device, bytes.constData(), bytes.size());
}

} // namespace velto::TransferFiles
