// Three-level plain-text log shared by the effect process and the filter. One file per level,
// opened for each record and closed after it; a file past 300 KiB starts afresh.
#pragma once
#include <cstdio>
#include <mutex>
#include <string>

namespace tessan {

class Logger {
  public:
    // `prefix` begins each file name: "process_" or "vr_camera_".
    explicit Logger(const char* prefix) : prefix_(prefix) {}

    // Writes one two-line record (time, then "line\tfunction\tmessage"). Levels 0 information,
    // 1 warning, 2 error; any other level writes nothing. Never reports a failure.
    void write(int level, const char* message, unsigned line, const char* function);

    // Opens the file of `level` for appending (emptying it first when it is past 307200 bytes)
    // and returns its stream, or null. Callers hold the lock.
    FILE* open(int level);
    void close_all();

    // The folder records go to: $TESSAN_LOG_DIR, else the system's log folder
    // ("C:\Users\Public\Documents\TessanVideo\" on Windows, /var/tmp/TessanVideo/ elsewhere),
    // else the folder above it when that cannot be made.
    std::string folder() const;

  private:
    const char* prefix_;
    FILE* files_[3] = {nullptr, nullptr, nullptr};
    std::mutex mutex_;
};

// The one logger of this module; each deliverable defines it with its own prefix.
Logger& logger();

inline void log_write(int level, const char* message, unsigned line, const char* function) {
    logger().write(level, message, line, function);
}

}  // namespace tessan

#define TESSAN_LOG_INFO(msg) ::tessan::log_write(0, (msg), __LINE__, __func__)
#define TESSAN_LOG_ERROR(msg) ::tessan::log_write(2, (msg), __LINE__, __func__)
