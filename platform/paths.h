// Program and module locations, and the few file-system calls the subsystems need.
#pragma once
#include <string>

namespace tessan::platform {

// Full path of the running program (/proc/self/exe).
std::string program_path();
// Directory of the running program, without a trailing slash.
std::string program_dir();
// Full path of the shared object (or program) that contains `address`.
std::string module_path(const void* address);
// Directory of that module, without a trailing slash.
std::string module_dir(const void* address);

bool path_exists(const std::string& path);
bool make_dir(const std::string& path);  // one level, mode 0777 before umask
bool is_directory(const std::string& path);

}  // namespace tessan::platform
