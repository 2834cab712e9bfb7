// c-ares opens on its first call, not at start, and its functions then work as if called
// directly.

#include "platform/CaresOnDemand.h"
#include "platform/tests/LoadedLibrary.h"

#include <ares.h>

#include <gtest/gtest.h>

using namespace velto;

TEST(CaresOnDemand, OpensOnTheFirstCall) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "this build links the library itself";
#endif
    EXPECT_FALSE(isLoaded(CaresOnDemand::libraryFileName()))
        << "linking the program's code must not load c-ares";
    EXPECT_FALSE(CaresOnDemand::isOpen());

    EXPECT_EQ(ares_library_init(ARES_LIB_INIT_ALL), ARES_SUCCESS);
    EXPECT_TRUE(CaresOnDemand::isOpen());
    EXPECT_TRUE(isLoaded(CaresOnDemand::libraryFileName()));
    // A name in a DNS message, read back: "mongo.example" in its labels.
    const unsigned char message[] = "\x05mongo\x07"
                                    "example";
    char* name = nullptr;
    long length = 0;
    ASSERT_EQ(ares_expand_name(message, message, int(sizeof message), &name, &length),
              ARES_SUCCESS);
    EXPECT_STREQ(name, "mongo.example");
    EXPECT_EQ(length, long(sizeof message));
    ares_free_string(name);
}
