/*
 * On POSIX, shm_create on a name already in use opens the same object and resizes it, so a reader
 * opened earlier sees 8192 bytes too. shm_remove drops the name at once, even while a handle is
 * still open, so a second remove and any later open fail.
 */
#include "fixture.h"
#include "platform/shared_memory.h"

namespace tessan::platform::test {
namespace {

using SharedMemoryPosixTest = PlatformTest;

TEST_F(SharedMemoryPosixTest, CreatingAgainResizesAndRemovingForgetsTheName) {
    int error = 0;
    ShmHandle host = shm_create("tessan-camera", 4096, &error);
    ASSERT_TRUE(host.valid());
    ShmHandle reader = shm_open_existing("tessan-camera", ShmAccess::Read, &error);
    ASSERT_TRUE(reader.valid());
    ShmHandle again = shm_create("tessan-camera", 8192, &error);
    ASSERT_TRUE(again.valid());
    EXPECT_EQ(shm_size(reader), 8192);
    EXPECT_EQ(shm_size(host), 8192) << "the same object";
    shm_close(again);
    shm_close(reader);
    EXPECT_TRUE(shm_remove("tessan-camera"));
    EXPECT_FALSE(shm_remove("tessan-camera"));
    EXPECT_FALSE(shm_open_existing("tessan-camera", ShmAccess::Read, &error).valid())
        << "gone while the host still holds its handle";
    shm_close(host);
}

}  // namespace
}  // namespace tessan::platform::test
