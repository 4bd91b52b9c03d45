// The fatal-error path and its wait for a correlation file being written
// on another thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "common/util.h"

namespace {

// An error on another thread must not end the program while a header or
// record is half written: the writer finishes first.
TEST(FatalDeathTest, WaitsForTheFileBeingWritten) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            std::thread other;
            {
                FileWriteGuard writing;
                other = std::thread([] { fatal(stderr, "fatal line\n"); });
                usleep(200000);
                fputs("record written\n", stderr);
                fflush(stderr);
            }
            other.join();
        },
        testing::ExitedWithCode(1), "^record written\nfatal line\n$");
}

// The writer itself may end the program while it writes.
TEST(FatalDeathTest, TheWriterMayEndTheProgram) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            FileWriteGuard writing;
            fatal(stderr, "write failed\n");
        },
        testing::ExitedWithCode(1), "^write failed\n$");
}

}  // namespace
