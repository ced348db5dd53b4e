/*
 * POSIX side of the fixture: libm is the system library, the count of entries in /proc/self/fd is
 * the handle mark, and flock and waitpid probe the lock and process state.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "fixture.h"

namespace tessan::platform::test {

const SystemLibrary kSystemLibrary = {"libm.so.6", "libm", "cos"};

int open_handles_mark() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(dir);
    }
    return count;
}

bool lock_is_free(const std::string& path) {
    // A file that cannot be opened is reported as not free.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

bool process_is_gone(int pid) {
    // Reaped: the pid no longer names a child of ours.
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace tessan::platform::test
