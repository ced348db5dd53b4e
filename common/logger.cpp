#include "common/logger.h"

#include <ctime>

#include "platform/names.h"
#include "platform/paths.h"

namespace tessan {

namespace {

// Each file name starts with a separator, so the joined path has a doubled one, which the file
// system accepts; keeping it makes the names the same strings on every platform.
const char* const kLevelNames[3] = {"info_log.log", "warn_log.log", "error_log.log"};

constexpr long kMaxLogBytes = 307200;  // 300 KiB; a file of exactly this size is appended to

}  // namespace

std::string Logger::folder() const {
    std::string folder = platform::get_env("TESSAN_LOG_DIR");
    if (folder.empty()) folder = "/var/tmp/TessanVideo/";
    if (folder.back() != '/') folder += '/';
    if (!platform::path_exists(folder) && !platform::make_dir(folder)) folder = "/var/tmp/";
    return folder;
}

FILE* Logger::open(int level) {
    if (level < 0 || level > 2) return nullptr;
    const std::string path = folder() + "/" + prefix_ + kLevelNames[level];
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
    char time_text[128] = {0};
    const std::time_t now = std::time(nullptr);
    if (!ctime_r(&now, time_text)) time_text[0] = '\0';

    // One lock around the whole record: records from several threads never share a handle or
    // interleave within a record.
    std::lock_guard<std::mutex> lock(mutex_);
    FILE* file = open(level);
    if (!file) return;
    std::fprintf(file, "%s", time_text);
    std::fprintf(file, "%d\t%s\t%s\n", static_cast<int>(line), function ? function : "",
                 message ? message : "");
    close_all();
}

}  // namespace tessan
