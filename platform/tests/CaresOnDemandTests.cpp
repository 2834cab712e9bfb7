// c-ares opens on its first call, not at start, and its functions then work as if called
// directly.

#include "platform/CaresOnDemand.h"

#include <ares.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

using namespace velto;

TEST(CaresOnDemand, OpensOnTheFirstCall) {
    void* loaded = dlopen(CaresOnDemand::libraryFileName(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_EQ(loaded, nullptr) << "linking the program's code must not load c-ares";
    if (loaded) {
        dlclose(loaded);
    }
    EXPECT_FALSE(CaresOnDemand::isOpen());

    EXPECT_EQ(ares_library_init(ARES_LIB_INIT_ALL), ARES_SUCCESS);
    EXPECT_TRUE(CaresOnDemand::isOpen());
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
