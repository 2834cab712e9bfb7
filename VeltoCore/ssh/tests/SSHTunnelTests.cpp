// The parts of a tunnel that need no SSH server: argument lists, messages, the log's
// refused-forward reason, free ports, listener ownership and the sweep of leftovers.

#include "VeltoCore/ssh/SSHTunnel.h"
#include "VeltoCore/ssh/SSHTunnelArguments.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velto;

namespace {

// Callers get port 2222, no identity file and accept-new host keys unless they change the returned
// struct. The fields are set by position, so a reordered SSHTunnelConfig would silently shift
// these values wherever the types still convert.
SSHTunnelConfig config(QString host = "bastion", QString user = "deploy") {
    return SSHTunnelConfig{std::move(host), 2222, std::move(user), std::nullopt, true};
}

// ASSERT_ macros return from the function they stand in, so this helper has to be void, and a
// failure here is recorded while the calling test runs on. The file closes at the end of the
// scope, so its bytes are on disk before the caller ages or reads it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Sets both access and modification time to now minus secondsAgo. Call it last for an entry:
// writing to a file, or adding something to a folder, moves the modification time back to the
// present.
void makeOld(const QString& path, int secondsAgo) {
    timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    // lutimes changes a symbolic link itself, where utimes would follow it and age the target
    // instead. The link cases of the sweep test depend on this.
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0);
}

// A listening Unix socket at path; the descriptor stays open for the test's life.
int listenAt(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroing the struct also supplies the terminating null after the path bytes copied below.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    // There is no length check, so the path has to be shorter than sun_path, about a hundred
    // bytes. The short folder name of PrivateTemp keeps it that way.
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    return fd;
}

// Points QDir::tempPath() at a private folder for one test.
class PrivateTemp {
public:
    // m_dir is declared first and so already exists when the body points TMPDIR at it. The
    // separate flag is needed because qgetenv gives an empty array both for an unset variable and
    // for one set to nothing.
    PrivateTemp() : m_old(qgetenv("TMPDIR")), m_hadOld(qEnvironmentVariableIsSet("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
    }
    // The environment is restored here before the members are destroyed, so TMPDIR no longer names
    // the folder when QTemporaryDir removes it. An originally unset variable is unset again rather
    // than left empty.
    ~PrivateTemp() {
        if (m_hadOld) {
            qputenv("TMPDIR", m_old);
        } else {
            qunsetenv("TMPDIR");
        }
    }
    QString path() const { return m_dir.path(); }

private:
    // A fixed, short place under /tmp rather than the default temp folder, which can be long
    // enough on macOS to push a Unix socket path over its limit.
    QTemporaryDir m_dir{"/tmp/vt-XXXXXX"};
    QByteArray m_old;
    bool m_hadOld;
};

} // namespace

// Turns on every optional group at once and compares the whole list, so an added, missing or moved
// argument fails the test.
TEST(SSHTunnelArguments, FullListInItsOrder) {
    SSHTunnelConfig c = config();
    // The tilde has to come out as the home folder in the expected list: the arguments go to the
    // process without a shell that would expand it.
    c.identityFile = QStringLiteral("~/.ssh/id_ed25519");
    // False must give StrictHostKeyChecking=yes; the default of true gives accept-new, which
    // OptionalGroups checks.
    c.acceptNewHostKeys = false;
    const QStringList args = sshtunnel::startArguments(
        c, 50123, "db.internal", 5432, QStringLiteral("/tmp/kh"), true, QStringLiteral("/d/c"));
    // An identity file brings more than -i: it limits ssh to that key and turns password and
    // keyboard sign-in off. The control path brings -M, -S and ControlPersist=no. The closing --
    // ends the options, so a destination that starts with a dash can't be read as one.
    const QStringList expected{"-N",
                               "-T",
                               "-L",
                               "127.0.0.1:50123:db.internal:5432",
                               "-p",
                               "2222",
                               "-o",
                               "ExitOnForwardFailure=yes",
                               "-o",
                               "ServerAliveInterval=30",
                               "-o",
                               "ServerAliveCountMax=3",
                               "-o",
                               "ConnectTimeout=10",
                               "-o",
                               "StrictHostKeyChecking=yes",
                               "-i",
                               QDir::homePath() + "/.ssh/id_ed25519",
                               "-o",
                               "IdentitiesOnly=yes",
                               "-o",
                               "PreferredAuthentications=publickey",
                               "-o",
                               "PasswordAuthentication=no",
                               "-o",
                               "KbdInteractiveAuthentication=no",
                               "-o",
                               "NumberOfPasswordPrompts=3",
                               "-o",
                               "UserKnownHostsFile=/tmp/kh",
                               "-o",
                               "BatchMode=yes",
                               "-M",
                               "-S",
                               "/d/c",
                               "-o",
                               "ControlPersist=no",
                               "--",
                               "deploy@bastion"};
    EXPECT_EQ(args, expected);
}

// Checks what is left out when an option is missing. QStringList::contains compares whole
// elements, so "h" matches only a destination without a user, and "@h" would catch an empty user
// joined to the host.
TEST(SSHTunnelArguments, OptionalGroups) {
    struct Row {
        const char* name;
        SSHTunnelConfig config;
        bool batch;
        QStringList present;
        QStringList absent;
    };
    SSHTunnelConfig emptyKey = config("h", "");
    // The optional now holds an empty string, which differs from nullopt. A check of has_value
    // alone would add -i with no path and switch password sign-in off.
    emptyKey.identityFile = QString();
    const Row rows[] = {
        {"no user: host alone, accept-new",
         config("h", ""),
         false,
         {"StrictHostKeyChecking=accept-new", "h"},
         {"-i", "BatchMode=yes", "-M", "@h", "PasswordAuthentication=no",
          "PreferredAuthentications=publickey"}},
        {"empty identity file adds no -i and keeps password sign-in",
         emptyKey,
         true,
         {"BatchMode=yes"},
         {"-i", "PasswordAuthentication=no", "IdentitiesOnly=yes"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both nullopt arguments, the known hosts file and the control path, stay the same for
        // each row, which is why the first row can expect -M to be absent.
        const QStringList args =
            sshtunnel::startArguments(row.config, 1, "t", 2, std::nullopt, row.batch, std::nullopt);
        for (const QString& a : row.present) {
            EXPECT_TRUE(args.contains(a)) << a.toStdString();
        }
        for (const QString& a : row.absent) {
            EXPECT_FALSE(args.contains(a)) << a.toStdString();
        }
        // Whatever options a row leaves out, the list has to end with -- and then the destination.
        EXPECT_EQ(args.last(), sshtunnel::destination(row.config));
        EXPECT_EQ(args[args.size() - 2], "--");
    }
}

TEST(SSHTunnelArguments, ForwardSpecBracketsIPv6Hosts) {
    EXPECT_EQ(sshtunnel::forwardSpec(50123, "::1", 5432), "127.0.0.1:50123:[::1]:5432");
    EXPECT_EQ(sshtunnel::forwardSpec(50123, "10.0.0.5", 5432), "127.0.0.1:50123:10.0.0.5:5432");
    // -O forward asks the master already running at the control path to add a forward over its
    // connection. ControlMaster=no keeps this short-lived command from becoming a master itself,
    // and BatchMode=yes from asking for a password.
    EXPECT_EQ(sshtunnel::forwardArguments("/d/c", 50123, "::1", 5432, "u@h"),
              (QStringList{"-S", "/d/c", "-O", "forward", "-L", "127.0.0.1:50123:[::1]:5432", "-o",
                           "ControlMaster=no", "-o", "ControlPersist=no", "-o", "BatchMode=yes",
                           "--", "u@h"}));
}

TEST(SSHTunnelArguments, KnownHostsFromTheEnvironmentUnchangedEvenEmpty) {
    // Set but empty is a value of its own. An optional without a value is unequal to any string,
    // so the next check passes only if the empty text comes back as a real value.
    qputenv("VELTO_SSH_KNOWN_HOSTS", "");
    EXPECT_EQ(sshtunnel::knownHostsPath(std::nullopt), QString(""));
    // A path given by the caller wins over the environment, even while the variable is set.
    EXPECT_EQ(sshtunnel::knownHostsPath(QStringLiteral("/given")), QString("/given"));
    qunsetenv("VELTO_SSH_KNOWN_HOSTS");
    EXPECT_EQ(sshtunnel::knownHostsPath(std::nullopt), std::nullopt);
}

// Tests both sides of the limit, because a control socket whose path is too long can't be bound at
// all.
TEST(SSHTunnelArguments, ControlFolderMovesToTmpWhenTheSocketPathWouldNotFit) {
    const QString name = "velto-sshc-ABCDEF12"; // 19 bytes; socket path adds "/" name "/c"
    // temp + "/" + 19 + "/c" + 17 reaches 104 with a 65-byte temp path; 64 bytes stay.
    const QString at = "/" + QString(64, 'a');
    // With the slash this is 64 bytes: 64 + 1 + 19 + 2 + 17 = 103, one below the limit, so the
    // folder stays in the given temp path.
    const QString below = "/" + QString(63, 'a');
    EXPECT_EQ(sshtunnel::controlDirectoryPath(at, name), "/tmp/" + name);
    EXPECT_EQ(sshtunnel::controlDirectoryPath(below, name), below + "/" + name);
}

// A known phrase in the log puts an explanation on top, with the cleaned log below it. Unknown
// text is shown alone, and the exit status appears only when nothing of the log is left to show.
TEST(SSHTunnelExplain, Messages) {
    const QString auth =
        "SSH authentication failed. Check the user and key (or that your agent is unlocked).";
    const QString hostKey =
        "Couldn’t verify the SSH server’s host key: it has changed, or it isn’t in "
        "~/.ssh/known_hosts. If the server was rebuilt, remove its old line from known_hosts.";
    struct Row {
        const char* name;
        QString log;
        int status;
        QString message;
    };
    // The row with two phrases shows that the order of the rules decides, not the order in the
    // log: the refusal comes first in the text, yet the authentication message is chosen. That row
    // also has a CRLF break, which must not leave a stray carriage return in the result.
    const Row rows[] = {
        {"only the permanently-added warning", "Warning: Permanently added 'h' (ED25519).\n", 255,
         "ssh exited with status 255."},
        {"empty log", "", 255, "ssh exited with status 255."},
        {"permission denied", "Permission denied (publickey).\n", 255,
         auth + "\nPermission denied (publickey)."},
        {"earlier rows win", "ssh: connect: Connection refused\r\nPermission denied\n", 255,
         auth + "\nssh: connect: Connection refused\nPermission denied"},
        {"host key", "Host key verification failed.", 255,
         hostKey + "\nHost key verification failed."},
        {"identification changed", "@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @", 255,
         hostKey + "\n@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @"},
        {"unknown host", "ssh: Could not resolve hostname nope: Name or service not known", 255,
         "Couldn’t find the SSH host. Check its name.\nssh: Could not resolve hostname nope: "
         "Name or service not known"},
        {"refused", "ssh: connect to host h port 1: Connection refused", 255,
         "The SSH server refused the connection (wrong port?).\nssh: connect to host h port 1: "
         "Connection refused"},
        {"trimmed, blank lines dropped, other breaks split",
         "  \tfirst \t\n\n   \nsecond\u2028third\u0085fourth\f", 1, "first\nsecond\nthird\nfourth"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SSHTunnel::explainFailure(row.log, row.status), row.message);
    }
}

// The bind succeeds only if freeLocalPort has let go of the port before returning it. The result
// is a number and not a reservation, so a caller should use it soon.
TEST(SSHTunnelPorts, FreeLocalPortCanBeBound) {
    const int port = SSHTunnel::freeLocalPort();
    EXPECT_GT(port, 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback, the same address that the forward specs listen on.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(SSHTunnelPorts, ListenerOwnershipIsReadFromTheProcessSockets) {
    // The readiness check: a listener on the tunnel's port that is not the ssh child's
    // must not count as the tunnel.
    const int port = SSHTunnel::freeLocalPort();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A bound socket holds the port but takes no connections yet, so it must not count as ready.
    EXPECT_FALSE(SSHTunnel::listenerBelongsTo(::getpid(), port)) << "bound but not listening";
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_TRUE(SSHTunnel::listenerBelongsTo(::getpid(), port));
    // The right port with another process's id has to fail, otherwise a foreign listener would
    // pass for the tunnel.
    EXPECT_FALSE(SSHTunnel::listenerBelongsTo(::getppid(), port));
    // Checks that the port is compared and not just the process. At 65535 the neighbour would be
    // outside the port range, so 1 is used instead.
    EXPECT_FALSE(SSHTunnel::listenerBelongsTo(::getpid(), port == 65535 ? 1 : port + 1));
    ::close(fd);
    // After the close the answer has to change, so an earlier result can't be reused.
    EXPECT_FALSE(SSHTunnel::listenerBelongsTo(::getpid(), port));
}

// The reason is the text after "open failed: ", trimmed, taken from the last line that has one. In
// the second row channel 3 therefore hides the refusal of channel 2.
TEST(SSHTunnelLog, LastErrorReadsTheLatestRefusedForward) {
    PrivateTemp temp;
    struct Row {
        const char* name;
        QByteArray log;
        std::optional<QString> reason;
    };
    // The last row would give a reason if the bad byte were merely replaced during decoding. It
    // expects nullopt, so a log that isn't valid UTF-8 has to be dropped as a whole.
    const Row rows[] = {
        {"no such line", "debug1: all fine\n", std::nullopt},
        {"latest wins",
         "channel 2: open failed: administratively prohibited: open failed\n"
         "channel 3: open failed: connect failed: Connection refused  \n",
         "connect failed: Connection refused"},
        {"without colon and space the whole line", "\t channel 4: open failed \n",
         "channel 4: open failed"},
        {"invalid UTF-8 counts as empty", "channel 3: open failed: x\xFF\n", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString log = temp.path() + "/velto-ssh-test.log";
        // The rows share one path. Opening for writing truncates the file, so no text of the
        // previous row remains.
        writeFile(log, row.log);
        EXPECT_EQ(SSHTunnel::lastErrorOfLog(log), row.reason);
    }
}

// Each entry differs from a removable one in a single respect, such as age, name, type or a live
// listener, so a failing name shows which condition broke. sweepStale takes no folder, so
// PrivateTemp must be in place before the call to keep it off the real temp folder.
TEST(SSHTunnelSweep, RemovesOnlyStaleEntriesOfOurOwn) {
    PrivateTemp temp;
    const QString t = temp.path();
    // Logs are stale after seven days of 86400 seconds. The 100 seconds on either side keep a slow
    // run from carrying the young log over the line.
    const int week = 604800;
    writeFile(t + "/velto-ssh-OLD.log", "x");
    makeOld(t + "/velto-ssh-OLD.log", week + 100);
    writeFile(t + "/velto-ssh-YOUNG.log", "x");
    makeOld(t + "/velto-ssh-YOUNG.log", week - 100);
    // This name has only the prefix of a log and the next has only the suffix. Both are old
    // enough, so the name alone must save them.
    writeFile(t + "/velto-ssh-other.txt", "x");
    makeOld(t + "/velto-ssh-other.txt", week + 100);
    writeFile(t + "/unrelated.log", "x");
    makeOld(t + "/unrelated.log", week + 100);

    // This folder isn't aged. It is as empty as EMPTY below, so only its fresh modification time
    // keeps it.
    QDir(t).mkdir("velto-sshc-YOUNG");
    QDir(t).mkdir("velto-sshc-DEAD");
    // A plain file where the socket would be: nobody answers there, so the folder counts as dead
    // and has to go together with its contents.
    writeFile(t + "/velto-sshc-DEAD/c", "not a socket");
    // Done after writing c, because creating an entry renews the folder's time. 120 seconds is
    // enough here: control folders have a much shorter limit than logs.
    makeOld(t + "/velto-sshc-DEAD", 120);
    QDir(t).mkdir("velto-sshc-EMPTY");
    makeOld(t + "/velto-sshc-EMPTY", 120);
    QDir(t).mkdir("velto-sshc-LIVE");
    // A process still listening means that the folder is in use, whatever its age. The descriptor
    // has to stay open until after the sweep, or this folder would look like DEAD.
    const int live = listenAt(t + "/velto-sshc-LIVE/c");
    makeOld(t + "/velto-sshc-LIVE", 120);

    // A link named like a log must go as a link; its target stays.
    writeFile(t + "/target-of-link", "keep me");
    ASSERT_EQ(::symlink(QFile::encodeName(t + "/target-of-link").constData(),
                        QFile::encodeName(t + "/velto-ssh-LINK.log").constData()),
              0);
    makeOld(t + "/velto-ssh-LINK.log", week + 100);
    // A link named like a control folder, pointing at a folder of ours: the link is not
    // a folder, so nothing behind it is touched.
    QDir(t).mkdir("precious");
    writeFile(t + "/precious/file", "keep me");
    // Folder and link are both aged, so a kept entry can't be explained by its being too young.
    makeOld(t + "/precious", 120);
    ASSERT_EQ(::symlink(QFile::encodeName(t + "/precious").constData(),
                        QFile::encodeName(t + "/velto-sshc-LINKDIR").constData()),
              0);
    makeOld(t + "/velto-sshc-LINKDIR", 120);

    // Entries of another user are theirs, however old (needs root to make one).
    const bool root = ::geteuid() == 0;
    // Changing an owner needs root, so in an ordinary run these entries don't exist and their
    // checks below are skipped too.
    if (root) {
        QDir(t).mkdir("velto-sshc-THEIRS");
        ASSERT_EQ(::chown(QFile::encodeName(t + "/velto-sshc-THEIRS").constData(), 65534, 65534),
                  0);
        makeOld(t + "/velto-sshc-THEIRS", 120);
        writeFile(t + "/velto-ssh-THEIRS.log", "x");
        ASSERT_EQ(::chown(QFile::encodeName(t + "/velto-ssh-THEIRS.log").constData(), 65534, 65534),
                  0);
        makeOld(t + "/velto-ssh-THEIRS.log", week + 100);
    }

    SSHTunnel::sweepStale();

    struct Expect {
        const char* name;
        bool exists;
    };
    const Expect expectations[] = {
        {"velto-ssh-OLD.log", false}, {"velto-ssh-YOUNG.log", true}, {"velto-ssh-other.txt", true},
        {"unrelated.log", true},      {"velto-sshc-YOUNG", true},    {"velto-sshc-DEAD", false},
        {"velto-sshc-EMPTY", false},  {"velto-sshc-LIVE", true},     {"target-of-link", true},
        {"precious/file", true},      {"velto-sshc-LINKDIR", true},
    };
    for (const Expect& e : expectations) {
        SCOPED_TRACE(e.name);
        struct stat st {};
        // lstat looks at the entry itself. With stat, velto-sshc-LINKDIR would report on the
        // folder behind it and a lost link could not be told from a lost target.
        EXPECT_EQ(::lstat(QFile::encodeName(t + "/" + e.name).constData(), &st) == 0, e.exists);
    }
    struct stat st {};
    // Here too the link itself is checked: to stat, a link left dangling would look just as absent
    // as a removed one.
    EXPECT_NE(::lstat(QFile::encodeName(t + "/velto-ssh-LINK.log").constData(), &st), 0);
    if (root) {
        EXPECT_TRUE(QFileInfo::exists(t + "/velto-sshc-THEIRS"));
        EXPECT_TRUE(QFileInfo::exists(t + "/velto-ssh-THEIRS.log"));
    }
    ::close(live);
}

// The fingerprint is the SHA-256 of the decoded key bytes, written in base64 without padding. The
// type comes from ssh's message and the key from the known hosts text.
TEST(SSHTunnelHostKey, TheFingerprintLineIsSHA256OfTheKeyOfTheTypeSshRefused) {
    // The same key ssh-keygen -l prints as SHA256:CVLkIEdyA6qwPX3RBt+xlplJswFq6qCWf80IGDqWOME.
    const QByteArray key =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFXmAXlUqHEPs2n8JYTsHU6NoovBRbELSEzjS5GoCcN6";
    // In a hashed entry the host field is a salt and a hash, so the name can't be read from it,
    // but type and key still follow as the second and third fields.
    const QByteArray hashed = "|1|nEtDYRWXkRgvuXwNQsYhk3AZ4WQ=|yQ7qYQfhZ+wwCbGitk7DXQcj9HA= " + key;
    const QString ed25519 = QStringLiteral(
        "No ED25519 host key is known for [127.0.0.1]:2222 and you have requested strict "
        "checking.\nHost key verification failed.");
    const QString seen = QStringLiteral("The server’s ED25519 key fingerprint is "
                                        "SHA256:CVLkIEdyA6qwPX3RBt+xlplJswFq6qCWf80IGDqWOME.");
    struct Row {
        const char* name;
        QByteArray knownHosts;
        QString message;
        std::optional<QString> line;
    };
    // Without a type in the message the key found is used. With a type that the file doesn't hold,
    // as RSA here, there is no line rather than the fingerprint of a different key. The asterisk
    // row needs strict decoding, since Qt's default skips invalid characters and would hash
    // whatever is left.
    const Row rows[] = {
        {"a hashed host name", hashed + "\n", ed25519, seen},
        {"a plain host name after a comment", "# seen\n[127.0.0.1]:2222 " + key + "\n", ed25519,
         seen},
        {"a message that names no type", hashed, QStringLiteral("Host key verification failed."),
         seen},
        {"a key of another type than ssh named", hashed,
         QStringLiteral("No RSA host key is known for x and you have requested strict checking."),
         std::nullopt},
        {"a key that isn't base64", "host ssh-ed25519 not*base64\n", ed25519, std::nullopt},
        {"no key at all", "", ed25519, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SSHTunnel::fingerprintLine(row.knownHosts, row.message), row.line);
    }
}
