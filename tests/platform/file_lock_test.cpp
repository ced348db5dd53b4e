/*
 * Checks that a FileLock creates its file and holds an exclusive lock on it, that destroying it
 * releases the lock, and that locked() is false when the folder is missing.
 */
#include "platform/file_lock.h"

#include <filesystem>

#include "fixture.h"

namespace tessan::platform::test {
namespace {

using FileLockTest = PlatformTest;

TEST_F(FileLockTest, ExclusiveWhileHeld) {
    const std::string path = temp_path("store.lock");
    {
        FileLock lock(path);
        ASSERT_TRUE(lock.locked());
        EXPECT_TRUE(std::filesystem::exists(path)) << "created";
        EXPECT_FALSE(lock_is_free(path));
    }
    EXPECT_TRUE(lock_is_free(path));
    FileLock bad(temp_path("no-dir/store.lock"));
    EXPECT_FALSE(bad.locked());
}

}  // namespace
}  // namespace tessan::platform::test
