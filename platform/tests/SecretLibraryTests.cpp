// Opening libsecret: not at start, only on the first secret call, and a clear error when the
// file is missing or is not libsecret. No session bus is needed for any of this.

#include "platform/SecretService.h"
#include "platform/tests/LoadedLibrary.h"

#include <gtest/gtest.h>

using namespace velto::platform;

TEST(SecretLibrary, OpenedOnlyWhenFirstNeeded) {
    EXPECT_FALSE(isLoaded(SecretService::libraryFileName))
        << "linking the platform library must not load libsecret";
    EXPECT_EQ(SecretService::libraryFailure(SecretService::libraryFileName), std::nullopt);
    EXPECT_TRUE(isLoaded(SecretService::libraryFileName));
}

TEST(SecretLibrary, FilesThatCannotServe) {
    struct Row {
        const char* name;
        const char* fileName;
        const char* message; ///< the start of the failure's text
    } rows[] = {
        {"missing file", "libvelto-no-such-library.so.9",
         "The Secret Service library (libvelto-no-such-library.so.9) could not be loaded: "},
        {"another library", "libz.so.1",
         "The Secret Service library (libz.so.1) has no secret_service_open_sync"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto failure = SecretService::libraryFailure(row.fileName);
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->startsWith(QString::fromUtf8(row.message))) << failure->toStdString();
    }
}
