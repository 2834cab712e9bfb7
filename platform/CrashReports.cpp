/*
 * Turns a fatal signal into a small JSON file and hands such files back on a later run.
 * subscribe() fills g_state and only then installs onFatalSignal, because the handler takes its
 * path prefix and version from there and can't allocate. The handler formats into Text buffers on
 * its stack, writes one file and raises the signal again. pastDiagnosticPayloads() needs nothing
 * but the folder, so it works whether or not this instance is subscribed. g_installed guards the
 * process-wide handler; m_installed tells which instance has to take it down.
 */
#include "platform/CrashReports.h"

#include "platform/AppPaths.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFile>

#include <array>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace velto {

namespace {

// The index ties this list to g_state.previous: the disposition saved at i is the one for the
// signal at i, both when installing and when restoring.
constexpr std::array kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

// Everything the handler reads, made before it can run. Written only while the handler is
// not installed.
struct HandlerState {
    char prefix[4096] = {}; // "<folder>/crash-"
    char version[64] = {};
    struct sigaction previous[kSignals.size()] = {};
};
HandlerState g_state;
std::array<char, 64 * 1024> g_stack; // the handler's own stack

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    default:
        return "signal";
    }
}

// A growing text in a fixed buffer; what does not fit is cut. No allocation, no locale.
struct Text {
    char data[1024];
    size_t size = 0;

    void add(const char* s) {
        while (*s && size < sizeof data) {
            data[size++] = *s++;
        }
    }
    // Negative values are ordinary here: abort() sends its signal with code -6 on Linux, written
    // as "-" and then 6. Negating in unsigned arithmetic also holds for the lowest value, which
    // has no positive counterpart.
    void addSigned(long long value) {
        if (value < 0) {
            add("-");
            add(0ull - static_cast<unsigned long long>(value));
        } else {
            add(static_cast<unsigned long long>(value));
        }
    }
    // Digits come lowest first and are copied out in reverse: 31 in base 16 yields "f", then "1",
    // and is written as "1f". The do loop makes 0 print as "0", and 24 places hold the 20 decimal
    // digits a 64-bit value can need.
    void add(unsigned long long value, unsigned base = 10) {
        char digits[24];
        size_t n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value && n < sizeof digits);
        while (n && size < sizeof data) {
            data[size++] = digits[--n];
        }
    }
};

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // An error or a write of nothing ends the attempt: the report may stay cut short, but the
        // handler can't loop forever.
        if (n <= 0) {
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    const time_t now = ::time(nullptr);
    const pid_t pid = ::getpid();

    Text path;
    path.add(g_state.prefix);
    path.add((unsigned long long)now);
    path.add("-");
    path.add((unsigned long long)pid);
    path.add(".json");
    path.data[path.size < sizeof path.data ? path.size : sizeof path.data - 1] = '\0';

    Text report;
    report.add("{\"kind\": \"crash\", \"signal\": ");
    report.add((unsigned long long)signal);
    report.add(", \"signalName\": \"");
    report.add(signalName(signal));
    report.add("\", \"code\": ");
    report.addSigned(info ? info->si_code : 0);
    report.add(", \"address\": \"0x");
    report.add((unsigned long long)(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0), 16);
    report.add("\", \"pid\": ");
    report.add((unsigned long long)pid);
    report.add(", \"time\": ");
    report.add((unsigned long long)now);
    report.add(", \"version\": \"");
    report.add(g_state.version);
    report.add("\"}\n");

    // The name holds only seconds and pid, so two threads failing in the same second share it.
    // O_EXCL keeps the first report whole; the second open fails and that thread just raises its
    // signal.
    const int fd = ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeAll(fd, report.data, report.size);
        ::close(fd);
    }
    errno = savedErrno;
    // SA_RESETHAND put the default action back: the signal, raised again, ends the process
    // as it would have without us once this handler returns.
    ::raise(signal);
}

// Text into a fixed buffer with its terminator; an overlong one is refused.
bool copyInto(char* buffer, size_t size, const QByteArray& text) {
    if (size_t(text.size()) >= size) {
        return false;
    }
    std::memcpy(buffer, text.constData(), size_t(text.size()));
    buffer[text.size()] = '\0';
    return true;
}

bool g_installed = false;

} // namespace

CrashReports::CrashReports(QString folder, QString version)
    : m_folder(std::move(folder)), m_version(std::move(version)) {}

CrashReports::~CrashReports() {
    unsubscribe();
}

QString CrashReports::defaultFolder() {
    return AppPaths::supportDirectory() + QStringLiteral("/CrashReports");
}

void CrashReports::subscribe(Deliver) {
    // A crash report only ever arrives at the next launch, as a past payload: nothing is
    // delivered while subscribed.
    if (m_installed) {
        return;
    }
    try {
        AppPaths::createPrivateDirectory(m_folder);
    } catch (const AppFolderError& e) {
        qCWarning(Logging::category("Diagnostics"), "Couldn’t prepare crash reports: %s", e.what());
        return;
    }
    // m_installed stays false on this path, so this instance's unsubscribe() and destructor leave
    // the other one's handler alone.
    if (g_installed) {
        return; // another instance holds the handler
    }
    if (!copyInto(g_state.prefix, sizeof g_state.prefix,
                  QFile::encodeName(m_folder + QStringLiteral("/crash-"))) ||
        !copyInto(g_state.version, sizeof g_state.version, m_version.toUtf8())) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = g_stack.data();
    stack.ss_size = g_stack.size();
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &action, &g_state.previous[i]);
    }
    g_installed = true;
    m_installed = true;
}

// The alternate stack stays registered afterwards, which is fine because g_stack has static
// storage and outlives every instance.
void CrashReports::unsubscribe() {
    if (!m_installed) {
        return;
    }
    for (size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &g_state.previous[i], nullptr);
    }
    g_installed = false;
    m_installed = false;
}

std::vector<QByteArray> CrashReports::pastDiagnosticPayloads() {
    std::vector<QByteArray> payloads;
    const QDir folder(m_folder);
    // Names start with the time in seconds, so name order is age order while that number keeps its
    // count of digits.
    const QStringList names =
        folder.entryList({QStringLiteral("crash-*.json")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        if (file.size() <= kMaxReportSize && file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (!bytes.isEmpty()) {
                payloads.push_back(bytes);
            }
            file.close();
        }
        // Also reached for a file that was too large, empty or impossible to open, so it isn't
        // tried again at each launch.
        file.remove();
    }
    return payloads;
}

} // namespace velto
