/*
 * Windows side of the fixture: msvcrt is the system library, the process handle count is the
 * handle mark, and LockFileEx and OpenProcess probe the lock and process state.
 */
#include <windows.h>

#include <cstdint>

#include "fixture.h"
#include "platform/windows_support.h"

namespace tessan::platform::test {

const SystemLibrary kSystemLibrary = {"msvcrt.dll", "msvcrt", "cos"};

int open_handles_mark() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
        return static_cast<int>(count);
    }
    // When the count reads 0, as under Wine, the value of a freshly created and closed event
    // handle is used instead, and it moves on if handles leak.
    HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!probe) return -1;
    CloseHandle(probe);
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(probe));
}

bool lock_is_free(const std::string& path) {
    HANDLE file =
        CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED whole{};
    // Asks for the whole file range without waiting, so any lock held elsewhere makes this fail at
    // once.
    bool free = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                           MAXDWORD, &whole) != 0;
    CloseHandle(file);  // releases the lock just taken
    return free;
}

bool process_is_gone(int pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return true;  // no process object is left
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

}  // namespace tessan::platform::test
