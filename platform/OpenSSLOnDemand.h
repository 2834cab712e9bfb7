#pragma once

// OpenSSL opens on the first call of any of its functions (OpenSSLOnDemand.cpp), not at start.

namespace velto::OpenSSLOnDemand {

/// The files opened: libcrypto's and libssl's sonames.
const char* libcryptoFileName();
const char* libsslFileName();
/// True once both are open and every function is bound.
bool isOpen();
/// Opens both now, as the first call would (a later call finds them open).
void open();

} // namespace velto::OpenSSLOnDemand
