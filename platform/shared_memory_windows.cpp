/*
 * Implements the named sections on Windows with file mappings backed by the paging file, with the
 * mapping HANDLE carried in ShmHandle's integer. shm_map rounds the view start down to the
 * allocation granularity and returns the address inside the view, and shm_unmap rounds that
 * address back down to find the view to release. The handle cannot be asked its size, so shm_size
 * maps a whole-section view and reads its region size; shm_map uses it only after a failed
 * mapping, to tell the reason apart.
 */
#include "platform/shared_memory.h"

#include <windows.h>

#include <cstdint>

#include "platform/names.h"

namespace tessan::platform {

namespace {

void set_error(int* error, DWORD value) {
    if (error) *error = static_cast<int>(value);
}

HANDLE to_handle(ShmHandle handle) {
    return reinterpret_cast<HANDLE>(handle.handle);
}

// Views start at a multiple of this (64 KiB), not of the page size.
size_t granularity() {
    // Queried once; every view start below is a multiple of it.
    static const size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<size_t>(info.dwAllocationGranularity);
    }();
    return size;
}

DWORD view_access(ShmAccess access) {
    // The same mask serves as the rights asked for when opening and as the kind of view, so a
    // handle opened for Read gives read views.
    return access == ShmAccess::Write ? FILE_MAP_WRITE : FILE_MAP_READ;
}

}  // namespace

ShmHandle shm_create(const std::string& name, size_t size, int* error) {
    ShmHandle handle;
    const uint64_t size64 = size;
    // The 64-bit size is split into high and low DWORDs; the name comes from shm_object_name so
    // that both sides look up the same object.
    HANDLE section = CreateFileMappingA(
        INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size64 >> 32),
        static_cast<DWORD>(size64 & 0xFFFFFFFFu), shm_object_name(name).c_str());
    if (!section) {
        set_error(error, GetLastError());
        return handle;
    }
    // A section that already exists under the name also yields a handle here, at its original
    // size, with *error set to 0.
    set_error(error, 0);
    handle.handle = reinterpret_cast<std::intptr_t>(section);
    return handle;
}

ShmHandle shm_open_existing(const std::string& name, ShmAccess access, int* error) {
    ShmHandle handle;
    HANDLE section = OpenFileMappingA(view_access(access), FALSE, shm_object_name(name).c_str());
    if (!section) {
        set_error(error, GetLastError());
        return handle;
    }
    set_error(error, 0);
    handle.handle = reinterpret_cast<std::intptr_t>(section);
    return handle;
}

long long shm_size(ShmHandle handle) {
    if (!handle.valid()) return -1;
    // A handle opened for mapping cannot be asked its size; a view of the whole section shows it
    // (in whole pages). The handle allows one of the two kinds of view.
    for (ShmAccess access : {ShmAccess::Read, ShmAccess::Write}) {
        // Length 0 maps from offset 0 to the end of the section, so the queried region size is the
        // section size in whole pages.
        void* view = MapViewOfFile(to_handle(handle), view_access(access), 0, 0, 0);
        if (!view) continue;
        MEMORY_BASIC_INFORMATION info{};
        const SIZE_T got = VirtualQuery(view, &info, sizeof(info));
        // The probe view is released before returning, whether or not VirtualQuery succeeded.
        UnmapViewOfFile(view);
        if (got == 0) return -1;
        return static_cast<long long>(info.RegionSize);
    }
    return -1;
}

void* shm_map(ShmHandle handle, ShmAccess access, size_t offset, size_t length, int* error) {
    if (!handle.valid()) {
        set_error(error, ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (length == 0 || offset > SIZE_MAX - length) {
        set_error(error, ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Example with 64 KiB granularity: offset 70000 gives delta 4464, so the view starts at 65536
    // and spans length + 4464 bytes.
    const size_t delta = offset % granularity();
    const uint64_t start = offset - delta;
    // Makes sure length + delta fits size_t before it is passed as the view size.
    if (length > SIZE_MAX - delta) {
        set_error(error, ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* base =
        MapViewOfFile(to_handle(handle), view_access(access), static_cast<DWORD>(start >> 32),
                      static_cast<DWORD>(start & 0xFFFFFFFFu), length + delta);
    if (!base) {
        DWORD code = GetLastError();
        // The system says "access denied" both for a view past the end and for a writable view
        // of a read-only handle; tell the two apart.
        const long long size = shm_size(handle);
        // Only when the range really exceeds the section is the code replaced by
        // ERROR_INVALID_PARAMETER; otherwise the system's code, such as access denied for a
        // writable view of a read-only handle, is kept.
        if (size >= 0 && static_cast<unsigned long long>(size) <
                             static_cast<unsigned long long>(offset) + length) {
            code = ERROR_INVALID_PARAMETER;
        }
        set_error(error, code);
        return nullptr;
    }
    set_error(error, 0);
    return static_cast<char*>(base) + delta;
}

void shm_unmap(void* view, size_t length) {
    if (!view || length == 0) return;
    const uintptr_t address = reinterpret_cast<uintptr_t>(view);
    // UnmapViewOfFile releases a whole view given its base, found by rounding the address down to
    // the granularity, so the length is not needed.
    UnmapViewOfFile(reinterpret_cast<void*>(address - address % granularity()));
}

void shm_close(ShmHandle& handle) {
    if (handle.valid()) CloseHandle(to_handle(handle));
    handle.handle = -1;
}

bool shm_remove(const std::string& name) {
    // Opening by name only tests whether the section exists; the probe handle is closed at once so
    // it does not keep the section alive.
    HANDLE section = OpenFileMappingA(FILE_MAP_READ, FALSE, shm_object_name(name).c_str());
    if (!section) return false;
    CloseHandle(section);
    return true;
}

}  // namespace tessan::platform
