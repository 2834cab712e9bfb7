#include "platform/LargeAllocations.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace {

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Ten reloads of a 20,000-table catalog left the process 136 MiB bigger with the heap in use
// up by 4 MiB: the catalogs were freed on pool threads, between blocks still in use, and the
// allocator kept every page. What it keeps free between live blocks goes back to the system.
TEST(LargeAllocations, FreedPagesBetweenLiveBlocksGoBack) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's own allocator holds freed blocks in quarantine; "
                    "glibc's, which gives pages back, isn't in use";
#endif
    std::vector<void*> kept;
    const double before = residentMiB();
    std::thread([&kept] {
        std::vector<char*> freed;
        for (int i = 0; i < 800; ++i) {
            auto* block = static_cast<char*>(std::malloc(100 * 1024));
            for (int at = 0; at < 100 * 1024; at += 4096) {
                block[at] = char(i); // touched: resident
            }
            freed.push_back(block);
            kept.push_back(std::malloc(64)); // in use, between the big ones
        }
        for (char* block : freed) {
            std::free(block);
        }
    }).join();
    const double freedKept = residentMiB();
    ASSERT_GT(freedKept - before, 50) << "the allocator gave the pages back by itself";
    velto::LargeAllocations::giveBackFreed();
    EXPECT_LT(residentMiB() - before, 20);
    for (void* block : kept) {
        std::free(block);
    }
}

} // namespace
