// Whole-file locks between processes (flock on POSIX, LockFileEx on Windows), for stores several
// processes write.
#pragma once
#include <cstdint>
#include <string>

namespace tessan::platform {

class FileLock {
  public:
    // Opens (creating) `path` and takes an exclusive lock, waiting for other holders.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return handle_ != -1; }

  private:
    std::intptr_t handle_ = -1;  // a file descriptor on POSIX, a HANDLE on Windows
};

}  // namespace tessan::platform
