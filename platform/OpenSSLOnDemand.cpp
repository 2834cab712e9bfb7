// OpenSSL is opened on its first call, not at start: libcrypto and libssl, with their
// relocations and initialisers, are a good part of the program's load, and the first window
// uses neither. Every OpenSSL function the program calls has a stand-in here under its own
// name, hidden so that no library binds to it: the first call of any opens both libraries and
// fills a table; every call then jumps straight through its slot, so callers and OpenSSL's
// own macros stay as they are. The program links no OpenSSL: a function missing from the
// lists below fails the link.
//
// x86-64 only (the stand-ins are a few instructions of assembly each); elsewhere the build
// links OpenSSL itself (platform/CMakeLists.txt).

#include "platform/OpenSSLOnDemand.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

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

// Each function's slot: its address in the opened library, null until then.
#define VELTO_OPENSSL_SLOT(name)                                                                   \
    __attribute__((visibility("hidden"))) void* velto_openssl_slot_##name = nullptr;
extern "C" {
VELTO_LIBCRYPTO_FUNCTIONS(VELTO_OPENSSL_SLOT)
VELTO_LIBSSL_FUNCTIONS(VELTO_OPENSSL_SLOT)
}
#undef VELTO_OPENSSL_SLOT

#if defined(__CET__)
#define VELTO_OPENSSL_BRANCH_TARGET "    endbr64\n"
#else
#define VELTO_OPENSSL_BRANCH_TARGET
#endif

// A stand-in jumps through its slot with the caller's registers and stack untouched; with the
// slot still empty it hands the slot's address (in r11, which no call passes anything in) to
// the opener.
#define VELTO_OPENSSL_STUB(name)                                                                   \
    asm(".text\n"                                                                                  \
        ".globl " #name "\n"                                                                       \
        ".hidden " #name "\n"                                                                      \
        ".type " #name ", @function\n"                                                             \
        ".p2align 4\n" #name ":\n" VELTO_OPENSSL_BRANCH_TARGET                                     \
        "    movq velto_openssl_slot_" #name "(%rip), %r11\n"                                      \
        "    testq %r11, %r11\n"                                                                   \
        "    jz 1f\n"                                                                              \
        "    jmp *%r11\n"                                                                          \
        "1:  leaq velto_openssl_slot_" #name "(%rip), %r11\n"                                      \
        "    jmp velto_openssl_open\n"                                                             \
        ".size " #name ", .-" #name "\n");
VELTO_LIBCRYPTO_FUNCTIONS(VELTO_OPENSSL_STUB)
VELTO_LIBSSL_FUNCTIONS(VELTO_OPENSSL_STUB)
#undef VELTO_OPENSSL_STUB

// Keeps every register a call may pass arguments in (the integer ones, rax for a variadic
// call's count, xmm0-7), opens the libraries, and goes on into the function as if called.
// On entry the stack is 8 past a 16-byte boundary; seven pushes and 128 bytes keep the
// opener's call aligned.
asm(".text\n"
    ".hidden velto_openssl_open\n"
    ".type velto_openssl_open, @function\n"
    ".p2align 4\n"
    "velto_openssl_open:\n"
    "    pushq %rdi\n"
    "    pushq %rsi\n"
    "    pushq %rdx\n"
    "    pushq %rcx\n"
    "    pushq %r8\n"
    "    pushq %r9\n"
    "    pushq %rax\n"
    "    subq $128, %rsp\n"
    "    movdqu %xmm0, 0(%rsp)\n"
    "    movdqu %xmm1, 16(%rsp)\n"
    "    movdqu %xmm2, 32(%rsp)\n"
    "    movdqu %xmm3, 48(%rsp)\n"
    "    movdqu %xmm4, 64(%rsp)\n"
    "    movdqu %xmm5, 80(%rsp)\n"
    "    movdqu %xmm6, 96(%rsp)\n"
    "    movdqu %xmm7, 112(%rsp)\n"
    "    movq %r11, %rdi\n"
    "    call velto_openssl_bind\n"
    "    movq %rax, %r11\n"
    "    movdqu 0(%rsp), %xmm0\n"
    "    movdqu 16(%rsp), %xmm1\n"
    "    movdqu 32(%rsp), %xmm2\n"
    "    movdqu 48(%rsp), %xmm3\n"
    "    movdqu 64(%rsp), %xmm4\n"
    "    movdqu 80(%rsp), %xmm5\n"
    "    movdqu 96(%rsp), %xmm6\n"
    "    movdqu 112(%rsp), %xmm7\n"
    "    addq $128, %rsp\n"
    "    popq %rax\n"
    "    popq %r9\n"
    "    popq %r8\n"
    "    popq %rcx\n"
    "    popq %rdx\n"
    "    popq %rsi\n"
    "    popq %rdi\n"
    "    jmp *%r11\n"
    ".size velto_openssl_open, .-velto_openssl_open\n");

namespace {

struct Function {
    const char* name;
    void** slot;
};

[[noreturn]] void fail(const char* what, const char* file, const char* why) {
    // The libraries are the program's own dependencies: without them it cannot go on, as it
    // could not have started when it linked them.
    std::fprintf(stderr, "velto: %s %s: %s\n", what, file, why ? why : "unknown error");
    std::fflush(stderr);
    std::abort();
}

void bindAll(const char* file, const Function* functions, size_t count) {
    // Never closed: OpenSSL keeps process-wide state, and libpq and Qt's TLS open it too.
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fail("cannot open", file, dlerror());
    }
    for (size_t i = 0; i < count; ++i) {
        void* address = dlsym(handle, functions[i].name);
        if (!address) {
            fail("finds no function in", file, functions[i].name);
        }
        __atomic_store_n(functions[i].slot, address, __ATOMIC_RELEASE);
    }
}

void openLibraries() {
#define VELTO_OPENSSL_ENTRY(name) {#name, &velto_openssl_slot_##name},
    static const Function crypto[] = {VELTO_LIBCRYPTO_FUNCTIONS(VELTO_OPENSSL_ENTRY)};
    static const Function ssl[] = {VELTO_LIBSSL_FUNCTIONS(VELTO_OPENSSL_ENTRY)};
#undef VELTO_OPENSSL_ENTRY
    bindAll(velto::OpenSSLOnDemand::libcryptoFileName(), crypto, std::size(crypto));
    bindAll(velto::OpenSSLOnDemand::libsslFileName(), ssl, std::size(ssl));
}

} // namespace

// The opener's C side: opens both libraries once, whichever thread comes first, and hands
// back the function of the slot asked for.
extern "C" __attribute__((visibility("hidden"), used)) void* velto_openssl_bind(void** slot) {
    static std::once_flag opening;
    std::call_once(opening, openLibraries);
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

namespace velto::OpenSSLOnDemand {

const char* libcryptoFileName() {
    return VELTO_LIBCRYPTO_FILE_NAME;
}

const char* libsslFileName() {
    return VELTO_LIBSSL_FILE_NAME;
}

bool isOpen() {
    return __atomic_load_n(&velto_openssl_slot_TLS_client_method, __ATOMIC_ACQUIRE) != nullptr;
}

} // namespace velto::OpenSSLOnDemand
