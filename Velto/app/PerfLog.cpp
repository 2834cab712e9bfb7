#include "Velto/app/PerfLog.h"

#include "platform/Logging.h"

#include <QFile>

#include <ctime>
#include <unistd.h>

namespace velto {

const QLoggingCategory& perfLog() {
    return Logging::category("Perf");
}

QString timeSinceProcessStart() {
    return timeSinceProcessStart(QStringLiteral("/proc/self/stat"));
}

QString timeSinceProcessStart(const QString& statPath) {
    // Field 22 of the stat line is the start time in clock ticks after boot, on the boot
    // clock (it counts suspended time too). The command name (field 2) may hold spaces and
    // parentheses, so the fields are counted from its last ")".
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QByteArray line = file.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return QStringLiteral("?");
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    // fields[0] is field 3 (state), so field 22 is fields[19].
    if (fields.size() < 20)
        return QStringLiteral("?");
    bool ok = false;
    const qulonglong ticks = fields[19].toULongLong(&ok);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (!ok || perSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return QStringLiteral("?");
    const double start = static_cast<double>(ticks) / static_cast<double>(perSecond);
    const double elapsed = (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - start) * 1000;
    return QString::asprintf("%.0f ms", elapsed);
}

} // namespace velto
