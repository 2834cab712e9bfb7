/*
 * Copies the read, ctrl, create and destroy callbacks of OpenSSL's socket BIO into a new method
 * table and supplies its own write and puts. Because ctrl is the borrowed one, the descriptor
 * lives where the stock BIO keeps it, and the write callback has to ask for it through BIO_get_fd.
 */
#include "transport/NoSignalBIO.h"

#include <openssl/bio.h>

#include <cerrno>

#include <sys/socket.h>

namespace velto {

namespace {

int sendWithoutSignal(BIO* bio, const char* data, int length) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    errno = 0;
    const int n = int(::send(fd, data, size_t(length), MSG_NOSIGNAL));
    BIO_clear_retry_flags(bio);
    // The retry flag is how SSL_get_error tells a full socket from a dead one; without it a
    // would-block would be reported as a lost connection.
    if (n <= 0 && BIO_sock_should_retry(n)) {
        BIO_set_retry_write(bio);
    }
    return n;
}

int putsWithoutSignal(BIO* bio, const char* text) {
    int length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return sendWithoutSignal(bio, text, length);
}

const BIO_METHOD* method() {
    // Made once and never freed: BIOs of every transport share it.
    static BIO_METHOD* m = [] {
        const BIO_METHOD* base = BIO_s_socket();
        BIO_METHOD* made = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
        if (made) {
            BIO_meth_set_write(made, sendWithoutSignal);
            BIO_meth_set_puts(made, putsWithoutSignal);
            BIO_meth_set_read(made, BIO_meth_get_read(base));
            BIO_meth_set_ctrl(made, BIO_meth_get_ctrl(base));
            BIO_meth_set_create(made, BIO_meth_get_create(base));
            BIO_meth_set_destroy(made, BIO_meth_get_destroy(base));
        }
        return made;
    }();
    return m;
}

} // namespace

bio_st* newNoSignalSocketBIO(int fd) {
    const BIO_METHOD* m = method();
    if (!m) {
        return nullptr;
    }
    BIO* bio = BIO_new(m);
    if (bio) {
        BIO_set_fd(bio, fd, BIO_NOCLOSE);
    }
    return bio;
}

} // namespace velto
