#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tessan::platform {

FileLock::FileLock(const std::string& path) {
    if (path.empty()) return;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    int rc;
    do {
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return;
    }
    handle_ = fd;
}

FileLock::~FileLock() {
    // Closing the last descriptor of the open file releases the lock.
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

}  // namespace tessan::platform
