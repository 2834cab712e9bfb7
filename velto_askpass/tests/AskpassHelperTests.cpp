// The helper run as ssh runs it, against a Unix-domain test socket that plays the
// application's askpass server.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct RunResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Runs the helper with exactly the given environment entries and arguments.
RunResult runHelper(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    int outPipe[2];
    int errPipe[2];
    EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> argStore{VELTO_ASKPASS_HELPER};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStore = env;
    std::vector<char*> envp;
    for (auto& e : envStore) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, VELTO_ASKPASS_HELPER, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    RunResult result;
    if (rc != 0) {
        ADD_FAILURE() << "spawn failed: " << std::strerror(rc);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    std::thread errReader([&] { result.err = readAll(errPipe[0]); });
    result.out = readAll(outPipe[0]);
    errReader.join();
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A one-connection askpass server on a socket in a private folder. The reply is written
// in the given pieces (several writes), then the connection is closed.
class TestSocket {
public:
    explicit TestSocket(const std::string& path = {}) {
        char dirTemplate[] = "/tmp/velto-askpass-test.XXXXXX";
        dir_ = ::mkdtemp(dirTemplate);
        path_ = path.empty() ? dir_ + "/s" : path;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~TestSocket() {
        if (server_.joinable()) {
            server_.join();
        }
        ::close(fd_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }

    // readRequest false: the connection is closed as soon as it is accepted.
    void serve(std::vector<std::string> replyPieces, bool readRequest = true) {
        server_ = std::thread([this, replyPieces, readRequest] {
            const int client = acceptOne();
            if (client < 0) {
                return;
            }
            if (!readRequest) {
                ::close(client);
                return;
            }
            request_ = readAll(client);
            for (const auto& piece : replyPieces) {
                ::send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
                ::usleep(20000);
            }
            ::close(client);
        });
    }
    // Writes the reply and closes with the request still unread, which makes the helper's
    // next read fail with ECONNRESET after it has read the reply.
    void serveThenReset(std::string reply) {
        server_ = std::thread([this, reply] {
            const int client = acceptOne();
            if (client < 0) {
                return;
            }
            pollfd c{client, POLLIN, 0};
            ::poll(&c, 1, 10000); // the request has arrived; it is never read
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::usleep(50000);
            ::close(client);
        });
    }
    // Only valid once the helper has exited.
    std::string request() {
        if (server_.joinable()) {
            server_.join();
        }
        return request_;
    }
    bool accepted() {
        if (server_.joinable()) {
            server_.join();
        }
        return accepted_;
    }

private:
    // The helper's connection, within ten seconds; -1 without one.
    int acceptOne() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) {
            return -1;
        }
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        accepted_ = client >= 0;
        return client;
    }

    std::string dir_;
    std::string path_;
    int fd_ = -1;
    std::thread server_;
    std::string request_;
    bool accepted_ = false;
};

std::vector<std::string> askpassEnv(const TestSocket& socket, const char* kind = nullptr) {
    std::vector<std::string> env{"VELTO_ASKPASS_SOCKET=" + socket.path(),
                                 "VELTO_ASKPASS_TOKEN=TOKEN-1"};
    if (kind) {
        env.push_back(std::string("SSH_ASKPASS_PROMPT=") + kind);
    }
    return env;
}

} // namespace

TEST(AskpassHelper, ExitsWithStatusOneWithoutItsVariables) {
    TestSocket socket;
    struct Row {
        const char* name;
        std::vector<std::string> env;
    };
    const Row rows[] = {
        {"no socket variable", {"VELTO_ASKPASS_TOKEN=T"}},
        {"no token variable", {"VELTO_ASKPASS_SOCKET=" + socket.path()}},
        {"empty socket path", {"VELTO_ASKPASS_SOCKET=", "VELTO_ASKPASS_TOKEN=T"}},
        {"nothing listens there",
         {"VELTO_ASKPASS_SOCKET=" + socket.dir() + "/none", "VELTO_ASKPASS_TOKEN=T"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult result = runHelper(row.env, {"Password:"});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
}

TEST(AskpassHelper, ReplyDecidesOutputAndStatus) {
    struct Row {
        const char* name;
        std::vector<std::string> reply;
        int status;
        std::string out;
    };
    const Row rows[] = {
        {"OK with text", {"OK\nsecret pw"}, 0, "secret pw\n"},
        {"OK alone prints an empty line", {"OK\n"}, 0, "\n"},
        {"answer ending in a line feed gets one more", {"OK\nyes\n"}, 0, "yes\n\n"},
        {"NO refuses", {"NO\n"}, 1, ""},
        {"closed without a byte", {}, 1, ""},
        {"OK without its line feed", {"OK"}, 1, ""},
        {"lower-case ok", {"ok\nx"}, 1, ""},
        {"split over several writes", {"O", "K", "\nab", "cd"}, 0, "abcd\n"},
        {"invalid UTF-8 becomes U+FFFD",
         {"OK\na\xFF"
          "b"},
         0,
         "a\xEF\xBF\xBD"
         "b\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSocket socket;
        socket.serve(row.reply);
        const RunResult result = runHelper(askpassEnv(socket), {"Password:"});
        EXPECT_EQ(result.exitStatus, row.status);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST(AskpassHelper, JoinsALongReplyCompletely) {
    TestSocket socket;
    const std::string answer(10000, 'x');
    socket.serve({"OK\n" + answer.substr(0, 5000), answer.substr(5000)});
    const RunResult result = runHelper(askpassEnv(socket), {});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, answer + "\n");
}

TEST(AskpassHelper, SendsTokenKindAndPrompt) {
    struct Row {
        const char* name;
        const char* kind;
        std::vector<std::string> args;
        std::string request;
    };
    const Row rows[] = {
        {"no kind variable gives an empty kind line",
         nullptr,
         {"Password:"},
         "TOKEN-1\n\nPassword:"},
        {"no arguments give an empty prompt", "confirm", {}, "TOKEN-1\nconfirm\n"},
        {"two arguments joined by one space",
         "none",
         {"Enter", "passphrase:"},
         "TOKEN-1\nnone\nEnter passphrase:"},
        {"line feeds in the prompt kept",
         "confirm",
         {"line one\nline two\nyes/no?"},
         "TOKEN-1\nconfirm\nline one\nline two\nyes/no?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSocket socket;
        socket.serve({"OK\n"});
        const RunResult result = runHelper(askpassEnv(socket, row.kind), row.args);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(socket.request(), row.request);
    }
}

TEST(AskpassHelper, AcceptsASocketPathOf103BytesAndRefuses104) {
    char dirTemplate[] = "/tmp/velto-askpass-len.XXXXXX";
    const std::string dir = ::mkdtemp(dirTemplate);
    const std::string prefix = dir + "/";
    const std::string path103 = prefix + std::string(103 - prefix.size(), 'p');
    ASSERT_EQ(path103.size(), 103u);
    {
        TestSocket socket(path103);
        socket.serve({"OK\nfine"});
        const RunResult result = runHelper(askpassEnv(socket), {"Password:"});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, "fine\n");
    }
    {
        // The 104-byte path names a real socket too (Linux allows 107 bytes), so the
        // refusal is the helper's own length check, made before any connection.
        const std::string path104 = prefix + std::string(104 - prefix.size(), 'q');
        TestSocket socket(path104);
        socket.serve({"OK\nfine"});
        const RunResult result = runHelper(askpassEnv(socket), {"Password:"});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "");
        // Let the test server's wait end: connect to it ourselves.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path104.data(), path104.size());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(socket.request(), "");
        ::close(fd);
    }
    ::rmdir(dir.c_str());
}

TEST(AskpassHelper, ServerGoneMidRequestGivesStatusOneNotASignal) {
    // A server that closed before the whole request was written used to kill the helper
    // with SIGPIPE; the write now fails quietly and the status is 1.
    TestSocket socket;
    socket.serve({}, false);
    // 1 MiB of prompt, far more than the socket buffer holds.
    const std::vector<std::string> args(16, std::string(64 * 1024, 'p'));
    const RunResult result = runHelper(askpassEnv(socket), args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
}

TEST(AskpassHelper, ReadErrorAfterAPartialReplyGivesStatusOneAndNoAnswer) {
    // A read error other than EINTR used to end the read loop as if the reply were
    // complete, so a cut-off reply was handed to ssh as the answer with status 0.
    TestSocket socket;
    socket.serveThenReset("OK\npart of the answ");
    const RunResult result = runHelper(askpassEnv(socket), {"Password:"});
    EXPECT_TRUE(socket.accepted());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}
