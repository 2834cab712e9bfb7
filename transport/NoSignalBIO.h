#pragma once

// An OpenSSL socket BIO whose writes never raise SIGPIPE. OpenSSL's own socket BIO
// writes with write(2), which kills the process when the peer has gone; Linux has no
// SO_NOSIGPIPE, so this one sends with MSG_NOSIGNAL and reads like the original.

struct bio_st;

namespace velto {

/// A BIO on `fd` that leaves the descriptor open when freed; null when OpenSSL fails.
bio_st* newNoSignalSocketBIO(int fd);

} // namespace velto
