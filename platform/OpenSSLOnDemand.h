#pragma once

// OpenSSL opens on the first call of any of its functions (OpenSSLOnDemand.cpp), not at start.

namespace velto::OpenSSLOnDemand {

/// The files opened: libcrypto's and libssl's sonames.
const char* libcryptoFileName();
const char* libsslFileName();
/// True once both are open and every function is bound.
bool isOpen();

} // namespace velto::OpenSSLOnDemand
