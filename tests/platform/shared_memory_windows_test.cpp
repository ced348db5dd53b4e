/*
 * On Windows a section is rounded up to whole 4 KiB pages, turning 10000 bytes into 12288, and
 * creating it again opens the existing section at its size. shm_remove succeeds while any handle
 * still holds the section and fails once the last handle is closed, after which opening it reports
 * kErrorNotFound.
 */
#include "fixture.h"
#include "platform/shared_memory.h"

namespace tessan::platform::test {
namespace {

using SharedMemoryWindowsTest = PlatformTest;

TEST_F(SharedMemoryWindowsTest, SectionsAreWholePagesAndLiveWhileHeld) {
    int error = 0;
    ShmHandle host = shm_create("tessan-camera", 10000, &error);
    ASSERT_TRUE(host.valid()) << error;
    EXPECT_EQ(shm_size(host), 12288) << "three pages of 4 KiB";
    // Creating again opens the same section; its size stays.
    ShmHandle again = shm_create("tessan-camera", 50000, &error);
    ASSERT_TRUE(again.valid());
    EXPECT_EQ(shm_size(again), 12288);
    shm_close(again);
    EXPECT_TRUE(shm_remove("tessan-camera")) << "still held by the host";
    shm_close(host);
    EXPECT_FALSE(shm_remove("tessan-camera")) << "gone with its last handle";
    EXPECT_FALSE(shm_open_existing("tessan-camera", ShmAccess::Read, &error).valid());
    EXPECT_EQ(error, kErrorNotFound);
}

}  // namespace
}  // namespace tessan::platform::test
