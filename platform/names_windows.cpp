/*
 * Windows rules for the environment and for names. Variables are read and written through the
 * wide-character API and converted to and from UTF-8. Pipes get the "\\?\pipe\" prefix, while
 * sections and windows use the namespaced name as it stands. Directory values lose trailing
 * separators but keep a drive's root.
 */
#include "platform/names.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/windows_support.h"

namespace tessan::platform {

std::string get_env(const char* name, const std::string& fallback) {
    if (!name || !*name) return fallback;
    const std::wstring wide_name = win::widen(name);
    std::vector<wchar_t> buffer(256);
    // When the value fits, GetEnvironmentVariableW returns its length without the terminator;
    // otherwise it returns the size needed with the terminator. A 300-character value gives 301 on
    // the first pass, the buffer grows to 301, and the second pass gives 300.
    for (;;) {
        DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                          static_cast<DWORD>(buffer.size()));
        if (n == 0) return fallback;  // unset, or set to the empty string
        if (n < buffer.size()) return win::narrow(std::wstring_view(buffer.data(), n));
        buffer.resize(n);
    }
}

bool set_env(const char* name, const char* value) {
    // A null value is passed on as an empty string, which _wputenv_s takes as removal of the
    // variable.
    if (!name || !*name) return false;
    // The C runtime keeps its own copy of the environment; _wputenv_s changes both it and the
    // process's, so getenv, GetEnvironmentVariable and new children all agree.
    return _wputenv_s(win::widen(name).c_str(), value ? win::widen(value).c_str() : L"") == 0;
}

namespace {

// Stops at three characters, so "C:\" keeps its separator while "C:\Temp\" becomes "C:\Temp".
std::string without_trailing_separators(std::string dir) {
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
}

std::string known_dir(const char* variable, const char* fallback) {
    std::string dir = get_env(variable);
    return dir.empty() ? std::string(fallback) : without_trailing_separators(dir);
}

}  // namespace

std::string runtime_dir() {
    std::string dir = get_env("TESSAN_RUNTIME_DIR");
    if (!dir.empty()) return without_trailing_separators(dir);
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // 0 means the call failed, and a length above MAX_PATH means the path did not fit; both use
    // the fixed folder.
    if (n == 0 || n > MAX_PATH) return "C:\\Windows\\Temp";
    return without_trailing_separators(win::narrow(std::wstring_view(temp, n)));
}

std::string pipe_socket_path(const std::string& name) {
    return "\\\\?\\pipe\\" + namespaced(name);
}

std::string shm_object_name(const std::string& name) {
    return namespaced(name);
}

std::string window_socket_name(const std::string& title) {
    return namespaced(title);
}

std::string registry_dir() {
    std::string dir = get_env("TESSAN_REGISTRY_DIR");
    if (!dir.empty()) return without_trailing_separators(dir);
    // With LOCALAPPDATA unset this gives "C:\ProgramData\tessan\registry".
    return known_dir("LOCALAPPDATA", "C:\\ProgramData") + "\\tessan\\registry";
}

}  // namespace tessan::platform
