// velto-askpass: the askpass program that ssh runs for each question. It relays the
// question to the application over the Unix-domain socket named in VELTO_ASKPASS_SOCKET
// and prints the answer for ssh. Plain C++ and libc: it shares no code with the
// application. It never prints a message; the exit status is the whole report.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One byte of the 104-byte path field stays zero, as the application's server expects.
constexpr std::size_t maxSocketPathBytes = 103;
constexpr std::size_t readChunk = 4096;
// Our own server sends one short answer; a peer that streams without end must not
// make this process grow without bound.
constexpr std::size_t maxReplyBytes = 16u * 1024 * 1024;

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD.
std::string sanitizedUTF8(const std::string& in) {
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j < len && i + j < n; ++j) {
            if ((s[i + j] & 0xC0) != 0x80) {
                break;
            }
            cp = (cp << 6) | (s[i + j] & 0x3F);
        }
        if (j < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // A maximal invalid prefix counts as one error, like most decoders do.
            out += replacement;
            i += (j > 1 && j < len) ? j : 1;
            continue;
        }
        out.append(in, i, len);
        i += len;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // ssh waits for this answer; once ssh has gone (ended, or killed with the app) nobody
    // reads it, so this process ends with ssh instead of waiting on a question for ever.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (parent == 1 || ::getppid() != parent) {
        return 1;
    }
    const char* socketPath = std::getenv("VELTO_ASKPASS_SOCKET");
    if (socketPath == nullptr) {
        return 1;
    }
    const char* token = std::getenv("VELTO_ASKPASS_TOKEN");
    if (token == nullptr) {
        return 1;
    }
    const char* kind = std::getenv("SSH_ASKPASS_PROMPT");

    std::string prompt;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            prompt.push_back(' ');
        }
        prompt += argv[i];
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 1;
    }

    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::size_t pathBytes = std::strlen(socketPath);
    if (pathBytes > maxSocketPathBytes) {
        return 1;
    }
    std::memcpy(address.sun_path, socketPath, pathBytes);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 1;
    }

    std::string request = token;
    request.push_back('\n');
    if (kind != nullptr) {
        request += kind;
    }
    request.push_back('\n');
    request += prompt;

    std::size_t written = 0;
    while (written < request.size()) {
        // MSG_NOSIGNAL: a server that went away must give status 1, not a death by SIGPIPE.
        const ssize_t n =
            ::send(fd, request.data() + written, request.size() - written, MSG_NOSIGNAL);
        if (n <= 0) {
            return 1;
        }
        written += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);

    std::string reply;
    char buffer[readChunk];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A reply cut off by an error is no answer: ssh must not send part of one.
            return 1;
        }
        if (reply.size() + static_cast<std::size_t>(n) > maxReplyBytes) {
            return 1;
        }
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);

    reply = sanitizedUTF8(reply);
    if (reply.compare(0, 3, "OK\n") != 0) {
        return 1;
    }
    reply.erase(0, 3);
    reply.push_back('\n');
    if (std::fwrite(reply.data(), 1, reply.size(), stdout) != reply.size() ||
        std::fflush(stdout) != 0) {
        return 1;
    }
    return 0;
}
