// OpenSSL is opened on its first call, not at start: libcrypto and libssl, with their
// relocations and initialisers, are a good part of the program's load, and the first window
// uses neither. Every OpenSSL function the program calls has a stand-in here
// (OnDemandLibrary.h); the first call of any opens both libraries.

#include "platform/OpenSSLOnDemand.h"
#include "platform/OnDemandLibrary.h"

#include <iterator>
#include <mutex>

#ifndef VELTO_OPENSSL_LINKED

#define VELTO_LIBCRYPTO_FUNCTIONS(X)                                                               \
    X(ASN1_get_object)                                                                             \
    X(BIO_clear_flags)                                                                             \
    X(BIO_ctrl)                                                                                    \
    X(BIO_ctrl_pending)                                                                            \
    X(BIO_free)                                                                                    \
    X(BIO_int_ctrl)                                                                                \
    X(BIO_meth_get_create)                                                                         \
    X(BIO_meth_get_ctrl)                                                                           \
    X(BIO_meth_get_destroy)                                                                        \
    X(BIO_meth_get_read)                                                                           \
    X(BIO_meth_new)                                                                                \
    X(BIO_meth_set_create)                                                                         \
    X(BIO_meth_set_ctrl)                                                                           \
    X(BIO_meth_set_destroy)                                                                        \
    X(BIO_meth_set_puts)                                                                           \
    X(BIO_meth_set_read)                                                                           \
    X(BIO_meth_set_write)                                                                          \
    X(BIO_new)                                                                                     \
    X(BIO_new_file)                                                                                \
    X(BIO_new_mem_buf)                                                                             \
    X(BIO_read)                                                                                    \
    X(BIO_s_mem)                                                                                   \
    X(BIO_s_socket)                                                                                \
    X(BIO_set_flags)                                                                               \
    X(BIO_sock_should_retry)                                                                       \
    X(BIO_write)                                                                                   \
    X(CRYPTO_free)                                                                                 \
    X(ERR_clear_error)                                                                             \
    X(ERR_error_string_n)                                                                          \
    X(ERR_get_error)                                                                               \
    X(ERR_peek_last_error)                                                                         \
    X(EVP_Digest)                                                                                  \
    X(EVP_DigestVerify)                                                                            \
    X(EVP_DigestVerifyInit)                                                                        \
    X(EVP_MD_CTX_free)                                                                             \
    X(EVP_MD_CTX_new)                                                                              \
    X(EVP_MD_get_size)                                                                             \
    X(EVP_PKEY_CTX_free)                                                                           \
    X(EVP_PKEY_CTX_new)                                                                            \
    X(EVP_PKEY_CTX_set_rsa_padding)                                                                \
    X(EVP_PKEY_encrypt)                                                                            \
    X(EVP_PKEY_encrypt_init)                                                                       \
    X(EVP_PKEY_free)                                                                               \
    X(EVP_PKEY_new_raw_public_key)                                                                 \
    X(EVP_sha1)                                                                                    \
    X(EVP_sha256)                                                                                  \
    X(HMAC)                                                                                        \
    X(OPENSSL_thread_stop)                                                                         \
    X(PEM_read_bio)                                                                                \
    X(PEM_read_bio_PUBKEY)                                                                         \
    X(PKCS5_PBKDF2_HMAC)                                                                           \
    X(RAND_bytes)                                                                                  \
    X(X509_VERIFY_PARAM_set1_ip_asc)                                                               \
    X(X509_get_default_cert_file)                                                                  \
    X(X509_get_default_cert_file_env)                                                              \
    X(X509_verify_cert_error_string)

// The functions looked up in libssl. TLS_client_method has to stay the last entry: slots are
// filled in list order, and isOpen() takes that one slot as the sign that all the others are
// filled. An SSL function belongs here and not in the list above, since libcrypto doesn't export
// it and the lookup there would abort.
#define VELTO_LIBSSL_FUNCTIONS(X)                                                                  \
    X(SSL_CIPHER_get_name)                                                                         \
    X(SSL_CTX_ctrl)                                                                                \
    X(SSL_CTX_free)                                                                                \
    X(SSL_CTX_load_verify_locations)                                                               \
    X(SSL_CTX_new)                                                                                 \
    X(SSL_CTX_set_verify)                                                                          \
    X(SSL_CTX_use_PrivateKey_file)                                                                 \
    X(SSL_CTX_use_certificate_chain_file)                                                          \
    X(SSL_connect)                                                                                 \
    X(SSL_ctrl)                                                                                    \
    X(SSL_free)                                                                                    \
    X(SSL_get0_param)                                                                              \
    X(SSL_get_current_cipher)                                                                      \
    X(SSL_get_error)                                                                               \
    X(SSL_get_verify_result)                                                                       \
    X(SSL_get_version)                                                                             \
    X(SSL_new)                                                                                     \
    X(SSL_pending)                                                                                 \
    X(SSL_read)                                                                                    \
    X(SSL_set1_host)                                                                               \
    X(SSL_set_alpn_protos)                                                                         \
    X(SSL_set_bio)                                                                                 \
    X(SSL_shutdown)                                                                                \
    X(SSL_write)                                                                                   \
    X(TLS_client_method)

// Binds the group name, leaving a macro of one argument that the lists can apply to each entry:
// X(HMAC) becomes a hidden null pointer called velto_openssl_slot_HMAC.
#define VELTO_OPENSSL_SLOT(name) VELTO_ON_DEMAND_SLOT(openssl, name)
extern "C" {
VELTO_LIBCRYPTO_FUNCTIONS(VELTO_OPENSSL_SLOT)
VELTO_LIBSSL_FUNCTIONS(VELTO_OPENSSL_SLOT)
}
#undef VELTO_OPENSSL_SLOT

// Defines the function itself under OpenSSL's own name, so a call to HMAC in the program lands on
// the assembly here.
#define VELTO_OPENSSL_STUB(name) VELTO_ON_DEMAND_STUB(openssl, name)
VELTO_LIBCRYPTO_FUNCTIONS(VELTO_OPENSSL_STUB)
VELTO_LIBSSL_FUNCTIONS(VELTO_OPENSSL_STUB)
#undef VELTO_OPENSSL_STUB

VELTO_ON_DEMAND_OPENER(openssl)

namespace {

void openLibraries() {
    using velto::OnDemand::Function;
// Makes one row of a lookup table: SSL_new becomes {"SSL_new", &velto_openssl_slot_SSL_new}, the
// name for dlsym and the place for its answer. The trailing comma separates the rows.
#define VELTO_OPENSSL_ENTRY(name) {#name, &velto_openssl_slot_##name},
    static const Function crypto[] = {VELTO_LIBCRYPTO_FUNCTIONS(VELTO_OPENSSL_ENTRY)};
    static const Function ssl[] = {VELTO_LIBSSL_FUNCTIONS(VELTO_OPENSSL_ENTRY)};
#undef VELTO_OPENSSL_ENTRY
    // libcrypto goes first so that the slots of libssl are the last to fill, which isOpen() relies
    // on. The counts come from the arrays, so they follow the lists.
    velto::OnDemand::bindAll(velto::OpenSSLOnDemand::libcryptoFileName(), crypto,
                             std::size(crypto));
    // Has to remain the final step: its last store, to the slot of TLS_client_method, makes
    // isOpen() true.
    velto::OnDemand::bindAll(velto::OpenSSLOnDemand::libsslFileName(), ssl, std::size(ssl));
}

} // namespace

// The opener's C side: opens both libraries once, whichever thread comes first, and hands
// back the function of the slot asked for.
extern "C" __attribute__((visibility("hidden"), used)) void* velto_openssl_bind(void** slot) {
    // The flag has a constexpr constructor, so it is ready even before the dynamic initialisers of
    // other files run.
    static std::once_flag opening;
    // Suppose one thread calls SSL_new while another calls RAND_bytes, both with empty slots. One
    // of them opens the libraries, the other waits here until every slot is filled, and each then
    // reads its own slot.
    std::call_once(opening, openLibraries);
    // Not null for any slot in the two lists once call_once has returned. The opener jumps to this
    // value without checking it, so the slot must belong to this group.
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

namespace velto::OpenSSLOnDemand {

// Only looks at a slot, so asking never opens the libraries.
bool isOpen() {
    // This slot is the last one stored, and acquire pairs with the release store in bindAll: a
    // thread that sees it filled also sees all the earlier slots filled.
    return __atomic_load_n(&velto_openssl_slot_TLS_client_method, __ATOMIC_ACQUIRE) != nullptr;
}

void open() {
    velto_openssl_bind(&velto_openssl_slot_TLS_client_method);
}

} // namespace velto::OpenSSLOnDemand

#else // the build links OpenSSL itself: it is open from the start

namespace velto::OpenSSLOnDemand {

bool isOpen() {
    return true;
}

// Kept so that callers need no conditional code for the two builds.
void open() {}

} // namespace velto::OpenSSLOnDemand

#endif

namespace velto::OpenSSLOnDemand {

// Defined in both builds. The on-demand build passes this name to dlopen, which searches the
// loader's usual directories when the name contains no slash.
const char* libcryptoFileName() {
    return VELTO_LIBCRYPTO_FILE_NAME;
}

// Has to match the libcrypto named above. libssl brings in the libcrypto it was linked against,
// and a different one there would put two copies in the process, each with its own state.
const char* libsslFileName() {
    return VELTO_LIBSSL_FILE_NAME;
}

} // namespace velto::OpenSSLOnDemand
