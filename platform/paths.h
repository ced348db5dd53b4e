// Program and module locations, and the few file-system calls the subsystems need.
#pragma once
#include <string>

namespace tessan::platform {

// Full path of the running program (/proc/self/exe; GetModuleFileNameW on Windows), UTF-8.
std::string program_path();
// Directory of the running program, without a trailing separator.
std::string program_dir();
// Full path of the shared object (or program) that contains `address`.
std::string module_path(const void* address);
// Directory of that module, without a trailing slash.
std::string module_dir(const void* address);

bool path_exists(const std::string& path);
bool make_dir(const std::string& path);  // one level, mode 0777 before umask
bool is_directory(const std::string& path);

// The separator between a folder and a name: '/' on POSIX, '\\' on Windows.
char path_separator();

// The log folder and the folder used when it cannot be made, each ending with a separator:
// "C:\Users\Public\Documents\TessanVideo\" and "C:\Users\Public\Documents\" on Windows,
// "/var/tmp/TessanVideo/" and "/var/tmp/" on POSIX.
std::string log_folder();
std::string log_fallback_folder();

}  // namespace tessan::platform
