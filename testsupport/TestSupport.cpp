/*
 * Independent helpers that run an event loop for a set time, read the process's environment and
 * memory, and make names.
 */
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QUuid>

#include <atomic>

#include <unistd.h>

namespace velto::test {

void spinFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

std::optional<QString> env(const char* name) {
    const QByteArray value = qgetenv(name);
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return QString::fromUtf8(value);
}

int64_t residentBytes() {
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = file.readAll().split(' ');
    // The second field counts resident pages, so 2500 pages of 4096 bytes give 10240000. Zero
    // means that the figure could not be read.
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

bool inCI() {
    return qgetenv("CI") == "true";
}

QString uniqueName(const QString& prefix) {
    static std::atomic<int> counter{0};
    // The random part separates runs and the atomic counter separates calls, even from several
    // threads.
    const QString random = QUuid::createUuid().toString(QUuid::Id128).left(8);
    return QStringLiteral("%1_%2_%3").arg(prefix, random).arg(++counter);
}

} // namespace velto::test
