#include "common/logger.h"

#include "platform/names.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace tessan {

namespace {

// Each file name starts with a separator, so the joined path has a doubled one, which the file
// system accepts; keeping it makes the names the same strings on every platform.
const char* const kLevelNames[3] = {"info_log.log", "warn_log.log", "error_log.log"};

constexpr long kMaxLogBytes = 307200;  // 300 KiB; a file of exactly this size is appended to

}  // namespace

std::string Logger::folder() const {
    const char separator = platform::path_separator();
    std::string folder = platform::get_env("TESSAN_LOG_DIR");
    if (folder.empty()) folder = platform::log_folder();
    if (folder.back() != separator && folder.back() != '/') folder += separator;
    if (!platform::path_exists(folder) && !platform::make_dir(folder)) {
        folder = platform::log_fallback_folder();
    }
    return folder;
}

FILE* Logger::open(int level) {
    if (level < 0 || level > 2) return nullptr;
    const std::string path = folder() + platform::path_separator() + prefix_ + kLevelNames[level];
    FILE*& file = files_[level];
    file = std::fopen(path.c_str(), "a");
    if (file) {
        std::fseek(file, 0, SEEK_END);
        if (std::ftell(file) > kMaxLogBytes) {
            std::fclose(file);
            file = std::fopen(path.c_str(), "w");
        }
    }
    return file;
}

void Logger::close_all() {
    for (FILE*& file : files_) {
        if (file) {
            std::fclose(file);
            file = nullptr;
        }
    }
}

void Logger::write(int level, const char* message, unsigned line, const char* function) {
    const std::string time_text = platform::local_time_text();

    // One lock around the whole record: records from several threads never share a handle or
    // interleave within a record.
    std::lock_guard<std::mutex> lock(mutex_);
    FILE* file = open(level);
    if (!file) return;
    std::fprintf(file, "%s", time_text.c_str());
    std::fprintf(file, "%d\t%s\t%s\n", static_cast<int>(line), function ? function : "",
                 message ? message : "");
    close_all();
}

}  // namespace tessan
