#include "VeltoCore/ssh/SSHTunnel.h"

#include "ClientCore/BootClock.h"
#include "platform/ChildProcess.h"

#include "VeltoCore/ssh/SSHTunnelArguments.h"
#include "sql/TrimmingWhitespace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <QCoroFuture>
#include <QCoroTimer>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velto {

namespace {

using namespace std::chrono_literals;

constexpr const char* sshProgram = "/usr/bin/ssh";
constexpr auto pollInterval = 50ms;
// ssh's own error output is short; a log that grew beyond this is read from its tail.
constexpr qint64 maxLogBytes = 4 * 1024 * 1024;

std::mutex liveLock;
std::set<pid_t>& liveProcessIDs() {
    static std::set<pid_t>* set = new std::set<pid_t>;
    return *set;
}

void addLive(pid_t pid) {
    std::lock_guard lock(liveLock);
    liveProcessIDs().insert(pid);
}

void removeLive(pid_t pid) {
    std::lock_guard lock(liveLock);
    liveProcessIDs().erase(pid);
}

std::chrono::nanoseconds bootTime() {
    return BootInstant::now().sinceBoot();
}

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// The exit status as the user sees it: the exit code, or the signal that ended it.
int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return WTERMSIG(waitStatus);
    }
    return -1;
}

// Reaps a child that was asked to end, without holding up the caller.
void reapInBackground(pid_t pid) {
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void endChild(pid_t pid) {
    ::kill(pid, SIGTERM);
    reapInBackground(pid);
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

// Removes a folder and everything in it; never follows a link, never leaves the file
// system. Failures are ignored.
void removeTree(const QString& path) {
    ::nftw(encoded(path).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// The text of a log as UTF-8; an unreadable or invalid file counts as empty.
QString readLog(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const qint64 size = file.size();
    if (size > maxLogBytes) {
        file.seek(size - maxLogBytes);
    }
    QByteArray bytes = file.read(maxLogBytes);
    if (size > maxLogBytes) {
        // The tail may start inside a character.
        qsizetype skip = 0;
        while (skip < bytes.size() && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) {
            ++skip;
        }
        bytes.remove(0, skip);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return {};
    }
    return text;
}

QStringList splitLines(const QString& text) {
    QStringList lines;
    QString current;
    for (QChar c : text) {
        if (isLineBreak(c.unicode())) {
            if (!current.isEmpty()) {
                lines << current;
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) {
        lines << current;
    }
    return lines;
}

QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) {
        ++begin;
    }
    while (end > begin && blank(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

struct EnvironmentBlock {
    std::vector<std::string> entries;
    std::vector<char*> pointers;

    explicit EnvironmentBlock(const QMap<QString, QString>* extra) {
        for (char** e = environ; e && *e; ++e) {
            const std::string entry = *e;
            if (extra) {
                const auto eq = entry.find('=');
                const QString name = QString::fromStdString(entry.substr(0, eq));
                if (extra->contains(name)) {
                    continue; // replaced by ours
                }
            }
            entries.push_back(entry);
        }
        if (extra) {
            for (auto it = extra->begin(); it != extra->end(); ++it) {
                entries.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
            }
        }
        for (auto& entry : entries) {
            pointers.push_back(entry.data());
        }
        pointers.push_back(nullptr);
    }
};

// Starts /usr/bin/ssh with stdin and stdout on the null device and stderr on the given
// descriptor; no other descriptor of ours reaches the child, and the child ends with the
// app (ChildProcess). Gives 0 or an errno value. Main thread: the child's end is tied to
// the thread that starts it.
int spawnSSH(const QStringList& arguments, const QMap<QString, QString>* extraEnvironment,
             int stderrFD, pid_t* pid) {
    std::vector<std::string> argStore{sshProgram};
    for (const QString& a : arguments) {
        argStore.push_back(a.toStdString());
    }
    std::vector<char*> argv;
    for (auto& a : argStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    EnvironmentBlock env(extraEnvironment);

    // The child reports a failed exec through this pipe; it closes unread on success.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return errno;
    }
    const pid_t parent = ::getpid();
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    const int fdLimit = openMax > 0 && openMax < 1 << 20 ? int(openMax) : 1 << 16;
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here to the exec.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int number : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
            ::sigaction(number, &defaults, nullptr);
        }
        ChildProcess::endWithParent(parent);
        int error = 0;
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(stderrFD, 2) < 0) {
            error = errno;
        } else {
            // The report pipe is close-on-exec; everything else of ours goes now.
            const int keep = report[1];
            for (int fd = 3; fd < keep; ++fd) {
                ::close(fd);
            }
            if (::syscall(SYS_close_range, static_cast<unsigned>(keep) + 1, ~0U, 0) != 0) {
                for (int fd = keep + 1; fd < fdLimit; ++fd) {
                    ::close(fd);
                }
            }
            ::execve(sshProgram, argv.data(), env.pointers.data());
            error = errno;
        }
        [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == sizeof error) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error != 0 ? error : ENOEXEC;
    }
    *pid = child;
    return 0;
}

QString launchFailure(int error) {
    return QStringLiteral("Couldn’t start ssh: ") + QString::fromLocal8Bit(std::strerror(error));
}

// The socket inodes of TCP listeners on 127.0.0.1:port.
std::set<unsigned long> listenerInodes(int port) {
    std::set<unsigned long> inodes;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return inodes;
    }
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    table.readLine(); // header
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (fields.size() < 10 || fields[1] != local || fields[3] != "0A") {
            continue;
        }
        bool ok = false;
        const unsigned long inode = fields[9].toULong(&ok);
        if (ok && inode != 0) {
            inodes.insert(inode);
        }
    }
    return inodes;
}

// The start's ssh child for the question handler, which ends it when the start was cancelled
// before the refusal reaches ssh: ssh would only take the refusal for an empty answer, send it
// (another failed password on the server) and ask again. Its id is set only while it may be
// signalled: never once reaped.
struct ChildGate {
    std::mutex lock;
    pid_t pid = -1;

    void set(pid_t child) {
        std::lock_guard guard(lock);
        pid = child;
    }
    void end() {
        std::lock_guard guard(lock);
        if (pid > 0) {
            // At once and for good: nothing more of this sign-in may reach the server.
            ::kill(pid, SIGKILL);
        }
    }
    /// waitpid(WNOHANG) on the child, its id withdrawn when that reaps it.
    pid_t reap(int* status) {
        std::lock_guard guard(lock);
        if (pid <= 0) {
            return -1;
        }
        const pid_t waited = ::waitpid(pid, status, WNOHANG);
        if (waited == pid) {
            pid = -1;
        }
        return waited;
    }
    /// Hands the child on (to the tunnel, or to the undo's reaper).
    void release() { set(-1); }
};

// Undoes a start that did not finish, in one place: whatever of the child, the control
// folder, the log and the askpass registration was made so far, also when the starting
// coroutine is dropped while it waits. keep() hands the child and the files to the tunnel;
// the registration goes in any case, since a running tunnel asks nothing more.
class StartUndo {
public:
    StartUndo() = default;
    StartUndo(const StartUndo&) = delete;
    StartUndo& operator=(const StartUndo&) = delete;
    ~StartUndo() {
        if (gate) {
            gate->release();
        }
        if (!m_kept) {
            if (child > 0) {
                endChild(child);
            }
            if (controlDirectory) {
                removeTree(*controlDirectory);
            }
            if (log) {
                ::unlink(encoded(*log).constData());
            }
        }
        if (registrationToken) {
            AskPassServer::shared().forget(*registrationToken);
        }
    }
    void keep() { m_kept = true; }

    std::optional<QString> registrationToken;
    std::optional<QString> controlDirectory;
    std::optional<QString> log;
    pid_t child = -1; ///< started and not reaped: ended with SIGTERM
    std::shared_ptr<ChildGate> gate;

private:
    bool m_kept = false;
};

// ssh's name of a key type, as in "No ED25519 host key is known".
QString keyTypeName(const QByteArray& type) {
    const std::pair<const char*, const char*> names[] = {
        {"ssh-ed25519", "ED25519"},
        {"sk-ssh-ed25519@openssh.com", "ED25519-SK"},
        {"sk-ecdsa-sha2-nistp256@openssh.com", "ECDSA-SK"},
        {"ssh-rsa", "RSA"},
        {"ssh-dss", "DSA"},
    };
    for (const auto& [wire, name] : names) {
        if (type == wire) {
            return QString::fromLatin1(name);
        }
    }
    if (type.startsWith("ecdsa-sha2-")) {
        return QStringLiteral("ECDSA");
    }
    return QString::fromLatin1(type).toUpper();
}

// The key ssh refused as never seen, read by letting a second ssh record it into a
// private known-hosts file, with every way of signing in turned off: it reaches the key
// exchange and no further. "The server’s … key fingerprint is …", or nothing.
QCoro::Task<std::optional<QString>> probeNewHostKey(SSHTunnelConfig config, QString refusal,
                                                    SSHTunnel::CancelFlag cancel) {
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/velto-hostkey-XXXXXX"));
    if (!folder.isValid()) {
        co_return std::nullopt;
    }
    const QString knownHosts = folder.filePath(QStringLiteral("known_hosts"));
    QStringList arguments{QStringLiteral("-T"), QStringLiteral("-N"), QStringLiteral("-p"),
                          QString::number(config.port)};
    for (const char* option :
         {"BatchMode=yes", "StrictHostKeyChecking=accept-new", "GlobalKnownHostsFile=/dev/null",
          "UpdateHostKeys=no", "ControlMaster=no", "ControlPath=none", "ConnectTimeout=10",
          "PubkeyAuthentication=no", "PasswordAuthentication=no", "KbdInteractiveAuthentication=no",
          "GSSAPIAuthentication=no", "HostbasedAuthentication=no"}) {
        arguments << QStringLiteral("-o") << QString::fromLatin1(option);
    }
    arguments << QStringLiteral("-o") << QStringLiteral("UserKnownHostsFile=") + knownHosts
              << QStringLiteral("--") << sshtunnel::destination(config);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet < 0) {
        co_return std::nullopt;
    }
    pid_t pid = -1;
    const int launchError = spawnSSH(arguments, nullptr, quiet, &pid);
    ::close(quiet);
    if (launchError != 0) {
        co_return std::nullopt;
    }
    const auto deadline = bootTime() + std::chrono::seconds(15);
    for (;;) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            break;
        }
        if (bootTime() >= deadline || (cancel && cancel->load())) {
            endChild(pid);
            co_return std::nullopt;
        }
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(pollInterval);
        co_await timer;
    }
    QFile file(knownHosts);
    if (!file.open(QIODevice::ReadOnly)) {
        co_return std::nullopt;
    }
    co_return SSHTunnel::fingerprintLine(file.read(64 * 1024), refusal);
}

} // namespace

std::optional<QString> SSHTunnel::fingerprintLine(const QByteArray& knownHosts,
                                                  const QString& message) {
    static const QRegularExpression named(QStringLiteral("No (\\S+) host key is known for"));
    const QRegularExpressionMatch match = named.match(message);
    const QString wanted = match.hasMatch() ? match.captured(1) : QString();
    for (const QByteArray& line : knownHosts.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3 || fields[0].startsWith('#') || fields[0].startsWith('@')) {
            continue;
        }
        const QString type = keyTypeName(fields[1]);
        if (!wanted.isEmpty() && type != wanted) {
            continue;
        }
        const QByteArray::FromBase64Result blob =
            QByteArray::fromBase64Encoding(fields[2], QByteArray::AbortOnBase64DecodingErrors);
        if (!blob || blob.decoded.isEmpty()) {
            continue;
        }
        QByteArray digest =
            QCryptographicHash::hash(blob.decoded, QCryptographicHash::Sha256).toBase64();
        while (digest.endsWith('=')) {
            digest.chop(1);
        }
        return QStringLiteral("The server’s %1 key fingerprint is SHA256:%2.")
            .arg(type, QString::fromLatin1(digest));
    }
    return std::nullopt;
}

SSHTunnel::SSHTunnel(int localPort, pid_t pid, std::optional<Control> control, QString log)
    : m_localPort(localPort), m_child(Child{pid, false}), m_control(std::move(control)),
      m_log(std::move(log)) {}

SSHTunnel::~SSHTunnel() {
    stop();
}

bool SSHTunnel::listenerBelongsTo(pid_t pid, int port) {
    const std::set<unsigned long> inodes = listenerInodes(port);
    if (inodes.empty()) {
        return false;
    }
    const QByteArray fdDir = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR* dir = ::opendir(fdDir.constData());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        char target[64];
        const QByteArray link = fdDir + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

int SSHTunnel::freeLocalPort() {
    const SSHTunnelError failure(
        QStringLiteral("Couldn’t find a free local port for the SSH tunnel."));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw failure;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw failure;
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

namespace {

QString authenticationFailure() {
    return QStringLiteral(
        "SSH authentication failed. Check the user and key (or that your agent is unlocked).");
}

} // namespace

QString SSHTunnel::cancelledSignIn(const QString& host) {
    return authenticationFailure() + QStringLiteral("\nThe sign-in to ") + host +
           QStringLiteral(" was cancelled.");
}

QString SSHTunnel::explainFailure(const QString& output, std::int32_t status) {
    QStringList kept;
    for (const QString& line : splitLines(output)) {
        const QString trimmed = trimSpacesAndTabs(line);
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("Warning: Permanently added"))) {
            continue;
        }
        kept << trimmed;
    }
    const QString detail = kept.join(QLatin1Char('\n'));
    const QString hostKey = QStringLiteral(
        "Couldn’t verify the SSH server’s host key: it has changed, or it isn’t in "
        "~/.ssh/known_hosts. If the server was rebuilt, remove its old line from known_hosts.");
    const std::pair<const char*, QString> rows[] = {
        {"Permission denied", authenticationFailure()},
        {"Host key verification failed", hostKey},
        {"REMOTE HOST IDENTIFICATION HAS CHANGED", hostKey},
        {"Could not resolve hostname",
         QStringLiteral("Couldn’t find the SSH host. Check its name.")},
        {"Connection refused",
         QStringLiteral("The SSH server refused the connection (wrong port?).")},
    };
    for (const auto& [needle, message] : rows) {
        if (detail.contains(QLatin1String(needle))) {
            return message + QLatin1Char('\n') + detail;
        }
    }
    if (detail.isEmpty()) {
        return QStringLiteral("ssh exited with status %1.").arg(status);
    }
    return detail;
}

bool SSHTunnel::isUnknownHostKey(const QString& message) {
    // OpenSSH: "No ED25519 host key is known for [host]:port and you have requested strict
    // checking."
    return message.contains(QLatin1String(" host key is known for ")) &&
           message.contains(QLatin1String("you have requested strict checking"));
}

QCoro::Task<std::shared_ptr<SSHTunnel>>
SSHTunnel::start(SSHTunnelConfig config, QString targetHost, qint64 targetPort,
                 std::optional<QString> knownHosts, std::chrono::milliseconds timeLimit,
                 std::optional<AskPassServer::QuestionHandler> handler, bool controlMaster,
                 CancelFlag cancel, PortChooser choosePort) {
    if (config.host.isEmpty()) {
        throw SSHTunnelError(QStringLiteral("The SSH host is empty."));
    }
    // Anything starting with "-" would be read by ssh as an option (-oProxyCommand=…).
    if (config.host.startsWith(QLatin1Char('-')) || config.user.startsWith(QLatin1Char('-'))) {
        throw SSHTunnelError(QStringLiteral("The SSH host and user can’t start with “-”."));
    }
    const int localPort = choosePort ? choosePort() : freeLocalPort();
    StartUndo undo;

    // The counter outlives this start when a question is still in flight.
    auto pending = std::make_shared<std::atomic<int>>(0);
    auto gate = std::make_shared<ChildGate>();
    undo.gate = gate;
    std::optional<AskPassServer::Registration> registration;
    if (handler && *handler) {
        AskPassServer::QuestionHandler callerHandler = std::move(*handler);
        AskPassServer::QuestionHandler counting = [pending, callerHandler, cancel,
                                                   gate](const SSHQuestion& question) {
            // Lowered exactly once: when the answer arrives, or when an abandoned answer's
            // continuation is dropped.
            struct Lowering {
                explicit Lowering(std::shared_ptr<std::atomic<int>> counter)
                    : counter(std::move(counter)) {
                    ++*this->counter;
                }
                ~Lowering() { --*counter; }
                Lowering(const Lowering&) = delete;
                Lowering& operator=(const Lowering&) = delete;
                std::shared_ptr<std::atomic<int>> counter;
            };
            auto lowering = std::make_shared<Lowering>(pending);
            QFuture<AskPassServer::Answer> answer;
            try {
                answer = callerHandler(question);
            } catch (...) {
                return QtFuture::makeReadyFuture(AskPassServer::Answer{});
            }
            return answer.then(
                [lowering, cancel, gate](QFuture<AskPassServer::Answer> done) mutable {
                    AskPassServer::Answer text;
                    try {
                        if (!done.isCanceled() && done.resultCount() > 0) {
                            text = done.result();
                        }
                    } catch (...) {
                    }
                    if (!text && cancel && cancel->load()) {
                        // Ended before the refusal is written to ssh.
                        gate->end();
                    }
                    lowering.reset();
                    return text;
                });
        };
        registration = AskPassServer::shared().environment(config.host, std::move(counting));
        if (registration) {
            undo.registrationToken = registration->token;
        }
    }

    std::optional<Control> control;
    if (controlMaster) {
        const QString name = QStringLiteral("velto-sshc-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
        const QString directory = sshtunnel::controlDirectoryPath(QDir::tempPath(), name);
        QDir().mkpath(QFileInfo(directory).path());
        // Made afresh and private: an existing folder of that name is never reused.
        if (::mkdir(encoded(directory).constData(), 0700) != 0) {
            throw std::system_error(errno, std::generic_category(), directory.toStdString());
        }
        undo.controlDirectory = directory;
        if (::chmod(encoded(directory).constData(), 0700) != 0) {
            throw std::system_error(errno, std::generic_category(), directory.toStdString());
        }
        control =
            Control{directory, directory + QStringLiteral("/c"), sshtunnel::destination(config)};
    }
    const QStringList arguments =
        sshtunnel::startArguments(config, localPort, targetHost, targetPort,
                                  sshtunnel::knownHostsPath(knownHosts), !registration.has_value(),
                                  control ? std::optional<QString>(control->socket) : std::nullopt);

    const QString log = QDir::tempPath() + QStringLiteral("/velto-ssh-") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                        QStringLiteral(".log");
    // Created exclusively and private: ssh's errors may name users and hosts, and a link
    // planted under the name must not be followed.
    const int logFD = ::open(encoded(log).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (logFD < 0) {
        throw std::system_error(errno, std::generic_category(), log.toStdString());
    }
    undo.log = log;
    if (::fchmod(logFD, 0600) != 0) {
        const int error = errno;
        ::close(logFD);
        throw std::system_error(error, std::generic_category(), log.toStdString());
    }

    pid_t pid = -1;
    const int launchError =
        spawnSSH(arguments, registration ? &registration->environment : nullptr, logFD, &pid);
    ::close(logFD);
    if (launchError != 0) {
        throw SSHTunnelError(launchFailure(launchError));
    }
    undo.child = pid;
    gate->set(pid);

    auto deadline = bootTime() + timeLimit;
    for (;;) {
        const auto now = bootTime();
        if (now >= deadline) {
            throw SSHTunnelError(QStringLiteral("Timed out opening the SSH tunnel to ") +
                                 config.host + QLatin1Char('.'));
        }
        if (pending->load() > 0) {
            deadline = now + timeLimit;
        }
        int waitStatus = 0;
        const pid_t waited = gate->reap(&waitStatus);
        if (waited == pid && cancel && cancel->load()) {
            // Ended for the cancel (a refused question ends ssh at once).
            undo.child = -1;
            throw SSHTunnelCancelled();
        }
        if (waited == 0) {
            const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (probe >= 0) {
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(static_cast<uint16_t>(localPort));
                const bool connected =
                    ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                ::close(probe);
                // Something answers; it must be ssh's own listener. Another local process
                // that took the port meanwhile would otherwise receive the database login.
                // ssh then fails to bind and exits (ExitOnForwardFailure), and that exit is
                // explained below.
                if (connected && listenerBelongsTo(pid, localPort)) {
                    gate->release();
                    auto tunnel = std::shared_ptr<SSHTunnel>(
                        new SSHTunnel(localPort, pid, std::move(control), log));
                    addLive(pid);
                    undo.keep();
                    co_return tunnel;
                }
            }
        } else if (waited == pid) {
            undo.child = -1; // already reaped: its id must not be signalled
            QString message = explainFailure(readLog(log), exitStatusOf(waitStatus));
            if (isUnknownHostKey(message)) {
                // ssh names no key when it refuses one: show it, so that the user can
                // compare it with the server's before trusting it.
                if (std::optional<QString> seen =
                        co_await probeNewHostKey(config, message, cancel)) {
                    message += QLatin1Char('\n') + *seen;
                }
            }
            throw SSHTunnelError(message);
        }
        if (cancel && cancel->load()) {
            throw SSHTunnelCancelled();
        }
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(pollInterval);
        co_await timer;
        if (cancel && cancel->load()) {
            throw SSHTunnelCancelled();
        }
    }
}

QCoro::Task<int> SSHTunnel::forward(QString host, qint64 port) {
    const SSHTunnelError closed(QStringLiteral("The SSH tunnel is closed."));
    if (!m_control) {
        throw closed;
    }
    if (!isRunning()) {
        throw closed;
    }
    const int newPort = freeLocalPort();
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) {
        throw SSHTunnelError(launchFailure(errno));
    }
    pid_t pid = -1;
    const int launchError = spawnSSH(
        sshtunnel::forwardArguments(m_control->socket, newPort, host, port, m_control->destination),
        nullptr, pipeFDs[1], &pid);
    ::close(pipeFDs[1]);
    if (launchError != 0) {
        ::close(pipeFDs[0]);
        throw SSHTunnelError(launchFailure(launchError));
    }

    struct Outcome {
        int status = -1;
        QByteArray output;
    };
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    QFuture<Outcome> done = promise->future();
    // Read to the end first, then reap: the other order can deadlock on a full pipe.
    std::thread([promise, readFD = pipeFDs[0], pid] {
        Outcome outcome;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(readFD, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            if (outcome.output.size() < 1024 * 1024) {
                outcome.output.append(buffer, n);
            }
        }
        ::close(readFD);
        int waitStatus = 0;
        while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        outcome.status = exitStatusOf(waitStatus);
        promise->addResult(std::move(outcome));
        promise->finish();
    }).detach();

    const Outcome outcome = co_await done;
    if (outcome.status == 0) {
        co_return newPort;
    }
    throw SSHTunnelError(
        QStringLiteral("Couldn’t forward to %1:%2 through the SSH tunnel: ").arg(host).arg(port) +
        explainFailure(QString::fromUtf8(outcome.output), outcome.status));
}

bool SSHTunnel::isRunning() {
    std::lock_guard lock(m_lock);
    if (!m_child) {
        return false;
    }
    if (m_child->reaped) {
        return false;
    }
    if (::waitpid(m_child->pid, nullptr, WNOHANG) == m_child->pid) {
        // Reaped here: the id may be reused now, so it must never be signalled again.
        m_child->reaped = true;
        removeLive(m_child->pid);
        return false;
    }
    return true;
}

std::optional<pid_t> SSHTunnel::processID() {
    std::lock_guard lock(m_lock);
    if (!m_child) {
        return std::nullopt;
    }
    return m_child->pid;
}

void SSHTunnel::stop() {
    {
        std::lock_guard lock(m_lock);
        if (m_child) {
            removeLive(m_child->pid);
            if (!m_child->reaped) {
                endChild(m_child->pid);
            }
            m_child.reset();
        }
    }
    if (m_control) {
        removeTree(m_control->directory);
    }
    ::unlink(encoded(m_log).constData());
}

std::optional<QString> SSHTunnel::lastError() const {
    return lastErrorOfLog(m_log);
}

std::optional<QString> SSHTunnel::lastErrorOfLog(const QString& path) {
    const QStringList lines = splitLines(readLog(path));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->contains(QLatin1String("open failed"))) {
            continue;
        }
        const qsizetype at = it->indexOf(QLatin1String("open failed: "));
        return trimSpacesAndTabs(at < 0 ? *it : it->mid(at + 13));
    }
    return std::nullopt;
}

void SSHTunnel::terminateAll() {
    std::set<pid_t> taken;
    {
        std::lock_guard lock(liveLock);
        taken.swap(liveProcessIDs());
    }
    for (pid_t pid : taken) {
        ::kill(pid, SIGTERM);
    }
}

void SSHTunnel::sweepStale() {
    QStringList folders{QDir::tempPath()};
    if (QDir(folders.first()).canonicalPath() != QDir(QStringLiteral("/tmp")).canonicalPath()) {
        folders << QStringLiteral("/tmp");
    }
    const uid_t me = ::geteuid();
    const time_t now = ::time(nullptr);
    for (const QString& folder : folders) {
        DIR* dir = ::opendir(encoded(folder).constData());
        if (dir == nullptr) {
            continue;
        }
        std::vector<QByteArray> names;
        while (dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, "velto-ssh", 9) == 0) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
        for (const QByteArray& name : names) {
            const QByteArray path = encoded(folder) + "/" + name;
            struct stat st {};
            // lstat: a link named like ours is judged as the link, never followed.
            if (::lstat(path.constData(), &st) != 0) {
                continue;
            }
            // Only our own leftovers: in a shared /tmp another user's entries are theirs.
            if (st.st_uid != me) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (now - st.st_mtime < 60) {
                    continue;
                }
                const QByteArray socketPath = path + "/c";
                bool live = false;
                if (socketPath.size() <= 103) {
                    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    if (fd >= 0) {
                        sockaddr_un address{};
                        address.sun_family = AF_UNIX;
                        std::memcpy(address.sun_path, socketPath.constData(),
                                    static_cast<size_t>(socketPath.size()));
                        live = ::connect(fd, reinterpret_cast<sockaddr*>(&address),
                                         sizeof address) == 0;
                        ::close(fd);
                    }
                }
                if (!live) {
                    removeTree(QFile::decodeName(path));
                }
            } else if (name.endsWith(".log") && now - st.st_mtime > 604800) {
                ::unlink(path.constData());
            }
        }
    }
}

} // namespace velto
