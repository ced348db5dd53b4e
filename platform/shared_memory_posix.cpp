/*
 * Implements named shared memory on POSIX with shm_open descriptors. shm_create opens or creates
 * the object and sets its size with ftruncate, and shm_open_existing only opens it. shm_map checks
 * the requested range against the object's current size from fstat before calling mmap. A view may
 * start at any offset: shm_map maps from the enclosing page boundary and returns the inner
 * address, and shm_unmap recovers that boundary from the address, so it needs the same length that
 * was mapped.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/names.h"

namespace tessan::platform {

namespace {

void set_error(int* error, int value) {
    if (error) *error = value;
}

size_t page_size() {
    // Read once; a failing sysconf falls back to 4096.
    static const size_t size = [] {
        long value = sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<size_t>(value) : size_t{4096};
    }();
    return size;
}

}  // namespace

ShmHandle shm_create(const std::string& name, size_t size, int* error) {
    ShmHandle handle;
    // A size above INT64_MAX would turn negative in the cast to off_t for ftruncate.
    if (size > static_cast<size_t>(INT64_MAX)) {
        set_error(error, EINVAL);
        return handle;
    }
    const std::string object = shm_object_name(name);
    // Mode 0600 lets only the creating user open the object; O_CLOEXEC keeps the descriptor out of
    // programs started with exec.
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        set_error(error, errno);
        return handle;
    }
    int rc;
    // ftruncate is retried when a signal interrupts it; on any other failure the descriptor is
    // closed so none leaks.
    do {
        rc = ftruncate(fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        set_error(error, errno);
        close(fd);
        return handle;
    }
    set_error(error, 0);
    handle.handle = fd;
    return handle;
}

ShmHandle shm_open_existing(const std::string& name, ShmAccess access, int* error) {
    ShmHandle handle;
    const std::string object = shm_object_name(name);
    int flags = (access == ShmAccess::Write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    int fd = shm_open(object.c_str(), flags, 0);
    if (fd < 0) {
        set_error(error, errno);
        return handle;
    }
    set_error(error, 0);
    handle.handle = fd;
    return handle;
}

long long shm_size(ShmHandle handle) {
    if (!handle.valid()) return -1;
    struct stat st {};
    if (fstat(static_cast<int>(handle.handle), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

void* shm_map(ShmHandle handle, ShmAccess access, size_t offset, size_t length, int* error) {
    if (!handle.valid()) {
        set_error(error, EBADF);
        return nullptr;
    }
    // Refuses zero length and any offset + length that would wrap size_t.
    if (length == 0 || offset > SIZE_MAX - length) {
        set_error(error, EINVAL);
        return nullptr;
    }
    // Pages past the end of the object would fault on first touch (SIGBUS), long after this
    // call returned success; refuse such a view here instead.
    long long size = shm_size(handle);
    if (size < 0) {
        set_error(error, errno ? errno : EBADF);
        return nullptr;
    }
    // Example: a 4096-byte object with offset 4000 and length 200 needs 4200 bytes and is refused
    // with EINVAL.
    if (static_cast<unsigned long long>(size) < static_cast<unsigned long long>(offset) + length) {
        set_error(error, EINVAL);
        return nullptr;
    }
    // mmap wants a page-aligned offset; map from the page start and hand out the inner address.
    const size_t delta = offset % page_size();
    const size_t map_offset = offset - delta;
    const size_t map_length = length + delta;
    int prot = access == ShmAccess::Write ? (PROT_READ | PROT_WRITE) : PROT_READ;
    void* base = mmap(nullptr, map_length, prot, MAP_SHARED, static_cast<int>(handle.handle),
                      static_cast<off_t>(map_offset));
    if (base == MAP_FAILED) {
        set_error(error, errno);
        return nullptr;
    }
    set_error(error, 0);
    return static_cast<char*>(base) + delta;
}

void shm_unmap(void* view, size_t length) {
    if (!view || length == 0) return;
    const uintptr_t address = reinterpret_cast<uintptr_t>(view);
    // The view lies delta bytes past a page boundary, so length + delta covers exactly the pages
    // shm_map mapped.
    const size_t delta = address % page_size();
    munmap(reinterpret_cast<void*>(address - delta), length + delta);
}

void shm_close(ShmHandle& handle) {
    if (handle.valid()) close(static_cast<int>(handle.handle));
    // Resetting to -1 makes a second close do nothing.
    handle.handle = -1;
}

bool shm_remove(const std::string& name) {
    const std::string object = shm_object_name(name);
    // Unlinking removes only the name; descriptors and views already open stay usable until
    // closed.
    return shm_unlink(object.c_str()) == 0;
}

}  // namespace tessan::platform
