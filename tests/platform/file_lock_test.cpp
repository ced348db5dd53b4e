#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "fixture.h"

namespace tessan::platform::test {
namespace {

using FileLockTest = PlatformTest;

// Whether another open of `path` could take the lock right now.
bool lock_is_free(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

TEST_F(FileLockTest, ExclusiveWhileHeld) {
    const std::string path = temp_path("store.lock");
    {
        FileLock lock(path);
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(access(path.c_str(), F_OK), 0) << "created";
        EXPECT_FALSE(lock_is_free(path));
    }
    EXPECT_TRUE(lock_is_free(path));
    FileLock bad(temp_path("no-dir/store.lock"));
    EXPECT_FALSE(bad.locked());
}

}  // namespace
}  // namespace tessan::platform::test
