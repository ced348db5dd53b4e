/*
 * Windows versions of program and module location and of the file-system checks, using
 * wide-character APIs with UTF-8 at the interface. Paths come from GetModuleFileNameW, for the
 * program with a null module or for the module that contains an address. parent_dir accepts both
 * separators.
 */
#include "platform/paths.h"

#include <io.h>
#include <windows.h>

#include <vector>

#include "platform/windows_support.h"

namespace tessan::platform {

namespace {

// "C:\app\x.exe" gives "C:\app", "C:\x.exe" gives "C:\", and a bare name gives "".
std::string parent_dir(const std::string& path) {
    size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return {};
    // A file at a drive's root keeps the root's own separator ("C:\").
    if (separator == 2 && path.size() > 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, separator);
}

std::string module_file_name(HMODULE module) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        // A truncated name returns the full buffer size, so n equal to the size means the buffer
        // doubles and the call is repeated; 0 means failure.
        DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return win::narrow(std::wstring_view(buffer.data(), n));
        buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
    }
}

}  // namespace

std::string program_path() {
    return module_file_name(nullptr);
}

std::string program_dir() {
    return parent_dir(program_path());
}

std::string module_path(const void* address) {
    HMODULE module = nullptr;
    // FROM_ADDRESS treats the pointer as an address inside a module rather than a name, and
    // UNCHANGED_REFCOUNT means no FreeLibrary is owed afterwards.
    if (!address || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<LPCWSTR>(address), &module)) {
        return {};
    }
    return module_file_name(module);
}

std::string module_dir(const void* address) {
    return parent_dir(module_path(address));
}

bool path_exists(const std::string& path) {
    // Mode 0 tests only that the path exists.
    return !path.empty() && _waccess(win::widen(path).c_str(), 0) == 0;
}

bool make_dir(const std::string& path) {
    if (path.empty()) return false;
    // Any failure is accepted when a directory is now at the path, for example one that another
    // process created in between.
    if (_wmkdir(win::widen(path).c_str()) == 0) return true;
    // Already there as a directory is as good as made.
    return is_directory(path);
}

bool is_directory(const std::string& path) {
    if (path.empty()) return false;
    DWORD attributes = GetFileAttributesW(win::widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

char path_separator() {
    return '\\';
}

std::string log_folder() {
    return "C:\\Users\\Public\\Documents\\TessanVideo\\";
}

std::string log_fallback_folder() {
    return "C:\\Users\\Public\\Documents\\";
}

}  // namespace tessan::platform
