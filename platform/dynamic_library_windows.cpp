/*
 * Loads, queries and frees Windows modules behind the platform's library interface, and turns
 * GetLastError codes into text that library_error returns. library_load and library_symbol each
 * store a message in the per-thread t_last_error when they fail, so library_error must be called
 * on the same thread before another failing call replaces it. Loading chooses its search flags
 * from whether the path is absolute, and it turns off the system's error dialogs only while the
 * load runs.
 */
#include "platform/dynamic_library.h"

#include <windows.h>

#include "platform/windows_support.h"

namespace tessan::platform {

namespace {

thread_local std::string t_last_error;

// Asks the system for the message of `code` in a buffer the system allocates, converts it to UTF-8
// and stores "error <code>: <message>", or only "error <code>" when no message is found.
void remember_error(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n && text ? win::narrow(std::wstring_view(text, n)) : std::string();
    // The buffer comes from FORMAT_MESSAGE_ALLOCATE_BUFFER, so it is released with LocalFree once
    // it has been copied.
    if (text) LocalFree(text);
    // System messages end with a line break, which would otherwise land in the middle of a
    // caller's log line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    t_last_error = "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

// True for "X:\" or "X:/" drive paths and for paths that begin with two separators; for example
// "C:/lib/a.dll" is absolute, but "lib\a.dll", "C:a.dll" and "\a.dll" are not.
bool is_absolute(const std::string& path) {
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool unc = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
                     (path[1] == '\\' || path[1] == '/');
    return drive || unc;
}

}  // namespace

void* library_load(const std::string& path, int* error) {
    if (path.empty()) {
        t_last_error = "empty library path";
        if (error) *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    // Names and relative paths keep the default search order.
    const DWORD flags = is_absolute(path) ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    // No "cannot load" message box for a broken file: the caller reports it.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE library = LoadLibraryExW(win::widen(path).c_str(), nullptr, flags);
    // GetLastError is read before SetThreadErrorMode runs again, because that call could replace
    // the last-error value.
    const DWORD code = library ? 0 : GetLastError();
    SetThreadErrorMode(old_mode, nullptr);
    if (!library) {
        remember_error(code);
        if (error) *error = static_cast<int>(code);
        return nullptr;
    }
    if (error) *error = 0;
    return reinterpret_cast<void*>(library);
}

void* library_symbol(void* library, const char* name) {
    if (!library || !name) {
        t_last_error = "no library or symbol name";
        return nullptr;
    }
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    if (!symbol) {
        remember_error(GetLastError());
        // Puts the symbol name in front, giving "<name>: error <code>: <message>".
        t_last_error = std::string(name) + ": " + t_last_error;
    }
    return reinterpret_cast<void*>(symbol);
}

std::string library_error() {
    return t_last_error;
}

void library_close(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace tessan::platform
