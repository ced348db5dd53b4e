/*
 * Builds the POSIX names of host objects from environment variables: the socket path of a pipe,
 * the shared-memory name, the abstract window socket name and the registry folder. Directory
 * values lose their trailing slashes so that callers can append "/name". get_env treats an empty
 * variable like an unset one, so a variable set to "" gets the default.
 */
#include "platform/names.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tessan::platform {

std::string get_env(const char* name, const std::string& fallback) {
    const char* value = name ? std::getenv(name) : nullptr;
    if (!value || !*value) return fallback;
    return value;
}

bool set_env(const char* name, const char* value) {
    if (!name || !*name) return false;
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

// Keeps at least one character, so "/" stays "/" and "/run/user//" becomes "/run/user".
static std::string without_trailing_slashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string runtime_dir() {
    std::string dir = get_env("TESSAN_RUNTIME_DIR");
    if (dir.empty()) dir = get_env("XDG_RUNTIME_DIR");
    if (dir.empty()) dir = "/tmp";
    return without_trailing_slashes(dir);
}

std::string pipe_socket_path(const std::string& name) {
    std::string dir = runtime_dir();
    // Avoids "//name" when the runtime directory is the root.
    if (dir == "/") return "/" + namespaced(name);
    return dir + "/" + namespaced(name);
}

std::string shm_object_name(const std::string& name) {
    return "/" + namespaced(name);
}

std::string window_socket_name(const std::string& title) {
    return "tessan-window/" + namespaced(title);
}

// $HOME first, then the password database entry for the real user id, then "/tmp".
static std::string home_dir() {
    std::string home = get_env("HOME");
    if (!home.empty()) return without_trailing_slashes(home);
    // No HOME (daemons, some service managers): ask the password database.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return without_trailing_slashes(found->pw_dir);
    }
    return "/tmp";
}

std::string registry_dir() {
    std::string dir = get_env("TESSAN_REGISTRY_DIR");
    if (!dir.empty()) return without_trailing_slashes(dir);
    // For example HOME=/home/u/ gives "/home/u/.local/share/tessan/registry".
    return home_dir() + "/.local/share/tessan/registry";
}

}  // namespace tessan::platform
