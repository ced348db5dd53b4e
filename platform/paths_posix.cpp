/*
 * Finds the program and module files on Linux and wraps the few stat and mkdir calls the
 * subsystems need. The program path comes from the /proc/self/exe link. A module path comes from
 * the dynamic loader's record for an address, made absolute with realpath when the loader's name
 * is relative. The directory functions cut the last component from these paths with parent_dir.
 */
#include "platform/paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tessan::platform {

namespace {

std::string parent_dir(const std::string& path) {
    size_t slash = path.rfind('/');
    // A name with no slash gives "", and so does "/prog", since its only slash is at position 0.
    if (slash == std::string::npos) return {};
    return path.substr(0, slash);
}

}  // namespace

std::string program_path() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        // readlink writes no terminator and truncates without saying so; a result that fills the
        // buffer may be cut off, so the buffer doubles and the call is repeated.
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::string program_dir() {
    return parent_dir(program_path());
}

std::string module_path(const void* address) {
    Dl_info info{};
    struct link_map* map = nullptr;
    if (!address || dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
        return {};
    }
    // The program itself has no name in the link map; ask the kernel for it.
    const char* name = map && map->l_name ? map->l_name : info.dli_fname;
    // The main program's link-map entry has an empty name, so its path comes from program_path.
    if (!name || !*name) return program_path();
    if (name[0] == '/') return name;
    char* resolved = realpath(name, nullptr);
    // When realpath fails, the relative name is returned as the loader gave it.
    if (!resolved) return name;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string module_dir(const void* address) {
    return parent_dir(module_path(address));
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool make_dir(const std::string& path) {
    if (path.empty()) return false;
    if (mkdir(path.c_str(), 0777) == 0) return true;
    // Already there as a directory is as good as made.
    return errno == EEXIST && is_directory(path);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

char path_separator() {
    return '/';
}

std::string log_folder() {
    return "/var/tmp/TessanVideo/";
}

std::string log_fallback_folder() {
    return "/var/tmp/";
}

}  // namespace tessan::platform
