/*
 * Takes an exclusive whole-file lock on Windows by opening or creating the file and locking every
 * byte, blocking until other holders let go. When opening or locking fails, handle_ stays -1 and
 * locked() reports false.
 */
#include "platform/file_lock.h"

#include <windows.h>

#include "platform/windows_support.h"

namespace tessan::platform {

FileLock::FileLock(const std::string& path) {
    if (path.empty()) return;
    HANDLE file = CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // A zeroed OVERLAPPED starts at offset 0, and MAXDWORD in both length halves covers every
    // byte, so the lock still holds as the file grows.
    OVERLAPPED whole{};  // from offset 0, the largest range there is
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(file);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

FileLock::~FileLock() {
    // Closing the handle releases the lock.
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace tessan::platform
