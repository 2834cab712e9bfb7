// OpenSSL opens on its first call, not at start, and its functions then take their arguments
// as if called directly: from several threads at once, with one passed on the stack.

#include "platform/OpenSSLOnDemand.h"
#include "platform/tests/LoadedLibrary.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <string>
#include <thread>
#include <vector>

using namespace velto;

namespace {

std::string hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string sha256(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return "failed";
    }
    return hex(digest, length);
}

} // namespace

TEST(OpenSSLOnDemand, OpensOnTheFirstCallFromAnyThread) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "this build links the library itself";
#endif
    EXPECT_FALSE(isLoaded(OpenSSLOnDemand::libcryptoFileName()))
        << "linking the program's code must not load libcrypto";
    EXPECT_FALSE(isLoaded(OpenSSLOnDemand::libsslFileName()));
    EXPECT_FALSE(OpenSSLOnDemand::isOpen());

    // Eight first calls at once: each waits for the one opening, then runs with its own
    // arguments.
    constexpr int threads = 8;
    std::latch start(threads);
    std::array<std::string, threads> digests;
    std::vector<std::jthread> callers;
    for (int i = 0; i < threads; ++i) {
        callers.emplace_back([&, i] {
            start.arrive_and_wait();
            digests[size_t(i)] = sha256(i % 2 ? "abc" : "");
        });
    }
    callers.clear();
    for (int i = 0; i < threads; ++i) {
        EXPECT_EQ(digests[size_t(i)],
                  i % 2 ? "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
                        : "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
            << "caller " << i;
    }
    EXPECT_TRUE(OpenSSLOnDemand::isOpen());
    EXPECT_TRUE(isLoaded(OpenSSLOnDemand::libcryptoFileName()));
    EXPECT_TRUE(isLoaded(OpenSSLOnDemand::libsslFileName()));
}

TEST(OpenSSLOnDemand, PassesArgumentsOnTheStack) {
    // HMAC's seventh argument, the length's address, goes on the stack (RFC 4231, case 2).
    const std::string key = "Jefe", data = "what do ya want for nothing?";
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    ASSERT_NE(HMAC(EVP_sha256(), key.data(), int(key.size()),
                   reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length),
              nullptr);
    EXPECT_EQ(hex(mac, length), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}
