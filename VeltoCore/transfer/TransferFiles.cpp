#include "VeltoCore/transfer/TransferFiles.h"

#include <QDir>
#include <QUuid>

#include <atomic>

namespace velto::TransferFiles {

QString openExclusiveTemporary(QFile& file, const QString& prefix, const QString& suffix) {
    // A fresh UUID makes a clash all but impossible; NewOnly still refuses to open a name
    // that someone planted, so a few tries cover the rest.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString name =
            QDir(QDir::tempPath())
                .filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                          suffix);
        file.setFileName(name);
        if (file.open(QIODevice::ReadWrite | QIODevice::NewOnly,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            return name;
        }
        if (file.error() != QFileDevice::OpenError || !QFile::exists(name)) {
            break;
        }
    }
    throw fileError(file);
}

PGError fileError(const QFileDevice& device) {
    return PGError(PGError::Kind::internal, device.errorString());
}

namespace {
std::atomic<WriteObserver> writeObserver{nullptr};
} // namespace

void setWriteObserver(WriteObserver observer) {
    writeObserver.store(observer);
}

void writeAll(QFileDevice& device, const char* data, qint64 length) {
    if (const WriteObserver observer = writeObserver.load()) {
        observer();
    }
    while (length > 0) {
        const qint64 n = device.write(data, length);
        if (n <= 0) {
            throw fileError(device);
        }
        data += n;
        length -= n;
    }
}

} // namespace velto::TransferFiles
