// Advisory whole-file locks between processes (flock), for stores several processes write.
#pragma once
#include <string>

namespace tessan::platform {

class FileLock {
  public:
    // Opens (creating) `path` and takes an exclusive lock, waiting for other holders.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace tessan::platform
